// The whole atlas (GenerateUVAtlas, 36 charts asked, initial split on) on two held meshes made
// here with fixed seeds: a Reconstruct output of the simulated bumps plate (area-weighted
// noisy samples of the plate with their normals, meshed at about 250 000 vertices) and the
// closed bumpy sphere at about 250 000 vertices. Run with 1 and 2 threads. Counters: the
// time, the chart stage's cutting and unfolding and the packing within it, the chart count
// and the most unfolding passes a chart needed; quality: the area-weighted mean of sigma max
// / sigma min (1 is conformal), the area-weighted coefficient of variation of the per-face
// ratio of uv area to 3D area (0 is an equal texel density), the fill ratio of the unit
// square, and the fill ratio of a plain shelf packing of the same charts' boxes as the
// baseline.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "AtlasQuality.h"
#include "BenchMesh.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/ChartStage.h"
#include "geometry/unfold/detail/UnfoldInternal.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;

namespace {

// Octree depth 9 over the plate: about 250 000 vertices.
constexpr double kBumpsQuality = 4.85;

// Reconstruct output of the bumps plate (the scene's mesh object, in world frame).
std::unique_ptr<TriMesh> MakeBumpsReconstruction() {
  SIM::SceneOptions opt;
  opt.markers = false;
  const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene(opt);
  const SIM::SceneObject* plate = nullptr;
  for (const SIM::SceneObject& ob : scene.Objects())
    if (ob.kind == SIM::SceneObject::Mesh) plate = &ob;
  const SIM::SimMesh& m = scene.Meshes().at(plate->meshIndex);
  std::vector<double> cumulative(m.triangles.size());
  double total = 0;
  for (size_t t = 0; t < m.triangles.size(); ++t) {
    const auto& tri = m.triangles[t];
    total += (m.vertices[tri[1]] - m.vertices[tri[0]])
                 .cross(m.vertices[tri[2]] - m.vertices[tri[0]])
                 .norm();
    cumulative[t] = total;
  }
  std::mt19937_64 rng(46);
  std::uniform_real_distribution<double> uni(0, 1);
  std::normal_distribution<double> noise(0, 0.03);
  PointCloud cloud(true, false, false);
  const int count = 600000;
  cloud.ReservePoint(count);
  for (int i = 0; i < count; ++i) {
    const size_t t =
        std::min<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), uni(rng) * total) -
                             cumulative.begin(),
                         m.triangles.size() - 1);
    const auto& tri = m.triangles[t];
    double u = uni(rng), v = uni(rng);
    if (u + v > 1) u = 1 - u, v = 1 - v;
    const Eigen::Vector3d a = plate->pose * m.vertices[tri[0]],
                          b = plate->pose * m.vertices[tri[1]],
                          c = plate->pose * m.vertices[tri[2]];
    const Eigen::Vector3d n = (b - a).cross(c - a).normalized();
    const Eigen::Vector3d p = a + (b - a) * u + (c - a) * v + n * noise(rng);
    cloud.InsertPoint(Vector3(p.x(), p.y(), p.z()), Vector3(n.x(), n.y(), n.z()));
  }
  auto mesh = std::make_unique<TriMesh>();
  ReconstructMesh::Reconstruct(&cloud, mesh.get(), kBumpsQuality, false, nullptr, nullptr, 0.5);
  return mesh;
}

const TriMesh& HeldMesh(int which) {
  static std::unique_ptr<TriMesh> meshes[2];
  if (!meshes[which])
    meshes[which] = which == 0 ? MakeBumpsReconstruction()
                               : benchmesh::FromSim(SIM::MakeBumpySphereMesh(1.0, 0.12, 500, 500));
  return *meshes[which];
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Arguments: held mesh (0 bumps reconstruction, 1 bumpy sphere), thread count.
void BM_GenerateUVAtlas(benchmark::State& state) {
  const TriMesh& mesh = HeldMesh(static_cast<int>(state.range(0)));
  const int previous = GetThreadCount();
  SetThreadCount(static_cast<int>(state.range(1)));
  std::vector<double> uv;
  std::vector<int> ids;
  detail::AtlasStats stats;
  double seconds = 0;
  // CPU time of the chart steps, to tell slower steps from workers waiting for a core.
  std::atomic<long long> stepCpuMicros{0};
  const ChartStep timedStep = [&](const ITriMesh* part, const std::vector<int>& faces,
                                  std::vector<int>& regionVertexIds, std::vector<ITriMesh*>& charts,
                                  std::vector<std::vector<double>>& layouts,
                                  std::vector<FaceMapInfo>& info, int depth, std::mutex* mutex,
                                  bool half, bool half2, std::vector<std::vector<int>>& back) {
    const double cpu = ThreadCpuSeconds();
    const int res = detail::TryUnfoldSingleRegion(part, faces, regionVertexIds, charts, layouts,
                                                  info, depth, mutex, half, half2, back);
    stepCpuMicros += static_cast<long long>(1e6 * (ThreadCpuSeconds() - cpu));
    return res;
  };
  for (auto _ : state) {
    stepCpuMicros = 0;
    const double start = Profiler::GetTime();
    const int res = detail::GenerateUVAtlasWith(&mesh, 36, &uv, &ids, true, false, false, nullptr,
                                                &timedStep, &stats);
    seconds = Profiler::GetTime() - start;
    if (res != 0) state.SkipWithError("GenerateUVAtlas failed");
  }
  SetThreadCount(previous);
  const benchatlas::AtlasQuality q = benchatlas::MeasureAtlas(mesh, uv, ids);
  state.counters["vertices"] = mesh.GetVertexCount();
  state.counters["seconds"] = seconds;
  state.counters["cut_s"] = stats.chartStage.cutSeconds;
  state.counters["unfold_s"] = stats.chartStage.unfoldSeconds;
  state.counters["longest_chart_s"] = stats.chartStage.longestChartSeconds;
  // Busy share of the chart workers: the tasks' summed time over workers x unfolding time.
  const int workers = detail::ChartThreadCount(static_cast<int>(state.range(1)), 36);
  state.counters["worker_busy"] =
      stats.chartStage.chartSeconds / (workers * stats.chartStage.unfoldSeconds);
  state.counters["chart_wall_s"] = stats.chartStage.chartSeconds;
  state.counters["chart_cpu_s"] = 1e-6 * stepCpuMicros;
  state.counters["pack_s"] = stats.packSeconds;
  state.counters["charts"] = stats.chartCount;
  state.counters["passes"] = stats.chartStage.passCount;
  state.counters["conformal"] = q.conformal;
  state.counters["density_cv"] = q.densityCv;
  state.counters["slivers"] = q.slivers;
  state.counters["density_cv_regular"] = q.densityCvRegular;
  state.counters["fill"] = q.fill;
  state.counters["shelf_fill"] = q.shelfFill;
  state.counters["fill_vs_shelf"] = q.fill / q.shelfFill;
}
BENCHMARK(BM_GenerateUVAtlas)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kSecond)
    ->Iterations(2);  // the counters are those of the second run, after the first touch

}  // namespace
