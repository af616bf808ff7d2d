#pragma once

#include <string>

namespace QN::slam_detail {

// One console line of the level, and the kit's wording of it as one line of the geometry log.
void LogBoth(const char* level, int line, const std::string& console, const std::string& kit);

// "<label> time = <s>" on the console and in the geometry log; restarts the clock.
void TimingLine(const char* label, double& start);

}  // namespace QN::slam_detail
