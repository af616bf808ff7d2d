#pragma once

#include <string>

#include "geometry/foundation/LogSystem.h"

namespace QN {

// The console line is the geometry foundation's, so the geometry code prints the same lines.
using ::RIR::PrintConsoleLine;

// printf-style formatting into a string (any length).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace QN

// Usage: QN_LOG_ERROR("open %s failed", path);
#define QN_LOG_INFO(...) ::QN::PrintConsoleLine("INFO", __LINE__, ::QN::FormatText(__VA_ARGS__))
#define QN_LOG_WARN(...) ::QN::PrintConsoleLine("WARN", __LINE__, ::QN::FormatText(__VA_ARGS__))
#define QN_LOG_ERROR(...) ::QN::PrintConsoleLine("ERROR", __LINE__, ::QN::FormatText(__VA_ARGS__))
