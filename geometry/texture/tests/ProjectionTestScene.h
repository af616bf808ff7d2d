#pragma once

// Small hand-made frames for the projection tests: a plane cloud facing a camera at the
// origin whose pixels are affine in position, and plane meshes to project onto it.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace TextureTest {

// Points (x, y, about 100) for x, y in -half .. half (step `spacing`), normals toward the origin,
// pixel (2x + 20, 2y + 40) of image 0 (whole numbers for whole x, y).
struct PlaneFrame {
  PlaneFrame(int half, double spacing, bool singleRow = false, double holeRadius = 0) {
    std::vector<RIR::Vector3> coords, normals;
    for (int j = -half; j <= half; ++j) {
      if (singleRow && j != 0) continue;
      for (int i = -half; i <= half; ++i) {
        double x = i * spacing, y = j * spacing;
        if (x * x + y * y < holeRadius * holeRadius) continue;
        // A ripple of +-0.1 off the plane: coplanar points would make every fit singular.
        coords.emplace_back(x, y, 100.0 + 0.05 * ((7 * i + 3 * j + 1000) % 5 - 2));
        normals.emplace_back(0, 0, -1);
        ids.emplace_back(0, static_cast<int>(2 * x + 20), static_cast<int>(2 * y + 40));
      }
    }
    cloud = std::make_unique<RIR::PointCloud>(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  }
  std::unique_ptr<RIR::PointCloud> cloud;
  std::vector<RIR::ImageColorId> ids;
};

// n x n vertices at ((i - (n - 1) / 2) step + offset, likewise y, z), vertex i + n j, normals
// (0, 0, -1), two triangles per cell.
inline std::unique_ptr<RIR::TriMesh> MakePlaneMesh(int n, double step, double offset, double z) {
  auto meshPtr = std::make_unique<RIR::TriMesh>();
  RIR::TriMesh& mesh = *meshPtr;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      mesh.InsertVertex(RIR::Vector3((i - (n - 1) / 2.0) * step + offset,
                                     (j - (n - 1) / 2.0) * step + offset, z));
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      int a = i + n * j;
      mesh.InsertTriangle(a, a + 1, a + n + 1);
      mesh.InsertTriangle(a, a + n + 1, a + n);
    }
  mesh.UpdateNormal();
  for (int v = 0; v < mesh.GetVertexCount(); ++v) mesh.SetVertexNormal(v, RIR::Vector3(0, 0, -1));
  return meshPtr;
}

// A box standing on the ground (z up; ground z = 0 for |x|, |y| <= kGround; box |x|, |y| <=
// kBox, 0 <= z <= kHeight), in mm.
struct BoxOnGround {
  static constexpr double kGround = 60, kBox = 15, kHeight = 30;

  // Distance along the unit direction d from o to the first surface it meets (the box's bottom
  // face excluded), +inf for none; the outward normal there in `normal`.
  static double Hit(const RIR::Vector3& o, const RIR::Vector3& d, RIR::Vector3* normal = nullptr) {
    double best = std::numeric_limits<double>::infinity();
    RIR::Vector3 bestNormal(0, 0, 1);
    auto take = [&](double t, const RIR::Vector3& n, bool inside) {
      if (t > 1e-9 && t < best && inside) {
        best = t;
        bestNormal = n;
      }
    };
    if (std::fabs(d.z) > 1e-12) {
      const double t = -o.z / d.z;
      const RIR::Vector3 p = o + d * t;
      take(t, RIR::Vector3(0, 0, 1), std::fabs(p.x) <= kGround && std::fabs(p.y) <= kGround);
      const double top = (kHeight - o.z) / d.z;
      const RIR::Vector3 q = o + d * top;
      take(top, RIR::Vector3(0, 0, 1), std::fabs(q.x) <= kBox && std::fabs(q.y) <= kBox);
    }
    for (int axis = 0; axis < 2; ++axis) {
      if (std::fabs(d[axis]) < 1e-12) continue;
      for (double side : {-kBox, kBox}) {
        const double t = (side - o[axis]) / d[axis];
        const RIR::Vector3 p = o + d * t;
        RIR::Vector3 n(0, 0, 0);
        n[axis] = side > 0 ? 1 : -1;
        take(t, n, std::fabs(p[1 - axis]) <= kBox && p.z >= 0 && p.z <= kHeight);
      }
    }
    if (normal != nullptr) *normal = bestNormal;
    return best;
  }

