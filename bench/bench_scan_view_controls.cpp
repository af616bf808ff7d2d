// The scan view's scanner set-up as the user-interface thread lives it, on the simulated
// scanner with the product's waits:
//  - New's set-up of an "A5" scanner (setScanConfigParam), alternating Feature at High
//    Accuracy and Body, so every project writes its distances and switches the stream size
//    (waits 1.12 s and 10 ms);
//  - a reconnection (onConnectDevice) whose frame-time change starts from a frame time of
//    15000 (0.355 s), with the 10 ms and 50 ms around it, the exposure's 10 ms and, with a
//    colour camera, automatic colour exposure's 50 ms.
// Counters: the time the call blocks the thread, the waits it specifies, the time the waits
// really took, and what is left beyond them (scanner calls, settings file, widgets).
// Run under `xvfb-run -a`, pinned with `taskset -c 0,1`, in bench_scan_view.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void writeControlSettings() {
  const QString path = QDir::homePath() + "/tessarydata/config/config.xml";
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write("<config><thresholdFeature>10</thresholdFeature><thresholdBody>12</thresholdBody>"
          "<gainFeature>4</gainFeature><gainBody>6</gainBody><multiFrameFusion>1</multiFrameFusion>"
          "<zmin>150</zmin><zmax>400</zmax><dmax>300</dmax><dmin>150</dmin><gainMax>10</gainMax>"
          "<exposureDefaults>13000</exposureDefaults><exposureMax></exposureMax><hdr>0</hdr>"
          "<brightness>0</brightness></config>");
  f.close();
  Singleton::single.configure.init();
}

// The Singleton's driver streaming from one simulated scanner of this serial.
bool connectScanner(const std::string& serial) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile("bench", serial);
  p.depthFrameTime = 15000;
  // The driver first: configuring the simulator then ends the watcher's hot-plug reports, so
  // none restarts the driver during the measurement.
  Singleton& s = Singleton::single;
  if (!s.device.load()) s.initDevice();
  tzsim::testing::ConfigureOne(p);
  return s.restartDevice(tzsim::testing::RecordFor(serial));
}

// A view whose waits are real and timed.
struct TimedView {
  TimedView() {
    view.setSleepFunction([this](std::chrono::microseconds time) {
      const Clock::time_point start = Clock::now();
      std::this_thread::sleep_for(time);
      slept += Clock::now() - start;
    });
  }
  TavView view;
  Clock::duration slept{};
};

void report(benchmark::State& state, double blocked, double slept, double specified, int runs) {
  state.counters["blocked_s"] = blocked / runs;
  state.counters["specified_waits_s"] = specified;
  state.counters["waits_took_s"] = slept / runs;
  state.counters["beyond_waits_ms"] = (blocked / runs - specified) * 1e3;
  state.counters["work_ms"] = (blocked - slept) / runs * 1e3;
}

void BM_NewScannerSetUpA5(benchmark::State& state) {
  writeControlSettings();
  if (!connectScanner("SIMSCANNER0010A51")) {
    state.SkipWithError("no scanner");
    return;
  }
  TimedView timed;
  double blocked = 0;
  int runs = 0;
  for (auto _ : state) {
    std::map<QString, QString> params = {{"method", runs % 2 ? "4" : "0"}, {"width", "640"},
                                         {"height", "400"}, {"ir_width", "640"}, {"ir_height", "400"}};
    const Clock::time_point start = Clock::now();
    timed.view.setScanConfigParam(1, params);
    const double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    blocked += took;
    ++runs;
  }
  report(state, blocked, seconds(timed.slept), 1.13, runs);
  if (KrDevice* d = Singleton::single.device.load()) d->stop();
}
BENCHMARK(BM_NewScannerSetUpA5)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Argument: 1 a scanner with a colour camera, 0 one without.
void BM_Reconnection(benchmark::State& state) {
  const bool colour = state.range(0) != 0;
  writeControlSettings();
  if (!connectScanner(colour ? "SIMSCANNER0010A51" : "SIMSCANNER0010A50")) {
    state.SkipWithError("no scanner");
    return;
  }
  TimedView timed;
  std::shared_ptr<tz::ICamera> camera = Singleton::single.device.load()->cameraHandle();
  double blocked = 0;
  int runs = 0;
  for (auto _ : state) {
    // An exposure far from the default, so the frame time has to move (to 15000 each time).
    camera->setProperty(tz::STREAM_TYPE_DEPTH, 1, 3000.0f);
    const Clock::time_point start = Clock::now();
    timed.view.onConnectDevice();
    const double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    blocked += took;
    ++runs;
  }
  // 0.355 s frame-time wait, 10 ms and 50 ms after it, 10 ms after the exposure, and 50 ms
  // after automatic colour exposure.
  report(state, blocked, seconds(timed.slept), colour ? 0.475 : 0.425, runs);
  if (KrDevice* d = Singleton::single.device.load()) d->stop();
}
BENCHMARK(BM_Reconnection)->Arg(1)->Arg(0)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
