/*
 * Tests TavView on the interface thread. The tests cover how notification codes set the project
 * buttons and messages, how distances map to four zones and their highlighted labels, and the
 * warning-sound rules over a fake back-end. They also cover construction from settings and
 * shutdown. Notifications enter either through onNotifyObject or through onNotification, which
 * queues the view's work for the interface thread. pump runs the event loop so that queued actions
 * and cross-thread signals arrive before the checks. Each test writes its settings with
 * useSettings before it builds a view, because construction reads them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <memory>
#include <thread>

#include "app/scanview/detail/ProcessorSeam.h"
#include "app/scanview/detail/ScanViewServices.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "device/pool/MemoryPool.h"
#include "processor/KrProcessor.h"
#include "ui_TavViewUIClass.h"

namespace {

using scanview_test::FakeSoundBackend;
using scanview_test::pump;
using scanview_test::useSettings;
using scanview_test::WarningCapture;

// Builds a notification; the value defaults to 1.
notify_object note(int code, int64_t value = 1) {
  notify_object n;
  n.code = code;
  n.value = value;
  return n;
}

// The nine project and scan buttons in the order of the dispatch table below.
std::vector<QPushButton*> buttons(Ui_TavViewUIClass& ui) {
  // The order matches the columns of each row's button string.
  return {ui.btnNew, ui.btnOpen, ui.btnStart, ui.btnStop, ui.btnRollback, ui.btnDelete,
          ui.btnMesh, ui.btnTexture, ui.btnOptimize};
}

// '+' enabled, '-' disabled, '.' left as it was.
TEST(ScanViewDispatch, EachCodeSetsItsButtonsAndMessage) {
  useSettings({});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  struct Row { int code; const char* buttons; bool message; };
  //                 New Open Start Stop Rollback Delete Mesh Texture Export
  const Row rows[] = {
      {0x10000001, "+++...+.+", true},      // fusing completed (no mesh yet)
      {0x10000002, "++-...-.-", true},      // fusing failed
      {0x10000012, "++-...-.-", true},      // meshing failed
      {0x10000003, "..-......", true},      // fusing started
      {0x10000013, "..-......", true},
      {0x10000023, "..-......", true},
      {0x10000011, "+++...--+", true},      // meshing completed, no colour project
      {0x10000021, "+++....-+", true},      // texturing completed
      {0x10000022, "++-....--", true},      // texturing failed
      {0x10004, ".........", true},         // a plain guidance message
      {notify_object::kProgress, ".........", false},
  };
  QSignalSpy messages(&view, &TavView::updatemessage);
  for (const Row& row : rows) {
    // Each row runs twice, once with every button enabled and once with every button disabled.
    // That way '.' must leave the start state, while '+' and '-' must force their state from
    // either side.
    for (bool start : {true, false}) {
      for (QPushButton* b : buttons(ui)) b->setEnabled(start);
      messages.clear();
      // Progress rows use the mid-way value 40; other codes use 1.
      notify_object n = note(row.code, row.code == notify_object::kProgress ? 40 : 1);
      view.onNotifyObject(n);
      // pump(0) and a further processEvents deliver anything the view queued for itself.
      pump(0);
      QCoreApplication::processEvents();
      const std::vector<QPushButton*> bs = buttons(ui);
      for (size_t i = 0; i < bs.size(); ++i) {
        const char want = row.buttons[i];
        const bool expected = want == '.' ? start : want == '+';
        EXPECT_EQ(bs[i]->isEnabled(), expected)
            << std::hex << row.code << " " << qPrintable(bs[i]->objectName()) << " from " << start;
      }
      // A progress report emits no updatemessage; every other code emits exactly one, carrying its
      // own code.
      ASSERT_EQ(messages.count(), row.message ? 1 : 0) << std::hex << row.code;
      if (row.message) {
        EXPECT_EQ(messages[0][0].toInt(), row.code);
      }
    }
  }
}

// "Meshing completed" enables Texture only for a project started with colour; "Fusing
// completed" enables Mesh only while the project has no mesh.
TEST(ScanViewDispatch, ResultButtonsFollowTheProjectRecord) {
  useSettings({});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  KrModel model("cup", false);
  TavViewProbe::setCurrentModel(view, &model);
  struct Case { const char* texture; bool meshed; int code; QPushButton* button; bool enabled; };
  // A texture setting of "1" lets "meshing completed" enable Texture, while "0" or an empty value
  // do not. "Fusing completed" enables Mesh only while model.meshed is false.
  const Case cases[] = {{"1", false, 0x10000011, ui.btnTexture, true},
                        {"0", false, 0x10000011, ui.btnTexture, false},
                        {"", false, 0x10000011, ui.btnTexture, false},
                        {"1", false, 0x10000001, ui.btnMesh, true},
                        {"1", true, 0x10000001, ui.btnMesh, false}};
  for (const Case& c : cases) {
    model.settings["texture"] = c.texture;
    model.meshed = c.meshed;
    // Each case starts with its button disabled, so only an enable by the view can pass.
    c.button->setEnabled(false);
    notify_object n = note(c.code);
    view.onNotifyObject(n);
    pump(0);
    EXPECT_EQ(c.button->isEnabled(), c.enabled) << c.texture << " " << c.meshed << " " << std::hex << c.code;
  }
  // The view was built before the local model, so it would outlive it; the pointer is cleared
  // before the model goes.
  TavViewProbe::setCurrentModel(view, nullptr);
}

TEST(ScanViewDispatch, ProgressSetsBusyUntilHundred) {
  useSettings({});
  TavView view;
  QSignalSpy ui(&view, &TavView::updateui);
  // 10 and 99 both leave the view busy; only 100 clears it.
  for (int value : {10, 99}) {
    notify_object n = note(notify_object::kProgress, value);
    view.onNotifyObject(n);
    pump(0);
    EXPECT_TRUE(view.isBusy()) << value;
  }
  notify_object done = note(notify_object::kProgress, 100);
  view.onNotifyObject(done);
  pump(0);
  EXPECT_FALSE(view.isBusy());
  // Three reports give six updateui signals, two per report. The fifth and sixth belong to the
  // report of 100.
  ASSERT_EQ(ui.count(), 6);
  EXPECT_EQ(ui[4][0].toInt(), 0);
  EXPECT_EQ(ui[4][1].toInt(), 100);
  EXPECT_EQ(ui[5][0].toInt(), 5);
  EXPECT_EQ(ui[5][1].toInt(), 2);
}

// Progress reports that arrive while the interface thread is busy wait as one report with the
// newest value; a message between them keeps its place.
TEST(ScanViewDispatch, QueuedProgressReportsCoalesce) {
  useSettings({});
  TavView view;
  QSignalSpy ui(&view, &TavView::updateui);
  QSignalSpy messages(&view, &TavView::updatemessage);
  // The sender posts 50 progress reports, one message and 49 more reports, and finishes before the
  // interface thread runs any of them.
  std::thread sender([&view] {
    for (int value = 1; value <= 50; ++value) view.onNotification(note(notify_object::kProgress, value), nullptr);
    view.onNotification(note(0x10000013), nullptr);
    for (int value = 51; value <= 99; ++value) view.onNotification(note(notify_object::kProgress, value), nullptr);
  });
  sender.join();
  // Checked after the join but before any event loop runs, so nothing has been drained yet.
  EXPECT_EQ(view.pendingUiActions(), 4u);  // the sounds stopped once, two reports, the message
  pump(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.pendingUiActions(), 0u);
  ASSERT_EQ(ui.count(), 4);  // two signals per report shown
  // The first report shows 50, the newest before the message; the second shows 99.
  EXPECT_EQ(ui[0][1].toInt(), 50);
  EXPECT_EQ(ui[2][1].toInt(), 99);
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages[0][0].toInt(), 0x10000013);
}

TEST(ScanViewDispatch, MessageLabelShowsTheTextAndCodeZeroHidesIt) {
  useSettings({});
  TavView view;
  // Sized and shown, so isVisible reflects the label's real state.
  view.resize(1260, 902);
  view.show();
  Ui_TavViewUIClass& ui = *view.form();
  notify_object miss = note(0x10003);
  view.onNotifyObject(miss);
  // The label is changed from queued work, so the test waits up to eight seconds for it.
  pump(8000, [&] { return ui.labelMessage->isVisible(); });
  EXPECT_TRUE(ui.labelMessage->isVisible());
  EXPECT_EQ(ui.labelMessage->text(), KrProcessor::getMessage(0x10003));
  EXPECT_FALSE(ui.labelMessage->text().isEmpty());
  EXPECT_EQ(ui.labelMessage->color(), QColor(0, 85, 255));
  EXPECT_FALSE(ui.labelMessage->background().isNull());
  notify_object clear = note(0);
  view.onNotifyObject(clear);
  pump(8000, [&] { return !ui.labelMessage->isVisible(); });
  EXPECT_FALSE(ui.labelMessage->isVisible());
  EXPECT_TRUE(ui.labelMessage->text().isEmpty());
}

TEST(ScanViewZones, DistancesMapToZonesOncePerChange) {
  // The limits are 150 and 300, and the cases below put the split between zones 1 and 2 at 225.
  useSettings({{"dmin", "150"}, {"dmax", "300"}});
  TavView view;
  QSignalSpy zones(&view, &TavView::updatezmax);
  struct Case { int64_t distance; int zone; };
  // From these cases: up to 150 is zone 0, 151 to 225 is zone 1, 226 to 299 is zone 2, and 300 or
  // more is zone 3. A distance of 0 is also zone 0.
  for (const Case& c : {Case{100, 0}, Case{150, 0}, Case{151, 1}, Case{225, 1}, Case{226, 2}, Case{299, 2},
                        Case{300, 3}, Case{5000, 3}, Case{0, 0}}) {
    notify_object n = note(notify_object::kDistance, c.distance);
    view.onNotifyObject(n);
    // The zone is updated during onNotifyObject itself, while updatezmax arrives later on the
    // interface thread.
    EXPECT_EQ(view.lastDistanceZone(), c.zone) << c.distance;
  }
  // Emitted (from the interface thread) only on a change: 0, 1, 2, 3, 0.
  pump(8000, [&] { return zones.count() >= 5; });
  // A short extra pump catches any signal beyond the five expected.
  pump(20);
  ASSERT_EQ(zones.count(), 5);
  const int order[] = {0, 1, 2, 3, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zones[i][0].toInt(), order[i]);
}

TEST(ScanViewZones, MissingOrInvalidLimitsDoNothing) {
  // The limit cases are: none, dmin missing, dmax missing, equal limits, reversed limits, a
  // negative dmin and a non-numeric dmin.
  const QMap<QString, QString> cases[] = {
      {}, {{"dmax", "300"}}, {{"dmin", "150"}}, {{"dmin", "300"}, {"dmax", "300"}},
      {{"dmin", "400"}, {"dmax", "300"}}, {{"dmin", "-5"}, {"dmax", "300"}}, {{"dmin", "x"}, {"dmax", "300"}}};
  for (const auto& settings : cases) {
    useSettings(settings);
    TavView view;
    QSignalSpy zones(&view, &TavView::updatezmax);
    for (int64_t d : {50, 200, 500}) {
      notify_object n = note(notify_object::kDistance, d);
      view.onNotifyObject(n);
    }
    pump(20);
    EXPECT_EQ(zones.count(), 0);
    // -1 means no zone was ever set.
    EXPECT_EQ(view.lastDistanceZone(), -1);
  }
}

TEST(ScanViewZones, LabelsHighlightTheZoneOnly) {
  useSettings({});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  QLabel* labels[4] = {ui.label_3, ui.label_4, ui.label_5, ui.label_6};
  // -1 and 4 are out of range and highlight no label.
  for (int zone : {0, 1, 2, 3, -1, 4}) {
    view.on_update_distance(zone);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(labels[i]->styleSheet().contains("rectangle_highlight.png"), i == zone) << zone << " " << i;
  }
}

// The warning sounds: only while scanning with the switch on; the long tick has priority.
// What the view asks is checked both on the sounds and at the back-end's outputs.
TEST(ScanViewSounds, StateMachine) {
  useSettings({});
  TavView view;
  FakeSoundBackend backend;
  view.setWarningSounds(backend.sounds());
  WarningSounds& sounds = view.warningSounds();
  auto isPlaying = [&](WarningSounds::Sound s) { return sounds.playing(s); };
  // Waits on the back-end's record until its three sounding flags equal the wanted array, so the
  // outputs are checked and not just the view's state.
  auto heard = [&](std::array<bool, 3> want) {
    return backend.waitFor([&](const FakeSoundBackend::Record& r) { return r.sounding == want; });
  };
  const WarningSounds::Sound nearP = WarningSounds::kNear, farP = WarningSounds::kFar,
                             missP = WarningSounds::kMissTrack;

  // Sounds never switched on: nothing plays, whatever the state, and no audio is set up.
  TavViewProbe::setViewState(view, TavView::kScanning);
  // The scan-sound switch is still off, so zone 0 starts nothing and no audio is set up.
  view.on_update_distance(0);
  EXPECT_FALSE(isPlaying(nearP));
  EXPECT_EQ(sounds.audio(), WarningSounds::Audio::kNotStarted);

  view.setScanSound(true);
  view.on_update_distance(0);
  EXPECT_TRUE(isPlaying(nearP));
  EXPECT_FALSE(isPlaying(farP));
  EXPECT_TRUE(heard({{true, false, false}}));
  view.on_update_distance(3);
  EXPECT_FALSE(isPlaying(nearP));
  EXPECT_TRUE(isPlaying(farP));
  EXPECT_TRUE(heard({{false, true, false}}));
  // Zone 1 stops both the near tick and the far tick.
  view.on_update_distance(1);
  EXPECT_FALSE(isPlaying(nearP));
  EXPECT_FALSE(isPlaying(farP));
  view.on_update_distance(3);
  notify_object miss = note(0x10003);
  view.onNotifyObject(miss);
  pump(0);
  EXPECT_TRUE(isPlaying(missP));
  EXPECT_FALSE(isPlaying(farP));
  EXPECT_TRUE(heard({{false, false, true}}));
  view.on_update_distance(0);  // the long tick plays: the near tick does not start
  EXPECT_FALSE(isPlaying(nearP));
  notify_object clear = note(0);
  view.onNotifyObject(clear);
  pump(0);
  EXPECT_FALSE(isPlaying(missP));
  EXPECT_TRUE(heard({{false, false, false}}));

  // Paused: "Miss track" shows but plays nothing, and any notification stops the sounds.
  view.on_update_distance(3);
  EXPECT_TRUE(isPlaying(farP));
  // Pausing (kReady) while the far tick plays.
  TavViewProbe::setViewState(view, TavView::kReady);
  view.onNotification(note(0x10003), nullptr);
  pump(20);
  EXPECT_FALSE(isPlaying(missP));
  EXPECT_FALSE(isPlaying(farP));
  EXPECT_TRUE(heard({{false, false, false}}));
  // The back-end's threads write the record, so it is read under its mutex.
  std::lock_guard<std::mutex> lock(backend.record->mutex);
  // "Miss track" played only once in total; the notification while paused did not play it again.
  EXPECT_EQ(backend.record->plays[missP], 1);
}

// Building the view touches no audio system, and a first tick whose audio set-up never
// returns holds neither the interface nor the view's rules: the sounds go silent at the limit.
TEST(ScanViewSounds, AHangingAudioSystemBlocksNeitherConstructionNorTheFirstTick) {
  useSettings({{"dmin", "150"}, {"dmax", "300"}});
  TavView view;
  // Construction leaves the audio not started.
  EXPECT_EQ(view.warningSounds().audio(), WarningSounds::Audio::kNotStarted);
  WarningCapture capture;
  // hold keeps the audio set-up from returning until release(); the sounds are given a 200 ms
  // limit.
  FakeSoundBackend backend(/*hold=*/true);
  view.setWarningSounds(backend.sounds(200));
  TavViewProbe::setViewState(view, TavView::kScanning);
  view.setScanSound(true);
  notify_object nearer = note(notify_object::kDistance, 100);
  view.onNotification(nearer, nullptr);
  pump(10000, [&] { return view.warningSounds().audio() == WarningSounds::Audio::kSilent; });
  EXPECT_EQ(view.warningSounds().audio(), WarningSounds::Audio::kSilent);
  // Near stays marked as playing although the audio is silent: the view's rules run on without
  // sound.
  EXPECT_TRUE(view.warningSounds().playing(WarningSounds::kNear));
  // Exactly one warning is logged when the sounds give up.
  EXPECT_EQ(capture.lines().filter("Warning sounds off").size(), 1);
  // The view is closed while the set-up still hangs. Once released, all three outputs must be
  // destroyed.
  view.onclose();
  backend.release();
  EXPECT_TRUE(backend.waitFor([](const FakeSoundBackend::Record& r) { return r.destroyed == 3; }));
}

