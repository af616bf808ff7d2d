#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "app/Singleton.h"
#include "app/core/AppPaths.h"
#include "app/core/tests/AppTestSupport.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "scan/slam/SLAMConfig.h"

namespace {

Singleton& S() { return Singleton::single; }

void noSleep(std::chrono::milliseconds) {}

TEST(Singleton, HasNoDriverBeforeInitDevice) {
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
  // The watcher may still be answering a late report of the same arrival and start the scanner
  // once more: the scanner is connected again once that has run.
  for (int i = 0; i < 5000 && !S().hasConnectedDevice(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(S().hasConnectedDevice());
  // The driver takes its frame nodes from the Singleton's pool and hands them to the
  // processor, which (not scanning) gives them straight back.
  for (int i = 0; i < 5000 && S().pool.allocations() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(S().pool.allocations(), 0);

  // The processor's start copies the parameter files through the installed saver.
  const QString project = home.path() + "/project";
  QDir().mkpath(project);
  S().processor.saveDeviceParameters(project);
  EXPECT_TRUE(QFile::exists(project + "/Pl.bin"));

  S().uninit();
  EXPECT_EQ(S().device.load(), nullptr);
  EXPECT_EQ(S().discovery, nullptr);
  EXPECT_FALSE(S().hasConnectedDevice());
  EXPECT_EQ(S().pool.outstanding(), 0);
  tzsim::Controller::ClearCommandLog();
  EXPECT_FALSE(S().restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));  // late hot plug
  // Late reports of the SDK reach nothing (the watcher's callback is gone with it).
  ASSERT_TRUE(tzsim::Controller::Unplug("usb-A5"));
  ASSERT_TRUE(tzsim::Controller::Plug("usb-A5"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(tzsim::Controller::CommandLog().empty());
  S().uninit();  // twice: nothing more
}

// The update client's queries carry the stored version and the connected scanner's model.
TEST(Singleton, UpdateClientReadsTheSettingsAndTheScanner) {
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><appVersion>1.2.3.4567</appVersion></c>"));
  S().configure.init();
  QMap<QString, QVariant> body;
  S().otaClient.getLocalVersionInfo(body);
  EXPECT_EQ(body.value("versionNumber").toString(), "123");
  EXPECT_EQ(S().otaClient.version(), "1.2.3.4567");

  tzsim::DeviceProfile profile = tzsim::testing::QuickProfile();
  profile.present = false;
  tzsim::testing::ConfigureOne(profile);
  S().otaClient.getFirmwareVersionInfo(body);  // no driver yet
  EXPECT_EQ(body.value("code").toString(), "0013");
  S().initDevice(&noSleep);
  ASSERT_TRUE(tzsim::Controller::Plug("usb-A5"));
  for (int i = 0; i < 5000 && !S().hasConnectedDevice(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(S().hasConnectedDevice());
  S().otaClient.getFirmwareVersionInfo(body);
  EXPECT_EQ(body.value("code").toString(), "0015");  // the simulated scanner is an A5
  S().uninit();
}

// The upgrade ends the process, so it runs in a child: this test binary again, running only
// the test below, with HOME handed over in the environment.
TEST(SingletonUpgradeChild, DISABLED_Run) {
  app_testing::App();
  S().configure.init();
  tzsim::DeviceProfile profile = tzsim::testing::QuickProfile();
  profile.present = false;
  tzsim::testing::ConfigureOne(profile);
  S().initDevice(&noSleep);
  ASSERT_NE(S().device.load(), nullptr);
  // Runs at exit, before the Singleton's destructor: records whether uninit took the device
  // side down.
  std::atexit([] {
    const bool down = S().device.load() == nullptr && S().discovery == nullptr;
    app_testing::WriteText(QDir::homePath() + "/device-side", down ? "down" : "up");
  });
  S().otaClient.doUpgrade();
  std::exit(3);  // doUpgrade returned
}

TEST(Singleton, UpgradeRunsUninitAndStoresTheVersion) {
  const QString appDir = app_testing::App().applicationDirPath();
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><appVersion>1.0.0</appVersion></c>"));
  const QString started = home.path() + "/installer-started";
  const QString package = appDir + "/OrvaneSetup.exe", installer = appDir + "/setup.exe";
  QFile::remove(installer);  // a leftover of an interrupted run
  ASSERT_TRUE(app_testing::WriteText(package, "#!/bin/sh\necho \"$0\" > '" + started.toUtf8() + "'\n"));
  ASSERT_TRUE(app_testing::WriteText(appDir + "/OrvaneSetup.version", "2.0.0.0200"));

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", home.path());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=SingletonUpgradeChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  for (int i = 0; i < 100 && app_testing::ReadText(started).isEmpty(); ++i) QThread::msleep(20);
  EXPECT_EQ(app_testing::ReadText(started).trimmed(), installer.toUtf8());
  EXPECT_EQ(app_testing::ReadText(home.path() + "/device-side"), "down");
  EXPECT_TRUE(app_testing::ReadText(Configure::filePath()).contains("<appVersion>2.0.0.0200</appVersion>"));
  EXPECT_FALSE(QFile::exists(package));
  EXPECT_FALSE(QFile::exists(appDir + "/OrvaneSetup.version"));
  QFile::remove(installer);
  QFile::remove(package);
}

}  // namespace
