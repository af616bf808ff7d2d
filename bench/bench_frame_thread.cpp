// The device frame thread: per-frame cost of the preview pictures it makes (before the
// scaling to the view): the infrared preview with its near mask and dilation at 640 x 400, the
// colour preview decoded from a 640 x 480 JPEG frame; and a minute of streaming from the
// simulated scanner at 30 fps depth (640 x 400, depth and infrared) and 30 fps JPEG colour
// (640 x 480) with both previews shown: frames posted of those delivered, the latency from the
// SDK's hand-over to the post, the thread's CPU share and the pool's buffer allocations.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>
#include <vector>

#include "app/core/Configure.h"
#include "app/widgets/CameraView.h"
#include "device/KrDevice.h"
#include "device/PreviewSamplers.h"
#include "device/pool/MemoryPool.h"
#include "platform/tz_sim/Controller.h"

namespace {

class BenchFrame : public tz::IFrame {
 public:
  BenchFrame(std::vector<uint8_t> bytes, int w, int h, int format) : bytes_(std::move(bytes)), w_(w), h_(h), format_(format) {}
  const uint8_t* getData() const override { return bytes_.data(); }
  int getSize() const override { return static_cast<int>(bytes_.size()); }
  int getWidth() const override { return w_; }
  int getHeight() const override { return h_; }
  int getFormat() const override { return format_; }
  tz::FrameExtension* getFrameExtension() override { return &ext_; }

