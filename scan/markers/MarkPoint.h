#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace QN {

// One set of reference markers (3-D points) and the comparison of such sets.
class MarkPoint {
 public:
  // distances = n x n CV_32F, element (i, j) the distance between markers i and j (0 on the
  // diagonal); an empty set gives an empty matrix.
  static void CalPointDistance(const std::vector<cv::Point3d>& markers, cv::Mat& distances);
};

}  // namespace QN
