#pragma once

#include <string>

namespace RIR {
class StageTimer;
}

namespace QN::detail {

// One console line of the level, and the kit's wording of it as one line of the geometry log.
void LogBoth(const char* level, int line, const std::string& console, const std::string& kit);

// "<label> time = <s>" on the console and in the geometry log; restarts the clock.
void TimingLine(const char* label, double& start);
// The same line for a stage of a post-scan step, which the stage timer also keeps (with its CPU
// time and memory) under the label without its "|-" marks.
void TimingLine(const char* label, RIR::StageTimer& stages);

// A debug dump's path in folder: the pattern filled with the number (and the extension when
// given, for patterns that take one).
std::string DumpPath(const std::string& folder, const char* pattern, int number,
                     const char* extension = nullptr);

}  // namespace QN::detail
