#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>

#include "app/Singleton.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "app/scanview/tests/gui/ScannerViewFixture.h"
#include "platform/tz_sim/Controller.h"
#include "ui_TavViewUIClass.h"

namespace {

using scanview_test::ScannerViewTest;
using scanview_test::pump;
using Lines = std::vector<std::string>;

QString setting(const char* name) {
  return Singleton::single.configure.getValue(QString::fromLatin1(name), QString());
}

// A scanner whose depth frame time is 15000 (the frame-time wait is then 0.355 s), depth
// exposure 3000 and colour exposure 300 in the range 1 to 10000.
tzsim::DeviceProfile reconnectingScanner(const std::string& serial) {
  tzsim::DeviceProfile p = scanview_test::scannerProfile(serial);
  p.depthFrameTime = 15000;
  p.depthExposure = 3000;
  p.colorExposure = 300;
  p.exposureMin = 1;
  p.exposureMax = 10000;
  return p;
}

const QMap<QString, QString> kReconnectSettings = {
    {"exposureDefaults", "4000"}, {"exposureMax", ""}, {"hdr", "0"}, {"brightness", "0"}};

// Gain 1, then the exposure from "exposureDefaults" behind a frame-time change (3000 + 2000
// differs from 4000 + 2000), then the maximum frame time.
const Lines kReconnectDepth = {
    "setProperty 0 0 1", "getProperty 0 1",
    "getProperty 0 2", "algo 0x483", "sleep 355000", "algo 0x910 6000", "sleep 10000", "algo 0x481", "sleep 50000",
    "setProperty 0 1 4000", "sleep 10000", "getProperty 0 1",
    "algo 0x917 15000 15000 48"};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Controls left in the opposite state, so each one the reconnection sets shows.
void scramble(Ui_TavViewUIClass& ui) {
  ui.radio_depth_auto->setEnabled(true);
  ui.radio_depth_auto->setChecked(true);
  ui.sliderBrightness->setEnabled(false);
  ui.radio_rgb_manual->setChecked(true);
  ui.sliderRgb->setEnabled(true);
  ui.label_rgb->setText("x");
}

TEST_F(ScannerViewTest, ReconnectingAColourScannerReappliesItsSettings) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), kReconnectSettings);
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  scramble(ui);
  view->onConnectDevice();
  EXPECT_EQ(transcript(), concat(kReconnectDepth, {"getPropertyRange 1 1", "setProperty 1 5 1", "sleep 50000",
                                                   "getProperty 1 1"}));
  EXPECT_TRUE(ui.radio_depth_manual->isChecked());
  EXPECT_FALSE(ui.radio_depth_auto->isEnabled());
  EXPECT_TRUE(ui.sliderBrightness->isEnabled());
  EXPECT_EQ(ui.label_depth->text(), "1");
  EXPECT_EQ(TavViewProbe::minFrameTime(*view), 4000);
  EXPECT_EQ(setting("brightness"), "4000");
  EXPECT_EQ(ui.sliderRgb->minimum(), 1);
  EXPECT_EQ(ui.sliderRgb->maximum(), 10000);
  EXPECT_EQ(ui.sliderRgb->value(), 300);
  EXPECT_EQ(ui.label_rgb->text(), "2");  // (300 - 1) / (10000 - 1) of the range
  EXPECT_FALSE(ui.sliderRgb->isEnabled());
  EXPECT_TRUE(ui.radio_rgb_auto->isChecked());
  EXPECT_TRUE(ui.radio_rgb_auto->isEnabled());
  EXPECT_TRUE(TavViewProbe::colorTimer(*view).isActive());
}

TEST_F(ScannerViewTest, ReconnectingAScannerWithoutColourLocksTheColourControls) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A50"), kReconnectSettings);
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  scramble(ui);
  view->onConnectDevice();
  EXPECT_EQ(transcript(), kReconnectDepth);
  for (QWidget* w : {static_cast<QWidget*>(ui.radio_rgb_auto), static_cast<QWidget*>(ui.radio_rgb_manual),
                     static_cast<QWidget*>(ui.sliderRgb)})
    EXPECT_FALSE(w->isEnabled()) << qPrintable(w->objectName());
  EXPECT_EQ(ui.sliderRgb->maximum(), 105000);
  EXPECT_FALSE(TavViewProbe::colorTimer(*view).isActive());
  EXPECT_EQ(ui.label_rgb->text(), "x");
}

TEST_F(ScannerViewTest, ReconnectionNeedsAConnectedScanner) {
  withoutScanner(kReconnectSettings);
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  scramble(ui);
  view->onConnectDevice();
  EXPECT_TRUE(transcript().empty());
  EXPECT_TRUE(ui.radio_depth_auto->isChecked());
  EXPECT_EQ(TavViewProbe::minFrameTime(*view), 0);
}

