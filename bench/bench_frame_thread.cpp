// Per-frame cost of the preview pictures made on the device frame thread (before the scaling
// to the view): the infrared preview with its near mask and dilation at 640 x 400, and the
// colour preview decoded from a 640 x 480 JPEG frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "device/PreviewSamplers.h"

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

}  // namespace

BENCHMARK_MAIN();
