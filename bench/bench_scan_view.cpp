// The scan view's figures, in the order they happen in a process:
//  1. start-up: process start to the scan view painted, and the simulated usb-A5 scanner's first
//     colour and depth previews painted in it (beyond the driver's fixed waits);
//  2. notifications: distances at 30 per second from a device-like thread and a message every
//     200 ms from a processor-like thread while the scanner streams: delay to the effect on the
//     interface thread, the length of the view's queue, and the resident set and its growth;
//  3. building the scan view (form, construction, first paint without the 3D view's OpenGL
//     set-up), and the 3D view's first frame on its own;
//  4. the main window on the driver's real fixed waits: from the window shown to the interface
//     thread free after its start-up step (the 500 ms timer and the discovery's start-up), from
//     the simulator's "added" report to the first previews, and from Switch in the device list
//     to the other scanner's first previews;
//  5. the same start-up step with an update server that answers after 4 s: the interface thread
//     free after the timer (the check runs on its own thread) and its longest stall meanwhile.
// Run under `xvfb-run -a`, pinned with `taskset -c 0,1`; ORVANE_SCAN_VIEW_SECONDS shortens the
// notification run (60 s by default).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/Singleton.h"
#include "app/scanview/DeviceRefresh.h"
#include "app/scanview/TavView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/widgets/CameraView.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "support/HttpClient.h"
#include "support/testsupport/TestHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22 (start time in clock ticks since boot) counts from after the command's ")".
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec + now.tv_nsec * 1e-9 - std::stod(field) / sysconf(_SC_CLK_TCK);
}

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void pumpUntil(int milliseconds, const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds && !(done && done()))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Counts paints of a widget once it holds an image.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(CameraView* view) : view_(view) { view->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !view_->currentImage().isNull() && !painted) {
      painted = true;
      at = Clock::now();
    }
    return false;
  }
  bool painted = false;
  Clock::time_point at;

 private:
  CameraView* view_;
};

void writeSettings(const QString& home) {
  const QString path = home + "/tessarydata/config/config.xml";
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write("<config><dmin>150</dmin><dmax>300</dmax><countdown>3</countdown><appType>A</appType>"
          "<timestampFlag>2</timestampFlag><zmax>800</zmax></config>");
  f.close();
}

TavView* liveView = nullptr;  // the view of the start-up run, streaming for the rest

