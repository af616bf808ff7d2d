#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <vector>

#include "platform/tz_sim/detail/Device.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace tzsim {
namespace {

namespace fs = std::filesystem;
using namespace tzsim::testing;

// A client that plays the application's connection sequence against the usb-A5 profile: hot
// plug, connect, model set-up, the seven downloads, stream choice and start, range, colour start,
// frames, then the New command's size switch. Every answer is checked.
struct Client {
  fs::path folder;
  std::shared_ptr<tz::ICamera> camera;
  std::vector<std::string> failures;
  std::promise<void> started;

  void Expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }

  static void OnChange(std::vector<tz::CameraInfo>& added, std::vector<tz::CameraInfo>&, void* user) {
    auto* self = static_cast<Client*>(user);
    if (added.empty() || self->camera) return;
    self->Start(added.front());
    self->started.set_value();
  }

  void Start(tz::CameraInfo record) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the driver waits 2 s here
    camera = tz::getCameraPtr();
    Expect(camera->connect(record) == 0, "connect");
    Expect(camera->getInfo(record) == 0, "getInfo");
    Expect(std::string(record.serial).substr(14, 2) == "A5", "model code");
    Expect(Algo(*camera, 0x483) == 0, "0x483");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Expect(Shell(*camera, "echo s 0x702 640 400 > /dev/rk_preisp") == 0, "0x702 640 400");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Expect(Algo(*camera, 0x481) == 0, "0x481");
    const std::pair<const char*, size_t> files[] = {
        {"/data/camparam/LC_RT.bin", 48},         {"/data/camparam/Distort.bin", 20},
        {"/data/camparam/Prgb.bin", 40},          {"/data/camparam/Pl.bin", 40},
        {"/data/camparam/camparamLR/Q.bin", 64}, {"/data/camparam/mapparamL.bin", 148},
        {"/data/camparam/mapparamR.bin", 148},
    };
    for (auto [path, size] : files) {
      fs::path local = folder / fs::path(path).filename();
      Expect(Get(*camera, Download(path, local.string())) == 0, std::string("download ") + path);
      std::error_code ec;
      Expect(fs::file_size(local, ec) == size, std::string("size of ") + path);
    }
    // Depth choice: the smallest width, format 3, the first 5 fps entry.
    std::vector<tz::StreamInfo> depth;
    Expect(camera->getStreamInfos(tz::STREAM_TYPE_DEPTH, depth) == 0, "depth list");
    int smallest = 10000;
    for (const tz::StreamInfo& s : depth) smallest = std::min(smallest, s.width);
    tz::StreamInfo choice{3, smallest, 0, 0};
    for (const tz::StreamInfo& s : depth)
      if (s.format == 3 && s.width == smallest && s.fps == 5.0f) {
        choice = s;
        break;
      }
    Expect(choice.width == 640 && choice.height == 400 && choice.fps == 5.0f, "depth choice");
    choice.fps = 30;  // faster frames for the test
    Expect(camera->startStream(tz::STREAM_TYPE_DEPTH, choice) == 0, "depth start");
    Expect(SetRange(*camera, 0, 0) == 0, "0x707");
    std::vector<tz::StreamInfo> color;
    Expect(camera->getStreamInfos(tz::STREAM_TYPE_RGB, color) == 0, "colour list");
    tz::StreamInfo colorChoice{0, 10000, 0, 0};
    for (const tz::StreamInfo& s : color)
      if (s.format == 0 && s.width < colorChoice.width) colorChoice = s;
    Expect(colorChoice.width == 640, "colour choice");
    Expect(camera->startStream(tz::STREAM_TYPE_RGB, colorChoice) == 0, "colour start");
    float exposure;
    Expect(camera->getProperty(tz::STREAM_TYPE_RGB, 1, exposure) == 0, "colour exposure");
    tz::ExtensionValue scale{};
    Expect(camera->getExtension(0, scale) == 0 && scale.floats[0] == 0.1f, "depth scale");
  }
};

