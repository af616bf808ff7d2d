// Continuing a scan on earlier data, on the simulated 640 x 400 turntable orbit:
//  - resume by features after 50 tracking breaks (jumps of 20 to 60 degrees along the orbit)
//    against fused references of 50,000, 200,000 and 500,000 points, with 2 worker threads
//    and with the 1 thread the registration path sets on a 2-core host; the first call, which
//    prepares the reference, is reported apart; Open3D's FPFH + RANSAC + point-to-plane ICP on
//    the same pairs;
//  - resume by 20 marker points;
//  - reopening a project of 3000 cached frames (time to a ready preview, peak memory) beside a
//    plain loop that reads, converts and fuses the same every-8th frames.
// Success: the resume pose within 1 degree and 2 mm of the truth. A pose accepted farther off
// is a wrong success; so is any pose accepted for the mirrored frames (every 5th break's frame
// with x flipped: the same kind of surface, but not the scanned one), tried after the breaks.
// Run it as the scanner host would: `taskset -c 0,1 ./bench_slam_resume | grep -v '^QN '` (the
// engine logs every step).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SlamOrbit.h"
#include "geometry/cloud/FusePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/Registration.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Probe = QN::SLAMManagerResultProbe;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

constexpr int kBreaks = 50;
constexpr double kOkDeg = 1.0;
constexpr double kOkMm = 2.0;

struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = fs::temp_directory_path().string() + "/bench_slam_resume_XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Resident memory of the process in MB (Linux): "VmRSS:" now, "VmHWM:" the peak since the
// last reset.
double StatusMB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string k = key;
  while (std::getline(status, line)) {
    if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
  }
  return 0;
}
// Resets the peak and returns the memory held now, the base the peak is measured from (freed
// memory the allocator keeps counts as held).
double ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusMB("VmRSS:");
}
double PeakMemoryMB() { return StatusMB("VmHWM:"); }

// One break: the first frame after the jump, in its camera's coordinates, with its true pose.
struct Break {
  std::unique_ptr<RIR::PointCloud> cloud;
  RIR::Matrix4x4 truth;
  double jumpDeg = 0;
};

// The scan so far (orbit frames 0-39, 0 to 117 degrees, at their true poses) and 50 breaks:
// even ones jump back from frame 30, odd ones forward from frame 13, by 20 to 60 degrees, so
// the first frame after the jump looks at scanned ground from a pose never seen.
struct ResumeScene {
  benchslam::OrbitFrames orbit{40};
  std::unique_ptr<RIR::PointCloud> all;  // every frame in world coordinates
  std::vector<Break> breaks;

  static const ResumeScene& Get() {
    static const ResumeScene scene;
    return scene;
  }

  // The scan so far with about `points` points, spread evenly.
  std::unique_ptr<RIR::PointCloud> Reference(int points) const {
    auto ref = std::make_unique<RIR::PointCloud>();
    QN::RIRWrapper::SamplePointCloud(points, 2, all.get(), ref.get(), nullptr, nullptr);
    return ref;
  }

 private:
  ResumeScene() {
    all = std::make_unique<RIR::PointCloud>();
    all->SetHasNormal(true);
    for (int i = 0; i < 40; ++i) {
      std::unique_ptr<RIR::PointCloud> c(orbit.Cloud(i));
      all->AppendPointCloud(c.get(), &orbit.frames[i].pose, nullptr);
    }
    SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
    SIM::ScannerRenderer renderer(scene, orbit.rig);
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = false;
    for (int k = 0; k < kBreaks; ++k) {
      const double jump = 20.0 + 40.0 * k / (kBreaks - 1);
      const bool back = k % 2 == 0;
      SIM::OrbitParams op;
      op.target = Eigen::Vector3d(0, 0, 30);
      op.degreesPerFrame = 3.0;
      op.frames = 40;
      const int at = back ? 30 : 13;
      SIM::CameraPath path = SIM::MakeOrbitWithJump(op, at, back ? -jump : jump);
      SIM::FrameSet f;
      renderer.Render(path.At(at), at, f, ro);
      Break b;
      b.cloud.reset(QN::QuenbyUtils::Depth2PointCloud(f.depth.data(), &orbit.records.pl, true,
                                                      false, 0, 0, nullptr, 2, nullptr, true,
                                                      nullptr, nullptr, nullptr, nullptr));
      b.truth = f.pose;
      b.jumpDeg = back ? -jump : jump;
      breaks.push_back(std::move(b));
    }
    std::fprintf(stderr, "resume scene: %d points scanned, %zu breaks\n", all->GetPointCount(),
                 breaks.size());
  }
};

