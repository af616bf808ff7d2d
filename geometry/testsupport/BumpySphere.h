#pragma once
// A closed, asymmetric test object (a sphere with lumps) and partial views of it: each view
// keeps the points facing a view direction and stores them in a local frame, so the view's
// true pose (local to world) is known exactly.

#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
namespace testobj {

struct BumpySphere {
  double radius = 40.0;

  double Radius(double theta, double phi) const;
  Vector3 Point(double theta, double phi) const;
  Vector3 Normal(double theta, double phi) const;
  // Points roughly `spacing` apart (world coordinates) with outward normals.
  void Sample(double spacing, std::vector<Vector3>& pts, std::vector<Vector3>& nrms) const;
};

// Rotation about a unit axis by an angle (radians) followed by a translation.
Matrix4x4 MakePose(Vector3 axis, double angle, const Vector3& t);

// The part of the object facing viewDir (n . viewDir > minCos), stored in local coordinates:
// local = inverse(truePose) x world.
std::unique_ptr<PointCloud> MakeView(const std::vector<Vector3>& pts,
                                     const std::vector<Vector3>& nrms, const Vector3& viewDir,
                                     double minCos, const Matrix4x4& truePose);

// Largest distance between the images of the points under two poses.
double PoseError(const Matrix4x4& a, const Matrix4x4& b, const PointCloud& cloud);

// Depth frames of the object for the global fusion: partial views in local coordinates with
// their true poses and perturbed initial poses (frame 0 unperturbed).
struct FrameSet {
  std::vector<std::unique_ptr<PointCloud>> frames;
  std::vector<Matrix4x4> truth, init;
  // Some local points of every frame, to measure pose errors after the frames are handed over.
  std::vector<std::vector<Vector3>> probes;
  BumpySphere object;
  Vector3 offset;

  FrameSet(int count, double spacing, const Vector3& worldOffset);
  // Hands frame i over (the fusion object owns it from a successful AddDepthFrame on).
  PointCloud* Release(int i) { return frames[i].release(); }
  // Largest displacement of frame i's probe points between pose and its true pose.
  double PoseError(int i, const Matrix4x4& pose) const;
  // Share of the points within tol of the surface (radially).
  double ShareWithin(const IPointCloud& cloud, double tol) const;
  // Root mean square of the radial distance of the points to the object surface.
  double SurfaceRms(const IPointCloud& cloud) const;
};

}  // namespace testobj
}  // namespace RIR
