// The engine after a scan: a 300-frame turntable orbit (640 x 400 depth at pixel step 2, colour
// on, the engine's built-in parameters) rendered before the clock and scanned once through the
// engine's registration entry, then global fusion, meshing and texturing as the scan processor
// runs them. Peers in the same executable: a plain loop on the calling thread doing the same
// global-fusion work, the bare batch object on prepared clouds, and Open3D's ScalableTSDFVolume
// on the same frames at the true poses. Meant to run under `taskset -c 0,1`.
//
// Counters: seconds of each stage, RMS distance (mm and in output densities) of the result to
// the plate's true surface (vertical distance over the bump plate), the peak of frame clouds
// waiting in the loader's queue, peak RSS, abort latency per phase, and the progress checks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SlamGlobalScan.h"
#include "SlamOrbit.h"
#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/ParamParser.h"

#ifdef ORVANE_WITH_OPEN3D
#include "BenchScan.h"
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>
#endif

namespace {

using Probe = QN::SLAMManagerGlobalProbe;
using benchslam::EngineCloudRms;
using benchslam::GetScan;
using benchslam::kGlobalScanFrames;
using benchslam::PlateRms;
using benchslam::Scan;
using benchslam::Since;
using Clock = benchslam::Clock;
constexpr int kFrames = kGlobalScanFrames;

double PeakRssMb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Polls a progress getter on its own thread; records whether it ever fell.
class ProgressPoll {
 public:
  ProgressPoll(std::function<int()> get, int periodMs) {
    mThread = std::thread([this, get, periodMs] {
      int last = -1;
      while (!mStop) {
        const int v = get();
        if (v < last) mFell = true;
        last = std::max(last, v);
        if (v >= 40 && mAt40 < 0) mAt40 = Since(mStart);
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
      }
    });
  }
  ~ProgressPoll() { Stop(); }
  void Stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
  }
  bool fell() const { return mFell; }
  double secondsTo40() const { return mAt40; }

 private:
  Clock::time_point mStart = Clock::now();
  std::atomic<bool> mStop{false};
  std::atomic<bool> mFell{false};
  std::atomic<double> mAt40{-1};
  std::thread mThread;
};

