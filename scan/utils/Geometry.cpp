#include "scan/utils/Geometry.h"

#include <cmath>

namespace QN {

void Geometry::Normalize(cv::Vec<float, 2>& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (length > FLOAT_MIN) {
    const float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
  } else {
    v[0] = 1.0f;
  }
}

}  // namespace QN
