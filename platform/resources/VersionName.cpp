/*
 * Reads the version name from version.ini in the resources folder with Boost's INI parser. The
 * top-level key is tried before the [General] one, with "1.0.0" as the fallback.
 */
#include "platform/resources/VersionName.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/resources/ResourcesFolder.h"

namespace Platform {

std::string VersionName() {
  const std::string fallback = "1.0.0";
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_ini(ResourcesFolder() + "version.ini", tree);
  } catch (const boost::property_tree::ptree_error&) {
    return fallback;
  }
  // The dotted key is Boost's path for version_name inside the [General] section.
  for (const char* key : {"version_name", "General.version_name"}) {
    const auto value = tree.get_optional<std::string>(key);
    if (value && !value->empty()) return *value;
  }
  return fallback;
}

}  // namespace Platform
