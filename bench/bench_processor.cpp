// The frame memory pool between the device thread and the processing thread, the time the
// scan processor's entry points wait for its mutex, and how long stop takes.
//   bench_processor --benchmark_filter=Pool
//   bench_processor --benchmark_filter=EntryWait   (about a minute: texturing pauses 1 s)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "device/pool/threadsafe_queue.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFrames = 10000;
constexpr int kDepthBytes = 1024000;   // 640 x 400, depth and two infrared planes
constexpr int kColourBytes = 921600;   // 640 x 480 RGB

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

struct Percentiles {
  double p50, p99, max;
};
Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  return {at(0.5), at(0.99), v.back()};
}

// Two threads as in a scan: the device thread takes a depth and a colour node per frame and
// hands them over; the processing thread returns each pair one pass late. Arg 0: the pool;
// arg 1: plain new and delete of the same sizes.
void BM_PoolTwoThreads(benchmark::State& state) {
  const bool plain = state.range(0) == 1;
  for (auto _ : state) {
    MemoryPool pool;
    threadsafe_queue<std::pair<ChunkNode*, ChunkNode*>> handOver;
    std::vector<double> takeNs, returnNs;
    takeNs.reserve(2 * kFrames);
    returnNs.reserve(2 * kFrames);
    std::atomic<int> consumed{0};
    std::set<ChunkNode*> seenAfterWarmUp, seenInWarmUp;
    auto take = [&](int bytes) {
      const auto t0 = Clock::now();
      ChunkNode* n = plain ? new ChunkNode(static_cast<unsigned long>(bytes)) : pool.myMalloc(bytes);
      takeNs.push_back(Ns(Clock::now() - t0));
      n->size = static_cast<uint64_t>(bytes);
      n->data[0] = 1;
      return n;
    };
    auto give = [&](ChunkNode* n) {
      const auto t0 = Clock::now();
      if (plain)
        delete n;
      else
        pool.myFree(n);
      returnNs.push_back(Ns(Clock::now() - t0));
    };
    std::atomic<bool> deviceDone{false};
    std::thread device([&] {
      for (int i = 0; i < kFrames; ++i) {
        ChunkNode* d = take(kDepthBytes);
        ChunkNode* c = take(kColourBytes);
        (i < 100 ? seenInWarmUp : seenAfterWarmUp).insert(d);
        (i < 100 ? seenInWarmUp : seenAfterWarmUp).insert(c);
        // At most 3 frames wait, as in the processor's intake; here the device waits instead
        // of dropping, so that every frame passes both threads.
        while (handOver.size() >= 3) std::this_thread::yield();
        handOver.push({d, c});
      }
      deviceDone = true;
    });
    std::thread processing([&] {
      std::pair<ChunkNode*, ChunkNode*> late{nullptr, nullptr};
      for (;;) {
        auto item = handOver.try_pop();
        if (!item) {
          if (deviceDone && handOver.empty()) break;
          std::this_thread::yield();
          continue;
        }
        if (late.first) {
          give(late.first);
          give(late.second);
        }
        late = *item;
        ++consumed;
      }
      give(late.first);
      give(late.second);
    });
    device.join();
    processing.join();
    size_t newNodes = 0;
    for (ChunkNode* n : seenAfterWarmUp) newNodes += seenInWarmUp.count(n) ? 0 : 1;
    const Percentiles t = Of(takeNs), r = Of(returnNs);
    double sumTake = 0, sumReturn = 0;
    for (double v : takeNs) sumTake += v;
    for (double v : returnNs) sumReturn += v;
    state.counters["pair_mean_ns"] = (sumTake + sumReturn) / takeNs.size();
    state.counters["pair_p50_ns"] = t.p50 + r.p50;
    state.counters["take_p50_ns"] = t.p50;
    state.counters["take_p99_ns"] = t.p99;
    state.counters["return_p50_ns"] = r.p50;
    state.counters["return_p99_ns"] = r.p99;
    // Node addresses first seen after the first 100 frames: nodes constructed late (plain
    // new reuses freed addresses, so this counts only distinct buffers there).
    state.counters["late_nodes"] = static_cast<double>(newNodes);
    state.counters["frames_used"] = consumed.load();
    long idle = 0;
    for (int i = 0; i < MemoryPool::kClassCount; ++i)
      idle += pool.idleCount(i) * MemoryPool::getSizeByIndex(i);
    state.counters["idle_MiB"] = plain ? 0.0 : idle / 1048576.0;
  }
}
BENCHMARK(BM_PoolTwoThreads)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct RunningProcessor {
  explicit RunningProcessor(bool viewReady) {
    view.ready = viewReady;
    processor.bindViewPort(&view);
    processor.init({}, nullptr);
    if (viewReady)
      while (processor.status() != KrProcessor::kPreview) std::this_thread::sleep_for(1ms);
  }
  void enter(int status) {
    if (status == 1) return;
    auto* engine = new StandInEngine;
    engine->processing = true;
    engine->scriptProgress({1, 2, 3}, {1, 2, 3}, {1, 2, 3});
    KrProcessorProbe::installEngine(processor, engine);
    KrProcessorProbe::setColourOn(processor, true);
    KrProcessorProbe::changeStatus(processor, status);
  }
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor{&pool};
};

// How long an entry point waits for the processor's mutex in each status: restart (which
// then returns to status 1) and a probe that locks and unlocks as a do-nothing entry point.
// Calls come at random moments, 0 to 50 ms apart.
void BM_EntryWait(benchmark::State& state) {
  const int status = static_cast<int>(state.range(0));
  const bool restart = state.range(1) == 1;
  const int samples = restart ? (status == 8 ? 12 : 25) : 60;
  std::mt19937 random(status);
  for (auto _ : state) {
    RunningProcessor run(true);
    std::vector<double> waitsMs;
    for (int i = 0; i < samples; ++i) {
      run.enter(status);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
      const auto t0 = Clock::now();
      if (restart)
        run.processor.restart();
      else
        KrProcessorProbe::touchLock(run.processor);
      waitsMs.push_back(Ns(Clock::now() - t0) / 1e6);
    }
    const Percentiles p = Of(waitsMs);
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = p.max;
    run.processor.stop();
  }
}
BENCHMARK(BM_EntryWait)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 10, 1), {0, 1}})
    ->ArgNames({"status", "restart"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// stop from call to return, in each status with the view ready (arg 1 = 1), and with a view
// that never becomes ready (the status stays 0).
void BM_StopLatency(benchmark::State& state) {
  const int status = static_cast<int>(state.range(0));
  const bool ready = state.range(1) == 1;
  std::vector<double> ms;
  std::mt19937 random(status);
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      RunningProcessor run(ready);
      if (ready) run.enter(status);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
      const auto t0 = Clock::now();
      run.processor.stop();
      ms.push_back(Ns(Clock::now() - t0) / 1e6);
    }
  }
  const Percentiles p = Of(ms);
  state.counters["p50_ms"] = p.p50;
  state.counters["max_ms"] = p.max;
}
BENCHMARK(BM_StopLatency)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 10, 1), {1}})
    ->Args({0, 0})
    ->ArgNames({"status", "ready"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
