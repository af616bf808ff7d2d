/*
 * GUI checks of AboutDialog built through AboutFixture, with the scripted prompter, a URL opener
 * that records each URL, and the test's own update client. Each test picks the scanner with
 * startDevice or noDevice and the server's replies with serve, builds a dialog, and reads its
 * widgets by object name: label texts, whether rows and buttons are hidden, settings written back,
 * URLs opened and dialogs prompted. Widgets are checked without showing the dialog, except in the
 * screenshot test and the test that closes it by the window button.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "support/dialogs/tests/AboutTestSupport.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

using about_testing::NothingOffered;
using about_testing::Offer;

class AboutDialogTest : public about_testing::AboutFixture {
 protected:
  // Reports a missing widget as a test failure that carries its name, then returns the pointer it
  // found.
  template <class T = QLabel>
  static T* child(QDialog& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QString text(QDialog& dialog, const char* name) { return child(dialog, name)->text(); }
  // isHidden rather than isVisible: the dialog is never shown, so isVisible would be false for
  // every child.
  static bool shown(QDialog& dialog, const char* name) { return !child<QWidget>(dialog, name)->isHidden(); }
  // The update server offers the list (holding the network scanner) and a firmware package to
  // each check (a list query, then a package query).
  void offerUpgrade() {
    QList<testsupport::TestResponse> queries;
    for (int i = 0; i < 4; ++i) queries << Offer(listUrl()) << Offer(imageUrl());
    serve(queries);
  }
};

TEST_F(AboutDialogTest, ValuesAndButtonsForEachKindOfScanner) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    QString model, sn, firmware, algorithm;
    bool wifi, upgrade;
  };
  // The Wi-Fi row is shown for no scanner and for the USB scanner and hidden for the network
  // scanner; only the network scanner that is due gets the upgrade button.
  const Case cases[] = {
      {"no scanner", [this] { noDevice(); }, "Model: Unknow", "SN: ", "Firmware: ", "Algorithm: ",
       true, false},
      {"USB scanner", [this] { startDevice(about_testing::UsbProfile()); }, "Model: Arlen2",
       "SN: SIMSCANNER0010A51", "Firmware: v3.0.2.4", "Algorithm: alg-5.1.0", true, false},
      {"network scanner due for an upgrade",
       [this] {
         startDevice(about_testing::NetProfile());
         offerUpgrade();
       },
       "Model: Arlen", "SN: SIMSCANNER0020A31", "Firmware: v2.1.0.7", "Algorithm: alg-3.2.1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Prepared before construction, because the dialog reads the scanner and queries the server
    // while it is built.
    c.prepare();
    AboutDialog dialog(nullptr, options());
    EXPECT_EQ(dialog.objectName(), "AboutDialog");
    EXPECT_EQ(dialog.windowTitle(), "About");
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(text(dialog, "label_3"), "Version: 1.2.3");
    EXPECT_EQ(text(dialog, "label_2"), c.model);
    EXPECT_EQ(text(dialog, "label_5"), c.sn);
    EXPECT_EQ(text(dialog, "label_6"), c.firmware);
    EXPECT_EQ(text(dialog, "label_7"), c.algorithm);
    EXPECT_EQ(shown(dialog, "labelWifiSettings"), c.wifi);
    EXPECT_EQ(shown(dialog, "btnClick"), c.wifi);
    EXPECT_EQ(shown(dialog, "btnUpdateFirmware"), c.upgrade);
    EXPECT_TRUE(shown(dialog, "btnReportBugs"));
    // The downloaded list stays in the application folder only when an upgrade is offered.
    EXPECT_EQ(inAppDir("sn.cfg"), c.upgrade);  // kept for the upgrade
    // Drops the driver so that the next case's startDevice or noDevice starts from none.
    Singleton::single.uninit();
  }
}

TEST_F(AboutDialogTest, NetworkScannerNotDueLosesTheUpgradeButton) {
  struct Case {
    const char* what;
    QList<testsupport::TestResponse> queries;
    QByteArray list;
    const char* line;
  };
  // The third case lists "SIMSCANNER0020A310": a listed serial that merely contains the scanner's
  // serial must not count as a match.
  const Case cases[] = {
      {"no list offered", {NothingOffered()}, "", "No device that needed to upgrade the firmware was found!"},
      {"serial not listed", {Offer(listUrl())}, "SIMSCANNER0010A51\n", "No device that needed to upgrade the firmware was found!"},
      {"serial inside a longer one", {Offer(listUrl())}, "SIMSCANNER0020A310\n",
       "No device that needed to upgrade the firmware was found!"},
      {"listed, no package", {Offer(listUrl()), NothingOffered()}, "SIMSCANNER0020A31\n",
       "No system upgrade package was found!"},
  };
  startDevice(about_testing::NetProfile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.queries, c.list);
    messages_.clear();
    AboutDialog dialog(nullptr, options());
    EXPECT_FALSE(shown(dialog, "btnUpdateFirmware"));
    EXPECT_FALSE(shown(dialog, "btnClick"));
    EXPECT_TRUE(messages_.lines().contains(c.line));
    EXPECT_FALSE(inAppDir("sn.cfg"));
  }
}

TEST_F(AboutDialogTest, LanguageChoiceShowsTheValuesAgain) {
  tzsim::DeviceProfile profile = about_testing::NetProfile();
  profile.firmware = "v2.1.0.7-build.20261214";
  startDevice(profile);
  offerUpgrade();
  ASSERT_TRUE(Singleton::single.configure.setValue("language", "5"));
  AboutDialog dialog(nullptr, options());
  auto* languages = child<QComboBox>(dialog, "comboBoxLanguage");
  // Nine entries, each with data equal to its index and no icon; stored language 5 selects index
  // 5.
  ASSERT_EQ(languages->count(), 9);
  const QStringList names = {"(Auto)", "简体中文", "繁體中文", "English", "Deutsch", "Français", "日本語", "Español", "Italiano"};
  for (int i = 0; i < languages->count(); ++i) {
    EXPECT_EQ(languages->itemText(i), names[i]);
    EXPECT_EQ(languages->itemData(i).toInt(), i);
    EXPECT_TRUE(languages->itemIcon(i).isNull());
  }
  // Built with the stored language selected and stored again.
  EXPECT_EQ(languages->currentIndex(), 5);
  EXPECT_EQ(Singleton::single.configure.getValue("language", ""), "5");
  // Building ends with a language change, which shows the whole text; the main window's init
  // before each opening cuts a network scanner's to 15 characters.
  EXPECT_EQ(text(dialog, "label_6"), "Firmware: v2.1.0.7-build.20261214");
  dialog.init();
  EXPECT_EQ(text(dialog, "label_6"), "Firmware: v2.1.0.7-build.");

  int changes = 0;
  // The dialog only emits the signal; the lambda counts it and retranslates, which is what the
  // main window does on that signal.
  QObject::connect(&dialog, &AboutDialog::emitChangeLanguage, [&] {
    ++changes;
    dialog.retranslateUi();  // what the main window does
  });
  languages->setCurrentIndex(3);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Singleton::single.configure.getValue("language", ""), "3");
  // The choice reaches both the settings map and the file on disk.
  EXPECT_TRUE(app_testing::ReadText(Configure::filePath()).contains("<language>3</language>"));
  EXPECT_EQ(text(dialog, "label_2"), "Model: Arlen");
  EXPECT_EQ(text(dialog, "label_5"), "SN: SIMSCANNER0020A31");
  EXPECT_EQ(text(dialog, "label_3"), "Version: 1.2.3");
  EXPECT_EQ(text(dialog, "label_6"), "Firmware: v2.1.0.7-build.20261214");  // whole after the change
  EXPECT_EQ(text(dialog, "label_7"), "Algorithm: alg-3.2.1");
  EXPECT_EQ(text(dialog, "labelLanguage"), "Language:");
  EXPECT_TRUE(shown(dialog, "btnUpdateFirmware"));  // buttons stay as init left them

  // The next init cuts it again.
  dialog.init();
  EXPECT_EQ(text(dialog, "label_6"), "Firmware: v2.1.0.7-build.");
}

TEST_F(AboutDialogTest, HelpRowByAppTypeBeforeAndAfterALanguageChange) {
  struct Case {
    QByteArray appType;
    bool caption, model;
    QString link;
  };
  // R, Retail and C show the caption and a link; N hides both the caption and the model; A and an
  // empty type show the model without a caption or link.
  const Case cases[] = {
      {"R", true, true, AboutDialog::kForumAddress},
      {"Retail", true, true, AboutDialog::kForumAddress},
      {"C", true, true, AboutDialog::kSecondBrandAddress},
      {"N", false, false, ""},
      {"A", false, true, ""},
      {"", false, true, ""},
  };
  startDevice(about_testing::UsbProfile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appType.toStdString());
    ASSERT_TRUE(Singleton::single.configure.setValue("appType", c.appType));
    AboutDialog dialog(nullptr, options());
    // The expected label text: an anchor whose address and visible text are both the link, or
    // empty when the case has none.
    const QString anchor = c.link.isEmpty() ? QString() : QString("<a href=\"%1\">%1</a>").arg(c.link);
    // After each index the test retranslates and calls initShow, as a language change would, so
    // the row must come out the same both times.
    for (int index : {0, 3}) {  // after init, then after choosing English
      child<QComboBox>(dialog, "comboBoxLanguage")->setCurrentIndex(index);
      dialog.retranslateUi();
      dialog.initShow();
      EXPECT_EQ(shown(dialog, "label_8"), c.caption);
      EXPECT_EQ(shown(dialog, "label_2"), c.model);
      EXPECT_EQ(text(dialog, "label_9"), anchor);
      EXPECT_EQ(text(dialog, "label_2"), "Model: Arlen2");
    }
    if (!c.link.isEmpty()) {
      EXPECT_TRUE(child(dialog, "label_9")->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
      opened_.clear();
      // Emitting linkActivated stands for a click on the anchor; the opener must receive exactly
      // that URL once.
      emit child(dialog, "label_9")->linkActivated(c.link);  // what a click on the anchor sends
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0], QUrl(c.link));
    }
  }
}

TEST_F(AboutDialogTest, HelpDocumentAndUrlsOpenThroughTheOpener) {
  noDevice();
  AboutDialog dialog(nullptr, options());
  dialog.on_LookHelpDocBtn_clicked();
  dialog.onPenUrl("https://example.net/page");
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0].toString(), "file:///" + QCoreApplication::applicationDirPath() + "/Help.pdf");
  EXPECT_TRUE(opened_[0].isLocalFile());
  // Compares the resolved file paths as well as the URL string built from the application folder.
  EXPECT_EQ(QFileInfo(opened_[0].toLocalFile()).absoluteFilePath(),
            QFileInfo(QCoreApplication::applicationDirPath() + "/Help.pdf").absoluteFilePath());
  EXPECT_EQ(opened_[1], QUrl("https://example.net/page"));
}

TEST_F(AboutDialogTest, SoundsChoiceAndClosingByTheWindowButton) {
  noDevice();
  struct Case {
    QByteArray stored;
    bool on;
  };
  // "" last: the file's element loses its text, so later writes reach only the map.
  for (const Case& c : {Case{"2", true}, Case{"1", true}, Case{"on", false}, Case{"0", false}, Case{"", false}}) {
    SCOPED_TRACE(c.stored.toStdString());
    Singleton::single.configure.setValue("sounds", c.stored);
    AboutDialog dialog(nullptr, options());
    EXPECT_EQ(child<QCheckBox>(dialog, "checkBoxSounds")->isChecked(), c.on);
    EXPECT_EQ(dialog.getSoundsStatus(), c.on);
  }
  AboutDialog dialog(nullptr, options());
  auto* sounds = child<QCheckBox>(dialog, "checkBoxSounds");
  EXPECT_EQ(sounds->layoutDirection(), Qt::RightToLeft);
  // Each click toggles the box and stores "1" or "0" under sounds.
  sounds->click();
  EXPECT_TRUE(dialog.getSoundsStatus());
  EXPECT_EQ(Singleton::single.configure.getValue("sounds", ""), "1");
  sounds->click();
  EXPECT_FALSE(dialog.getSoundsStatus());
  EXPECT_EQ(Singleton::single.configure.getValue("sounds", ""), "0");

  // The timer closes the dialog 50 ms after exec starts its loop; closing by the window button
  // makes exec return 0.
  QTimer::singleShot(50, &dialog, [&] { dialog.close(); });
  EXPECT_EQ(dialog.exec(), 0);
}

TEST_F(AboutDialogTest, WifiAndReportButtonsOpenTheirDialogs) {
  startDevice(about_testing::UsbProfile());
  AboutDialog dialog(nullptr, options());
  child<QPushButton>(dialog, "btnClick")->click();
  child<QPushButton>(dialog, "btnReportBugs")->click();
  // Both buttons open their dialogs through the prompter, which records each one's object name
  // instead of running it.
  ASSERT_EQ(prompter_.prompts().size(), 2u);
  EXPECT_EQ(prompter_.prompts()[0].objectName, "WifiSettingsDialog");
  EXPECT_EQ(prompter_.prompts()[1].objectName, "ReportBugsDialog");
}

TEST_F(AboutDialogTest, Screenshots) {
  startDevice(about_testing::UsbProfile());
  {
    AboutDialog dialog(nullptr, options());
    // Scoped so that the USB dialog is destroyed before the driver restarts on the network
    // scanner.
    EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, "support_about_usb.png").isEmpty());
  }
  startDevice(about_testing::NetProfile());
  offerUpgrade();
  AboutDialog dialog(nullptr, options());
  EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, "support_about_network.png").isEmpty());
}

}  // namespace
