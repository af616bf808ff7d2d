/*
 * Exercises the simulated scanner SDK through its camera and system interfaces: record layouts,
 * connecting, stream lists, frame contents and timing, device-side commands, key events,
 * properties, extensions and the call log. Fixture tests reset one simulated device through
 * ConfigureOne, connect with the support helpers and pull frames with FetchWithin. The Controller
 * side channel reads the device's status counters, injects failures and key presses, and reads or
 * clears the log, so each test checks what the SDK returned against what the device recorded. The
 * return codes seen are 0 for success, -1 when not connected, not started, absent or refused, -2
 * on a timeout, -3 for a bad argument and -4 for an unknown command or id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/detail/Device.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace tzsim {
namespace {

using namespace tzsim::testing;

// Pins the byte layout of the shared records; for example the five CameraInfo text fields start 32
// bytes apart at 0, 32, 64, 96 and 128 and end at 160. FrameExtension puts key_flag at 9 and
// key_level at 12, the bytes a reader clears in the key test.
TEST(TzSimRecords, SizesAndOffsets) {
  struct Row {
    const char* what;
    size_t got, want;
  };
  const Row rows[] = {
      {"CameraInfo", sizeof(tz::CameraInfo), 160},
      {"CameraInfo.name", offsetof(tz::CameraInfo, name), 0},
      {"CameraInfo.serial", offsetof(tz::CameraInfo, serial), 32},
      {"CameraInfo.address", offsetof(tz::CameraInfo, address), 64},
      {"CameraInfo.firmwareVersion", offsetof(tz::CameraInfo, firmwareVersion), 96},
      {"CameraInfo.algorithmVersion", offsetof(tz::CameraInfo, algorithmVersion), 128},
      {"StreamInfo", sizeof(tz::StreamInfo), 16},
      {"StreamInfo.fps", offsetof(tz::StreamInfo, fps), 12},
      {"ExtensionValue", sizeof(tz::ExtensionValue), 60},
      {"FrameExtension", sizeof(tz::FrameExtension), 24},
      {"FrameExtension.key_flag", offsetof(tz::FrameExtension, key_flag), 9},
      {"FrameExtension.key_level", offsetof(tz::FrameExtension, key_level), 12},
      {"FrameExtension.timestamp", offsetof(tz::FrameExtension, timestamp), 20},
      {"float3", sizeof(tz::float3), 12},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  // key_flag has to be a signed type.
  EXPECT_TRUE(std::is_signed_v<decltype(tz::FrameExtension::key_flag)>);
  // getCameraPtr hands out a distinct object on each call, while getSystemPtr keeps returning the
  // same one.
  EXPECT_NE(tz::getCameraPtr(), tz::getCameraPtr());
  EXPECT_EQ(tz::getSystemPtr(), tz::getSystemPtr());
}

class TzSimDevice : public ::testing::Test {
 protected:
  // Every fixture test starts from the same single quick-profile device, whatever an earlier test
  // configured.
  void SetUp() override { ConfigureOne(QuickProfile()); }
};

TEST_F(TzSimDevice, ConnectionAndInfo) {
  auto camera = tz::getCameraPtr();
  tz::CameraInfo info{};
  std::vector<tz::StreamInfo> list;
  std::shared_ptr<tz::IFrame> frame;
  // Before connect, every query fails with -1.
  EXPECT_EQ(camera->getInfo(info), -1);
  EXPECT_EQ(camera->getStreamInfos(0, list), -1);
  EXPECT_EQ(camera->getFrame(0, frame, 10), -1);
  // An unknown serial is refused; connect takes the record that RecordFor builds for a serial.
  EXPECT_EQ(camera->connect(RecordFor("SIMSCANNER9999X99")), -1);
  ASSERT_EQ(camera->connect(RecordFor("SIMSCANNER0010A51")), 0);
  ASSERT_EQ(camera->getInfo(info), 0);
  EXPECT_STREQ(info.serial, "SIMSCANNER0010A51");
  EXPECT_STREQ(info.address, "usb:1");
  EXPECT_STREQ(info.firmwareVersion, "v3.0.0.1");
  // The name "usb-A5" is also the key that the Controller calls below use for this device.
  EXPECT_STREQ(info.name, "usb-A5");
  // Not started yet: -1 at once.
  EXPECT_EQ(camera->getFrame(0, frame, 10), -1);
  EXPECT_EQ(camera->disconnect(), 0);
  // Disconnecting makes the info unavailable again.
  EXPECT_EQ(camera->getInfo(info), -1);
}

TEST_F(TzSimDevice, StreamListsAndByteCountsPerFormat) {
  // Connected yields a connected camera or null, hence the ASSERT_TRUE before any use.
  auto camera = Connected();
  ASSERT_TRUE(camera);
  std::vector<tz::StreamInfo> depth, color;
  ASSERT_EQ(camera->getStreamInfos(0, depth), 0);
  ASSERT_EQ(camera->getStreamInfos(1, color), 0);
  EXPECT_EQ(depth.size(), 3u);
  EXPECT_EQ(color.size(), 3u);

  struct Row {
    tz::StreamInfo depth, color;
    size_t depthBytes;
    bool rawColor;
  };
  // Format 3 depth takes 4 bytes per pixel and format 2 takes 2; colour format 1 is raw at 3 bytes
  // per pixel, and format 0 is JPEG with a variable size. For example 320 x 200 in format 3 gives
  // 256000 bytes.
  const Row rows[] = {
      {{3, 640, 400, 30}, {1, 640, 480, 30}, 4u * 640 * 400, true},
      {{2, 640, 400, 30}, {0, 640, 480, 30}, 2u * 640 * 400, false},
      {{3, 320, 200, 30}, {1, 640, 480, 30}, 4u * 320 * 200, true},  // not in the list: accepted
  };
  for (const Row& r : rows) {
    ASSERT_EQ(camera->startStream(0, r.depth), 0);
    ASSERT_EQ(camera->startStream(1, r.color), 0);
    std::shared_ptr<tz::IFrame> d, c;
    ASSERT_EQ(FetchWithin(*camera, 0, d), 0);
    ASSERT_EQ(FetchWithin(*camera, 1, c), 0);
    EXPECT_EQ(static_cast<size_t>(d->getSize()), r.depthBytes);
    EXPECT_EQ(d->getWidth(), r.depth.width);
    EXPECT_EQ(d->getHeight(), r.depth.height);
    EXPECT_EQ(d->getFormat(), r.depth.format);
    EXPECT_EQ(c->getFormat(), r.color.format);
    if (r.rawColor) {
      EXPECT_EQ(c->getSize(), 640 * 480 * 3);
    } else {
      // A JPEG with its end-of-image marker right before the 4-byte trailer.
      ASSERT_GT(c->getSize(), 6);
      const uint8_t* b = c->getData();
      EXPECT_EQ(b[0], 0xFF);
      EXPECT_EQ(b[1], 0xD8);
      // The offsets are size - 6 and size - 5 because the 4 trailer bytes follow the two marker
      // bytes.
      EXPECT_EQ(b[c->getSize() - 6], 0xFF);
      EXPECT_EQ(b[c->getSize() - 5], 0xD9);
    }
    ASSERT_EQ(camera->stopStream(0), 0);
    ASSERT_EQ(camera->stopStream(1), 0);
    // Once stopped, getFrame fails with -1 instead of waiting out its timeout.
    EXPECT_EQ(camera->getFrame(0, d, 10), -1);
  }
  // Format 0 is a colour format, so on the depth stream it is rejected as a bad argument.
  tz::StreamInfo wrongFormat{0, 640, 400, 30};
  EXPECT_EQ(camera->startStream(0, wrongFormat), -3);
}

// The device's depth frames are the renderer's for the same pose, size and seed, packed as
// format 3: left infrared after the depth plane, right infrared after that.
TEST_F(TzSimDevice, FramesEqualTheRendererOfTheSamePose) {
  DeviceProfile p = QuickProfile();
  // Noise with a fixed seed lets the standalone renderer reproduce the device's noisy frames
  // exactly.
  p.noise = true;
  p.seed = 5;
  ConfigureOne(p);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  auto scene = MakeDeviceScene(p);
  auto path = MakeDevicePath(p);
  for (auto [w, h] : {std::pair{640, 400}, std::pair{320, 200}}) {
    SCOPED_TRACE(w);
    SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(w, h, 640, 480));
    renderer.SetNoise(MakeDeviceNoise(p));
    SIM::RenderOptions options;
    // Only depth is compared, so colour rendering is switched off.
    options.color = false;
    ASSERT_EQ(camera->startStream(0, {3, w, h, 30}), 0);
    std::shared_ptr<tz::IFrame> frames[2];
    for (auto& f : frames) ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
    for (int i = 0; i < 2; ++i) {
      const std::shared_ptr<tz::IFrame>& f = frames[i];
      SIM::FrameSet expected;
      // Frame i is rendered at path pose i with seed index i, matching the device's first two
      // frames after start.
      renderer.Render(PoseAt(path, i, false), i, expected, options);
      std::vector<uint8_t> bytes = SIM::PackDepthFrame(expected, 3);
      ASSERT_EQ(static_cast<size_t>(f->getSize()), bytes.size());
      EXPECT_EQ(std::memcmp(f->getData(), bytes.data(), bytes.size()), 0) << "frame " << i;
      // The depth plane holds 2 bytes per pixel, so left infrared starts at 2·w·h and right at
      // 3·w·h, one byte per pixel each; at 320 x 200 that gives 128000 and 192000.
      const size_t wh = static_cast<size_t>(w) * h;
      EXPECT_EQ(std::memcmp(f->getData() + 2 * wh, expected.irLeft.data(), wh), 0);
      EXPECT_EQ(std::memcmp(f->getData() + 3 * wh, expected.irRight.data(), wh), 0);
    }
    ASSERT_EQ(camera->stopStream(0), 0);
  }
}

TEST_F(TzSimDevice, TimeStampsCarryTheConfiguredLatencies) {
  // One case delays depth by 70 ms and the other delays colour by 500 ms, so each stream's stamp
  // is checked with and without a latency.
  for (auto [depthLatency, colorLatency] : {std::pair{70, 0}, std::pair{0, 500}}) {
    DeviceProfile p = QuickProfile();
    p.depthLatencyMs = depthLatency;
    p.colorLatencyMs = colorLatency;
    ConfigureOne(p);
    auto camera = Connected();
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
    ASSERT_EQ(camera->startStream(1, {0, 640, 480, 30}), 0);
    std::shared_ptr<tz::IFrame> d, c;
    // Drain what is queued so the next frames are fresh.
    ASSERT_EQ(FetchWithin(*camera, 0, d), 0);
    ASSERT_EQ(FetchWithin(*camera, 1, c), 0);
    // A zero wait returns at once, so these loops empty each queue and end on the first non-zero
    // result.
    while (camera->getFrame(0, d, 0) == 0) {}
    while (camera->getFrame(1, c, 0) == 0) {}
    ASSERT_EQ(FetchWithin(*camera, 0, d), 0);
    int32_t now = detail::HostMs(detail::Clock::now());
    // The stamp plus the configured latency has to fall within 60 ms before now, so a stamp that
    // lags by the 70 ms latency gives an age near zero.
    int32_t age = now - (d->getFrameExtension()->timestamp + depthLatency);
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 60);
    ASSERT_EQ(FetchWithin(*camera, 1, c), 0);
    now = detail::HostMs(detail::Clock::now());
    int32_t trailer;
    // A colour frame's stamp sits in the last 4 bytes of its buffer, after the JPEG data.
    std::memcpy(&trailer, c->getData() + c->getSize() - 4, 4);
    age = now - (trailer + colorLatency);
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 60);
    SIM::FrameSet decoded;
    // Decoding the JPEG reports the same stamp as the raw trailer.
    ASSERT_TRUE(SIM::UnpackColorFrame(c->getData(), c->getSize(), 0, 640, 480, decoded));
    EXPECT_EQ(decoded.timestamp, trailer);
  }
}

TEST_F(TzSimDevice, SizeSwitchPauseResumeAndClip) {
  auto camera = Connected();
  ASSERT_TRUE(camera);
  // After 0x483, depth frames are held back until 0x481 is sent, which the 150 ms timeout below
  // shows.
  ASSERT_EQ(Algo(*camera, 0x483), 0);
  ASSERT_EQ(Shell(*camera, "echo s 0x702 320 200 > /dev/rk_preisp"), 0);
  std::vector<tz::StreamInfo> list;
  ASSERT_EQ(camera->getStreamInfos(0, list), 0);
  // After the size switch, only the switched size is listed.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].width, 320);
  // Started with a 640 x 400 entry, frames still come at the switched size, but only after 0x481.
  ASSERT_EQ(camera->startStream(0, {3, 640, 400, 30}), 0);
  std::shared_ptr<tz::IFrame> f;
  EXPECT_EQ(FetchWithin(*camera, 0, f, 150), -2);
  ASSERT_EQ(Algo(*camera, 0x481), 0);
  ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
  EXPECT_EQ(f->getWidth(), 320);
  EXPECT_EQ(f->getSize(), 4 * 320 * 200);

  ASSERT_EQ(Shell(*camera, "echo s 0x702 640 400 > /dev/rk_preisp"), 0);
  ASSERT_EQ(camera->getStreamInfos(0, list), 0);
  // Switching back to 640 x 400 restores both entries, and 960 x 600 is an unknown size, so it
  // gets -4.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(Shell(*camera, "echo s 0x702 960 600 > /dev/rk_preisp"), -4);

  // 0x707 clip in mm: every remaining depth lies inside [240, 260].
  ASSERT_EQ(SetRange(*camera, 240, 260), 0);
  // Frames made before the clip are drained first.
  while (camera->getFrame(0, f, 0) == 0) {}
  ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
  ASSERT_EQ(f->getWidth(), 640);
  const uint16_t* depth = reinterpret_cast<const uint16_t*>(f->getData());
  int kept = 0;
  for (int i = 0; i < 640 * 400; ++i) {
    // Zero marks a pixel with no depth, including those the clip removed.
    if (depth[i] == 0) continue;
    ++kept;
    EXPECT_GE(depth[i], 2400);
    EXPECT_LE(depth[i], 2600);
  }
  // Enough pixels have to survive for the range check to mean something.
  EXPECT_GT(kept, 1000);

  // With the switch refused, the command returns -1 and the device keeps its 640 width.
  FailureSwitches refuse;
  refuse.refuseSizeSwitch = true;
  Controller::SetFailures("usb-A5", refuse);
  EXPECT_EQ(Shell(*camera, "echo s 0x702 320 200 > /dev/rk_preisp"), -1);
  DeviceStatus status;
  ASSERT_TRUE(Controller::Status("usb-A5", status));
  EXPECT_EQ(status.sizeSwitchWidth, 640);
}

TEST_F(TzSimDevice, CountsFramesHandedOverAndDroppedUnread) {
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
  std::shared_ptr<tz::IFrame> f;
  ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
  // Nobody reads for a while: the queue keeps two frames, the rest are dropped unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  DeviceStatus status;
  ASSERT_TRUE(Controller::Status("usb-A5", status));
  EXPECT_GE(status.framesHandedOver[0], 4);
  // Unread equals handed over minus the one frame read minus the two still queued; for example 12
  // handed over gives 9 unread.
  EXPECT_EQ(status.framesUnread[0], status.framesHandedOver[0] - 1 - 2);
  // The colour stream never started, so its counters stay at zero.
  EXPECT_EQ(status.framesHandedOver[1], 0);
  EXPECT_EQ(status.framesUnread[1], 0);
}

// A paused application stops asking for frames: the device stops making them (rendering them
// cost a third of two cores through the post-scan steps) while its streams' clocks, and with
// them the scanner's path, run on as when frames were dropped unread; a reader that asks again
// gets frames of the present.
TEST(TzSimNoReader, FramesNobodyReadsAreNotMadeAndTheClockRunsOn) {
  // Each pace maps depth frames passed to the expected path position; with "frames", 10 frames
  // passed gives position 9.
  struct Case {
    const char* pace;
    // The path position after n depth frames of a 30 fps stream passed.
    long long (*position)(long long n);
  } cases[] = {
      {"frames", [](long long n) { return n - 1; }},
      {"time", [](long long n) { return std::llround((n - 1) * kPathFramesPerSecond / 30.0); }},
      {"taken", [](long long) { return 0LL; }},  // nothing was taken: the hand waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pace);
    DeviceProfile d = QuickProfile();
    d.path.pace = c.pace;
    d.path.loop = true;
    ConfigureOne(d);
    auto camera = Connected();
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
    ASSERT_EQ(camera->startStream(1, {1, 320, 240, 30}), 0);
    std::shared_ptr<tz::IFrame> frame;
    ASSERT_EQ(FetchWithin(*camera, 0, frame), 0);
    ASSERT_EQ(FetchWithin(*camera, 1, frame), 0);
    auto status = [&] {
      DeviceStatus s;
      EXPECT_TRUE(Controller::Status(d.name, s));
      return s;
    };
    // WaitForStatus returns a status, and done is applied to it once more so the result is the
    // predicate's verdict.
    auto waitFor = [&](auto done) { return done(WaitForStatus(d.name, done)); };

    // Nobody reads: both streams stop making frames once the reader counts as gone.
    ASSERT_TRUE(waitFor([](const DeviceStatus& s) { return s.readerGone[0] && s.readerGone[1]; }))
        << "reader gone " << status().readerGone[0] << status().readerGone[1] << ", rendered "
        << status().framesRendered[0] << " " << status().framesRendered[1] << ", handed over "
        << status().framesHandedOver[0] << " " << status().framesHandedOver[1];
    // Snapshot at the moment both readers count as gone, the baseline for the counts below.
    const DeviceStatus gone = status();
    ASSERT_TRUE(waitFor([&](const DeviceStatus& s) {
      return s.framesHandedOver[0] >= gone.framesHandedOver[0] + 6 &&
             s.framesHandedOver[1] >= gone.framesHandedOver[1] + 6;
    }));
    const DeviceStatus later = status();
    for (int t = 0; t < 2; ++t) {
      // No frame is rendered while the reader is gone, even though frames keep being counted as
      // handed over.
      EXPECT_EQ(later.framesRendered[t], gone.framesRendered[t]) << t;
      // Every frame passed unread, and with the first of them the (at most two) frames still queued.
      const long long passed = later.framesHandedOver[t] - gone.framesHandedOver[t];
      EXPECT_GE(later.framesUnread[t] - gone.framesUnread[t], passed) << t;
      // The unread count grows by at least the frames passed and by at most two more, the ones
      // still queued when the pause began.
      EXPECT_LE(later.framesUnread[t] - gone.framesUnread[t], passed + 2) << t;
    }
    // The path position follows the handed-over count as if those frames had been made.
    EXPECT_EQ(later.pathPosition, c.position(later.framesHandedOver[0]));

    // Asking again: frames are made again, and the first one read was handed over after the
    // question, not kept from before the pause.
    const int64_t askedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    for (int t = 0; t < 2; ++t) {
      ASSERT_EQ(FetchWithin(*camera, t, frame), 0) << t;
      EXPECT_GE(frame->getFrameExtension()->sim_delivered_us, askedUs) << t;
      EXPECT_FALSE(status().readerGone[t]) << t;
    }
    const DeviceStatus back = status();
    // Rendering has resumed on both streams.
    for (int t = 0; t < 2; ++t) EXPECT_GT(back.framesRendered[t], later.framesRendered[t]) << t;
    EXPECT_EQ(back.pathPosition, c.position(back.framesHandedOver[0]));
  }
}

TEST_F(TzSimDevice, KeyEventsReachTheNextDepthFrame) {
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
  std::shared_ptr<tz::IFrame> f;
  ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
  // Drain the queue so the press lands on frames made after it.
  while (camera->getFrame(0, f, 0) == 0) {}
  ASSERT_TRUE(Controller::PressKey("usb-A5", 2));
  // Frames queued before the press carry no key; the first one after does, once.
  int level = 0, flag = 0;
  for (int i = 0; i < 5 && level == 0; ++i) {
    ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
    level = f->getFrameExtension()->key_level;
    flag = f->getFrameExtension()->key_flag;
  }
  EXPECT_EQ(level, 2);
  EXPECT_EQ(flag, 1);
  // The reader may clear bytes 8 to 15 of its own copy.
  std::memset(reinterpret_cast<uint8_t*>(f->getFrameExtension()) + 8, 0, 8);
  ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
  // The next frame carries no key, so a press is reported on one frame only.
  EXPECT_EQ(f->getFrameExtension()->key_level, 0);
  ASSERT_TRUE(Controller::ReleaseKey("usb-A5"));
  level = 0;
  for (int i = 0; i < 5 && level == 0; ++i) {
    ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
    level = f->getFrameExtension()->key_level;
  }
  // Releasing the key shows up as level 1 on a later frame.
  EXPECT_EQ(level, 1);

  DeviceProfile p = QuickProfile();
  p.keys = false;
  ConfigureOne(p);
  // With keys disabled in the profile, PressKey fails.
  EXPECT_FALSE(Controller::PressKey("usb-A5", 2));
}

TEST_F(TzSimDevice, PropertiesAndRanges) {
  DeviceProfile p = QuickProfile();
  p.exposureMin = 5;
  p.exposureMax = 20000;
  p.colorAutoExposure = 0;
  ConfigureOne(p);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  float v = -1, lo = 0, hi = 0, step = 0;
  const struct {
    int type, id;
    float value;
  } defaults[] = {{0, 0, 1}, {0, 1, 3000}, {0, 2, 33}, {1, 0, 1}, {1, 1, 300}, {1, 5, 0}};
  for (auto d : defaults) {
    ASSERT_EQ(camera->getProperty(d.type, d.id, v), 0);
    EXPECT_EQ(v, d.value) << d.type << " " << d.id;
  }
  ASSERT_EQ(camera->setProperty(1, 1, 1234), 0);
  ASSERT_EQ(camera->getProperty(1, 1, v), 0);
  EXPECT_EQ(v, 1234);
  // An unknown property id gets -3.
  EXPECT_EQ(camera->getProperty(1, 9, v), -3);
  ASSERT_EQ(camera->getPropertyRange(1, 1, lo, hi, step), 0);
  // The range of property (1, 1) comes from the profile's exposureMin and exposureMax.
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 20000);
  // Command 0x910 sets the depth frame time.
  ASSERT_EQ(Algo(*camera, 0x910, {50}), 0);
  // Property (0, 2) reads the depth frame time that 0x910 set, up from its default of 33.
  ASSERT_EQ(camera->getProperty(0, 2, v), 0);
  EXPECT_EQ(v, 50);
}

TEST_F(TzSimDevice, ExtensionValues) {
  auto camera = Connected();
  ASSERT_TRUE(camera);
  tz::ExtensionValue v{};
  ASSERT_EQ(camera->getExtension(0, v), 0);
  EXPECT_FLOAT_EQ(v.floats[0], 0.1f);
  v.ints[0] = 1;
  ASSERT_EQ(camera->setExtension(0x914, v), 0);
  ASSERT_EQ(camera->getExtension(0x914, v), 0);
  EXPECT_EQ(v.ints[0], 1);
  ASSERT_EQ(camera->getExtension(0x916, v), 0);
  int32_t exposure;
  // 0x916 packs one byte and then an unaligned int32 at offset 1, so memcpy reads it.
  std::memcpy(&exposure, v.data + 1, 4);
  EXPECT_EQ(v.data[0], 2);
  EXPECT_EQ(exposure, 7000);
  v.ints[0] = 2;
  ASSERT_EQ(camera->setExtension(0x912, v), 0);
  // Unknown ids get -4 both ways; 0x707, which the range clip uses, cannot be read back.
  EXPECT_EQ(camera->setExtension(0x1234, v), -4);
  EXPECT_EQ(camera->getExtension(0x707, v), -4);

  tz::ExtensionValue many{};
  many.ints[0] = 0x917;
  many.ints[1] = 14;
  // This 0xaaaa request, naming 0x917 with a count of 14, is refused with -3 and leaves nothing in
  // the device's list of algorithm commands.
  EXPECT_EQ(camera->setExtension(0xaaaa, many), -3);
  EXPECT_EQ(Algo(*camera, 0x917, {40, 40, 48}), 0);
  tz::ExtensionValue text{};
  std::memset(text.data, 'a', sizeof(text.data));  // no NUL
  // A text request that fills the buffer without a terminating NUL is rejected as a bad argument.
  EXPECT_EQ(camera->setExtension(0xffff, text), -3);
  // A command string the device does not know gets -4.
  EXPECT_EQ(Shell(*camera, "rm -rf /"), -4);

  DeviceStatus status;
  ASSERT_TRUE(Controller::Status("usb-A5", status));
  EXPECT_EQ(status.exposureMode, 2);
  EXPECT_TRUE(status.hdr);
  // Only the accepted three-argument 0x917 call was recorded.
  ASSERT_EQ(status.algorithmCommands.size(), 1u);
  EXPECT_EQ(status.algorithmCommands[0], (std::vector<int>{0x917, 40, 40, 48}));
}

TEST_F(TzSimDevice, DeviceWithoutColourAndTimeOut) {
  DeviceProfile p = QuickProfile("usb-H1", "SIMSCANNER0041H10");
  p.depthStreams = {{3, 320, 200, 1}};
  ConfigureOne(p);
  auto camera = Connected("SIMSCANNER0041H10");
  ASSERT_TRUE(camera);
  // The list is filled beforehand to show that getStreamInfos replaces its contents instead of
  // appending.
  std::vector<tz::StreamInfo> list{{0, 1, 1, 1}};
  ASSERT_EQ(camera->getStreamInfos(1, list), 0);
  EXPECT_TRUE(list.empty());
  // This device has no colour stream, so starting one fails with -1.
  EXPECT_EQ(camera->startStream(1, {0, 640, 480, 30}), -1);
  std::shared_ptr<tz::IFrame> f;
  EXPECT_EQ(camera->getFrame(1, f, 10), -1);
  ASSERT_EQ(camera->startStream(0, {3, 320, 200, 1}), 0);
  auto t0 = std::chrono::steady_clock::now();
  // At 1 fps, getFrame waits the whole 20 ms, returns -2 and leaves the pointer null.
  EXPECT_EQ(camera->getFrame(0, f, 20), -2);  // 1 fps: nothing within 20 ms
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  EXPECT_EQ(f, nullptr);
}

TEST_F(TzSimDevice, CommandLogRecordsEveryCall) {
  // Clearing first makes the first recorded entry the connect from Connected.
  Controller::ClearCommandLog();
  auto camera = Connected();
  ASSERT_TRUE(camera);
  Shell(*camera, "sync");
  std::vector<tz::CameraInfo> cameras;
  tz::getSystemPtr()->queryCameras(cameras);
  auto log = Controller::CommandLog();
  // Connected adds exactly one entry (connect), Shell adds one setExtension on id 0xffff carrying
  // the quoted text, and queryCameras adds one.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].call, "connect");
  EXPECT_EQ(log[0].device, "SIMSCANNER0010A51");
  EXPECT_EQ(log[1].call, "setExtension");
  EXPECT_EQ(log[1].args, "0xffff \"sync\"");
  // Each entry records the calling thread.
  EXPECT_EQ(log[1].thread, std::this_thread::get_id());
  EXPECT_EQ(log[2].call, "queryCameras");
  // System-level calls are logged with an empty device.
  EXPECT_EQ(log[2].device, "");
}

}  // namespace
}  // namespace tzsim
