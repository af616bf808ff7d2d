#include <QObject>
#include <QStringList>
#include <mutex>

#include "device/tests/DriverFixture.h"
#include "device/tests/FrameRecorder.h"

namespace {

class FrameThreadFailures : public device_testing::DriverFixture {};

// A run of depth failures: 501 pass silently, the 502nd probes the device once. A device that
// answers is restarted; one that does not is disconnected and the thread stops polling it.
TEST_F(FrameThreadFailures, TheFiveHundredAndSecondFailureProbesOnce) {
  struct Case {
    const char* name;
    int failures;
    bool probeFails;
    QString message;  // empty: none
  };
  const Case cases[] = {
      {"501 failures", 501, false, ""},
      {"502 failures, device answers", 502, false,
       "Get frame data error, error code-7.Please wait for the camera to restart."},
      {"502 failures, device silent", 502, true, "The camera system is abnormal, please re-plug the camera."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Depth only: colour fetches fail at once, so the run of failures passes quickly.
    tzsim::DeviceProfile p = tzsim::testing::QuickProfile("dev", device_testing::Serial("A5", '0'));
    p.failures.depthFetchFailures = c.failures;
    p.failures.probeFailsAfterDepthFailures = c.probeFails;
    useDevice(p);
    auto device = makeDevice();
    device_testing::FrameRecorder recorder;
    recorder.attach(*device);
    std::mutex mutex;
    QStringList messages;
    QObject::connect(device.get(), &KrDevice::updateui, [&](int type, int value, QString text) {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(type, 1);
      EXPECT_EQ(value, 0);
      messages << text;
    });
    ASSERT_TRUE(device->start(record(), nullptr, nullptr));
    if (c.probeFails) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (device->currentState() != KrDevice::kStopped && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(device->currentState(), KrDevice::kStopped);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(recorder.count(true), 0);
    } else {
      // Frames flow again after the run (after the restart pause when restarted).
      EXPECT_TRUE(recorder.waitFor(2, 0, std::chrono::seconds(10)));
    }
    device->stop();
    std::lock_guard<std::mutex> lock(mutex);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    } else {
      EXPECT_EQ(messages, QStringList{c.message});
    }
    EXPECT_EQ(device->isCameraRestarted(), !c.message.isEmpty() && !c.probeFails);
  }
}

}  // namespace
