#include "scan/utils/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace QN {

RegularFileRead ReadRegularFile(const char* path, size_t maxBytes, std::string& text,
                                bool followLink) {
  if (!path) return RegularFileRead::kCannotOpen;
  // O_NONBLOCK: opening a FIFO without a writer would wait for one; on a regular file the
  // flag changes nothing.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP && !followLink ? RegularFileRead::kSymbolicLink : RegularFileRead::kCannotOpen;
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
    case RegularFileRead::kSymbolicLink: return "is a symbolic link";
  }
  return "cannot be read";
}

int XmlNestingDepth(const char* text, size_t size, int limit) {
  const std::string_view p(text, size);
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < size && deepest <= limit; ++i) {
    if (p[i] != '<' || i + 1 >= size) continue;
    const char next = p[i + 1];
    if (next == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (next == '!' || next == '?') {
      const char* end = p.compare(i, 4, "<!--") == 0        ? "-->"
                        : p.compare(i, 9, "<![CDATA[") == 0 ? "]]>"
                                                             : ">";
      const size_t at = p.find(end, i + 2);
      if (at == std::string_view::npos) break;
      i = at;
      continue;
    }
    char quote = 0;
    size_t j = i + 1;
    for (; j < size; ++j) {
      if (quote) {
        if (p[j] == quote) quote = 0;
      } else if (p[j] == '"' || p[j] == '\'') {
        quote = p[j];
      } else if (p[j] == '>') {
        break;
      }
    }
    if (j >= size || p[j - 1] != '/') deepest = std::max(deepest, ++depth);
    i = j;
  }
  return deepest;
}

}  // namespace QN
