// Mesh denoising on about 1 000 000 triangles of the simulated scanner's bumpy object, with
// Gaussian noise of 0.3 mean edge lengths along the vertex normals; the phases one by one;
// Open3D's Taubin smoothing (10 iterations) on the same mesh; and a noisy subdivided cube
// whose edge dihedral angles show how well each keeps sharp features.
// Run pinned: taskset -c 0 (threads:1) and taskset -c 0,1 (threads:2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "bench/BenchMesh.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/ConsolidateMesh.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "platform/scanner_sim/Scene.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/core/Tensor.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/t/geometry/RaycastingScene.h>
#endif

using namespace RIR;
using benchmesh::FromSim;

namespace {

// Pairs the ground truth with its noisy copy. AddNoise moves only coordinates, so vertex i of
// noisy is vertex i of clean; the fallback RMS and the cube-edge test rely on this, since both
// index the clean mesh with the other mesh's vertex ids.
struct NoisyMesh {
  std::unique_ptr<TriMesh> clean;
  std::unique_ptr<TriMesh> noisy;
};

// Averages over triangle sides, so an edge shared by two triangles counts once for each of them.
// For one equilateral triangle with side 1, sum is 3 and the result 3 / (3 * 1) = 1.
double MeanEdgeLength(const TriMesh& mesh) {
  double sum = 0;
  int ids[3];
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k)
      sum += mesh.GetVertexCoord(ids[k]).Distance(mesh.GetVertexCoord(ids[(k + 1) % 3]));
  }
  return sum / (3.0 * mesh.GetTriangleCount());
}

NoisyMesh AddNoise(std::unique_ptr<TriMesh> clean, double edgeShare, unsigned seed) {
  NoisyMesh m;
  m.noisy = std::make_unique<TriMesh>();
  CopyTriMesh(clean.get(), m.noisy.get());
  // Normals are computed before the displacement, so each vertex moves along the clean surface
  // normal rather than a noisy one.
  m.noisy->UpdateNormal();
  // Noise scales with the mesh: for example, an edge share of 0.3 and a mean edge of 0.01 give
  // sigma 0.003. The fixed seed gives the same noise on every run.
  const double sigma = edgeShare * MeanEdgeLength(*clean);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int v = 0; v < m.noisy->GetVertexCount(); ++v)
    m.noisy->SetVertexCoord(v, m.noisy->GetVertexCoord(v) + m.noisy->GetVertexNormal(v) * noise(rng));
  // Normals are recomputed so the noisy mesh's normals match its displaced coordinates.
  m.noisy->UpdateNormal();
  // Moved only here because MeanEdgeLength above still reads the clean mesh through the pointer.
  m.clean = std::move(clean);
  return m;
}


// The bumpy object as a 700 x 700 ring-and-segment surface: 978 600 triangles.
const NoisyMesh& BumpyMesh() {
  // Static, so it is built once on first use and shared by every benchmark that asks for it.
  static NoisyMesh m = AddNoise(FromSim(SIM::MakeBumpySphereMesh(0.1, 0.008, 700, 700)), 0.3, 7);
  return m;
}

const NoisyMesh& NoisyCube() {
  // Lighter noise (0.1 of the mean edge) than the bumpy mesh, so the sharp edges stay
  // recognisable.
  static NoisyMesh m = AddNoise(mesh_fixtures::MakeCube(60), 0.1, 11);
  return m;
}

// Mean dihedral angle (degrees) over the mesh edges whose two ends lie on a cube edge of the
// clean mesh (two coordinates at +-1).
double MeanCubeEdgeDihedral(const TriMesh& clean, const TriMesh& mesh) {
  // A vertex is on a cube edge when at least two coordinates are within 1e-12 of +-1. Corners have
  // three. The test reads the clean mesh, so displaced vertices are still classified by where they
  // started.
  auto onCubeEdge = [&](int v) {
    Vector3 p = clean.GetVertexCoord(v);
    int atFace = 0;
    for (int k = 0; k < 3; ++k) atFace += std::fabs(std::fabs(p[k]) - 1) < 1e-12;
    return atFace >= 2;
  };
  // Keys are ordered (min, max) so both orientations of an edge collect their triangles under one
  // entry.
  std::map<std::pair<int, int>, std::vector<int>> edgeFaces;
  int ids[3];
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      int a = ids[k], b = ids[(k + 1) % 3];
      if (onCubeEdge(a) && onCubeEdge(b)) edgeFaces[{std::min(a, b), std::max(a, b)}].push_back(t);
    }
  }
  // The normal comes from the current coordinates by cross product, not from stored vertex
  // normals, so it reflects smoothing that did not update normals. It reuses ids, which the edge
  // loop above has finished with.
  auto normal = [&](int t) {
    mesh.GetTriangleVertexIds(t, ids);
    Vector3 p0 = mesh.GetVertexCoord(ids[0]);
    Vector3 n = (mesh.GetVertexCoord(ids[1]) - p0).CrossProduct(mesh.GetVertexCoord(ids[2]) - p0);
    n.Normalise();
    return n;
  };
  double sum = 0;
  int count = 0;
  for (const auto& e : edgeFaces) {
    // Only edges with exactly two triangles count, which skips boundary and non-manifold edges.
    if (e.second.size() != 2) continue;
    // Clamped because rounding can push the dot product of unit normals just outside the domain of
    // acos.
    double c = std::max(-1.0, std::min(1.0, normal(e.second[0]) * normal(e.second[1])));
    // Dihedral is 180 minus the angle between normals. Coplanar faces give 180 and a sharp cube
    // edge gives 90, so rounding moves the value up from 90.
    sum += 180.0 - std::acos(c) * 180.0 / RIR_PI;
    ++count;
  }
  // With no qualifying edge the result is 0 rather than a division by zero.
  return count > 0 ? sum / count : 0.0;
}

