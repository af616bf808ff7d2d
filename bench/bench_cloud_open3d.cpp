// Normal estimation (k = 16) and grid sampling against Open3D's EstimateNormals and
// VoxelDownSample, on one synthetic 640 x 400 depth frame (a tilted plane with bumps seen
// through a pinhole camera). Both libraries run with the same number of threads: Open3D reads
// OMP_NUM_THREADS once per process, so run the executable once per thread count, e.g.
//   OMP_NUM_THREADS=1 ./bench_cloud_open3d ; OMP_NUM_THREADS=2 ./bench_cloud_open3d

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <open3d/geometry/PointCloud.h>

#include "bench/Open3DSide.h"

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"

namespace {

std::vector<RIR::Vector3> MakeFrame() {
  const int width = 640, height = 400;
  const double fx = 500, fy = 500, cx = 319.5, cy = 199.5;
  std::vector<RIR::Vector3> points;
  points.reserve(width * height);
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      double z = 0.8 + 0.15 * u / width + 0.02 * std::sin(u / 23.0) * std::cos(v / 31.0) +
                 0.03 * std::exp(-((u - 400.0) * (u - 400.0) + (v - 150.0) * (v - 150.0)) / 2000.0);
      points.emplace_back((u - cx) * z / fx, (v - cy) * z / fy, z);
    }
  }
  return points;
}

const std::vector<RIR::Vector3>& Frame() {
  static const std::vector<RIR::Vector3> frame = MakeFrame();
  return frame;
}

std::unique_ptr<RIR::PointCloud> RirCloud() {
  std::unique_ptr<RIR::PointCloud> c(new RIR::PointCloud());
  c->ReservePoint(static_cast<int>(Frame().size()));
  for (const RIR::Vector3& p : Frame()) c->InsertPoint(p);
  return c;
}

open3d::geometry::PointCloud Open3DCloud() { return open3d_side::ToOpen3D(Frame()); }

using open3d_side::SameThreads;

void BM_RirNormalsK16(benchmark::State& state) {
  const int threads = SameThreads();
  std::unique_ptr<RIR::PointCloud> cloud = RirCloud();
  for (auto _ : state) {
    // A fresh cache per call: the neighbour search is part of the work, as in Open3D.
    int code = RIR::PointCloudNormal::Compute(cloud.get(), nullptr, true, 16, nullptr);
    if (code != 0) state.SkipWithError("Compute failed");
    benchmark::DoNotOptimize(cloud->GetPointNormal(0));
  }
  state.counters["threads"] = threads;
  state.counters["points"] = cloud->GetPointCount();
}

// The per-frame use: normals and their smoothing on one shared neighbour cache (k = 9).
void BM_RirNormalsSmoothK9(benchmark::State& state) {
  const int threads = SameThreads();
  std::unique_ptr<RIR::PointCloud> cloud = RirCloud();
  for (auto _ : state) {
    RIR::PointCloudInfo info;
    if (RIR::PointCloudNormal::Compute(cloud.get(), &info, true, 9, nullptr) != 0 ||
        RIR::PointCloudNormal::Smooth(cloud.get(), &info, 0.5, 1, 9, nullptr) != 0) {
      state.SkipWithError("Compute or Smooth failed");
    }
    benchmark::DoNotOptimize(cloud->GetPointNormal(0));
  }
  state.counters["threads"] = threads;
}

void BM_Open3DNormalsK16(benchmark::State& state) {
  open3d_side::Open3DNormals(state, Frame(), 16);
}

void BM_RirGridSample(benchmark::State& state) {
  const double interval = state.range(0) * 1e-3;
  std::unique_ptr<RIR::PointCloud> cloud = RirCloud();
  RIR::PointCloudPointList list(cloud.get());
  std::vector<int> samples;
  for (auto _ : state) {
    if (RIR::SamplePointCloud::GridSample(&list, interval, samples) != 0) {
      state.SkipWithError("GridSample failed");
    }
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["samples"] = static_cast<double>(samples.size());
}

void BM_Open3DVoxelDownSample(benchmark::State& state) {
  const double interval = state.range(0) * 1e-3;
  open3d::geometry::PointCloud cloud = Open3DCloud();
  size_t count = 0;
  for (auto _ : state) {
    std::shared_ptr<open3d::geometry::PointCloud> down = cloud.VoxelDownSample(interval);
    count = down->points_.size();
    benchmark::DoNotOptimize(down->points_.data());
  }
  state.counters["samples"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_RirNormalsK16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RirNormalsSmoothK9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3DNormalsK16)->Unit(benchmark::kMillisecond)->UseRealTime();
// Cell edges in millimetres: 2 (near the frame's spacing), 5, and 7 (about the diagonal / 200
// of the per-frame reduction).
BENCHMARK(BM_RirGridSample)->Arg(2)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3DVoxelDownSample)->Arg(2)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
