#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "app/Singleton.h"
#include "app/core/tests/AppTestSupport.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace {

// A hot-plug start and a device switch at once: the starts run one after the other, so the
// device sees connect, its start, then the other's disconnect and connect, never two
// connections in flight.
TEST(SingletonRestart, TwoThreadsNeverStartAtOnce) {
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><zmax>400</zmax></c>"));
  Singleton::single.configure.init();
  // Depth only: the colour stream's JPEG coding runs OpenCV's thread pool, whose library is
  // not instrumented for the thread checker.
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile("usb-A5", "SIMSCANNER0010A50"));
  Singleton::single.initDevice([](std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms / 100);
  });
  // The watcher starts the present scanner first; then nothing else restarts it.
  for (int i = 0; i < 5000 && !Singleton::single.hasConnectedDevice(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(Singleton::single.hasConnectedDevice());
  tzsim::Controller::ClearCommandLog();

  const tz::CameraInfo info = tzsim::testing::RecordFor("SIMSCANNER0010A50");
  bool results[2] = {false, false};
  std::thread a([&] { results[0] = Singleton::single.restartDevice(info); });
  std::thread b([&] { results[1] = Singleton::single.restartDevice(info); });
  a.join();
  b.join();
  EXPECT_TRUE(results[0] && results[1]);
  EXPECT_TRUE(Singleton::single.hasConnectedDevice());

  int open = 1, most = 0;  // the watcher's connection
  for (const auto& e : tzsim::Controller::CommandLog()) {
    if (e.call == "connect" && e.result == 0) most = std::max(most, ++open);
    if (e.call == "disconnect") --open;
  }
  EXPECT_EQ(most, 1);
  Singleton::single.uninit();
}

// Closing while the hot-plug thread is inside a device start: uninit waits for the start to
// return, then stops the device; afterwards no report reaches the SDK.
TEST(SingletonRestart, UninitWaitsForAHotPlugStart) {
  app_testing::TempHome home;
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), "<c><zmax>400</zmax></c>"));
  Singleton::single.configure.init();
  tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile("usb-A5", "SIMSCANNER0010A50"));
  std::promise<void> entered;
  std::atomic<bool> first{true};
  // The watcher's report of the present scanner starts it; its first wait lets uninit begin.
  Singleton::single.initDevice([&](std::chrono::milliseconds ms) {
    if (first.exchange(false)) {
      entered.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      std::this_thread::sleep_for(ms / 100);
    }
  });
  entered.get_future().wait();
  Singleton::single.uninit();
  EXPECT_EQ(Singleton::single.device.load(), nullptr);
  EXPECT_EQ(Singleton::single.discovery, nullptr);

  // The start ran to its end (both streams of a depth-only device: one) before the stop.
  std::vector<std::string> calls;
  for (const auto& e : tzsim::Controller::CommandLog())
    if (e.call == "connect" || e.call == "startStream" || e.call == "disconnect") calls.push_back(e.call);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "connect");
  EXPECT_EQ(calls.back(), "disconnect");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "startStream"), calls.end());

  const auto logged = tzsim::Controller::CommandLog().size();
  ASSERT_TRUE(tzsim::Controller::Unplug("usb-A5"));
  ASSERT_TRUE(tzsim::Controller::Plug("usb-A5"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(tzsim::Controller::CommandLog().size(), logged);
}

}  // namespace
