// The firmware upgrade of the About dialog on the simulated network scanner and the loopback
// update server: its write and log threads run beside the user-interface thread's modal box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QEvent>

#include "support/dialogs/tests/AboutTestSupport.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

using about_testing::NothingOffered;
using about_testing::Offer;

// The text the upgrade box must show, compared with BoxSeen::text.
const QString kBoxText =
    "The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. "
    "It will take 3 minutes.";
// The yes/no question the prompter answers; BoxWatcher never records it as the upgrade box.
const QString kQuestion = "Find the system firmware upgrade package, download and upgrade right now?";
const QString kCompleted =
    "The system firmware upgrade completed, wifi username and password resume factory settings! Please check the "
    "connection and restart the device.";

// What the upgrade box showed while it was open.
struct BoxSeen {
  // Set by the first recorded box only; every later Show event is ignored, so the fields describe
  // that one box.
  bool seen = false;
  QString title, text;
  Qt::WindowFlags flags;
  // Stays -1 until a box is recorded, so a box that was never seen cannot pass as one with zero
  // visible buttons.
  int visibleButtons = -1;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// An application-wide event filter that records the first QMessageBox Show event whose text is
// neither the question nor in either skip list. It only observes: eventFilter always returns
// false, so every event still reaches its widget.
class BoxWatcher : public QObject {
 public:
  // Boxes whose text is in `skip` (the questions and notices the prompter answers) are not
  // the upgrade box.
  BoxWatcher(BoxSeen& box, const QString& screenshot, const QStringList& skip1, const QStringList& skip2)
      : box_(box), screenshot_(screenshot), skip1_(skip1), skip2_(skip2) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* shown = qobject_cast<QMessageBox*>(watched);
    if (event->type() != QEvent::Show || !shown || box_.seen) return false;
    // The skip lists are held by reference, so texts the prompter's answers append after the
    // watcher was built are still skipped.
    if (shown->text() == kQuestion || skip1_.contains(shown->text()) || skip2_.contains(shown->text())) return false;
    box_.seen = true;
    box_.title = shown->windowTitle();
    box_.text = shown->text();
    box_.flags = shown->windowFlags();
    box_.icon = shown->icon();
    box_.visibleButtons = 0;
    // Buttons are counted by isHidden, so buttons the dialog hid on the box are left out; the
    // upgrade box is expected to show none.
    for (QAbstractButton* b : shown->buttons()) box_.visibleButtons += !b->isHidden();
    if (!screenshot_.isEmpty()) dialog_testing::SaveScreenshot(*shown, screenshot_);
    return false;
  }

 private:
  BoxSeen& box_;
  QString screenshot_;
  // References to the fixture's questions_ and notices_; the watcher must not outlive them.
  const QStringList& skip1_;
  const QStringList& skip2_;
};

class AboutUpgradeTest : public about_testing::AboutFixture {
 protected:
  void SetUp() override {
    AboutFixture::SetUp();
    writeUpdaters();
  }

  // Eight replies, a list offer then a package offer for each of four checks; the server repeats
  // the last one after that.
  void offerUpgrade(const QString& imageUrl) {
    QList<testsupport::TestResponse> queries;
    for (int i = 0; i < 4; ++i) queries << Offer(listUrl()) << Offer(imageUrl);
    serve(queries);
  }
  // Clicks the given standard button on the next question and records its text, so a test can
  // check exactly which questions were asked.
  void answerQuestion(QMessageBox::StandardButton button) {
    prompter_.answerDialog([this, button](QDialog& shown) {
      auto& box = static_cast<QMessageBox&>(shown);
      questions_ << box.text();
      box.button(button)->click();
    });
  }
  // Accepts the next notice and records its text, for example the completion text or the
  // time-limit text.
  void recordNotice() {
    prompter_.answerDialog([this](QDialog& shown) {
      notices_ << static_cast<QMessageBox&>(shown).text();
      shown.accept();
    });
  }

  // Presses the firmware button; records the upgrade box when it is shown (and saves its
  // picture once under `screenshot`). A show event, not a poll: on a loaded machine the log
  // thread may close the box within the first poll interval.
  BoxSeen upgrade(AboutDialog& dialog, const QString& screenshot = QString()) {
    BoxSeen box;
    BoxWatcher watcher(box, screenshot, questions_, notices_);
    // The filter is installed before the click and removed after it returns; every result the
    // tests check afterwards has happened by then.
    qApp->installEventFilter(&watcher);
    dialog.findChild<QPushButton*>("btnUpdateFirmware")->click();
    qApp->removeEventFilter(&watcher);
    return box;
  }

