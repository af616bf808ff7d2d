/*
 * Builds a synthetic star-shaped object and several scan frames of it with known poses for
 * registration tests. BumpySphere turns polar angle theta and azimuth phi into a radius, a surface
 * point and a numerical normal, and samples the surface at roughly even spacing. MakePose builds
 * rigid transforms by Rodrigues' rotation formula, and MakeView keeps samples facing a view
 * direction and expresses them in a frame's local coordinates. FrameSet combines these per view
 * into a true pose, a frame cloud, probe points and a perturbed initial pose, and its scoring
 * methods measure poses or clouds against the known truth.
 */
#include "geometry/testsupport/BumpySphere.h"

#include <algorithm>
#include <cmath>

namespace RIR {
namespace testobj {

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

double BumpySphere::Radius(double theta, double phi) const {
  // The three bump terms are bounded by 0.12, 0.08 and 0.05, so for positive radius the result
  // stays between 0.75 and 1.25 times radius.
  return radius * (1.0 + 0.12 * std::sin(3 * theta) * std::cos(2 * phi + 0.4) +
                   0.08 * std::cos(5 * phi) * std::sin(theta) * std::sin(theta) +
                   0.05 * std::sin(2 * theta + phi));
}

Vector3 BumpySphere::Point(double theta, double phi) const {
  const double r = Radius(theta, phi);
  // Spherical coordinates with theta measured from the +z axis.
  return Vector3(r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                 r * std::cos(theta));
}

// Central differences along theta and phi; the missing division by 2h does not matter after
// normalising, and dt x dp points outward as on a plain sphere.
Vector3 BumpySphere::Normal(double theta, double phi) const {
  const double h = 1e-5;
  const Vector3 dt = Point(theta + h, phi) - Point(theta - h, phi);
  const Vector3 dp = Point(theta, phi + h) - Point(theta, phi - h);
  Vector3 n = dt.CrossProduct(dp);
  n.Normalise();
  return n;
}

void BumpySphere::Sample(double spacing, std::vector<Vector3>& pts,
                         std::vector<Vector3>& nrms) const {
  // Latitude bands spaced along the meridian length pi x radius; starting at i = 1 skips the
  // poles, where the phi derivative vanishes. For radius 10 and spacing 1: rows = 32.
  const int rows = static_cast<int>(std::ceil(kPi * radius / spacing));
  for (int i = 1; i < rows; ++i) {
    const double theta = kPi * i / rows;
    // Columns follow the circumference at that latitude, never fewer than six.
    const int cols = std::max(6, static_cast<int>(2 * kPi * radius * std::sin(theta) / spacing));
    for (int j = 0; j < cols; ++j) {
      // Odd rows are shifted by half a column to stagger the samples.
      const double phi = 2 * kPi * (j + 0.5 * (i % 2)) / cols;
      pts.push_back(Point(theta, phi));
      nrms.push_back(Normal(theta, phi));
    }
  }
}

// Rotation about the normalised axis with translation t in the last column; the axis is taken by
// value, so normalising leaves the caller's copy alone.
Matrix4x4 MakePose(Vector3 axis, double angle, const Vector3& t) {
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

std::unique_ptr<PointCloud> MakeView(const std::vector<Vector3>& pts,
                                     const std::vector<Vector3>& nrms, const Vector3& viewDir,
                                     double minCos, const Matrix4x4& truePose) {
  // truePose maps frame coordinates to world, so its inverse carries world samples into the frame.
  const Matrix4x4 inv = truePose.AffineInverse();
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  for (size_t k = 0; k < pts.size(); ++k) {
    // With minCos -0.1, normals up to about 96 degrees from the view direction are kept.
    if (nrms[k] * viewDir <= minCos) continue;
    cloud->InsertPoint(inv.TransformPoint(pts[k]), inv.RotateVector(nrms[k]));
  }
  return cloud;
}

double PoseError(const Matrix4x4& a, const Matrix4x4& b, const PointCloud& cloud) {
  double worst = 0;
  // Largest disagreement between the two poses over every seventh point.
  for (int i = 0; i < cloud.GetPointCount(); i += 7) {
    const Vector3 p = cloud.GetPointCoord(i);
    worst = std::max(worst, a.TransformPoint(p).Distance(b.TransformPoint(p)));
  }
  return worst;
}

FrameSet::FrameSet(int count, double spacing, const Vector3& worldOffset) : offset(worldOffset) {
  std::vector<Vector3> pts, nrms;
  object.Sample(spacing, pts, nrms);
  for (Vector3& p : pts) p += offset;
  for (int v = 0; v < count; ++v) {
    // View directions walk around the object so that neighbours overlap.
    const double a = 2 * kPi * v / count;
    Vector3 d(std::cos(a), std::sin(a), 0.3 * std::sin(2 * a));
    d.Normalise();
    const Matrix4x4 pose = MakePose(Vector3(0.2 * v + 0.3, 1, -0.1 * v), 0.3 * v + 0.1,
                                    Vector3(5.0 * v, -3.0 * v, 2.0) + offset);
    truth.push_back(pose);
    frames.push_back(MakeView(pts, nrms, d, -0.1, pose));
    probes.emplace_back();
    // Every 50th frame point, in frame coordinates, serves as a probe for PoseError.
    for (int i = 0; i < frames.back()->GetPointCount(); i += 50)
      probes.back().push_back(frames.back()->GetPointCoord(i));
    // Frame 0 keeps its true pose; the others turn by plus or minus one degree and shift.
    const Matrix4x4 perturb =
        v == 0 ? MakePose(Vector3(0, 0, 1), 0, Vector3())
               : MakePose(Vector3(1, 0.3 * v, -0.5), (v % 2 ? 1.0 : -1.0) * 1.0 * kPi / 180,
                          Vector3(0.4, -0.3 * (v % 3), 0.3));
    // Perturbation about the object's centre, so its size does not depend on the offset.
    const Matrix4x4 toCentre = MakePose(Vector3(0, 0, 1), 0, offset);
    // Conjugating by toCentre applies the perturbation about the object's centre at offset rather
    // than about the world origin.
    init.push_back(toCentre * perturb * toCentre.AffineInverse() * pose);
  }
}

double FrameSet::PoseError(int i, const Matrix4x4& pose) const {
  double worst = 0;
  for (const Vector3& q : probes[i])
    worst = std::max(worst, pose.TransformPoint(q).Distance(truth[i].TransformPoint(q)));
  return worst;
}

// Fraction of points whose radial distance to the object surface is within tol; the max with 1
// makes an empty cloud give 0.
double FrameSet::ShareWithin(const IPointCloud& cloud, double tol) const {
  int n = 0;
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    const Vector3 p = cloud.GetPointCoord(i) - offset;
    const double r = p.Length();
    if (std::fabs(r - object.Radius(std::acos(p.z / r), std::atan2(p.y, p.x))) <= tol) ++n;
  }
  return static_cast<double>(n) / std::max(1, cloud.GetPointCount());
}

// Root mean square of the radial residual against the object surface, 0 for an empty cloud.
double FrameSet::SurfaceRms(const IPointCloud& cloud) const {
  double sum = 0;
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    const Vector3 p = cloud.GetPointCoord(i) - offset;
    const double r = p.Length();
    const double d = r - object.Radius(std::acos(p.z / r), std::atan2(p.y, p.x));
    sum += d * d;
  }
  return std::sqrt(sum / std::max(1, cloud.GetPointCount()));
}

}  // namespace testobj
}  // namespace RIR
