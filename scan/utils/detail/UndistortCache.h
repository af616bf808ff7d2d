#pragma once

// Internal to scan/utils.

#include <opencv2/core/mat.hpp>

namespace QN::detail {

// dst = cv::undistort(src) with the camera matrix K (row-major, as stored) and the
// coefficients (k1, k2, 0, 0, 0), pixel for pixel. cv::undistort rebuilds its remap tables
// on every call, which costs more than the rest of a frame's conversion; here the tables are
// built the same way once per (K, k1, k2, image size) and kept (a few sets, shared by all
// threads).
void UndistortColor(const cv::Mat& src, cv::Mat& dst, const float K[9], float k1, float k2);

}  // namespace QN::detail
