// Our depth-to-cloud conversion side by side with Open3D's RGB-D conversion
// (RGBDImage::CreateFromColorAndDepth, then PointCloud::CreateFromRGBDImage) on the real
// 640 x 480 frames of testdata/rgbd-primesense, both on one core, with the same whole-number
// intrinsics fx = fy = 525, cx = 319, cy = 239. Before timing, the point sets of frame 0 are
// compared by pixel.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/RGBDImage.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ScanDepthBench.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

// Frame size of the rgbd-primesense frames. LoadFrames skips any depth image that is not 640 x
// 480.
constexpr int kW = 640, kH = 480;
// These values are whole numbers, so the float K built in Records equals Open3D's double
// intrinsics exactly.
constexpr double kF = 525, kCx = 319, kCy = 239;

// Each frame is held twice: raw vectors for ParsePointCloud, and Open3D images holding copies of
// the same bytes.
struct RealFrame {
  std::vector<uint16_t> depth;
  std::vector<uint8_t> rgb;
  open3d::geometry::Image o3dDepth, o3dColour;
};

// Loads frames 00000 to 00004. Any frame that is missing, not 16-bit or the wrong size is skipped
// without notice, so the result can be empty.
std::vector<RealFrame> LoadFrames() {
  std::vector<RealFrame> frames;
  for (int i = 0; i < 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%05d", i);
    const std::string root = ORVANE_TEST_DATA_DIR "/rgbd-primesense/";
    cv::Mat d = cv::imread(root + "depth/" + name + ".png", cv::IMREAD_UNCHANGED);
    cv::Mat c = cv::imread(root + "color/" + name + ".jpg", cv::IMREAD_COLOR);
    if (d.empty() || c.empty() || d.type() != CV_16UC1 || d.cols != kW || d.rows != kH) continue;
    // imread returns BGR; the frame is converted to RGB so both converters see the same channel
    // order.
    cv::cvtColor(c, c, cv::COLOR_BGR2RGB);
    RealFrame f;
    f.depth.assign(d.ptr<uint16_t>(0), d.ptr<uint16_t>(0) + kW * kH);
    f.rgb.assign(c.data, c.data + kW * kH * 3);
    // The depth image is single-channel at 2 bytes per sample, filled with 640·480·2 bytes copied
    // from depth.
    f.o3dDepth.Prepare(kW, kH, 1, 2);
    std::memcpy(f.o3dDepth.data_.data(), f.depth.data(), f.depth.size() * 2);
    f.o3dColour.Prepare(kW, kH, 3, 1);
    std::memcpy(f.o3dColour.data_.data(), f.rgb.data(), f.rgb.size());
    frames.push_back(std::move(f));
  }
  return frames;
}

const std::vector<RealFrame>& Frames() {
  // Loaded once and shared by Compare and both benchmarks.
  static const std::vector<RealFrame> frames = LoadFrames();
  return frames;
}

// Gives depth and colour the same row-major K, an identity R and a zero T from
// value-initialisation. Colour therefore lines up with depth pixel for pixel.
struct Records {
  QN::st_pl_matrix pl{};
  QN::st_prgb_matrix prgb{};
  QN::st_rt_matrix rt{};
  Records() {
    pl.width = prgb.width = kW;
    pl.height = prgb.height = kH;
    const float k[9] = {float(kF), 0, float(kCx), 0, float(kF), float(kCy), 0, 0, 1};
    std::memcpy(pl.K, k, sizeof(k));
    std::memcpy(prgb.K, k, sizeof(k));
    rt.R[0] = rt.R[4] = rt.R[8] = 1;
  }
};

// Calls ParsePointCloud with plane removal off, no mask clean-up, step 1, the 640 x 480 RGB frame
// and no distortion.
std::unique_ptr<RIR::PointCloud> Ours(const RealFrame& f, const Records& r) {
  return std::unique_ptr<RIR::PointCloud>(QN::QuenbyUtils::ParsePointCloud(
      f.depth.data(), &r.pl, false, false, 0, 0, nullptr, 1, f.rgb.data(), static_cast<int>(f.rgb.size()), kW,
      kH, 3, 2560, &r.rt, &r.prgb, nullptr, nullptr, nullptr));
}

