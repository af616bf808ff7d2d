// The per-frame grid chain on a synthetic 640 x 400 depth frame: boundary detection, grid
// normals, isolation, grid smoothing (w = 2, 3 iterations), normal smoothing and geometry
// sampling. Argument: worker count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SampleGrid.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace {

const int kWidth = 640;
const int kHeight = 400;

// A wavy wall with two bumps seen by a pinhole camera (f = 500 px), an empty border of
// 8 px and an occluded hole in the middle.
std::unique_ptr<RIR::PointCloud> MakeFrame() {
  auto cloud = std::make_unique<RIR::PointCloud>(false, false, true);
  cloud->InitGrid(kWidth, kHeight);
  const double f = 500, cx = kWidth / 2.0, cy = kHeight / 2.0;
  for (int v = 0; v < kHeight; ++v) {
    for (int u = 0; u < kWidth; ++u) {
      if (u < 8 || v < 8 || u >= kWidth - 8 || v >= kHeight - 8) continue;
      const double du = u - 420.0, dv = v - 150.0;
      if (du * du + dv * dv < 40.0 * 40.0) continue;
      double z = 600 + 15 * std::sin(u / 40.0) * std::cos(v / 35.0);
      const double b1 = (u - 200.0) * (u - 200.0) + (v - 250.0) * (v - 250.0);
      z -= 60 * std::exp(-b1 / (2 * 45.0 * 45.0));
      const double b2 = (u - 500.0) * (u - 500.0) + (v - 300.0) * (v - 300.0);
      z -= 40 * std::exp(-b2 / (2 * 25.0 * 25.0));
      // Small deterministic sensor noise.
      const unsigned h = static_cast<unsigned>(u) * 73856093u ^ static_cast<unsigned>(v) * 19349663u;
      z += ((h % 1000u) / 1000.0 - 0.5) * 0.4;
      cloud->SetGridCoord(u, v, RIR::Vector3((u - cx) * z / f, (v - cy) * z / f, z));
    }
  }
  return cloud;
}

const RIR::PointCloud& Frame() {
  static std::unique_ptr<RIR::PointCloud> frame = MakeFrame();
  return *frame;
}

std::unique_ptr<RIR::PointCloud> FreshFrame(bool withNormals) {
  std::unique_ptr<RIR::PointCloud> copy(Frame().GetCopy(withNormals, false, true));
  return copy;
}

// The caller's result buffers, kept from frame to frame as a frame loop keeps them.
struct ChainOutputs {
  std::vector<int> boundary;
  std::vector<double> isolation;
  std::vector<std::pair<int, int>> samples;
};

void RunChain(RIR::PointCloud* frame, ChainOutputs& out) {
  RIR::DetectGridBoundary(frame, 2, out.boundary);
  RIR::PointCloudNormal::ComputeGridNormal(frame);
  RIR::ConsolidateGrid::CalculateGridIsolation(frame, &out.isolation, 90 * RIR::ONE_RADIAN);
  const double maxMove = 4.0;
  RIR::ConsolidateGrid::SmoothGridGeometry(frame, 2, 3, &maxMove);
  RIR::PointCloudNormal::SmoothGridNormal(frame, 2, 3);
  const int n = frame->GetPointCount();
  const int count = std::min(n, std::max(1024, n / 100));
  double planeRatio = 0;
  RIR::SampleGrid::GeometrySample(frame, count, 0.1, &out.samples, &planeRatio);
  benchmark::DoNotOptimize(out.samples.data());
}

// Frames are made and freed outside the timed part: the previous frame is released while the
// timer is paused.
void BM_GridChain(benchmark::State& state) {
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  ChainOutputs out;
  std::unique_ptr<RIR::PointCloud> frame;
  for (auto _ : state) {
    state.PauseTiming();
    frame.reset();
    frame = FreshFrame(false);
    state.ResumeTiming();
    RunChain(frame.get(), out);
  }
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_GridChain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The steps one by one, for the breakdown (frames with normals where the step needs them).
enum Step { kBoundary, kNormals, kIsolation, kSmoothGeometry, kSmoothNormals, kSample };

void BM_GridStep(benchmark::State& state) {
  const Step step = static_cast<Step>(state.range(0));
  RIR::SetThreadCount(static_cast<int>(state.range(1)));
  auto base = FreshFrame(false);
  RIR::PointCloudNormal::ComputeGridNormal(base.get());
  std::vector<int> boundary;
  std::vector<double> isolation;
  std::vector<std::pair<int, int>> samples;
  const double maxMove = 4.0;
  std::unique_ptr<RIR::PointCloud> frame;
  for (auto _ : state) {
    state.PauseTiming();
    frame.reset();
    frame.reset(base->GetCopy(true, false, true));
    state.ResumeTiming();
    switch (step) {
      case kBoundary: RIR::DetectGridBoundary(frame.get(), 2, boundary); break;
      case kNormals: RIR::PointCloudNormal::ComputeGridNormal(frame.get()); break;
      case kIsolation:
        RIR::ConsolidateGrid::CalculateGridIsolation(frame.get(), &isolation, 90 * RIR::ONE_RADIAN);
        break;
      case kSmoothGeometry: RIR::ConsolidateGrid::SmoothGridGeometry(frame.get(), 2, 3, &maxMove); break;
      case kSmoothNormals: RIR::PointCloudNormal::SmoothGridNormal(frame.get(), 2, 3); break;
      case kSample: {
        const int n = frame->GetPointCount();
        double planeRatio = 0;
        RIR::SampleGrid::GeometrySample(frame.get(), std::min(n, std::max(1024, n / 100)), 0.1,
                                        &samples, &planeRatio);
        break;
      }
    }
  }
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_GridStep)
    ->ArgsProduct({{kBoundary, kNormals, kIsolation, kSmoothGeometry, kSmoothNormals, kSample}, {1, 2}})
    ->ArgNames({"step", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
