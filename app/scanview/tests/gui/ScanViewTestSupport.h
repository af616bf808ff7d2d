#pragma once
// Shared pieces of the scan view's GUI tests: the application with a temporary HOME, settings
// written to config.xml and reloaded, the view's insides, and an event pump.
#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/scanview/TavView.h"
#include "view3d/tests/support/OutputPath.h"

class TavViewProbe {
 public:
  static void setViewState(TavView& v, int state) { v.viewState_ = state; }
  static QTimer& depthTimer(TavView& v) { return v.depthParamTimer_; }
  static QTimer& colorTimer(TavView& v) { return v.colorParamTimer_; }
  static void setBusy(TavView& v, bool on) { v.busy_ = on; }
  static void setCancellableStep(TavView& v, bool on) { v.setCancellableStep(on); }
  static void setCurrentModel(TavView& v, KrModel* model) { v.currentModel_ = model; }
  static void setColourRange(TavView& v, float low, float high) {
    v.colorExposureMin_ = low;
    v.colorExposureMax_ = high;
  }
  static void setMinFrameTime(TavView& v, int t) { v.minFrameTime_ = t; }
  static int minFrameTime(TavView& v) { return v.minFrameTime_; }
};

namespace scanview_test {

// Writes config.xml under the temporary HOME with exactly these settings and reloads the
// Singleton's store.
void useSettings(const QMap<QString, QString>& settings);
QString homePath();
// Runs the event loop for at least the given time, or until `done` holds.
void pump(int milliseconds, const std::function<bool()>& done = nullptr);
using testsupport::OutputPath;

// A warning-sound back-end that records what its outputs are told and on which thread. Its
// set-up can be held (an audio system that hangs) until release(), or fail.
class FakeSoundBackend {
 public:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool fail = false;
    int made = 0, destroyed = 0;
    std::array<bool, 3> sounding{{false, false, false}};
    std::array<int, 3> plays{{0, 0, 0}};
    bool onInterfaceThread = false;  // some output call ran on the interface thread
  };
  explicit FakeSoundBackend(bool hold = false, bool fail = false);
  WarningSounds::OutputFactory factory() const;
  // A view's sounds on this back-end with the given set-up limit.
  std::unique_ptr<WarningSounds> sounds(int limitMs = 5000) const;
  void release();
  // Waits up to the time for the record to satisfy `done`, running the event loop.
  bool waitFor(const std::function<bool(const Record&)>& done, int milliseconds = 10000) const;
  std::shared_ptr<Record> record = std::make_shared<Record>();
};

// Collects the Qt warnings (and worse) while it exists.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  QStringList lines() const;
};

}  // namespace scanview_test