// RMS distance of the vertices to the clean surface (Open3D's ray-casting scene), or to
// their clean positions when Open3D is not built in.
double RmsErrorToClean(const TriMesh& clean, const TriMesh& mesh) {
  const int v = mesh.GetVertexCount();
#ifdef ORVANE_WITH_OPEN3D
  using open3d::core::Tensor;
  std::vector<float> cv, qv;
  std::vector<uint32_t> ct;
  for (int i = 0; i < clean.GetVertexCount(); ++i) {
    Vector3 p = clean.GetVertexCoord(i);
    cv.insert(cv.end(), {float(p.x), float(p.y), float(p.z)});
  }
  int ids[3];
  for (int t = 0; t < clean.GetTriangleCount(); ++t) {
    clean.GetTriangleVertexIds(t, ids);
    ct.insert(ct.end(), {uint32_t(ids[0]), uint32_t(ids[1]), uint32_t(ids[2])});
  }
  for (int i = 0; i < v; ++i) {
    Vector3 p = mesh.GetVertexCoord(i);
    qv.insert(qv.end(), {float(p.x), float(p.y), float(p.z)});
  }
  open3d::t::geometry::RaycastingScene scene;
  // Flat float and index buffers are wrapped as n x 3 tensors. ComputeDistance gives each query's
  // distance to the nearest point on the clean triangles, so tangential sliding costs nothing.
  scene.AddTriangles(Tensor(cv, {clean.GetVertexCount(), 3}, open3d::core::Float32),
                     Tensor(ct, {clean.GetTriangleCount(), 3}, open3d::core::UInt32));
  Tensor d = scene.ComputeDistance(Tensor(qv, {v, 3}, open3d::core::Float32));
  const float* dp = d.GetDataPtr<float>();
  double sum = 0;
  for (int i = 0; i < v; ++i) sum += double(dp[i]) * dp[i];
  return std::sqrt(sum / v);
#else
  // Without the ray-casting scene, vertex i is compared with clean vertex i, so tangential drift
  // counts as error here.
  double sum = 0;
  for (int i = 0; i < v; ++i) sum += clean.GetVertexCoord(i).DistanceSquared(mesh.GetVertexCoord(i));
  return std::sqrt(sum / v);
#endif
}

std::unique_ptr<TriMesh> Copy(const TriMesh& m) {
  auto out = std::make_unique<TriMesh>();
  CopyTriMesh(&m, out.get());
  return out;
}

// The argument is the thread count and is reset to 0 (all) afterwards. The copy is made while
// timing is paused, so each iteration smooths the same noisy input. The counters read the last
// iteration's mesh.
void SmoothCase(benchmark::State& state, const NoisyMesh& input, int iterations) {
  SetThreadCount(static_cast<int>(state.range(0)));
  std::unique_ptr<TriMesh> mesh;
  for (auto _ : state) {
    state.PauseTiming();
    mesh = Copy(*input.noisy);
    state.ResumeTiming();
    if (ConsolidateMesh::SmoothGeometry(mesh.get(), iterations, 0.5) != 0) state.SkipWithError("failed");
  }
  SetThreadCount(0);
  state.counters["triangles"] = mesh->GetTriangleCount();
  state.counters["rms_noisy"] = RmsErrorToClean(*input.clean, *input.noisy);
  state.counters["rms_after"] = RmsErrorToClean(*input.clean, *mesh);
}

