#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "app/Singleton.h"
#include "app/TavView.h"
#include "app/core/tests/AppTestSupport.h"
#include "app/startup/StandInWindow.h"
#include "app/startup/StartUp.h"
#include "app/widgets/CameraView.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

bool ProcessEventsUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// The window the application opens: the scan view filling it, its views registered, the scanner reported by the
// watcher streaming into both previews, and everything that paints into the views let go
// before the window is freed (under AddressSanitizer a late picture or draw would show).
TEST(StandInWindow, ShowsBothPreviewsAndLetsGoOfItsViewsFirst) {
  static int argc = 1;
  static char name[] = "orvane_app_startup_gui_tests";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><zmax>400</zmax></c>"));
  Singleton& single = Singleton::single;
  single.configure.init();
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  single.initDevice([](std::chrono::milliseconds) {});

  auto window = std::make_unique<StandInWindow>();
  window->show();
  ASSERT_NE(window->scanView(), nullptr);
  EXPECT_EQ(window->scanView()->geometry(), window->rect());
  EXPECT_EQ(single.colorView, window->colorView());
  EXPECT_EQ(single.depthView, window->depthView());
  EXPECT_EQ(single.glWidget, window->glWidget());
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return !window->colorView()->currentImage().isNull() && !window->depthView()->currentImage().isNull();
  }, 15000));
  EXPECT_TRUE(single.hasConnectedDevice());

  StartUp::releaseViews();
  EXPECT_EQ(single.device.load(), nullptr);
  EXPECT_EQ(single.colorView, nullptr);
  EXPECT_EQ(single.depthView, nullptr);
  EXPECT_EQ(single.glWidget, nullptr);
  window.reset();
  ProcessEventsUntil([] { return false; }, 200);  // pictures still queued find no view
  StartUp::releaseViews();                       // twice: nothing more
}

}  // namespace

// Under AddressSanitizer: the window's 3D view loads the GL driver, and it and D-Bus keep
// allocations until the process ends, in libraries (some unloaded by then) that no code of
// ours owns, so these tests skip the leak check; everything else in them is still checked.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