void BM_StartUpOnSimulatedScanner(benchmark::State& state) {
  for (auto _ : state) {
    const double appReady = secondsSinceProcessStart();
    tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
    Singleton& s = Singleton::single;
    s.configure.init();
    s.initDevice();  // the driver's real fixed waits
    const double deviceMade = secondsSinceProcessStart();
    liveView = new TavView;
    const double viewBuilt = secondsSinceProcessStart();
    liveView->resize(1260, 902);
    liveView->show();
    PaintWatch colour(liveView->findChild<CameraView*>("colorCameraView"));
    PaintWatch depth(liveView->findChild<CameraView*>("depthCameraView"));
    bool shown = false;
    struct Watch : QObject {
      bool* flag;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) *flag = true;
        return false;
      }
    } viewPaint;
    viewPaint.flag = &shown;
    liveView->installEventFilter(&viewPaint);
    pumpUntil(5000, [&] { return shown; });
    const double painted = secondsSinceProcessStart();
    liveView->removeEventFilter(&viewPaint);

    // The hot-plug thread starts the driver while the interface runs.
    const Clock::time_point start = Clock::now();
    std::atomic<bool> started{false};
    std::thread plug([&] {
      s.restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51"));
      started = true;
    });
    pumpUntil(20000, [&] { return colour.painted && depth.painted; });
    plug.join();
    const double firstPreview =
        std::chrono::duration<double>(std::max(colour.at, depth.at) - start).count();
    state.SetIterationTime(painted);
    state.counters["to_view_painted_s"] = painted;
    // Where the start-up goes: the application object, the driver, the view, the first paint.
    state.counters["app_s"] = appReady;
    state.counters["driver_s"] = deviceMade - appReady;
    state.counters["view_s"] = viewBuilt - deviceMade;
    state.counters["paint_s"] = painted - viewBuilt;
    state.counters["to_previews_s"] = firstPreview;
    state.counters["previews_beyond_fixed_waits_s"] = firstPreview - 3.12;
    state.counters["rss_MiB"] = residentMiB();
  }
}
BENCHMARK(BM_StartUpOnSimulatedScanner)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_NotificationsUnderLoad(benchmark::State& state) {
  if (!liveView) {
    state.SkipWithError("no live view");
    return;
  }
  const int seconds = qEnvironmentVariableIsSet("ORVANE_SCAN_VIEW_SECONDS")
                          ? qEnvironmentVariableIntValue("ORVANE_SCAN_VIEW_SECONDS")
                          : 60;
  for (auto _ : state) {
    std::mutex mutex;
    std::deque<Clock::time_point> zoneSent, messageSent;
    std::vector<double> delays;  // milliseconds
    QObject::connect(liveView, &TavView::updatemessage, liveView,
                     [&](int code) {
                       if (code == 0) return;
                       std::lock_guard<std::mutex> lock(mutex);
                       if (messageSent.empty()) return;
                       delays.push_back(std::chrono::duration<double, std::milli>(
                                            Clock::now() - messageSent.front()).count());
                       messageSent.pop_front();
                     },
                     Qt::DirectConnection);
    // Queued behind the view's own zone slot: runs right after the labels changed.
    QObject::connect(liveView, &TavView::updatezmax, liveView,
                     [&](int) {
                       std::lock_guard<std::mutex> lock(mutex);
                       if (zoneSent.empty()) return;
                       delays.push_back(std::chrono::duration<double, std::milli>(
                                            Clock::now() - zoneSent.front()).count());
                       zoneSent.pop_front();
                     },
                     Qt::QueuedConnection);

    std::atomic<bool> stop{false};
    std::atomic<size_t> maxQueue{0};
    auto noteQueue = [&] {
      const size_t n = liveView->pendingUiActions();
      size_t seen = maxQueue.load();
      while (n > seen && !maxQueue.compare_exchange_weak(seen, n)) {
      }
    };
    std::thread device([&] {
      int i = 0;
      auto next = Clock::now();
      while (!stop.load()) {
        notify_object n;
        n.code = notify_object::kDistance;
        n.value = i++ % 2 ? 120 : 260;  // a change of zone every time: the heaviest path
        {
          std::lock_guard<std::mutex> lock(mutex);
          zoneSent.push_back(Clock::now());
        }
        liveView->onNotification(n, nullptr);
        noteQueue();
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
    });
    std::thread processor([&] {
      int i = 0;
      auto next = Clock::now();
      while (!stop.load()) {
        notify_object n;
        n.code = i++ % 2 ? 0x10004 : 0x10005;
        {
          std::lock_guard<std::mutex> lock(mutex);
          messageSent.push_back(Clock::now());
        }
        liveView->onNotification(n, nullptr);
        noteQueue();
        next += std::chrono::milliseconds(200);
        std::this_thread::sleep_until(next);
      }
    });
    pumpUntil(5000, nullptr);  // warm-up
    const double rssStart = residentMiB();
    {
      std::lock_guard<std::mutex> lock(mutex);
      delays.clear();
      maxQueue = 0;
    }
    pumpUntil(seconds * 1000 - 5000, nullptr);
    const double rssEnd = residentMiB();
    stop = true;
    device.join();
    processor.join();
    pumpUntil(200, nullptr);
    QObject::disconnect(liveView, &TavView::updatemessage, liveView, nullptr);
    QObject::disconnect(liveView, &TavView::updatezmax, liveView, nullptr);
    // The view's own queued zone slot was disconnected with the others: restore it.
    QObject::connect(liveView, &TavView::updatezmax, liveView, &TavView::on_update_distance,
                     Qt::QueuedConnection);

    std::lock_guard<std::mutex> lock(mutex);
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays.empty() ? 0.0 : delays[static_cast<size_t>(q * (delays.size() - 1))]; };
    state.SetIterationTime(seconds);
    state.counters["notifications"] = static_cast<double>(delays.size());
    state.counters["delay_p50_ms"] = at(0.5);
    state.counters["delay_p95_ms"] = at(0.95);
    state.counters["delay_max_ms"] = delays.empty() ? 0.0 : delays.back();
    state.counters["queue_max"] = static_cast<double>(maxQueue.load());
    state.counters["rss_streaming_MiB"] = rssStart;
    state.counters["rss_growth_MiB"] = rssEnd - rssStart;
  }
}
BENCHMARK(BM_NotificationsUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StopStreaming(benchmark::State& state) {
  for (auto _ : state) {
    if (KrDevice* d = Singleton::single.device.load()) d->stop();
    delete liveView;
    liveView = nullptr;
  }
}
BENCHMARK(BM_StopStreaming)->Iterations(1)->Unit(benchmark::kMillisecond);

// setupUi, construction and the first paint; the 3D view is left out of the paint (its OpenGL
// set-up is measured below).
void BM_BuildScanView(benchmark::State& state) {
  QImage target(1260, 902, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    TavView view;
    view.resize(1260, 902);
    view.findChild<QWidget*>("modelView")->setVisible(false);
    QPainter painter(&target);
    view.render(&painter);
    painter.end();
    benchmark::DoNotOptimize(target.bits());
  }
}
BENCHMARK(BM_BuildScanView)->Unit(benchmark::kMillisecond);

// The 3D view's first frame in a shown scan view: its OpenGL set-up and one frame.
void BM_ModelViewFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<TavView>();
    view->resize(1260, 902);
    view->show();
    pumpUntil(200, nullptr);
    auto* gl = qobject_cast<QOpenGLWidget*>(view->findChild<QWidget*>("modelView"));
    state.ResumeTiming();
    QImage frame = gl->grabFramebuffer();
    benchmark::DoNotOptimize(frame.bits());
  }
}
BENCHMARK(BM_ModelViewFirstFrame)->Iterations(5)->Unit(benchmark::kMillisecond);

