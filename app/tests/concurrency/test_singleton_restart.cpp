#include <gtest/gtest.h>

#include <thread>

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
  tzsim::Controller::ClearCommandLog();

  const tz::CameraInfo info = tzsim::testing::RecordFor("SIMSCANNER0010A50");
  bool results[2] = {false, false};
  std::thread a([&] { results[0] = Singleton::single.restartDevice(info); });
  std::thread b([&] { results[1] = Singleton::single.restartDevice(info); });
  a.join();
  b.join();
  EXPECT_TRUE(results[0] && results[1]);
  EXPECT_TRUE(Singleton::single.hasConnectedDevice());

  int open = 0, most = 0;
  for (const auto& e : tzsim::Controller::CommandLog()) {
    if (e.call == "connect" && e.result == 0) most = std::max(most, ++open);
    if (e.call == "disconnect") --open;
  }
  EXPECT_EQ(most, 1);
  Singleton::single.uninit();
}

}  // namespace
