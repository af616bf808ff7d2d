/*
 * Runs VersionName against a temporary resources folder, rewriting version.ini for each case and
 * expecting either the value read or the "1.0.0" fallback.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/resources/ResourcesFolder.h"
#include "platform/resources/VersionName.h"

namespace {

TEST(VersionName, ReadsTheKeyOrFallsBackTo100) {
  char folder[] = "/tmp/orvane_version_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so folder then names the created directory.
  ASSERT_NE(::mkdtemp(folder), nullptr);
  Platform::SetResourcesFolderOverride(folder);
  const std::string file = std::string(folder) + "/version.ini";

  struct Case {
    const char* content;  // null: no file
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "1.0.0"},
      {"version_name=2.3.4\n", "2.3.4"},
      {"[General]\nversion_name = 5.6\n", "5.6"},
      {"other=1\n", "1.0.0"},
      {"version_name=\n", "1.0.0"},
      {"[broken\n", "1.0.0"},
  };
  for (const Case& c : cases) {
    std::remove(file.c_str());
    // The temporary stream is flushed and closed at the end of this statement, before VersionName
    // reads the file.
    if (c.content) std::ofstream(file) << c.content;
    EXPECT_EQ(Platform::VersionName(), c.expected) << (c.content ? c.content : "(no file)");
  }
  std::remove(file.c_str());
  ::rmdir(folder);
  // Clears the override so that later tests see the normal search.
  Platform::SetResourcesFolderOverride("");
}

}  // namespace
