// The engine's live tracking side by side with Open3D's frame-to-frame tracking on the same
// simulated orbit (640 x 400 depth, bumps on the turntable, 3 degrees a frame, rendered before
// the clock).
//
//  - BM_EngineTracking: every frame through addDepthFrame (conversion at pixel step 2,
//    preprocessing, hand-over) with a poll after it, until the registration kit has a result
//    for every frame; then the end of input (optimisation, pose extraction). Counters: the
//    per-frame time of the live part and of the whole run, and the final poses' error
//    against the truth (both relative to the first frame).
//  - BM_Open3DTracking: point-to-plane RegistrationICP of each frame onto the one before,
//    on the same preprocessed clouds, starting from the previous motion; the poses chained.
//    Counters: ICP time per frame and the same trajectory error.
//  - BM_Preprocess: conversion and preprocessing of one frame, the share both sides share.
//
// Run pinned like the live loop: taskset -c 0,1 bench_slam_live

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SlamOrbit.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/SyntheticScan.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"

#ifdef ORVANE_HAVE_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 120;

const benchslam::OrbitFrames& Orbit() {
  static const benchslam::OrbitFrames orbit(kFrames);
  return orbit;
}

QN::st_pl_matrix DepthRecord() {
  const benchslam::OrbitFrames& o = Orbit();
  QN::st_pl_matrix pl = o.records.pl;
  QN::QuenbyUtils::AdjustPlMatrix(static_cast<uint16_t>(o.rig.depth.width),
                                  static_cast<uint16_t>(o.rig.depth.height), pl);
  return pl;
}

// The built-in parameters of 640 x 400 feature scans, every frame keeping its pose.
QN::ParamParser Parameters() {
  QN::ParamParser parser;
  QN::SLAMParams::LayerParams(static_cast<QN::AlignMode>(0), static_cast<QN::SLAMTargetType>(0),
                              640, 400, parser);
  parser.loadFromString("finalSampleInterval 1\n");
  return parser;
}

struct TrajectoryError {
  double meanDeg = 0, maxDeg = 0, meanMm = 0, maxMm = 0;
  int frames = 0;
};

// poses[k] (null: none) against the truth of frame k, both relative to frame 0.
TrajectoryError Compare(const std::vector<std::unique_ptr<RIR::Matrix4x4>>& poses) {
  TrajectoryError e;
  if (poses.empty() || !poses[0]) return e;
  const RIR::Matrix4x4 firstInverse = poses[0]->AffineInverse();
  const RIR::Matrix4x4 truthInverse = Orbit().frames[0].pose.AffineInverse();
  for (size_t k = 1; k < poses.size(); ++k) {
    if (!poses[k]) continue;
    double deg = 0, mm = 0;
    RIR::testscan::PoseError(firstInverse * *poses[k], truthInverse * Orbit().frames[k].pose, deg,
                             mm);
    e.meanDeg += deg, e.meanMm += mm, ++e.frames;
    e.maxDeg = std::max(e.maxDeg, deg), e.maxMm = std::max(e.maxMm, mm);
  }
  if (e.frames > 0) e.meanDeg /= e.frames, e.meanMm /= e.frames;
  return e;
}

void Report(benchmark::State& state, const TrajectoryError& e) {
  state.counters["rot_mean_deg"] = e.meanDeg;
  state.counters["rot_max_deg"] = e.maxDeg;
  state.counters["trans_mean_mm"] = e.meanMm;
  state.counters["trans_max_mm"] = e.maxMm;
  state.counters["posed_frames"] = e.frames;
}

void BM_EngineTracking(benchmark::State& state) {
  const benchslam::OrbitFrames& orbit = Orbit();
  const std::string folder =
      (std::filesystem::temp_directory_path() / "bench_slam_live_project").string();
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto engine = std::make_unique<QN::SLAMManager>();
    if (!engine->init(folder.c_str(), Parameters())) {
      state.SkipWithError("engine set-up failed");
      break;
    }
    engine->setPlMatrix(DepthRecord());
    engine->setRTMatrix(orbit.records.rt);
    engine->setPRGBMatrix(orbit.records.prgb);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<uint16_t>& d = orbit.frames[i].depth;
      engine->addDepthFrame(d.data(), d.size(), nullptr, 0, 0);
      engine->process();
    }
    QN::Fusion* fusion = engine->getLastFusion();
    while (fusion != nullptr && !fusion->isRawRegFinish()) {
      engine->process();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double live = std::chrono::duration<double>(Clock::now() - start).count();
    engine->addDepthFrameComplete();
    if (fusion != nullptr) fusion->extractWaitFinish();
    const double whole = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::unique_ptr<RIR::Matrix4x4>> poses(kFrames);
    if (fusion != nullptr && engine->getValidFusionSize() == 1) {
      const RIR::Matrix4x4 toWorld = fusion->getFusionTransform();
      for (int k = 0; k < kFrames; ++k) {
        RIR::Matrix4x4 local;
        if (fusion->hasData(k) && fusion->getPose(k, local))
          poses[k] = std::make_unique<RIR::Matrix4x4>(toWorld * local);
      }
    }
    state.counters["live_ms_per_frame"] = live * 1e3 / kFrames;
    state.counters["whole_ms_per_frame"] = whole * 1e3 / kFrames;
    state.counters["fusions"] = engine->getValidFusionSize();
    Report(state, Compare(poses));
    engine.reset();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EngineTracking)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frame i converted (background plane clipped) and preprocessed as the engine does it for
