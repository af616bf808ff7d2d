// From the simulated scanner's arrival report to the first preview painted, through the real
// chain: the SDK's report, the hot-plug watcher, the Singleton's restart, the driver's start,
// the frame thread, a preview sampler and a CameraView on screen (run under xvfb-run without a
// display). The driver's fixed waits (2 s before connecting, 1.12 s in the usb-A5 set-up) are
// either skipped (argument 0) or slept and subtracted (argument 1); the figure is the time
// beyond them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/Singleton.h"
#include "app/widgets/CameraView.h"
#include "device/Discovery.h"
#include "platform/tz_sim/Controller.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A CameraView that notes when it first paints a picture.
class TimedView : public CameraView {
 public:
  void reset() {
    on_update_image(QPixmap(), false);
    painted = Clock::time_point();
  }
  Clock::time_point painted;

 protected:
  void paintEvent(QPaintEvent* event) override {
    CameraView::paintEvent(event);
    if (!currentImage().isNull() && painted == Clock::time_point()) painted = Clock::now();
  }
};

// Runs the user-interface thread's events until the condition holds; false after 20 s.
template <typename Condition>
bool RunEventsUntil(Condition condition) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void BM_ArrivalToFirstPreview(benchmark::State& state) {
  const bool sleepFixedWaits = state.range(0) != 0;
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  QDir().mkpath(home.path() + "/tessarydata/config");
  Singleton& s = Singleton::single;
  s.configure.init();

  // The default usb-A5 scanner (JPEG colour, depth with infrared), absent until plugged.
  tzsim::Configuration config = tzsim::DefaultConfiguration();
  config.devices[0].markers = false;
  config.devices[0].present = false;
  tzsim::Controller::Configure(config);
  tzsim::Controller::SetAllowedLocalRoot(home.path().toStdString());
  const std::string name = config.devices[0].name;

  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* color = new TimedView;
  auto* depth = new TimedView;
  layout->addWidget(color);
  layout->addWidget(depth);
  window.resize(1280, 480);
  window.show();
  RunEventsUntil([&] { return color->previewSize().width() > 0; });

  std::atomic<long long> fixedWaitUs{0};
  s.initDevice([&](std::chrono::milliseconds ms) {
    const bool fixed = ms.count() == 2000 || ms.count() == 1120;
    if (fixed) fixedWaitUs += std::chrono::duration_cast<std::chrono::microseconds>(ms).count();
    if (!fixed || sleepFixedWaits) std::this_thread::sleep_for(ms);
  });
  s.bindView(color, depth, nullptr);
  std::atomic<long long> reportedNs{0}, startedNs{0};
  QObject::connect(s.discovery, &Discovery::updateui, [&](int, int value, QString) {
    if (value == 0) reportedNs = Clock::now().time_since_epoch().count();
  });
  QObject::connect(s.discovery, &Discovery::connectDevice, [&] { startedNs = Clock::now().time_since_epoch().count(); });

  std::vector<double> toReport, start, toPaint, both;
  for (auto _ : state) {
    color->reset();
    depth->reset();
    reportedNs = startedNs = 0;
    fixedWaitUs = 0;
    const auto plugged = Clock::now();
    tzsim::Controller::Plug(name);
    if (!RunEventsUntil([&] { return color->painted != Clock::time_point() || depth->painted != Clock::time_point(); })) {
      state.SkipWithError("no preview painted");
      break;
    }
    const auto first = std::min(color->painted == Clock::time_point() ? Clock::time_point::max() : color->painted,
                                depth->painted == Clock::time_point() ? Clock::time_point::max() : depth->painted);
    RunEventsUntil([&] { return color->painted != Clock::time_point() && depth->painted != Clock::time_point(); });
    const auto waits = std::chrono::microseconds(fixedWaitUs.load());
    const auto skipped = sleepFixedWaits ? waits : std::chrono::microseconds(0);
    const auto reported = Clock::time_point(Clock::duration(reportedNs.load()));
    const auto started = Clock::time_point(Clock::duration(startedNs.load()));
    state.SetIterationTime(std::chrono::duration<double>(first - plugged - skipped).count());
    toReport.push_back(Ms(reported - plugged));
    start.push_back(Ms(started - reported - skipped));
    toPaint.push_back(Ms(first - started));
    both.push_back(Ms(std::max(color->painted, depth->painted) - plugged - skipped));

    tzsim::Controller::Unplug(name);
    RunEventsUntil([&] { return !s.hasConnectedDevice(); });
    // Pictures still queued from the stream that ended.
    const auto drained = Clock::now() + std::chrono::milliseconds(50);
    RunEventsUntil([&] { return Clock::now() > drained; });
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / v.size();
  };
  // Where the time goes: the report's delivery, the driver's start (set-up commands, parameter
  // downloads, streams), and its end to the first picture on screen.
  state.counters["report_ms"] = mean(toReport);
  state.counters["start_ms"] = mean(start);
  state.counters["first_frame_to_paint_ms"] = mean(toPaint);
  state.counters["both_views_ms"] = mean(both);
  state.counters["fixed_waits_s"] = fixedWaitUs.load() / 1e6;

  s.uninit();
  tzsim::Controller::SetAllowedLocalRoot("");
}
BENCHMARK(BM_ArrivalToFirstPreview)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrivalToFirstPreview)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