  tzsim::DeviceStatus status(const std::string& name = "net-A3") {
    tzsim::DeviceStatus s;
    EXPECT_TRUE(tzsim::Controller::Status(name, s));
    return s;
  }
  // Counts the simulator's logged setExtension calls whose arguments contain the text, for example
  // "reboot" or the updater's path.
  static int shellCalls(const std::string& text) {
    int n = 0;
    for (const tzsim::LogEntry& e : tzsim::Controller::CommandLog())
      n += e.call == "setExtension" && e.args.find(text) != std::string::npos;
    return n;
  }
  // True when none of the list, the image or the update log is left in the application folder.
  bool noUpgradeFiles() const { return !inAppDir("sn.cfg") && !inAppDir("Firmware.img") && !inAppDir("kr_update.log"); }

  QStringList questions_, notices_;
};

TEST_F(AboutUpgradeTest, UpgradeRunsToTheRebootAndTheNotice) {
  startDevice(about_testing::NetProfile());
  offerUpgrade(imageUrl());
  AboutDialog dialog(nullptr, options());
  ASSERT_FALSE(dialog.findChild<QPushButton*>("btnUpdateFirmware")->isHidden());
  answerQuestion(QMessageBox::Yes);
  recordNotice();
  // Cleared after construction so that only the button's path is checked, not the update queries
  // made while building the dialog.
  messages_.clear();
  tzsim::Controller::ClearCommandLog();

  const BoxSeen box = upgrade(dialog, "support_about_upgrade_box.png");

  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(questions_, QStringList{"Find the system firmware upgrade package, download and upgrade right now?"});
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Orvane");
  EXPECT_EQ(box.text, kBoxText);
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_TRUE(box.flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(box.visibleButtons, 0);
  EXPECT_EQ(notices_, QStringList{kCompleted});
  // The updater ran to its end before the reboot: the scanner came back with a new firmware.
  const tzsim::DeviceStatus after = status();
  EXPECT_FALSE(after.updating);
  EXPECT_NE(after.firmware, "v2.1.0.7");
  EXPECT_EQ(shellCalls("reboot"), 1);
  EXPECT_FALSE(Singleton::single.device.load()->isUpdateFirmware());
  std::vector<uint8_t> flashed;
  ASSERT_TRUE(tzsim::Controller::ReadDeviceFile("net-A3", "/tmp/webroot/Firmware.img", flashed));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(flashed.data()), int(flashed.size())), imageBytes());
  EXPECT_TRUE(noUpgradeFiles());
  EXPECT_TRUE(inAppDir("up"));  // the updaters stay

  // The lines must appear in this order, each searched from just past the previous match; other
  // lines may come between them.
  const QStringList expected = {
      "update firmware! ----  click btnUpdateFirmware!",  "update firmware! ---- upgrade package was found!",
      "update firmware! ----  updateSysFirmware!",        "update firmware! ----  show messagebox!",
      "update firmware! ----  hide messagebox button oK!", "update firmware! ----  show messagebox!",
  };
  const QStringList lines = messages_.lines();
  int at = 0;
  for (const QString& line : expected) {
    const int found = lines.indexOf(line, at);
    EXPECT_GE(found, 0) << line.toStdString();
    if (found >= 0) at = found + 1;
  }
  // These two lines are checked only for presence, at any position.
  EXPECT_TRUE(lines.contains("update firmware! ----  getSysFirmwareLog!"));
  EXPECT_TRUE(lines.contains("update firmware! ---- finish the firmware upgrade process and wait for the restart!"));
}

// The local log already holds a finish line before the upgrade starts, and the simulated updater
// needs 1200 ms; the upgrade must take at least that long and reboot only after the scanner's own
// end.
TEST_F(AboutUpgradeTest, AStaleLocalLogDoesNotRebootEarly) {
  tzsim::DeviceProfile profile = about_testing::NetProfile();
  profile.updateMs = 1200;
  startDevice(profile);
  offerUpgrade(imageUrl());
  AboutDialog dialog(nullptr, options());
  ASSERT_TRUE(app_testing::WriteText(appDir() + "/kr_update.log", "start update\nfinish update!\n"));
  answerQuestion(QMessageBox::Yes);
  recordNotice();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(upgrade(dialog).seen);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_NE(status().firmware, "v2.1.0.7");  // rebooted after the updater's end, not before
  EXPECT_EQ(notices_, QStringList{kCompleted});
  EXPECT_TRUE(noUpgradeFiles());
}

