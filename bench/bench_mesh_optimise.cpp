// Mesh optimisation on jittered height fields, one core (run as taskset -c 0):
// - PointToTriangleDistance against the textbook region-by-region closest-point routine on the
//   same queries (points near the triangles, and points anywhere in the field's box);
// - the Delaunay and valence flip sweeps on a 200 000-triangle surface, with passes and flips;
// - CentroidVoronoiOptimization, 2 iterations at 50 degrees, on a 100 000-vertex patch, without
//   and with the projection onto the input surface.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchMesh.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/PointTriangleDistance.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;

namespace {

// A height field of nx x nx cells over a 100-unit square, its inner vertices moved by up to
// 0.3 cell in x and y (and lifted to the field there); all cells split the same way.
std::unique_ptr<TriMesh> JitteredField(int nx, unsigned seed) {
  const double size = 100;
  auto height = [size](double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, size); };
  auto mesh = benchmesh::FromSim(SIM::MakeHeightFieldMesh(size, size, nx, nx, height));
  std::mt19937 rng(seed);
  const double cell = size / nx;
  std::uniform_real_distribution<double> jitter(-0.3 * cell, 0.3 * cell);
  for (int j = 1; j < nx; ++j) {
    for (int i = 1; i < nx; ++i) {
      const int v = j * (nx + 1) + i;
      Vector3 p = mesh->GetVertexCoord(v);
      p.x += jitter(rng);
      p.y += jitter(rng);
      p.z = height(p.x, p.y);
      mesh->SetVertexCoord(v, p);
    }
  }
  return mesh;
}

// ---- Distance queries ----------------------------------------------------------------------

// The textbook closest point of a triangle, by the Voronoi regions of its corners and edges.
// Returns the distance; s and t are the weights of b and c.
double RegionClosestPoint(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c,
                          double& s, double& t) {
  const Vector3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab * ap, d2 = ac * ap;
  Vector3 q;
  if (d1 <= 0 && d2 <= 0) {
    s = 0, t = 0, q = a;
    return (p - q).Length();
  }
  const Vector3 bp = p - b;
  const double d3 = ab * bp, d4 = ac * bp;
  if (d3 >= 0 && d4 <= d3) {
    s = 1, t = 0, q = b;
    return (p - q).Length();
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    s = d1 / (d1 - d3), t = 0, q = a + ab * s;
    return (p - q).Length();
  }
  const Vector3 cp = p - c;
  const double d5 = ab * cp, d6 = ac * cp;
  if (d6 >= 0 && d5 <= d6) {
    s = 0, t = 1, q = c;
    return (p - q).Length();
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    s = 0, t = d2 / (d2 - d6), q = a + ac * t;
    return (p - q).Length();
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    t = (d4 - d3) / ((d4 - d3) + (d5 - d6)), s = 1 - t, q = b + (c - b) * t;
    return (p - q).Length();
  }
  const double denom = 1 / (va + vb + vc);
  s = vb * denom, t = vc * denom, q = a + ab * s + ac * t;
  return (p - q).Length();
}

struct Query {
  Vector3 p, a, b, c;
};

// 16 384 queries over triangles of the jittered field: points within two cells of their
// triangle (near), or anywhere in the field's box (far).
const std::vector<Query>& Queries(bool near) {
  static std::vector<Query> sets[2];
  std::vector<Query>& q = sets[near ? 1 : 0];
  if (!q.empty()) return q;
  auto mesh = JitteredField(316, 5);
  std::mt19937 rng(near ? 17 : 18);
  std::uniform_int_distribution<int> face(0, mesh->GetTriangleCount() - 1);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double cell = 100.0 / 316;
  q.resize(1 << 14);
  for (Query& x : q) {
    int ids[3];
    mesh->GetTriangleVertexIds(face(rng), ids);
    x.a = mesh->GetVertexCoord(ids[0]);
    x.b = mesh->GetVertexCoord(ids[1]);
    x.c = mesh->GetVertexCoord(ids[2]);
    const Vector3 r(unit(rng), unit(rng), unit(rng));
    x.p = near ? (x.a + x.b + x.c) / 3.0 + r * (2 * cell) : Vector3(r.x * 50, r.y * 50, 10 + r.z * 15);
  }
  return q;
}