TEST(ScanViewLife, StartingTheProcessorSendsItsSettingsAndClearsTheZones) {
  useSettings({{"zmax", "520"}, {"rgbBackground", "1"}});
  // processorSettings reads the settings without a view. rgbAlign is present but empty when unset,
  // and the map holds exactly five entries.
  const QMap<QString, QString> map = TavView::processorSettings();
  EXPECT_EQ(map.value("zmax"), "520");
  EXPECT_EQ(map.value("rgbBackground"), "1");
  EXPECT_TRUE(map.contains("rgbAlign"));
  EXPECT_EQ(map.value("rgbAlign"), "");
  EXPECT_EQ(map.value("storage_path"), QCoreApplication::applicationDirPath());
  EXPECT_EQ(map.value("param_path"), QDir::homePath() + "/tessarydata/data");
  EXPECT_EQ(map.size(), 5);

  MemoryPool pool;
  auto processor = std::make_unique<KrProcessor>(&pool);
  TavView view(nullptr, processor.get());
  Ui_TavViewUIClass& ui = *view.form();
  QSignalSpy zones(&view, &TavView::updatezmax);
  // Starting the processor emits updatezmax(-1) once and at once, which clears the zone highlight;
  // the labels show the unhighlighted image after pumping.
  view.startKRProcessor();
  ASSERT_EQ(zones.count(), 1);
  EXPECT_EQ(zones[0][0].toInt(), -1);
  pump(50);
  for (QLabel* l : {ui.label_3, ui.label_4, ui.label_5, ui.label_6})
    EXPECT_TRUE(l->styleSheet().contains("nonehighlight.png"));
  // Stops the processor before the locals are destroyed.
  processor->stop();
}

