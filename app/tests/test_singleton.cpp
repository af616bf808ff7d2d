#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <thread>

#include "app/Singleton.h"
#include "app/core/AppPaths.h"
#include "app/core/SingletonRegistry.h"
#include "app/core/tests/AppTestSupport.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "scan/slam/SLAMConfig.h"

namespace {

Singleton& S() { return Singleton::single; }

void noSleep(std::chrono::milliseconds) {}

TEST(Singleton, FillsTheRegistry) {
  EXPECT_EQ(SingletonRegistry::configure(), &S().configure);
  EXPECT_EQ(SingletonRegistry::pool(), &S().pool);
  EXPECT_EQ(SingletonRegistry::processor(), &S().processor);
  EXPECT_EQ(S().device.load(), nullptr);
  EXPECT_FALSE(S().restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));  // before initDevice
}

TEST(Singleton, InitConfigAndLogResetsHdrWithoutAddingIt) {
  app_testing::App();
  for (const char* xml : {"<c><title>T</title></c>", "<c><hdr>1</hdr><paramKey>k2</paramKey></c>"}) {
    app_testing::TempHome home;
    ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), xml));
    S().initConfigAndLog();
    EXPECT_EQ(S().configure.getValue("hdr", ""), "0") << xml;
    const QByteArray file = app_testing::ReadText(Configure::filePath());
    if (QByteArray(xml).contains("hdr")) {
      EXPECT_TRUE(file.contains("<hdr>0</hdr>"));
      EXPECT_EQ(QN::SLAMConfig::GetParamKey(), "k2");
    } else {
      EXPECT_EQ(file, xml);  // untouched
      EXPECT_EQ(QN::SLAMConfig::GetParamKey(), QN::SLAMConfig::kDefaultParamKey);
    }
    S().logger.uninit();
  }
  QDir(AppPaths::logFolder()).removeRecursively();
}

TEST(Singleton, DeviceLifeFromInitDeviceToUninit) {
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><zmax>400</zmax></c>"));
  S().configure.init();
  tzsim::DeviceProfile profile = tzsim::testing::QuickProfile();
  profile.present = false;
  tzsim::testing::ConfigureOne(profile);
  S().initDevice(&noSleep);
  ASSERT_NE(S().device.load(), nullptr);
  ASSERT_NE(S().discovery, nullptr);
  EXPECT_FALSE(S().hasConnectedDevice());

  // The watcher starts a scanner when it arrives; a restart from the device list works too.
  ASSERT_TRUE(tzsim::Controller::Plug("usb-A5"));
  for (int i = 0; i < 5000 && !S().hasConnectedDevice(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(S().hasConnectedDevice());
  ASSERT_TRUE(S().restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));
  EXPECT_TRUE(S().hasConnectedDevice());

  // The processor's start copies the parameter files through the installed saver.
  const QString project = home.path() + "/project";
  QDir().mkpath(project);
  S().processor.saveDeviceParameters(project);
  EXPECT_TRUE(QFile::exists(project + "/Pl.bin"));

  S().uninit();
  EXPECT_EQ(S().device.load(), nullptr);
  EXPECT_EQ(S().discovery, nullptr);
  EXPECT_FALSE(S().hasConnectedDevice());
  tzsim::Controller::ClearCommandLog();
  EXPECT_FALSE(S().restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));  // late hot plug
  // Late reports of the SDK reach nothing (the watcher's callback is gone with it).
  ASSERT_TRUE(tzsim::Controller::Unplug("usb-A5"));
  ASSERT_TRUE(tzsim::Controller::Plug("usb-A5"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(tzsim::Controller::CommandLog().empty());
  S().uninit();  // twice: nothing more
}

}  // namespace
