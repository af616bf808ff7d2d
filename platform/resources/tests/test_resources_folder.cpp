/*
 * Checks the order of ResourcesFolder's search. It removes, creates and again removes the
 * Resources folder beside the test executable, and sets and clears the override in between.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/resources/ResourcesFolder.h"

namespace {

std::string ExeFolder() {
  char b[4096];
  ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
  std::string p(b, n > 0 ? n : 0);
  return p.substr(0, p.rfind('/'));
}

TEST(ResourcesFolder, BundleFolderBesideTheExecutableThenInstalledThenOverride) {
  const std::string bundle = ExeFolder() + "/../Resources";
  ::rmdir(bundle.c_str());
  const std::string installed = Platform::ResourcesFolder();
  EXPECT_NE(installed.find("/orvane/Resources/"), std::string::npos);

  ASSERT_EQ(::mkdir(bundle.c_str(), 0755), 0);
  EXPECT_EQ(Platform::ResourcesFolder(), bundle + "/");

  Platform::SetResourcesFolderOverride("/tmp/res");
  EXPECT_EQ(Platform::ResourcesFolder(), "/tmp/res/");
  // Clearing the override brings back the search, which again finds the folder made above.
  Platform::SetResourcesFolderOverride("");
  EXPECT_EQ(Platform::ResourcesFolder(), bundle + "/");
  ::rmdir(bundle.c_str());
}

}  // namespace
