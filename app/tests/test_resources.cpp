#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/core/Configure.h"
#include "app/core/Linguist.h"
#include "app/core/tests/AppTestSupport.h"
#include "platform/resources/ResourcesFolder.h"

namespace {

// The bundle's data as the build lays it out: the default settings and the eight translations.
TEST(BuildResources, DefaultSettingsAndTranslationsLoad) {
  app_testing::App();
  const QString folder = ORVANE_BUILD_RESOURCES;
  app_testing::TempHome home;
  QDir().mkpath(home.path() + "/tessarydata/config");
  ASSERT_TRUE(QFile::copy(folder + "config.xml", Configure::filePath()));
  Configure store;
  store.init();
  for (const char* name : {"title", "language", "hdr", "zmin", "zmax", "timestampFlag", "dmin", "dmax",
                           "accuracy", "scanMode", "texture", "countdown", "paramKey", "deviceAccessPrefix"})
    EXPECT_TRUE(store.hasKey(name)) << name;
  // Every setting the application writes has an element with text.
  for (const char* name : {"language", "wifiModeTips", "sounds", "appVersion", "hdr", "zmax", "dmax", "dmin",
                           "brightness", "rgb", "countdown", "calibrationLines", "accuracy", "scanMode", "texture"})
    EXPECT_TRUE(store.setValue(name, store.getValue(name, ""))) << name;
  // No update server is configured: the update client sends nothing until a deployment sets one.
  for (const char* name : {"otaServer", "otaTrustedHosts"}) {
    EXPECT_TRUE(store.hasKey(name)) << name;
    EXPECT_EQ(store.getValue(name, "unset"), "") << name;
  }

  Platform::SetResourcesFolderOverride(folder.toStdString());
  Linguist linguist;
  for (int l = Linguist::ChineseSimplified; l <= Linguist::Italian; ++l)
    EXPECT_TRUE(linguist.loadTranslator(Linguist::fileOf(static_cast<Linguist::Language>(l)))) << l;
  Platform::SetResourcesFolderOverride("");
}

}  // namespace
