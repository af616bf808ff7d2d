#pragma once

#include "scan/utils/CameraParams.h"

namespace QN {

// Camera helpers of the marker module.
class CameraUtils {
 public:
  CameraUtils() = delete;

  // Rectified position of raw pixel (x, y) of an infrared camera: the lens distortion of the
  // record (k1, k2, p1, p2) is removed by normalised gradient descent from the principal point
  // (at most max(iterations, -1) + 1 steps; when that does not converge the info
  // "CalInvMapXYGradient iterate failed" is logged and the last estimate is used), then the
  // record's matrix M, which takes a rectified pixel to normalised raw coordinates, is
  // inverted for the point. Returns 1; 0 when M cannot be inverted for the point, and then
  // neither output is written.
  static int RectifyXY(double x, double y, const st_map_param& map, double& rectX, double& rectY,
                       int iterations);
};

}  // namespace QN
