// The cutting steps before the charts are unfolded, on one core (taskset -c 0) and closed
// bumpy spheres of the simulator with seeded radial noise: Gaussian curvature beside a
// plain pass over the triangles, the geodesic segments of the initial split with the heap
// open list and with the linear-scan list it replaces, SplitByLines along a closed
// 2000-vertex loop on a large and a small mesh, the atlas split lines beside the edge cache
// alone, and the whole initial split. Counters give the size of each result: marks, cut
// edges, and the 3D length of the cuts (the seam length a texture gets).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchMesh.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/Curvature.h"
#include "geometry/reconstruct/CurveOnMesh.h"
#include "geometry/reconstruct/SplitMesh.h"
#include "geometry/reconstruct/detail/GeodesicSearch.h"
#include "geometry/unfold/MeshCutCurve.h"
#include "geometry/unfold/detail/InitialSplit.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;

namespace {

// rings x segments sphere: about rings * segments vertices and twice as many triangles.
struct SphereSize {
  int rings, segments;
};
constexpr SphereSize k500kVertices = {500, 1000};   // 499 002 vertices, 998 000 triangles
constexpr SphereSize k2MTriangles = {1000, 1000};   // 1 998 000 triangles
constexpr SphereSize k200kTriangles = {200, 500};   // 199 000 triangles

const TriMesh& Sphere(SphereSize size) {
  static std::map<std::pair<int, int>, std::unique_ptr<TriMesh>> cache;
  auto& mesh = cache[{size.rings, size.segments}];
  if (!mesh) {
    mesh = benchmesh::FromSim(SIM::MakeBumpySphereMesh(1.0, 0.12, size.rings, size.segments));
    // Scan-like radial noise of about a sixth of an edge: a smooth sphere this fine has
    // almost no vertex whose angle defect reaches the initial split's 0.01.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-0.001, 0.001);
    for (int v = 0; v < mesh->GetVertexCount(); ++v)
      mesh->SetVertexCoord(v, mesh->GetVertexCoord(v) * (1.0 + noise(rng)));
  }
  return *mesh;
}

std::unique_ptr<TriMesh> FreshCopy(const TriMesh& mesh) {
  auto copy = std::make_unique<TriMesh>();
  CopyTriMesh(&mesh, copy.get());
  return copy;
}

double PathLength(const ITriMesh& mesh, const std::vector<std::vector<int>>& lines) {
  double length = 0;
  for (const auto& line : lines)
    for (size_t i = 0; i + 1 < line.size(); ++i)
      length += mesh.GetVertexCoord(line[i]).Distance(mesh.GetVertexCoord(line[i + 1]));
  return length;
}

void BM_GaussCurvature(benchmark::State& state) {
  SetThreadCount(1);
  const TriMesh& mesh = Sphere(k500kVertices);
  std::vector<double> k;
  for (auto _ : state) {
    Curvature::ComputeGaussCurvature(&mesh, k);
    benchmark::DoNotOptimize(k.data());
  }
  state.counters["triangles"] = mesh.GetTriangleCount();
}

// The plain pass the curvature is measured against.
void BM_TriangleAreas(benchmark::State& state) {
  SetThreadCount(1);
  const TriMesh& mesh = Sphere(k500kVertices);
  std::vector<double> areas;
  for (auto _ : state) {
    ComputeTriangleAreas(&mesh, areas);
    benchmark::DoNotOptimize(areas.data());
  }
}

// The segments of the initial split (markCount 32) of the 500 000-vertex sphere: each cut
// path runs from a joining mark to its parent.
const std::vector<std::vector<int>>& InitialSplitSegments() {
  static std::vector<std::vector<int>> segments;
  if (segments.empty()) {
    TriMesh copy;
    CopyTriMesh(&Sphere(k500kVertices), &copy);
    std::vector<std::vector<int>> lines;
    detail::InitialSplitMesh(&copy, 32, nullptr, &lines);
    for (const auto& line : lines) segments.push_back({line.front(), line.back()});
  }
  return segments;
}

// Arg 0: heap open list; 1: the linear scan of the whole open list per selection, with
// the state of every vertex rebuilt per segment (the plain form); on the 31 segments of the
// initial split. Args 2 and 3: the same on one long segment, from the north pole to the
// equator, where the open list grows long. The neighbour sets are built once outside the
// timing, as the initial split shares them.
void BM_InitialSplitGeodesics(benchmark::State& state) {
  SetThreadCount(1);
  const TriMesh& mesh = Sphere(k500kVertices);
  const std::vector<std::vector<int>> longSegment = {
      {0, 1 + (k500kVertices.rings / 2 - 1) * k500kVertices.segments}};
  const auto& segments = state.range(0) < 2 ? InitialSplitSegments() : longSegment;
  TriMeshInfo info;
  info.CacheVertexVertexNeighbors(&mesh);
  detail::SetGraph graph{&info.GetVertexVertexNeighbors()};
  const auto openList =
      state.range(0) % 2 == 0 ? detail::OpenList::kHeap : detail::OpenList::kLinearScan;
  double total = 0;
  for (auto _ : state) {
    total = 0;
    for (const auto& segment : segments) {
      std::vector<int> path;
      double length = 0;
      detail::ComputeGeodesicsOnGraph(graph, &mesh, segment, false, path, length, nullptr,
                                      openList, Profiler::GetTime());
      total += length;
    }
  }
  state.counters["segments"] = static_cast<double>(segments.size());
  state.counters["length"] = total;
}

// A closed loop of 2000 vertices (first repeated at the end) zig-zagging over 2000 / segments
// rings around the sphere, so every step is a mesh edge.
std::vector<int> ZigZagLoop(SphereSize size) {
  const int depth = 2000 / size.segments;
  const int r0 = size.rings / 3;
  auto id = [&](int ring, int seg) { return 1 + (ring - 1) * size.segments + seg; };
  std::vector<int> loop;
  for (int s = 0; s < size.segments; ++s)
    for (int k = 0; k < depth; ++k) loop.push_back(id(r0 + (s % 2 ? depth - 1 - k : k), s));
  loop.push_back(loop.front());
  return loop;
}

// Arg: triangles in thousands (2000 or 200).
void BM_SplitByLinesLoop(benchmark::State& state) {
  SetThreadCount(1);
  const SphereSize size = state.range(0) == 2000 ? k2MTriangles : k200kTriangles;
  const TriMesh& mesh = Sphere(size);
  const std::vector<std::vector<int>> lines = {ZigZagLoop(size)};
  int inserted = 0;
  std::unique_ptr<TriMesh> copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = FreshCopy(mesh);  // the old copy is freed outside the timing as well
    state.ResumeTiming();
    SplitMesh::SplitByLines(copy.get(), lines, nullptr, nullptr);
    inserted = copy->GetVertexCount() - mesh.GetVertexCount();
  }
  state.counters["loop"] = static_cast<double>(lines[0].size() - 1);
  state.counters["copies"] = inserted;
  state.counters["triangles"] = mesh.GetTriangleCount();
}