TEST(TzSimClient, ApplicationConnectionSequence) {
  Client client;
  client.folder = fs::temp_directory_path() / ("tzsim_client_" + std::to_string(getpid()));
  fs::create_directories(client.folder);
  std::string error;
  ASSERT_TRUE(Controller::ConfigureFromFile(ORVANE_TEST_DATA_DIR "/tz_sim/profiles.json", error)) << error;
  auto done = client.started.get_future();
  ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(&Client::OnChange, &client), 0);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (const std::string& f : client.failures) ADD_FAILURE() << f;
  ASSERT_TRUE(client.camera);
  tz::ICamera& camera = *client.camera;

  // Frames as the frame thread takes them. Depth stamps + 70 (the profile's depth latency) and
  // the JPEG trailers both read the host's millisecond clock at the frame's hand-over, so the
  // application can pair them. Each frame carries its hand-over instant on the steady clock:
  // its stamp is checked against that instant, not against the other stream's frames, whose
  // hand-overs drift apart on a loaded machine.
  // The host clock minus the steady clock, from the tightest of a few bracketed readings.
  int64_t hostMinusSteadyUs = 0, bestGap = INT64_MAX;
  for (int i = 0; i < 8; ++i) {
    const auto s0 = std::chrono::steady_clock::now();
    const auto host = std::chrono::system_clock::now();
    const auto s1 = std::chrono::steady_clock::now();
    const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(s1 - s0).count();
    if (gap >= bestGap) continue;
    bestGap = gap;
    using std::chrono::microseconds;
    hostMinusSteadyUs = std::chrono::duration_cast<microseconds>(host.time_since_epoch()).count() -
                        std::chrono::duration_cast<microseconds>((s0 + (s1 - s0) / 2).time_since_epoch()).count();
  }
  // The millisecond stamp the device should give a hand-over instant (wrapping as an int32).
  auto hostMsAt = [&](int64_t steadyUs) {
    return static_cast<int32_t>(static_cast<uint32_t>((steadyUs + hostMinusSteadyUs) / 1000));
  };
  auto offBy = [](int32_t stamp, int32_t expected) {
    return static_cast<int32_t>(static_cast<uint32_t>(stamp) - static_cast<uint32_t>(expected));
  };
  // A thread pre-empted between its two clock readings (a loaded machine) puts one frame off;
  // a wrong latency puts every frame off. One frame per stream may miss.
  int depthCount = 0, colorCount = 0;
  std::vector<int32_t> depthOff, colorOff;  // the frames off their hand-over instant, by how much
  for (int pass = 0; pass < 1000 && (depthCount < 5 || colorCount < 5); ++pass) {
    std::shared_ptr<tz::IFrame> d, c;
    if (camera.getFrame(tz::STREAM_TYPE_DEPTH, d, 10) == 0) {
      EXPECT_EQ(d->getSize(), 4 * 640 * 400);
      const tz::FrameExtension* ext = d->getFrameExtension();
      const int32_t host = static_cast<int32_t>(static_cast<uint32_t>(ext->timestamp) + 70u);
      // Both readings truncate to milliseconds, and the two clocks are read a few
      // microseconds apart: one millisecond either way.
      const int32_t off = offBy(host, hostMsAt(ext->sim_delivered_us));
      if (std::abs(off) > 1) depthOff.push_back(off);
      ++depthCount;
    }
    if (camera.getFrame(tz::STREAM_TYPE_RGB, c, 10) == 0) {
      int32_t trailer;
      std::memcpy(&trailer, c->getData() + c->getSize() - 4, 4);
      const int32_t off = offBy(trailer, hostMsAt(c->getFrameExtension()->sim_delivered_us));
      if (std::abs(off) > 1) colorOff.push_back(off);
      ++colorCount;
    }
  }
  EXPECT_GE(depthCount, 5);
  EXPECT_GE(colorCount, 5);
  EXPECT_LE(depthOff.size(), 1u) << "depth frames off, the first by " << depthOff.front() << " ms";
  EXPECT_LE(colorOff.size(), 1u) << "colour frames off, the first by " << colorOff.front() << " ms";

  // New: accuracy 0 switches the depth size while the stream keeps its 640 x 400 entry.
  EXPECT_EQ(Algo(camera, 0x483), 0);
  EXPECT_EQ(Shell(camera, "echo s 0x702 320 200 > /dev/rk_preisp"), 0);
  EXPECT_EQ(Algo(camera, 0x481), 0);
  tz::ExtensionValue manual{};
  EXPECT_EQ(camera.setExtension(0x912, manual), 0);
  std::shared_ptr<tz::IFrame> f;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(FetchWithin(camera, tz::STREAM_TYPE_DEPTH, f), 0);
    if (f->getWidth() == 320) break;
  }
  EXPECT_EQ(f->getWidth(), 320);
  EXPECT_EQ(f->getSize(), 4 * 320 * 200);

  // The call log holds the sequence in order, the start on the SDK's thread.
  auto log = Controller::CommandLog();
  std::vector<std::string> calls;
  std::thread::id sdkThread;
  for (const LogEntry& e : log) {
    if (e.call == "connect") sdkThread = e.thread;
    if (e.call != "getFrame") calls.push_back(e.call);
  }
  EXPECT_NE(sdkThread, std::this_thread::get_id());
  ASSERT_GE(calls.size(), 20u);
  EXPECT_EQ(calls[0], "setDeviceChangeCallback");
  EXPECT_EQ(calls[1], "connect");
  EXPECT_EQ(calls[2], "getInfo");
  tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
  client.camera->disconnect();
  fs::remove_all(client.folder);
}

}  // namespace
}  // namespace tzsim