TEST(ScanViewLife, ConstructionFollowsTheSettings) {
  struct Case { QMap<QString, QString> settings; QString countdown; bool lines; bool refresh; int gain; };
  // In the third case, "x" for countdown falls back to "0", an empty gainMax gives 0, and appType
  // "R" hides the refresh button, which "A5" shows.
  const Case cases[] = {
      {{}, "0", false, false, 0},
      {{{"countdown", "5"}, {"calibrationLines", "2"}, {"appType", "A5"}, {"gainMax", "12"}}, "5", true, true, 12},
      {{{"countdown", "x"}, {"calibrationLines", "0"}, {"appType", "R"}, {"gainMax", ""}}, "0", false, false, 0},
  };
  for (const Case& c : cases) {
    useSettings(c.settings);
    TavView view;
    Ui_TavViewUIClass& ui = *view.form();
    EXPECT_EQ(ui.lineEdit_countdown->text(), c.countdown);
    EXPECT_EQ(ui.checkBoxRgbCaliLine->isChecked(), c.lines);
    // Checking writes the setting back as "1"; an unchecked box writes nothing.
    EXPECT_EQ(app_detail::setting("calibrationLines"), c.lines ? "1" : c.settings.value("calibrationLines"));
    EXPECT_EQ(ui.btnDeviceRefresh->isVisibleTo(&view), c.refresh);
    EXPECT_EQ(view.gainMaximum(), c.gain);
  }
  // The rest of the start state.
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  EXPECT_EQ(view.viewState(), TavView::kIdle);
  EXPECT_FALSE(view.scanSoundOn());
  for (QWidget* w : {static_cast<QWidget*>(ui.labelMessage), static_cast<QWidget*>(ui.label_7),
                     static_cast<QWidget*>(ui.spinBox_rgb), static_cast<QWidget*>(ui.label_2),
                     static_cast<QWidget*>(ui.spinBox)})
    EXPECT_FALSE(w->isVisibleTo(&view)) << qPrintable(w->objectName());
  const std::vector<QPushButton*> bs = buttons(ui);
  // At the start only New and Open are enabled.
  const char* want = "++-------";
  for (size_t i = 0; i < bs.size(); ++i) EXPECT_EQ(bs[i]->isEnabled(), want[i] == '+') << i;
  EXPECT_FALSE(ui.sliderRgb->isEnabled());
  EXPECT_FALSE(ui.sliderBrightness->isEnabled());
  EXPECT_FALSE(ui.btnRgb->isEnabled());
  EXPECT_EQ(ui.btnStart->toolTip(),
            "<html><head / ><body><p><span style = \" font-size:18pt;\">Pause< / span>< / p>< / body>< / html>");
  EXPECT_EQ(ui.btnStart->shortcut(), QKeySequence(Qt::Key_Space));
  EXPECT_EQ(ui.btnHome->shortcut(), QKeySequence(Qt::Key_H));
  EXPECT_FALSE(ui.btnStart->icon().isNull());
  // Only digits 0 to 9 in the countdown field.
  ui.lineEdit_countdown->clear();
  QTest::keyClicks(ui.lineEdit_countdown, "a");
  EXPECT_TRUE(ui.lineEdit_countdown->text().isEmpty());
  QTest::keyClicks(ui.lineEdit_countdown, "7");
  EXPECT_EQ(ui.lineEdit_countdown->text(), "7");
}

