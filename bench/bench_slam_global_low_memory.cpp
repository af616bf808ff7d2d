// The low-memory global fusion against the full one on the same 300-frame scan as
// bench_slam_global. Each run happens in a child process of its own that renders and scans
// the orbit, gives freed memory back (malloc_trim), resets the kernel's resident high-water
// mark, then runs the fusion alone: its peak is the run's own plus the scanned engine, with no
// earlier run's pages in it. A sampling thread (every 2 ms) backs the mark up where the reset
// is refused. Meant to run under `taskset -c 0,1`.
//
// Counters: wall seconds of the run, resident memory at its start and its peak (MB) and the
// difference (the run's own) with the progress value at the peak and the run's own peak
// before the shared final consolidation (progress 95), RMS distance (mm) of the final cloud to the true surface, and in
// BM_Ratios the low-memory figures over the full ones.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "SlamGlobalScan.h"
#include "scan/slam/SLAMManager.h"

namespace {

using Probe = QN::SLAMManagerGlobalProbe;
using benchslam::Clock;
using benchslam::Since;

// A line "<key>: <n> kB" of /proc/self/status, in MB; -1 when missing.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atof(line.c_str() + n + 1) / 1024.0;
  return -1;
}

struct RunFigures {
  int ok = 0;
  double seconds = -1;
  double startMb = -1;
  double peakMb = -1;
  double rmsMm = -1;
  double points = 0;
  int peakProgress = -1;  // the run's progress when the sampler saw its peak
  double fusionPeakMb = -1;  // the sampled peak before the final consolidation (progress 95)
};

// Runs `fuse` on a freshly scanned engine in a child process and returns its figures.
RunFigures RunInChild(const std::function<bool(QN::SLAMManager&)>& fuse) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunFigures r;
    QN::SLAMManager& engine = *benchslam::GetScan().engine;
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    r.startMb = StatusMb("VmRSS");
    std::atomic<bool> stop{false};
    std::atomic<double> sampled{r.startMb};
    std::thread sampler([&] {
      while (!stop) {
        const double now = StatusMb("VmRSS");
        if (engine.getGlobalFuesProgress() < 95) r.fusionPeakMb = std::max(r.fusionPeakMb, now);
        if (now > sampled) {
          sampled = now;
          r.peakProgress = engine.getGlobalFuesProgress();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const Clock::time_point t = Clock::now();
    r.ok = fuse(engine);
    r.seconds = Since(t);
    stop = true;
    sampler.join();
    r.peakMb = std::max(StatusMb("VmHWM"), sampled.load());
    RIR::PointCloud* cloud = Probe::finalCloud(engine);
    r.rmsMm = r.ok && cloud ? benchslam::EngineCloudRms(*cloud) : -1;
    r.points = cloud ? cloud->GetPointCount() : 0;
    const ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  RunFigures r;
  const ssize_t got = pid > 0 ? read(fds[0], &r, sizeof r) : 0;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return got == static_cast<ssize_t>(sizeof r) ? r : RunFigures{};
}

std::map<std::string, RunFigures>& Results() {
  static std::map<std::string, RunFigures> results;
  return results;
}

void Report(benchmark::State& state, const RunFigures& r) {
  state.counters["ok"] = r.ok;
  state.counters["run_s"] = r.seconds;
  state.counters["start_rss_mb"] = r.startMb;
  state.counters["peak_rss_mb"] = r.peakMb;
  state.counters["run_peak_mb"] = r.peakMb - r.startMb;
  state.counters["rms_mm"] = r.rmsMm;
  state.counters["points"] = r.points;
  state.counters["peak_at_progress"] = r.peakProgress;
  state.counters["fusion_peak_mb"] = r.fusionPeakMb - r.startMb;
}

void Measure(benchmark::State& state, const char* name,
             const std::function<bool(QN::SLAMManager&)>& fuse) {
  RunFigures r;
  for (auto _ : state) {
    r = RunInChild(fuse);
    state.SetIterationTime(std::max(r.seconds, 1e-9));
  }
  Results()[name] = r;
  Report(state, r);
}

// The global fusion as the scan processor's fuse task runs it.
void BM_GlobalFuse(benchmark::State& state) {
  Measure(state, "full", [](QN::SLAMManager& e) { return e.generatePointCloud(); });
}
BENCHMARK(BM_GlobalFuse)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

void BM_GlobalFuseLowMemory(benchmark::State& state) {
  Measure(state, "low", [](QN::SLAMManager& e) { return e.globalFuseLowMemory(); });
}
BENCHMARK(BM_GlobalFuseLowMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// Low-memory over full: the run's own peak memory (goal at most 0.5), the peak with the
// scanned engine, the wall time (goal at most 1.3) and the RMS (goal within 10 %).
void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  const RunFigures& full = Results()["full"];
  const RunFigures& low = Results()["low"];
  auto ratio = [](double a, double b) { return b > 0 ? a / b : -1; };
  state.counters["run_peak_ratio"] =
      ratio(low.peakMb - low.startMb, full.peakMb - full.startMb);
  state.counters["peak_rss_ratio"] = ratio(low.peakMb, full.peakMb);
  state.counters["fusion_peak_ratio"] =
      ratio(low.fusionPeakMb - low.startMb, full.fusionPeakMb - full.startMb);
  state.counters["time_ratio"] = ratio(low.seconds, full.seconds);
  state.counters["rms_ratio"] = ratio(low.rmsMm, full.rmsMm);
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
