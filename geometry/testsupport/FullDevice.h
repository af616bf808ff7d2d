#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace RIR {
namespace testsupport {

// Makes at `path` a device node like /dev/full, whose every write fails with "No space left
// on device": a save writes a device in place, so a file of a save can be made to fail on a
// full disk by name. False (nothing left at `path`) where nodes cannot be made: without root,
// or in a folder mounted without devices.
inline bool MakeFullDevice(const std::string& path) {
  struct stat full;
  if (::stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) return false;
  if (::mknod(path.c_str(), S_IFCHR | 0666, full.st_rdev) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool works = fd >= 0 && ::write(fd, "x", 1) < 0 && errno == ENOSPC;
  if (fd >= 0) ::close(fd);
  if (!works) ::unlink(path.c_str());
  return works;
}

inline bool IsCharDevice(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace testsupport
}  // namespace RIR
