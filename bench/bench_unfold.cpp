// Unfolding one chart, on one core (taskset -c 0): the convex-boundary disc map as the plain
// baseline, the virtual-ring disc map, the isometric map, and the chart unfolding with overlap
// splitting on a strip that winds past a full turn. Charts are bumpy discs (a height field of
// the simulator's asymmetric bumps over a disc of rings) with one rim vertex per 100 vertices,
// so the virtual disc gets its full 100 rings. Counters: quality of each layout on the chart
// (flipped triangles, the area-weighted mean of sigma max / sigma min, the symmetric Dirichlet
// energy after scaling the layout to the chart's area), and passes and charts of the unfolding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/UnfoldInternal.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;

namespace {

// Disc of radius 1 from the centre out: ring k of K holds about rim * k / K vertices, and
// neighbouring rings are stitched by advancing along whichever is behind in angle.
std::unique_ptr<TriMesh> BumpyDisc(int vertexCount, int rim) {
  auto mesh = std::make_unique<TriMesh>();
  const int rings = std::max(1, static_cast<int>(std::lround(2.0 * vertexCount / rim)));
  auto height = [](double x, double y) { return 0.25 * SIM::AsymmetricBumpsHeight(x, y, 2.0); };
  mesh->InsertVertex(Vector3(0, 0, height(0, 0)));
  std::vector<int> start = {0}, count = {1};
  for (int k = 1; k <= rings; ++k) {
    int m = k == rings ? rim : std::max(3, static_cast<int>(std::lround(1.0 * rim * k / rings)));
    start.push_back(mesh->GetVertexCount());
    count.push_back(m);
    double r = static_cast<double>(k) / rings;
    for (int i = 0; i < m; ++i) {
      double a = 2 * RIR_PI * (i + 0.5 * (k % 2)) / m;
      double x = r * std::cos(a), y = r * std::sin(a);
      mesh->InsertVertex(Vector3(x, y, height(x, y)));
    }
  }
  for (int i = 0; i < count[1]; ++i)
    mesh->InsertTriangle(0, start[1] + i, start[1] + (i + 1) % count[1]);
  for (int k = 1; k < rings; ++k) {
    const int n0 = count[k], n1 = count[k + 1];
    int i = 0, j = 0;
    auto at = [](int s, int idx, int n) { return s + idx % n; };
    while (i < n0 || j < n1) {
      // Compare the angles of the next step on each ring.
      double a0 = (i + 1.0) / n0, a1 = (j + 1.0) / n1;
      if (j >= n1 || (i < n0 && a0 < a1)) {
        mesh->InsertTriangle(at(start[k], i, n0), at(start[k + 1], j, n1), at(start[k], i + 1, n0));
        ++i;
      } else {
        mesh->InsertTriangle(at(start[k], i, n0), at(start[k + 1], j, n1),
                             at(start[k + 1], j + 1, n1));
        ++j;
      }
    }
  }
  return mesh;
}

const TriMesh& Disc(int vertexCount) {
  static std::map<int, std::unique_ptr<TriMesh>> cache;
  auto& slot = cache[vertexCount];
  if (!slot) slot = BumpyDisc(vertexCount, vertexCount / 100);
  return *slot;
}

// Quality of a layout: flipped triangles, area-weighted mean of sigma max / sigma min.
void ReportQuality(benchmark::State& state, const TriMesh& mesh, const std::vector<double>& uv) {
  int flipped = 0;
  double ratioSum = 0, areaSum = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    Vector3 p0 = mesh.GetVertexCoord(ids[0]);
    Vector3 e1 = mesh.GetVertexCoord(ids[1]) - p0, e2 = mesh.GetVertexCoord(ids[2]) - p0;
    double area = 0.5 * e1.CrossProduct(e2).Length();
    double l1 = e1.Length();
    if (area <= 0 || l1 <= 0) continue;
    // 3D triangle in its own plane frame: (l1, 0) and (x2, y2).
    double x2 = e1 * e2 / l1, y2 = 2 * area / l1;
    double u1 = uv[2 * ids[1]] - uv[2 * ids[0]], v1 = uv[2 * ids[1] + 1] - uv[2 * ids[0] + 1];
    double u2 = uv[2 * ids[2]] - uv[2 * ids[0]], v2 = uv[2 * ids[2] + 1] - uv[2 * ids[0] + 1];
    if (u1 * v2 - v1 * u2 < 0) ++flipped;
    // J = [uv edges] * inverse of the frame edges [[l1, x2], [0, y2]].
    double j00 = u1 / l1, j10 = v1 / l1;
    double j01 = (u2 - j00 * x2) / y2, j11 = (v2 - j10 * x2) / y2;
    double frob = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
    double det = std::fabs(j00 * j11 - j01 * j10);
    double disc = std::sqrt(std::max(0.0, frob * frob - 4 * det * det));
    double smax = std::sqrt((frob + disc) / 2), smin = std::sqrt(std::max(0.0, (frob - disc) / 2));
    ratioSum += area * (smin > 0 ? smax / smin : 1e12);
    areaSum += area;
  }
  state.counters["flipped"] = flipped;
  state.counters["conformal"] = ratioSum / areaSum;
  // The energy of the layout scaled to the chart's area: a disc of radius 1 is no isometry
  // of the chart by size alone.
  double uvArea = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    uvArea += 0.5 * ((uv[2 * ids[1]] - uv[2 * ids[0]]) * (uv[2 * ids[2] + 1] - uv[2 * ids[0] + 1]) -
                     (uv[2 * ids[1] + 1] - uv[2 * ids[0] + 1]) * (uv[2 * ids[2]] - uv[2 * ids[0]]));
  }
  std::vector<double> scaled(uv);
  const double k = std::sqrt(areaSum / std::fabs(uvArea));
  for (double& x : scaled) x *= k;
  state.counters["dirichlet"] = detail::ComputeSymmetricDirichletEnergy(&mesh, scaled);
}