// "hdr" 1 locks all six exposure controls and stops the depth display; otherwise all but depth
// Auto are free.
TEST_F(ScannerViewTest, HdrLocksTheExposureControls) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), {{"hdr", "1"}});
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  const std::vector<QWidget*> controls = {ui.radio_depth_manual, ui.radio_depth_auto, ui.sliderBrightness,
                                          ui.radio_rgb_manual,   ui.radio_rgb_auto,   ui.sliderRgb};
  for (QWidget* w : controls) w->setEnabled(true);
  view->initBrightness();
  for (QWidget* w : controls) EXPECT_FALSE(w->isEnabled()) << qPrintable(w->objectName());
  ui.label_depth->setText("x");
  view->updateDepthParam();
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(ui.label_depth->text(), "x");

  Singleton::single.configure.setValue("hdr", "0");
  for (QWidget* w : controls) w->setEnabled(false);
  ui.radio_depth_auto->setEnabled(true);
  view->initBrightness();
  for (QWidget* w : controls) EXPECT_EQ(w->isEnabled(), w != ui.radio_depth_auto) << qPrintable(w->objectName());
  view->updateDepthParam();
  EXPECT_EQ(transcript(), (Lines{"getProperty 0 1", "getProperty 0 0"}));
}

// Left and Right step the gain by ((maximum - 1) / 100) * 5, held to 1 .. maximum; nothing
// while depth Auto is checked. The event goes on to QWidget's handling (ignored there).
TEST_F(ScannerViewTest, ArrowKeysStepTheDepthGain) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), {});
  if (HasFatalFailure()) return;
  struct Row { const char* gainMax; int start; Qt::Key key; bool depthAuto; int gain; };
  const Row rows[] = {
      {"100", 5, Qt::Key_Right, false, 5},   // step 0
      {"100", 5, Qt::Key_Left, false, 5},
      {"1001", 5, Qt::Key_Right, false, 55},  // step 50; the slider stops at its 10
      {"1001", 10, Qt::Key_Left, false, 1},   // held at 1
      {"5", 10, Qt::Key_Right, false, 5},     // held at the maximum
      {"1001", 5, Qt::Key_Right, true, -1},   // depth Auto: unchanged
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.gainMax) + " " + std::to_string(r.start) + " " + std::to_string(r.key));
    scanview_test::useSettings({{"gainMax", r.gainMax}});
    buildView();
    Ui_TavViewUIClass& ui = *view->form();
    ui.sliderBrightness->setValue(r.start);
    ui.label_depth->setText("x");
    if (r.depthAuto) {
      ui.radio_depth_auto->setEnabled(true);
      ui.radio_depth_auto->setChecked(true);
    }
    mark();
    QKeyEvent press(QEvent::KeyPress, r.key, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    EXPECT_FALSE(press.isAccepted());
    if (r.gain < 0) {
      EXPECT_TRUE(transcript().empty());
      EXPECT_EQ(ui.label_depth->text(), "x");
      continue;
    }
    EXPECT_EQ(transcript(), Lines{"setProperty 0 0 " + std::to_string(r.gain)});
    EXPECT_EQ(ui.label_depth->text(), QString::number(r.gain));
    EXPECT_EQ(ui.sliderBrightness->value(), std::min(r.gain, 10));
  }
}

// Space and any key release re-arm Start's shortcut and are consumed while Start is enabled;
// they never click it themselves.
TEST_F(ScannerViewTest, SpaceReArmsTheStartShortcut) {
  withoutScanner({});
  if (HasFatalFailure()) return;
  QPushButton* start = view->form()->btnStart;
  QSignalSpy clicks(start, &QPushButton::clicked);
  for (bool enabled : {true, false}) {
    start->setEnabled(enabled);
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      start->setShortcut(QKeySequence());
      QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier);
      QCoreApplication::sendEvent(view.get(), &event);
      EXPECT_EQ(event.isAccepted(), enabled) << enabled << " " << type;
      EXPECT_EQ(start->shortcut() == QKeySequence(Qt::Key_Space), enabled) << enabled << " " << type;
    }
  }
  EXPECT_EQ(clicks.count(), 0);
}

