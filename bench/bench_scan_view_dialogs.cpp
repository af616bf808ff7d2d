// The scan view's dialogs on the simulated usb-A5 scanner, streaming as when the user asks for
// a new project or an export:
//  - opening the new-project dialog, construction to its first paint (goal under 100 ms), and
//    the export dialog the same way;
//  - the resident set over 100 openings and closings of the new-project dialog (goal: no
//    growth beyond noise).
// Part of bench_scan_view; run under `xvfb-run -a`, pinned with `taskset -c 0,1`.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

#include "app/Singleton.h"
#include "app/dialogs/ExportModel.h"
#include "app/dialogs/ProjectSettings.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double residentMiBNow() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// As when the user asks for a dialog: a streaming usb-A5 scanner (the dialogs read its
// information) and a window of the application already painted, so the process's first
// window (display connection, fonts) is not counted as the dialog's. Whatever ran before.
void prepare() {
  Singleton& s = Singleton::single;
  if (!s.hasConnectedDevice()) {
    if (!s.device.load()) s.initDevice([](std::chrono::milliseconds) {});
    tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
    s.restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51"));
  }
  static QWidget* window = nullptr;
  if (!window) {
    window = new QWidget;
    window->resize(1260, 902);
    window->show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// Notes the dialog's first paint.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !painted) {
      painted = true;
      at = Clock::now();
    }
    return false;
  }
  bool painted = false;
  Clock::time_point at;
};

struct Opening {
  double built = 0;    // seconds to the end of construction
  double painted = 0;  // seconds to the first paint (0 when none came within 5 s)
};

// Builds the dialog, shows it and runs the event loop until it has painted once, then closes
// it; times from the start of construction.
Opening openToFirstPaint(const std::function<QDialog*()>& make) {
  const Clock::time_point start = Clock::now();
  std::unique_ptr<QDialog> dialog(make());
  const Clock::time_point built = Clock::now();
  FirstPaint paint;
  dialog->installEventFilter(&paint);
  dialog->show();
  QElapsedTimer timer;
  timer.start();
  while (!paint.painted && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  dialog->reject();
  dialog.reset();
  QCoreApplication::processEvents();  // the deferred deletions of the closed window
  Opening o;
  o.built = std::chrono::duration<double>(built - start).count();
  if (paint.painted) o.painted = std::chrono::duration<double>(paint.at - start).count();
  return o;
}

// Manual time: construction to first paint. Counters: the construction's share, and the
// first opening on its own (the first dialog of a process also loads fonts, style and
// pictures).
void timeOpenings(benchmark::State& state, QDialog* (*make)()) {
  prepare();
  double built = 0, first = -1;
  for (auto _ : state) {
    const Opening o = openToFirstPaint(make);
    built += o.built;
    if (first < 0) first = o.painted;
    state.SetIterationTime(o.painted);
  }
  state.counters["construction_ms"] = 1000.0 * built / state.iterations();
  state.counters["first_ms"] = 1000.0 * first;
}

QDialog* makeProjectSettings() { return new ProjectSettings; }
QDialog* makeExportModel() { return new ExportModel; }

void BM_OpenNewProjectDialog(benchmark::State& state) { timeOpenings(state, makeProjectSettings); }
BENCHMARK(BM_OpenNewProjectDialog)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenExportDialog(benchmark::State& state) { timeOpenings(state, makeExportModel); }
BENCHMARK(BM_OpenExportDialog)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten openings first, so that fonts, styles and pictures Qt loads once are in the baseline.
void BM_NewProjectDialogMemory(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) openToFirstPaint(makeProjectSettings);
    const double before = residentMiBNow();
    for (int i = 0; i < 100; ++i) openToFirstPaint(makeProjectSettings);
    const double after = residentMiBNow();
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_growth_MiB"] = after - before;
  }
}
BENCHMARK(BM_NewProjectDialogMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
