// The application's life as a user sees it, each run a fresh process in a fresh home folder on
// the simulator's default scanner ("usb-A5"): from the process start to its window shown (mapped
// on the X server); closing the window while the scanner streams, from the close request to the
// process's end (the event loop ends at once, so this is the shutdown of the device side, the
// processor and the window); and the same close while the scanner's start is still under way
// (the close waits for that start, which holds the driver for its fixed waits of about 3 s).
// Needs an X display (run-main provides a virtual one).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "app/testsupport/AppProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using app_testsupport::AppProcess;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

struct AppRun {
  QTemporaryDir home;
  AppProcess app{ORVANE_APP_BINARY, {"HOME=" + home.path(), "TZSIM_CONFIG=", "QT_SCALE_FACTOR="}};
};

enum class Measure { StartToWindow, CloseWhileStreaming, CloseDuringDeviceStart };

void Run(benchmark::State& state, Measure measure) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    AppRun run;
    const auto start = Clock::now();
    if (!run.app.start()) {
      state.SkipWithError("the application did not start");
      break;
    }
    const unsigned long window = run.app.waitForWindow("Orvane", 30000);
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    if (measure == Measure::StartToWindow) state.SetIterationTime(Seconds(start));
    if (measure == Measure::CloseWhileStreaming && !run.app.waitForPreviews(window, 30000)) {
      state.SkipWithError("no previews");
      break;
    }
    const auto closing = Clock::now();
    if (!run.app.closeConfirmed(window, 10000)) {
      state.SkipWithError("no close question");
      break;
    }
    const int status = run.app.waitForExit(30000);
    if (measure != Measure::StartToWindow) state.SetIterationTime(Seconds(closing));
    if (status != 0) {
      state.SkipWithError("the application did not end cleanly");
      break;
    }
  }
}

void BM_StartToWindowShown(benchmark::State& state) { Run(state, Measure::StartToWindow); }
void BM_CloseWhileStreaming(benchmark::State& state) { Run(state, Measure::CloseWhileStreaming); }
void BM_CloseDuringDeviceStart(benchmark::State& state) { Run(state, Measure::CloseDuringDeviceStart); }

BENCHMARK(BM_StartToWindowShown)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseWhileStreaming)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseDuringDeviceStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
