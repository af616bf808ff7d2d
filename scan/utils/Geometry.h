#pragma once

#include <vector>

#include <opencv2/core/matx.hpp>

#include "scan/utils/CameraParams.h"
#include "scan/utils/Constants.h"

namespace QN {

// One block's plane of the background-plane removal: a x + b y + c z = d with a unit normal
// and d > 0 (the camera on the negative side), and the block's point sums so that several
// blocks can be fitted together without their points. A zero record is invalid.
struct _plane_param {
  int32_t row = 0;
  int32_t col = 0;
  float a = 0, b = 0, c = 0, d = 0;
  float nx = 0, ny = 0, nz = 0;
  double sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0, sx = 0, sy = 0, sz = 0;
  bool valid = false;
};

// Small geometric helpers of the scan layer.
class Geometry {
 public:
  // Scales the 2D vector to unit length; one of length 1e-6 or less gets x = 1 (y kept).
  static void Normalize(cv::Vec<float, 2>& v);

  // Least-squares plane a x + b y + c z = d through the points (not through the origin):
  // solves S p = (Sx, Sy, Sz) with S the second-moment sums, then (a, b, c) = p / |p| and
  // d = 1 / |p|. False for fewer than 4 points or a singular system (outputs untouched), and
  // for |p| <= 1e-6 (unnormalised values written). A given record receives the nine sums.
  static bool FitPlaneLeastSquares(const std::vector<st_vector3f>& points, double& a, double& b,
                                   double& c, double& d, _plane_param* record = nullptr);
  // The same fit from the stored sums of the listed records (an empty list gives false).
  static bool FitPlaneLeastSquares(std::vector<_plane_param>& records,
                                   const std::vector<int>& indices, double& a, double& b,
                                   double& c, double& d);
  // Point-list fit giving the unit normal and the plane's point nearest to the origin.
  static bool FitPlaneLeastSquares(const std::vector<st_vector3f>& points, st_vector3f& point,
                                   st_vector3f& normal);
};

}  // namespace QN