std::shared_ptr<open3d::geometry::PointCloud> Theirs(const RealFrame& f,
                                                     const open3d::camera::PinholeCameraIntrinsic& k) {
  // Depth scale 1 and truncation 1e9 keep raw depth units unclipped, matching Setup. false keeps
  // colour as RGB rather than intensity.
  auto rgbd = open3d::geometry::RGBDImage::CreateFromColorAndDepth(f.o3dColour, f.o3dDepth, 1.0, 1e9, false);
  return open3d::geometry::PointCloud::CreateFromRGBDImage(*rgbd, k);
}

// Sets ParsePointCloud's global scale and clip to match Open3D's settings. Because these are
// globals, each user of Ours calls this first.
void Setup() {
  QN::QuenbyUtils::sPointZScale = 1.0f;
  QN::QuenbyUtils::sClipDistance = 1e9f;
}

// Same positions by pixel; Open3D's points come row by row over the valid depths.
void Compare() {
  Setup();
  const Records r;
  const open3d::camera::PinholeCameraIntrinsic k(kW, kH, kF, kF, kCx, kCy);
  for (size_t i = 0; i < Frames().size(); ++i) {
    const RealFrame& f = Frames()[i];
    auto ours = Ours(f, r);
    auto theirs = Theirs(f, k);
    // Open3D's points follow the valid depths row by row, so the n-th pixel with depth > 0 maps to
    // point n.
    std::vector<int> theirId(kW * kH, -1);
    int n = 0;
    for (int p = 0; p < kW * kH; ++p)
      if (f.depth[p] > 0) theirId[p] = n++;
    double worst = 0;
    int matched = 0;
    for (int id = 0; id < ours->GetPointCount(); ++id) {
      int u, v;
      ours->GetPointGridId(id, u, v);
      // v·kW + u is the row-major pixel index. Pixels that Open3D dropped are skipped.
      const int t = theirId[v * kW + u];
      if (t < 0) continue;
      ++matched;
      const RIR::Vector3 a = ours->GetPointCoord(id);
      const Eigen::Vector3d& b = theirs->points_[static_cast<size_t>(t)];
      // Relative deviation is the distance between the two points divided by the length of
      // Open3D's point.
      const double rel = std::sqrt((a.x - b.x()) * (a.x - b.x()) + (a.y - b.y()) * (a.y - b.y()) +
                                   (a.z - b.z()) * (a.z - b.z())) / b.norm();
      worst = std::max(worst, rel);
    }
    std::printf("frame %zu: ours %d points, Open3D %zu, matched by pixel %d, worst relative deviation %.3g\n", i,
                ours->GetPointCount(), theirs->points_.size(), matched, worst);
  }
}

void BM_OursRealFrame(benchmark::State& state) {
  Setup();
  const Records r;
  size_t i = 0;
  for (auto _ : state) {
    auto cloud = Ours(Frames()[i++ % Frames().size()], r);
    benchmark::DoNotOptimize(cloud.get());
  }
}
BENCHMARK(BM_OursRealFrame)->Unit(benchmark::kMillisecond);

void BM_Open3DRealFrame(benchmark::State& state) {
  const open3d::camera::PinholeCameraIntrinsic k(kW, kH, kF, kF, kCx, kCy);
  size_t i = 0;
  for (auto _ : state) {
    auto cloud = Theirs(Frames()[i++ % Frames().size()], k);
    benchmark::DoNotOptimize(cloud.get());
  }
}
BENCHMARK(BM_Open3DRealFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before any Open3D work so its OpenMP loops use one thread.
  setenv("OMP_NUM_THREADS", "1", 1);  // Open3D's loops: one thread, like ours
  const int cpu = benchdepth::PinToOneCore();
  std::printf("pinned to cpu %d; %zu real frames\n", cpu, Frames().size());
  // Exits before the benchmarks when no frames loaded, since they index modulo Frames().size().
  if (Frames().empty()) return 1;
  Compare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
