// Mesh repair: the sliver repair on about 200 000 triangles of the bumpy object, without and
// with 1 % of the triangles made slivers; the triangulation of one hole for loops of 100 to
// 5000 vertices in a bumpy surface (time, peak memory, patch quality), side by side with
// Open3D's FillHoles on the same meshes; and the flat fill of 100 holes in 200 000 triangles.
// Run pinned to one core: taskset -c 0.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/MeshTopology.h"
#include "bench/BenchMesh.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/HoleFill.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "platform/scanner_sim/Scene.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/TriangleMesh.h>
#endif

using namespace RIR;
using benchmesh::FromSim;

namespace {


// ---- Sliver repair ---------------------------------------------------------------------

// The bumpy object as 316 x 316 rings and segments: 199 712 triangles.
const TriMesh& BumpyObject() {
  static std::unique_ptr<TriMesh> m = FromSim(SIM::MakeBumpySphereMesh(0.1, 0.008, 316, 316));
  return *m;
}

// The same with every 100th triangle flattened: its third corner moved onto the midpoint of
// the other two.
const TriMesh& BumpyObjectWithSlivers() {
  static std::unique_ptr<TriMesh> m = [] {
    auto mesh = std::make_unique<TriMesh>();
    CopyTriMesh(&BumpyObject(), mesh.get());
    int ids[3];
    for (int t = 0; t < mesh->GetTriangleCount(); t += 100) {
      mesh->GetTriangleVertexIds(t, ids);
      mesh->SetVertexCoord(ids[2], (mesh->GetVertexCoord(ids[0]) + mesh->GetVertexCoord(ids[1])) * 0.5);
    }
    return mesh;
  }();
  return *m;
}

int CountSlivers(const ITriMesh& mesh, const std::vector<Vector3>& p, double ratio) {
  std::vector<double> d(mesh.GetTriangleCount());
  double sum = 0;
  int ids[3];
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, ids);
    d[t] = (p[ids[1]] - p[ids[0]]).CrossProduct(p[ids[2]] - p[ids[0]]).Length();
    sum += d[t];
  }
  const double threshold = std::max(REAL_TOL, sum / d.size() * ratio);
  return static_cast<int>(std::count_if(d.begin(), d.end(), [&](double x) { return x < threshold; }));
}

void RepairCase(benchmark::State& state, const TriMesh& mesh) {
  std::vector<Vector3> positions;
  for (auto _ : state) {
    if (ComputeMeshGeometry::ConsolidateDegenerateAreas(&mesh, nullptr, 0.001, positions) != 0)
      state.SkipWithError("failed");
  }
  std::vector<Vector3> coords(mesh.GetVertexCount());
  for (int v = 0; v < mesh.GetVertexCount(); ++v) coords[v] = mesh.GetVertexCoord(v);
  state.counters["triangles"] = mesh.GetTriangleCount();
  state.counters["slivers_before"] = CountSlivers(mesh, coords, 0.001);
  state.counters["slivers_after"] = CountSlivers(mesh, positions, 0.001);
}

void BM_ConsolidateDegenerateAreasClean(benchmark::State& state) { RepairCase(state, BumpyObject()); }
BENCHMARK(BM_ConsolidateDegenerateAreasClean)->Unit(benchmark::kMillisecond);

void BM_ConsolidateDegenerateAreasSlivers(benchmark::State& state) {
  RepairCase(state, BumpyObjectWithSlivers());
}
BENCHMARK(BM_ConsolidateDegenerateAreasSlivers)->Unit(benchmark::kMillisecond);

// ---- One hole ------------------------------------------------------------------------------

// A band around a round hole whose rim has n vertices, on the bumpy height field.
std::unique_ptr<TriMesh> RingAroundHole(int n) {
  return mesh_fixtures::MakeRingAroundHole(
      n, 5, [](double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, 4.0); });
}

struct HoleInput {
  std::unique_ptr<TriMesh> mesh;
  std::vector<int> loop;
  std::vector<Vector3> coords;
  TriMeshInfo info;
  CrossEdgeTable table;  // seeded
  double area = 0;
};

HoleInput& Hole(int n) {
  static std::map<int, std::unique_ptr<HoleInput>> cache;
  std::unique_ptr<HoleInput>& h = cache[n];
  if (!h) {
    h = std::make_unique<HoleInput>();
    h->mesh = RingAroundHole(n);
    std::vector<std::vector<int>> holes;
    ComputeMeshTopology::FindTriMeshHoles(h->mesh.get(), &h->info, nullptr, &holes);
    for (auto& loop : holes)
      if (static_cast<int>(loop.size()) == n && loop[0] < n) h->loop = loop;
    FillMeshHoleInternal::SeedCrossEdges(h->mesh.get(), holes, h->table);
    h->area = ComputeMeshArea(h->mesh.get());
    h->coords.resize(h->mesh->GetVertexCount());
    for (int v = 0; v < h->mesh->GetVertexCount(); ++v) h->coords[v] = h->mesh->GetVertexCoord(v);
  }
  return *h;
}

