#pragma once
// A closed, asymmetric test object (a sphere with lumps) and partial views of it: each view
// keeps the points facing a view direction and stores them in a local frame, so the view's
// true pose (local to world) is known exactly.

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
namespace testobj {

struct BumpySphere {
  double radius = 40.0;

  double Radius(double theta, double phi) const {
    return radius * (1.0 + 0.12 * std::sin(3 * theta) * std::cos(2 * phi + 0.4) +
                     0.08 * std::cos(5 * phi) * std::sin(theta) * std::sin(theta) +
                     0.05 * std::sin(2 * theta + phi));
  }
  Vector3 Point(double theta, double phi) const {
    const double r = Radius(theta, phi);
    return Vector3(r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                   r * std::cos(theta));
  }
  Vector3 Normal(double theta, double phi) const {
    const double h = 1e-5;
    const Vector3 dt = Point(theta + h, phi) - Point(theta - h, phi);
    const Vector3 dp = Point(theta, phi + h) - Point(theta, phi - h);
    Vector3 n = dt.CrossProduct(dp);
    n.Normalise();
    return n;
  }
  // Points roughly `spacing` apart (world coordinates) with outward normals.
  void Sample(double spacing, std::vector<Vector3>& pts, std::vector<Vector3>& nrms) const {
    const int rows = static_cast<int>(std::ceil(RIR_PI_LOCAL * radius / spacing));
    for (int i = 1; i < rows; ++i) {
      const double theta = RIR_PI_LOCAL * i / rows;
      const int cols = std::max(6, static_cast<int>(2 * RIR_PI_LOCAL * radius * std::sin(theta) /
                                                    spacing));
      for (int j = 0; j < cols; ++j) {
        const double phi = 2 * RIR_PI_LOCAL * (j + 0.5 * (i % 2)) / cols;
        pts.push_back(Point(theta, phi));
        nrms.push_back(Normal(theta, phi));
      }
    }
  }
  static constexpr double RIR_PI_LOCAL = 3.141592653589793;
};

// Rotation about a unit axis by an angle (radians) followed by a translation.
inline Matrix4x4 MakePose(Vector3 axis, double angle, const Vector3& t) {
  axis.Normalise();
  const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  Matrix4x4 m;
  m.InitIdentityTransform();
  m.SetValue(0, 0, c + x * x * C);
  m.SetValue(0, 1, x * y * C - z * s);
  m.SetValue(0, 2, x * z * C + y * s);
  m.SetValue(1, 0, y * x * C + z * s);
  m.SetValue(1, 1, c + y * y * C);
  m.SetValue(1, 2, y * z * C - x * s);
  m.SetValue(2, 0, z * x * C - y * s);
  m.SetValue(2, 1, z * y * C + x * s);
  m.SetValue(2, 2, c + z * z * C);
  m.SetValue(0, 3, t.x);
  m.SetValue(1, 3, t.y);
  m.SetValue(2, 3, t.z);
  return m;
}

// The part of the object facing viewDir (n . viewDir > minCos), stored in local coordinates:
// local = inverse(truePose) x world.
inline std::unique_ptr<PointCloud> MakeView(const std::vector<Vector3>& pts,
                                            const std::vector<Vector3>& nrms,
                                            const Vector3& viewDir, double minCos,
                                            const Matrix4x4& truePose) {
  const Matrix4x4 inv = truePose.AffineInverse();
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  for (size_t k = 0; k < pts.size(); ++k) {
    if (nrms[k] * viewDir <= minCos) continue;
    cloud->InsertPoint(inv.TransformPoint(pts[k]), inv.RotateVector(nrms[k]));
  }
  return cloud;
}

// Largest distance between the images of the points under two poses.
inline double PoseError(const Matrix4x4& a, const Matrix4x4& b, const PointCloud& cloud) {
  double worst = 0;
  for (int i = 0; i < cloud.GetPointCount(); i += 7) {
    const Vector3 p = cloud.GetPointCoord(i);
    worst = std::max(worst, a.TransformPoint(p).Distance(b.TransformPoint(p)));
  }
  return worst;
}

}  // namespace testobj
}  // namespace RIR