void BM_AtlasSplitLines(benchmark::State& state) {
  SetThreadCount(1);
  const TriMesh& mesh = Sphere(k500kVertices);
  std::vector<std::vector<int>> lines;
  for (auto _ : state) {
    TriMeshInfo info;  // the edge cache is part of the figure
    MeshCutCurve::GenerateAtlasSplitLines(&mesh, &info, 50, lines);
  }
  state.counters["cutEdges"] = static_cast<double>(lines.size());
  state.counters["cutLength"] = PathLength(mesh, lines);
}

// The edge cache alone, the measure of the split lines.
void BM_CacheEdgeInfos(benchmark::State& state) {
  SetThreadCount(1);
  const TriMesh& mesh = Sphere(k500kVertices);
  for (auto _ : state) {
    TriMeshInfo info;
    info.CacheEdgeInfos(&mesh, true);
    benchmark::DoNotOptimize(info.GetEdgeInfoList().data());
  }
}

void BM_InitialSplitMesh(benchmark::State& state) {
  SetThreadCount(1);
  const TriMesh& mesh = Sphere(k500kVertices);
  std::vector<int> marks;
  std::vector<std::vector<int>> lines;
  std::unique_ptr<TriMesh> copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = FreshCopy(mesh);
    state.ResumeTiming();
    detail::InitialSplitMesh(copy.get(), 32, &marks, &lines);
  }
  state.counters["marks"] = static_cast<double>(marks.size());
  state.counters["cutLength"] = PathLength(mesh, lines);
}

}  // namespace

BENCHMARK(BM_GaussCurvature)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TriangleAreas)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InitialSplitGeodesics)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SplitByLinesLoop)->Arg(2000)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AtlasSplitLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CacheEdgeInfos)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InitialSplitMesh)->Unit(benchmark::kMillisecond)->Iterations(2);
