#pragma once

#include <string>

namespace Platform {

// The installation's version name: the key "version_name" of "version.ini" in the Resources
// folder (a top-level key, or one in the [General] section). "1.0.0" when the file, the key or
// its value is missing or the file cannot be read as INI text.
std::string VersionName();

}  // namespace Platform
