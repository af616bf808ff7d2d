/*
 * Drives the CameraSettings dialog the way a user would, and checks what its HDR check box, two
 * brightness spin boxes and confirm button do to the "hdr" configuration value and to the commands
 * the simulated scanner records. Before each dialog is built, the fixture rewrites the
 * configuration file and re-inits the configure singleton, so the dialog starts from that value.
 * Afterwards the simulated controller's status and command log are read back. The tests differ in
 * whether startScanner ran first, which decides whether the spin boxes can be enabled again and
 * whether Apply sends anything.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <algorithm>

#include "support/dialogs/CameraSettings.h"
#include "support/dialogs/tests/DialogTestSupport.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

using dialog_testing::DialogFixture;

class CameraSettingsTest : public DialogFixture {
 protected:
  // Writes a config holding only this hdr text, then re-runs init so the singleton rereads it;
  // build the dialog after this call, because the checks look at the state the dialog has when
  // constructed.
  void useHdr(const char* hdr) {
    ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), QByteArray("<config><hdr>") + hdr + "</hdr></config>"));
    Singleton::single.configure.init();
  }
  static QString hdr() { return Singleton::single.configure.getValue("hdr", "<none>"); }
  static std::vector<std::vector<int>> algorithmCommands() {
    tzsim::DeviceStatus status;
    // A failed status query is recorded as a failure, and the list of a default-built status is
    // returned.
    EXPECT_TRUE(tzsim::Controller::Status("usb-A5", status));
    return status.algorithmCommands;
  }
  // The setExtension calls of the log, as "<key> ..." texts.
  static std::vector<std::string> extensions() {
    std::vector<std::string> calls;
    for (const tzsim::LogEntry& e : tzsim::Controller::CommandLog())
      if (e.call == "setExtension") calls.push_back(e.args);
    return calls;
  }
  // As a user's click: a check box toggles, then clicked is emitted.
  static void click(QAbstractButton* button) { button->click(); }
};

// Without a scanner the box follows "hdr" and the spin boxes start enabled; clicks still write
// "hdr" (with 10 and 80 when checked); once disabled, the spin boxes are not enabled again;
// Apply sends nothing.
TEST_F(CameraSettingsTest, WithoutAScannerTheBoxFollowsTheSettingAndApplyDoesNothing) {
  // Only "1" counts as checked; "0", the empty string and "x" all leave the box unchecked, and in
  // every case both spin boxes are enabled at construction.
  for (const char* value : {"1", "0", "", "x"}) {
    useHdr(value);
    CameraSettings dialog;
    EXPECT_EQ(dialog.form().chkHdr->isChecked(), QByteArray(value) == "1") << value;
    EXPECT_TRUE(dialog.form().prop_hdr1_brightness->isEnabled()) << value;
    EXPECT_TRUE(dialog.form().prop_hdr2_brightness->isEnabled()) << value;
  }
  useHdr("0");
  CameraSettings dialog;
  const Ui_CameraSettings& ui = dialog.form();
  EXPECT_EQ(dialog.windowTitle(), "Setting");
  // The flags are masked so only these two bits are compared; the window may carry other flags
  // too.
  EXPECT_EQ(dialog.windowFlags() & (Qt::Dialog | Qt::WindowCloseButtonHint), Qt::Dialog | Qt::WindowCloseButtonHint);
  dialog.show();

  // First click from unchecked: "hdr" becomes "1" and the spin boxes are set to 10 and 80.
  click(ui.chkHdr);
  EXPECT_TRUE(ui.chkHdr->isChecked());
  EXPECT_EQ(hdr(), "1");
  EXPECT_EQ(ui.prop_hdr1_brightness->value(), 10);
  EXPECT_EQ(ui.prop_hdr2_brightness->value(), 80);
  EXPECT_TRUE(ui.prop_hdr1_brightness->isEnabled());

  // Unchecking writes "0" and disables both spin boxes without resetting their values.
  click(ui.chkHdr);
  EXPECT_EQ(hdr(), "0");
  EXPECT_FALSE(ui.prop_hdr1_brightness->isEnabled());
  EXPECT_FALSE(ui.prop_hdr2_brightness->isEnabled());
  EXPECT_EQ(ui.prop_hdr1_brightness->value(), 10);  // values kept

  // Checking again writes "1", but without a scanner the spin boxes stay disabled.
  click(ui.chkHdr);
  EXPECT_EQ(hdr(), "1");
  EXPECT_FALSE(ui.prop_hdr1_brightness->isEnabled());  // enabling needs a scanner

  // The log is cleared first, so an empty log afterwards shows the confirm click sent nothing,
  // while the dialog stays open.
  tzsim::Controller::ClearCommandLog();
  click(ui.btn_confirm);
  EXPECT_TRUE(tzsim::Controller::CommandLog().empty());
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(CameraSettingsTest, WithAScannerTheControlsFollowTheSetting) {
  startScanner();
  useHdr("1");
  {
    CameraSettings dialog;
    EXPECT_TRUE(dialog.form().chkHdr->isChecked());
    EXPECT_TRUE(dialog.form().prop_hdr1_brightness->isEnabled());
    EXPECT_TRUE(dialog.form().prop_hdr2_brightness->isEnabled());
    EXPECT_TRUE(dialog.form().btn_confirm->isEnabled());
    // Values are set before the screenshot so the image shows 10 and 80.
    dialog.form().prop_hdr1_brightness->setValue(10);
    dialog.form().prop_hdr2_brightness->setValue(80);
    EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, "hdr_dialog.png").isEmpty());
  }
  useHdr("0");
  CameraSettings dialog;
  EXPECT_FALSE(dialog.form().chkHdr->isChecked());
  EXPECT_FALSE(dialog.form().prop_hdr1_brightness->isEnabled());
  EXPECT_FALSE(dialog.form().prop_hdr2_brightness->isEnabled());
  dialog.show();
  click(dialog.form().chkHdr);  // with a scanner, checking enables them again
  EXPECT_TRUE(dialog.form().prop_hdr1_brightness->isEnabled());
  EXPECT_TRUE(dialog.form().prop_hdr2_brightness->isEnabled());
}

// Checked: only the algorithm command 0xA02 with 100. Unchecked: the extension 0x914 with 0
// before 0xA02 with 20. "hdr" follows; the dialog stays open.
TEST_F(CameraSettingsTest, ApplySendsTheFixedCommandsInOrder) {
  startScanner();
  useHdr("0");
  CameraSettings dialog;
  dialog.show();
  const Ui_CameraSettings& ui = dialog.form();

  click(ui.chkHdr);
  // "hdr" is overwritten after the click, so reading "1" after Apply shows that Apply itself
  // writes the value from the box.
  Singleton::single.configure.setValue("hdr", "stale");
  tzsim::Controller::ClearCommandLog();
  // The status list is not emptied by ClearCommandLog, so growth is counted from this size: one
  // entry per Apply.
  const size_t before = algorithmCommands().size();
  click(ui.btn_confirm);
  // Checked: exactly one extension call, with this text as logged.
  EXPECT_EQ(extensions(), std::vector<std::string>{"0xaaaa 0xa02 1"});
  auto commands = algorithmCommands();
  ASSERT_EQ(commands.size(), before + 1);
  EXPECT_EQ(commands.back(), (std::vector<int>{0xA02, 100}));
  EXPECT_EQ(hdr(), "1");
  EXPECT_TRUE(dialog.isVisible());

  click(ui.chkHdr);
  Singleton::single.configure.setValue("hdr", "stale");
  tzsim::Controller::ClearCommandLog();
  click(ui.btn_confirm);
  // Unchecked: "0x914 0 0" comes first, and the vector comparison fixes that order.
  EXPECT_EQ(extensions(), (std::vector<std::string>{"0x914 0 0", "0xaaaa 0xa02 1"}));
  commands = algorithmCommands();
  ASSERT_EQ(commands.size(), before + 2);
  // The unchecked Apply adds 0xA02 with 20, where the checked one added 100.
  EXPECT_EQ(commands.back(), (std::vector<int>{0xA02, 20}));
  EXPECT_EQ(hdr(), "0");
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
