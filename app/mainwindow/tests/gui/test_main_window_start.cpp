#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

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

}  // namespace
