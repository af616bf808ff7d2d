/*
 * Tests the main window through the `MainWindowTest` fixture, which builds windows with a scripted
 * prompter and a recorded sleep. Most tests call slots or emit the scan view's signals directly.
 * They then read back the form, the prompts the prompter recorded, the Singleton's device state
 * and the simulator's command log. `StepStyles` condenses the six step and arrow style sheets into
 * a short code. `HasCall` searches the command log, and `AnswerBox` queues the answer to the next
 * message box.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <algorithm>
#include <memory>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/tests/gui/MainWindowTestSupport.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

using mainwindow_test::ProcessEventsUntil;

// Has to match the window's style strings character for character; any other string reads as '?'.
const QString kActive =
    "border-image: url(:/pelo/Resources/rectangle_enable.png);font-size:19pt; color: rgb(0, 0, 0);font: 30px \"黑体\";";
const QString kInactive =
    "border-image: url(:/pelo/Resources/rectangle_disable.png);font-size:19pt; color: rgb(0, 0, 0);font: 30px "
    "\"黑体\";";

// 'A' active, 'I' inactive; arrows 'e' enable, 'd' disable, 'x' enable_end.
std::string StepStyles(const Ui_MainWindowUIClass& ui) {
  auto step = [](QLabel* l) { return l->styleSheet() == kActive ? 'A' : l->styleSheet() == kInactive ? 'I' : '?'; };
  auto arrow = [](QLabel* l) {
    const QString s = l->styleSheet();
    if (s == "border-image: url(:/pelo/Resources/Arrow_enable.png);") return 'e';
    if (s == "border-image: url(:/pelo/Resources/Arrow_disable.png);") return 'd';
    if (s == "border-image: url(:/pelo/Resources/Arrow_enable_end.png);") return 'x';
    return '?';
  };
  // Order: preview, its arrow, scan, its arrow, finish, its arrow. Step 0 reads "AeIdId".
  return {step(ui.label_preview), arrow(ui.label_preview_Arrow), step(ui.label_scan),
          arrow(ui.label_scan_Arrow), step(ui.label_finish), arrow(ui.label_finish_Arrow)};
}

bool HasCall(const std::vector<tzsim::LogEntry>& log, const std::string& call, const std::string& args) {
  return std::any_of(log.begin(), log.end(), [&](const tzsim::LogEntry& e) {
    // Arguments match as a substring, so an empty `args` matches any call with that name.
    return e.call == call && e.args.find(args) != std::string::npos;
  });
}

// Answers the next message box run through the prompter with the button, noting its text.
void AnswerBox(ScriptedPrompter& prompter, QMessageBox::StandardButton button, QStringList& texts) {
  prompter.answerDialog([button, &texts](QDialog& dialog) {
    texts << static_cast<QMessageBox&>(dialog).text();
    // The dialog's result is the button's value, which is what the window compares against Yes.
    dialog.done(button);
  });
}

TEST_F(MainWindowTest, BuiltWithItsFormSizesStepZeroAndThePageShown) {
  auto window = makeWindow();
  const Ui_MainWindowUIClass& ui = window->form();
  EXPECT_EQ(window->objectName(), "MainWindowUIClass");
  EXPECT_EQ(window->minimumSize(), QSize(1280, 768));
  EXPECT_EQ(ui.mainToolBar->minimumHeight(), 75);
  EXPECT_EQ(ui.mainToolBar->maximumHeight(), 75);
  EXPECT_EQ(ui.logoLabel->minimumSize(), QSize(220, 75));
  EXPECT_EQ(ui.logoLabel->maximumSize(), QSize(220, 75));
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
  EXPECT_EQ(ui.stackedWidget->widget(0), window->scanView());
  EXPECT_EQ(ui.helpAction->text(), "About");
  EXPECT_EQ(StepStyles(ui), "AeIdId");
  EXPECT_EQ(ui.label_preview->text(), "Preview");
  // The window is not shown, so only visibility relative to it can be checked.
  EXPECT_FALSE(window->progress()->isVisibleTo(window.get()));
  EXPECT_TRUE(window->startTimer().isSingleShot());
  EXPECT_EQ(window->startTimer().interval(), 500);
  // Still active, because no event loop has run to fire it.
  EXPECT_TRUE(window->startTimer().isActive());
}

// One table over the codes: each row from a window that showed a progress display first.
TEST_F(MainWindowTest, UpdateUiTable) {
  auto window = makeWindow();
  window->show();
  const Ui_MainWindowUIClass& ui = window->form();
  QProgressBar* bar = window->progress();

  window->on_update_ui(0, 42, "ignored");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), 42);
  EXPECT_TRUE(bar->isTextVisible());

  for (int value : {-2, -1, 0}) {
    // The bar is shown first, so hiding it on code 1 can be seen.
    window->on_update_ui(0, 10, "");
    const QString text = QString("message %1").arg(value);
    window->on_update_ui(1, value, text);
    EXPECT_FALSE(bar->isVisible()) << value;
    EXPECT_EQ(ui.statusBar->currentMessage(), text) << value;
  }

  window->switchView(1);
  // From page 1, so the switch to page 0 can be seen.
  window->on_update_ui(2, 0, "");
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);

  struct Step {
    int value;
    const char* styles;
  };
  // Value 3 is out of range and keeps step 2's "IdIxAe". The final 0 restores the start styles for
  // the checks at the end.
  for (const Step& s : {Step{1, "IxAeId"}, Step{2, "IdIxAe"}, Step{3, "IdIxAe"}, Step{0, "AeIdId"}}) {
    // The label is changed first, so code 5's reset of the texts can be seen.
    ui.label_scan->setText("changed");
    window->on_update_ui(5, s.value, "");
    EXPECT_EQ(StepStyles(ui), s.styles) << s.value;
    EXPECT_EQ(ui.label_scan->text(), "Scan") << s.value;
  }

  // Codes without an entry: nothing changes (no question, no page, no message, no bar).
  ui.statusBar->showMessage("kept");
  // The bar is shown, so any code that wrongly hid it would fail the check at 845.
  window->on_update_ui(0, 5, "");
  // Covers codes between known ones, one above 9 and a negative one.
  for (int type : {6, 7, 8, 10, -1}) window->on_update_ui(type, 1, "text");
  EXPECT_EQ(ui.statusBar->currentMessage(), "kept");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(StepStyles(ui), "AeIdId");
  EXPECT_TRUE(prompter_.prompts().empty());
}

// The status bar's Cancel shows while the scan view reports a cancellable step, beside the
// progress bar; an export turns the bar into a busy indicator and then leaves it as it was,
// shown or hidden.
TEST_F(MainWindowTest, StatusBarCancelAndExportProgressFollowTheScanView) {
  auto window = makeWindow();
  window->show();
  const Ui_MainWindowUIClass& ui = window->form();
  QPushButton* cancel = window->cancelControl();
  TavView* view = window->scanView();
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(ui.statusBar->isAncestorOf(cancel));
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_FALSE(cancel->isVisible());
  // Emitted from the test, standing in for the scan view's own steps.
  emit view->cancellableStepChanged(true);
  EXPECT_TRUE(cancel->isVisible());
  emit view->cancellableStepChanged(false);
  EXPECT_FALSE(cancel->isVisible());

  QProgressBar* bar = window->progress();
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "bar shown" : "bar hidden");
    window->on_update_ui(0, 100, "");
    // The hidden case: code 1 hides the bar before the export starts.
    if (!shown) window->on_update_ui(1, 0, "message");
    emit view->exportingChanged(true);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    emit view->exportingChanged(false);
    EXPECT_EQ(bar->isVisible(), shown);
    EXPECT_EQ(bar->maximum(), 100);
    // Back at 100 in both cases, saved when the export began.
    EXPECT_EQ(bar->value(), 100);
  }
}

TEST_F(MainWindowTest, UpdateQuestionsAnsweredNoDoNothing) {
  // A download would write into the shared package folder, so the lock is held for the test's
  // whole run.
  const auto packageLock = mainwindow_test::LockPackageFolder();
  useSettings({{"title", "Caption"}});
  auto window = makeWindow();
  QStringList texts;
  AnswerBox(prompter_, QMessageBox::No, texts);
  // Two answers, used in order by the questions of codes 3 and 4.
  AnswerBox(prompter_, QMessageBox::No, texts);
  window->on_update_ui(3, 0, "https://updates.invalid/OrvaneSetup.exe");
  window->on_update_ui(4, 0, "");
  ASSERT_EQ(prompter_.prompts().size(), 2u);
  EXPECT_EQ(texts, QStringList({"Find new package, download now?", "Ota package download completed, upgrade now?"}));
  EXPECT_EQ(prompter_.prompts()[0].title, "Caption");
  // With No, no download starts and no file appears.
  EXPECT_FALSE(QFile::exists(Singleton::single.otaClient.filePath("OrvaneSetup.exe")));
}

TEST_F(MainWindowTest, LogoByTheFirstCharacterOfAppType) {
  const struct {
    const char* appType;
    const char* image;  // empty: no style sheet
  } cases[] = {{"Rxyz", "Brennic_logo.png"}, {"C", "Halvard_logo.png"}, {"N", "Virodi_logo.png"},
               {"A", "Morrow_logo.png"},     {"r", ""},                 {"", ""}};
  for (const auto& c : cases) {
    useSettings({{"appType", c.appType}});
    auto window = makeWindow();
    // Built in the same form as the window's logo style sheet; an empty image expects no style
    // sheet at all.
    const QString expected =
        *c.image ? QString("\n#logoLabel {\n\tborder-image: url(:/pelo/Resources/%1);\n}").arg(c.image) : QString();
    EXPECT_EQ(window->form().logoLabel->styleSheet(), expected) << c.appType;
  }
}

TEST_F(MainWindowTest, TitleFromTheSettingAndTheFormsTitleAfterALanguageChange) {
  useSettings({});
  EXPECT_EQ(makeWindow()->windowTitle(), "PELO");
  useSettings({{"title", "Scanner Studio"}});
  auto window = makeWindow();
  EXPECT_EQ(window->windowTitle(), "Scanner Studio");

  window->form().statusBar->showMessage("cleared by the language change");
  window->form().label_preview->setText("stale");
  QEvent languageChange(QEvent::LanguageChange);
  // The window does not pass the event on, so the title stays until `translateUi` runs.
  QCoreApplication::sendEvent(window.get(), &languageChange);  // swallowed
  EXPECT_EQ(window->windowTitle(), "Scanner Studio");
  window->translateUi();
  EXPECT_EQ(window->windowTitle(), "Orvane");
  EXPECT_EQ(window->form().label_preview->text(), "Preview");
  EXPECT_TRUE(window->form().statusBar->currentMessage().isEmpty());
}

// No and Escape keep the window and the device side; Yes is the next test's (it ends them).
TEST_F(MainWindowTest, CloseAnsweredNoOrEscapeKeepsTheWindowAndTheScanner) {
  startScanner();
  Singleton& single = Singleton::single;
  auto window = makeWindow();
  window->show();
  // One answer is queued for two closes.
  prompter_.answerQuestion(QMessageBox::No);  // the second question is left unanswered: Escape
  for (int i = 0; i < 2; ++i) {
    // `close` returns false because the close event was ignored.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(single.hasConnectedDevice());
  }
  ASSERT_EQ(prompter_.prompts().size(), 2u);
  EXPECT_EQ(prompter_.prompts()[0].title, "Tips");
  EXPECT_EQ(prompter_.prompts()[0].text, "Make sure to exit?\n");
}

TEST_F(MainWindowTest, CloseAnsweredYesStopsTheDeviceSideAndTheProcessor) {
  startScanner();
  Singleton& single = Singleton::single;
  auto window = makeWindow();
  window->show();
  prompter_.answerQuestion(QMessageBox::Yes);
  QCloseEvent event;
  // Sent directly, so the event's acceptance can be read afterwards.
  QCoreApplication::sendEvent(window.get(), &event);
  EXPECT_TRUE(event.isAccepted());
  EXPECT_EQ(single.device.load(), nullptr);
  EXPECT_EQ(single.discovery, nullptr);
  EXPECT_FALSE(single.processor.isRunning());
  EXPECT_EQ(window->form().statusBar->currentMessage(), "Exiting, please wait for a minute...");
  tzsim::DeviceStatus status;
  // The simulator itself reports that depth streaming stopped after the shutdown.
  ASSERT_TRUE(tzsim::Controller::Status("usb-A5", status));
  EXPECT_FALSE(status.depthStreaming);
}

// The driver's notice: the box shows while the (shortened) 10 s pass, then the firmware named by
// "algoFwFileName" goes to the scanner, which restarts its camera.
TEST_F(MainWindowTest, AlgorithmFirmwareWrittenAfterTheWait) {
  const QString firmware = home_.path() + "/algo.rkl";
  ASSERT_TRUE(app_testing::WriteText(firmware, "algorithm firmware"));
  useSettings({{"title", "Orvane"}, {"algoFwFileName", firmware}});
  startScanner();
  // Leaves only the calls made by the slot under test in the log.
  tzsim::Controller::ClearCommandLog();
  QMessageBox* shown = nullptr;
  MainWindow::Seams seams;
  seams.prompter = &prompter_;
  // Runs at the moment the window would sleep. It records the visible box, so its checks see the
  // box as it is during the wait.
  seams.sleep = [&](std::chrono::milliseconds time) {
    sleeps_.push_back(time);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) shown = box;
    if (shown) {
      EXPECT_EQ(shown->text(), "Writing the algorithm firmware");
      EXPECT_TRUE(shown->windowFlags() & Qt::WindowStaysOnTopHint);
      EXPECT_FALSE(shown->button(QMessageBox::Ok)->isVisible());
    }
  };
  // Built by hand, because this sleep seam differs from the one `makeWindow` uses.
  MainWindow waiting(nullptr, seams);
  waiting.on_update_Algorithmui(0, 0, "Writing the algorithm firmware");
  // Exactly one wait of 10 s.
  ASSERT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
  EXPECT_NE(shown, nullptr);
  const auto log = tzsim::Controller::CommandLog();
  EXPECT_TRUE(HasCall(log, "setExtension", "mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look")) << log.size();
  EXPECT_TRUE(HasCall(log, "restartCamera", ""));
  std::vector<uint8_t> written;
  ASSERT_TRUE(tzsim::Controller::ReadDeviceFile("usb-A5", "/data/firmware/preisp.rkl.look", written));
  EXPECT_EQ(std::string(written.begin(), written.end()), "algorithm firmware");
}

// Code 9 (sent by nothing in the product): the message, then the system firmware write with
// the updater and image in the working folder.
TEST_F(MainWindowTest, SystemFirmwareCodeShowsTheMessageAndStartsTheUpgrade) {
  const QString previous = QDir::currentPath();
  // The system firmware write uses the updater and image in the working folder, so that folder
  // becomes HOME for the test.
  ASSERT_TRUE(QDir::setCurrent(home_.path()));
  ASSERT_TRUE(app_testing::WriteText("kr_update", "#!/bin/sh\n"));
  ASSERT_TRUE(app_testing::WriteText("Firmware.img", "image"));
  startScanner();
  Singleton& single = Singleton::single;
  auto window = makeWindow();
  tzsim::Controller::ClearCommandLog();
  window->on_update_ui(9, 0, "Upgrading the scanner");
  EXPECT_EQ(window->form().statusBar->currentMessage(), "Upgrading the scanner");
  const auto log = tzsim::Controller::CommandLog();
  // Shows that the write used the image written at 1006.
  EXPECT_TRUE(HasCall(log, "setExtension", "/tmp/webroot/up2 -t 1 -r 0 -p /tmp/webroot/Firmware.img"));
  EXPECT_TRUE(single.device.load()->isUpdateFirmware());
  QDir::setCurrent(previous);
}

// Discovery's start-up returns before the update client runs; a package found at start is
// offered, and No means no check in this run.
TEST_F(MainWindowTest, InitUiOffersAFoundPackageAndNoSkipsTheCheck) {
  const auto packageLock = mainwindow_test::LockPackageFolder();
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  Singleton& single = Singleton::single;
  // Creates the device side without starting a scanner, with no-op waits.
  single.initDevice([](std::chrono::milliseconds) {});
  auto window = makeWindow();
  const QString package = single.otaClient.filePath("OrvaneSetup.exe");
  const QString installer = single.otaClient.filePath("setup.exe");
  ASSERT_TRUE(app_testing::WriteText(package, "package"));
  ASSERT_TRUE(app_testing::WriteText(installer, "left over"));
  QStringList texts;
  AnswerBox(prompter_, QMessageBox::No, texts);
  // Stopped so that `onInitUi` runs only when the test calls it.
  window->startTimer().stop();
  window->onInitUi();
  // Only the client's `init` removes the leftover installer, so its absence shows `init` ran.
  EXPECT_FALSE(QFile::exists(installer));  // the client's init ran
  ASSERT_EQ(prompter_.prompts().size(), 1u);
  EXPECT_EQ(texts, QStringList{"Find ota package, upgrade now?"});
  EXPECT_TRUE(QFile::exists(package));
  // Removed so the second call finds no package and starts the check.
  QFile::remove(package);

  // Without a package: the check starts (no server is set, so nothing is offered).
  window->onInitUi();
  // A fixed 200 ms pump, since the condition never holds, giving any queued result of the check
  // time to arrive.
  ProcessEventsUntil([] { return false; }, 200);
  EXPECT_EQ(prompter_.prompts().size(), 1u);
}

TEST_F(MainWindowTest, SlotsNothingConnects) {
  auto window = makeWindow();
  const Ui_MainWindowUIClass& ui = window->form();

  window->onCalculate();
  EXPECT_EQ(ui.statusBar->currentMessage(), "No new snapshot!");

  prompter_.answerPath("");
  // This first dialog is recorded as prompt 0; `onCalculate` above asked nothing.
  window->onImport();  // cancelled: nothing
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
  prompter_.answerPath("/models/part.ply");
  window->onImport();
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 1);
  EXPECT_EQ(ui.statusBar->currentMessage(), "/models/part.ply");
  ASSERT_EQ(prompter_.prompts().size(), 2u);
  EXPECT_EQ(prompter_.prompts()[1].kind, ScriptedPrompter::Kind::OpenFile);
  EXPECT_EQ(prompter_.prompts()[1].text, "Document files (*.ply *.obj);;All files(*.*)");

  window->onPreview();
  // The message is cleared and the page set back to 0.
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
  EXPECT_TRUE(ui.statusBar->currentMessage().isEmpty());

  window->onSettings();  // the HDR dialog, closed unanswered
  ASSERT_EQ(prompter_.prompts().size(), 3u);
  EXPECT_EQ(prompter_.prompts()[2].kind, ScriptedPrompter::Kind::Dialog);
  EXPECT_EQ(prompter_.prompts()[2].objectName, "CameraSettings");

  window->on_update_ui(0, 50, "");
  // A failed exit only sets the bar to 100. The page stays at 0, where `onPreview` left it.
  window->showFinished(1, QProcess::NormalExit);
  EXPECT_EQ(window->progress()->value(), 100);
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);

  window->switchView(1);
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 1);
  window->onUpdataRatio(0.5f);
  EXPECT_EQ(window->lastRatio(), 0.5f);
}

}  // namespace