TEST_F(ScannerViewTest, SlidersWriteTheirPropertiesOnRelease) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), {{"rgb", "0"}});
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  TavViewProbe::setColourRange(*view, 1, 10001);
  ui.sliderBrightness->setValue(7);
  emit ui.sliderBrightness->sliderReleased();
  EXPECT_EQ(transcript(), (Lines{"setProperty 0 0 7", "sleep 10000"}));
  EXPECT_EQ(ui.label_depth->text(), "7");

  mark();
  ui.sliderRgb->setValue(5000);
  emit ui.sliderRgb->sliderReleased();
  EXPECT_EQ(transcript(), Lines{"setProperty 1 1 5000"});
  EXPECT_EQ(setting("rgb"), "5000");
  EXPECT_EQ(ui.label_rgb->text(), "49");  // 4999 / 10000 of the range

  // A stopped scanner: the sliders do nothing.
  Singleton::single.device.load()->stop();
  mark();
  ui.sliderBrightness->setValue(3);
  emit ui.sliderBrightness->sliderReleased();
  ui.sliderRgb->setValue(100);
  emit ui.sliderRgb->sliderReleased();
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(ui.label_depth->text(), "7");
  EXPECT_EQ(setting("rgb"), "5000");
}

TEST_F(ScannerViewTest, ExposureModeButtons) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), {});
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  ui.radio_depth_auto->setEnabled(true);
  ui.radio_depth_auto->click();
  EXPECT_EQ(transcript(), Lines{"setExtension 0x912 2 0"});
  EXPECT_FALSE(ui.sliderBrightness->isEnabled());
  EXPECT_TRUE(TavViewProbe::depthTimer(*view).isActive());
  EXPECT_EQ(TavViewProbe::depthTimer(*view).interval(), 1500);
  mark();
  ui.radio_depth_manual->click();
  EXPECT_EQ(transcript(), Lines{"setExtension 0x912 0 0"});
  EXPECT_TRUE(ui.sliderBrightness->isEnabled());
  EXPECT_FALSE(TavViewProbe::depthTimer(*view).isActive());

  mark();
  ui.radio_rgb_auto->click();
  EXPECT_EQ(transcript(), (Lines{"setProperty 1 5 1", "sleep 50000"}));
  EXPECT_FALSE(ui.sliderRgb->isEnabled());
  EXPECT_TRUE(TavViewProbe::colorTimer(*view).isActive());
  mark();
  TavViewProbe::setColourRange(*view, 0, 1000);
  ui.radio_rgb_manual->click();
  EXPECT_EQ(transcript(), (Lines{"setProperty 1 5 0", "getProperty 1 0", "getProperty 1 1"}));
  EXPECT_TRUE(ui.sliderRgb->isEnabled());
  EXPECT_FALSE(TavViewProbe::colorTimer(*view).isActive());
  EXPECT_EQ(ui.label_rgb->text(), "30");  // the scanner's 300 of 0 .. 1000

  // An exposure that cannot be read is not shown.
  ui.radio_rgb_auto->click();
  ui.label_rgb->setText("x");
  failReads(2);
  mark();
  ui.radio_rgb_manual->click();
  EXPECT_EQ(transcript(), (Lines{"setProperty 1 5 0", "getProperty 1 0 (failed)", "getProperty 1 1 (failed)"}));
  EXPECT_EQ(ui.label_rgb->text(), "x");

  // A stopped scanner: the buttons only move the focus.
  Singleton::single.device.load()->stop();
  ui.sliderRgb->setEnabled(true);
  mark();
  ui.radio_rgb_auto->click();
  ui.radio_depth_auto->click();
  EXPECT_TRUE(transcript().empty());
  EXPECT_TRUE(ui.sliderRgb->isEnabled());
  EXPECT_FALSE(TavViewProbe::depthTimer(*view).isActive());
}

// The timers' slots read up to three times; after three failures the display keeps its value.
TEST_F(ScannerViewTest, TimerReadsRetryAndGiveUpAfterThree) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), {{"gainMax", "1001"}});
  if (HasFatalFailure()) return;
  Ui_TavViewUIClass& ui = *view->form();
  TavViewProbe::setColourRange(*view, 0, 1000);
  ui.label_rgb->setText("x");
  failReads(2);
  view->updateColorParam();
  EXPECT_EQ(transcript(), (Lines{"getProperty 1 1 (failed)", "getProperty 1 1 (failed)", "getProperty 1 1"}));
  EXPECT_EQ(ui.label_rgb->text(), "30");
  ui.label_rgb->setText("x");
  failReads(3);
  mark();
  view->updateColorParam();
  EXPECT_EQ(transcript().size(), 3u);
  EXPECT_EQ(ui.label_rgb->text(), "x");

  ui.label_depth->setText("x");
  failReads(1);
  mark();
  view->updateDepthParam();
  EXPECT_EQ(transcript(), (Lines{"getProperty 0 1 (failed)", "getProperty 0 1", "getProperty 0 0"}));
  EXPECT_EQ(ui.label_depth->text(), "0");  // gain 1 of 1 .. 1001
  ui.label_depth->setText("x");
  failReads(3);
  mark();
  view->updateDepthParam();
  EXPECT_EQ(transcript().size(), 3u);
  EXPECT_EQ(ui.label_depth->text(), "x");
}

