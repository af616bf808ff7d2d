/*
 * Tests the WifiSettings dialog, which fills its fields from the scanner's Wi-Fi file when built,
 * checks the typed name and password on confirm, and writes them back into that file. Each mark
 * label's style sheet is compared with one of two fixed strings, and the visibility of its hint
 * label is checked alongside. The simulated controller's command log, counted per call name by
 * Calls, shows whether the file was fetched or uploaded. DeviceFile reads the simulated file, and
 * noWorkingCopy checks that no local wifi or wpa file is left in the data folder. A scripted
 * prompter answers the restart tip shown after a successful write.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/widgets/ScriptedPrompter.h"
#include "support/dialogs/WifiSettings.h"
#include "support/dialogs/tests/DialogTestSupport.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

using dialog_testing::DeviceFile;
using dialog_testing::kDefaultWifi;

// Style of a mark on a valid field; kInvalid differs only in its image.
const char kValid[] = "background-color: rgb(240, 240, 240);border-image: url(:/pelo/Resources/correct.png);color:#484848;";
const char kInvalid[] = "background-color: rgb(240, 240, 240);border-image: url(:/pelo/Resources/error.png);color:#484848;";

// Counts log entries with this call name; tests clear the log just before the step they count.
int Calls(const std::string& call) {
  const auto log = tzsim::Controller::CommandLog();
  return int(std::count_if(log.begin(), log.end(), [&](const tzsim::LogEntry& e) { return e.call == call; }));
}

// Icons are compared by rendering both at 16x16 and comparing the images, since QIcon has no
// equality operator.
QImage IconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

class WifiSettingsTest : public dialog_testing::DialogFixture {
 protected:
  template <class T>
  static T* child(QDialog& dialog, const char* name) {
    // A missing widget fails the check with its name; nullptr is still returned.
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static void type(QDialog& dialog, const QString& name, const QString& password) {
    child<QLineEdit>(dialog, "lineEditSsid")->setText(name);
    child<QLineEdit>(dialog, "lineEditPsk")->setText(password);
  }
  static void confirm(QDialog& dialog) { child<QPushButton>(dialog, "btnConfirm")->click(); }
  static QString mark(QDialog& dialog, const char* name) { return child<QLabel>(dialog, name)->styleSheet(); }
  // isHidden is used rather than isVisible, because the dialog is usually never shown and
  // isVisible would be false for every child.
  static bool hintShown(QDialog& dialog, const char* name) { return !child<QLabel>(dialog, name)->isHidden(); }

  // Both names are searched, so a leftover copy under either name fails the check.
  bool noWorkingCopy() const { return dataEntries().filter("wifi").isEmpty() && dataEntries().filter("wpa").isEmpty(); }

  ScriptedPrompter prompter_;
};

TEST_F(WifiSettingsTest, OpensWithTheScannersValuesAndTheForm) {
  startScanner();
  WifiSettings dialog(nullptr, &prompter_);
  EXPECT_EQ(dialog.objectName(), "WifiSettingsDialog");
  EXPECT_EQ(dialog.windowTitle(), "Setting");
  EXPECT_EQ(dialog.minimumSize(), QSize(472, 310));
  EXPECT_EQ(dialog.maximumSize(), QSize(472, 310));
  EXPECT_EQ(dialog.windowType(), Qt::Dialog);
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  auto* ssid = child<QLineEdit>(dialog, "lineEditSsid");
  auto* psk = child<QLineEdit>(dialog, "lineEditPsk");
  // These are the values of the simulated scanner's default file.
  EXPECT_EQ(ssid->text(), "SimScanner");
  EXPECT_EQ(psk->text(), "simscanner-wifi");
  EXPECT_EQ(ssid->placeholderText(), "Name");
  EXPECT_EQ(psk->placeholderText(), "Password");
  EXPECT_EQ(psk->echoMode(), QLineEdit::Password);
  EXPECT_EQ(mark(dialog, "labelSSid"), kValid);
  EXPECT_EQ(mark(dialog, "labelPsk"), kValid);
  EXPECT_FALSE(hintShown(dialog, "labelNoteSsid"));
  EXPECT_FALSE(hintShown(dialog, "labelNotePsk"));
  EXPECT_EQ(child<QLabel>(dialog, "labelNoteSsid")->text(), "Enter 1-32 characters.");
  EXPECT_EQ(child<QLabel>(dialog, "labelNotePsk")->text(),
            "Enter 8-32 numbers, English letters, punctuation marks or their combination.");
  EXPECT_TRUE(noWorkingCopy());  // read, then deleted
  // The password must not appear in any logged message.
  EXPECT_FALSE(messages_.contains("simscanner-wifi"));
}

TEST_F(WifiSettingsTest, ConfirmReplacesBothValuesInPlaceAndOffersTheRestart) {
  struct Case {
    QString name, password;
  };
  // Cases: a long name, a one-character name with an eight-digit password (the lower limits of the
  // hints), and non-ASCII text with a space.
  for (const Case& c : {Case{"A far longer network name here", "longer-password-1"}, Case{"n", "12345678"},
                        Case{QString::fromUtf8("Café 网络"), QString::fromUtf8("pässwörd mit Leer")}}) {
    SCOPED_TRACE(c.name.toStdString());
    startScanner();
    // Each case starts from a fresh scanner and the default file, so the in-place check below
    // compares against known text.
    dialog_testing::SetDeviceFile(kDefaultWifi);
    tzsim::Controller::ClearCommandLog();
    ScriptedPrompter prompter;
    // The tip is answered by clicking its btnRestart, which is expected to reach restartCamera.
    prompter.answerDialogByClicking("btnRestart");
    WifiSettings dialog(nullptr, &prompter);
    type(dialog, c.name, c.password);
    confirm(dialog);
    // The expected file replaces only the two default values in place; 10 and 15 are the character
    // counts of the default name and password.
    std::string expected = kDefaultWifi;
    expected.replace(expected.find("SimScanner"), 10, c.name.toStdString());
    expected.replace(expected.find("simscanner-wifi"), 15, c.password.toStdString());
    EXPECT_EQ(DeviceFile(), expected + "\n");  // one newline more, nothing else changed
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompter.prompts().size(), 1u);
    EXPECT_EQ(prompter.prompts()[0].objectName, "SettingTipsDialog");
    EXPECT_EQ(Calls("restartCamera"), 1);  // the tip's Restart reached the scanner
    EXPECT_TRUE(noWorkingCopy());
    // No logged line may contain the new password.
    for (const QString& line : messages_.lines()) EXPECT_FALSE(line.contains(c.password)) << line.toStdString();
  }
}

TEST_F(WifiSettingsTest, InvalidValuesAreMarkedAndNothingIsFetched) {
  struct Case {
    const char* what;
    QString name, password;
    bool nameValid, passwordValid;
  };
  // "short" has 5 characters, under 8; the empty name is under 1; 33 characters is over 32;
  // "tab\there!" has 9 characters, so it fails on its tab; the quote, newline and backslash cases
  // fail on content.
  const Case cases[] = {
      {"short password", "Home", "short", true, false},
      {"empty name", "", "long-enough", false, true},
      {"both", QString(33, 'n'), "tab\there!", false, false},
      {"quote in the name", "a\"\nnetwork={", "long-enough", false, true},
      {"backslash in the password", "Home", "pass\\word1", true, false},
  };
  startScanner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WifiSettings dialog(nullptr, &prompter_);
    tzsim::Controller::ClearCommandLog();
    type(dialog, c.name, c.password);
    confirm(dialog);
    // Bad input is rejected before any fetch: neither getUserData nor setUserData is logged.
    EXPECT_EQ(Calls("getUserData"), 0);
    EXPECT_EQ(Calls("setUserData"), 0);
    EXPECT_EQ(mark(dialog, "labelSSid"), c.nameValid ? kValid : kInvalid);
    EXPECT_EQ(mark(dialog, "labelPsk"), c.passwordValid ? kValid : kInvalid);
    EXPECT_EQ(hintShown(dialog, "labelNoteSsid"), !c.nameValid);
    EXPECT_EQ(hintShown(dialog, "labelNotePsk"), !c.passwordValid);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  // After all cases the device file is unchanged and no prompt was shown.
  EXPECT_EQ(DeviceFile(), kDefaultWifi);
  EXPECT_TRUE(prompter_.prompts().empty());
}

TEST_F(WifiSettingsTest, FailuresWriteNothingAndLeaveNoCopy) {
  struct Case {
    const char* what;
    std::string deviceFile;
    bool fetchFails, uploadFails;
    QString logLine;
  };
  // The first case's file has only two quote marks, around the name; the other two use the default
  // file with one simulated transfer failure each.
  const Case cases[] = {
      {"fewer than four quotes", "ssid=\"only the name\"\npsk=none\n", false, false, "lacks its quoted name"},
      {"failed fetch", kDefaultWifi, true, false, "did not arrive"},
      {"failed upload", kDefaultWifi, false, true, "writing the Wi-Fi file to the scanner failed"},
  };
  startScanner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy left by an earlier run must never stand in for the fetch.
    ASSERT_TRUE(app_testing::WriteText(home_.path() + "/tessarydata/data/wpa_supplicant.config", kDefaultWifi));
    dialog_testing::SetDeviceFile(c.deviceFile);
    tzsim::FailureSwitches failures;
    failures.getUserDataFails = c.fetchFails;
    failures.setUserDataFails = c.uploadFails;
    // The failure switches stay on for the whole case and are reset at its end.
    dialog_testing::SetFailures(failures);
    messages_.clear();
    WifiSettings dialog(nullptr, &prompter_);
    type(dialog, "New name", "new-password");
    confirm(dialog);
    // Each failure is reported only by its log line, checked here.
    EXPECT_TRUE(messages_.contains(c.logLine));
    EXPECT_EQ(DeviceFile(), c.deviceFile);
    EXPECT_NE(dialog.result(), QDialog::Accepted);  // stays open, no message
    // The typed name is kept after a failure.
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEditSsid")->text(), "New name");
    EXPECT_TRUE(noWorkingCopy());
    dialog_testing::SetFailures({});
  }
  EXPECT_TRUE(prompter_.prompts().empty());
}

TEST_F(WifiSettingsTest, WithoutAScannerTheFieldsStayEmptyAndConfirmOnlyChecks) {
  // Two set-ups: no driver at all, and a driver initialised with no scanner present.
  for (bool driver : {false, true}) {
    SCOPED_TRACE(driver ? "driver without a scanner" : "no driver");
    if (driver) {
      // Unplugged first: the driver's hot-plug watcher would start a present scanner by itself.
      ASSERT_TRUE(tzsim::Controller::Unplug("usb-A5"));
      // initDevice is given a callback that ignores the duration passed to it.
      Singleton::single.initDevice([](std::chrono::milliseconds) {});
    }
    WifiSettings dialog(nullptr, &prompter_);
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEditSsid")->text(), "");
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEditPsk")->text(), "");
    // With no values read, the name starts marked invalid and its hint is shown.
    EXPECT_EQ(mark(dialog, "labelSSid"), kInvalid);  // as built
    EXPECT_TRUE(hintShown(dialog, "labelNoteSsid"));
    type(dialog, "Home", "long-enough");
    confirm(dialog);
    // Confirm still checks and marks the fields valid, but nothing is fetched or written without a
    // scanner.
    EXPECT_EQ(mark(dialog, "labelSSid"), kValid);
    EXPECT_EQ(mark(dialog, "labelPsk"), kValid);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(Calls("setUserData"), 0);
  EXPECT_TRUE(prompter_.prompts().empty());
  EXPECT_EQ(DeviceFile(), kDefaultWifi);
}

TEST_F(WifiSettingsTest, TheEyeShowsAndMasksThePassword) {
  WifiSettings dialog(nullptr, &prompter_);
  auto* psk = child<QLineEdit>(dialog, "lineEditPsk");
  // The password field carries exactly one action, the eye.
  ASSERT_EQ(psk->actions().size(), 1);
  QAction* eye = psk->actions().first();
  const QImage closed = IconImage(QIcon(":/pelo/Resources/eye_close.png"));
  const QImage open = IconImage(QIcon(":/pelo/Resources/eye_open.png"));
  ASSERT_FALSE(closed.isNull());
  // The two images must differ, or the toggle checks below would prove nothing.
  ASSERT_NE(closed, open);
  EXPECT_EQ(IconImage(eye->icon()), closed);
  // Each trigger flips the echo mode and swaps the icon to match.
  eye->trigger();
  EXPECT_EQ(psk->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(IconImage(eye->icon()), open);
  eye->trigger();
  EXPECT_EQ(psk->echoMode(), QLineEdit::Password);
  EXPECT_EQ(IconImage(eye->icon()), closed);
}

TEST_F(WifiSettingsTest, CancelAndClosingWriteNothing) {
  startScanner();
  // Both the Cancel button and closing the window must reject the dialog without any upload.
  for (bool cancel : {true, false}) {
    WifiSettings dialog(nullptr, &prompter_);
    tzsim::Controller::ClearCommandLog();
    type(dialog, "Other", "other-password");
    dialog.show();
    if (cancel)
      child<QPushButton>(dialog, "btnCancel")->click();
    else
      dialog.close();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Calls("setUserData"), 0);
  }
  // The file still holds the default values after both ways out.
  EXPECT_EQ(DeviceFile(), kDefaultWifi);
}

TEST_F(WifiSettingsTest, Screenshot) {
  startScanner();
  WifiSettings dialog(nullptr, &prompter_);
  type(dialog, "Workshop 5G", "short");
  // The image shows one mark valid and one invalid.
  confirm(dialog);  // the name valid, the password not
  EXPECT_EQ(mark(dialog, "labelSSid"), kValid);
  EXPECT_EQ(mark(dialog, "labelPsk"), kInvalid);
  EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, "support_wifi_settings.png").isEmpty());
}

}  // namespace
