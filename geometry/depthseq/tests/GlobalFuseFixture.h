#pragma once
// Depth frames of the lumpy test sphere for the global fusion: partial views in local
// coordinates with their true poses and perturbed initial poses (frame 0 unperturbed).

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/registration/tests/BumpySphere.h"

namespace RIR {
namespace testobj {

struct FrameSet {
  std::vector<std::unique_ptr<PointCloud>> frames;
  std::vector<Matrix4x4> truth, init;
  // Some local points of every frame, to measure pose errors after the frames are handed over.
  std::vector<std::vector<Vector3>> probes;
  BumpySphere object;
  Vector3 offset;

  FrameSet(int count, double spacing, const Vector3& worldOffset) : offset(worldOffset) {
    std::vector<Vector3> pts, nrms;
    object.Sample(spacing, pts, nrms);
    for (Vector3& p : pts) p += offset;
    for (int v = 0; v < count; ++v) {
      // View directions walk around the object so that neighbours overlap.
      const double a = 2 * 3.141592653589793 * v / count;
      Vector3 d(std::cos(a), std::sin(a), 0.3 * std::sin(2 * a));
      d.Normalise();
      const Matrix4x4 pose = MakePose(Vector3(0.2 * v + 0.3, 1, -0.1 * v), 0.3 * v + 0.1,
                                      Vector3(5.0 * v, -3.0 * v, 2.0) + offset);
      truth.push_back(pose);
      frames.push_back(MakeView(pts, nrms, d, -0.1, pose));
      probes.emplace_back();
      for (int i = 0; i < frames.back()->GetPointCount(); i += 50)
        probes.back().push_back(frames.back()->GetPointCoord(i));
      const Matrix4x4 perturb =
          v == 0 ? MakePose(Vector3(0, 0, 1), 0, Vector3())
                 : MakePose(Vector3(1, 0.3 * v, -0.5), (v % 2 ? 1.0 : -1.0) * 1.0 * 3.141592653589793 / 180,
                            Vector3(0.4, -0.3 * (v % 3), 0.3));
      // Perturbation about the object's centre, so its size does not depend on the offset.
      const Matrix4x4 toCentre = MakePose(Vector3(0, 0, 1), 0, offset);
      init.push_back(toCentre * perturb * toCentre.AffineInverse() * pose);
    }
  }
  // Hands frame i over (the fusion object owns it from a successful AddDepthFrame on).
  PointCloud* Release(int i) { return frames[i].release(); }
  // Largest displacement of frame i's probe points between pose and its true pose.
  double PoseError(int i, const Matrix4x4& pose) const {
    double worst = 0;
    for (const Vector3& q : probes[i])
      worst = std::max(worst, pose.TransformPoint(q).Distance(truth[i].TransformPoint(q)));
    return worst;
  }
  // Share of the points within tol of the surface (radially).
  double ShareWithin(const IPointCloud& cloud, double tol) const {
    int n = 0;
    for (int i = 0; i < cloud.GetPointCount(); ++i) {
      const Vector3 p = cloud.GetPointCoord(i) - offset;
      const double r = p.Length();
      if (std::fabs(r - object.Radius(std::acos(p.z / r), std::atan2(p.y, p.x))) <= tol) ++n;
    }
    return static_cast<double>(n) / std::max(1, cloud.GetPointCount());
  }
  // Root mean square of the radial distance of the points to the object surface.
  double SurfaceRms(const IPointCloud& cloud) const {
    double sum = 0;
    for (int i = 0; i < cloud.GetPointCount(); ++i) {
      const Vector3 p = cloud.GetPointCoord(i) - offset;
      const double r = p.Length();
      const double d = r - object.Radius(std::acos(p.z / r), std::atan2(p.y, p.x));
      sum += d * d;
    }
    return std::sqrt(sum / std::max(1, cloud.GetPointCount()));
  }
};

}  // namespace testobj
}  // namespace RIR
