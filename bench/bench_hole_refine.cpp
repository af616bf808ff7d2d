// Refined hole filling: FillHoles with method 0 on a 100 000-triangle bumpy height field with
// one 200-edge hole (time, the shares of its steps, the density and shape of the new patch),
// Open3D's FillHoles on the same mesh; the smooth vertex filter with 10 000 selected vertices
// in 200 000 triangles; and our planar Delaunay triangulator beside OpenCV's Subdiv2D on 10 000
// random points. Run pinned to one core: taskset -c 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "bench/BenchMesh.h"
#include "geometry/cloud/SampleMesh.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/HoleFill.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/SubdivideMesh.h"
#include "geometry/reconstruct/Triangulation.h"
#include "platform/scanner_sim/Scene.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/TriangleMesh.h>
#endif
#ifdef ORVANE_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace RIR;

namespace {

// Returns the steady clock's time since its epoch in seconds. Only differences between two calls
// mean anything; the step benchmark uses them to time parts of an iteration on its own, apart from
// the benchmark's timer.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A bumpy height field of nx x nx cells over 4 x 4 units, without the cells for which
// skip(i, j) holds (cells are two triangles each, row by row).
template <class Skip>
std::unique_ptr<TriMesh> BumpyField(int nx, Skip skip) {
  // Triangle t belongs to cell t / 2, at column cell % nx and row cell / nx. For example, with nx
  // = 224, triangle 39 000 is cell 19 500, which is column 12 of row 87.
  SIM::SimMesh sim = SIM::MakeHeightFieldMesh(
      4.0, 4.0, nx, nx, [](double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, 4.0); });
  auto mesh = std::make_unique<TriMesh>();
  // Every vertex is inserted in SIM's order, including those used only by skipped cells, so SIM's
  // triangle indices are passed on unchanged.
  for (const auto& p : sim.vertices) mesh->InsertVertex(Vector3(p.x(), p.y(), p.z()));
  for (size_t t = 0; t < sim.triangles.size(); ++t) {
    const int cell = static_cast<int>(t / 2);
    if (!skip(cell % nx, cell / nx))
      mesh->InsertTriangle(sim.triangles[t][0], sim.triangles[t][1], sim.triangles[t][2]);
  }
  return mesh;
}

// ---- Refined fill ----------------------------------------------------------------------------

// 224 x 224 cells (100 352 triangles before the hole) with a 50 x 50 cell hole: 200 edges.
constexpr int kFieldCells = 224;
// Columns and rows 87 to 136 inclusive are cut out. That is 50 x 50 cells, or 5 000 triangles,
// leaving 95 352 triangles around a square hole whose rim has 4 x 50 = 200 edges.
bool InHole(int i, int j) { return i >= 87 && i < 137 && j >= 87 && j < 137; }

const TriMesh& FieldWithOneHole() {
  // This function-local static is built once, on the first call, and shared by every benchmark
  // here. Benchmarks that change a mesh copy it first.
  static std::unique_ptr<TriMesh> m = BumpyField(kFieldCells, InHole);
  return *m;
}

// The seed of the inner hole: a corner of its square.
int HoleSeed() { return 87 * (kFieldCells + 1) + 87; }

double MinAngleDeg(const Vector3& a, const Vector3& b, const Vector3& c) {
  auto angle = [](Vector3 u, Vector3 w) {
    u.Normalise();
    w.Normalise();
    // The dot product of the two unit vectors is clamped to [-1, 1] so that rounding cannot push
    // acos out of its domain and give NaN.
    return std::acos(std::max(-1.0, std::min(1.0, u * w))) * 180.0 / RIR_PI;
  };
  return std::min({angle(b - a, c - a), angle(a - b, c - b), angle(a - c, b - c)});
}

