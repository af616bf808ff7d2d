// The live-scan pipeline on a simulated 640 x 400 orbit (3 degrees a frame, 300 frames):
// sustained frames per second through AddDepthFrame, latency from AddDepthFrame to the raw
// result (p50, p95), and the final poses against the ground truth. Run it as the scanner
// host would: `taskset -c 0,1 ./bench_depthseq`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SampleGrid.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

namespace {

struct PreparedFrame {
  RIR::PointCloud* cloud = nullptr;
  std::vector<int> samples;
  double planeRatio = 0;
};

// The scan layer's frame conversion, reduced to what the pipeline needs: the depth image
// back-projected through the pinhole into a grid cloud, grid normals turned towards the camera,
// and the feature samples of one point in a hundred (at least 1024).
PreparedFrame Prepare(const SIM::FrameSet& f, const SIM::ScannerRig& rig) {
  const SIM::Intrinsics& k = rig.depth;
  std::vector<RIR::Vector3f> coords;
  std::vector<int> grid2Point(static_cast<size_t>(f.depthWidth) * f.depthHeight, -1);
  std::vector<int> point2Grid;
  for (int y = 0; y < f.depthHeight; ++y) {
    for (int x = 0; x < f.depthWidth; ++x) {
      int cell = x + y * f.depthWidth;
      uint16_t d = f.depth[cell];
      if (d == 0) continue;
      double z = d * rig.depthUnit;
      grid2Point[cell] = static_cast<int>(coords.size());
      point2Grid.push_back(cell);
      coords.push_back(RIR::Vector3f(static_cast<float>((x - k.cx) * z / k.fx),
                                     static_cast<float>((y - k.cy) * z / k.fy),
                                     static_cast<float>(z)));
    }
  }
  PreparedFrame out;
  out.cloud = new RIR::PointCloud(coords, nullptr, nullptr, &grid2Point, &point2Grid,
                                  f.depthWidth, f.depthHeight);
  RIR::PointCloudNormal::ComputeGridNormal(out.cloud);
  out.cloud->FlipNormal();
  int n = out.cloud->GetPointCount();
  int count = std::min(n, std::max(1024, n / 100));
  std::vector<std::pair<int, int>> cells;
  if (RIR::SampleGrid::GeometrySample(out.cloud, count, 0.1, &cells, &out.planeRatio) == 0) {
    for (const auto& c : cells) out.samples.push_back(out.cloud->GetGridPointId(c.first, c.second));
  }
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

void BM_DepthSeqOrbit(benchmark::State& state) {
  // DEPTHSEQ_FRAMES shortens the sequence for profiling.
  const char* env = std::getenv("DEPTHSEQ_FRAMES");
  const int frameCount = env ? std::max(2, std::atoi(env)) : 300;
  SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
  SIM::ScannerRig rig;
  SIM::ScannerRenderer renderer(scene, rig);
  SIM::OrbitParams op;
  op.target = Eigen::Vector3d(0, 0, 30);
  op.degreesPerFrame = 3.0;
  op.frames = frameCount;
  SIM::CameraPath path = SIM::MakeOrbit(op);
  SIM::RenderOptions ro;
  ro.infrared = false;
  ro.color = false;

  // Frames are rendered and prepared before the clock starts: the pipeline is measured, not
  // the scan layer in front of it.
  std::vector<PreparedFrame> frames(frameCount);
  double prepareSeconds = 0;
  {
    SIM::FrameSet f;
    for (int i = 0; i < frameCount; ++i) {
      renderer.Render(path.At(i), i, f, ro);
      auto t0 = std::chrono::steady_clock::now();
      frames[i] = Prepare(f, rig);
      prepareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  double spacing = 0;
  RIR::CalculateGridDensity(frames[0].cloud, spacing);

  // The engine runs the geometry operations with two threads while it scans.
  RIR::SetThreadCount(2);
  for (auto _ : state) {
    RIR::RegistrateDepthSeqs seqs;
    // The engine's defaults: 15 frames a fragment, 10 fragments a group, overlap 0.34 within
    // 15 degrees and one spacing, ICP distance ten spacings, preview at twice the spacing.
    int init = seqs.Init(RIR::Vector3(), spacing, 15, 10, 0.34, 15 * RIR::ONE_RADIAN, 1.0, 10.0,
                         0.7, false, 2 * spacing, 1000, 2, RIR::RegistrateDepthSeqs::OPTIMISE_GROUP,
                         1, false);
    if (init != 0) {
      state.SkipWithError("Init failed");
      break;
    }
    std::vector<double> added(frameCount), raw(frameCount, -1);
    std::atomic<bool> done{false};
    auto clock0 = std::chrono::steady_clock::now();
    auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock0).count(); };
    std::atomic<int> addedCount{0};
    std::thread poller([&] {
      int seen = 0;
      while (seen < frameCount && !done) {
        int n = seqs.GetRawRegFrameCount();
        double t = now();
        for (; seen < n && seen < addedCount.load(); ++seen) raw[seen] = t;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Arg 0 feeds as fast as AddDepthFrame takes frames; a rate paces the feed like a scanner.
    const double period = state.range(0) > 0 ? 1.0 / state.range(0) : 0.0;
    for (int i = 0; i < frameCount; ++i) {
      // One wake-up a frame: a polling feeder would take the pipeline's two cores.
      if (period > 0) {
        std::this_thread::sleep_until(clock0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(i * period)));
      }
      RIR::RegistrateDepthSeqs::DepthParm parm;
      parm.sampleIndexList = &frames[i].samples;
      parm.planeRatio = &frames[i].planeRatio;
      added[i] = now();
      addedCount = i + 1;
      seqs.AddDepthFrame(frames[i].cloud, &parm);
      frames[i].cloud = nullptr;
    }
    while (seqs.GetRawRegFrameCount() < frameCount && !seqs.IsSeqFilled() && now() < 120) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double streamSeconds = now();
    done = true;
    poller.join();
    seqs.Finish();

    std::vector<double> latency;
    for (int i = 0; i < frameCount; ++i) {
      if (raw[i] >= 0) latency.push_back(raw[i] - added[i]);
    }
    // Final poses against the ground truth, both relative to frame 0.
    SIM::Pose first = path.At(0);
    double sumT = 0, maxT = 0, sumR = 0, maxR = 0;
    int registered = 0, abandoned = 0, breaks = 0, lastSeq = 0;
    for (int i = 0; i < seqs.GetRegFrameCount(); ++i) {
      RIR::Matrix4x4 pose;
      int seqId = -1;
      seqs.GetRegFrameInfo(i, &pose, &seqId);
      if (seqId < 0) {
        ++abandoned;
        continue;
      }
      if (seqId != lastSeq) ++breaks;
      lastSeq = seqId;
      if (seqId != 0) continue;
      SIM::Pose truth = first.inverse() * path.At(i);
      SIM::Pose est = SIM::FromMatrix4x4(pose);
      double dt = (truth.translation() - est.translation()).norm();
      Eigen::AngleAxisd err(truth.rotation().transpose() * est.rotation());
      double dr = std::abs(err.angle()) * 180.0 / M_PI;
      sumT += dt;
      sumR += dr;
      maxT = std::max(maxT, dt);
      maxR = std::max(maxR, dr);
      ++registered;
    }
    state.counters["fps"] = seqs.GetRawRegFrameCount() / streamSeconds;
    state.counters["p50_ms"] = 1000 * Percentile(latency, 0.5);
    state.counters["p95_ms"] = 1000 * Percentile(latency, 0.95);
    state.counters["max_ms"] = 1000 * Percentile(latency, 1.0);
    state.counters["t_mean_mm"] = registered ? sumT / registered : -1;
    state.counters["t_max_mm"] = maxT;
    state.counters["r_mean_deg"] = registered ? sumR / registered : -1;
    state.counters["r_max_deg"] = maxR;
    state.counters["registered"] = registered;
    state.counters["abandoned"] = abandoned;
    state.counters["breaks"] = breaks;
    state.counters["prepare_ms"] = 1000 * prepareSeconds / frameCount;
    state.counters["spacing_mm"] = spacing;
  }
  for (PreparedFrame& f : frames) delete f.cloud;
}
BENCHMARK(BM_DepthSeqOrbit)->Arg(0)->Arg(10)->Arg(20)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