void BM_GeneratePointCloud(benchmark::State& state) {
  Scan& s = GetScan();
  QN::SLAMManager& e = *s.engine;
  bool ok = false, fell = false;
  for (auto _ : state) {
    ProgressPoll poll([&] { return e.getGlobalFuesProgress(); }, 200);
    ok = e.generatePointCloud();
    poll.Stop();
    fell = fell || poll.fell();
  }
  RIR::PointCloud* cloud = Probe::finalCloud(e);
  const double rms = ok && cloud ? EngineCloudRms(*cloud) : -1;
  state.counters["ok"] = ok;
  state.counters["scan_s"] = s.scanSeconds;
  state.counters["points"] = cloud ? cloud->GetPointCount() : 0;
  state.counters["rms_mm"] = rms;
  state.counters["rms_in_density"] = rms / Probe::outputDensity(e);
  state.counters["output_density"] = Probe::outputDensity(e);
  state.counters["queue_peak"] = Probe::queuePeak(e);
  state.counters["progress_fell"] = fell;
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_GeneratePointCloud)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same global fusion written as one plain loop on the calling thread: the same frames,
// preprocessing, batch parameters, poses and sequence ids, and the same later steps.
void BM_PlainLoopPeer(benchmark::State& state) {
  Scan& s = GetScan();
  QN::SLAMManager& e = *s.engine;
  const QN::SLAMParamValues& v = Probe::values(e);
  const QN::RegDepthParams& params = Probe::depthParams(e);
  const double density = Probe::outputDensity(e);
  double readS = 0, prepS = 0, rms = -1;
  for (auto _ : state) {
    readS = prepS = 0;
    RIR::SetThreadCount(std::max(1, QN::RIRWrapper::sCPUCount));
    RIR::GlobalFuseDepthSeqs batch;
    batch.Init(v.mGlobalMaxFragmentSize, v.mGlobalMaxGroupSize, v.mTargetInterval, density,
               v.mCredibleRatio, static_cast<RIR::GlobalFuseDepthSeqs::MergeType>(v.mMergeType),
               std::max(1, QN::RIRWrapper::sCPUCount), true, 0.9);
    int added = 0;
    for (QN::Fusion* fusion : Probe::fusions(e)) {
      for (int i = 0; i < fusion->getDataCount(); ++i) {
        RIR::Matrix4x4 pose;
        int seq = 0;
        Clock::time_point t = Clock::now();
        RIR::PointCloud* cloud = fusion->getPointCloud(i, true, true, false, 0, 0, &pose, &seq,
                                                       nullptr, nullptr, nullptr, nullptr);
        readS += Since(t);
        if (!cloud) continue;
        t = Clock::now();
        const bool prepared =
            QN::DepthPreprocess::PreProcDepthData(i, cloud, nullptr, nullptr, params, true);
        prepS += Since(t);
        if (!prepared || batch.AddDepthFrame(cloud, nullptr, &pose, seq) != 0) {
          delete cloud;
          continue;
        }
        ++added;
      }
    }
    batch.FinishInitialRegistrate();
    batch.RegistrateGroupCloudList();
    batch.GlobalRegistrate();
    batch.FuseSeqs();
    std::unique_ptr<RIR::PointCloud> fused(batch.GetFusedCloud(true));
    std::vector<RIR::Matrix4x4> poses;
    batch.GetTransformList(poses);
    batch.Clear();
    if (fused)
      QN::DepthPreprocess::PostProcPointCloud(
          fused.get(), static_cast<float>(density), v.mFinalIsolationRatio,
          v.mFinalOverlapDistance, v.mFinalSmoothNeighbor, v.mFinalSmoothIteration,
          v.mFinalMagicSmooth);
    state.PauseTiming();
    rms = fused ? EngineCloudRms(*fused) : -1;
    state.counters["frames"] = added;
    state.ResumeTiming();
  }
  state.counters["read_s"] = readS;
  state.counters["preprocess_s"] = prepS;
  state.counters["rms_mm"] = rms;
}
BENCHMARK(BM_PlainLoopPeer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The batch object alone on clouds read and preprocessed before the clock.
void BM_BareBatchPreparedClouds(benchmark::State& state) {
  Scan& s = GetScan();
  QN::SLAMManager& e = *s.engine;
  const QN::SLAMParamValues& v = Probe::values(e);
  const double density = Probe::outputDensity(e);
  for (auto _ : state) {
    state.PauseTiming();
    struct Frame {
      RIR::PointCloud* cloud;
      RIR::Matrix4x4 pose;
      int seq;
    };
    std::vector<Frame> frames;
    for (QN::Fusion* fusion : Probe::fusions(e))
      for (int i = 0; i < fusion->getDataCount(); ++i) {
        Frame f{nullptr, {}, 0};
        f.cloud = fusion->getPointCloud(i, true, true, false, 0, 0, &f.pose, &f.seq, nullptr,
                                        nullptr, nullptr, nullptr);
        if (f.cloud && QN::DepthPreprocess::PreProcDepthData(i, f.cloud, nullptr, nullptr,
                                                             Probe::depthParams(e), true))
          frames.push_back(f);
        else
          delete f.cloud;
      }
    state.ResumeTiming();
    RIR::GlobalFuseDepthSeqs batch;
    batch.Init(v.mGlobalMaxFragmentSize, v.mGlobalMaxGroupSize, v.mTargetInterval, density,
               v.mCredibleRatio, static_cast<RIR::GlobalFuseDepthSeqs::MergeType>(v.mMergeType),
               std::max(1, QN::RIRWrapper::sCPUCount), true, 0.9);
    for (Frame& f : frames)
      if (batch.AddDepthFrame(f.cloud, nullptr, &f.pose, f.seq) != 0) delete f.cloud;
    batch.FinishInitialRegistrate();
    batch.RegistrateGroupCloudList();
    batch.GlobalRegistrate();
    batch.FuseSeqs();
    std::unique_ptr<RIR::PointCloud> fused(batch.GetFusedCloud(true));
    state.counters["frames"] = static_cast<double>(frames.size());
  }
}
BENCHMARK(BM_BareBatchPreparedClouds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From abort to generatePointCloud's return, once the progress shows the phase: 6 reading,
// 50 initial registration, 70 group clouds ready (later steps).
void BM_AbortLatency(benchmark::State& state) {
  Scan& s = GetScan();
  QN::SLAMManager& e = *s.engine;
  const int phase = static_cast<int>(state.range(0));
  double latency = -1;
  bool stopped = false;
  for (auto _ : state) {
    auto run = std::async(std::launch::async, [&] { return e.generatePointCloud(); });
    while (e.getGlobalFuesProgress() < phase || e.getGlobalFuesProgress() == 100) {
      if (run.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    }
    const Clock::time_point t = Clock::now();
    e.abort();
    stopped = !run.get();
    latency = Since(t);
  }
  state.counters["abort_latency_s"] = latency;
  state.counters["stopped"] = stopped;
}
BENCHMARK(BM_AbortLatency)->Arg(6)->Arg(50)->Arg(70)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

// Meshing of the final cloud by quality level; with simplification (arg 1) also the
// decimation's share and the vertex counts.
void BM_GenerateMesh(benchmark::State& state) {
  Scan& s = GetScan();
  QN::SLAMManager& e = *s.engine;
  if (Probe::finalCloud(e) == nullptr) e.generatePointCloud();
  RIR::PointCloud* cloud = Probe::finalCloud(e);
  const float quality = static_cast<float>(state.range(0));
  const bool simplify = state.range(1) != 0;
  double total = 0, reconstruct = 0;
  bool fell = false;
  for (auto _ : state) {
    ProgressPoll poll([&] { return e.getMeshProgress(); }, 200);
    const Clock::time_point t = Clock::now();
    e.generateMesh(quality, 0, simplify);
    total = Since(t);
    poll.Stop();
    fell = fell || poll.fell();
    state.PauseTiming();
    RIR::TriMesh plain;
    const Clock::time_point r = Clock::now();
    RIR::ReconstructMesh::Reconstruct(cloud, &plain, quality, false, nullptr, nullptr, 0);
    reconstruct = Since(r);
    state.counters["reconstruct_only_vertices"] = plain.GetVertexCount();
    state.ResumeTiming();
  }
  RIR::TriMesh* mesh = Probe::mesh(e);
  state.counters["vertices"] = mesh ? mesh->GetVertexCount() : 0;
  state.counters["cloud_points"] = cloud ? cloud->GetPointCount() : 0;
  state.counters["reconstruct_s"] = reconstruct;
  state.counters["engine_share"] = reconstruct > 0 ? (total - reconstruct) / reconstruct : -1;
  state.counters["progress_fell"] = fell;
}
BENCHMARK(BM_GenerateMesh)
    ->Args({3, 0})->Args({4, 0})->Args({5, 0})->Args({6, 0})->Args({6, 1})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Mean absolute colour difference (0 to 255, over the three channels) between the texture and
// the scene's albedo at `samples` points drawn on the mesh over the bump plate (area-weighted).
// The rendered images are shaded, so the figure includes the shading the frames carry.
double TextureColourError(QN::SLAMManager& e, int samples) {
  const RIR::TriMesh* mesh = Probe::mesh(e);
  const std::vector<double>* uv = Probe::texCoords(e);
  const RIR::ImageInfo* tex = Probe::texture(e);
  if (!mesh || !uv || !tex || tex->width <= 0) return -1;
  const RIR::Matrix4x4& toScene = GetScan().orbit->frames[0].pose;
  const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
  std::vector<int> faces;
  std::vector<double> cumulative;
  double area = 0;
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    const RIR::Vector3 c = toScene.TransformPoint(
        (mesh->GetVertexCoord(ids[0]) + mesh->GetVertexCoord(ids[1]) + mesh->GetVertexCoord(ids[2])) /
        3.0);
    if (std::fabs(c[0]) > 50 || std::fabs(c[1]) > 50 || c[2] < 1) continue;
    const RIR::Vector3 a = mesh->GetVertexCoord(ids[1]) - mesh->GetVertexCoord(ids[0]);
    const RIR::Vector3 b = mesh->GetVertexCoord(ids[2]) - mesh->GetVertexCoord(ids[0]);
    area += 0.5 * a.CrossProduct(b).Length();
    faces.push_back(t);
    cumulative.push_back(area);
  }
  if (faces.empty()) return -1;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  double sum = 0;
  for (int k = 0; k < samples; ++k) {
    const size_t at =
        std::lower_bound(cumulative.begin(), cumulative.end(), next() * area) - cumulative.begin();
    const int t = faces[std::min(at, faces.size() - 1)];
    double r1 = next(), r2 = next();
    if (r1 + r2 > 1) r1 = 1 - r1, r2 = 1 - r2;
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    const RIR::Vector3 p = mesh->GetVertexCoord(ids[0]) * (1 - r1 - r2) +
                           mesh->GetVertexCoord(ids[1]) * r1 + mesh->GetVertexCoord(ids[2]) * r2;
    const double u = (*uv)[6 * t] * (1 - r1 - r2) + (*uv)[6 * t + 2] * r1 + (*uv)[6 * t + 4] * r2;
    const double v =
        (*uv)[6 * t + 1] * (1 - r1 - r2) + (*uv)[6 * t + 3] * r1 + (*uv)[6 * t + 5] * r2;
    const int col = std::clamp(static_cast<int>(u * tex->width), 0, tex->width - 1);
    const int row = std::clamp(static_cast<int>(v * tex->height), 0, tex->height - 1);
    const RIR::Color4 got = tex->pixels[static_cast<size_t>(row) * tex->width + col];
    const RIR::Vector3 w = toScene.TransformPoint(p);
    const RIR::Color4 want = scene.Albedo(1, -1, Eigen::Vector3d(w[0], w[1], w[2]));
    for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(got[c]) - static_cast<int>(want[c]));
  }
  return sum / (3.0 * samples);
}

// Texturing of the level-5 mesh: the whole run and the frame selection (until the progress
// reaches 40: frame clouds rebuilt and filtered).
void BM_GenerateTexture(benchmark::State& state) {
  Scan& s = GetScan();
  QN::SLAMManager& e = *s.engine;
  if (Probe::finalCloud(e) == nullptr) e.generatePointCloud();
  e.generateMesh(5, 0, false);
  bool ok = false, fell = false;
  double selection = -1;
  for (auto _ : state) {
    ProgressPoll poll([&] { return e.getTextureProgress(); }, 1000);
    ProgressPoll at40([&] { return e.getTextureProgress(); }, 5);
    ok = e.generateTexture();
    poll.Stop();
    at40.Stop();
    fell = fell || poll.fell();
    selection = at40.secondsTo40();
  }
  state.counters["colour_err_mean"] = ok ? TextureColourError(e, 100000) : -1;
  int stored = 0;
  for (QN::Fusion* fusion : Probe::fusions(e))
    for (int i = 0; i < fusion->getDataCount(); ++i) stored += fusion->hasData(i);
  state.counters["ok"] = ok;
  state.counters["stored_frames"] = stored;
  state.counters["selection_s"] = selection;
  state.counters["progress_fell"] = fell;
}
BENCHMARK(BM_GenerateTexture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
// Open3D's scalable TSDF on the same depth frames at the true poses, voxel = the engine's
// output density; the surface taken as its points.
void BM_Open3DTsdfPeer(benchmark::State& state) {
  Scan& s = GetScan();
  const benchslam::OrbitFrames& f = *s.orbit;
  const double voxel = Probe::outputDensity(*s.engine);
  double rms = -1;
  for (auto _ : state) {
    using namespace open3d;
    pipelines::integration::ScalableTSDFVolume volume(
        voxel, 5.0 * voxel, pipelines::integration::TSDFVolumeColorType::NoColor);
    const SIM::Intrinsics& k = f.rig.depth;
    camera::PinholeCameraIntrinsic intrinsic(k.width, k.height, k.fx, k.fy, k.cx, k.cy);
    geometry::Image colour;
    colour.Prepare(k.width, k.height, 3, 1);
    for (int i = 0; i < kFrames; ++i) {
      geometry::Image depth;
      depth.Prepare(k.width, k.height, 1, 2);
      std::memcpy(depth.data_.data(), f.frames[i].depth.data(), f.frames[i].depth.size() * 2);
      auto rgbd = geometry::RGBDImage::CreateFromColorAndDepth(colour, depth, 10.0, 1000.0, false);
      volume.Integrate(*rgbd, intrinsic, benchscan::ToEigen(f.frames[i].pose.AffineInverse()));
    }
    auto fused = volume.ExtractPointCloud();
    state.PauseTiming();
    std::vector<RIR::Vector3> pts;
    for (const auto& p : fused->points_) pts.emplace_back(p.x(), p.y(), p.z());
    rms = PlateRms(pts);
    state.counters["points"] = static_cast<double>(pts.size());
    state.ResumeTiming();
  }
  state.counters["rms_mm"] = rms;
  state.counters["rms_in_density"] = rms / voxel;
}
BENCHMARK(BM_Open3DTsdfPeer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