double AngleDeg(const Vector3& a, const Vector3& b) {
  Vector3 u = a, w = b;
  u.Normalise();
  w.Normalise();
  return std::acos(std::max(-1.0, std::min(1.0, u * w))) * 180.0 / RIR_PI;
}

Vector3 Normal(const Vector3& a, const Vector3& b, const Vector3& c) {
  Vector3 n = (b - a).CrossProduct(c - a);
  n.Normalise();
  return n;
}

// Share of patch triangles with an angle below 10 degrees, and the largest angle between
// the normals of a patch triangle and the mesh triangle across a rim edge.
void PatchQuality(const std::vector<Vector3>& coords, const std::vector<std::array<int, 3>>& mesh,
                  const std::vector<std::array<int, 3>>& patch, double& thinShare, double& rimAngle,
                  double& rimMean) {
  int thin = 0;
  for (const auto& t : patch) {
    double smallest = 180;
    for (int k = 0; k < 3; ++k) {
      smallest = std::min(smallest, AngleDeg(coords[t[(k + 1) % 3]] - coords[t[k]],
                                             coords[t[(k + 2) % 3]] - coords[t[k]]));
    }
    thin += smallest < 10;
  }
  thinShare = patch.empty() ? 0 : double(thin) / patch.size();
  std::map<std::pair<int, int>, Vector3> meshSide;
  for (const auto& t : mesh)
    for (int k = 0; k < 3; ++k)
      meshSide[{t[k], t[(k + 1) % 3]}] = Normal(coords[t[0]], coords[t[1]], coords[t[2]]);
  rimAngle = 0;
  rimMean = 0;
  int rimEdges = 0;
  for (const auto& t : patch) {
    for (int k = 0; k < 3; ++k) {
      auto it = meshSide.find({t[(k + 1) % 3], t[k]});
      if (it == meshSide.end()) continue;
      const double angle = AngleDeg(Normal(coords[t[0]], coords[t[1]], coords[t[2]]), it->second);
      rimAngle = std::max(rimAngle, angle);
      rimMean += angle;
      ++rimEdges;
    }
  }
  if (rimEdges > 0) rimMean /= rimEdges;
}

std::vector<std::array<int, 3>> Triangles(const ITriMesh& m) {
  std::vector<std::array<int, 3>> out(m.GetTriangleCount());
  for (int t = 0; t < m.GetTriangleCount(); ++t) m.GetTriangleVertexIds(t, out[t].data());
  return out;
}

// Resident kilobytes of this process now (from /proc/self/statm).
long ResidentKilobytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak memory of one triangulation, measured in a child process: its peak resident size
// above what it held when it started (kB).
long PeakKilobytesOfOneHole(int n) {
  HoleInput& h = Hole(n);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    CrossEdgeTable table = h.table;
    TriMesh patch;
    // The peak of the child alone: its high-water mark starts at what it holds now.
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset != nullptr) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    const long before = ResidentKilobytes();
    FillMeshHoleInternal::TrianglateOneHole(h.loop, h.coords, h.area, h.info, table, patch);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    long peak = usage.ru_maxrss - before;
    if (write(fds[1], &peak, sizeof(peak)) != sizeof(peak)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long peak = -1;
  if (read(fds[0], &peak, sizeof(peak)) != sizeof(peak)) peak = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
}

void BM_TrianglateOneHole(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  HoleInput& h = Hole(n);
  TriMesh patch;
  for (auto _ : state) {
    state.PauseTiming();
    CrossEdgeTable table = h.table;
    patch.Clear();
    state.ResumeTiming();
    if (FillMeshHoleInternal::TrianglateOneHole(h.loop, h.coords, h.area, h.info, table, patch) != 0)
      state.SkipWithError("failed");
  }
  std::vector<std::array<int, 3>> patchIds = Triangles(patch);
  for (auto& t : patchIds)
    for (int& id : t) id = h.loop[id];
  double thin = 0, rim = 0, rimMean = 0;
  PatchQuality(h.coords, Triangles(*h.mesh), patchIds, thin, rim, rimMean);
  state.counters["rim_angle_mean"] = rimMean;
  state.counters["loop"] = n;
  state.counters["thin_share"] = thin;
  state.counters["rim_angle_deg"] = rim;
  state.counters["peak_MB_approx"] = PeakKilobytesOfOneHole(n) / 1024.0;
}
BENCHMARK(BM_TrianglateOneHole)->Arg(100)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