  // Whether the camera at `eye` sees the surface point p (nothing nearer on the way).
  static bool Sees(const RIR::Vector3& eye, const RIR::Vector3& p, double slack = 0.5) {
    RIR::Vector3 d = p - eye;
    const double length = d.Normalise();
    return Hit(eye, d) >= length - slack;
  }

  // The ground and the box's four sides and top as grids of `step`, each face its own vertices
  // and outward normals.
  static std::unique_ptr<RIR::TriMesh> MakeMesh(double step) {
    auto mesh = std::make_unique<RIR::TriMesh>();
    std::vector<RIR::Vector3> normals;
    auto face = [&](const RIR::Vector3& corner, const RIR::Vector3& a, const RIR::Vector3& b,
                    const RIR::Vector3& n) {
      const int na = static_cast<int>(std::lround(a.Length() / step));
      const int nb = static_cast<int>(std::lround(b.Length() / step));
      const int first = mesh->GetVertexCount();
      for (int j = 0; j <= nb; ++j)
        for (int i = 0; i <= na; ++i) {
          mesh->InsertVertex(corner + a * (static_cast<double>(i) / na) +
                             b * (static_cast<double>(j) / nb));
          normals.push_back(n);
        }
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i) {
          const int v = first + i + (na + 1) * j;
          mesh->InsertTriangle(v, v + 1, v + na + 2);
          mesh->InsertTriangle(v, v + na + 2, v + na + 1);
        }
    };
    const double g = kGround, s = kBox, h = kHeight;
    face(RIR::Vector3(-g, -g, 0), RIR::Vector3(2 * g, 0, 0), RIR::Vector3(0, 2 * g, 0),
         RIR::Vector3(0, 0, 1));
    face(RIR::Vector3(-s, -s, h), RIR::Vector3(2 * s, 0, 0), RIR::Vector3(0, 2 * s, 0),
         RIR::Vector3(0, 0, 1));
    face(RIR::Vector3(-s, -s, 0), RIR::Vector3(2 * s, 0, 0), RIR::Vector3(0, 0, h),
         RIR::Vector3(0, -1, 0));
    face(RIR::Vector3(s, -s, 0), RIR::Vector3(0, 2 * s, 0), RIR::Vector3(0, 0, h),
         RIR::Vector3(1, 0, 0));
    face(RIR::Vector3(s, s, 0), RIR::Vector3(-2 * s, 0, 0), RIR::Vector3(0, 0, h),
         RIR::Vector3(0, 1, 0));
    face(RIR::Vector3(-s, s, 0), RIR::Vector3(0, -2 * s, 0), RIR::Vector3(0, 0, h),
         RIR::Vector3(-1, 0, 0));
    mesh->UpdateNormal();
    for (int v = 0; v < mesh->GetVertexCount(); ++v) mesh->SetVertexNormal(v, normals[v]);
    return mesh;
  }
};

// One frame of BoxOnGround as the scanner takes it: a depth camera at `eye` looking at
// `target` samples the surface on a 200 x 150 grid (frame coordinates: the depth camera at
// the origin, x right, y down, z ahead), and each point's pixel is its projection into a
// 320 x 240 colour camera kBaseline to the depth camera's right, with no test of what the
// colour camera itself sees (as the scanner's pixel lists are made); points outside the
// colour image are left out.
struct RigFrame {
  static constexpr double kBaseline = 25;
  static constexpr int kColourWidth = 320, kColourHeight = 240;

