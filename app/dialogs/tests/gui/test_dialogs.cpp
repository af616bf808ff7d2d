/*
 * Checks the three small dialogs: their forms, fixed sizes and labels, the result code and
 * stopAction each button leaves, and that SettingTipsDialog restarts a simulated scanner only once
 * one is connected. Each dialog runs through a ScriptedPrompter that clicks a named button or
 * closes the dialog unanswered. The restart test counts restartCamera calls in the simulator's
 * command log, which it clears first.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <thread>

#include "app/Singleton.h"
#include "app/core/tests/AppTestSupport.h"
#include "app/dialogs/SettingTipsDialog.h"
#include "app/dialogs/StopScanSettings.h"
#include "app/dialogs/TipsShowDialog.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

// Runs the dialog through a scripted prompter clicking `button` (empty: closed unanswered).
template <class Dialog>
int Answer(Dialog& dialog, const QString& button, bool* stayedOpen = nullptr) {
  ScriptedPrompter prompter;
  if (!button.isEmpty()) prompter.answerDialogByClicking(button);
  const int result = prompter.exec(dialog);
  // The last recorded prompt tells whether the dialog was still open after the click.
  if (stayedOpen) *stayedOpen = prompter.prompts().back().stayedOpen;
  return result;
}

TEST(Dialogs, FormsAndFixedSizes) {
  SettingTipsDialog tips;
  TipsShowDialog show;
  StopScanSettings stop;
  struct Row {
    QDialog* dialog;
    const char* name;
    const char* title;
    QSize size;
  } rows[] = {{&tips, "SettingTipsDialog", "SettingTips", {511, 310}},
              {&show, "TipsShowDialog", "TipsShow", {511, 320}},
              {&stop, "StopScanSettings", "StopSettings", {351, 202}}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.dialog->objectName(), r.name);
    EXPECT_EQ(r.dialog->windowTitle(), r.title);
    // setFixedSize leaves equal minimum and maximum sizes, so both are compared with the fixed
    // size.
    EXPECT_EQ(r.dialog->minimumSize(), r.size) << r.name;
    EXPECT_EQ(r.dialog->maximumSize(), r.size) << r.name;
    EXPECT_TRUE(r.dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint)) << r.name;
    EXPECT_EQ(r.dialog->windowType(), Qt::Dialog) << r.name;
  }
  EXPECT_EQ(tips.findChild<QLabel*>("SettingTips")->text(),
            "Setting completed,please restart the Arlen.");
  EXPECT_TRUE(show.findChild<QLabel*>("labelTipsShow")->text().startsWith("At this period"));
  EXPECT_TRUE(show.findChild<QLabel*>("labelTipsAsk")->text().startsWith("Next time"));
  EXPECT_NE(stop.findChild<QToolButton*>("completeScan"), nullptr);
}

TEST(Dialogs, TipsShowAndStopScanResults) {
  struct Case {
    const char* button;
    int result;
  };
  // An empty button name closes the dialog unanswered. Yes returns 0 through done(0), the same
  // code as closing.
  for (const Case& c : {Case{"btnYes", 0}, Case{"btnNo", 1}, Case{"", 0}}) {
    TipsShowDialog dialog;
    EXPECT_EQ(Answer(dialog, c.button), c.result) << c.button;
  }
  struct StopCase {
    const char* button;
    int result;
    int action;
  };
  for (const StopCase& c : {StopCase{"completeScan", 1, 0}, StopCase{"restartScan", 1, 1},
                            StopCase{"", 0, -1}}) {
    StopScanSettings dialog;
    // Neither button writes -1, so a close that leaves stopAction alone shows up as -1.
    dialog.stopAction = -1;  // closing must leave it alone
    EXPECT_EQ(Answer(dialog, c.button), c.result) << c.button;
    EXPECT_EQ(dialog.stopAction, c.action) << c.button;
  }
}

int RestartCalls() {
  // Counts only the restartCamera entries; other simulator calls in the log are ignored.
  const auto log = tzsim::Controller::CommandLog();
  return int(std::count_if(log.begin(), log.end(),
                           [](const tzsim::LogEntry& e) { return e.call == "restartCamera"; }));
}

TEST(Dialogs, SettingTipsRestartsOnlyAConnectedScanner) {
  app_testing::TempHome home;  // the driver copies the scanner's parameter files there
  Singleton& single = Singleton::single;
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  // Cleared here so the count at the end sees only restarts made by this test.
  tzsim::Controller::ClearCommandLog();
  {
    SettingTipsDialog dialog;
    bool stayedOpen = false;
    // Restart with no driver returns early. exec() yields 0 only because the prompter then closes
    // the dialog that stayed open.
    EXPECT_EQ(Answer(dialog, "btnRestart", &stayedOpen), 0);  // no driver at all
    EXPECT_TRUE(stayedOpen);
  }
  // Unplugged first: the driver's hot-plug watcher starts a present scanner by itself.
  ASSERT_TRUE(tzsim::Controller::Unplug("usb-A5"));
  // The lambda ignores the duration it is given, so initDevice returns without sleeping.
  single.initDevice([](std::chrono::milliseconds) {});
  {
    SettingTipsDialog dialog;
    bool stayedOpen = false;
    EXPECT_EQ(Answer(dialog, "btnRestart", &stayedOpen), 0);  // driver without a scanner
    EXPECT_TRUE(stayedOpen);
    // The same dialog is run again: Cancel rejects it, so this time it does not stay open.
    EXPECT_EQ(Answer(dialog, "btnCancelSetting", &stayedOpen), 0);
    EXPECT_FALSE(stayedOpen);
  }
  EXPECT_EQ(RestartCalls(), 0);

  // Plugged in: the watcher starts it (a loaded machine may take seconds).
  ASSERT_TRUE(tzsim::Controller::Plug("usb-A5"));
  // Polls up to 300 times at 50 ms, about 15 seconds, for the hot-plug watcher to connect the
  // scanner.
  for (int i = 0; i < 300 && !single.hasConnectedDevice(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(single.hasConnectedDevice());
  {
    SettingTipsDialog dialog;
    EXPECT_EQ(Answer(dialog, "btnRestart"), 1);
  }
  // Exactly one restart in the whole test: the two earlier Restart clicks reached no camera.
  EXPECT_EQ(RestartCalls(), 1);
  // Releases the driver so later tests start without one.
  single.uninit();
}

}  // namespace
