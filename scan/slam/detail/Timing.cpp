/*
 * Logs one "<label> time = <seconds>" line to the console and the geometry log, measured from
 * start, then moves start to now so that successive calls time successive stages.
 */
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"

namespace QN::slam_detail {

void TimingLine(const char* label, double& start) {
  const double now = RIR::Profiler::GetTime();
  QN_LOG_INFO("%s time = %f", label, now - start);
  RIR_LOG(1) << label << " time = " << (now - start);
  start = now;
}

}  // namespace QN::slam_detail
