// Atlas packing and the colour-id atlas, on one core (taskset -c 0).
// Packing: 1000 and 10 000 charts of about 100 faces (bumpy grid pieces and discs, each with
// its own turn and scale) and 100 000 single-triangle charts, packed with boundaryFirst true.
// Counters: the fill ratio (placed chart area over the final raster), the same area over the
// square the charts reach, and the fill ratio of a plain shelf packing of the same charts'
// boxes (rows of boxes sorted by height) as the baseline.
// Colour-id atlas: a closed bumpy sphere of about 250 000 faces seen by 40 pinhole cameras
// (1280 x 720) around it, each face's corners taken from the camera that faces it best and
// every tenth face mixed (its third corner from the second best camera). Counters: the split
// between chart building and packing, the chart count, the share of single-triangle charts
// and the fill ratio of the square the layout spans; beside it the default atlas on the same
// sphere for the speed and quality comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "AtlasQuality.h"
#include "BenchMesh.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/ColorIdAtlas.h"
#include "geometry/unfold/detail/PackAtlas.h"
#include "geometry/unfold/tests/pack_fixtures.h"
#include "platform/scanner_sim/Scene.h"

using namespace RIR;
using unfold_test::ChartSet;
using unfold_test::UvArea;

namespace {

// Grid pieces of k x l squares (2kl close to 100 faces) with a bump, and 100-face discs.
ChartSet MakeCharts(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int shapes[5][2] = {{7, 7}, {5, 10}, {10, 5}, {4, 12}, {3, 16}};
  ChartSet charts;
  for (int c = 0; c < count; ++c) {
    auto mesh = std::make_unique<TriMesh>();
    const double size = 0.5 + 1.5 * unit(rng);
    if (c % 4 == 3) {
      mesh->InsertVertex(Vector3(0, 0, 0));
      for (int i = 0; i < 100; ++i) {
        const double a = 2 * RIR_PI * i / 100;
        mesh->InsertVertex(Vector3(size * std::cos(a), size * std::sin(a), 0));
      }
      for (int i = 0; i < 100; ++i) mesh->InsertTriangle(0, 1 + i, 1 + (i + 1) % 100);
    } else {
      const int k = shapes[c % 5][0], l = shapes[c % 5][1];
      const double bump = 0.3 * unit(rng);
      for (int j = 0; j <= l; ++j)
        for (int i = 0; i <= k; ++i) {
          const double x = size * i / 7, y = size * j / 7;
          mesh->InsertVertex(Vector3(x, y, bump * std::sin(3 * x) * std::cos(2 * y)));
        }
      for (int j = 0; j < l; ++j)
        for (int i = 0; i < k; ++i) {
          const int a = j * (k + 1) + i, b = a + 1, cc = a + k + 1, d = cc + 1;
          mesh->InsertTriangle(a, b, d);
          mesh->InsertTriangle(a, d, cc);
        }
    }
    charts.AddFlat(std::move(mesh), 2 * RIR_PI * unit(rng), 0.2 + 5 * unit(rng));
  }
  return charts;
}

ChartSet MakeSingleTriangles(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ChartSet charts;
  for (int c = 0; c < count; ++c) {
    auto mesh = std::make_unique<TriMesh>();
    mesh->InsertVertex(Vector3(0, 0, 0));
    mesh->InsertVertex(Vector3(0.5 + unit(rng), 0, 0));
    mesh->InsertVertex(Vector3(unit(rng), 0.3 + unit(rng), 0));
    mesh->InsertTriangle(0, 1, 2);
    charts.AddFlat(std::move(mesh), 2 * RIR_PI * unit(rng), 1.0);
  }
  return charts;
}

// Plain shelf packing of the charts' boxes (packed layout, raster units): boxes sorted by
// height, rows filled left to right up to the square root of the box area; the fill ratio of
// the square that holds all rows.
double ShelfFill(const ChartSet& charts, const std::vector<std::vector<double>>& packed,
                 double side) {
  std::vector<benchatlas::Box> boxes;
  double chartArea = 0;
  for (size_t c = 0; c < charts.meshes.size(); ++c) {
    const auto& uv = packed[c];
    double minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
    for (size_t i = 0; i + 1 < uv.size(); i += 2) {
      minU = std::min(minU, uv[i]), maxU = std::max(maxU, uv[i]);
      minV = std::min(minV, uv[i + 1]), maxV = std::max(maxV, uv[i + 1]);
    }
    boxes.push_back({(maxU - minU) * side, (maxV - minV) * side});
    chartArea += UvArea(*charts.meshes[c], uv) * side * side;
  }
  return benchatlas::ShelfFill(std::move(boxes), chartArea);
}

void PackCharts(benchmark::State& state, const ChartSet& input) {
  ChartSet work;
  int side = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work.uv = input.uv;
    const auto list = input.List();
    state.ResumeTiming();
    const int res = detail::PackUVAtlasRaster(list, true, work.uv, &side);
    if (res != 0) state.SkipWithError("PackUVAtlas failed");
  }
  double area = 0, span = 0;
  for (size_t c = 0; c < input.meshes.size(); ++c) {
    area += UvArea(*input.meshes[c], work.uv[c]);
    for (double x : work.uv[c]) span = std::max(span, x);
  }
  // The same area over the square the placed charts reach from the origin.
  state.counters["fill_spanned"] = area / (span * span);
  state.counters["fill"] = area;  // the raster is the unit square after the division
  state.counters["shelf_fill"] = ShelfFill(input, work.uv, side);
  state.counters["raster_side"] = side;
  state.counters["charts"] = static_cast<double>(input.meshes.size());
}

