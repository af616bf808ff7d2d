/*
 * Drives the discovery watcher from WatcherFixture against the simulated SDK. startWatcher
 * registers it, waitConnected waits for the first connection, and events() returns the driver's
 * signals in the order they came, until clearEvents empties the list. A report reaches the watcher
 * either through the simulator's plug and unplug calls, which the SDK delivers later, or by
 * calling Discovery::callback directly. The same driver_ outlives watcher_, so the tests can check
 * what a report did or did not do to it.
 */
#include <QDir>

#include "app/core/tests/AppTestSupport.h"
#include "device/tests/WatcherFixture.h"

namespace {

using device_testing::kSerialA;
using device_testing::kSerialB;
using device_testing::WaitUntil;
using Events = std::vector<std::string>;

class DiscoveryTest : public device_testing::WatcherFixture {};

// Registration reports every present scanner as added; the first is started and announced,
// with the watcher's count line on the console.
TEST_F(DiscoveryTest, RegistrationStartsTheFirstPresentScanner) {
  // Capture starts before registration so that the watcher's log line about the first report is
  // part of the captured text; both simulated scanners are present, hence an added count of 2.
  testing::internal::CaptureStdout();
  startWatcher();
  ASSERT_TRUE(waitConnected());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("QN  INFO     in [HIDE 66] : \"deviceChange callback - added device count : 2, removed "
                     "device count:0\"\n"),
            std::string::npos);
  // Of the two scanners reported, only the first (kSerialA) is restarted, and the connectDevice
  // event comes after its restart.
  EXPECT_EQ(events(), (Events{kConnected, "restart " + kSerialA, kConnectDevice}));
  EXPECT_EQ(driver_->currentState(), KrDevice::kStreaming);
  EXPECT_EQ(driver_->getDeviceInfo("equip_id").toStdString(), kSerialA);

  // A second init is captured on its own and compared whole, so it must print its start line and
  // nothing else.
  testing::internal::CaptureStdout();
  watcher_->init();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "QN  INFO     in [HIDE 37] : \"Discovery::init start\"\n");
}

// Through the simulated SDK's own reports: pulling another scanner changes nothing, pulling
// the connected one stops the driver, plugging it back starts it again.
TEST_F(DiscoveryTest, UnplugAndPlugBack) {
  startWatcher();
  ASSERT_TRUE(waitConnected());
  clearEvents();

  // devB is pulled first, and that pull must add no event; the wait then ends on the single
  // disconnect caused by pulling devA.
  ASSERT_TRUE(tzsim::Controller::Unplug("devB"));
  ASSERT_TRUE(tzsim::Controller::Unplug("devA"));
  ASSERT_TRUE(WaitUntil([&] { return count(kDisconnected) == 1; }));
  EXPECT_EQ(events(), (Events{kDisconnected}));
  EXPECT_EQ(driver_->currentState(), KrDevice::kStopped);

  ASSERT_TRUE(tzsim::Controller::Plug("devA"));
  ASSERT_TRUE(WaitUntil([&] { return count(kConnectDevice) == 1; }));
  // The list is not cleared after the unplug, so the earlier disconnect still leads the expected
  // sequence.
  EXPECT_EQ(events(), (Events{kDisconnected, kConnected, "restart " + kSerialA, kConnectDevice}));
  EXPECT_EQ(driver_->currentState(), KrDevice::kStreaming);
}