TEST(ScanViewLife, HandConnectedSlotsWriteTheirSettings) {
  useSettings({{"calibrationLines", "0"}, {"countdown", "3"}});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  // setChecked writes the setting straight away; editingFinished is emitted by hand because
  // setText does not emit it.
  ui.checkBoxRgbCaliLine->setChecked(true);
  EXPECT_EQ(app_detail::setting("calibrationLines"), "1");
  ui.checkBoxRgbCaliLine->setChecked(false);
  EXPECT_EQ(app_detail::setting("calibrationLines"), "0");
  ui.lineEdit_countdown->setText("6");
  emit ui.lineEdit_countdown->editingFinished();
  EXPECT_EQ(app_detail::setting("countdown"), "6");
}

TEST(ScanViewLife, ToolTipsShowThroughTheFilterAlsoOnDisabledButtons) {
  useSettings({});
  TavView view;
  view.resize(1260, 902);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  Ui_TavViewUIClass& ui = *view.form();
  // The list includes the disabled Stop button, whose tooltip must still show through the view's
  // filter.
  for (QPushButton* b : {ui.btnNew, ui.btnOpen, ui.btnStart, ui.btnStop, ui.btnRollback, ui.btnDelete}) {
    QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), QPoint(300, 200));
    EXPECT_TRUE(QCoreApplication::sendEvent(b, &event)) << qPrintable(b->objectName());  // consumed
    EXPECT_TRUE(QToolTip::isVisible()) << qPrintable(b->objectName());
    EXPECT_EQ(QToolTip::text(), b->toolTip());
    QToolTip::hideText();
  }
  EXPECT_FALSE(ui.btnStop->isEnabled());  // one of them was disabled
}