// The whole call: 3 filtering iterations at intensity 0.5.
void BM_SmoothGeometry(benchmark::State& state) { SmoothCase(state, BumpyMesh(), 3); }
// Args are thread counts, 1 and 2.
BENCHMARK(BM_SmoothGeometry)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// With one filtering iteration: the difference to the whole call is two filtering rounds.
void BM_SmoothGeometryOneRound(benchmark::State& state) { SmoothCase(state, BumpyMesh(), 1); }
BENCHMARK(BM_SmoothGeometryOneRound)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The adjacency cache alone.
void BM_SmoothPhaseAdjacency(benchmark::State& state) {
  const TriMesh& mesh = *BumpyMesh().noisy;
  for (auto _ : state) {
    // A fresh info each iteration, so the whole adjacency is built every time.
    TriMeshInfo info;
    benchmark::DoNotOptimize(info.CacheVertexFaceNeighbors(&mesh));
  }
}
BENCHMARK(BM_SmoothPhaseAdjacency)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 10 serial vertex-update iterations alone (cache built outside the timing).
void BM_SmoothPhaseVertexUpdate(benchmark::State& state) {
  std::unique_ptr<TriMesh> mesh;
  for (auto _ : state) {
    state.PauseTiming();
    mesh = Copy(*BumpyMesh().noisy);
    // The cache is built on the fresh copy, since it must describe the mesh being updated.
    TriMeshInfo info;
    info.CacheVertexFaceNeighbors(mesh.get());
    state.ResumeTiming();
    benchmark::DoNotOptimize(ConsolidateMesh::UpdateCoordByTriangleNormal(mesh.get(), &info, 10));
  }
}
BENCHMARK(BM_SmoothPhaseVertexUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

// SmoothCase does not hand back its mesh, so a second copy is smoothed untimed with the same
// thread count to measure the dihedrals.
void BM_CubeSmoothGeometry(benchmark::State& state) {
  SmoothCase(state, NoisyCube(), 3);
  std::unique_ptr<TriMesh> mesh = Copy(*NoisyCube().noisy);
  SetThreadCount(static_cast<int>(state.range(0)));
  ConsolidateMesh::SmoothGeometry(mesh.get(), 3, 0.5);
  SetThreadCount(0);
  state.counters["dihedral_noisy"] = MeanCubeEdgeDihedral(*NoisyCube().clean, *NoisyCube().noisy);
  state.counters["dihedral_after"] = MeanCubeEdgeDihedral(*NoisyCube().clean, *mesh);
}
BENCHMARK(BM_CubeSmoothGeometry)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
// Vertices and triangles are copied in index order, so ids carry over between the two meshes;
// normals are not copied.
std::shared_ptr<open3d::geometry::TriangleMesh> ToOpen3D(const TriMesh& m) {
  auto out = std::make_shared<open3d::geometry::TriangleMesh>();
  int ids[3];
  for (int v = 0; v < m.GetVertexCount(); ++v) {
    Vector3 p = m.GetVertexCoord(v);
    out->vertices_.emplace_back(p.x, p.y, p.z);
  }
  for (int t = 0; t < m.GetTriangleCount(); ++t) {
    m.GetTriangleVertexIds(t, ids);
    out->triangles_.emplace_back(ids[0], ids[1], ids[2]);
  }
  return out;
}

std::unique_ptr<TriMesh> FromOpen3D(const open3d::geometry::TriangleMesh& m) {
  auto out = std::make_unique<TriMesh>();
  for (const auto& p : m.vertices_) out->InsertVertex(Vector3(p.x(), p.y(), p.z()));
  for (const auto& t : m.triangles_) out->InsertTriangle(t.x(), t.y(), t.z());
  return out;
}

// Open3D's Taubin smoothing, 10 iterations; its threads follow the cores taskset allows.
void TaubinCase(benchmark::State& state, const NoisyMesh& input) {
  auto o3d = ToOpen3D(*input.noisy);
  std::shared_ptr<open3d::geometry::TriangleMesh> result;
  // Each iteration smooths the same input; only the last result is converted back for the error
  // counters.
  for (auto _ : state) result = o3d->FilterSmoothTaubin(10);
  std::unique_ptr<TriMesh> mesh = FromOpen3D(*result);
  state.counters["rms_noisy"] = RmsErrorToClean(*input.clean, *input.noisy);
  state.counters["rms_after"] = RmsErrorToClean(*input.clean, *mesh);
  // The cube is recognised by the address of its static instance, so only it gets dihedral
  // counters.
  if (&input == &NoisyCube()) {
    state.counters["dihedral_noisy"] = MeanCubeEdgeDihedral(*input.clean, *input.noisy);
    state.counters["dihedral_after"] = MeanCubeEdgeDihedral(*input.clean, *mesh);
  }
}

void BM_Open3DTaubin(benchmark::State& state) { TaubinCase(state, BumpyMesh()); }
BENCHMARK(BM_Open3DTaubin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CubeOpen3DTaubin(benchmark::State& state) { TaubinCase(state, NoisyCube()); }
BENCHMARK(BM_CubeOpen3DTaubin)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
