/*
 * Checks the About dialog through the main-window fixture, with fixed settings and one simulated
 * scanner started before any test builds its window. One test opens the dialog from the Help
 * action and reads the scan view's sound state after each way of dismissing it. The other picks a
 * language in the dialog and reads back the stored setting and the retranslated texts of both
 * window and dialog.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <memory>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/tests/gui/MainWindowTestSupport.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

class MainWindowAboutTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    useSettings({{"title", "Orvane"}, {"sounds", "1"}, {"language", "0"}, {"appType", "R"}, {"appVersion", "1.2.3"}});
    tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
    Singleton::single.initDevice([](std::chrono::milliseconds) {});
  }
};

// The About dialog belongs to the window; closing it hands its sounds choice to the scan view,
// an upgrade's acceptance does not.
TEST_F(MainWindowAboutTest, HelpRunsTheDialogAndAppliesTheSoundsOnlyWhenClosed) {
  auto window = makeWindow();
  AboutDialog* about = window->about();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->parent(), window.get());
  TavView* view = window->scanView();

  struct Case {
    const char* what;
    bool accept;  // as the firmware upgrade does
    bool soundsAfter;
  };
  // Each case turns sounds on and then unticks the box. Closing hands that off state to the view,
  // so it reads false afterwards; accepting leaves the view's sound on, so it reads true.
  const Case cases[] = {{"closed", false, false}, {"accepted", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->setScanSound(true);
    Singleton::single.configure.setValue("sounds", "1");
    prompter_.answerDialog([&](QDialog& shown) {
      ASSERT_EQ(&shown, about);
      EXPECT_TRUE(about->findChild<QCheckBox*>("checkBoxSounds")->isChecked());  // init ran
      about->findChild<QCheckBox*>("checkBoxSounds")->click();
      if (c.accept) {
        about->accept();
      } else {
        about->close();
      }
    });
    // The checks below expect the scripted answer to have dismissed the dialog by the time this
    // click returns.
    window->form().helpAction->click();
    EXPECT_FALSE(about->getSoundsStatus());
    EXPECT_EQ(view->scanSoundOn(), c.soundsAfter);
  }
}

TEST_F(MainWindowAboutTest, ALanguageChoiceRetranslatesTheWindow) {
  auto window = makeWindow();
  window->setWindowTitle("Chosen at start");
  window->form().statusBar->showMessage("a message");
  AboutDialog* about = window->about();
  // The chosen index is stored as the text of the setting "language", and the window drops its own
  // title and status message.
  about->findChild<QComboBox*>("comboBoxLanguage")->setCurrentIndex(3);
  EXPECT_EQ(Singleton::single.configure.getValue("language", ""), "3");
  EXPECT_EQ(window->windowTitle(), "Orvane");  // the form's text
  EXPECT_TRUE(window->form().statusBar->currentMessage().isEmpty());
  // The version label is built from the "appVersion" setting given in SetUp.
  EXPECT_EQ(about->findChild<QLabel*>("label_3")->text(), "Version: 1.2.3");
  EXPECT_EQ(about->findChild<QLabel*>("labelLanguage")->text(), "Language:");
}

}  // namespace
