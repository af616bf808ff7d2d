#include "scan/utils/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

namespace {

// The steps TinyXML 2.6 takes through a text it parses as UTF-8, learnt from its behaviour. A
// byte past the end reads as NUL (the callers pad the text with four: TinyXML steps over a
// UTF-8 sequence by its lead byte's length, also past a NUL, and reads on after it). kStop
// marks a place where TinyXML stops reading.
class TinyXmlWalk {
 public:
  static constexpr size_t kStop = ~size_t(0);

  TinyXmlWalk(const char* text, size_t size) : s_(reinterpret_cast<const unsigned char*>(text)), n_(size) {}

  unsigned char At(size_t i) const { return i < n_ ? s_[i] : 0; }
  size_t Size() const { return n_; }

  bool StartsWith(size_t i, const char* tag, bool ignoreCase = false) const {
    for (; *tag; ++i, ++tag) {
      const unsigned char c = At(i);
      if (c == 0) return false;
      const char want = *tag;
      if (ignoreCase ? Lower(c) != Lower(static_cast<unsigned char>(want)) : c != static_cast<unsigned char>(want))
        return false;
    }
    return true;
  }

  static bool Space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  // A byte from 127 up counts as a letter.
  static bool Letter(unsigned char c) { return c >= 127 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
  static bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool NameStart(unsigned char c) { return Letter(c) || c == '_'; }
  static bool NameByte(unsigned char c) {
    return Letter(c) || Digit(c) || c == '_' || c == '-' || c == '.' || c == ':';
  }

  // White space, and the UTF-8 byte-order mark and the two non-characters U+FFFE and U+FFFF.
  size_t SkipSpace(size_t i) const {
    for (;;) {
      if (At(i) == 0xEF && ((At(i + 1) == 0xBB && At(i + 2) == 0xBF) ||
                            (At(i + 1) == 0xBF && (At(i + 2) == 0xBE || At(i + 2) == 0xBF)))) {
        i += 3;
      } else if (Space(At(i))) {
        ++i;
      } else {
        return i;
      }
    }
  }

  // After a name, or kStop when none starts at i.
  size_t Name(size_t i) const {
    if (!NameStart(At(i))) return kStop;
    while (NameByte(At(i))) ++i;
    return i;
  }

  // One character of a text or an attribute value: a UTF-8 sequence by its lead byte's length,
  // whatever follows the lead, or an entity. A numeric entity runs to the next ';' and only its
  // last digits are checked ("&#x<a>x1;" is one character).
  size_t Char(size_t i) const {
    const unsigned char c = At(i);
    if (c >= 0xC2 && c <= 0xDF) return i + 2;
    if (c >= 0xE0 && c <= 0xEF) return i + 3;
    if (c >= 0xF0 && c <= 0xF4) return i + 4;
    if (c != '&' || At(i + 1) != '#' || At(i + 2) == 0) return i + 1;
    const bool hex = At(i + 2) == 'x';
    if (hex && At(i + 3) == 0) return kStop;
    size_t end = i + (hex ? 3 : 2);
    while (At(end) != ';') {
      if (At(end) == 0) return kStop;
      ++end;
    }
    for (size_t d = end - 1; At(d) != (hex ? 'x' : '#'); --d) {
      const unsigned char h = At(d) | 0x20;
      if (!Digit(At(d)) && !(hex && h >= 'a' && h <= 'f')) return kStop;
    }
    return end + 1;
  }

  // Characters up to `end`, then past it; kStop when the text ends first or right after it.
  size_t Text(size_t i, const char* end) const {
    while (i != kStop && At(i) != 0 && !StartsWith(i, end)) i = Char(i);
    if (i == kStop || At(i) == 0) return kStop;
    i += std::strlen(end);
    return At(i) != 0 ? i : kStop;
  }

  // name = value, the value quoted or up to white space, '/' or '>'.
  size_t Attribute(size_t i) const {
    i = SkipSpace(i);
    i = Name(i);
    if (i == kStop || At(i) == 0) return kStop;
    i = SkipSpace(i);
    if (At(i) != '=') return kStop;
    i = SkipSpace(i + 1);
    const unsigned char quote = At(i);
    if (quote == '"' || quote == '\'') {
      const char end[2] = {static_cast<char>(quote), 0};
      return Text(i + 1, end);
    }
    for (; At(i) != 0 && !Space(At(i)) && At(i) != '/' && At(i) != '>'; ++i) {
      if (At(i) == '"' || At(i) == '\'') return kStop;
    }
    return i;
  }

  // "<?xml" to the first '>' outside the quoted values of version, encoding and standalone.
  size_t Declaration(size_t i) const {
    i += 5;
    while (At(i) != 0) {
      if (At(i) == '>') return i + 1;
      i = SkipSpace(i);
      if (StartsWith(i, "version", true) || StartsWith(i, "encoding", true) ||
          StartsWith(i, "standalone", true)) {
        i = Attribute(i);
        if (i == kStop) return kStop;
      } else {
        while (At(i) != 0 && At(i) != '>' && !Space(At(i))) ++i;
      }
    }
    return kStop;
  }

  // Past the first `end` from i, or the end of the text.
  size_t Past(size_t i, const char* end) const {
    while (At(i) != 0 && !StartsWith(i, end)) ++i;
    return At(i) != 0 ? i + std::strlen(end) : i;
  }

  // Element starts from i on: a bound of the nesting past a place where the walk stops.
  int ElementStarts(size_t i, int limit) const {
    int count = 0;
    for (; i < n_ && count <= limit; ++i)
      if (s_[i] == '<' && NameStart(At(i + 1))) ++count;
    return count;
  }

 private:
  static unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

  const unsigned char* s_;
  size_t n_;
};

}  // namespace

int XmlNestingDepth(const char* text, size_t size, int limit) {
  const TinyXmlWalk w(text, size);
  constexpr size_t kStop = TinyXmlWalk::kStop;
  int depth = 0, deepest = 0;
  // Should TinyXML read on where it is taken to stop, nothing after that place hides.
  auto stopAt = [&](size_t i) {
    const int rest = w.ElementStarts(i == kStop ? w.Size() : i, limit);
    return std::max(deepest, depth + rest);
  };
  size_t i = 0;
  while (deepest <= limit) {
    const size_t at = i = w.SkipSpace(i);
    const unsigned char c = w.At(i);
    if (c == 0) return depth == 0 ? deepest : stopAt(i);
    if (c != '<') {
      if (depth == 0) return stopAt(i);
      i = w.Text(i, "<");  // a text node, up to the next '<'
      if (i == kStop) return stopAt(at);
      --i;
    } else if (depth > 0 && w.At(i + 1) == '/') {
      // The end tag is taken for the open element's: TinyXML stops at one naming another.
      i = w.Name(i + 2);
      if (i == kStop) return stopAt(at);
      i = w.SkipSpace(i);
      if (w.At(i) != '>') return stopAt(at);
      ++i;
      --depth;
    } else if (w.StartsWith(i, "<?xml", true)) {
      i = w.Declaration(i);
      if (i == kStop) return stopAt(at);
    } else if (w.StartsWith(i, "<!--")) {
      i = w.Past(i + 4, "-->");
    } else if (w.StartsWith(i, "<![CDATA[")) {
      i = w.Past(i + 9, "]]>");
      if (w.At(i) == 0) return stopAt(at);
    } else if (!TinyXmlWalk::NameStart(w.At(i + 1))) {
      i = w.Past(i + 1, ">");  // DOCTYPE, processing instruction or any other: up to '>'
    } else {
      i = w.Name(w.SkipSpace(i + 1));
      if (i == kStop || w.At(i) == 0) return stopAt(at);
      for (;;) {
        i = w.SkipSpace(i);
        if (w.At(i) == '/') {
          if (w.At(i + 1) != '>') return stopAt(at);
          deepest = std::max(deepest, depth + 1);
          i += 2;
          break;
        }
        if (w.At(i) == '>') {
          deepest = std::max(deepest, ++depth);
          ++i;
          break;
        }
        i = w.Attribute(i);
        if (i == kStop || w.At(i) == 0) return stopAt(at);
      }
    }
  }
  return deepest;
}

}  // namespace QN
