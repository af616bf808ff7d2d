#pragma once
// Shared fixtures of the support dialogs' tests: a temporary HOME with a settings file, and the
// Singleton's driver on one simulated scanner (its Wi-Fi file as the simulator ships it).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <string>
#include <vector>

#include "app/Singleton.h"
#include "app/core/tests/AppTestSupport.h"
#include "device/tests/DriverFixture.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace dialog_testing {

constexpr const char kWifiPath[] = "/data/wpa_supplicant.config";
constexpr const char kDefaultWifi[] =
    "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\nnetwork={\n\tssid=\"SimScanner\"\n"
    "\tpsk=\"simscanner-wifi\"\n}\n";

using MessageLog = device_testing::MessageLog;

inline std::string DeviceFile(const std::string& path = kWifiPath) {
  std::vector<uint8_t> bytes;
  if (!tzsim::Controller::ReadDeviceFile("usb-A5", path, bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

inline void SetDeviceFile(const std::string& text) {
  ASSERT_TRUE(tzsim::Controller::WriteDeviceFile("usb-A5", kWifiPath, std::vector<uint8_t>(text.begin(), text.end())));
}

inline void SetFailures(const tzsim::FailureSwitches& failures) {
  ASSERT_TRUE(tzsim::Controller::SetFailures("usb-A5", failures));
}

// HOME, settings and, with `scanner`, the Singleton's driver streaming from the simulator.
class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), settingsXml_));
    Singleton::single.configure.init();
    tzsim::Controller::SetAllowedLocalRoot(home_.path().toStdString());
    tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
  }
  void TearDown() override {
    Singleton::single.uninit();  // a later test makes the driver again
    tzsim::Controller::SetAllowedLocalRoot("");
  }

  void startScanner() {
    Singleton& single = Singleton::single;
    if (!single.device.load()) single.initDevice([](std::chrono::milliseconds) {});
    ASSERT_TRUE(single.restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51")));
  }

  QStringList dataEntries() const {
    return QDir(home_.path() + "/tessarydata/data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  QByteArray settingsXml_ = "<config><title>Orvane</title></config>";
  app_testing::TempHome home_;
  MessageLog messages_;
};

}  // namespace dialog_testing