// Quality of the triangles a fill added (those after `firstNew`): share with an angle below
// 20 degrees, and the new vertices per unit area of the patch over the input's V / A.
void PatchFigures(benchmark::State& state, const std::vector<Vector3>& coords,
                  const std::vector<std::array<int, 3>>& patch, int newVertices) {
  // The boolean comparison adds 0 or 1 to the count of thin triangles.
  int thin = 0;
  double area = 0;
  for (const auto& t : patch) {
    const Vector3 &a = coords[t[0]], &b = coords[t[1]], &c = coords[t[2]];
    thin += MinAngleDeg(a, b, c) < 20;
    area += 0.5 * (b - a).CrossProduct(c - a).Length();
  }
  const TriMesh& in = FieldWithOneHole();
  // This is the input's vertices per unit area. A relative density of 1 means the patch is as
  // dense as the field around it.
  const double density = in.GetVertexCount() / ComputeMeshArea(&in);
  state.counters["patch_triangles"] = patch.size();
  state.counters["new_vertices"] = newVertices;
  // An empty patch gives a share of 0, and a zero patch area gives a density of 0, so neither
  // figure divides by zero.
  state.counters["below_20deg_share"] = patch.empty() ? 0 : double(thin) / patch.size();
  state.counters["relative_density"] = area > 0 ? newVertices / area / density : 0;
}

void BM_FillHolesRefined(benchmark::State& state) {
  std::unique_ptr<TriMesh> mesh;
  std::vector<int> seeds = {HoleSeed()};
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is made while the timer is paused, so the timed part covers only FillHoles. Any
    // return other than 0 marks the run as failed.
    mesh = std::make_unique<TriMesh>();
    CopyTriMesh(&FieldWithOneHole(), mesh.get());
    state.ResumeTiming();
    if (FillMeshHoleInternal::FillHoles(mesh.get(), &seeds, FILL_HOLE_REFINE, nullptr, nullptr) != 0)
      state.SkipWithError("failed");
  }
  // After the loop, mesh holds the last iteration's result.
  const TriMesh& in = FieldWithOneHole();
  std::vector<Vector3> coords(mesh->GetVertexCount());
  for (int v = 0; v < mesh->GetVertexCount(); ++v) coords[v] = mesh->GetVertexCoord(v);
  std::vector<std::array<int, 3>> patch;
  int ids[3];
  // The patch is taken to be the triangles with an index at or past the input's triangle count.
  // New vertices are found the same way, as the difference in vertex counts.
  for (int t = in.GetTriangleCount(); t < mesh->GetTriangleCount(); ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    patch.push_back({ids[0], ids[1], ids[2]});
  }
  state.counters["triangles"] = in.GetTriangleCount();
  PatchFigures(state, coords, patch, mesh->GetVertexCount() - in.GetVertexCount());
}
BENCHMARK(BM_FillHolesRefined)->Unit(benchmark::kMillisecond);

// The same refinement step by step, each step timed on its own: the shares of the loop
// triangulation, the sampling, the tessellation and the relaxation.
void BM_FillHolesRefinedSteps(benchmark::State& state) {
  const TriMesh& in = FieldWithOneHole();
  double tTri = 0, tSample = 0, tTess = 0, tRelax = 0;
  int runs = 0;
  for (auto _ : state) {
    TriMeshInfo info;
    std::vector<std::vector<int>> holes;
    std::vector<int> seeds = {HoleSeed()};
    // Finding the hole, copying the coordinates and seeding the cross edges happen outside the
    // Seconds brackets. Their cost is therefore left out of the step figures, although the
    // benchmark's own timer includes it.
    ComputeMeshTopology::FindTriMeshHoles(&in, &info, &seeds, &holes);
    std::vector<Vector3> coords(in.GetVertexCount());
    for (int v = 0; v < in.GetVertexCount(); ++v) coords[v] = in.GetVertexCoord(v);
    const double area = ComputeMeshArea(&in);
    CrossEdgeTable table;
    FillMeshHoleInternal::SeedCrossEdges(&in, holes, table);
    TriMesh patch;
    double t0 = Seconds();
    FillMeshHoleInternal::TrianglateOneHole(holes[0], coords, area, info, table, patch);
    double t1 = Seconds();
    // The sample count aims at half the input's vertex density over the patch area, capped at five
    // per patch triangle. For example, a patch covering 1% of the input area, on an input of 50
    // 000 vertices, asks for 250 samples unless the patch has fewer than 50 triangles.
    const int count = std::min(static_cast<int>(ComputeMeshArea(&patch) * in.GetVertexCount() / area * 0.5),
                               5 * patch.GetTriangleCount());
    std::vector<PointOnTriangle> faces;
    std::vector<PointOnEdge> edges;
    std::vector<int> corners;
    // The sharp-edge angle is 50 degrees, expressed in radians.
    double sharp = 50 * ONE_RADIAN;
    SampleMesh::UniformSample(&patch, count, sharp, faces, edges, corners, true);
    double t2 = Seconds();
    SubdivideMesh::MutualTessellation(&patch, &faces, &edges, nullptr);
    double t3 = Seconds();
    std::vector<int> kept;
    // Each pair of consecutive loop positions is listed in both orders, with wrap-around. On a
    // 200-edge loop, p = 199 adds (199, 0) and (0, 199), giving 800 entries in all.
    for (int p = 0; p < static_cast<int>(holes[0].size()); ++p) {
      kept.insert(kept.end(), {p, (p + 1) % static_cast<int>(holes[0].size())});
      kept.insert(kept.end(), {(p + 1) % static_cast<int>(holes[0].size()), p});
    }
    // The relaxation call is made twice, and both calls are timed together as one step.
    for (int k = 0; k < 2; ++k) {
      OptimiseMeshInternal::CentroidVoronoiOptimization(&patch, &sharp, 2, &kept, nullptr, nullptr,
                                                        false, nullptr, nullptr, nullptr);
    }
    double t4 = Seconds();
    tTri += t1 - t0, tSample += t2 - t1, tTess += t3 - t2, tRelax += t4 - t3;
    ++runs;
  }
  // The step times are averaged over the runs, and each share is taken out of the four timed steps
  // only.
  const double total = tTri + tSample + tTess + tRelax;
  state.counters["triangulation_ms"] = 1e3 * tTri / runs;
  state.counters["sampling_ms"] = 1e3 * tSample / runs;
  state.counters["tessellation_ms"] = 1e3 * tTess / runs;
  state.counters["relaxation_ms"] = 1e3 * tRelax / runs;
  state.counters["triangulation_share"] = tTri / total;
  state.counters["sampling_share"] = tSample / total;
  state.counters["tessellation_share"] = tTess / total;
  state.counters["relaxation_share"] = tRelax / total;
}
BENCHMARK(BM_FillHolesRefinedSteps)->Unit(benchmark::kMillisecond);

