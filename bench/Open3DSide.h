#pragma once
// What the benchmarks measured side by side with Open3D share: one thread count for both
// libraries, a cloud copied into Open3D's type, and Open3D's normal estimation as the baseline.

#include <benchmark/benchmark.h>

#include <vector>

#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Parallel.h>

#include "geometry/foundation/Services.h"
#include "geometry/foundation/Vector.h"

namespace open3d_side {

// Open3D reads OMP_NUM_THREADS once per process; ours is set to what it chose.
inline int SameThreads() {
  const int t = open3d::utility::EstimateMaxThreads();
  RIR::SetThreadCount(t);
  return t;
}

inline open3d::geometry::PointCloud ToOpen3D(const std::vector<RIR::Vector3>& points) {
  open3d::geometry::PointCloud c;
  c.points_.reserve(points.size());
  for (const RIR::Vector3& p : points) c.points_.emplace_back(p.x, p.y, p.z);
  return c;
}

// EstimateNormals(KNN(k)) from scratch on every iteration.
inline void Open3DNormals(benchmark::State& state, const std::vector<RIR::Vector3>& points,
                          int k) {
  const int threads = SameThreads();
  open3d::geometry::PointCloud cloud = ToOpen3D(points);
  for (auto _ : state) {
    cloud.normals_.clear();
    cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(k));
    benchmark::DoNotOptimize(cloud.normals_[0]);
  }
  state.counters["threads"] = threads;
  state.counters["points"] = static_cast<double>(cloud.points_.size());
}

}  // namespace open3d_side