#ifdef ORVANE_WITH_OPEN3D
void BM_Open3DFillHoles(benchmark::State& state) {
  namespace core = open3d::core;
  const int n = static_cast<int>(state.range(0));
  HoleInput& h = Hole(n);
  const std::vector<std::array<int, 3>> tris = Triangles(*h.mesh);
  std::vector<double> v;
  for (const Vector3& p : h.coords) v.insert(v.end(), {p.x, p.y, p.z});
  std::vector<int64_t> t;
  for (const auto& tri : tris) t.insert(t.end(), {tri[0], tri[1], tri[2]});
  open3d::t::geometry::TriangleMesh mesh(
      core::Tensor(v, {static_cast<int64_t>(h.coords.size()), 3}, core::Float64),
      core::Tensor(t, {static_cast<int64_t>(tris.size()), 3}, core::Int64));
  open3d::t::geometry::TriangleMesh filled;
  for (auto _ : state) filled = mesh.FillHoles(1e6);
  // The patch: output triangles that are not input triangles (the filter may renumber, so
  // triangles are compared by their corner positions' ids after matching points).
  core::Tensor fv = filled.GetVertexPositions().To(core::Float64).Contiguous();
  core::Tensor ft = filled.GetTriangleIndices().To(core::Int64).Contiguous();
  const double* fp = fv.GetDataPtr<double>();
  const int64_t* fi = ft.GetDataPtr<int64_t>();
  std::vector<Vector3> coords(fv.GetLength());
  for (size_t i = 0; i < coords.size(); ++i) coords[i] = Vector3(fp[3 * i], fp[3 * i + 1], fp[3 * i + 2]);
  std::set<std::array<int, 3>> input;
  for (auto tri : tris) {
    std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
    input.insert(tri);
  }
  std::vector<std::array<int, 3>> all, patch;
  for (int64_t k = 0; k < ft.GetLength(); ++k) {
    std::array<int, 3> tri = {int(fi[3 * k]), int(fi[3 * k + 1]), int(fi[3 * k + 2])};
    all.push_back(tri);
    std::array<int, 3> key = tri;
    std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    if (!input.count(key)) patch.push_back(tri);
  }
  double thin = 0, rim = 0, rimMean = 0;
  PatchQuality(coords, all, patch, thin, rim, rimMean);
  state.counters["rim_angle_mean"] = rimMean;
  state.counters["loop"] = n;
  state.counters["patch_triangles"] = patch.size();
  state.counters["thin_share"] = thin;
  state.counters["rim_angle_deg"] = rim;
}
BENCHMARK(BM_Open3DFillHoles)->Arg(100)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
#endif

// ---- Many holes ------------------------------------------------------------------------------

// A 316 x 316 bumpy height field (199 712 triangles) with 100 holes of 2 x 2 cells.
const TriMesh& FieldWithHoles() {
  static std::unique_ptr<TriMesh> m = [] {
    SIM::SimMesh sim = SIM::MakeHeightFieldMesh(
        4.0, 4.0, 316, 316, [](double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, 4.0); });
    auto mesh = std::make_unique<TriMesh>();
    for (const auto& p : sim.vertices) mesh->InsertVertex(Vector3(p.x(), p.y(), p.z()));
    // Cells are two triangles each, row by row: leave out 2 x 2 blocks on a 10 x 10 lattice.
    const int nx = 316;
    for (size_t t = 0; t < sim.triangles.size(); ++t) {
      const int cell = static_cast<int>(t / 2), i = cell % nx, j = cell / nx;
      const bool hole = i % 31 >= 14 && i % 31 < 16 && j % 31 >= 14 && j % 31 < 16 && i < 310 && j < 310;
      if (!hole) mesh->InsertTriangle(sim.triangles[t][0], sim.triangles[t][1], sim.triangles[t][2]);
    }
    return mesh;
  }();
  return *m;
}

void BM_FillHolesMany(benchmark::State& state) {
  std::unique_ptr<TriMesh> mesh;
  int holes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh = std::make_unique<TriMesh>();
    CopyTriMesh(&FieldWithHoles(), mesh.get());
    std::vector<std::vector<int>> loops;
    ComputeMeshTopology::FindTriMeshHoles(mesh.get(), nullptr, nullptr, &loops);
    holes = static_cast<int>(loops.size());
    std::vector<int> seeds;
    for (size_t k = 1; k < loops.size(); ++k) seeds.push_back(loops[k][0]);  // not the rim
    state.ResumeTiming();
    if (FillMeshHoleInternal::FillHoles(mesh.get(), &seeds, FILL_HOLE_FLAT, nullptr, nullptr) != 0)
      state.SkipWithError("failed");
  }
  state.counters["triangles"] = FieldWithHoles().GetTriangleCount();
  state.counters["holes_with_rim"] = holes;
}
BENCHMARK(BM_FillHolesMany)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
