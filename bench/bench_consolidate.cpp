// Final consolidation of a fused cloud: SmoothPointCloudGeometry with the scan layer's
// settings (9 normal neighbours, 25 smoothing neighbours, up to 10 consolidation passes,
// 1 smoothing pass, weight 1) on 1,000,000 points. Argument: worker count (0 = all).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace {

// A noisy wavy sheet of 1000 x 1000 points with normals, as a fused scan surface.
std::unique_ptr<RIR::PointCloud> MakeFusedCloud() {
  auto cloud = std::make_unique<RIR::PointCloud>(true, false, false);
  const int side = 1000;
  cloud->ReservePoint(side * side);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const double x = i * 0.5, y = j * 0.5;
      const unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u;
      const double noise = ((h % 1000u) / 1000.0 - 0.5) * 0.2;
      const double z = 10 * std::sin(x / 40.0) * std::cos(y / 30.0) + noise;
      const double gx = 10 * std::cos(x / 40.0) / 40.0 * std::cos(y / 30.0);
      const double gy = -10 * std::sin(x / 40.0) * std::sin(y / 30.0) / 30.0;
      RIR::Vector3 n(-gx, -gy, 1);
      n.Normalise();
      cloud->InsertPoint(RIR::Vector3(x, y, z), n);
    }
  }
  return cloud;
}

void BM_SmoothPointCloudGeometry(benchmark::State& state) {
  RIR::SetThreadCount(static_cast<int>(state.range(0)));
  static std::unique_ptr<RIR::PointCloud> source = MakeFusedCloud();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<RIR::PointCloud> cloud(source->GetCopy(true, false, false));
    state.ResumeTiming();
    int res = RIR::SmoothPointCloudGeometry(cloud.get(), nullptr, 9, 25, 10, 1, 1.0);
    benchmark::DoNotOptimize(res);
  }
  RIR::SetThreadCount(0);
}
BENCHMARK(BM_SmoothPointCloudGeometry)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
