#pragma once

// Small clouds shared by the sampling, normal and field tests.

#include <cmath>
#include <string>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/Vector.h"

namespace cloudfix {

// An nx x ny grid of spacing `step` in the plane z = 0, optionally with normals (0, 0, 1).
inline RIR::PointCloud Plane(int nx, int ny, double step, bool withNormals) {
  RIR::PointCloud c;
  c.SetHasNormal(withNormals);
  for (int y = 0; y < ny; ++y) {
    for (int x = 0; x < nx; ++x) {
      if (withNormals) {
        c.InsertPoint(RIR::Vector3(x * step, y * step, 0), RIR::Vector3(0, 0, 1));
      } else {
        c.InsertPoint(RIR::Vector3(x * step, y * step, 0));
      }
    }
  }
  return c;
}

// Evenly spread points on a sphere (a Fibonacci spiral), normals off.
inline RIR::PointCloud Sphere(const RIR::Vector3& centre, double radius, int count) {
  RIR::PointCloud c;
  const double golden = RIR::RIR_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    double z = 1 - 2 * (i + 0.5) / count;
    double r = std::sqrt(1 - z * z);
    double phi = golden * i;
    c.InsertPoint(centre + RIR::Vector3(r * std::cos(phi), r * std::sin(phi), z) * radius);
  }
  return c;
}

// Points spread over the box [0, 10] x [0, 10] x [0, 1] from a fixed seed.
inline RIR::PointCloud Scattered(int count, int seed) {
  RIR::RirRand rand(seed);
  RIR::PointCloud c;
  for (int i = 0; i < count; ++i) {
    double x = rand.GetRand() / 3276.7, y = rand.GetRand() / 3276.7, z = rand.GetRand() / 32767.0;
    c.InsertPoint(RIR::Vector3(x, y, z));
  }
  return c;
}

// A roof: two planes meeting at the ridge x = 0 with their normals tilted by +-30 degrees.
inline RIR::PointCloud Roof(int half, int ny, double step) {
  RIR::PointCloud c;
  c.SetHasNormal(true);
  const double s = std::sin(RIR::RIR_PI / 6), co = std::cos(RIR::RIR_PI / 6);
  for (int y = 0; y < ny; ++y) {
    for (int x = -half; x <= half; ++x) {
      double px = x * step;
      RIR::Vector3 n = x < 0 ? RIR::Vector3(-s, 0, co) : RIR::Vector3(s, 0, co);
      c.InsertPoint(RIR::Vector3(px, y * step, -std::fabs(px) * s / co), n);
    }
  }
  return c;
}

// A cloud that is read only through the virtual interface (the operations read a plain
// RIR::PointCloud's lists directly); results must be the same.
class InterfaceOnlyCloud : public RIR::PointCloud {
 public:
  InterfaceOnlyCloud() {}
  explicit InterfaceOnlyCloud(const RIR::PointCloud& c) : RIR::PointCloud(c) {}
};

// Restores the thread-count setting when a test ends.
class ThreadCountGuard {
 public:
  ThreadCountGuard() : mSaved(RIR::GetThreadCount()) {}
  ~ThreadCountGuard() { RIR::SetThreadCount(mSaved); }

 private:
  int mSaved;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace cloudfix
