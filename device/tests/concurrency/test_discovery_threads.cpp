#include <future>

#include "device/tests/WatcherFixture.h"

namespace {

using device_testing::WaitUntil;

class DiscoveryThreads : public device_testing::WatcherFixture {};

// The watcher is deleted (as the Singleton's uninit does, then the driver stops) while the
// SDK's thread is inside a device start: the deletion waits for the start to return, and
// nothing touches the device afterwards, not even reports of new arrivals.
TEST_F(DiscoveryThreads, DeletionWaitsForAReportInsideADeviceStart) {
  configureTwo(false, false);
  std::promise<void> entered;
  std::atomic<bool> first{true};
  startWatcher([&] {
    if (first.exchange(false)) entered.set_value();
    // Long enough that the deletion below certainly starts while the start runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  ASSERT_TRUE(tzsim::Controller::Plug("devA"));
  entered.get_future().wait();

  watcher_.reset();
  EXPECT_EQ(restartsReturned_.load(), 1);
  EXPECT_EQ(driver_->currentState(), KrDevice::kStreaming);
  EXPECT_EQ(count(kConnectDevice), 1);

  driver_->stop();
  const auto logged = tzsim::Controller::CommandLog().size();
  const auto seen = events().size();
  ASSERT_TRUE(tzsim::Controller::Unplug("devA"));
  ASSERT_TRUE(tzsim::Controller::Plug("devA"));
  ASSERT_TRUE(tzsim::Controller::Plug("devB"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tzsim::Controller::CommandLog().size(), logged);
  EXPECT_EQ(events().size(), seen);
  EXPECT_EQ(restartsReturned_.load(), 1);
}

// Hot-plug stops and starts on the SDK's thread while the user-interface thread pauses and
// resumes: the driver ends in a consistent state and every report is handled once.
TEST_F(DiscoveryThreads, ReportsWhileTheUserPausesAndResumes) {
  configureTwo(false, false);
  startWatcher();
  ASSERT_TRUE(tzsim::Controller::Plug("devA"));
  ASSERT_TRUE(waitConnected());
  std::atomic<bool> done{false};
  std::thread ui([&] {
    while (!done.load()) {
      driver_->pause();
      driver_->resume();
    }
  });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(tzsim::Controller::Unplug("devA"));
    ASSERT_TRUE(WaitUntil([&] { return count(kDisconnected) == i + 1; }));
    ASSERT_TRUE(tzsim::Controller::Plug("devA"));
    ASSERT_TRUE(WaitUntil([&] { return count(kConnected) == i + 2; }));
    ASSERT_TRUE(WaitUntil([&] { return restartsReturned_.load() == i + 2; }));
  }
  done = true;
  ui.join();
  watcher_.reset();
  driver_->stop();
  EXPECT_EQ(driver_->currentState(), KrDevice::kStopped);
}

}  // namespace