void BM_PointToTriangleDistance(benchmark::State& state) {
  const std::vector<Query>& queries = Queries(state.range(0) != 0);
  // Same distances as the region routine, relative to the distance. The routine runs on
  // coordinates relative to the corner a here: on the field's own coordinates (up to 50) its
  // closest point, rebuilt from them, is off by up to 1e-12 of a distance of 1e-3.
  double worst = 0, worstPlain = 0;
  for (const Query& x : queries) {
    double d = 0, dPlain = 0, s = 0, t = 0;
    PointToTriangleDistance(x.p, x.a, x.b, x.c, d, nullptr, &s, &t);
    detail::PointToTriangleDistancePlain(x.p, x.a, x.b, x.c, dPlain, nullptr, &s, &t);
    const double region = RegionClosestPoint(x.p - x.a, Vector3(0, 0, 0), x.b - x.a, x.c - x.a, s, t);
    worst = std::max(worst, std::fabs(d - region) / std::max(region, 1e-300));
    worstPlain = std::max(worstPlain, std::fabs(dPlain - region) / std::max(region, 1e-300));
  }
  for (auto _ : state) {
    double sum = 0;
    for (const Query& x : queries) {
      double d = 0, s = 0, t = 0;
      PointToTriangleDistance(x.p, x.a, x.b, x.c, d, nullptr, &s, &t);
      sum += d + s + t;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * queries.size());
  state.counters["max_rel_diff_to_region"] = worst;
  state.counters["plain_max_rel_diff_to_region"] = worstPlain;
}
BENCHMARK(BM_PointToTriangleDistance)->ArgName("near")->Arg(1)->Arg(0);

// The plain form: every edge tried, square roots compared.
void BM_PointToTriangleDistancePlain(benchmark::State& state) {
  const std::vector<Query>& queries = Queries(state.range(0) != 0);
  for (auto _ : state) {
    double sum = 0;
    for (const Query& x : queries) {
      double d = 0, s = 0, t = 0;
      detail::PointToTriangleDistancePlain(x.p, x.a, x.b, x.c, d, nullptr, &s, &t);
      sum += d + s + t;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * queries.size());
}
BENCHMARK(BM_PointToTriangleDistancePlain)->ArgName("near")->Arg(1)->Arg(0);

void BM_RegionClosestPoint(benchmark::State& state) {
  const std::vector<Query>& queries = Queries(state.range(0) != 0);
  for (auto _ : state) {
    double sum = 0;
    for (const Query& x : queries) {
      double s = 0, t = 0;
      const double d = RegionClosestPoint(x.p, x.a, x.b, x.c, s, t);
      sum += d + s + t;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * queries.size());
}
BENCHMARK(BM_RegionClosestPoint)->ArgName("near")->Arg(1)->Arg(0);

// ---- Edge flips ----------------------------------------------------------------------------

// 316 x 316 cells: 199 712 triangles.
const TriMesh& FlipInput() {
  static std::unique_ptr<TriMesh> mesh = JitteredField(316, 7);
  return *mesh;
}

// The first call of a process also pays the page faults of its fresh heap (about as much as
// the call itself on the virtual machines measured): one untimed call before the clock.
void BM_EdgeFlips(benchmark::State& state) {
  detail::FlipStats stats;
  {
    TriMesh warm;
    CopyTriMesh(&FlipInput(), &warm);
    detail::ConstrainedDelaunayOptimization(&warm, nullptr, true, nullptr, nullptr, nullptr);
  }
  for (auto _ : state) {
    state.PauseTiming();
    TriMesh mesh;
    CopyTriMesh(&FlipInput(), &mesh);
    stats = detail::FlipStats();
    state.ResumeTiming();
    detail::ConstrainedDelaunayOptimization(&mesh, nullptr, true, nullptr, nullptr, &stats);
  }
  state.counters["triangles"] = FlipInput().GetTriangleCount();
  state.counters["delaunay_passes"] = stats.passes[0];
  state.counters["delaunay_flips"] = static_cast<double>(stats.flips[0]);
  state.counters["delaunay_examined"] = static_cast<double>(stats.examined[0]);
  state.counters["valence_passes"] = stats.passes[1];
  state.counters["valence_flips"] = static_cast<double>(stats.flips[1]);
  state.counters["valence_examined"] = static_cast<double>(stats.examined[1]);
}
BENCHMARK(BM_EdgeFlips)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Relaxation ----------------------------------------------------------------------------

// 315 x 315 cells: 99 856 vertices.
const TriMesh& RelaxInput() {
  static std::unique_ptr<TriMesh> mesh = JitteredField(315, 9);
  return *mesh;
}

void BM_CentroidVoronoi(benchmark::State& state) {
  const bool restrict = state.range(0) != 0;
  detail::RelaxStats stats;
  double angle = 50 * ONE_RADIAN;
  {
    TriMesh warm;
    CopyTriMesh(&RelaxInput(), &warm);
    std::vector<PointOnTriangle> coords;
    detail::CentroidVoronoiOptimization(&warm, &angle, 2, nullptr, nullptr, nullptr, restrict,
                                        nullptr, nullptr, restrict ? &coords : nullptr, nullptr);
  }
  for (auto _ : state) {
    state.PauseTiming();
    TriMesh mesh;
    CopyTriMesh(&RelaxInput(), &mesh);
    std::vector<PointOnTriangle> coords;
    stats = detail::RelaxStats();
    state.ResumeTiming();
    detail::CentroidVoronoiOptimization(&mesh, &angle, 2, nullptr, nullptr, nullptr, restrict,
                                        nullptr, nullptr, restrict ? &coords : nullptr, &stats);
  }
  state.counters["vertices"] = RelaxInput().GetVertexCount();
  state.counters["flip_share"] = stats.flipSeconds / stats.totalSeconds;
  state.counters["flips"] = static_cast<double>(stats.flips.flips[0] + stats.flips.flips[1]);
  if (restrict) {
    state.counters["triangles_per_projection"] =
        static_cast<double>(stats.projectedTriangles) / std::max<long long>(1, stats.projections);
  }
}
BENCHMARK(BM_CentroidVoronoi)->ArgName("restrictOnMesh")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