#ifdef ORVANE_WITH_OPEN3D
void BM_Open3DFillHolesSameMesh(benchmark::State& state) {
  namespace core = open3d::core;
  const TriMesh& in = FieldWithOneHole();
  std::vector<double> v;
  for (int i = 0; i < in.GetVertexCount(); ++i) {
    const Vector3 p = in.GetVertexCoord(i);
    // The vertices are flattened to x, y, z doubles, and the triangles to int64 triples, to fill
    // Open3D's N x 3 tensors.
    v.insert(v.end(), {p.x, p.y, p.z});
  }
  std::vector<int64_t> t;
  std::set<std::array<int, 3>> input;
  int ids[3];
  for (int k = 0; k < in.GetTriangleCount(); ++k) {
    in.GetTriangleVertexIds(k, ids);
    t.insert(t.end(), {ids[0], ids[1], ids[2]});
    std::array<int, 3> key = {ids[0], ids[1], ids[2]};
    // Rotating each triangle so that its smallest id comes first keeps its winding but makes its
    // cyclic rotations compare equal. An output triangle that matches an input one, starting from
    // any corner, is then recognised as old.
    std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    input.insert(key);
  }
  open3d::t::geometry::TriangleMesh mesh(
      core::Tensor(v, {in.GetVertexCount(), 3}, core::Float64),
      core::Tensor(t, {static_cast<int64_t>(in.GetTriangleCount()), 3}, core::Int64));
  open3d::t::geometry::TriangleMesh filled;
  // Only the inner hole: its diameter is about 0.9 units, the rim's far more.
  for (auto _ : state) filled = mesh.FillHoles(1.5);
  // The output is converted to contiguous Float64 and Int64 so that the raw pointers below can
  // read it as packed triples.
  core::Tensor fv = filled.GetVertexPositions().To(core::Float64).Contiguous();
  core::Tensor ft = filled.GetTriangleIndices().To(core::Int64).Contiguous();
  const double* fp = fv.GetDataPtr<double>();
  const int64_t* fi = ft.GetDataPtr<int64_t>();
  std::vector<Vector3> coords(fv.GetLength());
  for (size_t i = 0; i < coords.size(); ++i) coords[i] = Vector3(fp[3 * i], fp[3 * i + 1], fp[3 * i + 2]);
  std::vector<std::array<int, 3>> patch;
  for (int64_t k = 0; k < ft.GetLength(); ++k) {
    std::array<int, 3> tri = {int(fi[3 * k]), int(fi[3 * k + 1]), int(fi[3 * k + 2])};
    std::array<int, 3> key = tri;
    std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    // Triangles that are not in the input set make up the patch, and the vertices added beyond the
    // input's count are the new ones.
    if (!input.count(key)) patch.push_back(tri);
  }
  PatchFigures(state, coords, patch, static_cast<int>(coords.size()) - in.GetVertexCount());
}
BENCHMARK(BM_Open3DFillHolesSameMesh)->Unit(benchmark::kMillisecond);
#endif