// Both previews of the view painted since the watches were made; false after the time.
bool waitForPreviews(TavView* view, int milliseconds, Clock::time_point* at) {
  PaintWatch colour(view->findChild<CameraView*>("colorCameraView"));
  PaintWatch depth(view->findChild<CameraView*>("depthCameraView"));
  pumpUntil(milliseconds, [&] { return colour.painted && depth.painted; });
  *at = std::max(colour.at, depth.at);
  return colour.painted && depth.painted;
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_MainWindowOnSimulatedScanners(benchmark::State& state) {
  for (auto _ : state) {
    Singleton& s = Singleton::single;
    s.uninit();
    // Two scanners that arrive only when plugged: the USB one first, the network one to switch to.
    tzsim::Configuration config;
    tzsim::DeviceProfile usb = tzsim::testing::QuickProfile("usb-A5", "SIMSCANNER0010A51");
    usb.present = false;
    tzsim::DeviceProfile network = tzsim::testing::QuickProfile("wifi-A5", "SIMSCANNER0020A51");
    network.address = "192.168.10.20";
    network.present = false;
    config.devices = {usb, network};
    tzsim::Controller::Configure(config);
    s.initDevice();  // the driver's real fixed waits

    const Clock::time_point building = Clock::now();
    MainWindow window;
    const Clock::time_point built = Clock::now();  // the 500 ms timer runs from here
    Clock::time_point initDone{};
    // Connected after the window's own slot, so this runs once onInitUi has returned.
    QObject::connect(&window.startTimer(), &QTimer::timeout, [&] { initDone = Clock::now(); });
    window.show();
    const Clock::time_point shown = Clock::now();
    pumpUntil(5000, [&] { return initDone != Clock::time_point{}; });

    const Clock::time_point plugged = Clock::now();
    tzsim::Controller::Plug("usb-A5");
    Clock::time_point firstPreview{};
    const bool previews = waitForPreviews(window.scanView(), 20000, &firstPreview);

    tzsim::Controller::Plug("wifi-A5");
    pumpUntil(300, nullptr);
    DeviceRefresh dialog(&window);
    QComboBox* list = dialog.findChild<QComboBox*>("comboBoxCameraList");
    list->setCurrentIndex(list->findText("SIMSCANNER0020A51(Network)"));
    const Clock::time_point switching = Clock::now();
    dialog.on_btnConfirm_clicked();  // returns once the driver has started on the other scanner
    const Clock::time_point restarted = Clock::now();
    QCoreApplication::processEvents();  // pictures the old scanner still had queued
    Clock::time_point switchPreview{};
    const bool switched = waitForPreviews(window.scanView(), 20000, &switchPreview);
    if (!previews || !switched) state.SkipWithError("no previews");

    state.SetIterationTime(secondsBetween(shown, initDone));
    state.counters["build_ms"] = secondsBetween(building, built) * 1e3;
    state.counters["show_ms"] = secondsBetween(built, shown) * 1e3;
    state.counters["shown_to_ui_free_ms"] = secondsBetween(shown, initDone) * 1e3;
    state.counters["ui_free_beyond_timer_ms"] = (secondsBetween(built, initDone) - 0.5) * 1e3;
    state.counters["added_to_previews_s"] = secondsBetween(plugged, firstPreview);
    state.counters["added_to_previews_beyond_fixed_waits_s"] = secondsBetween(plugged, firstPreview) - 3.12;
    state.counters["switch_to_previews_s"] = secondsBetween(switching, switchPreview);
    state.counters["switch_blocks_ui_s"] = secondsBetween(switching, restarted);
    state.counters["rss_streaming_MiB"] = residentMiB();
    s.uninit();
  }
}
BENCHMARK(BM_MainWindowOnSimulatedScanners)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Notes when the start-up timer's event arrives, before the window's slot runs.
class TimerWatch : public QObject {
 public:
  explicit TimerWatch(QTimer& timer) { timer.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Timer && at == Clock::time_point{}) at = Clock::now();
    return false;
  }
  Clock::time_point at{};
};

