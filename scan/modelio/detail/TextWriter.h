#pragma once

#include <charconv>
#include <ostream>
#include <string>

namespace QN::detail {

// Text output as a default C++ stream in the C locale writes it (numbers as "%g" with six
// significant digits, a negated zero as "-0"), gathered in blocks before they reach the
// stream. to_chars keeps a process locale with a decimal comma out of the files.
class TextWriter {
 public:
  explicit TextWriter(std::ostream& out) : mOut(out) { mBuf.reserve(kBlock + 256); }
  ~TextWriter() { Flush(); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  TextWriter& operator<<(const char* text) {
    mBuf += text;
    return Next();
  }
  TextWriter& operator<<(const std::string& text) {
    mBuf += text;
    return Next();
  }
  TextWriter& operator<<(char c) {
    mBuf.push_back(c);
    return Next();
  }
  TextWriter& operator<<(double v) {
    char text[32];
    auto r = std::to_chars(text, text + sizeof(text), v, std::chars_format::general, 6);
    mBuf.append(text, r.ptr);
    return Next();
  }
  // As a stream prints a float: widened, then "%g".
  TextWriter& operator<<(float v) { return *this << double(v); }
  TextWriter& operator<<(int v) { return Integer(v); }
  TextWriter& operator<<(long v) { return Integer(v); }
  TextWriter& operator<<(unsigned long v) { return Integer(v); }

  void Flush() {
    if (!mBuf.empty()) mOut.write(mBuf.data(), static_cast<std::streamsize>(mBuf.size()));
    mBuf.clear();
  }

 private:
  static constexpr size_t kBlock = 1 << 20;

  template <typename T>
  TextWriter& Integer(T v) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof(text), v);
    mBuf.append(text, r.ptr);
    return Next();
  }
  TextWriter& Next() {
    if (mBuf.size() >= kBlock) Flush();
    return *this;
  }

  std::ostream& mOut;
  std::string mBuf;
};

}  // namespace QN::detail
