// The facade's density (k = 9) and PCA normals (k = 16) against Open3D's
// ComputeNearestNeighborDistance (with its median) and EstimateNormals(KNN(16)), on one
// synthetic unorganised cloud of 300,000 points (a bumpy surface seen through a pinhole
// camera). Both libraries run with the same thread count; pin them, e.g.
//   OMP_NUM_THREADS=2 taskset -c 0,1 ./bench_slam_cloud

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <open3d/geometry/PointCloud.h>

#include "bench/Open3DSide.h"

#include "geometry/foundation/PointCloud.h"
#include "scan/slam/RIRWrapper.h"

namespace {

std::vector<RIR::Vector3> MakeCloud() {
  const int width = 600, height = 500;
  const double f = 500, cx = 299.5, cy = 249.5;
  std::vector<RIR::Vector3> points;
  points.reserve(width * height);
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      const double z = 0.8 + 0.15 * u / width + 0.02 * std::sin(u / 23.0) * std::cos(v / 31.0);
      points.emplace_back((u - cx) * z / f, (v - cy) * z / f, z);
    }
  }
  return points;
}

// The function-local static builds the cloud once, on the first call, so every benchmark and both
// libraries get identical points.
const std::vector<RIR::Vector3>& Points() {
  static const std::vector<RIR::Vector3> points = MakeCloud();
  return points;
}

std::unique_ptr<RIR::PointCloud> RirCloud() {
  return std::make_unique<RIR::PointCloud>(Points(), nullptr, nullptr, nullptr, nullptr, 0, 0);
}

open3d::geometry::PointCloud Open3DCloud() { return open3d_side::ToOpen3D(Points()); }

using open3d_side::SameThreads;

void BM_FacadeDensityK9(benchmark::State& state) {
  const int threads = SameThreads();
  std::unique_ptr<RIR::PointCloud> cloud = RirCloud();
  double density = 0;
  for (auto _ : state) {
    // A failure marks the run as errored but does not break the loop; the last written density is
    // still reported.
    if (!QN::RIRWrapper::CalculatePointCloudDensity(cloud.get(), 9, density)) {
      state.SkipWithError("density failed");
    }
    benchmark::DoNotOptimize(density);
  }
  state.counters["threads"] = threads;
  // Scaled by 1e3 so the metre-scale coordinates read as millimetres, like the Open3D median
  // counter.
  state.counters["density_mm"] = density * 1e3;
}

void BM_Open3DNearestDistanceMedian(benchmark::State& state) {
  const int threads = SameThreads();
  const open3d::geometry::PointCloud cloud = Open3DCloud();
  double median = 0;
  for (auto _ : state) {
    std::vector<double> d = cloud.ComputeNearestNeighborDistance();
    // The lower-median index: for n = 300,000 it is 149,999, and for n = 5 it is 2. nth_element
    // then places that element in O(n) without a full sort.
    const size_t mid = (d.size() + 1) / 2 - 1;
    std::nth_element(d.begin(), d.begin() + mid, d.end());
    median = d[mid];
    benchmark::DoNotOptimize(median);
  }
  state.counters["threads"] = threads;
  state.counters["density_mm"] = median * 1e3;
}

void BM_FacadeNormalsK16(benchmark::State& state) {
  const int threads = SameThreads();
  std::unique_ptr<RIR::PointCloud> cloud = RirCloud();
  for (auto _ : state) {
    if (!QN::RIRWrapper::CalculatePointCloudNormal(cloud.get(), 16)) {
      state.SkipWithError("normals failed");
    }
    // Touching normal 0 keeps the normal computation observable to the optimiser.
    benchmark::DoNotOptimize(cloud->GetPointNormal(0));
  }
  state.counters["threads"] = threads;
}

void BM_Open3DNormalsK16(benchmark::State& state) {
  open3d_side::Open3DNormals(state, Points(), 16);
}

}  // namespace

// Real time is measured because the work runs on several threads, and CPU time on the main thread
// alone would undercount it.
BENCHMARK(BM_FacadeDensityK9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3DNearestDistanceMedian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacadeNormalsK16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3DNormalsK16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
