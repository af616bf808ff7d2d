/*
 * Tests Linguist: how locale names map to languages, how changeLanguage loads fixture translations
 * and signals, how several instances interact, and how init reads the stored language setting.
 * Each test checks the active translation by translating "Hello" in context "LinguistTest" through
 * QCoreApplication.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/core/Configure.h"
#include "app/core/Linguist.h"
#include "app/core/tests/AppTestSupport.h"
#include "platform/resources/ResourcesFolder.h"

namespace {

// Fixture translations of one text, "Hello", in context "LinguistTest": German, Traditional
// Chinese and English; the other five files are missing.
class LinguistTest : public ::testing::Test {
 protected:
  // The application object must exist before translators are installed, and the resources override
  // makes translation files load from the fixture folder.
  void SetUp() override {
    app_testing::App();
    Platform::SetResourcesFolderOverride(ORVANE_TEST_DATA_DIR "/app");
  }
  void TearDown() override { Platform::SetResourcesFolderOverride(""); }
  static QString hello() { return QCoreApplication::translate("LinguistTest", "Hello"); }
};

TEST_F(LinguistTest, MapsLocalesToLanguages) {
  // Only these exact, case-sensitive codes select a language; "de_AT" and "zh_cn" fall back to
  // English.
  const std::pair<const char*, Linguist::Language> cases[] = {
      {"zh_CN", Linguist::ChineseSimplified}, {"zh_TW", Linguist::ChineseTraditional},
      {"zh_MO", Linguist::ChineseTraditional}, {"zh_HK", Linguist::ChineseTraditional},
      {"de_DE", Linguist::German},           {"de_AT", Linguist::English},
      {"en_GB", Linguist::English},          {"pt_BR", Linguist::English},
      {"ja_JP", Linguist::Japanese},         {"zh_cn", Linguist::English},
  };
  for (const auto& c : cases) EXPECT_EQ(Linguist::languageOfLocale(c.first), c.second) << c.first;
}

TEST_F(LinguistTest, ChangesLoadAndSignalOnlyOnRealChanges) {
  Linguist linguist;
  // The spy counts LanguageChaned emissions so the test can tell real changes from ignored ones.
  QSignalSpy spy(&linguist, &Linguist::LanguageChaned);
  linguist.changeLanguage(Linguist::German);
  EXPECT_EQ(hello(), "Hallo");
  linguist.changeLanguage(Linguist::German);  // same language: nothing
  EXPECT_EQ(spy.count(), 1);
  // None leaves both the stored language and the loaded translation unchanged.
  linguist.changeLanguage(Linguist::None);
  EXPECT_EQ(linguist.currentLanguage(), Linguist::German);

  // A missing file drops the previous translation but keeps the language value.
  linguist.changeLanguage(Linguist::French);
  EXPECT_EQ(hello(), "Hello");
  EXPECT_EQ(linguist.currentLanguage(), Linguist::German);
  EXPECT_EQ(spy.count(), 1);

  // Out of range: stored, nothing loaded or removed.
  linguist.changeLanguage(Linguist::ChineseTraditional);
  EXPECT_EQ(hello(), QString::fromUtf8("\xe4\xbd\xa0\xe5\xa5\xbd"));
  // The count of three comes from German, ChineseTraditional and the value 10; the same language
  // again, None and the missing French file add none.
  linguist.changeLanguage(static_cast<Linguist::Language>(10));
  EXPECT_EQ(linguist.currentLanguage(), 10);
  EXPECT_EQ(hello(), QString::fromUtf8("\xe4\xbd\xa0\xe5\xa5\xbd"));
  EXPECT_EQ(spy.count(), 3);
}

// Each instance installs its own translator, and the latest one installed wins; removing it shows
// the earlier one again.
TEST_F(LinguistTest, TheLastInstalledInstanceDecides) {
  Linguist startup, runtime;
  startup.changeLanguage(Linguist::German);
  runtime.changeLanguage(Linguist::English);
  EXPECT_EQ(hello(), "Hello there");
  runtime.changeLanguage(Linguist::French);  // missing: the start-up one shows again
  EXPECT_EQ(hello(), "Hallo");
}

TEST_F(LinguistTest, InitReadsTheLanguageSetting) {
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><language>4</language></c>"));
  Configure store;
  store.init();
  {
    Linguist linguist;
    linguist.init(&store);
    EXPECT_EQ(linguist.currentLanguage(), Linguist::German);
    EXPECT_EQ(hello(), "Hallo");
  }
  // Stored value 4 gives German above, while 9 gives None here and no translation.
  store.setValue("language", "9");
  {
    Linguist linguist;
    linguist.init(&store);
    EXPECT_EQ(linguist.currentLanguage(), Linguist::None);
    EXPECT_EQ(hello(), "Hello");
  }
}

}  // namespace
