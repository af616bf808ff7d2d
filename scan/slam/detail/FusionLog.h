#pragma once

#include <string>

namespace QN::slam_detail {

// One console line of the level, and the kit's wording of it as one line of the geometry log.
void LogBoth(const char* level, int line, const std::string& console, const std::string& kit);

}  // namespace QN::slam_detail
