// A scan through the main window's buttons on the simulated scanner's object profile, with the
// real engine and 3D view, in the order a user does it:
//  1. the window streaming idle: its resident set;
//  2. New, Start, ORVANE_UI_SCAN_FRAMES frames taken (300 by default) from a scanner streaming
//     at ORVANE_UI_SCAN_FPS (30 by default; the profile's depth streams are rewritten to that
//     rate); the profile moves the scanner one step along its path per frame the engine takes;
//  3. Complete to "Fusing completed", Mesh to "Meshing completed", Texture to "Texturing
//     completed", then Export (ply) to its result box: each step's time and the interface
//     thread's event latency meanwhile (an event posted from another thread every 10 ms, timed
//     until it runs; also while scanning), and the interface events that took 30 ms or more
//     (printed);
//  4. the peak resident set of the scan and its steps, and the resident set after a second New;
//     beside each resident set the heap in use, which tells memory still held from memory the
//     allocator keeps after it was freed.
// Run under `xvfb-run -a`, pinned with `taskset -c 0,1`.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/mainwindow/tests/scan/UiScan.h"
#include "bench/BenchMemory.h"

#ifndef ORVANE_RESOURCES_DIR
#define ORVANE_RESOURCES_DIR ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

int envInt(const char* name, int fallback) {
  return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

// The bundle's object profile with every depth stream at `fps` frames per second, written into
// `folder`; empty when the profile cannot be read.
QString profileAt(int fps, const QString& folder) {
  QFile in(QStringLiteral(ORVANE_RESOURCES_DIR) + "/tzsim/object-scan.json");
  if (!in.open(QIODevice::ReadOnly)) return QString();
  QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
  QJsonArray devices = root.value("devices").toArray();
  for (int d = 0; d < devices.size(); ++d) {
    QJsonObject device = devices[d].toObject();
    QJsonArray streams;
    for (const QJsonValue& s : device.value("depthStreams").toArray()) {
      QJsonArray stream = s.toArray();
      stream[3] = fps;
      if (!streams.contains(stream)) streams.append(stream);
    }
    device["depthStreams"] = streams;
    devices[d] = device;
  }
  root["devices"] = devices;
  const QString path = folder + "/object-scan.json";
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
  out.write(QJsonDocument(root).toJson());
  return path;
}

// Posts an event to the interface thread every 10 ms from a thread of its own and records how
// long each waited before it ran. Events still queued when the probe goes are dropped with its
// receiver.
class LatencyProbe {
 public:
  LatencyProbe() : receiver_(new QObject) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(
            receiver_.get(),
            [this, posted] {
              std::lock_guard<std::mutex> lock(mutex_);
              delays_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~LatencyProbe() {
    stop_ = true;
    thread_.join();
    receiver_.reset();
  }
  // The delays recorded so far, emptied.
  std::vector<double> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    out.swap(delays_);
    return out;
  }

 private:
  std::unique_ptr<QObject> receiver_;  // on the interface thread
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> delays_;
};

// The application object, noting every event the interface thread took 30 ms or more to handle
// (outermost events only), to tell where the latency of the probe comes from.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const Clock::time_point start = Clock::now();
    const QString what = QString("%1 \"%2\" event %3")
                             .arg(receiver->metaObject()->className(), receiver->objectName())
                             .arg(event->type());
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms >= 30) {
      std::lock_guard<std::mutex> lock(mutex_);
      slow_.push_back({ms, what});
    }
    return handled;
  }
  // The slow events since the last call, emptied.
  std::vector<std::pair<double, QString>> takeSlow() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<double, QString>> out;
    out.swap(slow_);
    return out;
  }

 private:
  int depth_ = 0;  // interface thread only
  std::mutex mutex_;
  std::vector<std::pair<double, QString>> slow_;
};

// Prints the step's slow events, grouped by what they were, the costliest first.
void printSlow(const char* step, const std::vector<std::pair<double, QString>>& slow) {
  std::map<QString, std::pair<int, double>> byWhat;  // count, total ms
  for (const auto& s : slow) {
    byWhat[s.second].first += 1;
    byWhat[s.second].second += s.first;
  }
  std::vector<std::pair<double, QString>> rows;
  for (const auto& w : byWhat)
    rows.push_back({w.second.second, QString("%1 x %2").arg(w.second.first).arg(w.first)});
  std::sort(rows.rbegin(), rows.rend());
  std::fprintf(stderr, "slow interface events during %s:\n", step);
  for (size_t i = 0; i < rows.size() && i < 6; ++i)
    std::fprintf(stderr, "  %8.0f ms  %s\n", rows[i].first, rows[i].second.toUtf8().constData());
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * (values.size() - 1))];
}

