/*
 * Tests the device side of the simulated camera: downloadable calibration files, uploads and
 * downloads with their error codes, the shell commands the device accepts, the updater's log,
 * failure switches, and replay and taken-paced paths. The TzSimDeviceSide fixture configures one
 * quick-profile device, connects to it and owns a per-process temporary directory. Its Fetch
 * method downloads a device path into that directory and returns the bytes. Observe runs one fixed
 * probe sequence against a device set up with given FailureSwitches and records each step in an
 * Outcome. The failure test can then expect exactly one change from the baseline per switch. The
 * replay tests compare served frames with frames read from the recording through ReplaySource and
 * PackDepthFrame, or rendered again with the device's own scene, path and noise.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace tzsim {
namespace {

namespace fs = std::filesystem;
using namespace tzsim::testing;

// A missing or unreadable file gives an empty vector, because the failed stream yields no
// characters.
std::vector<uint8_t> ReadLocal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TzSimDeviceSide : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes from sharing the directory.
    mDir = fs::temp_directory_path() / ("tzsim_device_" + std::to_string(getpid()));
    fs::create_directories(mDir);
    ConfigureOne(QuickProfile());
    mCamera = Connected();
    ASSERT_TRUE(mCamera);
  }
  void TearDown() override {
    // Clears any allowed local root a test set, so the restriction does not carry over into later
    // tests.
    Controller::SetAllowedLocalRoot("");
    fs::remove_all(mDir);
  }
  std::vector<uint8_t> Fetch(const std::string& devicePath, int* result = nullptr) {
    fs::path local = mDir / "fetched.bin";
    // Removed first so that a failed download cannot return the bytes of an earlier Fetch.
    fs::remove(local);
    int r = Get(*mCamera, Download(devicePath, local.string()));
    if (result) *result = r;
    // On failure the bytes are empty, and the code is passed back only through result.
    return r == 0 ? ReadLocal(local) : std::vector<uint8_t>();
  }

  fs::path mDir;
  std::shared_ptr<tz::ICamera> mCamera;
};

// memcpy avoids an unaligned float read; the caller must ensure that b holds at least offset + 4
// bytes.
float FloatAt(const std::vector<uint8_t>& b, size_t offset) {
  float v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// The seven calibration files have the record sizes and field order the driver reads, and they
// describe the frames: a depth pixel back-projected with Pl.bin lies on the rendered surface.
TEST_F(TzSimDeviceSide, CalibrationFilesMatchTheFrames) {
  // Each calibration file path paired with the byte count the test expects its download to have.
  const std::pair<const char*, size_t> files[] = {
      {"/data/camparam/Pl.bin", 40},       {"/data/camparam/Prgb.bin", 40},
      {"/data/camparam/LC_RT.bin", 48},    {"/data/camparam/Distort.bin", 20},
      {"/data/camparam/camparamLR/Q.bin", 64}, {"/data/camparam/mapparamL.bin", 148},
      {"/data/camparam/mapparamR.bin", 148},
  };
  for (auto [path, size] : files) EXPECT_EQ(Fetch(path).size(), size) << path;
  std::vector<uint8_t> pl = Fetch("/data/camparam/Pl.bin");
  ASSERT_EQ(pl.size(), 40u);
  // As read here, Pl.bin holds the width as uint16 at offset 0, the height as uint16 at 2, then
  // floats fx at 4, cx at 12, fy at 20 and cy at 24.
  uint16_t w, h;
  std::memcpy(&w, pl.data(), 2);
  std::memcpy(&h, pl.data() + 2, 2);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  const float fx = FloatAt(pl, 4), cx = FloatAt(pl, 12), fy = FloatAt(pl, 20), cy = FloatAt(pl, 24);
  EXPECT_EQ(fx, 480);
  EXPECT_EQ(cx, 320);
  EXPECT_EQ(fy, 480);
  EXPECT_EQ(cy, 200);

  DeviceProfile p = QuickProfile();
  // Without noise, back-projected depth should land on the rendered surface within the 0.2
  // tolerance below.
  p.noise = false;
  ConfigureOne(p);
  mCamera = Connected();
  ASSERT_TRUE(mCamera);
  // The depth stream is set to Pl.bin's 640 × 400, so the intrinsics apply pixel for pixel.
  ASSERT_EQ(mCamera->startStream(0, {2, 640, 400, 30}), 0);
  std::shared_ptr<tz::IFrame> f;
  ASSERT_EQ(FetchWithin(*mCamera, 0, f), 0);
  auto scene = MakeDeviceScene(p);
  const SIM::Pose pose = PoseAt(MakeDevicePath(p), 0, false);
  // The loop treats the frame as row-major uint16 depth, w values per row.
  const uint16_t* depth = reinterpret_cast<const uint16_t*>(f->getData());
  int checked = 0;
  // A sparse grid: rows 10, 47, … 380 (11 rows) by columns 10, 51, … 625 (16 columns) gives 176
  // samples, of which more than 50 must have non-zero depth.
  for (int v = 10; v < h; v += 37) {
    for (int u = 10; u < w; u += 41) {
      const uint16_t d = depth[v * w + u];
      if (d == 0) continue;
      // Raw depth is scaled by 0.1; for example, a value of 5000 gives z = 500.
      const double z = d * 0.1;
      // Pinhole back-projection: at u = cx = 320, x is 0; at u = 800 with z = 500, x = 480 × 500 /
      // 480 = 500.
      const Eigen::Vector3d local((u - cx) * z / fx, (v - cy) * z / fy, z);
      const Eigen::Vector3d origin = pose.translation();
      const Eigen::Vector3d point = pose * local;
      SIM::SurfaceHit hit;
      // A ray from the camera origin through the back-projected point must hit the scene, and the
      // hit must lie within 0.2 of that point.
      ASSERT_TRUE(scene->Intersect(origin, (point - origin).normalized(), 1e-6, hit));
      EXPECT_NEAR((hit.point - point).norm(), 0.0, 0.2) << u << " " << v;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST_F(TzSimDeviceSide, UploadThenDownloadAndMissingFiles) {
  std::vector<uint8_t> bytes(100000);
  // Truncating i * 31 + 7 to a byte gives a non-uniform pattern, so a shifted or reordered
  // download would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  ASSERT_EQ(Upload(*mCamera, "/tmp/webroot/Firmware.img", bytes), 0);
  EXPECT_EQ(Fetch("/tmp/webroot/Firmware.img"), bytes);

  int r = 0;
  fs::path local = mDir / "fetched.bin";
  // A missing device file yields kErrNoFile and leaves no local file behind.
  EXPECT_TRUE(Fetch("/data/nothing.bin", &r).empty());
  EXPECT_EQ(r, kErrNoFile);
  EXPECT_FALSE(fs::exists(local));
  // The driver's readDate form: accepted, nothing written.
  EXPECT_EQ(Get(*mCamera, std::string(kFileAccessPrefix) + "/data/wpa_supplicant.config"), 0);
  EXPECT_EQ(Get(*mCamera, "0000000000000000/data/wpa_supplicant.config|" + local.string()), kErrPrefix);
  EXPECT_FALSE(fs::exists(local));

  std::vector<uint8_t> wifi = Fetch("/data/wpa_supplicant.config");
  std::string text(wifi.begin(), wifi.end());
  EXPECT_NE(text.find("ssid=\"SimScanner\""), std::string::npos);
  EXPECT_NE(text.find("psk=\""), std::string::npos);

  // With an allowed root, downloads land only below it.
  Controller::SetAllowedLocalRoot((mDir / "inside").string());
  fs::create_directories(mDir / "inside");
  EXPECT_EQ(Get(*mCamera, Download("/data/camparam/Pl.bin", (mDir / "inside" / "Pl.bin").string())), 0);
  // The ".." component would escape the root, so the download is refused with kErrArgument and
  // nothing is written to the parent.
  EXPECT_EQ(Get(*mCamera, Download("/data/camparam/Pl.bin", (mDir / "inside" / ".." / "Pl.bin").string())),
            kErrArgument);
  EXPECT_FALSE(fs::exists(mDir / "Pl.bin"));
}

TEST_F(TzSimDeviceSide, ShellTable) {
  const std::vector<uint8_t> blob{1, 2, 3};
  // One shell command with its expected result and an optional file to upload before it runs.
  struct Row {
    const char* text;
    int result;
    const char* uploadFirst;  // device file made before the command, or null
  };
  // The rows run in order on one device and share its state, so each failing mv or chmod row comes
  // before the upload that its passing twin depends on.
  const Row rows[] = {
      {"sync", 0, nullptr},
      {"mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look", -1, nullptr},
      {"mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look", 0, "/tmp/preisp.rkl"},
      {"chmod 777 /tmp/webroot/up", -1, nullptr},
      {"chmod 777 /tmp/webroot/up", 0, "/tmp/webroot/up"},
      {"chmod 777 /tmp/webroot/up2", 0, "/tmp/webroot/up2"},
      {"chmod 777 /tmp/webroot/up3", -4, nullptr},
      {"/tmp/webroot/up -t 1 -r 0 -p /tmp/webroot/Firmware.img", -1, nullptr},  // no image yet
      {"sync; reboot", -4, nullptr},
      {"echo s 0x702 640 401 > /dev/rk_preisp", -4, nullptr},
      {"ls /", -4, nullptr},
      {"", -4, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    if (r.uploadFirst) {
      ASSERT_EQ(Upload(*mCamera, r.uploadFirst, blob), 0);
    }
    EXPECT_EQ(Shell(*mCamera, r.text), r.result);
  }
  // The passing mv row left the uploaded blob at its new path and removed it from the old one.
  std::vector<uint8_t> moved;
  EXPECT_TRUE(Controller::ReadDeviceFile("usb-A5", "/data/firmware/preisp.rkl.look", moved));
  EXPECT_EQ(moved, blob);
  EXPECT_FALSE(Controller::ReadDeviceFile("usb-A5", "/tmp/preisp.rkl", moved));
  // A 59-character text fits; a 60-character one has no room for its NUL.
  EXPECT_EQ(Shell(*mCamera, std::string(59, 'x')), -4);
  EXPECT_EQ(Shell(*mCamera, std::string(60, 'x')), -3);
}

TEST_F(TzSimDeviceSide, UpdaterWritesItsLogAndFinishes) {
  // Both files must be on the device before the updater command succeeds; without the image,
  // ShellTable expects -1.
  ASSERT_EQ(Upload(*mCamera, "/tmp/webroot/up2", {1}), 0);
  ASSERT_EQ(Upload(*mCamera, "/tmp/webroot/Firmware.img", {2}), 0);
  ASSERT_EQ(Shell(*mCamera, "chmod 777 /tmp/webroot/up2"), 0);
  auto t0 = std::chrono::steady_clock::now();
  // The command returns before the updater finishes: the first log download is non-empty but lacks
  // the finish text.
  ASSERT_EQ(Shell(*mCamera, "/tmp/webroot/up2 -t 1 -r 0 -p /tmp/webroot/Firmware.img"), 0);
  std::vector<uint8_t> log = Fetch("/tmp/webroot/kr_update.log");
  std::string text(log.begin(), log.end());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("finish update!"), std::string::npos);
  // The quick profile's updater runs 150 ms.
  while (text.find("finish update!") == std::string::npos &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = Fetch("/tmp/webroot/kr_update.log");
    text.assign(log.begin(), log.end());
  }
  EXPECT_NE(text.find("finish update!"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  EXPECT_NE(text.find("update progress 50%"), std::string::npos);
  DeviceStatus status;
  // Controller::Status reads the device state directly, independent of the log text.
  ASSERT_TRUE(Controller::Status("usb-A5", status));
  EXPECT_TRUE(status.updateFinished);
}

// What a probe sequence sees of a device: each failure switch changes exactly its own line.
struct Outcome {
  // The int fields hold the return codes of the probe steps; the bools hold the checks made on
  // frames and timing.
  int connect = 0, info = 0, start = 0, depthFetch = 0, property = 0, sizeSwitch = 0, upload = 0;
  bool depthSizeRight = false, jpegDecodes = false, rawSizeRight = false, stalled = false;
  bool operator==(const Outcome& o) const {
    return connect == o.connect && info == o.info && start == o.start && depthFetch == o.depthFetch &&
           property == o.property && sizeSwitch == o.sizeSwitch && upload == o.upload &&
           depthSizeRight == o.depthSizeRight && jpegDecodes == o.jpegDecodes && rawSizeRight == o.rawSizeRight &&
           stalled == o.stalled;
  }
};

// Reconfigures from scratch on each call, so switches never carry over between calls. When the
// connect or startStream step fails, that switch is cleared and the step is repeated, so later
// steps still run and show only their own effects.
Outcome Observe(const FailureSwitches& f) {
  ConfigureOne(QuickProfile());
  Controller::SetFailures("usb-A5", f);
  Outcome o;
  auto camera = tz::getCameraPtr();
  o.connect = camera->connect(RecordFor("SIMSCANNER0010A51"));
  if (o.connect != 0) {
    FailureSwitches rest = f;
    rest.connectFails = false;
    Controller::SetFailures("usb-A5", rest);
    camera->connect(RecordFor("SIMSCANNER0010A51"));
  }
  tz::CameraInfo info;
  o.info = camera->getInfo(info);
  o.start = camera->startStream(0, {3, 320, 200, 30});
  if (o.start != 0) {
    FailureSwitches rest = f;
    rest.startStreamFails = false;
    Controller::SetFailures("usb-A5", rest);
    camera->startStream(0, {3, 320, 200, 30});
  }
  camera->startStream(1, {0, 640, 480, 30});
  std::shared_ptr<tz::IFrame> frame;
  o.depthFetch = FetchWithin(*camera, 0, frame);
  // A failed depth fetch is retried once, so a one-failure switch changes depthFetch but not
  // depthSizeRight.
  if (o.depthFetch != 0) FetchWithin(*camera, 0, frame);
  // The expected depth size is 4 × 320 × 200 = 256000 bytes for the format-3 stream started above.
  o.depthSizeRight = frame && frame->getSize() == 4 * 320 * 200;
  // The format-0 colour frame must decode as an image 640 pixels wide.
  if (FetchWithin(*camera, 1, frame) == 0) {
    cv::Mat img = cv::imdecode(std::vector<uint8_t>(frame->getData(), frame->getData() + frame->getSize()),
                               cv::IMREAD_COLOR);
    o.jpegDecodes = !img.empty() && img.cols == 640;
  }
  // Switching the colour stream to format 1 makes a frame of 640 × 480 × 3 = 921600 bytes.
  camera->startStream(1, {1, 640, 480, 30});
  o.rawSizeRight = FetchWithin(*camera, 1, frame) == 0 && frame->getSize() == 640 * 480 * 3;
  float v;
  o.property = camera->getProperty(1, 1, v);
  o.sizeSwitch = Shell(*camera, "echo s 0x702 640 400 > /dev/rk_preisp");
  // An upload taking 100 ms or more counts as stalled; the stall switch below sets 150 ms.
  auto t0 = std::chrono::steady_clock::now();
  o.upload = Upload(*camera, "/tmp/x", {1, 2});
  o.stalled = std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(100);
  return o;
}

TEST(TzSimFailures, EachSwitchProducesOnlyItsFailure) {
  const Outcome base = Observe(FailureSwitches());
  ASSERT_EQ(base.connect, 0);
  ASSERT_TRUE(base.depthSizeRight && base.jpegDecodes && base.rawSizeRight);
  ASSERT_FALSE(base.stalled);
  struct Row {
    const char* name;
    FailureSwitches f;
    Outcome want;
  };
  std::vector<Row> rows;
  // Each row starts from the baseline outcome, sets one switch, and changes only the outcome
  // fields that switch is expected to change.
  auto add = [&](const char* name, auto set, auto expect) {
    Row r{name, {}, base};
    set(r.f);
    expect(r.want);
    rows.push_back(r);
  };
  add("connect", [](auto& f) { f.connectFails = true; }, [](auto& o) { o.connect = kErrDevice; });
  add("getInfo", [](auto& f) { f.getInfoFails = true; }, [](auto& o) { o.info = kErrDevice; });
  add("startStream", [](auto& f) { f.startStreamFails = true; }, [](auto& o) { o.start = kErrDevice; });
  add("depth fetches", [](auto& f) { f.depthFetchFailures = 1; }, [](auto& o) { o.depthFetch = kErrDevice; });
  add("corrupt JPEG", [](auto& f) { f.corruptJpeg = true; }, [](auto& o) { o.jpegDecodes = false; });
  // Short frames spoil all three size and decode checks, but none of the return codes.
  add("short frames", [](auto& f) { f.shortFrames = true; }, [](auto& o) {
    o.depthSizeRight = false;
    o.jpegDecodes = false;
    o.rawSizeRight = false;
  });
  add("one infrared plane", [](auto& f) { f.oneInfraredPlane = true; }, [](auto& o) { o.depthSizeRight = false; });
  add("size switch", [](auto& f) { f.refuseSizeSwitch = true; }, [](auto& o) { o.sizeSwitch = kErrFailed; });
  add("setUserData", [](auto& f) { f.setUserDataFails = true; }, [](auto& o) { o.upload = kErrDevice; });
  add("property reads", [](auto& f) { f.propertyReadFailures = 1; }, [](auto& o) { o.property = kErrDevice; });
  add("stall", [](auto& f) { f.transferStallMs = 150; }, [](auto& o) { o.stalled = true; });
  // operator== compares every field, so any change beyond the expected ones fails the row.
  for (const Row& r : rows) EXPECT_TRUE(Observe(r.f) == r.want) << r.name;
}

TEST(TzSimFailures, ProbeFailsAfterARunOfDepthFailures) {
  ConfigureOne(QuickProfile());
  FailureSwitches f;
  // 502 depth failures, with the probe failing after that run, are set before connecting.
  f.depthFetchFailures = 502;
  f.probeFailsAfterDepthFailures = true;
  Controller::SetFailures("usb-A5", f);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  tz::CameraInfo info;
  ASSERT_EQ(camera->getInfo(info), 0);
  ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
  std::shared_ptr<tz::IFrame> frame;
  // Each of the 502 fetches fails with kErrDevice, and after that run getInfo fails as well.
  for (int i = 0; i < 502; ++i) ASSERT_EQ(camera->getFrame(0, frame, 10), kErrDevice) << i;
  EXPECT_EQ(camera->getInfo(info), kErrDevice);
  // A successful depth fetch ends the failing state: getInfo succeeds again.
  ASSERT_EQ(FetchWithin(*camera, 0, frame), 0);
  EXPECT_EQ(camera->getInfo(info), 0);
}

TEST(TzSimReplay, ServesTheRecordedFramesInOrder) {
  std::string error;
  ASSERT_TRUE(Controller::ConfigureFromFile(ORVANE_TEST_DATA_DIR "/tz_sim/replay.json", error)) << error;
  auto camera = Connected("SIMSCANNER0060R11");
  ASSERT_TRUE(camera);
  std::vector<tz::StreamInfo> list;
  // The replay device lists two stream entries for stream 0; the first, format 3 at 640 × 480 and
  // 30 fps, is used below.
  ASSERT_EQ(camera->getStreamInfos(0, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].format, 3);
  EXPECT_EQ(list[0].width, 640);
  EXPECT_EQ(list[0].height, 480);
  EXPECT_EQ(list[0].fps, 30);
  // The replay device refuses the size-switch command with -1.
  EXPECT_EQ(Shell(*camera, "echo s 0x702 640 400 > /dev/rk_preisp"), -1);

  SIM::ReplaySource source;
  ASSERT_TRUE(source.Open(ORVANE_TEST_DATA_DIR "/rgbd-primesense"));
  ASSERT_EQ(camera->startStream(0, list[0]), 0);
  ASSERT_EQ(camera->startStream(1, {1, 640, 480, 30}), 0);
  SIM::FrameSet recorded[2];
  ASSERT_TRUE(source.GetFrame(0, recorded[0]));
  ASSERT_TRUE(source.GetFrame(1, recorded[1]));
  // Returns 0 or 1 for the recorded frame whose colour bytes match exactly, and -1 if neither
  // does.
  auto colourOf = [&](const tz::IFrame& c) {
    for (int k : {0, 1})
      if (static_cast<size_t>(c.getSize()) == recorded[k].color.size() &&
          std::memcmp(c.getData(), recorded[k].color.data(), recorded[k].color.size()) == 0)
        return k;
    return -1;
  };
  // Two recorded frames, then the last one again (the profile does not loop). A colour frame
  // shows the recorded frame of the depth frame handed over nearest it: on a machine too loaded
  // to make frames in time that may be a neighbour of the one fetched with it, never another.
  int lastColour = 0;
  // The depth frames expected for each round: recorded frames 0 and 1, then frame 1 repeated
  // because the path does not loop.
  for (int i : {0, 1, 1, 1}) {
    SCOPED_TRACE(i);
    std::shared_ptr<tz::IFrame> d, c;
    ASSERT_EQ(FetchWithin(*camera, 0, d), 0);
    ASSERT_EQ(FetchWithin(*camera, 1, c), 0);
    // The expected depth bytes are the recorded frame packed as format 3, the stream's format.
    std::vector<uint8_t> depth = SIM::PackDepthFrame(recorded[i], 3);
    ASSERT_EQ(static_cast<size_t>(d->getSize()), depth.size());
    EXPECT_EQ(std::memcmp(d->getData(), depth.data(), depth.size()), 0);
    const int colour = colourOf(*c);
    // The colour index may lag the depth but never goes back; a -1 also fails here, since
    // lastColour starts at 0.
    EXPECT_GE(colour, lastColour);
    lastColour = colour;
  }
  EXPECT_EQ(lastColour, 1);
  // Its calibration files describe the recording.
  fs::path local = fs::temp_directory_path() / ("tzsim_replay_pl_" + std::to_string(getpid()));
  ASSERT_EQ(Get(*camera, Download("/data/camparam/Pl.bin", local.string())), 0);
  std::vector<uint8_t> pl = ReadLocal(local);
  fs::remove(local);
  ASSERT_EQ(pl.size(), 40u);
  // The recording's fx at offset 4 is 525.
  EXPECT_EQ(FloatAt(pl, 4), 525.0f);
}

// A path paced by the frames taken stands still, frame after frame, until the application takes
// one: then the next frame shows the next path frame. A path paced by the frame rate ignores it.
TEST(TzSimReplay, PathPacedByTakenFramesMovesOnlyWhenOneIsTaken) {
  std::string error;
  Configuration config;
  ASSERT_TRUE(LoadConfiguration(ORVANE_TEST_DATA_DIR "/tz_sim/replay.json", config, error)) << error;
  // Only the pace is changed from the loaded file before the device is configured.
  config.devices[0].path.pace = "taken";
  Controller::Configure(config);
  auto camera = Connected("SIMSCANNER0060R11");
  ASSERT_TRUE(camera);
  SIM::ReplaySource source;
  ASSERT_TRUE(source.Open(ORVANE_TEST_DATA_DIR "/rgbd-primesense"));
  auto recorded = [&source](int i) {
    SIM::FrameSet f;
    EXPECT_TRUE(source.GetFrame(i, f));
    return SIM::PackDepthFrame(f, 3);
  };
  auto same = [](const std::shared_ptr<tz::IFrame>& frame, const std::vector<uint8_t>& bytes) {
    return frame && static_cast<size_t>(frame->getSize()) == bytes.size() &&
           std::memcmp(frame->getData(), bytes.data(), bytes.size()) == 0;
  };
  const std::vector<uint8_t> first = recorded(0), second = recorded(1);
  ASSERT_NE(first, second);
  ASSERT_EQ(camera->startStream(0, {3, 640, 480, 30}), 0);
  std::shared_ptr<tz::IFrame> frame;
  // With nothing taken, four fetches all show path frame 0.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(FetchWithin(*camera, 0, frame), 0);
    EXPECT_TRUE(same(frame, first)) << i;
  }
  DeviceStatus status;
  ASSERT_TRUE(Controller::Status("replay", status));
  // Frames keep being handed over while the path position stays at 0.
  EXPECT_GE(status.framesHandedOver[0], 4);
  EXPECT_EQ(status.pathPosition, 0);

  ASSERT_TRUE(Controller::FrameTaken("replay"));
  // A frame rendered ahead may still show the old path frame; the one after shows the next.
  bool moved = false;
  // Up to eight fetches; any that still show the old frame must match frame 0 exactly.
  for (int i = 0; i < 8 && !moved; ++i) {
    ASSERT_EQ(FetchWithin(*camera, 0, frame), 0);
    moved = same(frame, second);
    if (!moved) {
      EXPECT_TRUE(same(frame, first)) << i;
    }
  }
  EXPECT_TRUE(moved);
  ASSERT_TRUE(Controller::Status("replay", status));
  EXPECT_EQ(status.pathPosition, 1);
  // FrameTaken for a device name that is not configured returns false.
  EXPECT_FALSE(Controller::FrameTaken("nobody"));

  ASSERT_TRUE(Controller::ConfigureFromFile(ORVANE_TEST_DATA_DIR "/tz_sim/replay.json", error)) << error;
  // Reloaded from the unmodified file, the same device answers FrameTaken with false.
  EXPECT_FALSE(Controller::FrameTaken("replay"));
}

// Paced by the frames taken, a view is one frame however often the device sends it: the same
// bytes (its noise is its path frame's, not that of whichever stream frame showed it first)
// and one stamp for its depth and its colour, the next view's a step later. The application
// pairs a view's colour with its depth by the stamps and takes each view once, so the same
// takes give the same frames on a loaded machine too.
TEST(TzSimTakenPace, AViewIsOneFrameWithOneStampForDepthAndColour) {
  DeviceProfile d = QuickProfile();
  d.path.pace = "taken";
  d.path.loop = true;
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {2, 320, 200, 30}), 0);
  ASSERT_EQ(camera->startStream(1, {0, 640, 480, 30}), 0);

  const std::unique_ptr<SIM::Scene> scene = MakeDeviceScene(d);
  ASSERT_TRUE(scene);
  const SIM::CameraPath path = MakeDevicePath(d);
  // An independent renderer with the device's scene, path, rig and noise gives the expected depth
  // bytes for each view.
  SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(320, 200, 640, 480));
  renderer.SetNoise(MakeDeviceNoise(d));
  auto view = [&](long long n) {
    SIM::FrameSet f;
    SIM::RenderOptions options;
    options.infrared = false;
    options.color = false;
    // Path frame n is rendered with n as the frame number, depth only, and packed as format 2 like
    // the stream.
    renderer.Render(PoseAt(path, n, true), static_cast<int>(n), f, options);
    return SIM::PackDepthFrame(f, 2);
  };
  auto bytesOf = [](const std::shared_ptr<tz::IFrame>& f) {
    return std::vector<uint8_t>(f->getData(), f->getData() + f->getSize());
  };
  // The view's time: the depth stamp and the colour trailer, each with its latency added back.
  auto depthTime = [&](const std::shared_ptr<tz::IFrame>& f) {
    return f->getFrameExtension()->timestamp + d.depthLatencyMs;
  };
  auto colourTime = [&](const std::shared_ptr<tz::IFrame>& f) {
    int32_t trailer = 0;
    // The colour frame's last four bytes hold an int32 stamp, read with memcpy.
    std::memcpy(&trailer, f->getData() + f->getSize() - 4, 4);
    return trailer + d.colorLatencyMs;
  };
  // Depth frames until one differs from `from` (or `count` were read), colour times meanwhile.
  struct Reads {
    std::vector<std::shared_ptr<tz::IFrame>> depth;
    std::vector<int32_t> colourTimes;
  };
  auto read = [&](const std::vector<uint8_t>* from, int count) {
    Reads r;
    // Each round reads a colour frame for up to 200 ms, then a depth frame for 10 ms. It stops
    // after count depth frames, or at the first one whose bytes differ from *from.
    while (static_cast<int>(r.depth.size()) < count) {
      std::shared_ptr<tz::IFrame> f;
      if (FetchWithin(*camera, 1, f, 200) == 0) r.colourTimes.push_back(colourTime(f));
      if (camera->getFrame(0, f, 10) != 0) continue;
      r.depth.push_back(f);
      if (from && bytesOf(f) != *from) break;
    }
    return r;
  };

  // Five depth reads without taking a frame must all be view 0 with one stamp, t0.
  const Reads still = read(nullptr, 5);
  ASSERT_EQ(still.depth.size(), 5u);
  const std::vector<uint8_t> first = bytesOf(still.depth[0]);
  EXPECT_TRUE(first == view(0));
  const int32_t t0 = depthTime(still.depth[0]);
  for (const auto& f : still.depth) {
    EXPECT_TRUE(bytesOf(f) == first);
    EXPECT_EQ(depthTime(f), t0);
  }
  ASSERT_FALSE(still.colourTimes.empty());
  // Every colour frame read meanwhile carries the same view time t0.
  for (int32_t t : still.colourTimes) EXPECT_EQ(t, t0);

  // A frame made ahead may still show the old view; then the next view, with a later stamp.
  ASSERT_TRUE(Controller::FrameTaken(d.name));
  // Up to 12 depth reads, stopping at the first that differs from view 0.
  const Reads moved = read(&first, 12);
  ASSERT_TRUE(bytesOf(moved.depth.back()) != first) << "the view never moved on";
  EXPECT_TRUE(bytesOf(moved.depth.back()) == view(1));
  const int32_t t1 = depthTime(moved.depth.back());
  // The next view's stamp is more than 100 ms after t0.
  EXPECT_GT(t1 - t0, 100);  // beyond any pairing window
  // Each depth frame's stamp follows its bytes: t0 for the old view, t1 for the new.
  for (const auto& f : moved.depth) EXPECT_EQ(depthTime(f), bytesOf(f) == first ? t0 : t1);
  // Colour frames queued before the move still show the old view; none shows another.
  std::vector<int32_t> colourTimes = moved.colourTimes;
  // Four more reads add colour stamps from after the move.
  for (int32_t t : read(nullptr, 4).colourTimes) colourTimes.push_back(t);
  for (int32_t t : colourTimes) EXPECT_TRUE(t == t0 || t == t1) << t - t0;
  // The last colour frame read shows the new view.
  EXPECT_EQ(colourTimes.back(), t1);
}

}  // namespace
}  // namespace tzsim