TEST(ScanViewLife, ScannerKeyClicksStartOnlyWhileEnabled) {
  useSettings({});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  QSignalSpy clicks(ui.btnStart, &QPushButton::clicked);
  // Start is disabled at construction, so a scanner key does not click it.
  view.on_key_info();
  EXPECT_EQ(clicks.count(), 0);
  ui.btnStart->setEnabled(true);
  view.on_key_info();
  EXPECT_EQ(clicks.count(), 1);
}

TEST(ScanViewLife, OncloseStopsTimersAndReleasesTheSounds) {
  useSettings({});
  TavView view;
  TavViewProbe::depthTimer(view).start();
  TavViewProbe::colorTimer(view).start();
  // The depth parameter timer runs at 1500 ms.
  EXPECT_EQ(TavViewProbe::depthTimer(view).interval(), 1500);
  view.onclose();
  EXPECT_FALSE(TavViewProbe::depthTimer(view).isActive());
  EXPECT_FALSE(TavViewProbe::colorTimer(view).isActive());
  EXPECT_EQ(view.warningSounds().audio(), WarningSounds::Audio::kClosed);
  // Sound work on released sounds does nothing.
  TavViewProbe::setViewState(view, TavView::kScanning);
  view.setScanSound(true);
  view.on_update_distance(0);
  view.onNotification(note(0x10003), nullptr);
  pump(20);
  EXPECT_FALSE(view.warningSounds().playing(WarningSounds::kNear));
  EXPECT_FALSE(view.warningSounds().playing(WarningSounds::kMissTrack));
}

TEST(ScanViewLife, DestroyingTheViewUnbindsItsViews) {
  useSettings({});
  auto view = std::make_unique<TavView>();
  Ui_TavViewUIClass& ui = *view->form();
  // Construction binds the colour, depth and model views; destroying the view leaves all three
  // unbound.
  EXPECT_TRUE(app_detail::viewsBound(ui.colorCameraView, ui.depthCameraView, ui.modelView));
  view.reset();
  EXPECT_TRUE(app_detail::viewsBound(nullptr, nullptr, nullptr));
}

TEST(ScanViewLife, ANotificationAfterTheViewIsGoneIsOnlyReleased) {
  useSettings({});
  MemoryPool pool;
  KrProcessor processor(&pool);
  {
    // The view is destroyed at the end of this block while the processor keeps running.
    TavView view(nullptr, &processor);
    view.startKRProcessor();
  }
  processor.showTips(0x10004);  // the view is gone: the callback only releases
  processor.notifyProgress(50);
  pump(20);
  // Stops the processor before it and the pool go out of scope.
  processor.stop();
}

}  // namespace
