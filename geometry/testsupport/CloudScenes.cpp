/*
 * Synthetic point sets for the tests: flat grids, Fibonacci spheres, seeded scatters, a two-plane
 * roof, an integer lattice with duplicates, brute-force neighbour answers and depth-grid clouds
 * built from callbacks. Each generator inserts points in a fixed loop order, so every point's id
 * follows from its loop indices.
 */
#include "geometry/testsupport/CloudScenes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/Services.h"

namespace cloudfix {

RIR::PointCloud Plane(int nx, int ny, double step, bool withNormals) {
  RIR::PointCloud c;
  c.SetHasNormal(withNormals);
  // Row-major order: point (x, y) gets id y * nx + x.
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

RIR::PointCloud Sphere(const RIR::Vector3& centre, double radius, int count) {
  RIR::PointCloud c;
  // The golden angle, about 2.4 radians; stepping phi by it keeps successive points from lining up
  // in the same direction.
  const double golden = RIR::RIR_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    // Heights at the centres of count equal bands from 1 down to -1: count 4 gives 0.75, 0.25,
    // -0.25, -0.75. Equal height bands have equal area on a sphere.
    double z = 1 - 2 * (i + 0.5) / count;
    double r = std::sqrt(1 - z * z);
    double phi = golden * i;
    c.InsertPoint(centre + RIR::Vector3(r * std::cos(phi), r * std::sin(phi), z) * radius);
  }
  return c;
}

RIR::PointCloud Scattered(int count, int seed) {
  RIR::RirRand rand(seed);
  RIR::PointCloud c;
  for (int i = 0; i < count; ++i) {
    // The same seed gives the same points; the x and y divisor is ten times smaller than z's, so
    // the box is ten times wider than deep.
    double x = rand.GetRand() / 3276.7, y = rand.GetRand() / 3276.7, z = rand.GetRand() / 32767.0;
    c.InsertPoint(RIR::Vector3(x, y, z));
  }
  return c;
}

RIR::PointCloud Roof(int half, int ny, double step) {
  RIR::PointCloud c;
  c.SetHasNormal(true);
  const double s = std::sin(RIR::RIR_PI / 6), co = std::cos(RIR::RIR_PI / 6);
  for (int y = 0; y < ny; ++y) {
    for (int x = -half; x <= half; ++x) {
      double px = x * step;
      // z = -|px| tan 30 degrees, so the ridge is the highest line and each half's normal is that
      // slope's unit normal; the ridge column x = 0 takes the right-hand normal.
      RIR::Vector3 n = x < 0 ? RIR::Vector3(-s, 0, co) : RIR::Vector3(s, 0, co);
      c.InsertPoint(RIR::Vector3(px, y * step, -std::fabs(px) * s / co), n);
    }
  }
  return c;
}

}  // namespace cloudfix

namespace nnfix {

RIR::PointCloud Lattice(int n) {
  RIR::PointCloud c;
  for (int z = 0; z < n; ++z) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) c.InsertPoint(RIR::Vector3(x, y, z));
    }
  }
  // The duplicates get ids n^3, n^3 + 1 and n^3 + 2; (1, 1, 1) is a lattice point only when n is
  // at least 2.
  c.InsertPoint(RIR::Vector3(1, 1, 1));
  c.InsertPoint(RIR::Vector3(1, 1, 1));
  c.InsertPoint(RIR::Vector3(0, 0, 0));
  return c;
}

void BruteKnn(const std::vector<RIR::Vector3>& tree, const RIR::Vector3& q, int k,
              std::vector<int>& ids, std::vector<double>& dists) {
  std::vector<std::pair<double, int>> all;
  // Pairs sort by distance, then id, so equal distances resolve to the lower id; dists receives
  // squared distances.
  for (size_t i = 0; i < tree.size(); ++i) all.push_back({SqDist(q, tree[i]), static_cast<int>(i)});
  size_t keep = std::min(all.size(), static_cast<size_t>(k));
  std::partial_sort(all.begin(), all.begin() + static_cast<long>(keep), all.end());
  ids.assign(k, -1);
  dists.assign(k, -1.0);
  for (int j = 0; j < k && j < static_cast<int>(all.size()); ++j) {
    ids[j] = all[j].second;
    dists[j] = all[j].first;
  }
}

std::vector<RIR::Vector3> Coords(const RIR::PointCloud& c) {
  std::vector<RIR::Vector3> out;
  for (int i = 0; i < c.GetPointCount(); ++i) out.push_back(c.GetPointCoord(i));
  return out;
}

}  // namespace nnfix

namespace gridtest {

std::unique_ptr<RIR::PointCloud> MakeGrid(int w, int h, const PosFn& pos, const ValidFn& valid,
                                          bool withNormal) {
  auto cloud = std::make_unique<RIR::PointCloud>(withNormal, false, true);
  cloud->InitGrid(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // An empty valid callback accepts every cell; a skipped cell adds no point, so later ids
      // move down by one.
      if (valid && !valid(x, y)) continue;
      cloud->SetGridCoord(x, y, pos(x, y));
    }
  }
  return cloud;
}

}  // namespace gridtest