void BM_ConvexBoundaryMap(benchmark::State& state) {
  const TriMesh& mesh = Disc(static_cast<int>(state.range(0)));
  std::vector<double> uv;
  for (auto _ : state) benchmark::DoNotOptimize(detail::Map2DiscInternal(&mesh, 0, &uv, false));
  state.counters["vertices"] = mesh.GetVertexCount();
  ReportQuality(state, mesh, uv);
}

void BM_VirtualRingMap(benchmark::State& state) {
  const TriMesh& mesh = Disc(static_cast<int>(state.range(0)));
  std::vector<double> uv;
  for (auto _ : state) benchmark::DoNotOptimize(detail::Map2DiscInternal(&mesh, 100, &uv, false));
  state.counters["vertices"] = mesh.GetVertexCount();
  ReportQuality(state, mesh, uv);
}

void BM_IsometricMap(benchmark::State& state) {
  const TriMesh& mesh = Disc(static_cast<int>(state.range(0)));
  std::vector<double> uv;
  for (auto _ : state) benchmark::DoNotOptimize(UnfoldMesh::IsometricMap(&mesh, &uv, 10));
  state.counters["vertices"] = mesh.GetVertexCount();
  ReportQuality(state, mesh, uv);
}

// A bumpy strip 600 x 8 cells wound 2.5 times round a widening spiral, climbing like a ramp
// of small pitch: flattened, each lap lies half over the one before, so the unfolding must
// cut and split it.
std::unique_ptr<TriMesh> FoldedStrip() {
  auto mesh = std::make_unique<TriMesh>();
  const int along = 600, across = 8;
  for (int i = 0; i <= along; ++i) {
    double a = 2 * RIR_PI * 2.5 * i / along;
    for (int j = 0; j <= across; ++j) {
      double r = 1.0 + 0.25 * a / (2 * RIR_PI) + 0.5 * j / across;
      double bump = 0.03 * SIM::AsymmetricBumpsHeight(4.0 * i / along - 2.0, 0.5 * j / across, 4.0);
      mesh->InsertVertex(Vector3(r * std::cos(a), r * std::sin(a), 0.05 * a + bump));
    }
  }
  for (int i = 0; i < along; ++i)
    for (int j = 0; j < across; ++j) {
      int a = i * (across + 1) + j, b = a + 1, c = a + across + 1, d = c + 1;
      mesh->InsertTriangle(a, c, d);
      mesh->InsertTriangle(a, d, b);
    }
  return mesh;
}

// A bumpy sphere with a small cap cut away: no flat layout of it is free of folds.
std::unique_ptr<TriMesh> OpenSphere(std::vector<int>* faces) {
  SIM::SimMesh sim = SIM::MakeBumpySphereMesh(1.0, 0.1, 60, 120);
  auto mesh = std::make_unique<TriMesh>();
  for (const auto& p : sim.vertices) mesh->InsertVertex(Vector3(p.x(), p.y(), p.z()));
  for (const auto& t : sim.triangles) {
    int f = mesh->InsertTriangle(t[0], t[1], t[2]);
    double z = (sim.vertices[t[0]].z() + sim.vertices[t[1]].z() + sim.vertices[t[2]].z()) / 3;
    if (z < 0.9) faces->push_back(f);
  }
  return mesh;
}

void BM_TryUnfoldSingleRegion(benchmark::State& state) {
  std::vector<int> all;
  std::unique_ptr<TriMesh> part;
  if (state.range(0) == 0) part = FoldedStrip();
  if (state.range(0) == 1) part = OpenSphere(&all);
  if (state.range(0) == 2) part = BumpyDisc(20000, 200);
  if (all.empty())
    for (int f = 0; f < part->GetTriangleCount(); ++f) all.push_back(f);
  int passes = 0, charts = 0;
  for (auto _ : state) {
    std::vector<int> regionVertexIds(part->GetVertexCount(), -1);
    std::vector<FaceMapInfo> info(part->GetTriangleCount());
    std::vector<ITriMesh*> meshes;
    std::vector<std::vector<double>> layouts;
    std::mutex mutex;
    std::deque<std::pair<std::vector<int>, int>> queue = {{all, 0}};
    passes = 0;
    while (!queue.empty()) {
      auto [faces, depth] = std::move(queue.front());
      queue.pop_front();
      passes = std::max(passes, depth + 1);
      std::vector<std::vector<int>> back;
      detail::TryUnfoldSingleRegion(part.get(), faces, regionVertexIds, meshes, layouts, info,
                                    depth, &mutex, false, false, back);
      for (auto& piece : back) queue.emplace_back(std::move(piece), depth + 1);
    }
    charts = static_cast<int>(meshes.size());
    for (ITriMesh* m : meshes) delete m;
  }
  state.counters["faces"] = static_cast<double>(all.size());
  state.counters["passes"] = passes;
  state.counters["charts"] = charts;
}

}  // namespace

BENCHMARK(BM_ConvexBoundaryMap)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualRingMap)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsometricMap)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
// 0: the strip wound round a spiral; 1: the sphere with a small hole; 2: the 20 000-vertex disc.
BENCHMARK(BM_TryUnfoldSingleRegion)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
