#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

// Point sets and brute-force answers shared by the neighbour-query tests.
namespace nnfix {

// An n x n x n lattice of spacing 1 (many equal distances), plus duplicates of a few points
// appended at the end.
inline RIR::PointCloud Lattice(int n) {
  RIR::PointCloud c;
  for (int z = 0; z < n; ++z) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) c.InsertPoint(RIR::Vector3(x, y, z));
    }
  }
  c.InsertPoint(RIR::Vector3(1, 1, 1));
  c.InsertPoint(RIR::Vector3(1, 1, 1));
  c.InsertPoint(RIR::Vector3(0, 0, 0));
  return c;
}

// Points spread over a box, from a fixed seed.
inline RIR::PointCloud Scattered(int count, int seed) {
  RIR::RirRand rand(seed);
  RIR::PointCloud c;
  for (int i = 0; i < count; ++i) {
    double x = rand.GetRand() / 3276.7, y = rand.GetRand() / 3276.7, z = rand.GetRand() / 32767.0;
    c.InsertPoint(RIR::Vector3(x, y, z));
  }
  return c;
}

inline double SqDist(const RIR::Vector3& a, const RIR::Vector3& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The k nearest tree points of q, by (distance, id), padded with (-1, -1).
inline void BruteKnn(const std::vector<RIR::Vector3>& tree, const RIR::Vector3& q, int k,
                     std::vector<int>& ids, std::vector<double>& dists) {
  std::vector<std::pair<double, int>> all;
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

inline std::vector<RIR::Vector3> Coords(const RIR::PointCloud& c) {
  std::vector<RIR::Vector3> out;
  for (int i = 0; i < c.GetPointCount(); ++i) out.push_back(c.GetPointCoord(i));
  return out;
}

}  // namespace nnfix
