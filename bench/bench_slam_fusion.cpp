// The fusion sequence on a simulated 640 x 400 orbit (3 degrees a frame): the cost of taking a
// frame, of the poll, of a coloured frame cloud and of the stopped preview; the memory of the
// frame store; and the poses of one fusion against the ground truth and against the bare
// registration kit fed the same clouds. Run it as the scanner host would:
// `taskset -c 0,1 ./bench_slam_fusion`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ScanDepthBench.h"
#include "SlamOrbit.h"
#include "geometry/cloud/SampleGrid.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time from a to b in seconds as a double; callers scale it by 1000 for milliseconds
// or by 1e6 for microseconds.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Copies entry by entry through GetValue(row, column), so the Eigen matrix keeps the same row and
// column order as the source.
Eigen::Matrix4d ToEigen(const RIR::Matrix4x4& m) {
  Eigen::Matrix4d e;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) e(r, c) = m.GetValue(r, c);
  return e;
}

// Nearest-rank percentile for p in (0, 1]. The vector is taken by value, so sorting leaves the
// caller's samples alone. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The rank is ceil(p·n) counted from 1. With 60 samples, p = 0.95 gives ceil(57) − 1 = index 56,
  // the 57th smallest. p = 1.0 gives index 59, the largest. The min below keeps the index inside
  // the vector.
  const size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Rendered frames of the orbit with the clouds preprocessing would hand over (pixel step 2,
// normals facing the camera, feature samples of one point in a hundred, at least 1024).
struct Orbit : benchslam::OrbitFrames {
  // Forwards everything to OrbitFrames; colour size matters only when colour is on.
  Orbit(int count, bool colour, int colourWidth = 640, int colourHeight = 480)
      : OrbitFrames(count, colour, colourWidth, colourHeight) {}

  // One frame's cloud with its feature sample ids and plane ratio. The cloud comes from Cloud(i).
  // The benchmarks that keep these in a vector delete the clouds at the end and give the engine
  // only copies.
  struct Prepared {
    RIR::PointCloud* cloud = nullptr;
    std::vector<int> samples;
    double planeRatio = 0;
  };
  // Samples min(n, max(1024, n/100)) points. A 64,000-point cloud gives n/100 = 640, raised to
  // 1024. A 500-point cloud is capped at all 500. If GeometrySample returns nonzero, samples stay
  // empty and the frame goes in without them.
  Prepared Prepare(int i) const {
    Prepared p;
    p.cloud = Cloud(i);
    const int n = p.cloud->GetPointCount();
    std::vector<std::pair<int, int>> cells;
    if (RIR::SampleGrid::GeometrySample(p.cloud, std::min(n, std::max(1024, n / 100)), 0.1, &cells,
                                        &p.planeRatio) == 0) {
      // Grid cells are turned into point ids through the cloud's grid, so the ids index the same
      // cloud handed to the engine.
      for (const auto& c : cells) p.samples.push_back(p.cloud->GetGridPointId(c.first, c.second));
    }
    return p;
  }

  // Returns Init's result, which the callers here ignore. maxFragmentSize lets the preview
  // benchmark use 3 frames a fragment.
  int InitKit(RIR::RegistrateDepthSeqs& kit, int maxFragmentSize = 15) const {
    // The engine's defaults: 10 fragments a group, overlap 0.34 within 15 degrees, preview at
    // twice the spacing.
    return kit.Init(RIR::Vector3(), spacing, maxFragmentSize, 10, 0.34, 15 * RIR::ONE_RADIAN, 1.0,
                    10.0, 0.7, false, 2 * spacing, 1000, 2,
                    RIR::RegistrateDepthSeqs::OPTIMISE_GROUP, 1, true);
  }

  // Preview density and target interval both come from the orbit's spacing, in the same ratio
  // InitKit gives the kit. The matrices, colour size (3 channels) and Init go in before any frame
  // is added. Init is called on the fusion itself, so it registers through the same interface as
  // the bare kit.
  std::unique_ptr<QN::Fusion> MakeFusion(int maxFragmentSize = 15) const {
    QN::Fusion::FusionParam param;
    param.previewDensity = static_cast<float>(2 * spacing);
    param.targetInterval = static_cast<float>(spacing);
    param.credibleRatio = 0.7f;
    param.keepRGBInMemory = true;
    auto fusion = std::make_unique<QN::Fusion>(param);
    fusion->setPlMatrix(records.pl);
    fusion->setRTMatrix(records.rt);
    fusion->setPRGBMatrix(records.prgb);
    fusion->setRGBInfo(rig.color.width, rig.color.height, 3);
    InitKit(*fusion, maxFragmentSize);
    return fusion;
  }
};

// Polls every 200 µs until n frames are raw-registered or 120 s pass. A timeout returns silently,
// so a caller cannot tell a stall from success.
void WaitRaw(RIR::RegistrateDepthSeqs& kit, int n) {
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (kit.GetRawRegFrameCount() < n && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// addDepthFrame with keepData, paced at 30 frames a second so the kit's queue stays short,
// beside the kit's own AddDepthFrame on the same clouds: the difference is the store.
void BM_FusionAddDepthFrame(benchmark::State& state) {
  const int count = 60;
  Orbit orbit(count, true);
  RIR::SetThreadCount(2);
  // Registered with Iterations(1), so one run produces all six percentiles.
  for (auto _ : state) {
    std::vector<double> fusionMs, kitMs, storeMs;
    // Pass 0 times only the fusion call. Pass 1 times the kit, then the store on that pass's fresh
    // fusion, which has not been fed frames.
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<QN::Fusion> fusion = orbit.MakeFusion();
      RIR::RegistrateDepthSeqs kit;
      orbit.InitKit(kit);
      const auto start = Clock::now();
      for (int i = 0; i < count; ++i) {
        // Frame i is due at start + 33·i ms, about 30 a second. If a frame runs late, sleep_until
        // returns at once and the pacing catches up.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * i));
        Orbit::Prepared p = orbit.Prepare(i);
        RIR::RegistrateDepthSeqs::DepthParm parm;
        parm.sampleIndexList = &p.samples;
        parm.planeRatio = &p.planeRatio;
        const SIM::FrameSet& f = orbit.frames[i];
        const auto t0 = Clock::now();
        if (pass == 0) {
          fusion->addDepthFrame(i, p.cloud, &parm, f.depth.data(), f.color.data(),
                                static_cast<int>(f.color.size()), 0, true);
          fusionMs.push_back(1000 * Seconds(t0, Clock::now()));
        } else {
          kit.AddDepthFrame(p.cloud, &parm);
          kitMs.push_back(1000 * Seconds(t0, Clock::now()));
          // The store alone: depth and colour copies into a second fusion's lists.
          const auto s0 = Clock::now();
          fusion->setDepthData(i, f.depth.data());
          fusion->setRGBData(i, f.color.data(), static_cast<int>(f.color.size()), 0);
          storeMs.push_back(1000 * Seconds(s0, Clock::now()));
        }
      }
      // Both engines are finished before they go out of scope, including the pass-0 kit, which was
      // never fed.
      kit.Finish();
      fusion->optimize(true);
    }
    state.counters["fusion_p50_ms"] = Percentile(fusionMs, 0.5);
    state.counters["fusion_p95_ms"] = Percentile(fusionMs, 0.95);
    state.counters["kit_p50_ms"] = Percentile(kitMs, 0.5);
    state.counters["kit_p95_ms"] = Percentile(kitMs, 0.95);
    state.counters["store_p50_ms"] = Percentile(storeMs, 0.5);
    state.counters["store_p95_ms"] = Percentile(storeMs, 0.95);
  }
}
BENCHMARK(BM_FusionAddDepthFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The poll with nothing new, and with 9 new raw results (taken over, preview marked dirty).
void BM_FusionCheckProcessState(benchmark::State& state) {
  const int count = 45;
  Orbit orbit(count, false);
  RIR::SetThreadCount(2);
  // Clouds are prepared up front, so rendering and sampling stay out of the timed polls.
  std::vector<Orbit::Prepared> prepared;
  for (int i = 0; i < count; ++i) prepared.push_back(orbit.Prepare(i));
  for (auto _ : state) {
    std::unique_ptr<QN::Fusion> fusion = orbit.MakeFusion();
    std::vector<double> idleUs, newUs;
    int fed = 0;
    // 45 / 9 = 5 batches, so newUs gets 5 samples and idleUs gets 5 × 200 = 1000.
    for (int batch = 0; batch < count / 9; ++batch) {
      for (int k = 0; k < 9; ++k, ++fed) {
        RIR::RegistrateDepthSeqs::DepthParm parm;
        parm.sampleIndexList = &prepared[fed].samples;
        parm.planeRatio = &prepared[fed].planeRatio;
        // The fusion gets a copy, leaving the prepared original to be deleted at the end.
        RIR::PointCloud* copy = prepared[fed].cloud->GetCopy(true, false, true);
        fusion->addDepthFrame(fed, copy, &parm, orbit.frames[fed].depth.data(), nullptr, 0, 0, true);
      }
      // Waiting until all fed frames are raw-registered ensures the next poll finds exactly these
      // nine new results.
      WaitRaw(*fusion, fed);
      auto t0 = Clock::now();
      fusion->checkProcessState();
      newUs.push_back(1e6 * Seconds(t0, Clock::now()));
      for (int k = 0; k < 200; ++k) {
        t0 = Clock::now();
        fusion->checkProcessState();
        idleUs.push_back(1e6 * Seconds(t0, Clock::now()));
      }
    }
    fusion->optimize(true);
    state.counters["idle_p50_us"] = Percentile(idleUs, 0.5);
    state.counters["idle_p95_us"] = Percentile(idleUs, 0.95);
    state.counters["nine_new_p50_us"] = Percentile(newUs, 0.5);
    // p = 1.0 selects the largest of the five batch polls.
    state.counters["nine_new_max_us"] = Percentile(newUs, 1.0);
  }
  for (auto& p : prepared) delete p.cloud;
}
BENCHMARK(BM_FusionCheckProcessState)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A coloured frame cloud: 640 x 400 depth at pixel step 1, a 1280 x 720 colour image scaled
// to 800 wide, normals on; one core.
void BM_FusionGetPointCloudColour(benchmark::State& state) {
  Orbit orbit(2, true, 1280, 720);
  // Pinned to one core with one engine thread, so the cloud's cost is single-threaded.
  benchdepth::PinToOneCore();
  RIR::SetThreadCount(1);
  std::unique_ptr<QN::Fusion> fusion = orbit.MakeFusion();
  fusion->setRGBWidthMax(800);
  // An empty DepthParm: no sample list or plane ratio for this frame.
  RIR::RegistrateDepthSeqs::DepthParm parm;
  const SIM::FrameSet& f = orbit.frames[1];
  // Frame 1's images are stored under id 0, and id 0 is what getPointCloud reads back.
  fusion->addDepthFrame(0, orbit.Cloud(1), &parm, f.depth.data(), f.color.data(),
                        static_cast<int>(f.color.size()), 0, true);
  int points = 0;
  for (auto _ : state) {
    RIR::ImageInfo image;
    std::vector<int> pixels;
    // A new cloud each iteration, owned here and freed at the end of the iteration, so allocation
    // is part of the measured cost.
    std::unique_ptr<RIR::PointCloud> cloud(fusion->getPointCloud(
        0, true, true, false, 0, 0, nullptr, nullptr, nullptr, &image, &pixels, nullptr));
    // A null result counts as 0 points rather than failing the benchmark.
    points = cloud ? cloud->GetPointCount() : 0;
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = points;
  fusion->optimize(true);
}
BENCHMARK(BM_FusionGetPointCloudColour)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview of a stopped fusion: 10 fragments re-fused, with 2 threads.
void BM_FusionStoppedPreview(benchmark::State& state) {
  const int perFragment = 3;
  // 31 frames are rendered, but only the first 30 (10 fragments of 3) are fed.
  Orbit orbit(10 * perFragment + 1, false);
  RIR::SetThreadCount(2);
  std::unique_ptr<QN::Fusion> fusion = orbit.MakeFusion(perFragment);
  for (int i = 0; i < 10 * perFragment; ++i) {
    RIR::RegistrateDepthSeqs::DepthParm parm;
    fusion->addDepthFrame(i, orbit.Cloud(i), &parm, orbit.frames[i].depth.data(), nullptr, 0, 0,
                          false);
  }
  fusion->optimize(true);
  // The preview is measured after a one-fragment rollback and a recovery call.
  fusion->rollbackOneFragment();
  fusion->recoverFragment(10);
  double points = 0;
  for (int k = 0; k < fusion->getFragmentCount(); ++k) {
    // Each fragment cloud is freed after counting; null fragments add nothing.
    std::unique_ptr<RIR::PointCloud> c(fusion->GetFragment(k, false));
    points += c ? c->GetPointCount() : 0;
  }
  for (auto _ : state) {
    RIR::PointCloud* preview = fusion->getPreview(true);
    benchmark::DoNotOptimize(preview);
  }
  state.counters["fragments"] = fusion->getFragmentCount();
  // max(1, …) avoids dividing by zero if no fragments exist.
  state.counters["points_per_fragment"] = points / std::max(1, fusion->getFragmentCount());
}
BENCHMARK(BM_FusionStoppedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second field of /proc/self/statm is resident pages, so it is scaled by the page size. If the
// file cannot be read, resident stays 0.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Resident memory of 1000 stored frames (640 x 400 depth, 640 x 480 colour) against their bytes.
void BM_FusionStoreMemory(benchmark::State& state) {
  const int count = 1000;
  // One frame is enough: the same images are stored 1000 times.
  Orbit orbit(1, true);
  for (auto _ : state) {
    QN::Fusion::FusionParam param;
    auto fusion = std::make_unique<QN::Fusion>(param);
    fusion->setPlMatrix(orbit.records.pl);
    const SIM::FrameSet& f = orbit.frames[0];
    // Sampled after the fusion is built, so only the stores are counted.
    const long before = ResidentBytes();
    for (int i = 0; i < count; ++i) {
      fusion->setDepthData(i, f.depth.data());
      fusion->setRGBData(i, f.color.data(), static_cast<int>(f.color.size()), 0);
      fusion->setPose(i, RIR::Matrix4x4(), false);
      fusion->setSeqId(i, 0);
    }
    // Depth counts 2 bytes an element; a 640 x 400 frame is 512,000 bytes.
    const double payload = static_cast<double>(f.depth.size() * 2 + f.color.size());
    const double perFrame = static_cast<double>(ResidentBytes() - before) / count;
    state.counters["payload_bytes"] = payload;
    state.counters["resident_per_frame"] = perFrame;
    // If 1,000,000 payload bytes cost 1,100,000 resident, this reads 10. Other allocations or
    // freed pages in the window skew it either way.
    state.counters["overhead_pct"] = 100.0 * (perFrame - payload) / payload;
  }
}
BENCHMARK(BM_FusionStoreMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 60 frames through one fusion (optimise, extract) and the same clouds through the bare kit:
// pose error against the ground truth, the two pose sets against each other, the wall times.
void BM_FusionOrbitAccuracy(benchmark::State& state) {
  const int count = 60;
  Orbit orbit(count, false);
  RIR::SetThreadCount(2);
  std::vector<Orbit::Prepared> prepared;
  for (int i = 0; i < count; ++i) prepared.push_back(orbit.Prepare(i));
  for (auto _ : state) {
    // Each consumer gets fresh copies, so the prepared clouds serve both engines in both rounds.
    auto feed = [&](auto&& add) {
      for (int i = 0; i < count; ++i) {
        RIR::RegistrateDepthSeqs::DepthParm parm;
        parm.sampleIndexList = &prepared[i].samples;
        parm.planeRatio = &prepared[i].planeRatio;
        add(i, prepared[i].cloud->GetCopy(true, false, true), parm);
      }
    };
    // Two rounds, the kit first in each: the second round compares warm runs (fresh pages
    // cost this machine as much as the registration itself).
    std::unique_ptr<QN::Fusion> fusion;
    // Filled in registration order for as many frames as the kit reports; round 1 overwrites round
    // 0.
    std::vector<RIR::Matrix4x4> kitPoses(count);
    double fusionSeconds = 0, kitSeconds = 0, kitFeedSeconds = 0, kitWaitSeconds = 0;
    double fusionFeedSeconds = 0, fusionWaitSeconds = 0;
    // Only round-1 times survive. Round 0's fusion is reset, and round 1's is kept for the pose
    // checks.
    for (int round = 0; round < 2; ++round) {
      auto t0 = Clock::now();
      {
        RIR::RegistrateDepthSeqs kit;
        orbit.InitKit(kit);
        feed([&](int, RIR::PointCloud* c, const RIR::RegistrateDepthSeqs::DepthParm& parm) {
          kit.AddDepthFrame(c, &parm);
        });
        // All kit and fusion phase times run from the same t0, so wait includes feed and the
        // totals include both.
        kitFeedSeconds = Seconds(t0, Clock::now());
        WaitRaw(kit, count);
        kitWaitSeconds = Seconds(t0, Clock::now());
        kit.Finish();
        for (int i = 0; i < kit.GetRegFrameCount(); ++i) kit.GetRegFrameInfo(i, &kitPoses[i], nullptr);
      }
      kitSeconds = Seconds(t0, Clock::now());

      t0 = Clock::now();
      fusion = orbit.MakeFusion();
      feed([&](int i, RIR::PointCloud* c, const RIR::RegistrateDepthSeqs::DepthParm& parm) {
        fusion->addDepthFrame(i, c, &parm, orbit.frames[i].depth.data(), nullptr, 0, 0, true);
      });
      fusionFeedSeconds = Seconds(t0, Clock::now());
      WaitRaw(*fusion, count);
      fusionWaitSeconds = Seconds(t0, Clock::now());
      // The poll takes over the raw results before optimize runs.
      fusion->checkProcessState();
      fusion->optimize(true);
      const std::string folder = "/tmp";
      fusion->extractPoses(true, folder.c_str(), false);
      fusionSeconds = Seconds(t0, Clock::now());
      if (round == 0) fusion.reset();
    }

    // Ground truth is taken relative to frame 0, so each estimate is compared in the first frame's
    // coordinates.
    const Eigen::Matrix4d first = ToEigen(orbit.frames[0].pose).inverse();
    double sumR = 0, maxR = 0, sumT = 0, maxT = 0, maxKitDiff = 0;
    int posed = 0, differing = 0;
    for (int i = 0; i < count; ++i) {
      RIR::Matrix4x4 pose;
      // Frames without data or a pose are skipped, so posed can fall below 60.
      if (!fusion->hasData(i) || !fusion->getPose(i, pose)) continue;
      const Eigen::Matrix4d truth = first * ToEigen(orbit.frames[i].pose);
      const Eigen::Matrix4d est = ToEigen(pose);
      // Relative rotation Rtruthᵀ·Rest. Its angle is the error, so a 1° yaw offset reads 1.
      const Eigen::Matrix3d dr = truth.topLeftCorner<3, 3>().transpose() * est.topLeftCorner<3, 3>();
      const double r = std::abs(Eigen::AngleAxisd(dr).angle()) * 180.0 / M_PI;
      // Straight-line distance between the translations, in the clouds' own units.
      const double t = (truth.topRightCorner<3, 1>() - est.topRightCorner<3, 1>()).norm();
      sumR += r, sumT += t, maxR = std::max(maxR, r), maxT = std::max(maxT, t);
      ++posed;
      double diff = 0;
      // Largest absolute difference over all 16 entries. Any nonzero value, however small, counts
      // the frame as differing.
      for (int k = 0; k < 16; ++k) {
        diff = std::max(diff, std::abs(pose.GetValue(k / 4, k % 4) - kitPoses[i].GetValue(k / 4, k % 4)));
      }
      maxKitDiff = std::max(maxKitDiff, diff);
      differing += diff != 0;
    }
    state.counters["posed"] = posed;
    // −1 marks a run where no frame was posed.
    state.counters["r_mean_deg"] = posed ? sumR / posed : -1;
    state.counters["r_max_deg"] = maxR;
    state.counters["t_mean_mm"] = posed ? sumT / posed : -1;
    state.counters["t_max_mm"] = maxT;
    state.counters["kit_pose_max_diff"] = maxKitDiff;
    state.counters["kit_pose_differing"] = differing;
    state.counters["fusion_s"] = fusionSeconds;
    state.counters["kit_s"] = kitSeconds;
    state.counters["kit_feed_s"] = kitFeedSeconds;
    state.counters["kit_wait_s"] = kitWaitSeconds;
    state.counters["fusion_feed_s"] = fusionFeedSeconds;
    state.counters["fusion_wait_s"] = fusionWaitSeconds;
    // Compares the round-1 fusion and kit wall times; above 1 means the fusion was slower.
    state.counters["time_ratio"] = fusionSeconds / kitSeconds;
  }
  // The prepared originals are freed; the engines only ever held copies.
  for (auto& p : prepared) delete p.cloud;
}
BENCHMARK(BM_FusionOrbitAccuracy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