 private:
  std::vector<uint8_t> bytes_;
  int w_, h_, format_;
  tz::FrameExtension ext_{};
};

void BM_InfraredPreview(benchmark::State& state) {
  const int w = 640, h = 400;
  std::mt19937 rng(1);
  std::vector<uint16_t> depth(static_cast<size_t>(w) * h);
  // A scene at 250 mm with a tenth of the pixels without depth (near, so masked).
  for (auto& d : depth) d = rng() % 10 == 0 ? 0 : static_cast<uint16_t>(2500 + rng() % 100);
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
  std::memcpy(bytes.data(), depth.data(), depth.size() * 2);
  for (size_t i = depth.size() * 2; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(rng());
  BenchFrame frame(bytes, w, h, 3);
  DepthSampler sampler;
  sampler.setSizes(w, h, w, h);
  for (auto _ : state) benchmark::DoNotOptimize(sampler.makeImage(frame));
}
BENCHMARK(BM_InfraredPreview)->Unit(benchmark::kMillisecond);

void BM_ColourPreviewFromJpeg(benchmark::State& state) {
  cv::Mat image(480, 640, CV_8UC3);
  cv::randu(image, 0, 255);
  cv::GaussianBlur(image, image, cv::Size(9, 9), 3);
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", image, jpeg);
  BenchFrame frame(jpeg, 640, 480, 0);
  for (auto _ : state) benchmark::DoNotOptimize(ColorSampler::makeImage(frame));
}
BENCHMARK(BM_ColourPreviewFromJpeg)->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

int32_t WallMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Stands in for the scan processor's intake: keeps the newest 3 depth and 8 colour nodes as
// the processor does and gives older ones back to the pool, and notes per frame the time from
// the SDK's hand-over to the post. The hand-over time is the frame's own stamp (the simulator
// stamps depth frames with the hand-over less the profile's latency, which the driver's
// "timeGapOffset" of 70 ms adds back, and JPEG frames with the hand-over itself), so the
// latencies are whole milliseconds, rounded up by at most one.
class Intake {
 public:
  explicit Intake(MemoryPool& pool) : pool_(pool) {}
  ~Intake() {
    for (ChunkNode* n : depth_) pool_.myFree(n);
    for (ChunkNode* n : colour_) pool_.myFree(n);
  }
  void post(ChunkNode* node) {
    const int32_t now = WallMs();
    std::lock_guard<std::mutex> lock(mutex_);
    const bool isDepth = node->kind != 0;
    if (counting_) {
      (isDepth ? depthLatency_ : colourLatency_).push_back(double(now - node->timestamp));
      // The frame thread's CPU clock, read on that thread.
      if (cpuStart_ < 0) cpuStart_ = ThreadCpuSeconds(), wallStart_ = Clock::now();
      cpuEnd_ = ThreadCpuSeconds(), wallEnd_ = Clock::now();
    }
    auto& kept = isDepth ? depth_ : colour_;
    kept.push_back(node);
    if (kept.size() > (isDepth ? 3u : 8u)) {
      pool_.myFree(kept.front());
      kept.pop_front();
    }
  }
  void startCounting() {
    std::lock_guard<std::mutex> lock(mutex_);
    counting_ = true;
  }
  void stopCounting() {
    std::lock_guard<std::mutex> lock(mutex_);
    counting_ = false;
  }

  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  bool counting_ = false;
  std::vector<double> depthLatency_, colourLatency_;
  double cpuStart_ = -1, cpuEnd_ = 0;
  Clock::time_point wallStart_, wallEnd_;

 private:
  MemoryPool& pool_;
  std::deque<ChunkNode*> depth_, colour_;
};

void BM_StreamingMinute(benchmark::State& state) {
  const double seconds = double(state.range(0));
  const double warmUp = 3;
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_frame_thread";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  QDir().mkpath(home.path() + "/tessarydata/config");
  QFile file(Configure::filePath());
  file.open(QIODevice::WriteOnly);
  file.write("<config><zmin>150</zmin><zmax>400</zmax></config>");
  file.close();
  Configure configure;
  configure.init();
  MemoryPool pool;
  tzsim::Controller::SetAllowedLocalRoot(home.path().toStdString());

  tzsim::Configuration config;
  tzsim::DeviceProfile profile;
  profile.depthStreams = {{3, 640, 400, 30}};
  profile.colorStreams = {{0, 640, 480, 30}};
  profile.path.loop = true;
  config.devices = {profile};
  tzsim::Controller::Configure(config);

  for (auto _ : state) {
    CameraView colourView, depthView;
    colourView.resize(640, 480);
    depthView.resize(640, 400);
    Intake intake(pool);
    KrDevice device(nullptr, &pool, &configure, [](std::chrono::milliseconds) {});
    device.setFrameSink([&intake](ChunkNode* node) { intake.post(node); });
    tz::CameraInfo info{};
    std::strncpy(info.serial, profile.serial.c_str(), sizeof(info.serial) - 1);
    std::strncpy(info.address, profile.address.c_str(), sizeof(info.address) - 1);
    if (!device.start(info, &colourView, &depthView)) {
      state.SkipWithError("the simulated scanner did not start");
      break;
    }
    // The previews reach the views through queued connections: the event loop runs here.
    const auto runFor = [&app](double s) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
      while (std::chrono::steady_clock::now() < end) {
        app.processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    runFor(warmUp);
    const long allocationsAfterWarmUp = pool.allocations();
    tzsim::DeviceStatus simBefore, simAfter;
    tzsim::Controller::Status(profile.name, simBefore);
    const KrDevice::FrameCounts before = device.frameCounts();
    intake.startCounting();
    runFor(seconds);
    intake.stopCounting();
    const KrDevice::FrameCounts after = device.frameCounts();
    tzsim::Controller::Status(profile.name, simAfter);
    const long allocations = pool.allocations() - allocationsAfterWarmUp;
    device.stop();
    app.processEvents();

    std::lock_guard<std::mutex> lock(intake.mutex_);
    const long long depthPosted = after.depthPosted - before.depthPosted;
    const long long colourPosted = after.colorPosted - before.colorPosted;
    const long long depthDelivered = simAfter.framesHandedOver[0] - simBefore.framesHandedOver[0];
    const long long colourDelivered = simAfter.framesHandedOver[1] - simBefore.framesHandedOver[1];
    state.counters["depth_posted"] = double(depthPosted);
    state.counters["depth_delivered"] = double(depthDelivered);
    state.counters["colour_posted"] = double(colourPosted);
    state.counters["colour_delivered"] = double(colourDelivered);
    // Delivered frames the driver never read: the simulator dropped them from a full queue.
    state.counters["unread"] = double(simAfter.framesUnread[0] - simBefore.framesUnread[0] +
                                      simAfter.framesUnread[1] - simBefore.framesUnread[1]);
    state.counters["posted_pct"] =
        100.0 * double(depthPosted + colourPosted) / double(std::max(1LL, depthDelivered + colourDelivered));
    state.counters["expected_each"] = 30 * seconds;
    state.counters["skipped"] = double(after.skipped - before.skipped);
    state.counters["depth_latency_p50_ms"] = Percentile(intake.depthLatency_, 0.5);
    state.counters["depth_latency_p95_ms"] = Percentile(intake.depthLatency_, 0.95);
    state.counters["colour_latency_p50_ms"] = Percentile(intake.colourLatency_, 0.5);
    state.counters["colour_latency_p95_ms"] = Percentile(intake.colourLatency_, 0.95);
    const double wall = std::chrono::duration<double>(intake.wallEnd_ - intake.wallStart_).count();
    state.counters["thread_cpu_pct"] = wall > 0 ? 100.0 * (intake.cpuEnd_ - intake.cpuStart_) / wall : 0;
    state.counters["pool_allocations_after_warmup"] = double(allocations);
  }
}
BENCHMARK(BM_StreamingMinute)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
