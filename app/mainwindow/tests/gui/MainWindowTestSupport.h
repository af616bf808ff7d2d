#pragma once
// Shared pieces of the main window's GUI tests: a temporary HOME with its settings, the
// scripted prompter and a recorded sleep passed to the window, an event pump and screenshots.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QMap>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/Singleton.h"
#include "app/core/tests/AppTestSupport.h"
#include "app/mainwindow/MainWindow.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "view3d/tests/support/OutputPath.h"

namespace mainwindow_test {

inline bool ProcessEventsUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

using testsupport::OutputPath;

inline void SaveScreenshot(QWidget& widget, const QString& name) {
  EXPECT_TRUE(widget.grab().save(OutputPath(name))) << name.toStdString();
}

// The update client keeps its packages beside the executable, which every test of this
// executable shares and ctest runs side by side: a test that writes, removes or expects a
// package there holds this lock for its whole run.
inline std::unique_ptr<QLockFile> LockPackageFolder() {
  auto lock = std::make_unique<QLockFile>(QCoreApplication::applicationDirPath() + "/update-tests.lock");
  lock->setStaleLockTime(0);
  EXPECT_TRUE(lock->lock());
  return lock;
}

}  // namespace mainwindow_test

// HOME with the given settings (written before each window is made), the simulator's log
// cleared, and the device side shut down after each test (a later test makes it again).
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink sync=true");
    useSettings({{"title", "Orvane"}});
    tzsim::Controller::SetAllowedLocalRoot(home_.path().toStdString());
  }
  void TearDown() override {
    Singleton::single.uninit();
    Singleton::single.bindView(nullptr, nullptr, nullptr);
    tzsim::Controller::SetAllowedLocalRoot("");
  }

  void useSettings(const QMap<QString, QString>& settings) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    for (auto it = settings.begin(); it != settings.end(); ++it)
      xml += "  <" + it.key().toUtf8() + ">" + it.value().toUtf8() + "</" + it.key().toUtf8() + ">\n";
    xml += "</config>\n";
    ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), xml));
    Singleton::single.configure.init();
  }

  // The driver (without its fixed waits) streaming from the simulator's usb-A5 scanner.
  void startScanner() {
    tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
    Singleton& single = Singleton::single;
    single.initDevice([](std::chrono::milliseconds) {});
    ASSERT_TRUE(single.restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));
  }

  std::unique_ptr<MainWindow> makeWindow() {
    MainWindow::Seams seams;
    seams.prompter = &prompter_;
    seams.sleep = [this](std::chrono::milliseconds time) { sleeps_.push_back(time); };
    return std::make_unique<MainWindow>(nullptr, std::move(seams));
  }

  app_testing::TempHome home_;
  ScriptedPrompter prompter_;
  std::vector<std::chrono::milliseconds> sleeps_;
};