void BM_PackAtlas(benchmark::State& state) {
  static ChartSet charts1000 = MakeCharts(1000, 11);
  static ChartSet charts10000 = MakeCharts(10000, 12);
  PackCharts(state, state.range(0) == 1000 ? charts1000 : charts10000);
}
BENCHMARK(BM_PackAtlas)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PackAtlasSingleTriangles(benchmark::State& state) {
  static ChartSet charts = MakeSingleTriangles(100000, 13);
  PackCharts(state, charts);
}
BENCHMARK(BM_PackAtlasSingleTriangles)->Unit(benchmark::kMillisecond);

// ---- Colour-id atlas on the held sphere ----

struct ColorIdInput {
  std::unique_ptr<TriMesh> mesh;
  std::vector<ImageColorId> ids;
  std::vector<int> corners;
};

ColorIdInput MakeColorIdInput() {
  ColorIdInput in;
  // About 250 000 faces, radius 100 (scan units).
  in.mesh = benchmesh::FromSim(SIM::MakeBumpySphereMesh(100.0, 6.0, 250, 500));
  const int cameras = 40;
  const double distance = 400.0, focal = 1000.0, cx = 640.0, cy = 360.0;
  // Cameras on a Fibonacci sphere, looking at the centre.
  struct Camera {
    Vector3 centre, right, up, forward;
  };
  std::vector<Camera> cams;
  for (int i = 0; i < cameras; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / cameras, r = std::sqrt(1 - z * z);
    const double a = i * RIR_PI * (3.0 - std::sqrt(5.0));
    Camera cam;
    cam.centre = Vector3(r * std::cos(a), r * std::sin(a), z) * distance;
    cam.forward = cam.centre * (-1.0 / distance);
    Vector3 helper = std::fabs(cam.forward.z) < 0.9 ? Vector3(0, 0, 1) : Vector3(1, 0, 0);
    cam.right = cam.forward.CrossProduct(helper);
    cam.right.Normalise();
    cam.up = cam.right.CrossProduct(cam.forward);
    cams.push_back(cam);
  }
  auto project = [&](int camera, const Vector3& p) {
    const Camera& cam = cams[camera];
    const Vector3 d = p - cam.centre;
    const double depth = d * cam.forward;
    return ImageColorId(camera, static_cast<int>(std::lround(cx + focal * (d * cam.right) / depth)),
                        static_cast<int>(std::lround(cy - focal * (d * cam.up) / depth)));
  };
  const int faces = in.mesh->GetTriangleCount();
  for (int f = 0; f < faces; ++f) {
    int v[3];
    in.mesh->GetTriangleVertexIds(f, v);
    const Vector3 a = in.mesh->GetVertexCoord(v[0]), b = in.mesh->GetVertexCoord(v[1]),
                  c = in.mesh->GetVertexCoord(v[2]);
    Vector3 n = (b - a).CrossProduct(c - a);
    n.Normalise();
    const Vector3 centroid = (a + b + c) / 3.0;
    int best = 0, second = 1;
    double bestScore = -2, secondScore = -2;
    for (int k = 0; k < cameras; ++k) {
      Vector3 toCam = cams[k].centre - centroid;
      toCam.Normalise();
      const double score = n * toCam;
      if (score > bestScore) {
        second = best, secondScore = bestScore;
        best = k, bestScore = score;
      } else if (score > secondScore) {
        second = k, secondScore = score;
      }
    }
    for (int k = 0; k < 3; ++k) {
      const int camera = (f % 10 == 9 && k == 2) ? second : best;
      in.corners.push_back(static_cast<int>(in.ids.size()));
      in.ids.push_back(project(camera, in.mesh->GetVertexCoord(v[k])));
    }
  }
  return in;
}