// The frame-time change waits (f or, unread, the maximum) x 17 + 100000 µs, then 10 ms and
// 50 ms; the frame time is held at the minimum.
TEST_F(ScannerViewTest, FrameTimeChangeWaitsForTheFrameUnderWay) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), {{"exposureMax", "20000"}, {"brightness", "0"}});
  if (HasFatalFailure()) return;
  view->setFrametime(6000);
  EXPECT_EQ(transcript(), (Lines{"getProperty 0 2", "algo 0x483", "sleep 355000", "algo 0x910 6000", "sleep 10000",
                                 "algo 0x481", "sleep 50000"}));
  failReads(1);
  TavViewProbe::setMinFrameTime(*view, 8000);
  mark();
  view->setFrametime(6000);
  EXPECT_EQ(transcript(), (Lines{"getProperty 0 2 (failed)", "algo 0x483", "sleep 440000", "algo 0x910 8000",
                                 "sleep 10000", "algo 0x481", "sleep 50000"}));

  // An exposure whose frame time is the current one (3000 + 2000 both): only the exposure is
  // written, and read back into "brightness".
  TavViewProbe::setMinFrameTime(*view, 0);
  mark();
  view->iniDepthExposure(3000);
  EXPECT_EQ(transcript(), (Lines{"getProperty 0 1", "setProperty 0 1 3000", "sleep 10000", "getProperty 0 1"}));
  EXPECT_EQ(setting("brightness"), "3000");
}

// The displays: the gain scaled to the maximum (the gain itself for a maximum of 1 or less),
// the exposure's place in the range held to 0 .. 100 (0 for an empty range).
TEST_F(ScannerViewTest, DisplaysStayDefinedAtTheEdges) {
  struct GainRow { const char* gainMax; int gain; const char* shown; };
  for (const GainRow& r : {GainRow{"", 7, "7"}, GainRow{"1", 7, "7"}, GainRow{"0", 1, "1"},
                           GainRow{"1001", 51, "5"}, GainRow{"101", 7, "6"}}) {
    withoutScanner({{"gainMax", r.gainMax}});
    if (HasFatalFailure()) return;
    view->showDepthExposure(r.gain);
    EXPECT_EQ(view->form()->label_depth->text(), r.shown) << r.gainMax << " " << r.gain;
  }
  // As built: gain 1 and exposure 0.
  withoutScanner({});
  Ui_TavViewUIClass& ui = *view->form();
  EXPECT_EQ(ui.label_depth->text(), "1");
  EXPECT_EQ(ui.label_rgb->text(), "0");
  EXPECT_EQ(ui.sliderRgb->value(), 0);

  struct RgbRow { float low, high; int exposure; const char* shown; };
  for (const RgbRow& r : {RgbRow{1, 10001, 5001, "50"}, RgbRow{100, 100, 5, "0"}, RgbRow{100.9f, 100.2f, 500, "0"},
                          RgbRow{0, 100, 500, "100"}, RgbRow{50, 100, 10, "0"}, RgbRow{0.9f, 100.7f, 50, "50"},
                          RgbRow{0, 100, 2147483647, "100"}}) {
    TavViewProbe::setColourRange(*view, r.low, r.high);
    view->showRgbExposure(r.exposure);
    EXPECT_EQ(ui.label_rgb->text(), r.shown) << r.low << " " << r.high << " " << r.exposure;
  }
}

// After the frame thread restarted the camera, reconnection does not read the colour exposure
// back. Last in this file: the driver keeps the flag for the rest of the process.
TEST_F(ScannerViewTest, ReconnectionAfterACameraRestartSkipsTheColourRead) {
  connectScanner(reconnectingScanner("SIMSCANNER0010A51"), kReconnectSettings);
  if (HasFatalFailure()) return;
  tzsim::FailureSwitches f;
  f.depthFetchFailures = 600;
  ASSERT_TRUE(tzsim::Controller::SetFailures(profile.name, f));
  KrDevice* device = Singleton::single.device.load();
  pump(30000, [&] { return device->isCameraRestarted(); });  // 600 failed fetches: slow under load
  ASSERT_TRUE(device->isCameraRestarted());
  Ui_TavViewUIClass& ui = *view->form();
  scramble(ui);
  mark();
  view->onConnectDevice();
  EXPECT_EQ(transcript(), concat(kReconnectDepth, {"getPropertyRange 1 1", "setProperty 1 5 1", "sleep 50000"}));
  EXPECT_EQ(ui.label_rgb->text(), "x");
  EXPECT_TRUE(ui.radio_rgb_auto->isChecked());
}

}  // namespace
