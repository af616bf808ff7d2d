#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QTimer>

#include "app/Singleton.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "app/widgets/CameraView.h"
#include "app/widgets/CountdownDialog.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

using scanview_test::pump;

void noSleep(std::chrono::milliseconds) {}

// What the user sees: the scan view on the simulated usb-A5 scanner with both previews, a
// highlighted distance zone and a guidance message; then the countdown over it.
TEST(ScanViewScreenshot, SimulatedScannerWithPreviewsZoneAndCountdown) {
  scanview_test::useSettings({{"dmin", "150"}, {"dmax", "300"}, {"appType", "A"}, {"countdown", "3"}});
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  Singleton& s = Singleton::single;
  if (!s.device.load()) s.initDevice(&noSleep);
  ASSERT_NE(s.device.load(), nullptr);

  TavView view;
  view.resize(1260, 902);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(s.restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));
  auto* colour = view.findChild<CameraView*>("colorCameraView");
  auto* depth = view.findChild<CameraView*>("depthCameraView");
  pump(8000, [&] { return !colour->currentImage().isNull() && !depth->currentImage().isNull(); });
  EXPECT_FALSE(colour->currentImage().isNull());
  EXPECT_FALSE(depth->currentImage().isNull());

  notify_object near;
  near.code = notify_object::kDistance;
  near.value = 120;  // "Too near"
  view.onNotifyObject(near);
  notify_object hint;
  hint.code = 0x10003;  // "Miss track"
  view.onNotifyObject(hint);
  pump(500);
  EXPECT_EQ(view.lastDistanceZone(), 0);
  const QString shot = scanview_test::OutputPath("scan_view.png");
  EXPECT_TRUE(view.grab().save(shot));

  // The countdown over the view, taken while "2" shows; then Escape ends it. A virtual display
  // has no compositor to blend the translucent window, so the picture lays the dialog's own
  // rendering over the view's, as a desktop shows it.
  CountdownDialog countdown(&view);
  QPixmap overlay;
  QTimer::singleShot(2300, [&] {
    overlay = view.grab();
    QPainter painter(&overlay);
    painter.drawPixmap(0, 0, countdown.grab());
    painter.end();
    QTest::keyClick(&countdown, Qt::Key_Escape);
  });
  EXPECT_EQ(countdown.Run(3), QDialog::Rejected);
  EXPECT_EQ(countdown.shownText(), "2");
  EXPECT_TRUE(overlay.save(scanview_test::OutputPath("scan_view_countdown.png")));

  s.device.load()->stop();
}

}  // namespace
