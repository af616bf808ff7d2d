#pragma once
// Helpers the registration tests share: thread-count scope, matrix comparison, point mapping
// and the camera and poses of the two overlapping simulated views.

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"
#include "geometry/testsupport/SyntheticScan.h"
#include "geometry/testsupport/ThreadCountScope.h"

namespace RIR {
namespace regtest {

// Sets the engine's thread count for the scope and restores the previous one.
using ThreadCountScope = testsupport::ThreadCountScope;

inline bool SameMatrix(const Matrix4x4& a, const Matrix4x4& b, double tol) {
  for (int i = 0; i < 16; ++i)
    if (std::fabs(a.GetValue(i) - b.GetValue(i)) > tol) return false;
  return true;
}

inline std::vector<Vector3> Mapped(const Matrix4x4& m, const std::vector<Vector3>& pts) {
  std::vector<Vector3> out;
  for (const Vector3& p : pts) out.push_back(m.TransformPoint(p));
  return out;
}

inline testscan::Camera SmallCamera() {
  testscan::Camera cam;
  cam.width = 160;
  cam.height = 100;
  cam.fx = cam.fy = 460.0 * 160 / 640;
  return cam;
}

// Camera poses (camera to world) of two views that overlap on the bumpy object.
inline Matrix4x4 FirstViewPose() {
  return testscan::LookAt(Vector3(-35, -30, 150), Vector3(-12, -8, 0));
}
inline Matrix4x4 SecondViewPose() {
  return testscan::LookAt(Vector3(40, -10, 140), Vector3(12, 6, 0));
}

// A copy of the cloud as a depth camera with dropouts gives it: every `step`-th point from
// `first` on has NaN coordinates and the point after it (if the cloud has normals) a zero
// normal. unusable receives the count of spoiled points.
inline std::unique_ptr<PointCloud> WithUnusablePoints(const IPointCloud& cloud, int first,
                                                      int step, int& unusable) {
  std::unique_ptr<PointCloud> copy(new PointCloud(cloud.HasNormal(), false, false));
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    if (cloud.HasNormal()) {
      copy->InsertPoint(cloud.GetPointCoord(i), cloud.GetPointNormal(i));
    } else {
      copy->InsertPoint(cloud.GetPointCoord(i));
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  unusable = 0;
  for (int i = first; i + 1 < copy->GetPointCount(); i += step) {
    copy->SetPointCoord(i, Vector3(nan, 0, 0));
    ++unusable;
    if (copy->HasNormal()) {
      copy->SetPointNormal(i + 1, Vector3());
      ++unusable;
    }
  }
  return copy;
}

}  // namespace regtest
}  // namespace RIR