// One report at a time, from each driver state, delivered as the SDK does (through the static
// callback with the watcher as user pointer).
TEST_F(DiscoveryTest, ReportTable) {
  // The driver state each row is put in before its report; Upgrading is reached by stopping the
  // streams and then writing system firmware.
  enum class Before { Streaming, Paused, Upgrading, Stopped };
  struct Case {
    const char* name;
    Before before;
    bool bFails;
    std::vector<std::string> added, removed;
    Events events;  // after the start on "devA"
    int stateAfter;
    std::string serialAfter;
  };
  const std::string restartB = "restart " + kSerialB;
  // With bFails set, configureTwo makes the start on serial B fail. In the first row the three
  // removals yield one disconnect. While upgrading, an addition leaves the driver stopped and
  // still on serial A.
  const std::vector<Case> cases = {
      {"removal of the connected serial: the first match ends the search", Before::Streaming, false, {},
       {kSerialB, kSerialA, kSerialA}, {kDisconnected}, KrDevice::kStopped, kSerialA},
      {"removal of another serial", Before::Streaming, false, {}, {kSerialB}, {}, KrDevice::kStreaming, kSerialA},
      {"removal and addition in one event", Before::Streaming, false, {kSerialB}, {kSerialA},
       {kDisconnected, kConnected, restartB, kConnectDevice}, KrDevice::kStreaming, kSerialB},
      {"addition while streaming", Before::Streaming, false, {kSerialB}, {}, {}, KrDevice::kStreaming, kSerialA},
      {"addition while paused", Before::Paused, false, {kSerialB}, {}, {}, KrDevice::kPaused, kSerialA},
      {"addition while upgrading", Before::Upgrading, false, {kSerialB}, {}, {}, KrDevice::kStopped, kSerialA},
      {"several additions: only the first starts", Before::Stopped, false, {kSerialB, kSerialA}, {},
       {kConnected, restartB, kConnectDevice}, KrDevice::kStreaming, kSerialB},
      {"a failed start keeps the message and sends no connectDevice", Before::Stopped, true, {kSerialB}, {},
       {kConnected, restartB}, KrDevice::kStopped, kSerialA},
      {"an empty record list", Before::Stopped, false, {}, {}, {}, KrDevice::kStopped, kSerialA},
  };
  // These files are read only by the Upgrading row, which needs an updater and an image to upload.
  const QString updater = home_.path() + "/up", image = home_.path() + "/Firmware.img";
  ASSERT_TRUE(app_testing::WriteText(updater, "#!updater"));
  ASSERT_TRUE(app_testing::WriteText(image, "image"));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from nothing: the old watcher is deleted first, then a new driver,
    // configuration and watcher are made.
    watcher_.reset();
    clearEvents();
    driver_ = makeDevice();
    configureTwo(c.bFails);
    startWatcher();
    ASSERT_TRUE(waitConnected());
    switch (c.before) {
      case Before::Streaming: break;
      case Before::Paused: driver_->pause(); break;
      case Before::Upgrading:
        driver_->stopStream();
        ASSERT_TRUE(driver_->writeSysFirmware("A5", updater, image));
        break;
      case Before::Stopped: driver_->stop(); break;
    }
    // Events from the setup are dropped, so only the report's own effects are compared.
    clearEvents();

    std::vector<tz::CameraInfo> added, removed;
    for (const auto& s : c.added) added.push_back(tzsim::testing::RecordFor(s));
    for (const auto& s : c.removed) removed.push_back(tzsim::testing::RecordFor(s));
    // The effects are checked right after this call returns, with no wait, so they must be
    // complete by the time it comes back.
    Discovery::callback(added, removed, watcher_.get());

    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(driver_->currentState(), c.stateAfter);
    EXPECT_EQ(driver_->getDeviceInfo("equip_id").toStdString(), c.serialAfter);
    driver_->stop();
  }
}

// A report after the watcher went reaches nothing: neither one already queued at its
// deletion (the first report comes 100 ms after registration) nor later arrivals.
TEST_F(DiscoveryTest, NoReportAfterTheWatcherIsGone) {
  // The watcher is deleted before its first report, which comes 100 ms after registration; the 300
  // ms sleep gives that queued report time to arrive.
  startWatcher();
  watcher_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events().empty());

  startWatcher();
  ASSERT_TRUE(waitConnected());
  watcher_.reset();
  driver_->stop();
  clearEvents();
  // With the log emptied, any command the driver sent in answer to the plug events that follow
  // would show up below.
  tzsim::Controller::ClearCommandLog();
  ASSERT_TRUE(tzsim::Controller::Unplug("devA"));
  ASSERT_TRUE(tzsim::Controller::Plug("devA"));
  ASSERT_TRUE(tzsim::Controller::Plug("devB"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(tzsim::Controller::CommandLog().empty());
  EXPECT_EQ(driver_->currentState(), KrDevice::kStopped);
}

}  // namespace
