#include <QObject>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "device/tests/DriverFixture.h"
#include "device/tests/FrameRecorder.h"
#include "processor/testing/KrProcessorProbe.h"

namespace {

using device_testing::DriverFixture;
using device_testing::FrameRecorder;
using device_testing::PostedFrame;
using device_testing::WallMs;

class FrameThreadTest : public DriverFixture {};

// The usb-A5 device (time-stamp mode 2): depth stamps are the device's plus the offset (the
// simulator's device clock runs 70 ms behind), JPEG colour stamps its trailer (the host clock).
TEST_F(FrameThreadTest, DepthAndJpegColourArePostedWithTheirStamps) {
  auto device = makeDevice();
  FrameRecorder recorder;
  recorder.attach(*device);
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  ASSERT_TRUE(recorder.waitFor(2, 2));
  device->stop();
  for (const PostedFrame& f : recorder.frames()) {
    if (f.kind == 0) {
      EXPECT_EQ(f.size, 3LL * f.width * f.height);
      EXPECT_EQ(f.width, 640);
    } else {
      EXPECT_EQ(f.kind, 2);  // format 3: depth and both infrared planes
      EXPECT_EQ(f.size, 4LL * f.width * f.height);
    }
    EXPECT_LE(std::abs(f.postedAtMs - f.timestamp), 1000) << "kind " << f.kind;
  }
  EXPECT_EQ(device->frameCounts().skipped, 0);
}

// Without a sink the frames go to the processor, which gives the nodes back to the pool.
TEST_F(FrameThreadTest, FramesReachTheProcessorAndThePoolGetsThemBack) {
  auto device = makeDevice(&pool_);
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((device->frameCounts().depthPosted < 2 || device->frameCounts().colorPosted < 2) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  device->stop();
  EXPECT_GE(device->frameCounts().depthPosted, 2);
  EXPECT_GE(device->frameCounts().colorPosted, 2);
  EXPECT_EQ(pool_.outstanding(), 0);
}

class OffsetTest : public DriverFixture {
 protected:
  OffsetTest() { settings_.push_back({"timeGapOffset", "5070"}); }
};

// Less the offset, each stamp is a host instant between the start and the frame's posting: the
// order of events, not a window that a loaded machine can stretch.
TEST_F(OffsetTest, ACustomOffsetIsAddedToDepthStampsOnly) {
  auto device = makeDevice();
  FrameRecorder recorder;
  recorder.attach(*device);
  const int32_t startMs = WallMs();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  ASSERT_TRUE(recorder.waitFor(2, 2));
  device->stop();
  // Differences of the stamps' low 32 bits, as signed milliseconds.
  const auto since = [](long long later, long long earlier) {
    return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
  };
  for (const PostedFrame& f : recorder.frames()) {
    const long long hostStamp = static_cast<long long>(f.timestamp) - (f.kind == 0 ? 0 : 5000);
    EXPECT_GE(since(hostStamp, startMs), -150) << "kind " << f.kind;
    EXPECT_LE(since(hostStamp, f.postedAtMs), 150) << "kind " << f.kind;
  }
}

class ModeZeroTest : public DriverFixture {
 protected:
  ModeZeroTest() { settings_.push_back({"timestampFlag", "0"}); }
};

// Mode 0 with a raw colour stream: every stamp 0, raw frames copied at their exact size.
TEST_F(ModeZeroTest, StampsAreZeroAndRawColourIsCopied) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile();
  p.colorStreams = {{1, 640, 480, 30}};
  useDevice(p);
  auto device = makeDevice();
  FrameRecorder recorder;
  recorder.attach(*device);
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  ASSERT_TRUE(recorder.waitFor(2, 2));
  device->stop();
  for (const PostedFrame& f : recorder.frames()) {
    EXPECT_EQ(f.timestamp, 0);
    if (f.kind == 0) { EXPECT_EQ(f.size, 640LL * 480 * 3); }
  }
}

// Frames that readers would read past are skipped, never posted; the others still flow.
TEST_F(FrameThreadTest, CorruptAndShortFramesAreSkipped) {
  struct Case {
    const char* name;
    tzsim::FailureSwitches failures;
    bool depthPosted, colourPosted;
    bool rawColour;
  };
  tzsim::FailureSwitches shortFrames, corrupt, onePlane;
  shortFrames.shortFrames = true;
  corrupt.corruptJpeg = true;
  onePlane.oneInfraredPlane = true;
  const Case cases[] = {
      {"short JPEG (3 bytes) and depth", shortFrames, false, false, false},
      {"short raw colour and depth", shortFrames, false, false, true},
      {"corrupt JPEG", corrupt, true, false, false},
      {"format 3 with one infrared plane", onePlane, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tzsim::DeviceProfile p = tzsim::testing::QuickProfile();
    p.failures = c.failures;
    if (c.rawColour) {
      p.colorStreams = {{1, 640, 480, 30}};
      configure_.setValue("timestampFlag", "0");
    }
    useDevice(p);
    auto device = makeDevice();
    FrameRecorder recorder;
    recorder.attach(*device);
    ASSERT_TRUE(device->start(record(), nullptr, nullptr));
    // Both streams deliver within a second; what is usable arrives, what is not is counted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(15000);
    while (device->frameCounts().skipped < 4 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    recorder.waitFor(c.depthPosted ? 1 : 0, c.colourPosted ? 1 : 0);
    device->stop();
    EXPECT_GE(device->frameCounts().skipped, 4);
    EXPECT_EQ(recorder.count(true) > 0, c.depthPosted);
    EXPECT_EQ(recorder.count(false) > 0, c.colourPosted);
    configure_.setValue("timestampFlag", "-1");
  }
}

// A colour stream that never decodes, all the way to the processor of a textured scan: the
// device drops every colour frame, and the processor, which takes depth only with colour,
// tells the user once instead of standing still without a word.
TEST_F(FrameThreadTest, UndecodableColourIsToldByTheProcessor) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile();
  p.failures.corruptJpeg = true;
  useDevice(p);
  std::vector<int> tips;
  std::mutex tipsMutex;
  {
    KrProcessor processor(&pool_);
    KrProcessorProbe::setNotify(processor, [&](notify_object n, std::function<void()> release) {
      if (n.code != notify_object::kDistance && n.code != notify_object::kProgress) {
        std::lock_guard<std::mutex> lock(tipsMutex);
        tips.push_back(n.code);
      }
      release();
    });
    processor.showTips(0);  // the last-tip memory is process-wide
    tips.clear();
    KrProcessorProbe::setColourOn(processor, true);
    KrProcessorProbe::changeStatus(processor, KrProcessor::kScanning);
    KrProcessorProbe::setRunning(processor, true);
    auto device = makeDevice(&pool_);
    device->setFrameSink([&](ChunkNode* node) { processor.post(node); });
    ASSERT_TRUE(device->start(record(), nullptr, nullptr));
    auto told = [&] {
      std::lock_guard<std::mutex> lock(tipsMutex);
      return std::count(tips.begin(), tips.end(), KrProcessor::kTipNoColour) > 0;
    };
    // The processing thread's passes, on this thread.
    int taken = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!told() && std::chrono::steady_clock::now() < end) {
      ChunkNode* depth = nullptr;
      ChunkNode* colour = nullptr;
      if (KrProcessorProbe::fetchFrame(processor, &depth, &colour)) ++taken;
      if (depth) pool_.myFree(depth);
      if (colour) pool_.myFree(colour);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const long long depthPosted = device->frameCounts().depthPosted;
    device->stop();
    EXPECT_GE(depthPosted, KrProcessor::kColourStallDepthFrames);
    EXPECT_EQ(device->frameCounts().colorPosted, 0);
    EXPECT_EQ(taken, 0);  // a textured scan takes no depth frame without its colour
    KrProcessorProbe::setRunning(processor, false);
  }
  std::lock_guard<std::mutex> lock(tipsMutex);
  EXPECT_EQ(tips, std::vector<int>{KrProcessor::kTipNoColour});
  EXPECT_EQ(pool_.outstanding(), 0);
}

// Scan-key reports: a value signals once when reached with flag 1; other models never.
TEST_F(FrameThreadTest, KeysSignalOnceForA5AndHModelsOnly) {
  struct Case {
    const char* model;
    bool emits;
  };
  for (const Case& c : {Case{"A5", true}, Case{"H1", true}, Case{"A4", false}}) {
    SCOPED_TRACE(c.model);
    useDevice(tzsim::testing::QuickProfile("dev", device_testing::Serial(c.model, '0')));
    auto device = makeDevice();
    FrameRecorder recorder;
    recorder.attach(*device);
    std::atomic<int> keys{0};
    QObject::connect(device.get(), &KrDevice::krKeyInfo, [&] { ++keys; });
    ASSERT_TRUE(device->start(record(), nullptr, nullptr));
    ASSERT_TRUE(recorder.waitFor(1, 0));
    auto pressAndWait = [&](int level) {
      ASSERT_TRUE(tzsim::Controller::PressKey("dev", level));
      const int seen = recorder.count(true);
      ASSERT_TRUE(recorder.waitFor(seen + 2, 0));
    };
    pressAndWait(2);
    pressAndWait(2);  // the same value again
    pressAndWait(3);
    device->stop();
    EXPECT_EQ(keys.load(), c.emits ? 2 : 0);
  }
}

}  // namespace