// ---- Filtering -------------------------------------------------------------------------------

// 316 x 316 cells (199 712 triangles), closed under the selection: 100 x 100 vertices.
const TriMesh& FilterField() {
  // The lambda never skips a cell, so the field is whole: 316 x 316 cells.
  static std::unique_ptr<TriMesh> m = BumpyField(316, [](int, int) { return false; });
  return *m;
}

void BM_FilterOutGeometrySmooth(benchmark::State& state) {
  const TriMesh& in = FilterField();
  std::vector<int> selection;
  for (int j = 100; j < 200; ++j)
    for (int i = 100; i < 200; ++i) selection.push_back(j * 317 + i);
  auto mesh = std::make_unique<TriMesh>();
  // The copy is made once, so each iteration filters the result of the one before. Any return
  // other than 0 marks the run as failed.
  CopyTriMesh(&in, mesh.get());
  for (auto _ : state) {
    if (ComputeMeshGeometry::FilterOutGeometry(mesh.get(), selection,
                                               ComputeMeshGeometry::FilterOutSmooth, 0.9) != 0)
      state.SkipWithError("failed");
  }
  state.counters["triangles"] = in.GetTriangleCount();
  state.counters["selected"] = selection.size();
}
BENCHMARK(BM_FilterOutGeometrySmooth)->Unit(benchmark::kMillisecond);

// ---- Planar triangulation --------------------------------------------------------------------

const std::vector<Vector2>& ReferencePoints() {
  static std::vector<Vector2> p = [] {
    // The set starts with the three corners of a triangle, followed by 10 000 points inside it.
    std::vector<Vector2> out = {{0, 0}, {1, 0}, {0.5, 0.865}};
    // The fixed seed makes every run use the same points.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    while (out.size() < 10003) {
      const double a = u(rng), b = u(rng);
      // Pairs with a + b < 1 are mapped affinely into the corner triangle. For example, a = 0.2
      // and b = 0.3 give (0.35, 0.2595).
      if (a + b < 1) out.push_back(Vector2(a + 0.5 * b, 0.865 * b));
    }
    return out;
  }();
  return p;
}

void BM_ConstrainedDelaunay2D(benchmark::State& state) {
  std::vector<std::array<int, 3>> tris;
  std::vector<int> left;
  for (auto _ : state) {
    // The third argument lists the three corner points, indices 0, 1 and 2. tris and left are
    // reused across iterations, and the counters report the last run.
    if (Triangulation::ConstrainedDelaunay2D(ReferencePoints(), {}, {{0, 1, 2}}, tris, left) != 0)
      state.SkipWithError("failed");
  }
  state.counters["triangles"] = tris.size();
  state.counters["left_out"] = left.size();
}
BENCHMARK(BM_ConstrainedDelaunay2D)->Unit(benchmark::kMillisecond);

#ifdef ORVANE_WITH_OPENCV
void BM_OpenCVSubdiv2D(benchmark::State& state) {
  const std::vector<Vector2>& p = ReferencePoints();
  std::vector<cv::Point2f> points;
  // OpenCV takes float points, so the coordinates are narrowed from double.
  for (const Vector2& q : p) points.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
  size_t triangles = 0;
  for (auto _ : state) {
    // The rectangle spans [-1, 2) on both axes and so holds every point. Building a fresh Subdiv2D
    // in each iteration puts its construction inside the timing.
    cv::Subdiv2D subdiv(cv::Rect(-1, -1, 3, 3));
    subdiv.insert(points);
    std::vector<cv::Vec6f> list;
    subdiv.getTriangleList(list);
    triangles = list.size();
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_OpenCVSubdiv2D)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// BENCHMARK_MAIN defines main, which parses the benchmark flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
