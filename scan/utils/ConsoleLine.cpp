/*
 * Formats printf-style text into a std::string for the log macros. A first pass writes into a
 * 256-byte stack buffer, and only output that does not fit causes a second pass into a heap buffer
 * sized from the first pass's count.
 */
#include "scan/utils/ConsoleLine.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace QN {

namespace {

std::string VFormat(const char* format, va_list args) {
  if (!format) return std::string();
  va_list copy;
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

}  // namespace QN
