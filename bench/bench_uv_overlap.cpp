// The planar overlap test on a 100 000-triangle layout (the bumpy height field flattened),
// without and with injected fold-overs, on one core (taskset -c 0). Once per layout the
// result is checked against every pair whose boxes overlap, each asked on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "geometry/unfold/UVLayout.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;

namespace {

struct Layout {
  std::vector<Vector2> points;
  std::vector<int> faces;
};

// 224 x 224 cells (100 352 triangles); the heights shear the layout a little, as a
// flattening does, without folding it.
Layout FlattenedField(int folds) {
  SIM::SimMesh sim = SIM::MakeHeightFieldMesh(
      4.0, 4.0, 224, 224, [](double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, 4.0); });
  Layout l;
  for (const auto& p : sim.vertices) l.points.emplace_back(p.x() + 0.02 * p.z(), p.y() - 0.01 * p.z());
  for (const auto& t : sim.triangles) l.faces.insert(l.faces.end(), {t[0], t[1], t[2]});
  // Fold-overs: vertices dragged about one and a half cells across their neighbours.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(l.points.size()) - 1);
  std::uniform_real_distribution<double> angle(0, 6.283185307179586);
  const double cell = 4.0 / 224;
  for (int k = 0; k < folds; ++k) {
    const double a = angle(rng);
    l.points[pick(rng)] += Vector2(std::cos(a), std::sin(a)) * (1.5 * cell);
  }
  return l;
}

// Every pair whose boxes overlap strictly (the others cannot overlap), found by a sweep in
// x and asked as a two-triangle layout.
std::set<int> AllPairsSet(const Layout& l) {
  const int f = static_cast<int>(l.faces.size() / 3);
  std::vector<double> minX(f), maxX(f), minY(f), maxY(f);
  for (int t = 0; t < f; ++t) {
    const Vector2 &a = l.points[l.faces[t * 3]], &b = l.points[l.faces[t * 3 + 1]],
                  &c = l.points[l.faces[t * 3 + 2]];
    minX[t] = std::min({a.x, b.x, c.x});
    maxX[t] = std::max({a.x, b.x, c.x});
    minY[t] = std::min({a.y, b.y, c.y});
    maxY[t] = std::max({a.y, b.y, c.y});
  }
  std::vector<int> order(f);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return minX[a] < minX[b]; });
  std::set<int> out;
  for (int i = 0; i < f; ++i) {
    const int s = order[i];
    for (int k = i + 1; k < f && minX[order[k]] < maxX[s]; ++k) {
      const int t = order[k];
      if (!(minX[s] < maxX[t] && minY[s] < maxY[t] && minY[t] < maxY[s])) continue;
      std::vector<int> pair = {l.faces[s * 3], l.faces[s * 3 + 1], l.faces[s * 3 + 2],
                               l.faces[t * 3], l.faces[t * 3 + 1], l.faces[t * 3 + 2]};
      if (IsTriMesh2DOverlapped(l.points, pair, false, nullptr, nullptr)) {
        out.insert(s);
        out.insert(t);
      }
    }
  }
  return out;
}

void OverlapCase(benchmark::State& state, int folds) {
  static std::vector<Layout> layouts = {FlattenedField(0), FlattenedField(50)};
  const Layout& l = layouts[folds == 0 ? 0 : 1];
  std::vector<int> list;
  bool any = false;
  for (auto _ : state) any = IsTriMesh2DOverlapped(l.points, l.faces, false, &list, nullptr);
  const std::set<int> found(list.begin(), list.end());
  state.counters["triangles"] = l.faces.size() / 3;
  state.counters["overlapping"] = found.size();
  state.counters["any"] = any;
  state.counters["matches_all_pairs"] = found == AllPairsSet(l);
}

void BM_IsTriMesh2DOverlappedClean(benchmark::State& state) { OverlapCase(state, 0); }
BENCHMARK(BM_IsTriMesh2DOverlappedClean)->Unit(benchmark::kMillisecond);

void BM_IsTriMesh2DOverlappedFolded(benchmark::State& state) { OverlapCase(state, 50); }
BENCHMARK(BM_IsTriMesh2DOverlappedFolded)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
