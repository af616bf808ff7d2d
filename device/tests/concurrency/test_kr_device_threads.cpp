#include <chrono>
#include <thread>

#include "device/tests/DriverFixture.h"
#include "device/tests/FrameRecorder.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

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

// Paused through the post-scan steps, the scanner's frames are neither taken nor made: the
// simulated device renders nothing while no frame thread asks, its clock runs on, and resume
// picks up the frames of the present.
TEST_F(KrDeviceThreads, PausedDeviceMakesNoFramesAndResumeContinues) {
  useDevice(tzsim::testing::QuickProfile("dev", device_testing::Serial("A5", '0')));
  auto device = makeDevice();
  device_testing::FrameRecorder recorder;
  recorder.attach(*device);
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  ASSERT_TRUE(recorder.waitFor(3, 0));
  auto status = [&] {
    tzsim::DeviceStatus s;
    EXPECT_TRUE(tzsim::Controller::Status(profile_.name, s));
    return s;
  };
  auto waitFor = [&](auto done) { return done(tzsim::testing::WaitForStatus(profile_.name, done)); };

  device->pause();
  ASSERT_TRUE(waitFor([](const tzsim::DeviceStatus& s) { return s.readerGone[0]; }));
  const tzsim::DeviceStatus gone = status();
  const int posted = recorder.count(true);
  ASSERT_TRUE(waitFor([&](const tzsim::DeviceStatus& s) {
    return s.framesHandedOver[0] >= gone.framesHandedOver[0] + 3;
  }));
  const tzsim::DeviceStatus later = status();
  EXPECT_EQ(later.framesRendered[0], gone.framesRendered[0]);
  EXPECT_EQ(recorder.count(true), posted);
  EXPECT_EQ(later.pathPosition, later.framesHandedOver[0] - 1);  // the orbit moved on

  device->resume();
  ASSERT_TRUE(recorder.waitFor(posted + 2, 0));
  const tzsim::DeviceStatus back = status();
  EXPECT_GT(back.framesRendered[0], later.framesRendered[0]);
  EXPECT_EQ(back.pathPosition, back.framesHandedOver[0] - 1);
  device->stop();
}

}  // namespace