void BM_ColorIdAtlas(benchmark::State& state) {
  static ColorIdInput in = MakeColorIdInput();
  const int previous = GetThreadCount();
  SetThreadCount(1);
  std::vector<double> uv;
  std::vector<int> faceIds;
  for (auto _ : state) {
    const int res =
        UnfoldMesh::GenerateUVAtlasByImageColorId(in.mesh.get(), in.ids, in.corners, &uv, &faceIds);
    if (res != 0) state.SkipWithError("GenerateUVAtlasByImageColorId failed");
  }
  // The split and the charts, from one run of the two steps.
  detail::ColorIdCharts charts;
  double t0 = Profiler::GetTime();
  detail::BuildImageColorIdCharts(in.mesh.get(), in.ids, in.corners, &charts);
  const double build = Profiler::GetTime() - t0;
  std::vector<ITriMesh*> list;
  int single = 0;
  for (const auto& m : charts.meshes) {
    list.push_back(m.get());
    single += m->GetTriangleCount() == 1;
  }
  t0 = Profiler::GetTime();
  UnfoldMesh::PackUVAtlas(list, false, charts.texCoords);
  const double pack = Profiler::GetTime() - t0;
  SetThreadCount(previous);

  double area = 0, minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
  for (size_t f = 0; f + 2 < faceIds.size(); f += 3) {
    const int a = faceIds[f], b = faceIds[f + 1], c = faceIds[f + 2];
    area += 0.5 * std::fabs((uv[2 * b] - uv[2 * a]) * (uv[2 * c + 1] - uv[2 * a + 1]) -
                            (uv[2 * b + 1] - uv[2 * a + 1]) * (uv[2 * c] - uv[2 * a]));
  }
  for (size_t i = 0; i + 1 < uv.size(); i += 2) {
    minU = std::min(minU, uv[i]), maxU = std::max(maxU, uv[i]);
    minV = std::min(minV, uv[i + 1]), maxV = std::max(maxV, uv[i + 1]);
  }
  const double spanned = std::max(maxU - minU, maxV - minV);
  state.counters["faces"] = in.mesh->GetTriangleCount();
  state.counters["build_s"] = build;
  state.counters["pack_s"] = pack;
  state.counters["charts"] = static_cast<double>(charts.meshes.size());
  state.counters["single_share"] = static_cast<double>(single) / charts.meshes.size();
  state.counters["fill"] = area / (spanned * spanned);
}
BENCHMARK(BM_ColorIdAtlas)->Unit(benchmark::kMillisecond)->Iterations(3);

// The default atlas (36 charts, 2 threads) on the same held sphere, with the fast path run
// once beside it: their times, the speed-up of the fast path, and for both the chart count,
// the share of single-triangle charts and the fill ratio of the square the layout spans.
void BM_ColorIdVersusUVAtlas(benchmark::State& state) {
  static ColorIdInput in = MakeColorIdInput();
  const int previous = GetThreadCount();
  std::vector<double> uv, fastUv;
  std::vector<int> faceIds, fastIds;
  double atlasSeconds = 0;
  for (auto _ : state) {
    SetThreadCount(2);
    const double start = Profiler::GetTime();
    const int res =
        UnfoldMesh::GenerateUVAtlas(in.mesh.get(), 36, &uv, &faceIds, true, false, false, nullptr);
    atlasSeconds = Profiler::GetTime() - start;
    if (res != 0) state.SkipWithError("GenerateUVAtlas failed");
  }
  SetThreadCount(1);
  const double start = Profiler::GetTime();
  UnfoldMesh::GenerateUVAtlasByImageColorId(in.mesh.get(), in.ids, in.corners, &fastUv, &fastIds);
  const double fastSeconds = Profiler::GetTime() - start;
  SetThreadCount(previous);
  const benchatlas::AtlasQuality atlas = benchatlas::MeasureAtlas(*in.mesh, uv, faceIds);
  const benchatlas::AtlasQuality fast = benchatlas::MeasureAtlas(*in.mesh, fastUv, fastIds);
  state.counters["atlas_s"] = atlasSeconds;
  state.counters["colorid_s"] = fastSeconds;
  state.counters["colorid_speedup"] = atlasSeconds / fastSeconds;
  state.counters["atlas_charts"] = atlas.charts;
  state.counters["colorid_charts"] = fast.charts;
  state.counters["atlas_single_share"] = atlas.singleShare;
  state.counters["colorid_single_share"] = fast.singleShare;
  state.counters["atlas_fill"] = atlas.fillSpanned;
  state.counters["colorid_fill"] = fast.fillSpanned;
}
BENCHMARK(BM_ColorIdVersusUVAtlas)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
