// The simulated camera SDK: serving a frame set, streaming through the SDK, transfers, replay
// and the reboot and restart delays.
//   taskset -c 0,1 bench_tz_sim --benchmark_filter=Streaming   (TZSIM_STREAM_SECONDS, default 60)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_types/TzSdk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Arg 0: the 100,000-triangle bumpy sphere; 1: the default device's bumps scene.
tzsim::DeviceProfile SceneProfile(int scene) {
  tzsim::DeviceProfile p;
  p.scene = scene == 0 ? "sphere" : "bumps";
  p.noise = true;
  p.path.loop = true;
  return p;
}

struct SceneFixture {
  explicit SceneFixture(int scene) : profile(SceneProfile(scene)) { renderer.SetNoise(tzsim::MakeDeviceNoise(profile)); }
  tzsim::DeviceProfile profile;
  std::unique_ptr<SIM::Scene> scene = tzsim::MakeDeviceScene(profile);
  SIM::CameraPath path = tzsim::MakeDevicePath(profile);
  SIM::ScannerRenderer renderer{*scene, tzsim::MakeDeviceRig(640, 400, 640, 480)};
};

// The bare render of a frame set (depth, both infrared images, colour).
void BM_BareRender(benchmark::State& state) {
  SceneFixture fx(static_cast<int>(state.range(0)));
  SIM::FrameSet f;
  fx.renderer.Render(tzsim::PoseAt(fx.path, 0, true), 0, f);
  int i = 0;
  for (auto _ : state) {
    fx.renderer.Render(tzsim::PoseAt(fx.path, i, true), i, f);
    benchmark::DoNotOptimize(f.depth.data());
    ++i;
  }
}
BENCHMARK(BM_BareRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a device does per frame set: the same render, format-3 packing at 640 x 400 and the JPEG
// of the 640 x 480 colour image with its trailer.
void BM_ServeFrameSet(benchmark::State& state) {
  SceneFixture fx(static_cast<int>(state.range(0)));
  SIM::FrameSet f;
  fx.renderer.Render(tzsim::PoseAt(fx.path, 0, true), 0, f);
  int i = 0;
  double packMs = 0, jpegMs = 0;
  for (auto _ : state) {
    fx.renderer.Render(tzsim::PoseAt(fx.path, i, true), i, f);
    auto t0 = Clock::now();
    std::vector<uint8_t> depth = SIM::PackDepthFrame(f, 3);
    auto t1 = Clock::now();
    f.timestamp = i;
    std::vector<uint8_t> jpeg = SIM::PackColorFrame(f, 0);
    auto t2 = Clock::now();
    packMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    jpegMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    benchmark::DoNotOptimize(depth.data());
    benchmark::DoNotOptimize(jpeg.data());
    ++i;
  }
  state.counters["pack_ms"] = packMs / state.iterations();
  state.counters["jpeg_ms"] = jpegMs / state.iterations();
}
BENCHMARK(BM_ServeFrameSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One device at 30 fps depth (640 x 400, format 3) and 30 fps JPEG colour, the bumps scene, a
// consumer fetching both with 10 ms time-outs as the frame thread does.
void BM_Streaming(benchmark::State& state) {
  const char* env = std::getenv("TZSIM_STREAM_SECONDS");
  const double seconds = env ? std::atof(env) : 60.0;
  for (auto _ : state) {
    tzsim::Configuration c = tzsim::DefaultConfiguration();
    c.devices[0].path.loop = true;
    tzsim::Controller::Configure(c);
    auto camera = tz::getCameraPtr();
    tz::CameraInfo record{};
    std::strcpy(record.serial, "SIMSCANNER0010A51");
    camera->connect(record);
    camera->startStream(0, {3, 640, 400, 30});
    camera->startStream(1, {0, 640, 480, 30});
    std::vector<double> depthGaps, colorGaps, deliveryGaps, readyToReturn;
    Clock::time_point lastDepth{}, lastColor{};
    int64_t lastDelivered = 0;
    int depthFrames = 0, colorFrames = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      for (int type : {0, 1}) {
        std::shared_ptr<tz::IFrame> f;
        const int64_t calledUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
        if (camera->getFrame(type, f, 10) != 0) continue;
        const Clock::time_point now = Clock::now();
        const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
        Clock::time_point& last = type == 0 ? lastDepth : lastColor;
        if (last != Clock::time_point{})
          (type == 0 ? depthGaps : colorGaps)
              .push_back(std::abs(std::chrono::duration<double, std::milli>(now - last).count() - 1000.0 / 30));
        last = now;
        if (type == 0) {
          ++depthFrames;
          // From the moment the frame was ready, or the call was made when it was ready before.
          const int64_t delivered = f->getFrameExtension()->sim_delivered_us;
          readyToReturn.push_back((nowUs - std::max(delivered, calledUs)) / 1000.0);
          if (lastDelivered != 0) deliveryGaps.push_back(std::abs((delivered - lastDelivered) / 1000.0 - 1000.0 / 30));
          lastDelivered = delivered;
        } else {
          ++colorFrames;
        }
      }
    }
    camera->disconnect();
    state.counters["depth_frames"] = depthFrames;
    state.counters["colour_frames"] = colorFrames;
    state.counters["expected_each"] = seconds * 30;
    state.counters["depth_jitter_p95_ms"] = Percentile(depthGaps, 0.95);
    state.counters["colour_jitter_p95_ms"] = Percentile(colorGaps, 0.95);
    state.counters["delivery_jitter_p95_ms"] = Percentile(deliveryGaps, 0.95);
    state.counters["ready_to_return_p99_ms"] = Percentile(readyToReturn, 0.99);
    state.counters["ready_to_return_p50_ms"] = Percentile(readyToReturn, 0.5);
  }
}
BENCHMARK(BM_Streaming)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string Prefix() { return tzsim::kFileAccessPrefix; }

// 64 MB through setUserData and back through getUserData to local disk, against a plain copy of
// the same bytes.
void BM_Transfer(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 0 copy_file, 1 setUserData, 2 getUserData
  const fs::path dir = fs::temp_directory_path() / ("bench_tz_sim_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const size_t size = 64u << 20;
  const std::string head = Prefix() + "/tmp/webroot/Firmware.img";
  std::vector<char> upload(head.size() + 1 + size);
  std::memcpy(upload.data(), head.c_str(), head.size() + 1);
  for (size_t i = 0; i < size; ++i) upload[head.size() + 1 + i] = static_cast<char>(i * 131);
  {
    std::ofstream out(dir / "source.img", std::ios::binary);
    out.write(upload.data() + head.size() + 1, static_cast<std::streamsize>(size));
  }
  tzsim::Controller::Configure(tzsim::DefaultConfiguration());
  auto camera = tz::getCameraPtr();
  tz::CameraInfo record{};
  std::strcpy(record.serial, "SIMSCANNER0010A51");
  camera->connect(record);
  camera->setUserData(upload.data(), static_cast<int>(upload.size()));
  const std::string request = Prefix() + "/tmp/webroot/Firmware.img|" + (dir / "back.img").string();
  for (auto _ : state) {
    if (mode == 0) {
      fs::copy_file(dir / "source.img", dir / "copy.img", fs::copy_options::overwrite_existing);
    } else if (mode == 1) {
      camera->setUserData(upload.data(), static_cast<int>(upload.size()));
    } else {
      int length = static_cast<int>(request.size());
      camera->getUserData(request.c_str(), &length);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  fs::remove_all(dir);
}
BENCHMARK(BM_Transfer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Replay: the recorded 640 x 480 frames, decoded and packed as a device serves them (colour as
// JPEG or raw), against the bare decoding.
void BM_Replay(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 0 bare GetFrame, 1 served with JPEG, 2 raw
  SIM::ReplaySource source;
  if (!source.Open(ORVANE_BENCH_DATA_DIR "/rgbd-primesense")) {
    state.SkipWithError("no recording");
    return;
  }
  SIM::FrameSet f;
  int i = 0;
  for (auto _ : state) {
    source.GetFrame(i % source.FrameCount(), f);
    if (mode > 0) {
      std::vector<uint8_t> depth = SIM::PackDepthFrame(f, 3);
      std::vector<uint8_t> color = SIM::PackColorFrame(f, mode == 1 ? 0 : 1);
      benchmark::DoNotOptimize(depth.data());
      benchmark::DoNotOptimize(color.data());
    }
    ++i;
  }
}
BENCHMARK(BM_Replay)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Reboot to the re-added report, and restartCamera to the first frame, beyond the configured
// delays (500 ms each).
void BM_RebootAndRestart(benchmark::State& state) {
  static std::mutex mutex;
  static std::condition_variable cv;
  static Clock::time_point addedAt;
  static int added = 0;
  for (auto _ : state) {
    tzsim::Configuration c = tzsim::DefaultConfiguration();
    c.devices[0].rebootMs = 500;
    c.devices[0].restartMs = 500;
    tzsim::Controller::Configure(c);
    added = 0;
    tz::getSystemPtr()->setDeviceChangeCallback(
        [](std::vector<tz::CameraInfo>& a, std::vector<tz::CameraInfo>&, void*) {
          if (a.empty()) return;
          std::lock_guard<std::mutex> lock(mutex);
          addedAt = Clock::now();
          ++added;
          cv.notify_all();
        },
        nullptr);
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [] { return added == 1; });
    }
    auto camera = tz::getCameraPtr();
    tz::CameraInfo record{};
    std::strcpy(record.serial, "SIMSCANNER0010A51");
    camera->connect(record);
    tz::ExtensionValue v{};
    std::strcpy(reinterpret_cast<char*>(v.data), "reboot");
    const auto t0 = Clock::now();
    camera->setExtension(0xffff, v);
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [] { return added == 2; });
    }
    state.counters["reboot_excess_ms"] = std::chrono::duration<double, std::milli>(addedAt - t0).count() - 500;
    camera = tz::getCameraPtr();
    camera->connect(record);
    camera->startStream(0, {3, 320, 200, 30});
    std::shared_ptr<tz::IFrame> f;
    while (camera->getFrame(0, f, 10) != 0) {}
    const auto t1 = Clock::now();
    camera->restartCamera();
    while (camera->getFrame(0, f, 10) != 0) {}
    // The first frame comes one frame period (33 ms) after the device is back.
    state.counters["restart_excess_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - t1).count() - 500 - 1000.0 / 30;
    tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
  }
}
BENCHMARK(BM_RebootAndRestart)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
