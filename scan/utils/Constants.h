#pragma once

namespace QN {

// A vector shorter than this is not normalised; a denominator below it counts as zero.
constexpr float FLOAT_MIN = 1e-6f;
constexpr double PI = 3.14159265358979323846;
// One degree in radians.
constexpr double ONE_RADIAN = 0.017453292519943295;
// Default largest kept depth of the depth-to-cloud conversion (depth units times the z scale).
constexpr float MAX_DISTANCE = 1000.0f;

}  // namespace QN
