#include "app/scanview/tests/gui/ScanViewTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

#include "app/Singleton.h"

namespace scanview_test {

namespace {

QTemporaryDir* home = nullptr;

// The application is made when the tests start (listing the tests at build time has no
// display); HOME is a temporary folder for the whole run; sounds go to a sink without a device.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink sync=true");
    home = new QTemporaryDir;
    qputenv("HOME", home->path().toUtf8());
    static int argc = 1;
    static char name[] = "orvane_app_gui_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    delete home;
    home = nullptr;
  }

 private:
  std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

QString homePath() { return home ? home->path() : QDir::homePath(); }

void useSettings(const QMap<QString, QString>& settings) {
  const QString path = homePath() + "/tessarydata/config/config.xml";
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  for (auto it = settings.begin(); it != settings.end(); ++it)
    xml += "  <" + it.key().toUtf8() + ">" + it.value().toUtf8() + "</" + it.key().toUtf8() + ">\n";
  xml += "</config>\n";
  file.write(xml);
  file.close();
  Singleton::single.configure.init();
}

void pump(int milliseconds, const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done && done()) return;
  } while (timer.elapsed() < milliseconds);
}

namespace {

class FakeOutput : public SoundOutput {
 public:
  FakeOutput(std::shared_ptr<FakeSoundBackend::Record> r, int i) : r_(std::move(r)), i_(i) {}
  ~FakeOutput() override { note([&] { ++r_->destroyed; }); }
  void play() override {
    note([&] {
      r_->sounding[i_] = true;
      ++r_->plays[i_];
    });
  }
  void stop() override { note([&] { r_->sounding[i_] = false; }); }

 private:
  template <typename F>
  void note(F change) {
    std::lock_guard<std::mutex> lock(r_->mutex);
    change();
    if (qApp && QThread::currentThread() == qApp->thread()) r_->onInterfaceThread = true;
    r_->changed.notify_all();
  }
  std::shared_ptr<FakeSoundBackend::Record> r_;
  int i_;
};

std::mutex captureMutex;
QStringList* captured = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard<std::mutex> lock(captureMutex);
  if (captured) captured->append(message);
}

}  // namespace

FakeSoundBackend::FakeSoundBackend(bool hold, bool fail) {
  record->hold = hold;
  record->fail = fail;
}

WarningSounds::OutputFactory FakeSoundBackend::factory() const {
  std::shared_ptr<Record> r = record;
  return [r](WarningSounds::Sound sound) -> std::unique_ptr<SoundOutput> {
    std::unique_lock<std::mutex> lock(r->mutex);
    r->changed.wait(lock, [&] { return !r->hold; });
    if (r->fail) return nullptr;
    ++r->made;
    r->changed.notify_all();
    return std::make_unique<FakeOutput>(r, sound);
  };
}

std::unique_ptr<WarningSounds> FakeSoundBackend::sounds(int limitMs) const {
  return std::make_unique<WarningSounds>(factory(), std::chrono::milliseconds(limitMs));
}

void FakeSoundBackend::release() {
  std::lock_guard<std::mutex> lock(record->mutex);
  record->hold = false;
  record->changed.notify_all();
}

bool FakeSoundBackend::waitFor(const std::function<bool(const Record&)>& done, int milliseconds) const {
  bool ok = false;
  pump(milliseconds, [&] {
    std::lock_guard<std::mutex> lock(record->mutex);
    ok = done(*record);
    return ok;
  });
  return ok;
}

WarningCapture::WarningCapture() {
  std::lock_guard<std::mutex> lock(captureMutex);
  captured = new QStringList;
  qInstallMessageHandler(captureHandler);
}

WarningCapture::~WarningCapture() {
  qInstallMessageHandler(nullptr);
  std::lock_guard<std::mutex> lock(captureMutex);
  delete captured;
  captured = nullptr;
}

QStringList WarningCapture::lines() const {
  std::lock_guard<std::mutex> lock(captureMutex);
  return captured ? *captured : QStringList();
}

}  // namespace scanview_test

// The 3D view in the scan view makes Mesa and the X libraries allocate per-process data that
// is still held when the process ends, in libraries no code of ours owns (as in the 3D view's
// own GUI tests), so these tests skip the leak check; everything else is still checked.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// Under ThreadSanitizer, reports that lie wholly inside uninstrumented libraries:
// - GDAL (loaded through OpenCV's codecs) takes two of its own mutexes in both orders while it
//   registers its drivers, on one thread;
// - GStreamer's playback threads share GLib data behind GLib's own locks, which the checker
//   cannot see (the players themselves are touched on the interface thread only);
// - Qt's global thread pool, which Qt starts itself while the zone labels are restyled, frees
//   its thread list at exit behind Qt's own (invisible) lock, and deletes a pool thread that
//   has already finished, whose end it signals through that same lock (our code has no
//   QWaitCondition of its own).
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libgdal.so\n"
         "race:QThreadPoolPrivate::reset\n"
         "race:QWaitCondition::~QWaitCondition\n"
         "race:libglib-2.0.so\n"
         "race:libgstreamer-1.0.so\n"
         "race:libgobject-2.0.so\n";
}
