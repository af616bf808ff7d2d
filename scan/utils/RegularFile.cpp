#include "scan/utils/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace QN {

RegularFileRead ReadRegularFile(const char* path, size_t maxBytes, std::string& text) {
  if (!path) return RegularFileRead::kCannotOpen;
  // O_NONBLOCK: opening a FIFO without a writer would wait for one; on a regular file the
  // flag changes nothing.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RegularFileRead::kCannotOpen;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return RegularFileRead::kNotRegular;
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return RegularFileRead::kTooLarge;
  }
  // One byte more than allowed tells a file that grew after fstat from one that fits.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t used = 0;
  RegularFileRead result = RegularFileRead::kOk;
  for (;;) {
    if (used == data.size()) {
      if (data.size() > maxBytes) {
        result = RegularFileRead::kTooLarge;
        break;
      }
      data.resize(std::min(maxBytes + 1, data.size() + data.size() / 2 + 4096));
    }
    const ssize_t r = ::read(fd, &data[used], data.size() - used);
    if (r < 0) {
      if (errno == EINTR) continue;
      result = RegularFileRead::kReadFailed;
      break;
    }
    if (r == 0) break;
    used += static_cast<size_t>(r);
  }
  ::close(fd);
  if (result != RegularFileRead::kOk) return result;
  data.resize(used);
  text.swap(data);
  return RegularFileRead::kOk;
}

const char* RegularFileReadText(RegularFileRead result) {
  switch (result) {
    case RegularFileRead::kOk: return "was read";
    case RegularFileRead::kCannotOpen: return "cannot be opened";
    case RegularFileRead::kNotRegular: return "is not a regular file";
    case RegularFileRead::kTooLarge: return "is larger than allowed";
    case RegularFileRead::kReadFailed: return "cannot be read";
  }
  return "cannot be read";
}

}  // namespace QN
