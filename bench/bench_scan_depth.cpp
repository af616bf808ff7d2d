// Per-frame depth-to-cloud conversion on one core: a bumpy object in front of a wall seen by
// the simulated scanner, 640 x 400 (and 1280 x 800) depth with a 1920 x 1080 colour frame
// shrunk to 1280 x 720; mask clean-up (erosion 2, closing 2) and plane removal on. The shares
// of the colour work and of the plane removal come from the variants without them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "ScanDepthBench.h"
#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

struct Frame {
  SIM::FrameSet set;
  QN::CameraParams params;
  QN::st_distort_matrix distort{-0.12f, 0.035f, 0, 0, 0};
};

// largeDepth: the 1280 x 800 depth camera.
const Frame& GetFrame(bool largeDepth) {
  static std::unique_ptr<Frame> frames[2];
  std::unique_ptr<Frame>& f = frames[largeDepth ? 1 : 0];
  if (f) return *f;
  f.reset(new Frame);
  SIM::ScannerRig rig;
  if (largeDepth) rig.depth = SIM::Intrinsics{1280, 800, 960, 960, 640, 400};
  rig.color = SIM::Intrinsics{1920, 1080, 1560, 1560, 960, 540};
  SIM::Scene scene;
  SIM::Pose wall = SIM::Pose::Identity();
  wall.translate(Eigen::Vector3d(0, 0, 480));
  scene.AddPlane(wall, 0, 0, SIM::SurfaceTexture::MakeChecker({200, 190, 170, 255}, {90, 90, 90, 255}, 25));
  const double size = 180;
  SIM::SimMesh bumps = SIM::MakeHeightFieldMesh(size, size, 120, 120, [size](double x, double y) {
    return SIM::AsymmetricBumpsHeight(x, y, size);
  });
  SIM::Pose object = SIM::Pose::Identity();
  object.translate(Eigen::Vector3d(0, 0, 330));
  object.rotate(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()));  // bumps towards the camera
  scene.AddMesh(std::move(bumps), object,
                SIM::SurfaceTexture::MakeChecker({210, 120, 60, 255}, {60, 140, 200, 255}, 15));
  SIM::ScannerRenderer renderer(scene, rig);
  SIM::RenderOptions options;
  options.infrared = false;
  renderer.Render(SIM::Pose::Identity(), 0, f->set, options);
  f->params = benchdepth::RigRecords(rig);
  return *f;
}

// Arguments: step, with Distort, with colour, with plane removal, large depth.
void BM_ParsePointCloud(benchmark::State& state) {
  const unsigned step = static_cast<unsigned>(state.range(0));
  const bool withDistort = state.range(1) != 0, withColour = state.range(2) != 0;
  const bool withPlane = state.range(3) != 0;
  const Frame& f = GetFrame(state.range(4) != 0);
  const QN::CameraParams& p = f.params;
  std::vector<uint16_t> out(f.set.depth.size());
  size_t points = 0;
  for (auto _ : state) {
    std::unique_ptr<RIR::PointCloud> cloud(QN::QuenbyUtils::ParsePointCloud(
        f.set.depth.data(), &p.pl, false, withPlane, 2, 2, out.data(), step,
        withColour ? f.set.color.data() : nullptr, static_cast<int>(f.set.color.size()), f.set.colorWidth,
        f.set.colorHeight, 3, 1280, &p.rt, &p.prgb, withDistort ? &f.distort : nullptr, nullptr, nullptr));
    points = cloud ? static_cast<size_t>(cloud->GetPointCount()) : 0;
    benchmark::DoNotOptimize(cloud.get());
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ParsePointCloud)
    ->ArgNames({"step", "distort", "colour", "plane", "large"})
    ->Args({1, 0, 1, 1, 0})
    ->Args({1, 1, 1, 1, 0})
    ->Args({2, 0, 1, 1, 0})
    ->Args({2, 1, 1, 1, 0})
    ->Args({1, 0, 0, 1, 0})  // without the colour work
    ->Args({1, 0, 1, 0, 0})  // without the plane removal
    ->Args({1, 0, 0, 0, 0})  // neither
    ->Args({1, 0, 1, 1, 1})
    ->Args({1, 1, 1, 1, 1})
    ->Unit(benchmark::kMillisecond);

// OpenCV's own share of the colour work: the shrink alone.
void BM_ColourResizeOnly(benchmark::State& state) {
  const Frame& f = GetFrame(false);
  cv::Mat colour(f.set.colorHeight, f.set.colorWidth, CV_8UC3, const_cast<uint8_t*>(f.set.color.data()));
  cv::Mat shrunk;
  for (auto _ : state) {
    cv::resize(colour, shrunk, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(shrunk.data);
  }
}
BENCHMARK(BM_ColourResizeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int cpu = benchdepth::PinToOneCore();
  std::printf("pinned to cpu %d, OpenCV threads 1\n", cpu);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