// live frames.
std::unique_ptr<RIR::PointCloud> Preprocessed(int i, const QN::RegDepthParams& params) {
  const QN::st_pl_matrix pl = DepthRecord();
  std::unique_ptr<RIR::PointCloud> cloud(QN::QuenbyUtils::Depth2PointCloud(
      Orbit().frames[i].depth.data(), &pl, true, true, 0, 0, nullptr, 2, nullptr, true, nullptr,
      nullptr, nullptr, nullptr));
  std::vector<int> samples;
  double planeRatio = 0;
  if (!cloud || !QN::DepthPreprocess::PreProcDepthData(i, cloud.get(), &samples, &planeRatio,
                                                       params, false))
    return nullptr;
  return cloud;
}

QN::RegDepthParams PreprocessParams() {
  QN::SLAMParamValues values;
  QN::RegDepthParams params;
  QN::SLAMParams::loadParam(Parameters(), values, params, false);
  params.baseDensity = Orbit().spacing * values.mTargetIntervalScale;
  return params;
}

void BM_Preprocess(benchmark::State& state) {
  const QN::RegDepthParams params = PreprocessParams();
  int i = 0;
  for (auto _ : state) {
    std::unique_ptr<RIR::PointCloud> cloud = Preprocessed(i, params);
    benchmark::DoNotOptimize(cloud.get());
    i = (i + 1) % kFrames;
  }
}
BENCHMARK(BM_Preprocess)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_HAVE_OPEN3D
void BM_Open3DTracking(benchmark::State& state) {
  namespace reg = open3d::pipelines::registration;
  const QN::RegDepthParams params = PreprocessParams();
  std::vector<std::shared_ptr<open3d::geometry::PointCloud>> clouds;
  for (int i = 0; i < kFrames; ++i) {
    auto o3d = std::make_shared<open3d::geometry::PointCloud>();
    if (std::unique_ptr<RIR::PointCloud> c = Preprocessed(i, params)) {
      for (int p = 0; p < c->GetPointCount(); ++p) {
        const RIR::Vector3 v = c->GetPointCoord(p), n = c->GetPointNormal(p);
        o3d->points_.emplace_back(v[0], v[1], v[2]);
        o3d->normals_.emplace_back(n[0], n[1], n[2]);
      }
    }
    clouds.push_back(o3d);
  }
  // Pairs within 5 point spacings, as the engine's ICP accepts at most 5 tolerances.
  const double maxDistance = 5 * Orbit().spacing;
  for (auto _ : state) {
    std::vector<std::unique_ptr<RIR::Matrix4x4>> poses(kFrames);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity(), motion = Eigen::Matrix4d::Identity();
    auto toRIR = [](const Eigen::Matrix4d& m) {
      auto r = std::make_unique<RIR::Matrix4x4>();
      r->InitIdentityTransform();
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) r->SetValue(a, b, m(a, b));
      return r;
    };
    poses[0] = toRIR(pose);
    const Clock::time_point start = Clock::now();
    for (int k = 1; k < kFrames; ++k) {
      // Frame k onto frame k - 1, from the previous motion.
      const reg::RegistrationResult r = reg::RegistrationICP(
          *clouds[k], *clouds[k - 1], maxDistance, motion,
          reg::TransformationEstimationPointToPlane(), reg::ICPConvergenceCriteria(1e-6, 1e-6, 30));
      motion = r.transformation_;
      pose = pose * motion;
      poses[k] = toRIR(pose);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["icp_ms_per_frame"] = seconds * 1e3 / (kFrames - 1);
    Report(state, Compare(poses));
  }
}
BENCHMARK(BM_Open3DTracking)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