  RigFrame(const RIR::Vector3& eye, const RIR::Vector3& target, int image) {
    RIR::Vector3 ahead = target - eye;
    ahead.Normalise();
    RIR::Vector3 right = ahead.CrossProduct(RIR::Vector3(0, 0, 1));
    right.Normalise();
    const RIR::Vector3 down = ahead.CrossProduct(right);
    pose.InitIdentityTransform();
    const RIR::Vector3 axes[3] = {right, down, ahead};
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) pose.SetValue(r, c, axes[c][r]);
    for (int r = 0; r < 3; ++r) pose.SetValue(r, 3, eye[r]);
    depthEye = eye;
    colourEye = eye + right * kBaseline;
    const RIR::Matrix4x4 toFrame = pose.AffineInverse();
    std::vector<RIR::Vector3> coords, normals;
    for (int j = 0; j < 150; ++j)
      for (int i = 0; i < 200; ++i) {
        RIR::Vector3 d = pose.RotateVector(RIR::Vector3((i + 0.5 - 100) / 200, (j + 0.5 - 75) / 200, 1));
        d.Normalise();
        RIR::Vector3 n;
        const double t = BoxOnGround::Hit(eye, d, &n);
        if (!std::isfinite(t)) continue;
        const RIR::Vector3 p = toFrame.TransformPoint(eye + d * t);
        coords.push_back(p);
        normals.push_back(toFrame.RotateVector(n));
        const RIR::Vector3 q = p - RIR::Vector3(kBaseline, 0, 0);
        const double u = 300 * q.x / q.z + kColourWidth / 2.0, v = 300 * q.y / q.z + kColourHeight / 2.0;
        // The scanner keeps only the points that have a colour pixel.
        if (!(u >= 0 && u < kColourWidth && v >= 0 && v < kColourHeight)) {
          coords.pop_back();
          normals.pop_back();
          continue;
        }
        ids.emplace_back(image, static_cast<int>(u), static_cast<int>(v));
        pixels.push_back(static_cast<int>(u));
        pixels.push_back(static_cast<int>(v));
      }
    cloud = std::make_unique<RIR::PointCloud>(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  }

  // Whether both cameras have the world point p in their fields, `margin` pixels inside.
  bool InBothFields(const RIR::Vector3& p, double margin) const {
    const RIR::Vector3 q = pose.AffineInverse().TransformPoint(p);
    if (!(q.z > 0)) return false;
    const double du = 200 * q.x / q.z + 100, dv = 200 * q.y / q.z + 75;
    const RIR::Vector3 c = q - RIR::Vector3(kBaseline, 0, 0);
    const double u = 300 * c.x / c.z + kColourWidth / 2.0, v = 300 * c.y / c.z + kColourHeight / 2.0;
    return du >= margin && du <= 200 - margin && dv >= margin && dv <= 150 - margin &&
           u >= margin && u <= kColourWidth - margin && v >= margin && v <= kColourHeight - margin;
  }

  // The world point the colour camera sees through the centre of pixel (x, y).
  RIR::Vector3 SeenAt(int x, int y) const {
    RIR::Vector3 d = pose.RotateVector(RIR::Vector3((x + 0.5 - kColourWidth / 2.0) / 300,
                                                    (y + 0.5 - kColourHeight / 2.0) / 300, 1));
    d.Normalise();
    return colourEye + d * BoxOnGround::Hit(colourEye, d);
  }

  RIR::Matrix4x4 pose;  // frame to world
  RIR::Vector3 depthEye, colourEye;
  std::unique_ptr<RIR::PointCloud> cloud;
  std::vector<RIR::ImageColorId> ids;
  std::vector<int> pixels;  // column and row per point, as the pipeline takes them
};

}  // namespace TextureTest
