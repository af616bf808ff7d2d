#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"

namespace {

// A 500 x 1000 quad grid, two triangles per quad (1,000,000 triangles), with every 50th quad
// of every 50th row left out: one outer boundary and 200 small holes, as a reconstruction
// or an unfolding chart has them.
std::unique_ptr<RIR::TriMesh> MakeGrid(int rows, int cols, bool holes) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= cols; ++c) mesh->InsertVertex(RIR::Vector3(c, r, 0.01 * ((r * c) % 7)));
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (holes && r % 50 == 25 && c % 50 == 25) continue;
      const int a = r * (cols + 1) + c;
      const int b = a + 1;
      const int d = a + cols + 1;
      mesh->InsertTriangle(a, b, d + 1);
      mesh->InsertTriangle(a, d + 1, d);
    }
  }
  return mesh;
}

const RIR::TriMesh& Grid() {
  static std::unique_ptr<RIR::TriMesh> mesh = MakeGrid(500, 1000, true);
  return *mesh;
}

void BM_CacheEdgeInfos(benchmark::State& state) {
  const RIR::TriMesh& mesh = Grid();
  const bool oneWay = state.range(0) != 0;
  for (auto _ : state) {
    RIR::TriMeshInfo info;
    int r = info.CacheEdgeInfos(&mesh, oneWay);
    benchmark::DoNotOptimize(r);
  }
  state.counters["triangles"] = mesh.GetTriangleCount();
}
BENCHMARK(BM_CacheEdgeInfos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Holes with a fresh cache (what a caller without a cache pays) and with a warm one.
void BM_FindTriMeshHoles(benchmark::State& state) {
  const RIR::TriMesh& mesh = Grid();
  const bool warm = state.range(0) != 0;
  RIR::TriMeshInfo cached;
  if (warm) cached.CacheEdgeInfos(&mesh, false);
  std::vector<std::vector<int>> holes;
  for (auto _ : state) {
    int r = RIR::ComputeMeshTopology::FindTriMeshHoles(&mesh, warm ? &cached : nullptr, nullptr,
                                                       &holes);
    benchmark::DoNotOptimize(r);
  }
  state.counters["loops"] = static_cast<double>(holes.size());
}
BENCHMARK(BM_FindTriMeshHoles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
