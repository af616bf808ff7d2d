// The driver's edge to the processor: what it hands a receiver it was given, and that a driver
// without one still streams.
#include <QString>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/pool/ChunkNode.h"
#include "device/pool/FrameReceiver.h"
#include "device/tests/DriverFixture.h"

namespace {

using device_testing::DriverFixture;
using device_testing::Serial;

// Records every call; frame nodes go back to the pool they came from.
class RecordingReceiver : public FrameReceiver {
 public:
  explicit RecordingReceiver(MemoryPool& pool) : pool_(pool) {}
  void post(ChunkNode* node) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++(node->kind == 0 ? colour_ : depth_);
    }
    pool_.myFree(node);
  }
  void setImageSizes(int dw, int dh, int iw, int ih) override { note("sizes " + Join({dw, dh, iw, ih})); }
  void setFrameTimeStampFlag(int mode) override { note("stamps " + std::to_string(mode)); }
  bool loadMatrixData(const std::string& folder, int w, int h) override {
    note("matrices " + folder + " " + Join({w, h}));
    return true;
  }
  void setImageRotated(bool rotated) override { note(rotated ? "rotated" : "upright"); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool waitForFrames(int depth, int colour) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (depth_ >= depth && colour_ >= colour) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  static std::string Join(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
  }
  void note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  MemoryPool& pool_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  int depth_ = 0, colour_ = 0;
};

class ReceiverTest : public DriverFixture {};

TEST_F(ReceiverTest, AStartHandsTheReceiverItsStreamFactsThenFramesFromThePool) {
  struct Case {
    const char* model;
    std::vector<std::string> calls;  // before the frames; the folder is the parameter folder
  };
  const std::string folder = KrDevice::parameterFolder().toStdString();
  const Case cases[] = {
      {"A5", {"matrices " + folder + " 0 0", "sizes 640 400 640 400", "stamps 2"}},
      // A quarter-turned model (letter H) says so before the parameter files.
      {"H1", {"rotated", "matrices " + folder + " 0 0", "sizes 320 200 320 200", "stamps 0"}},
  };
  for (const Case& c : cases) {
    useDevice(tzsim::testing::QuickProfile("dev", Serial(c.model, '1')));
    RecordingReceiver receiver(pool_);
    {
      KrDevice device(&receiver, &pool_, &configure_, [](std::chrono::milliseconds) {});
      ASSERT_TRUE(device.start(record(), nullptr, nullptr)) << c.model;
      EXPECT_TRUE(receiver.waitForFrames(1, 1)) << c.model;
      device.stop();
    }
    EXPECT_EQ(receiver.calls(), c.calls) << c.model;
    EXPECT_EQ(pool_.outstanding(), 0) << c.model;
  }
}

// Nobody to take frames: the driver streams and previews, and no node leaves the pool.
TEST_F(ReceiverTest, WithoutAReceiverFramesAreNotTaken) {
  KrDevice device(nullptr, &pool_, &configure_, [](std::chrono::milliseconds) {});
  ASSERT_TRUE(device.start(record(), nullptr, nullptr));
  // The simulator's own count of frames handed to the driver.
  auto handedOver = [this] {
    tzsim::DeviceStatus status;
    tzsim::Controller::Status(profile_.name, status);
    return status.framesHandedOver[0] + status.framesHandedOver[1];
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (handedOver() < 4 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  device.stop();
  EXPECT_GE(handedOver(), 4);
  EXPECT_EQ(device.frameCounts().depthPosted, 0);
  EXPECT_EQ(device.frameCounts().colorPosted, 0);
  EXPECT_EQ(pool_.allocations(), 0);
}

}  // namespace
