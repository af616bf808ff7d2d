// The per-frame chain of a live scan on a synthetic depth frame: normals, smoothing,
// registration sampling, distance tolerance and voxel fusion, plus the final extraction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sys/resource.h>
#include <memory>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"

namespace {

const int kWidth = 640;
const int kHeight = 400;
const int kFrames = 30;

// A plane 0.6 m in front of a pinhole camera (fx = fy = 520 px), tilted, with bumps; the
// phase moves a little per frame as a hand-held scan would.
std::unique_ptr<RIR::PointCloud> DepthFrame(int frame) {
  const double fx = 520, fy = 520, cx = kWidth / 2.0, cy = kHeight / 2.0;
  std::unique_ptr<RIR::PointCloud> cloud(new RIR::PointCloud());
  cloud->ReservePoint(kWidth * kHeight);
  const double phase = frame * 0.01;
  for (int v = 0; v < kHeight; ++v) {
    for (int u = 0; u < kWidth; ++u) {
      const double x0 = (u - cx) / fx, y0 = (v - cy) / fy;
      double z = 0.6 + 0.1 * x0 + 0.01 * std::sin(x0 * 25 + phase) * std::cos(y0 * 25);
      cloud->InsertPoint(RIR::Vector3(x0 * z, y0 * z, z));
    }
  }
  return cloud;
}

// Poses of the registered frames: small drifts, as tracking would report.
RIR::Matrix4x4 FramePose(int frame) {
  RIR::Matrix4x4 m;
  m.GenerateTranslation(RIR::Vector3(frame * 1e-4, -frame * 5e-5, frame * 2e-5));
  return m;
}

void BM_CloudFrameChain(benchmark::State& state) {
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  std::vector<std::unique_ptr<RIR::PointCloud>> source;
  for (int f = 0; f < kFrames; ++f) source.push_back(DepthFrame(f));
  std::vector<RIR::Matrix4x4> poses;
  for (int f = 0; f < kFrames; ++f) poses.push_back(FramePose(f));

  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<RIR::PointCloud>> frames;
    for (const auto& s : source) frames.emplace_back(s->GetCopy(false, false, false));
    state.ResumeTiming();

    RIR::FusePointCloud fuser(0.001, RIR::Vector3(0, 0, 0.6), true, false);
    for (int f = 0; f < kFrames; ++f) {
      RIR::PointCloud* cloud = frames[f].get();
      RIR::PointCloudInfo info;
      if (RIR::PointCloudNormal::Compute(cloud, &info, true, 9, nullptr) != 0 ||
          RIR::PointCloudNormal::Smooth(cloud, &info, 0.5, 1, 9, nullptr) != 0) {
        state.SkipWithError("normals failed");
        return;
      }
      std::vector<int> samples;
      double planeRatio = 0;
      const int n = cloud->GetPointCount();
      if (RIR::FastGeometrySample(cloud, std::min(n, std::max(1024, n / 1000)), samples, 200, 0.1,
                                  9, false, RIR::SAMPLE_QUALITY_NORMAL, &planeRatio) != 0) {
        state.SkipWithError("sampling failed");
        return;
      }
      double tol = 0;
      if (RIR::FastCalculateDistanceTol(cloud, info, 5, 100, tol) != 0 ||
          fuser.UpdateFuseFunction(cloud, &poses[f], nullptr, f, f == 0) != 0) {
        state.SkipWithError("tolerance or fusion failed");
        return;
      }
      benchmark::DoNotOptimize(tol);
    }
    RIR::PointCloud fused;
    std::vector<double> weights;
    if (fuser.ExtractPointCloud(&fused, &weights, nullptr, 0.9) != 0) {
      state.SkipWithError("extraction failed");
      return;
    }
    benchmark::DoNotOptimize(fused.GetPointCount());
  }
  state.counters["ms_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames * 1e-3,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_CloudFrameChain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The steps of the chain one by one on one frame, to see where a frame's time goes.
void BM_StepNormals(benchmark::State& state) {
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  std::unique_ptr<RIR::PointCloud> source = DepthFrame(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<RIR::PointCloud> cloud(source->GetCopy(false, false, false));
    state.ResumeTiming();
    RIR::PointCloudInfo info;
    RIR::PointCloudNormal::Compute(cloud.get(), &info, true, 9, nullptr);
    RIR::PointCloudNormal::Smooth(cloud.get(), &info, 0.5, 1, 9, nullptr);
  }
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_StepNormals)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

std::unique_ptr<RIR::PointCloud> FrameWithNormals() {
  std::unique_ptr<RIR::PointCloud> cloud = DepthFrame(0);
  RIR::PointCloudNormal::Compute(cloud.get(), nullptr, true, 9, nullptr);
  return cloud;
}

void BM_StepFastGeometrySample(benchmark::State& state) {
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  std::unique_ptr<RIR::PointCloud> cloud = FrameWithNormals();
  const int n = cloud->GetPointCount();
  for (auto _ : state) {
    std::vector<int> samples;
    double planeRatio = 0;
    RIR::FastGeometrySample(cloud.get(), std::min(n, std::max(1024, n / 1000)), samples, 200, 0.1,
                            9, false, RIR::SAMPLE_QUALITY_NORMAL, &planeRatio);
    benchmark::DoNotOptimize(samples.data());
  }
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_StepFastGeometrySample)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tolerance on a fresh cache (its tree is built here) and on the frame's cache after the
// normals (the tree and the lists are reused, as in the chain).
void BM_StepFastDistanceTol(benchmark::State& state) {
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  std::unique_ptr<RIR::PointCloud> cloud = FrameWithNormals();
  for (auto _ : state) {
    RIR::PointCloudInfo info;
    double tol = 0;
    RIR::FastCalculateDistanceTol(cloud.get(), info, 5, 100, tol);
    benchmark::DoNotOptimize(tol);
  }
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_StepFastDistanceTol)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fusion alone (30 frames and the extraction), the part of the chain this area owns.
void BM_FuseFrames(benchmark::State& state) {
  std::vector<std::unique_ptr<RIR::PointCloud>> frames;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(DepthFrame(f));
    RIR::PointCloud* c = frames.back().get();
    c->SetHasNormal(true);
    for (int i = 0; i < c->GetPointCount(); ++i) c->SetPointNormal(i, RIR::Vector3(0, 0, -1));
  }
  std::vector<RIR::Matrix4x4> poses;
  for (int f = 0; f < kFrames; ++f) poses.push_back(FramePose(f));
  RIR::FusePointCloud fuser;
  // Growth of the process's peak resident memory over the first iteration: the fuser's peak
  // (its voxel records and table) plus the extraction's output.
  double peakGrowthMb = 0;
  bool first = true;
  for (auto _ : state) {
    struct rusage before;
    if (first) getrusage(RUSAGE_SELF, &before);
    fuser.Init(0.001, RIR::Vector3(0, 0, 0.6), true, false);
    for (int f = 0; f < kFrames; ++f) fuser.UpdateFuseFunction(frames[f].get(), &poses[f], nullptr, f, f == 0);
    RIR::PointCloud fused;
    fuser.ExtractPointCloud(&fused, nullptr, nullptr, 0.9);
    benchmark::DoNotOptimize(fused.GetPointCount());
    if (first) {
      struct rusage after;
      getrusage(RUSAGE_SELF, &after);
      peakGrowthMb = (after.ru_maxrss - before.ru_maxrss) / 1024.0;
      first = false;
    }
  }
  state.counters["peak_rss_growth_MB"] = peakGrowthMb;
  state.counters["ms_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames * 1e-3,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["voxels"] = fuser.GetFuseMap()->GetVoxelCount();
  // Fingerprint of the fused result (all voxels, their weights and the extraction), to check
  // that a change of the fusion's speed leaves its output bit-identical.
  RIR::PointCloud fused;
  std::vector<double> weights;
  fuser.ExtractPointCloud(&fused, &weights, nullptr, 0.9);
  const RIR::FuseMap& map = *fuser.GetFuseMap();
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  for (int i = 0; i < map.GetVoxelCount(); ++i) {
    mix(&map.GetVoxelPoint(i), sizeof(RIR::Vector3));
    mix(&map.GetVoxelNormal(i), sizeof(RIR::Vector3));
    const double weight = map.GetVoxelWeight(i);
    mix(&weight, sizeof(weight));
  }
  for (int i = 0; i < fused.GetPointCount(); ++i) {
    const RIR::Vector3 p = fused.GetPointCoord(i), q = fused.GetPointNormal(i);
    mix(&p, sizeof(p));
    mix(&q, sizeof(q));
  }
  mix(weights.data(), weights.size() * sizeof(double));
  state.counters["hash_lo"] = static_cast<double>(hash & 0xFFFFFFFFu);
  state.counters["hash_hi"] = static_cast<double>(hash >> 32);
}
BENCHMARK(BM_FuseFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
