/*
 * Benchmarks k-nearest-neighbour search over one fixed 300,000-point synthetic sheet. It times the
 * library's PointCloudInfo tree build plus neighbours for every point, at k 9 or 16, on one thread
 * or on all hardware threads. When ORVANE_BENCH_OPEN3D is defined, it also times Open3D's
 * KDTreeFlann over the same points as a reference. Surface builds the cloud once, and every
 * benchmark reuses it.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

#ifdef ORVANE_BENCH_OPEN3D
#include <open3d/geometry/KDTreeFlann.h>
#endif

namespace {

// Equals the 600 x 500 grid in Surface; the loops, the result buffers and the last-point query all
// depend on this match.
constexpr int kPointCount = 300000;

// A depth-frame-like surface: a wavy sheet sampled on a 600 x 500 grid with a little noise,
// in the order a sensor delivers it.
const RIR::PointCloud& Surface() {
  // Function-local static built on first call; the fixed seed 42 gives every run the same points.
  static RIR::PointCloud cloud = [] {
    RIR::PointCloud c;
    c.ReservePoint(kPointCount);
    RIR::RirRand rand(42);
    for (int y = 0; y < 500; ++y) {
      for (int x = 0; x < 600; ++x) {
        // The grid step is 0.001 per cell, with jitter scaled by 2e-4 so neighbours are not
        // exactly equidistant.
        double px = x * 0.001 + (rand.GetRand() / 32767.0 - 0.5) * 2e-4;
        double py = y * 0.001 + (rand.GetRand() / 32767.0 - 0.5) * 2e-4;
        double pz = 0.5 + 0.02 * std::sin(px * 20) * std::cos(py * 15) +
                    (rand.GetRand() / 32767.0 - 0.5) * 1e-4;
        c.InsertPoint(RIR::Vector3(px, py, pz));
      }
    }
    return c;
  }();
  return cloud;
}

int AllThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// Tree build plus the k nearest neighbours of every point, as the normal estimation runs it.
void BM_ComputeNeighbors(benchmark::State& state) {
  int k = static_cast<int>(state.range(0));
  // A range of 0 means all hardware threads; AllThreads falls back to 1 when hardware_concurrency
  // reports 0.
  int threads = state.range(1) == 0 ? AllThreads() : static_cast<int>(state.range(1));
  // The thread count is global, so it is saved here and restored after the loop for the benchmarks
  // that follow.
  int oldThreads = RIR::GetThreadCount();
  RIR::SetThreadCount(threads);
  const RIR::PointCloud& cloud = Surface();
  RIR::PointCloudPointList list(&cloud);
  for (auto _ : state) {
    // A fresh info on each iteration, so every timing includes the tree build.
    RIR::PointCloudInfo info;
    if (info.InitNNQuery(&list, k) != 0 || info.ComputeNeighbors(k, &list, nullptr) != 0) {
      state.SkipWithError("neighbour search failed");
      break;
    }
    const int* ids = nullptr;
    // Reads the last point's neighbours so that DoNotOptimize keeps the search from being
    // discarded.
    info.GetNeighbor(kPointCount - 1, k, &ids, nullptr, nullptr);
    benchmark::DoNotOptimize(ids);
  }
  RIR::SetThreadCount(oldThreads);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * kPointCount);
}
BENCHMARK(BM_ComputeNeighbors)
    ->ArgNames({"k", "threads"})
    ->Args({9, 1})
    ->Args({9, 0})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef ORVANE_BENCH_OPEN3D
// The reference: Open3D's kd-tree, built over the same points and queried for every point on
// one thread, results kept per point as the cache keeps them.
void BM_Open3D_KDTreeFlann(benchmark::State& state) {
  int k = static_cast<int>(state.range(0));
  const RIR::PointCloud& cloud = Surface();
  const std::vector<RIR::Vector3f>& coords = cloud.GetCoordList();
  for (auto _ : state) {
    // The copy into a 3 x N matrix sits inside the timed loop, like the build.
    Eigen::MatrixXd data(3, kPointCount);
    for (int i = 0; i < kPointCount; ++i) {
      data(0, i) = coords[i].x;
      data(1, i) = coords[i].y;
      data(2, i) = coords[i].z;
    }
    open3d::geometry::KDTreeFlann tree(data);
    // Holds k results per point, written at offset i * k; for example, k = 16 gives 4.8 million
    // entries.
    std::vector<int> allIds(static_cast<size_t>(kPointCount) * k);
    std::vector<double> allDists(allIds.size());
    std::vector<int> ids;
    std::vector<double> dists;
    for (int i = 0; i < kPointCount; ++i) {
      Eigen::Vector3d q = data.col(i);
      tree.SearchKNN(q, k, ids, dists);
      std::copy(ids.begin(), ids.end(), allIds.begin() + static_cast<long>(i) * k);
      std::copy(dists.begin(), dists.end(), allDists.begin() + static_cast<long>(i) * k);
    }
    benchmark::DoNotOptimize(allIds.data());
  }
  state.SetItemsProcessed(state.iterations() * kPointCount);
}
BENCHMARK(BM_Open3D_KDTreeFlann)
    ->ArgName("k")
    ->Arg(9)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
