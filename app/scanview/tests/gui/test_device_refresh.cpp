/*
 * Tests the camera-switch dialog against two simulated scanners: a network one, listed first by
 * the SDK, and a USB one. SetUp configures both scanners. startDriver creates the driver, waits
 * until it has connected to the network scanner, and clears the command log, so that Connects
 * counts only what the dialog itself caused. TearDown uninitialises the Singleton, so each test
 * builds its own driver. The tests cover the list as it stands when the dialog is built, switching
 * (including onto the scanner in use), confirming with nothing to switch to, and the ways of
 * leaving without a change.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <string>

#include "app/scanview/DeviceRefresh.h"
#include "app/Singleton.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "device/Discovery.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

using scanview_test::pump;

constexpr char kNetworkSerial[] = "SIMSCANNER0020A51";
constexpr char kUsbSerial[] = "SIMSCANNER0010A51";

// Counts successful connect calls for this serial that are still in the command log.
int Connects(const std::string& serial) {
  const auto log = tzsim::Controller::CommandLog();
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const tzsim::LogEntry& e) {
    return e.call == "connect" && e.args == serial && e.result == 0;
  }));
}

// Two scanners at once, the network one first in the SDK's list; the driver made without its
// fixed waits, and the hot-plug report of the first scanner let through.
class DeviceRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanview_test::useSettings({});
    tzsim::Configuration config;
    tzsim::DeviceProfile network = tzsim::testing::QuickProfile("wifi-A5", kNetworkSerial);
    network.address = "192.168.10.20";
    config.devices.push_back(network);
    config.devices.push_back(tzsim::testing::QuickProfile("usb-A5", kUsbSerial));
    tzsim::Controller::Configure(config);
  }
  void TearDown() override { Singleton::single.uninit(); }

  void startDriver() {
    Singleton& single = Singleton::single;
    // A no-op sleep, so the driver's fixed waits cost nothing.
    single.initDevice([](std::chrono::milliseconds) {});
    // The connection comes from a hot-plug report, so the test waits up to ten seconds for it.
    pump(10000, [&] { return single.hasConnectedDevice(); });
    ASSERT_TRUE(single.hasConnectedDevice());
    // The driver picked the first scanner in the SDK's list, the network one.
    ASSERT_EQ(single.device.load()->getDeviceInfo("equip_id"), kNetworkSerial);
    // Clears the log so that later connect counts start from zero.
    tzsim::Controller::ClearCommandLog();
  }
};

TEST_F(DeviceRefreshTest, ListsEveryScannerInTheSdksOrderAsASnapshot) {
  startDriver();
  DeviceRefresh dialog;
  const Ui_DeviceRefreshDialog& ui = dialog.form();
  ASSERT_EQ(ui.comboBoxCameraList->count(), 2);
  EXPECT_EQ(ui.comboBoxCameraList->itemText(0), QString(kNetworkSerial) + "(Network)");
  EXPECT_EQ(ui.comboBoxCameraList->itemText(1), QString(kUsbSerial) + "(Usb)");
  EXPECT_EQ(ui.comboBoxCameraList->itemData(0).toInt(), 0);
  EXPECT_EQ(ui.comboBoxCameraList->itemData(1).toInt(), 1);
  // Index 0 is current because it comes first, not because it is the scanner in use.
  EXPECT_EQ(ui.comboBoxCameraList->currentIndex(), 0);  // the first shown, nothing marked
  EXPECT_EQ(dialog.windowTitle(), "Switch Camera");
  EXPECT_EQ(dialog.size(), QSize(470, 258));

  // The USB scanner is unplugged after the dialog is built; the list still has two entries because
  // it is read only once.
  ASSERT_TRUE(tzsim::Controller::Unplug("usb-A5"));
  pump(200);
  EXPECT_EQ(ui.comboBoxCameraList->count(), 2);  // built once

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Saves a picture of the exposed dialog as a test output.
  EXPECT_TRUE(dialog.grab().save(scanview_test::OutputPath("device_list.png")));
}

// Switch closes first (exec gives 0 all the same), then restarts the driver on the chosen scanner;
// onto the scanner in use it is stopped and started again.
TEST_F(DeviceRefreshTest, SwitchRestartsOnTheChosenScannerAlsoTheOneInUse) {
  startDriver();
  Singleton& single = Singleton::single;
  struct Case {
    int index;
    const char* serial;
  };
  // Switching to USB twice: the second time switches onto the scanner already in use, which must
  // still give exactly one connect. The last case returns to the network scanner.
  for (const Case& c : {Case{1, kUsbSerial}, Case{1, kUsbSerial}, Case{0, kNetworkSerial}}) {
    tzsim::Controller::ClearCommandLog();
    DeviceRefresh dialog;
    // A zero-delay timer runs inside exec's event loop, so the choice and the click happen while
    // the dialog is modal.
    QTimer::singleShot(0, &dialog, [&] {
      // form() gives a const form, so the combo box is cast to set the choice.
      const_cast<QComboBox*>(dialog.form().comboBoxCameraList)->setCurrentIndex(c.index);
      QTest::mouseClick(dialog.form().btnConfirm, Qt::LeftButton);
    });
    // exec returns 0 after a switch, the same as for cancel; the connect count and equip_id show
    // the switch took place.
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Connects(c.serial), 1) << c.serial;
    EXPECT_TRUE(single.hasConnectedDevice());
    EXPECT_EQ(single.device.load()->getDeviceInfo("equip_id"), c.serial);
  }
}

TEST_F(DeviceRefreshTest, SwitchWithoutAScannerOrWithAnEmptyListDoesNothing) {
  // No driver: the dialog stays open, nothing connects.
  {
    DeviceRefresh dialog;
    dialog.show();
    QTest::mouseClick(dialog.form().btnConfirm, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Connects(kUsbSerial) + Connects(kNetworkSerial), 0);
  }
  // A scanner connected but no system object to list the others: no entry, no restart.
  startDriver();
  Singleton& single = Singleton::single;
  // The discovery system is removed only while the dialog is built and then restored, so the
  // dialog sees no way to list scanners while the driver keeps its system.
  auto system = single.discovery->system;
  single.discovery->system.reset();
  DeviceRefresh dialog;
  single.discovery->system = system;
  EXPECT_EQ(dialog.form().comboBoxCameraList->count(), 0);
  dialog.show();
  QTest::mouseClick(dialog.form().btnConfirm, Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(Connects(kUsbSerial) + Connects(kNetworkSerial), 0);
  EXPECT_EQ(single.device.load()->getDeviceInfo("equip_id"), kNetworkSerial);
}

TEST_F(DeviceRefreshTest, CancelAndTheCloseButtonChangeNothing) {
  startDriver();
  for (int way = 0; way < 3; ++way) {
    DeviceRefresh dialog;
    // The three ways to leave are the Cancel button, a window close and the close slot; each runs
    // inside exec.
    QTimer::singleShot(0, &dialog, [&] {
      if (way == 0) QTest::mouseClick(dialog.form().btnCancel, Qt::LeftButton);
      if (way == 1) dialog.close();
      if (way == 2) dialog.on_closeBtn_clicked();
    });
    EXPECT_EQ(dialog.exec(), 0) << way;
  }
  // None of the three ways connected anything, and the network scanner is still in use.
  EXPECT_EQ(Connects(kUsbSerial) + Connects(kNetworkSerial), 0);
  EXPECT_EQ(Singleton::single.device.load()->getDeviceInfo("equip_id"), kNetworkSerial);
}

}  // namespace
