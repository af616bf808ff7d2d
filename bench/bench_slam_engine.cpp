// The SLAM engine's set-up and teardown and its frame preload on simulated-scanner frames:
// the receive thread's hand-over (latency percentiles and heap allocations), the preload
// thread's conversion, the share of frames dropped at scanner rates, init and teardown.
// Frames are rendered before the clock. For the dropped-frame figures run it pinned the way
// the scanner machine is loaded: taskset -c 0,1 bench_slam_engine --benchmark_filter=Dropped

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"

// ---- Allocation hook: every operator new of the process, and those of threads that ask ----
namespace {
std::atomic<long> gAllocations{0};
thread_local long tAllocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  ++tAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: GCC 12 would see free() meet a new-expression's pointer at the call sites and
// warn of a mismatch, though the new above allocates with malloc.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// Rendered frames of one depth size: depth-and-infrared bytes and RGB colour.
struct Frames {
  SIM::ScannerRig rig;
  std::vector<std::vector<uint8_t>> depth;
  std::vector<std::vector<uint8_t>> color;
  int colorWidth = 0, colorHeight = 0;
};

const Frames& FramesOf(int depthWidth) {
  static std::map<int, Frames> cache;
  auto it = cache.find(depthWidth);
  if (it != cache.end()) return it->second;
  Frames& f = cache[depthWidth];
  const double s = depthWidth / static_cast<double>(f.rig.depth.width);
  const SIM::Intrinsics d = f.rig.depth;
  f.rig.depth = SIM::Intrinsics{depthWidth, static_cast<int>(d.height * s), d.fx * s, d.fy * s,
                                d.cx * s, d.cy * s};
  const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
  SIM::OrbitParams orbit;
  orbit.frames = 60;
  SIM::SyntheticSource source(scene, f.rig, SIM::MakeOrbit(orbit));
  for (int i = 0; i < source.FrameCount(); ++i) {
    SIM::FrameSet set;
    if (!source.GetFrame(i, set)) continue;
    f.depth.push_back(SIM::PackDepthFrame(set, SIM::kDepthFormatDepthIr));
    f.color.push_back(set.color);
    f.colorWidth = set.colorWidth;
    f.colorHeight = set.colorHeight;
  }
  return f;
}

template <typename Record>
Record RecordOf(const std::vector<uint8_t>& bytes) {
  Record r{};
  std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
  return r;
}

class TempProject {
 public:
  TempProject() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bench_slam_engine_XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) mPath = made;
  }
  ~TempProject() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

// An engine set up as the scan processor does, on the rig of the frames.
std::unique_ptr<QN::SLAMManager> MakeEngine(const Frames& f, const std::string& folder) {
  QN::ParamParser parser;
  QN::SLAMParams::LayerParams(static_cast<QN::AlignMode>(0), static_cast<QN::SLAMTargetType>(0),
                              f.rig.depth.width, f.rig.depth.height, parser);
  auto engine = std::make_unique<QN::SLAMManager>();
  if (!engine->init(folder.c_str(), parser)) return nullptr;
  engine->setPlMatrix(RecordOf<QN::st_pl_matrix>(SIM::EncodeIntrinsicsRecord(f.rig.depth)));
  engine->setRTMatrix(
      RecordOf<QN::st_rt_matrix>(SIM::EncodeDepthToColorRecord(f.rig.colorInDepth)));
  engine->setPRGBMatrix(RecordOf<QN::st_prgb_matrix>(SIM::EncodeIntrinsicsRecord(f.rig.color)));
  engine->setKeepRGBInMemory(false);
  engine->setFuseColor(1);
  engine->mDepthWidth = engine->mInfraredWidth = f.rig.depth.width;
  engine->mDepthHeight = engine->mInfraredHeight = f.rig.depth.height;
  engine->setAlignMode(static_cast<QN::AlignMode>(0));
  return engine;
}

// Stand-in for the scan processor's run loop: takes converted frames and frees them.
class RunLoop {
 public:
  explicit RunLoop(QN::SLAMManager& engine) : mEngine(engine), mThread([this] { Run(); }) {}
  ~RunLoop() { Stop(); }
  // Waits until the preload thread has had time for what is queued, then stops.
  int Stop() {
    if (mThread.joinable()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      mRunning = false;
      mThread.join();
    }
    return mTaken;
  }