// An engine set up in a temporary project, its fused reference set as the previews would.
struct ResumeEngine {
  TempDir dir;
  QN::SLAMManager engine;
  explicit ResumeEngine(const RIR::PointCloud& reference) {
    engine.init(dir.path.c_str(), QN::ParamParser());
    engine.setPlMatrix(ResumeScene::Get().orbit.records.pl);
    // The spacing and preview voxel, as the scan's first frame set them.
    std::unique_ptr<RIR::PointCloud> first(ResumeScene::Get().orbit.Cloud(0));
    Probe::prepare(engine, first.get());
    Probe::setFusedCloud(engine, reference);
  }
};

// Args: reference points, worker threads.
void BM_ResumeByFeatures(benchmark::State& state) {
  const ResumeScene& scene = ResumeScene::Get();
  const int points = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::unique_ptr<RIR::PointCloud> reference = scene.Reference(points);
  int ok = 0, refused = 0, wrong = 0, foreignAccepted = 0, foreignTried = 0;
  double first = 0, total = 0, worst = 0, worstDeg = 0, worstMm = 0, foreignTotal = 0;
  for (auto _ : state) {
    ResumeEngine r(*reference);
    RIR::SetThreadCount(threads);
    ok = refused = wrong = 0;
    worstDeg = worstMm = 0;
    total = worst = 0;
    // The first call also prepares the reference (features and neighbour cache).
    RIR::Matrix4x4 t;
    auto t0 = Clock::now();
    r.engine.alignPrePointCloud(0, scene.breaks[0].cloud.get(), &t);
    first = Seconds(t0, Clock::now());
    for (int k = 0; k < kBreaks; ++k) {
      const Break& b = scene.breaks[k];
      std::unique_ptr<RIR::PointCloud> cloud(b.cloud->GetCopy(true, false, true));
      t0 = Clock::now();
      const bool aligned = r.engine.alignPrePointCloud(k + 1, cloud.get(), &t);
      const double dt = Seconds(t0, Clock::now());
      total += dt;
      worst = std::max(worst, dt);
      double deg = 0, mm = 0;
      QN::test::PoseError(t, b.truth, deg, mm);
      if (aligned && deg < kOkDeg && mm < kOkMm) ++ok;
      if (!aligned) ++refused;
      if (aligned && (deg >= kOkDeg || mm >= kOkMm)) {
        ++wrong;
        worstDeg = std::max(worstDeg, deg);
        worstMm = std::max(worstMm, mm);
      }
    }
    foreignAccepted = foreignTried = 0;
    foreignTotal = 0;
    for (int k = 0; k < kBreaks; k += 5) {
      std::unique_ptr<RIR::PointCloud> cloud(scene.breaks[k].cloud->GetCopy(true, false, true));
      for (int i = 0; i < cloud->GetPointCount(); ++i) {
        RIR::Vector3 p = cloud->GetPointCoord(i), n = cloud->GetPointNormal(i);
        p[0] = -p[0];
        n[0] = -n[0];
        cloud->SetPointCoord(i, p);
        cloud->SetPointNormal(i, n);
      }
      t0 = Clock::now();
      if (r.engine.alignPrePointCloud(1000 + k, cloud.get(), &t)) ++foreignAccepted;
      foreignTotal += Seconds(t0, Clock::now());
      ++foreignTried;
    }
    RIR::SetThreadCount(2);
  }
  // Failures: refused (no pose accepted) or accepted off the truth (how far at worst).
  state.counters["refused"] = refused;
  state.counters["accepted_off"] = wrong;
  state.counters["off_max_deg"] = worstDeg;
  state.counters["off_max_mm"] = worstMm;
  state.counters["mirrored_accepted"] = foreignAccepted;
  state.counters["mirrored_per_try_s"] = foreignTried > 0 ? foreignTotal / foreignTried : 0;
  state.counters["reference_points"] = reference->GetPointCount();
  state.counters["success_pct"] = 100.0 * ok / kBreaks;
  state.counters["first_call_s"] = first;
  state.counters["per_try_mean_s"] = total / kBreaks;
  state.counters["per_try_max_s"] = worst;
}
BENCHMARK(BM_ResumeByFeatures)
    ->ArgsProduct({{50000, 200000, 500000}, {2, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
std::shared_ptr<open3d::geometry::PointCloud> ToOpen3D(const RIR::PointCloud& c) {
  auto out = std::make_shared<open3d::geometry::PointCloud>();
  out->points_.reserve(c.GetPointCount());
  for (int i = 0; i < c.GetPointCount(); ++i) {
    const RIR::Vector3 p = c.GetPointCoord(i);
    out->points_.emplace_back(p[0], p[1], p[2]);
  }
  return out;
}

// FPFH + RANSAC with the usual settings (voxel v, normals from 2v, features from 5v,
// correspondences within 1.5v), then point-to-plane ICP on the full clouds.
void BM_ResumeOpen3D(benchmark::State& state) {
  namespace reg = open3d::pipelines::registration;
  const ResumeScene& scene = ResumeScene::Get();
  const int points = static_cast<int>(state.range(0));
  std::unique_ptr<RIR::PointCloud> reference = scene.Reference(points);
  const double voxel = 3.0;
  auto prepare = [&](const RIR::PointCloud& c) {
    auto full = ToOpen3D(c);
    full->EstimateNormals(open3d::geometry::KDTreeSearchParamHybrid(2 * voxel, 30));
    auto down = full->VoxelDownSample(voxel);
    down->EstimateNormals(open3d::geometry::KDTreeSearchParamHybrid(2 * voxel, 30));
    auto feature =
        reg::ComputeFPFHFeature(*down, open3d::geometry::KDTreeSearchParamHybrid(5 * voxel, 100));
    return std::make_tuple(full, down, feature);
  };
  int ok = 0;
  double first = 0, total = 0, worst = 0;
  for (auto _ : state) {
    ok = 0;
    total = worst = 0;
    auto t0 = Clock::now();
    auto target = prepare(*reference);
    first = Seconds(t0, Clock::now());
    for (int k = 0; k < kBreaks; ++k) {
      const Break& b = scene.breaks[k];
      t0 = Clock::now();
      auto source = prepare(*b.cloud);
      reg::CorrespondenceCheckerBasedOnEdgeLength edge(0.9);
      reg::CorrespondenceCheckerBasedOnDistance dist(1.5 * voxel);
      auto coarse = reg::RegistrationRANSACBasedOnFeatureMatching(
          *std::get<1>(source), *std::get<1>(target), *std::get<2>(source), *std::get<2>(target),
          true, 1.5 * voxel, reg::TransformationEstimationPointToPoint(false), 3, {edge, dist},
          reg::RANSACConvergenceCriteria(100000, 0.999));
      auto fine = reg::RegistrationICP(*std::get<0>(source), *std::get<0>(target), voxel,
                                       coarse.transformation_,
                                       reg::TransformationEstimationPointToPlane());
      const double dt = Seconds(t0, Clock::now());
      total += dt;
      worst = std::max(worst, dt);
      RIR::Matrix4x4 pose;
      pose.InitIdentityTransform();
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) pose.SetValue(i, j, fine.transformation_(i, j));
      double deg = 0, mm = 0;
      QN::test::PoseError(pose, b.truth, deg, mm);
      if (deg < kOkDeg && mm < kOkMm) ++ok;
    }
  }
  state.counters["reference_points"] = reference->GetPointCount();
  state.counters["success_pct"] = 100.0 * ok / kBreaks;
  state.counters["reference_prepare_s"] = first;
  state.counters["per_try_mean_s"] = total / kBreaks;
  state.counters["per_try_max_s"] = worst;
}
BENCHMARK(BM_ResumeOpen3D)->Arg(200000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

// 20 markers on the scanned surface, those the frame after each jump sees handed in with it
// (camera coordinates, 0.05 mm noise).
void BM_ResumeByMarkers(benchmark::State& state) {
  const ResumeScene& scene = ResumeScene::Get();
  std::unique_ptr<RIR::PointCloud> reference = scene.Reference(200000);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 0.05);
  // Markers in world coordinates, spread over the scanned surface.
  std::vector<RIR::Vector3> markers;
  for (int i = 0; i < 20; ++i)
    markers.push_back(reference->GetPointCoord((i * 7919) % reference->GetPointCount()));
  int ok = 0, tried = 0;
  double total = 0, worst = 0;
  for (auto _ : state) {
    ResumeEngine r(*reference);
    Probe::setAlignMode(r.engine, static_cast<QN::AlignMode>(1));
    Probe::setMarkPreview(r.engine, markers);
    ok = tried = 0;
    total = worst = 0;
    for (int k = 0; k < kBreaks; ++k) {
      const Break& b = scene.breaks[k];
      const RIR::Matrix4x4 toCamera = b.truth.AffineInverse();
      // The markers in front of the camera and near the frame's surface.
      std::vector<RIR::Vector3> seen;
      for (const RIR::Vector3& m : markers) {
        const RIR::Vector3 c = toCamera.TransformPoint(m);
        const double u = c[0] / c[2], v = c[1] / c[2];
        if (c[2] > 0 && std::abs(u) < 0.55 && std::abs(v) < 0.35)
          seen.push_back(RIR::Vector3(c[0] + noise(rng), c[1] + noise(rng), c[2] + noise(rng)));
      }
      if (seen.size() < 4) continue;
      ++tried;
      std::unique_ptr<RIR::PointCloud> cloud(b.cloud->GetCopy(true, false, true));
      RIR::Matrix4x4 t;
      const auto t0 = Clock::now();
      const bool aligned = r.engine.alignPrePointCloudByMark(k, &seen, cloud.get(), &t);
      const double dt = Seconds(t0, Clock::now());
      total += dt;
      worst = std::max(worst, dt);
      double deg = 0, mm = 0;
      QN::test::PoseError(t, b.truth, deg, mm);
      if (aligned && deg < kOkDeg && mm < kOkMm) ++ok;
    }
  }
  state.counters["breaks_with_4_markers"] = tried;
  state.counters["success_pct"] = tried > 0 ? 100.0 * ok / tried : 0;
  state.counters["per_try_mean_s"] = tried > 0 ? total / tried : 0;
  state.counters["per_try_max_s"] = worst;
}
BENCHMARK(BM_ResumeByMarkers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- Reopening a cached project ----

constexpr int kCachedFrames = 3000;
constexpr int kCachedFusions = 4;

// A project folder whose cache holds 3000 frames of 4 fusions (the 40 orbit frames over and
// over, each with its true pose).
struct CachedProject {
  TempDir dir;
  std::map<int, std::map<int, QN::SLAMFrameFiles>> listing;
  const benchslam::OrbitFrames& orbit = ResumeScene::Get().orbit;

  static const CachedProject& Get() {
    static const CachedProject project;
    return project;
  }

 private:
  CachedProject() {
    const std::string cache = dir.path + "/cache";
    fs::create_directories(cache);
    const int perFusion = kCachedFrames / kCachedFusions;
    for (int n = 0; n < kCachedFrames; ++n) {
      const int fusion = n / perFusion, index = n % perFusion;
      const int frame = n % static_cast<int>(orbit.frames.size());
      QN::SLAMFrameFiles files;
      files.depthPath = cache + "/" + QN::Fusion::cacheFileName(fusion, index, ".dph");
      files.infoPath = cache + "/" + QN::Fusion::cacheFileName(fusion, index, ".inf");
      QN::FileUtils::SaveShortData(files.depthPath.c_str(), orbit.frames[frame].depth.data(),
                                   static_cast<int>(orbit.frames[frame].depth.size()));
      QN::SLAMFrameFiles::Info info;
      info.seqId = fusion;
      info.stage = 1;
      info.pose = orbit.frames[frame].pose;
      info.Serialize(files.infoPath.c_str());
      listing[fusion][index] = files;
    }
  }
};

// The peer: the same every-8th frames read, converted and fused in a plain loop.
void BM_ReopenPeerLoop(benchmark::State& state) {
  const CachedProject& project = CachedProject::Get();
  const QN::st_pl_matrix& pl = project.orbit.records.pl;
  double credibleRatio = 0;
  {
    TempDir work;
    QN::SLAMManager engine;
    engine.init(work.path.c_str(), QN::ParamParser());
    credibleRatio = engine.params().mCredibleRatio;
  }
  double peak = 0, seconds = 0;
  int previewPoints = 0;
  for (auto _ : state) {
    const double base = ResetPeakMemory();
    const auto t0 = Clock::now();
    std::vector<uint16_t> depth(static_cast<size_t>(pl.width) * pl.height);
    // The preview voxel: twice the spacing of the first frame at full resolution.
    QN::FileUtils::LoadShortData(project.listing.at(0).at(0).depthPath.c_str(),
                                 static_cast<int>(depth.size()), depth.data(), false);
    double spacing = 0;
    {
      std::unique_ptr<RIR::PointCloud> first(QN::QuenbyUtils::Depth2PointCloud(
          depth.data(), &pl, true, false, 0, 0, nullptr, 1, nullptr, true, nullptr, nullptr,
          nullptr, nullptr));
      QN::RIRWrapper::CalcPointCloudDensity(first.get(), nullptr, spacing, 5);
    }
    RIR::FusePointCloud fuser(2 * spacing, RIR::Vector3(0, 0, 0), true, false);
    for (const auto& [fusion, frames] : project.listing) {
      int n = 0;
      for (const auto& [index, files] : frames) {
        if (n++ % 8 != 0) continue;
        QN::SLAMFrameFiles::Info info;
        info.Unserialize(files.infoPath.c_str());
        QN::FileUtils::LoadShortData(files.depthPath.c_str(), static_cast<int>(depth.size()),
                                     depth.data(), false);
        std::unique_ptr<RIR::PointCloud> cloud(QN::QuenbyUtils::Depth2PointCloud(
            depth.data(), &pl, false, false, 0, 0, nullptr, 1, nullptr, true, nullptr, nullptr,
            nullptr, nullptr));
        RIR::PointCloudNormal::ComputeGridNormal(cloud.get());
        QN::RIRWrapper::InversePointCloudNormal(cloud.get(), true);
        fuser.UpdateFuseFunction(cloud.get(), &info.pose, nullptr, 0, false);
      }
    }
    RIR::PointCloud preview;
    fuser.ExtractPointCloud(&preview, nullptr, nullptr, credibleRatio);
    seconds = Seconds(t0, Clock::now());
    peak = PeakMemoryMB() - base;
    previewPoints = preview.GetPointCount();
  }
  state.counters["ready_s"] = seconds;
  state.counters["peak_added_MB"] = peak;
  state.counters["preview_points"] = previewPoints;
}
BENCHMARK(BM_ReopenPeerLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReopenProject(benchmark::State& state) {
  const CachedProject& project = CachedProject::Get();
  double peak = 0, seconds = 0;
  int previewPoints = 0;
  for (auto _ : state) {
    const double base = ResetPeakMemory();
    const auto t0 = Clock::now();
    {
      TempDir work;
      fs::create_symlink(project.dir.path + "/cache", work.path + "/cache");
      QN::SLAMManager engine;
      engine.init(work.path.c_str(), QN::ParamParser());
      engine.setPlMatrix(project.orbit.records.pl);
      engine.loadProjectFrames(project.listing, true);
      seconds = Seconds(t0, Clock::now());
      peak = PeakMemoryMB() - base;
      previewPoints = engine.getPreviewCache(false)->GetPointCount();
      fs::remove(work.path + "/cache");
    }
  }
  state.counters["ready_s"] = seconds;
  state.counters["peak_added_MB"] = peak;
  state.counters["preview_points"] = previewPoints;
}
BENCHMARK(BM_ReopenProject)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
