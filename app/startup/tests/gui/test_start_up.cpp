#include <gtest/gtest.h>

#include <QApplication>
#include <QRect>
#include <memory>

#include "app/Singleton.h"
#include "app/core/tests/AppTestSupport.h"
#include "app/startup/StartUp.h"
#include "app/widgets/ScriptedPrompter.h"

namespace {

int gArgc = 1;
char gName[] = "orvane_app_startup_gui_tests";
char* gArgv[] = {gName, nullptr};

// The screen step builds and drops an application object of its own, so every test here
// makes its own rather than sharing one for the whole run.
std::unique_ptr<QApplication> MakeApp() { return std::make_unique<QApplication>(gArgc, gArgv); }

TEST(DisplayScale, FourKRule) {
  struct Case {
    const char* what;
    QList<QRect> screens;
    bool fourK;
  };
  const Case cases[] = {
      {"one 4K screen", {QRect(0, 0, 3840, 2160)}, true},
      {"the second of two", {QRect(0, 0, 1920, 1080), QRect(1920, 0, 3840, 2160)}, true},
      {"portrait 4K", {QRect(0, 0, 2160, 3840)}, false},
      {"high density, reported smaller", {QRect(0, 0, 1920, 1080)}, false},
      {"wider than 4K", {QRect(0, 0, 3840, 2400)}, false},
      {"no screen", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartUp::hasFourKScreen(c.screens), c.fourK) << c.what;
}

// Run by CTest on X servers of several screen layouts; ORVANE_EXPECT_SCALE is the factor
// expected afterwards (empty: the value already set stays).
TEST(DisplayScale, RealScreens) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  const QByteArray old = qgetenv("QT_SCALE_FACTOR");
  qputenv("QT_SCALE_FACTOR", "1");  // a value already set: only a 4K screen replaces it
  const QByteArray expected = qgetenv("ORVANE_EXPECT_SCALE");
  const bool set = StartUp::chooseDisplayScale(gArgc, gArgv);
  EXPECT_EQ(set, !expected.isEmpty());
  EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), expected.isEmpty() ? QByteArray("1") : expected);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);  // the probe is gone
  if (old.isNull())
    qunsetenv("QT_SCALE_FACTOR");
  else
    qputenv("QT_SCALE_FACTOR", old);
}

TEST(StartupTip, ShownWhileTheSettingAsksAndTheAnswerStored) {
  auto app = MakeApp();
  enum Answer { None, Yes, No, Close };
  struct Case {
    const char* file;  // the settings file
    Answer answer;
    bool shown;
    const char* stored;  // "wifiModeTips" afterwards, in the store and in the file
  };
  const Case cases[] = {
      {"<c><wifiModeTips>1</wifiModeTips></c>", No, true, "0"},
      {"<c><wifiModeTips>1</wifiModeTips></c>", Yes, true, "1"},
      {"<c><wifiModeTips>1</wifiModeTips></c>", Close, true, "1"},
      {"<c><wifiModeTips>-1</wifiModeTips></c>", No, true, "0"},
      {"<c><wifiModeTips>0</wifiModeTips></c>", None, false, "0"},
      {"<c><wifiModeTips></wifiModeTips></c>", None, false, ""},
      {"<c><wifiModeTips>often</wifiModeTips></c>", None, false, "often"},
      {"<c/>", None, false, ""},
  };
  for (const Case& c : cases) {
    app_testing::TempHome home;
    ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), c.file));
    Configure configure;
    configure.init();
    ScriptedPrompter prompter;
    if (c.answer == Yes) prompter.answerDialogByClicking("btnYes");
    if (c.answer == No) prompter.answerDialogByClicking("btnNo");
    EXPECT_EQ(StartUp::showStartupTip(configure, prompter), c.shown) << c.file;
    ASSERT_EQ(prompter.prompts().size(), c.shown ? 1u : 0u) << c.file;
    if (c.shown) { EXPECT_EQ(prompter.prompts()[0].objectName, "TipsShowDialog"); }
    EXPECT_EQ(configure.getValue("wifiModeTips", ""), c.stored) << c.file;

    // The next start reads what was stored.
    Configure next;
    next.init();
    EXPECT_EQ(next.getValue("wifiModeTips", ""), c.stored) << c.file;
  }
}

}  // namespace

// Under AddressSanitizer: Qt's first widgets open a D-Bus connection whose library keeps an
// allocation until the process ends; no code of ours owns it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
