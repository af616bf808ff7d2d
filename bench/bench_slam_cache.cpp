// The project folder on disk: the cache writer's file work per frame, a long scan with the
// writer keeping up beside the registration, the cache listing, the reload of cached frames,
// the reopen of a cache with sparse frame indexes and of one beyond the frame cap, and the
// project file. Run it as the scanner host would:
// `taskset -c 0,1 ./bench_slam_cache` (SCAN_SECONDS shortens the long scan, default 300).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "BenchMemory.h"
#include "ScanDepthBench.h"
#include "SlamOrbit.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = fs::temp_directory_path().string() + "/bench_slam_cache_XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A full turn of the orbit (120 frames of 3 degrees), so it can be replayed without a jump.
struct Turn : benchslam::OrbitFrames {
  explicit Turn(int count = 120) : OrbitFrames(count, true) {}
};

// The writer's work for one frame, on one core: the depth file, the JPEG colour file (quality
// 90) and the info file.
void BM_CacheWriterFrameFiles(benchmark::State& state) {
  Turn turn(8);
  benchdepth::PinToOneCore();
  TempDir dir;
  int i = 0;
  for (auto _ : state) {
    const SIM::FrameSet& f = turn.frames[i % 8];
    const std::string stem = dir.path + "/" + QN::Fusion::cacheFileName(0, i, "");
    QN::FileUtils::SaveShortData((stem + ".dph").c_str(), f.depth.data(),
                                 static_cast<int>(f.depth.size()));
    std::vector<uchar> jpeg;
    const cv::Mat image(f.colorHeight, f.colorWidth, CV_8UC3, const_cast<uint8_t*>(f.color.data()));
    cv::imencode(".jpg", image, jpeg, QN::Fusion::sImageEncodeParams);
    QN::FileUtils::SaveByteData((stem + ".img").c_str(), reinterpret_cast<const char*>(jpeg.data()),
                                static_cast<int>(jpeg.size()));
    QN::SLAMFrameFiles::Info info;
    info.pose.InitIdentityTransform();
    info.Serialize((stem + ".inf").c_str());
    ++i;
  }
  state.counters["fps"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CacheWriterFrameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A long scan at 30 frames a second: every second frame kept with colour, two busy threads
// beside the registration and the writer. Colour in memory and resident memory are sampled
// every second.
void BM_CacheLongScan(benchmark::State& state) {
  const char* env = std::getenv("SCAN_SECONDS");
  const double seconds = env ? std::max(5.0, std::atof(env)) : 300.0;
  Turn turn;
  RIR::SetThreadCount(2);
  for (auto _ : state) {
    TempDir dir;
    QN::Fusion::FusionParam param;
    param.previewDensity = static_cast<float>(2 * turn.spacing);
    param.credibleRatio = 0.7f;
    param.fuseColor = true;
    param.keepRGBInMemory = false;
    param.cacheFolder = dir.path;
    auto fusion = std::make_unique<QN::Fusion>(param);
    fusion->setPlMatrix(turn.records.pl);
    fusion->setRTMatrix(turn.records.rt);
    fusion->setPRGBMatrix(turn.records.prgb);
    fusion->setRGBInfo(turn.rig.color.width, turn.rig.color.height, 3);
    fusion->Init(RIR::Vector3(), turn.spacing, 15, 10, 0.34, 15 * RIR::ONE_RADIAN, 1.0, 10.0, 0.7,
                 true, 2 * turn.spacing, 30, 2, RIR::RegistrateDepthSeqs::OPTIMISE_GROUP, 1000,
                 false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int k = 0; k < 2; ++k) {
      busy.emplace_back([&] {
        volatile double x = 1;
        while (!stop) x = x * 1.0000001 + 1e-9;
      });
    }
    std::vector<double> inMemory, residentMb;
    int maxInMemory = 0;
    const long rss0 = ResidentBytes();
    const auto start = Clock::now();
    const double colourBytes = turn.frames[0].color.size();
    const double depthBytes = turn.frames[0].depth.size() * 2.0;
    int frame = 0, kept = 0, refused = 0;
    auto nextSample = start;
    while (Seconds(start, Clock::now()) < seconds) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(33333LL * frame));
      const SIM::FrameSet& f = turn.frames[frame % turn.frames.size()];
      const bool keep = frame % 2 == 0;
      RIR::RegistrateDepthSeqs::DepthParm parm;
      if (fusion->addDepthFrame(frame, turn.Cloud(frame % turn.frames.size()), &parm,
                                f.depth.data(), f.color.data(), static_cast<int>(f.color.size()),
                                0, keep)) {
        kept += keep;
      } else {
        ++refused;
      }
      fusion->checkProcessState();
      ++frame;
      const int held = fusion->getRGBFramesInMemory();
      maxInMemory = std::max(maxInMemory, held);
      if (Clock::now() >= nextSample) {
        inMemory.push_back(held);
        residentMb.push_back((ResidentBytes() - rss0) / 1048576.0);
        nextSample += std::chrono::seconds(1);
      }
    }
    const double elapsed = Seconds(start, Clock::now());
    stop = true;
    for (auto& t : busy) t.join();
    state.counters["frames"] = frame;
    state.counters["kept"] = kept;
    state.counters["refused"] = refused;
    state.counters["fps"] = frame / elapsed;
    state.counters["max_colour_frames_in_memory"] = maxInMemory;
    state.counters["rss_growth_mb"] = residentMb.empty() ? 0 : residentMb.back();
    state.counters["depth_stored_mb"] = kept * depthBytes / 1048576.0;
    state.counters["colour_frame_mb"] = colourBytes / 1048576.0;
    // The curve: resident growth and colour frames held, every tenth sample.
    for (size_t s = 0; s < residentMb.size(); s += std::max<size_t>(1, residentMb.size() / 10)) {
      std::fprintf(stderr, "t=%3zus rss+%.0f MB colour_in_memory=%.0f\n", s, residentMb[s],
                   inMemory[s]);
    }
    fusion.reset();
  }
}
BENCHMARK(BM_CacheLongScan)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The cache listing of 20,000 files.
void BM_CacheListing(benchmark::State& state) {
  TempDir dir;
  fs::create_directories(dir.path + "/cache");
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < 1667; ++i) {
      for (const char* ext : {".dph", ".inf", ".img"}) {
        std::ofstream(dir.path + "/cache/" + QN::Fusion::cacheFileName(f, i, ext));
      }
    }
  }
  QN::SLAMProjFile project;
  project.newProject(dir.path, "p");
  size_t frames = 0;
  for (auto _ : state) {
    QN::SLAMProjFile::CacheFiles files;
    project.getCacheFiles(files);
    frames = 0;
    for (const auto& f : files) frames += f.second.size();
  }
  state.counters["files"] = 3.0 * frames;
}
BENCHMARK(BM_CacheListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reload of one cached frame (640 x 400 depth, info, colour entry).
void BM_CacheSetFrameFiles(benchmark::State& state) {
  Turn turn(1);
  TempDir dir;
  const int count = 200;
  std::vector<QN::SLAMFrameFiles> files(count);
  for (int i = 0; i < count; ++i) {
    const std::string stem = dir.path + "/" + QN::Fusion::cacheFileName(0, i, "");
    files[i] = {stem + ".dph", stem + ".inf", stem + ".img"};
    QN::FileUtils::SaveShortData(files[i].depthPath.c_str(), turn.frames[0].depth.data(),
                                 static_cast<int>(turn.frames[0].depth.size()));
    QN::SLAMFrameFiles::Info info;
    info.pose.InitIdentityTransform();
    info.Serialize(files[i].infoPath.c_str());
  }
  for (auto _ : state) {
    state.PauseTiming();
    QN::Fusion::FusionParam param;
    param.loadedFromCache = true;
    param.fuseColor = true;
    param.keepRGBInMemory = false;
    param.cacheFolder = dir.path;
    auto fusion = std::make_unique<QN::Fusion>(param);
    fusion->setPlMatrix(turn.records.pl);
    fusion->setState(QN::Fusion::STATE_FINISHED);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) fusion->setFrameFiles(i, files[i]);
    state.PauseTiming();
    fusion.reset();
    state.ResumeTiming();
  }
  state.counters["ms_per_frame"] = benchmark::Counter(
      count * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CacheSetFrameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest resident set while it lives, sampled every millisecond: the process's own peak
// (getrusage) keeps whatever an earlier case reached, so it cannot give one reopen's growth.
// Freed pages go back first: a repetition otherwise reused the pages the previous one freed
// and showed 2 MiB of growth instead of 440.
class ResidentPeak {
 public:
  ResidentPeak() : base_((malloc_trim(0), benchmemory::ResidentMiB())), peak_(base_) {
    sampler_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), benchmemory::ResidentMiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ResidentPeak() { Stop(); }
  // The growth over the resident set at construction, in MiB.
  double Stop() {
    if (sampler_.joinable()) {
      stop_ = true;
      sampler_.join();
      peak_ = std::max(peak_.load(), benchmemory::ResidentMiB());
    }
    return peak_ - base_;
  }

 private:
  const double base_;
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// A project folder whose cache holds `frames` frames as the writer names them, every one a
// hard link of one real frame (640 x 400 depth and its info file): `frames` fusion ids with
// one frame each at `index`, or, with index < 0, ids of `perFusion` frames from index 0.
struct LinkedCache {
  TempDir dir;
  QN::SLAMProjFile project;
  QN::st_pl_matrix pl;

  LinkedCache(int frames, int index, int perFusion = 1) {
    Turn turn(1);
    pl = turn.records.pl;
    const std::string cache = dir.path + "/cache";
    fs::create_directories(cache);
    const std::string real = dir.path + "/frame";
    QN::FileUtils::SaveShortData((real + ".dph").c_str(), turn.frames[0].depth.data(),
                                 static_cast<int>(turn.frames[0].depth.size()));
    QN::SLAMFrameFiles::Info info;
    info.stage = 1;
    info.pose.InitIdentityTransform();
    info.Serialize((real + ".inf").c_str());
    for (int k = 0; k < frames; ++k) {
      const int id = index < 0 ? k / perFusion : k;
      const int at = index < 0 ? k % perFusion : index;
      for (const char* ext : {".dph", ".inf"}) {
        fs::create_hard_link(real + ext, cache + "/" + QN::Fusion::cacheFileName(id, at, ext));
      }
    }
    project.newProject(dir.path, "p");
  }

  struct Reopened {
    bool reloaded = false;
    double loadSeconds = 0;
    double growthMiB = 0;  // resident growth since `peak` began
  };
  // A fresh engine on the project folder reloads `files` with the earlier data built, as a
  // project open does. The engine's tear-down is left out of the timing.
  Reopened Reopen(const QN::SLAMProjFile::CacheFiles& files, ResidentPeak& peak,
                  benchmark::State& state) const {
    Reopened result;
    auto engine = std::make_unique<QN::SLAMManager>();
    engine->init(dir.path.c_str(), QN::ParamParser());
    engine->setPlMatrix(pl);
    const auto t0 = Clock::now();
    result.reloaded = engine->loadProjectFrames(files, true);
    result.loadSeconds = Seconds(t0, Clock::now());
    result.growthMiB = peak.Stop();
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
    return result;
  }
};

// Reopening a project whose cache holds N fusion ids of one frame each at the largest frame
// index, as a damaged or renamed cache can: listing, engine set-up and the reload with the
// earlier data built, as a project open does. It should cost what N frames cost, whatever
// their index.
void BM_CacheReopenSparseIds(benchmark::State& state) {
  const int ids = static_cast<int>(state.range(0));
  LinkedCache linked(ids, QN::SLAMFrameFiles::kMaxFrameIndex);
  LinkedCache::Reopened reopened;
  size_t listed = 0;
  for (auto _ : state) {
    ResidentPeak peak;
    QN::SLAMProjFile::CacheFiles files;
    linked.project.getCacheFiles(files);
    listed = 0;
    for (const auto& f : files) listed += f.second.size();
    reopened = linked.Reopen(files, peak, state);
  }
  state.counters["frames"] = static_cast<double>(listed);
  state.counters["reloaded"] = reopened.reloaded;
  state.counters["load_s"] = reopened.loadSeconds;
  state.counters["peak_growth_MiB"] = reopened.growthMiB;
}
BENCHMARK(BM_CacheReopenSparseIds)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A cache of one frame more than a project reopens with (two fusions, hard links of one
// frame): the listing refuses it, and so does the reload when handed such a listing, before
// any frame is read.
void BM_CacheReopenBeyondTheCap(benchmark::State& state) {
  const int frames = QN::SLAMFrameFiles::kMaxCachedFrames + 1;
  LinkedCache linked(frames, -1, (frames + 1) / 2);
  QN::SLAMProjFile::CacheFiles whole;
  for (int k = 0; k < frames; ++k) {
    const int id = k / ((frames + 1) / 2), at = k % ((frames + 1) / 2);
    const std::string stem = linked.dir.path + "/cache/" + QN::Fusion::cacheFileName(id, at, "");
    whole[id][at] = {stem + ".dph", stem + ".inf", ""};
  }
  LinkedCache::Reopened reopened;
  double listingSeconds = 0;
  bool listedAny = true;
  for (auto _ : state) {
    ResidentPeak peak;
    QN::SLAMProjFile::CacheFiles files;
    const auto t0 = Clock::now();
    listedAny = linked.project.getCacheFiles(files);
    listingSeconds = Seconds(t0, Clock::now());
    reopened = linked.Reopen(whole, peak, state);
  }
  state.counters["frames"] = frames;
  state.counters["listing_refused"] = !listedAny;
  state.counters["reload_refused"] = !reopened.reloaded;
  state.counters["listing_ms"] = listingSeconds * 1e3;
  state.counters["load_ms"] = reopened.loadSeconds * 1e3;
  state.counters["peak_growth_MiB"] = reopened.growthMiB;
}
BENCHMARK(BM_CacheReopenBeyondTheCap)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The project file: a scan's items, saved and loaded.
void BM_ProjectSaveLoad(benchmark::State& state) {
  TempDir dir;
  QN::SLAMProjFile project;
  project.newProject(dir.path, "scan");
  const char* ints[] = {"depth_width", "depth_height", "ir_width",    "ir_height",
                        "zmax",        "non_ridig",    "color_type",  "align_type",
                        "target_type", "accuracy_type", "scene_type"};
  for (const char* key : ints) project.setItem(key, 1);
  project.setItem("ptc", "scan.ply");
  project.setItem("mesh", "scan_tex.obj");
  const bool load = state.range(0) == 1;
  project.saveProject();
  for (auto _ : state) {
    if (load) {
      QN::SLAMProjFile other;
      benchmark::DoNotOptimize(other.loadProject(dir.path, "scan"));
    } else {
      benchmark::DoNotOptimize(project.saveProject());
    }
  }
}
BENCHMARK(BM_ProjectSaveLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
