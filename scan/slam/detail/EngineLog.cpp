/*
 * Writes timing lines to the console log and the geometry log, timed either against a start time
 * the caller holds or as a lap of a stage timer, and builds numbered debug-dump paths from printf
 * patterns.
 */
#include <cstdio>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StageTimer.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"

namespace QN::detail {

void TimingLine(const char* label, double& start) {
  const double now = RIR::Profiler::GetTime();
  QN_LOG_INFO("%s time = %f", label, now - start);
  RIR_LOG(1) << label << " time = " << (now - start);
  start = now;
}

void TimingLine(const char* label, RIR::StageTimer& stages) {
  std::string name(label);
  // The stage name loses leading '|', '-' and spaces and trailing spaces: "|- fuse " becomes
  // "fuse". A label made only of those marks gives "", and the erase then removes nothing.
  const size_t first = name.find_first_not_of("|- ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  name.erase(name.find_last_not_of(' ') + 1);
  const RIR::StageRecord r = stages.Lap(name);
  QN_LOG_INFO("%s time = %f", label, r.wallSeconds);
  RIR_LOG(1) << label << " time = " << r.wallSeconds;
}

std::string DumpPath(const std::string& folder, const char* pattern, int number,
                     const char* extension) {
  // snprintf cuts a name longer than 63 characters; the pattern takes an int, then a string when
  // an extension is given.
  char name[64];
  if (extension)
    std::snprintf(name, sizeof name, pattern, number, extension);
  else
    std::snprintf(name, sizeof name, pattern, number);
  return FileUtils::ConcatPaths(folder, name);
}

}  // namespace QN::detail