// The simulated update needs ten minutes while the dialog's limit is 800 ms, so the limit ends the
// wait first.
TEST_F(AboutUpgradeTest, TimeLimitEndsAHungUpgrade) {
  tzsim::DeviceProfile profile = about_testing::NetProfile();
  profile.updateMs = 10 * 60 * 1000;
  startDevice(profile);
  offerUpgrade(imageUrl());
  AboutDialog dialog(nullptr, options(std::chrono::milliseconds(800)));
  answerQuestion(QMessageBox::Yes);
  recordNotice();
  tzsim::Controller::ClearCommandLog();
  messages_.clear();
  ASSERT_TRUE(upgrade(dialog).seen);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(notices_, QStringList{AboutDialog::kUpgradeTimeoutText});
  EXPECT_FALSE(Singleton::single.device.load()->isUpdateFirmware());
  EXPECT_EQ(shellCalls("reboot"), 0);
  // Ending at the time limit neither reboots nor stops the scanner's update: it still reports
  // updating.
  EXPECT_TRUE(status().updating);  // the scanner's side was left alone
  EXPECT_TRUE(noUpgradeFiles());
  EXPECT_TRUE(messages_.contains("no end line in the scanner's update log within the time limit"));
}

TEST_F(AboutUpgradeTest, RefusalsShowNoBox) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    QMessageBox::StandardButton answer;  // NoButton: no question expected
    bool imageFetched;
    const char* line;
    bool listKept;
  };
  // The first two expected values per case are whether a question is answered and whether the
  // image is requested; only the two download failures delete the list.
  const Case cases[] = {
      {"answer No", [] {}, QMessageBox::No, false, "update firmware! ---- upgrade package was found!", true},
      {"failed download", [this] { server_.setRoute("/files/Firmware.img", {about_testing::File("gone", 404)}); },
       QMessageBox::Yes, true, "update firmware! ---- failed to download the system firmware !", false},
      {"empty image", [this] { server_.setRoute("/files/Firmware.img", {about_testing::File("")}); }, QMessageBox::Yes,
       true, "update firmware! ---- failed to download the system firmware !", false},
      {"http package address",
       [this] { offerUpgrade(QString(imageUrl()).replace("https://", "http://")); }, QMessageBox::NoButton, false,
       "update firmware! ---- No system upgrade package was found!", true},
      {"untrusted certificate", [] { HttpClient::setTrustedAuthorities({}); }, QMessageBox::NoButton, false,
       "update firmware! ---- No system upgrade package was found!", true},
      {"missing updater", [this] { QFile::remove(appDir() + "/up"); }, QMessageBox::NoButton, false,
       "update firmware! ----  refused: the updater", true},
  };
  startDevice(about_testing::NetProfile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Updaters, trust and offers are restored at the start of each case, because the previous
    // case's prepare may have removed or changed them.
    writeUpdaters();
    HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
    offerUpgrade(imageUrl());
    AboutDialog dialog(nullptr, options());
    // The list must be present after construction, so listKept tests what the button's path did
    // with it.
    ASSERT_TRUE(inAppDir("sn.cfg"));
    c.prepare();
    if (c.answer != QMessageBox::NoButton) answerQuestion(c.answer);
    questions_.clear();
    messages_.clear();
    // A baseline, because building the dialog and the earlier cases have already made requests to
    // the server.
    const int imageRequests = requestsFor("/files/Firmware.img");
    tzsim::Controller::ClearCommandLog();
    const BoxSeen box = upgrade(dialog);
    EXPECT_FALSE(box.seen);
    EXPECT_EQ(questions_.size(), c.answer != QMessageBox::NoButton ? 1 : 0);
    EXPECT_EQ(requestsFor("/files/Firmware.img") > imageRequests, c.imageFetched);
    EXPECT_TRUE(messages_.contains(c.line));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(inAppDir("Firmware.img"));
    EXPECT_EQ(inAppDir("sn.cfg"), c.listKept);
    // The updater path never appears in a shell call, so no refusal starts anything on the
    // scanner.
    EXPECT_EQ(shellCalls("/tmp/webroot/up"), 0);  // nothing ran on the scanner
    EXPECT_FALSE(Singleton::single.device.load()->isUpdateFirmware());
  }
  EXPECT_EQ(status().firmware, "v2.1.0.7");
}

// Model H1 has no updater, so the refusal comes before any server request and before any prompt.
TEST_F(AboutUpgradeTest, ModelsWithoutUpdaterAreRefusedBeforeAnyRequest) {
  startDevice(about_testing::NetProfile("net-H1", "SIMSCANNER0041H10"));
  offerUpgrade(imageUrl());
  AboutDialog dialog(nullptr, options());
  const int requests = server_.requests().size();
  messages_.clear();
  EXPECT_FALSE(upgrade(dialog).seen);
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_TRUE(messages_.contains("update firmware! ----  refused: no firmware upgrade for model H1"));
  EXPECT_TRUE(prompter_.prompts().empty());
  // 0 is QDialog::Rejected, which is also the result of a dialog that was never closed.
  EXPECT_EQ(dialog.result(), 0);
}

}  // namespace