void BM_UiScanObjectProfile(benchmark::State& state) {
  const int frames = envInt("ORVANE_UI_SCAN_FRAMES", 300);
  const int fps = envInt("ORVANE_UI_SCAN_FPS", 30);
  QTemporaryDir data;
  uiscan::Options options;
  options.profile = profileAt(fps, data.path());
  if (options.profile.isEmpty()) {
    state.SkipWithError("no object profile");
    return;
  }
  for (auto _ : state) {
    uiscan::UiScan scan(options);
    QString why;
    auto failed = [&](const char* step) {
      state.SkipWithError((QString(step) + ": " + why).toUtf8().constData());
    };
    if (!scan.open(&why)) return failed("open");
    uiscan::UiScan::pumpUntil([] { return false; }, 10000);  // streaming, settled
    const double idle = benchmemory::ResidentMiB();
    const double heapIdle = benchmemory::HeapInUseMiB();

    if (!scan.newProject("object", &why)) return failed("New");
    if (!scan.start(&why)) return failed("Start");
    LatencyProbe scanProbe;
    QElapsedTimer scanning;
    scanning.start();
    const bool scanned = uiscan::UiScan::pumpUntil(
        [&] { return scan.scannedFrames() >= frames; }, frames * 1000 / std::max(fps, 1) * 4 + 60000);
    const double scanSeconds = scanning.elapsed() / 1000.0;
    const std::vector<double> scanDelays = scanProbe.take();
    if (!scanned) {
      why = QString::number(scan.scannedFrames()) + " frames";
      return failed("scan");
    }

    // The post-scan steps: the time to each final message and the interface thread's latency.
    struct Step {
      const char* name;
      std::function<bool(QString*)> command;
      int message;  // 0: the command itself waits for the step's end
      double seconds = 0, p50 = 0, p95 = 0, p99 = 0, max = 0;
    } steps[] = {
        {"fuse", [&](QString* w) { return scan.stopAndComplete(w); }, uiscan::kFusingCompleted},
        {"mesh", [&](QString* w) { return scan.mesh(true, w); }, uiscan::kMeshingCompleted},
        {"texture", [&](QString* w) { return scan.texture(w); }, uiscan::kTexturingCompleted},
        {"export", [&](QString* w) { return scan.exportModel(data.path(), "bench", "ply", w); }, 0},
    };
    for (Step& step : steps) {
      LatencyProbe probe;
      uiscan::UiScan::pumpUntil([] { return false; }, 200);
      probe.take();
      auto* app = static_cast<TimingApplication*>(qApp);
      app->takeSlow();
      QElapsedTimer timer;
      timer.start();
      const bool done = step.command(&why);
      if (!done && step.message != 0) return failed(step.name);
      const bool ended = step.message == 0 ? done : scan.waitForMessage(step.message, 1800, &why);
      step.seconds = timer.elapsed() / 1000.0;
      // Probe events queued behind a blocking command run now, with the delay it caused.
      uiscan::UiScan::pumpUntil([] { return false; }, 300);
      const std::vector<double> delays = probe.take();
      printSlow(step.name, app->takeSlow());
      if (!ended) return failed(step.name);
      step.p50 = quantile(delays, 0.5);
      step.p95 = quantile(delays, 0.95);
      step.p99 = quantile(delays, 0.99);
      step.max = quantile(delays, 1.0);
    }
    const double peak = benchmemory::PeakResidentMiB();  // the scan and its post-scan steps
    const double afterScan = benchmemory::ResidentMiB();
    const double heapAfterScan = benchmemory::HeapInUseMiB();

    // A second project: what the first one leaves behind.
    if (!scan.newProject("object2", &why)) return failed("second New");
    uiscan::UiScan::pumpUntil([] { return false; }, 5000);
    const double afterSecondNew = benchmemory::ResidentMiB();
    const double heapAfterSecondNew = benchmemory::HeapInUseMiB();
    // The pages the allocator still keeps from the first project, handed back.
    malloc_trim(0);
    const double trimmedAfterSecondNew = benchmemory::ResidentMiB();

    state.SetIterationTime(steps[0].seconds + steps[1].seconds + steps[2].seconds);
    state.counters["frames"] = frames;
    state.counters["fps"] = fps;
    state.counters["scan_s"] = scanSeconds;
    state.counters["scan_ui_p50_ms"] = quantile(scanDelays, 0.5);
    state.counters["scan_ui_p95_ms"] = quantile(scanDelays, 0.95);
    state.counters["scan_ui_p99_ms"] = quantile(scanDelays, 0.99);
    state.counters["scan_ui_max_ms"] = quantile(scanDelays, 1.0);
    for (const Step& step : steps) {
      const std::string n = step.name;
      state.counters[n + "_s"] = step.seconds;
      state.counters[n + "_ui_p50_ms"] = step.p50;
      state.counters[n + "_ui_p95_ms"] = step.p95;
      state.counters[n + "_ui_p99_ms"] = step.p99;
      state.counters[n + "_ui_max_ms"] = step.max;
    }
    state.counters["rss_idle_MiB"] = idle;
    state.counters["rss_peak_MiB"] = peak;
    state.counters["rss_after_texture_MiB"] = afterScan;
    state.counters["rss_after_second_new_MiB"] = afterSecondNew;
    state.counters["rss_growth_MiB"] = afterSecondNew - idle;
    state.counters["rss_after_second_new_trimmed_MiB"] = trimmedAfterSecondNew;
    state.counters["heap_idle_MiB"] = heapIdle;
    state.counters["heap_after_texture_MiB"] = heapAfterScan;
    state.counters["heap_after_second_new_MiB"] = heapAfterSecondNew;
  }
}
BENCHMARK(BM_UiScanObjectProfile)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // GStreamer keeps its plug-in registry under HOME, which the scan makes temporary: one
  // registry for every run, as a user's machine has.
  if (!qEnvironmentVariableIsSet("GST_REGISTRY"))
    qputenv("GST_REGISTRY", QDir::temp().filePath("orvane_bench_gst_registry.bin").toUtf8());
  TimingApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
