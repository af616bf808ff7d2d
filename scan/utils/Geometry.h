#pragma once

#include <opencv2/core/matx.hpp>

namespace QN {

// A vector shorter than this is not normalised; a denominator below it counts as zero.
constexpr float FLOAT_MIN = 1e-6f;

// Small geometric helpers of the scan layer.
class Geometry {
 public:
  // Scales the 2D vector to unit length; one of length 1e-6 or less gets x = 1 (y kept).
  static void Normalize(cv::Vec<float, 2>& v);
};

}  // namespace QN
