// The frame memory pool between the device thread and the processing thread, the time the
// scan processor's entry points wait for its mutex, and how long stop takes.
//   bench_processor --benchmark_filter=Pool
//   bench_processor --benchmark_filter=EntryWait   (about a minute: texturing pauses 1 s)
//   bench_processor --benchmark_filter=Post
//   taskset -c 0,1 bench_processor --benchmark_filter=Stress   (PROC_STRESS_SECONDS, default 60)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// A frame node as the device thread fills it: 640 x 400 depth with both infrared planes
// (format 3) or 640 x 480 colour.
ChunkNode* FrameNode(MemoryPool& pool, bool depth, int timestamp) {
  ChunkNode* n = pool.myMalloc(depth ? kDepthBytes : kColourBytes);
  n->kind = depth ? 3 : 0;
  n->width = 640;
  n->height = depth ? 400 : 480;
  n->size = static_cast<uint64_t>(depth ? kDepthBytes : kColourBytes);
  n->timestamp = timestamp;
  return n;
}

// post on the device thread: a 640 x 400 depth frame with both infrared planes (distance and
// queueing) or a 640 x 480 colour frame (no view bound: no background copy). Arg 1 = 1: a
// processing thread pairs at the same time, so post also waits for the pairing lock.
void BM_Post(benchmark::State& state) {
  const bool depthFrames = state.range(0) == 0;
  const bool pairing = state.range(1) == 1;
  MemoryPool pool;
  KrProcessor processor(&pool);
  KrProcessorProbe::setColourOn(processor, true);
  KrProcessorProbe::setTimestampMode(processor, 2);
  KrProcessorProbe::setRunning(processor, true);
  {  // the distance samples: valid, so every visited sample counts
    ChunkNode* n = pool.myMalloc(kDepthBytes);
    for (size_t i = 0; i < kDepthBytes / 2; ++i) reinterpret_cast<uint16_t*>(n->data)[i] = 3000;
    pool.myFree(n);
  }
  processor.init({{"zmax", "1000"}}, [](notify_object, std::function<void()>) {});
  processor.stop();
  KrProcessorProbe::setRunning(processor, true);

  std::atomic<bool> done{false};
  std::thread pairer;
  if (pairing) {
    pairer = std::thread([&] {
      int t = 0;
      while (!done) {
        // Partners for the frames posted below, so that a pass really pairs.
        for (int k = 0; k < 2; ++k) processor.post(FrameNode(pool, !depthFrames, t += 10));
        ChunkNode* d = nullptr;
        ChunkNode* c = nullptr;
        KrProcessorProbe::fetchFrame(processor, &d, &c);
        pool.myFree(d);
        pool.myFree(c);
      }
    });
  }
  std::vector<double> ns;
  int t = 0;
  for (auto _ : state) {
    ChunkNode* n = FrameNode(pool, depthFrames, t += 10);
    const auto t0 = Clock::now();
    processor.post(n);
    ns.push_back(Ns(Clock::now() - t0));
  }
  done = true;
  if (pairer.joinable()) pairer.join();
  processor.clearQueueData();
  KrProcessorProbe::setRunning(processor, false);
  const Percentiles p = Of(ns);
  state.counters["p50_us"] = p.p50 / 1000;
  state.counters["p99_us"] = p.p99 / 1000;
  state.counters["max_us"] = p.max / 1000;
}
BENCHMARK(BM_Post)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"colour", "pairing"})
    ->Iterations(20000)
    ->UseRealTime();

// 30 fps depth and 30 fps colour in mode 2 from a device thread, a processing thread pairing
// 25 times a second, for PROC_STRESS_SECONDS (default 60). Pin to two cores with taskset.
void BM_Stress(benchmark::State& state) {
  const char* env = std::getenv("PROC_STRESS_SECONDS");
  const double seconds = env ? std::atof(env) : 60.0;
  for (auto _ : state) {
    MemoryPool pool;
    KrProcessor processor(&pool);
    KrProcessorProbe::setColourOn(processor, true);
    KrProcessorProbe::setTimestampMode(processor, 2);
    KrProcessorProbe::setRunning(processor, true);
    const long startOutstanding = pool.outstanding();
    std::atomic<bool> done{false};
    std::atomic<long> posted{0};
    std::thread device([&] {
      const auto start = Clock::now();
      for (int i = 0; !done; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * i);
        const int t = static_cast<int>(i * 33.333);
        ChunkNode* d = FrameNode(pool, true, t);
        std::memset(d->data, 0, 2 * 640 * 400);
        processor.post(d);
        processor.post(FrameNode(pool, false, t + 7));
        ++posted;
      }
    });
    long pairs = 0;
    const auto start = Clock::now();
    for (int pass = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++pass) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * pass);
      ChunkNode* d = nullptr;
      ChunkNode* c = nullptr;
      if (KrProcessorProbe::fetchFrame(processor, &d, &c) && d) ++pairs;
      pool.myFree(d);
      pool.myFree(c);
    }
    done = true;
    device.join();
    const long queued = static_cast<long>(KrProcessorProbe::queuedFrames(processor));
    processor.clearQueueData();
    KrProcessorProbe::setRunning(processor, false);
    state.counters["frames_posted"] = static_cast<double>(posted.load());
    state.counters["pairs"] = static_cast<double>(pairs);
    // Depth frames not paired: dropped by the cap of 3 (or unpaired) or still queued at the end.
    state.counters["depth_not_paired"] = static_cast<double>(posted.load() - pairs);
    state.counters["queued_at_end"] = static_cast<double>(queued);
    state.counters["outstanding_change"] = static_cast<double>(pool.outstanding() - startOutstanding);
  }
}
BENCHMARK(BM_Stress)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