 private:
  void Run() {
    while (true) {
      QN::FramePoolElement* e = mEngine.takeParsedFrame();
      if (e == nullptr) {
        if (!mRunning) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      delete e->mPointCloud;
      e->mPointCloud = nullptr;
      mEngine.deleteFrameElement(e);
      ++mTaken;
    }
  }
  QN::SLAMManager& mEngine;
  std::atomic<bool> mRunning{true};
  std::atomic<int> mTaken{0};
  std::thread mThread;
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// The receive thread's hand-over of a 640 x 400 depth-and-infrared frame with a 640 x 480
// colour frame, while the preload thread converts: latency and heap allocations per frame.
void BM_HandOver(benchmark::State& state) {
  const Frames& f = FramesOf(640);
  TempProject project;
  auto engine = MakeEngine(f, project.Path());
  RunLoop loop(*engine);
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(state.max_iterations));
  long handOverAllocations = 0, frames = 0;
  const long processBefore = gAllocations;
  size_t i = 0;
  for (auto _ : state) {
    const auto& depth = f.depth[i % f.depth.size()];
    const auto& color = f.color[i % f.color.size()];
    engine->setImageInfo(f.colorWidth, f.colorHeight, 3);
    const long before = tAllocations;
    const Clock::time_point t = Clock::now();
    engine->addDepthFrameToPreloadQueue(reinterpret_cast<const uint16_t*>(depth.data()),
                                        depth.size() / 2, color.data(), color.size(), 0);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    const long allocations = tAllocations - before;
    // The first frames make the pool's elements and buffers (the pool settles at the number
    // of frames in flight between receive thread, preload thread and run loop).
    if (i >= 50) {
      ms.push_back(elapsed);
      handOverAllocations += allocations;
      ++frames;
    }
    ++i;
    // The scanner's pace keeps the preload thread in the picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int taken = loop.Stop();
  state.counters["pool_elements"] = static_cast<double>(QN::SLAMManagerProbe::pool(*engine).size());
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
  state.counters["handover_allocs_per_frame"] =
      frames ? static_cast<double>(handOverAllocations) / frames : 0;
  // Everything else of the process in the same span: mostly the conversion's own cloud.
  state.counters["other_allocs_per_converted"] =
      taken ? static_cast<double>(gAllocations - processBefore - handOverAllocations) / taken : 0;
  state.counters["converted"] = taken;
}
BENCHMARK(BM_HandOver)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One frame's conversion on the preload thread (subsystem 8's depth-to-cloud cost).
void BM_Convert(benchmark::State& state) {
  const Frames& f = FramesOf(static_cast<int>(state.range(0)));
  TempProject project;
  auto engine = MakeEngine(f, project.Path());
  engine->closeFramePreloadQueue();
  std::vector<uint16_t> work;
  size_t i = 0;
  long points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& depth = f.depth[i % f.depth.size()];
    const auto& color = f.color[i % f.color.size()];
    work.assign(reinterpret_cast<const uint16_t*>(depth.data()),
                reinterpret_cast<const uint16_t*>(depth.data()) + depth.size() / 2);
    engine->setImageInfo(f.colorWidth, f.colorHeight, 3);
    state.ResumeTiming();
    std::unique_ptr<RIR::PointCloud> cloud(engine->parsePointCloud(
        static_cast<int>(i), work.data(), work.size(), work.data(), color.data(), color.size()));
    if (cloud) points += cloud->GetPointCount();
    ++i;
  }
  state.counters["points"] = i ? static_cast<double>(points) / i : 0;
}
BENCHMARK(BM_Convert)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames handed over at a scanner rate; the share that never reaches the run loop.
void BM_DroppedFrames(benchmark::State& state) {
  const Frames& f = FramesOf(static_cast<int>(state.range(0)));
  const double fps = static_cast<double>(state.range(1));
  double dropped = 0;
  for (auto _ : state) {
    TempProject project;
    auto engine = MakeEngine(f, project.Path());
    RunLoop loop(*engine);
    const Clock::time_point start = Clock::now();
    const int n = static_cast<int>(f.depth.size());
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(i / fps)));
      engine->setImageInfo(f.colorWidth, f.colorHeight, 3);
      engine->addDepthFrameToPreloadQueue(reinterpret_cast<const uint16_t*>(f.depth[i].data()),
                                          f.depth[i].size() / 2, f.color[i].data(),
                                          f.color[i].size(), 0);
    }
    dropped = 100.0 * (n - loop.Stop()) / n;
  }
  state.counters["dropped_pct"] = dropped;
}
BENCHMARK(BM_DroppedFrames)
    ->ArgsProduct({{320, 640}, {15, 30, 60}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Construction and init on a fresh project folder.
void BM_Init(benchmark::State& state) {
  QN::ParamParser parser;
  QN::SLAMParams::LayerParams(static_cast<QN::AlignMode>(0), static_cast<QN::SLAMTargetType>(0),
                              640, 400, parser);
  for (auto _ : state) {
    state.PauseTiming();
    auto project = std::make_unique<TempProject>();
    state.ResumeTiming();
    auto engine = std::make_unique<QN::SLAMManager>();
    benchmark::DoNotOptimize(engine->init(project->Path().c_str(), parser));
    state.PauseTiming();
    engine.reset();
    project.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Init)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Teardown with two queued frames and three idle fusions (their cache writers running).
void BM_Teardown(benchmark::State& state) {
  const Frames& f = FramesOf(640);
  for (auto _ : state) {
    state.PauseTiming();
    TempProject project;
    auto engine = MakeEngine(f, project.Path());
    for (int k = 0; k < 3; ++k) {
      QN::Fusion::FusionParam param;
      param.fusionId = k;
      param.keepRGBInMemory = false;
      param.previewDensity = 2;
      param.targetInterval = 1;
      param.dataFolder = project.Path() + "/data";
      param.cacheFolder = project.Path() + "/cache";
      auto* fusion = new QN::Fusion(param);
      fusion->Init(RIR::Vector3(0, 0, 0), 1.0, 15, 10, 0.34, 15 * RIR::ONE_RADIAN, 1.0, 10.0, 0.7,
                   true, 2.0, 30, 2, RIR::RegistrateDepthSeqs::OPTIMISE_GROUP, 1, true);
      QN::SLAMManagerProbe::adoptFusion(*engine, fusion);
    }
    for (int k = 0; k < 2; ++k)
      engine->addDepthFrameToPreloadQueue(reinterpret_cast<const uint16_t*>(f.depth[k].data()),
                                          f.depth[k].size() / 2, f.color[k].data(),
                                          f.color[k].size(), 0);
    state.ResumeTiming();
    engine.reset();
  }
}
BENCHMARK(BM_Teardown)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
