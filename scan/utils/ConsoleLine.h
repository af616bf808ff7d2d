#pragma once

#include <string>

namespace QN {

// Prints one whole line to standard output in the scan layer's console format
//   QN  <level padded to 8> in [HIDE <source line>] : "<message>"
// Lines from several threads never interleave (one write and flush under a lock).
void PrintConsoleLine(const char* level, int sourceLine, const std::string& message);

// printf-style formatting into a string (any length).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace QN

// Usage: QN_LOG_ERROR("open %s failed", path);
#define QN_LOG_INFO(...) ::QN::PrintConsoleLine("INFO", __LINE__, ::QN::FormatText(__VA_ARGS__))
#define QN_LOG_WARN(...) ::QN::PrintConsoleLine("WARN", __LINE__, ::QN::FormatText(__VA_ARGS__))
#define QN_LOG_ERROR(...) ::QN::PrintConsoleLine("ERROR", __LINE__, ::QN::FormatText(__VA_ARGS__))
