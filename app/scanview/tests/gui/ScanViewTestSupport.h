#pragma once
// Shared pieces of the scan view's GUI tests: the application with a temporary HOME, settings
// written to config.xml and reloaded, the view's insides, and an event pump.
#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <functional>

#include "app/scanview/TavView.h"
#include "view3d/tests/support/OutputPath.h"

class TavViewProbe {
 public:
  static void setViewState(TavView& v, int state) { v.viewState_ = state; }
  static QTimer& depthTimer(TavView& v) { return v.depthParamTimer_; }
  static QTimer& colorTimer(TavView& v) { return v.colorParamTimer_; }
  static void setBusy(TavView& v, bool on) { v.busy_ = on; }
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

}  // namespace scanview_test
