#include <thread>

#include "device/tests/DriverFixture.h"

namespace {

class KrDeviceThreads : public device_testing::DriverFixture {};

// Resume right after pause (before the frame thread saw the pause) must not wait for a thread
// that never leaves; a stop from the hot-plug thread meanwhile ends everything once.
TEST_F(KrDeviceThreads, PauseResumeAndStopFromTwoThreads) {
  // Depth only: the colour stream's JPEG coding runs OpenCV's thread pool, whose library is
  // not instrumented for the thread checker.
  useDevice(tzsim::testing::QuickProfile("dev", device_testing::Serial("A5", '0')));
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  for (int i = 0; i < 50; ++i) {
    device->pause();
    device->resume();
  }
  EXPECT_EQ(device->currentState(), KrDevice::kStreaming);

  std::thread ui([&] {
    for (int i = 0; i < 50; ++i) {
      device->pause();
      device->resume();
    }
  });
  std::thread hotPlug([&] { device->stop(); });
  ui.join();
  hotPlug.join();
  device->stop();
  EXPECT_EQ(device->currentState(), KrDevice::kStopped);
  EXPECT_FALSE(device->isPaused());
}

}  // namespace
