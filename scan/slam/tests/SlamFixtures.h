#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/Scene.h"

namespace QN::test {

// Height (mm) of an asymmetric bumpy surface about 120 mm across: every part of it pins down
// a pose, so ICP and coarse alignment have one answer.
inline double BumpHeight(double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, 120.0); }

// RMS vertical distance (mm) to the true surface of the points of a cloud in the turntable
// scene's frame that lie over its bump plate; -1 without any.
inline double PlateRms(const RIR::PointCloud& cloud) {
  double sum = 0;
  int n = 0;
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    const RIR::Vector3 p = cloud.GetPointCoord(i);
    if (std::fabs(p[0]) > 50 || std::fabs(p[1]) > 50) continue;
    const double dz = p[2] - (3.0 + BumpHeight(p[0], p[1]));
    sum += dz * dz;
    ++n;
  }
  return n ? std::sqrt(sum / n) : -1;
}

// Points on a sphere (Fibonacci spiral) with outward normals, coloured by height; shifted by
// `offset` along x.
inline std::unique_ptr<RIR::PointCloud> SphereCloud(int n, double radius, double offset = 0) {
  auto cloud = std::make_unique<RIR::PointCloud>(true, true, false);
  const double golden = M_PI * (3 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z), a = golden * i;
    const RIR::Vector3 nrm(r * std::cos(a), r * std::sin(a), z);
    const int id = cloud->InsertPoint(nrm * radius + RIR::Vector3(offset, 0, 0), nrm);
    cloud->SetPointColor(id, RIR::Vector3(0.5 + 0.5 * z, 0.2, 0.5 - 0.5 * z));
  }
  return cloud;
}

// A camera-like grid frame w x h: cell (x, y) at spacing `step` mm around (0, 0, depth),
// viewed from the origin (normals towards -z). Cells where skip(x, y) holds stay empty.
template <typename Skip>
std::unique_ptr<RIR::PointCloud> MakeGridFrame(int w, int h, double step, bool normals, Skip skip,
                                               double depth = 400.0) {
  auto cloud = std::make_unique<RIR::PointCloud>(false, false, true);
  cloud->InitGrid(w, h);
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      if (skip(x, y)) continue;
      const double px = (x - w / 2) * step, py = (y - h / 2) * step;
      cloud->SetGridCoord(x, y, RIR::Vector3(px, py, depth + BumpHeight(px, py)));
    }
  }
  if (normals) {
    cloud->SetHasNormal(true);
    for (int i = 0; i < cloud->GetPointCount(); ++i) {
      const RIR::Vector3 p = cloud->GetPointCoord(i);
      const double e = 1e-3;
      const double dx = (BumpHeight(p[0] + e, p[1]) - BumpHeight(p[0] - e, p[1])) / (2 * e);
      const double dy = (BumpHeight(p[0], p[1] + e) - BumpHeight(p[0], p[1] - e)) / (2 * e);
      const double len = std::sqrt(dx * dx + dy * dy + 1);
      cloud->SetPointNormal(i, RIR::Vector3(dx / len, dy / len, -1 / len));
    }
  }
  return cloud;
}

inline std::unique_ptr<RIR::PointCloud> MakeGridFrame(int w, int h, double step, bool normals) {
  return MakeGridFrame(w, h, step, normals, [](int, int) { return false; });
}

// Rotation about the axis (ax, ay, az) by deg degrees, then translation (tx, ty, tz).
inline RIR::Matrix4x4 MakePose(double deg, double ax, double ay, double az, double tx, double ty,
                               double tz) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= n, ay /= n, az /= n;
  const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a), t = 1 - c;
  const double r[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                          {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                          {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.SetValue(i, j, r[i][j]);
  m.SetValue(0, 3, tx);
  m.SetValue(1, 3, ty);
  m.SetValue(2, 3, tz);
  return m;
}

// Rotation angle (degrees) and translation length of a * inverse(b), i.e. how far apart two
// poses put the same points.
inline void PoseError(const RIR::Matrix4x4& a, const RIR::Matrix4x4& b, double& deg, double& dist) {
  // R = Ra * Rb^T, t = ta - R * tb
  double r[3][3], trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r[i][j] = 0;
      for (int k = 0; k < 3; ++k) r[i][j] += a.GetValue(i, k) * b.GetValue(j, k);
    }
  for (int i = 0; i < 3; ++i) trace += r[i][i];
  deg = std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180.0 / M_PI;
  double d2 = 0;
  for (int i = 0; i < 3; ++i) {
    double ti = a.GetValue(i, 3);
    for (int k = 0; k < 3; ++k) ti -= r[i][k] * b.GetValue(k, 3);
    d2 += ti * ti;
  }
  dist = std::sqrt(d2);
}

// Pixel pair of point i: (i, 7 i + 1), so a pair names its original point.
inline std::vector<int> PixelsByIndex(int n) {
  std::vector<int> p;
  for (int i = 0; i < n; ++i) {
    p.push_back(i);
    p.push_back(7 * i + 1);
  }
  return p;
}

// A point's position as text (0.1 um), to find points again after they were reordered.
inline std::string CoordKey(const RIR::Vector3& v) {
  char b[96];
  std::snprintf(b, sizeof b, "%.4f %.4f %.4f", v[0], v[1], v[2]);
  return b;
}

// Index of every point by its CoordKey.
inline std::map<std::string, int> IndexOf(const RIR::PointCloud& cloud) {
  std::map<std::string, int> m;
  for (int i = 0; i < cloud.GetPointCount(); ++i) m[CoordKey(cloud.GetPointCoord(i))] = i;
  return m;
}

// Whether a captured log holds the text, and how often.
inline bool LogHas(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}
inline int LogCount(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The identity pose.
inline RIR::Matrix4x4 Identity4() {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  return m;
}

}  // namespace QN::test
