#include "scan/markers/MarkPoint.h"

#include <cmath>

namespace QN {

void MarkPoint::CalPointDistance(const std::vector<cv::Point3d>& markers, cv::Mat& distances) {
  const int n = static_cast<int>(markers.size());
  distances.create(n, n, CV_32F);
  for (int i = 0; i < n; ++i) {
    float* row = distances.ptr<float>(i);
    for (int j = 0; j < n; ++j) {
      const cv::Point3d d = markers[i] - markers[j];
      row[j] = static_cast<float>(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }
  }
}

}  // namespace QN
