// The texture pipeline end to end on the simulated texture scene: a bumpy height-field plate
// with a checker surface seen by an orbit of frames. Arguments: plate cells per side (2 cells^2
// faces), frame count, fast path (0/1). Run under `taskset -c 0,1`; the pipeline's own console
// lines give the split by stage. Counters: peak RSS (MB, process high-water mark), peak live
// threads (sampled every millisecond) and the share of faces whose centroid texel shows the
// right checker cell.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "geometry/foundation/Services.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/tests/MeshTextureFrames.h"

namespace {

int LiveThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

double CheckerAccuracy(const TextureTest::TextureScene& scene, const RIR::TriMesh& mesh,
                       const std::vector<double>& uv, const RIR::ImageInfo& texture) {
  const int F = mesh.GetTriangleCount();
  int good = 0;
  for (int f = 0; f < F; ++f) {
    int ids[3];
    mesh.GetTriangleVertexIds(f, ids);
    RIR::Vector3 c = (mesh.GetVertexCoord(ids[0]) + mesh.GetVertexCoord(ids[1]) +
                      mesh.GetVertexCoord(ids[2])) / 3.0;
    const double u = (uv[6 * f] + uv[6 * f + 2] + uv[6 * f + 4]) / 3;
    const double v = (uv[6 * f + 1] + uv[6 * f + 3] + uv[6 * f + 5]) / 3;
    const RIR::Color4 texel =
        texture.pixels[static_cast<size_t>(v * 2047 + 0.5) * 2048 + static_cast<size_t>(u * 2047 + 0.5)];
    const RIR::Color4 truth = scene.Scene().Albedo(scene.Object(), f, Eigen::Vector3d(c[0], c[1], c[2]));
    good += (texel[0] > texel[2]) == (truth[0] > truth[2]);
  }
  return static_cast<double>(good) / F;
}

void BM_GenerateTexture(benchmark::State& state) {
  RIR::SetThreadCount(2);
  TextureTest::TextureSceneOptions o;
  o.cells = static_cast<int>(state.range(0));
  o.frameCount = static_cast<int>(state.range(1));
  const bool fast = state.range(2) != 0;
  static std::unique_ptr<TextureTest::TextureScene> scene;
  static std::pair<int, int> built;
  if (!scene || built != std::make_pair(o.cells, o.frameCount)) {
    scene = std::make_unique<TextureTest::TextureScene>(o);
    built = {o.cells, o.frameCount};
  }
  double accuracy = 0;
  int peakThreads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TextureTest::PipelineInput in(*scene);
    std::vector<double> uv;
    std::vector<int> ids;
    RIR::ImageInfo texture;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        peakThreads = std::max(peakThreads, LiveThreads());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    state.ResumeTiming();
    const bool ok = QN::MeshTextureUtils::GenerateTexture(
        in.mesh.get(), in.clouds, in.images, in.pixels, in.poses, nullptr, uv, ids, texture,
        RIR::FUSE_DIRECT, fast, true, 2048, true, false, false);
    state.PauseTiming();
    done.store(true);
    sampler.join();
    if (!ok) state.SkipWithError("GenerateTexture failed");
    else accuracy = CheckerAccuracy(*scene, *in.mesh, uv, texture);
    state.ResumeTiming();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["faces"] = 2.0 * o.cells * o.cells;
  state.counters["peakRSS_MB"] = usage.ru_maxrss / 1024.0;
  // The sampler thread and the main thread are counted too.
  state.counters["peakThreads"] = peakThreads;
  state.counters["checkerAccuracy"] = accuracy;
}

}  // namespace

BENCHMARK(BM_GenerateTexture)
    ->Args({100, 8, 0})
    ->Args({100, 8, 1})
    ->Args({316, 12, 0})
    ->Args({316, 12, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
