/*
 * Resolves the folder of read-only resources. A process-wide override, read and written under a
 * mutex, wins when it is set. Otherwise the Resources folder one level above the executable's
 * folder is used when it exists, and failing that the compiled-in installed path.
 */
#include "platform/resources/ResourcesFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#ifndef ORVANE_INSTALLED_RESOURCES
#define ORVANE_INSTALLED_RESOURCES "/usr/share/orvane/Resources/"
#endif

namespace Platform {

namespace {

std::mutex gMutex;
std::string gOverride;

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableFolder() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length n.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  const std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string ResourcesFolder() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  const std::string exeFolder = ExecutableFolder();
  if (!exeFolder.empty()) {
    const std::string bundled = exeFolder + "/../Resources/";
    if (IsFolder(bundled)) return bundled;
  }
  return ORVANE_INSTALLED_RESOURCES;
}

void SetResourcesFolderOverride(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Adds a trailing slash so that callers can append file names directly: "/tmp/res" becomes
  // "/tmp/res/". An empty text stays empty and so turns the override off.
  gOverride = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace Platform