void BM_MainWindowStartUpWithSlowUpdateServer(benchmark::State& state) {
  testsupport::TestHttpServer server;
  testsupport::TestResponse slow;
  slow.body = R"({"code":0,"data":{"otaUrl":"","versionName":""}})";
  slow.delayMs = 4000;
  server.setRoute("/api/ota/version/info", {slow});
  HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
  Singleton& s = Singleton::single;
  s.configure.setValue("otaServer", server.url(""));
  for (auto _ : state) {
    s.uninit();
    tzsim::DeviceProfile usb = tzsim::testing::QuickProfile();
    usb.present = false;
    tzsim::testing::ConfigureOne(usb);
    s.initDevice();  // the driver's real fixed waits
    const int queriesBefore = server.requests().size();

    MainWindow window;
    const Clock::time_point built = Clock::now();  // the 500 ms timer runs from here
    TimerWatch fired(window.startTimer());
    Clock::time_point initDone{};
    QObject::connect(&window.startTimer(), &QTimer::timeout, [&] { initDone = Clock::now(); });
    window.show();
    pumpUntil(5000, [&] { return initDone != Clock::time_point{}; });

    // The interface thread's longest stall while the query waits for its answer.
    double longestGapMs = 0;
    Clock::time_point last = Clock::now();
    const Clock::time_point waitEnd = initDone + std::chrono::milliseconds(4500);
    while (Clock::now() < waitEnd) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const Clock::time_point now = Clock::now();
      longestGapMs = std::max(longestGapMs, secondsBetween(last, now) * 1e3);
      last = now;
    }
    if (server.requests().size() != queriesBefore + 1) state.SkipWithError("no update query");

    state.SetIterationTime(secondsBetween(built, initDone));
    state.counters["ui_free_beyond_timer_ms"] = (secondsBetween(built, initDone) - 0.5) * 1e3;
    state.counters["timer_to_ui_free_ms"] = secondsBetween(fired.at, initDone) * 1e3;
    state.counters["ui_longest_stall_during_query_ms"] = longestGapMs;
    s.uninit();
  }
  s.configure.setValue("otaServer", "");
  HttpClient::setTrustedAuthorities({});
}
BENCHMARK(BM_MainWindowStartUpWithSlowUpdateServer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink sync=true");
  // GStreamer keeps its plug-in registry under HOME: a fresh HOME would rebuild it at every
  // start, which a user's machine does once.
  if (!qEnvironmentVariableIsSet("GST_REGISTRY"))
    qputenv("GST_REGISTRY", QDir::temp().filePath("orvane_bench_gst_registry.bin").toUtf8());
  writeSettings(home.path());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Singleton::single.uninit();
  return 0;
}
