#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <osg/Notify>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/tests/gui/MainWindowTestSupport.h"
#include "app/startup/StartUp.h"
#include "app/widgets/CameraView.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "ui_TavViewUIClass.h"

namespace {

using mainwindow_test::ProcessEventsUntil;

// OpenSceneGraph's notices while it lives, every thread's; the standard handler (standard error)
// afterwards.
class OsgNotices : public osg::NotifyHandler {
 public:
  static osg::ref_ptr<OsgNotices> Install() {
    osg::ref_ptr<OsgNotices> notices = new OsgNotices;
    osg::setNotifyHandler(notices.get());
    return notices;
  }
  static void Uninstall() { osg::setNotifyHandler(new osg::StandardNotifyHandler); }
  void notify(osg::NotifySeverity, const char* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> containing(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The window the application opens: the scan view as its page with its views registered, the
// scanner reported by the watcher streaming into both previews; closing it (Yes) shuts the device
// side down, and everything that paints into the views is let go before the window is freed
// (under AddressSanitizer a late picture or draw would show).
TEST_F(MainWindowTest, ShowsBothPreviewsClosesOnYesAndLetsGoOfItsViewsFirst) {
  useSettings({{"title", "Orvane"}, {"appType", "R"}});
  Singleton& single = Singleton::single;
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  single.initDevice([](std::chrono::milliseconds) {});

  auto window = makeWindow();
  window->showMaximized();
  TavView* view = window->scanView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(window->form().stackedWidget->currentWidget(), view);
  EXPECT_EQ(single.colorView, view->form()->colorCameraView);
  EXPECT_EQ(single.depthView, view->form()->depthCameraView);
  EXPECT_EQ(single.glWidget, view->form()->modelView);
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return !single.colorView->currentImage().isNull() && !single.depthView->currentImage().isNull();
  }, 15000));
  EXPECT_TRUE(single.hasConnectedDevice());
  ProcessEventsUntil([] { return false; }, 300);
  mainwindow_test::SaveScreenshot(*window, "main_window.png");

  prompter_.answerQuestion(QMessageBox::Yes);
  EXPECT_TRUE(window->close());
  EXPECT_EQ(single.device.load(), nullptr);
  EXPECT_EQ(single.discovery, nullptr);
  EXPECT_EQ(window->form().statusBar->currentMessage(), "Exiting, please wait for a minute...");

  StartUp::releaseViews();
  EXPECT_EQ(single.colorView, nullptr);
  EXPECT_EQ(single.depthView, nullptr);
  EXPECT_EQ(single.glWidget, nullptr);
  window.reset();
  ProcessEventsUntil([] { return false; }, 200);  // pictures still queued find no view
  StartUp::releaseViews();                       // twice: nothing more
}

// The window previewing the scanner draws its 3D view without any OpenGL error. The scan
// processor set the view up from its own thread, at times before the view had its size, and
// the axis gizmo's lines then had the width 0: one "detected OpenGL error 'invalid value'" a
// frame. Errors are checked after each state attribute (the variable is read when the view
// is made), so the notice names the attribute.
TEST_F(MainWindowTest, PreviewDrawsWithoutOpenGLErrors) {
  const QByteArray checking = qgetenv("OSG_GL_ERROR_CHECKING");
  qputenv("OSG_GL_ERROR_CHECKING", "ONCE_PER_ATTRIBUTE");
  osg::ref_ptr<OsgNotices> notices = OsgNotices::Install();
  Singleton& single = Singleton::single;
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  single.initDevice([](std::chrono::milliseconds) {});
  auto window = makeWindow();
  window->showMaximized();
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return !single.colorView->currentImage().isNull() && !single.depthView->currentImage().isNull();
  }, 15000));
  ProcessEventsUntil([] { return false; }, 3000);

  prompter_.answerQuestion(QMessageBox::Yes);
  EXPECT_TRUE(window->close());
  StartUp::releaseViews();
  window.reset();
  OsgNotices::Uninstall();
  if (checking.isNull()) {
    qunsetenv("OSG_GL_ERROR_CHECKING");
  } else {
    qputenv("OSG_GL_ERROR_CHECKING", checking);
  }
  const std::vector<std::string> errors = notices->containing("OpenGL error");
  EXPECT_TRUE(errors.empty()) << errors.size() << " lines, the first: " << errors.front();
}

}  // namespace
