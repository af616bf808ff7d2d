// Texture colour ids on synthetic data: a wavy surface seen by a pinhole camera (grid cloud,
// 60 % valid), a height-field mesh over it, and candidate lists for the fusion. Run under
// `taskset -c 0,1`.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/GraphLabelTool.h"
#include "geometry/texture/OptimiseTexture.h"

using namespace RIR;

namespace {

// Depth of the wavy surface at lateral position (x, y): 300 plus at most 8. At x = 0 it is exactly
// 300 for any y.
double Surface(double x, double y) { return 300.0 + 8.0 * std::sin(x / 15.0) * std::cos(y / 20.0); }

// ids[k] is the image pixel of point k of cloud. density is the measured point density times ten,
// as passed to the projection.
struct Frame {
  std::unique_ptr<PointCloud> cloud;
  std::vector<ImageColorId> ids;
  double density = 0;
};

// Grid cloud of a w x h camera (focal 1.5 w) looking at the surface, 60 % of the pixels valid.
Frame MakeFrame(int w, int h) {
  Frame f;
  // Fixed seed, so a frame of a given size is the same on every run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  const double focal = 1.5 * w;
  std::vector<Vector3> coords, normals;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Draws above 0.6 skip the pixel, so about 60 % of the pixels give a point.
      if (u(rng) > 0.6) continue;
      // Intersect the ray with the surface by a few fixed-point steps.
      double rx = (x - w / 2.0) / focal, ry = (y - h / 2.0) / focal, z = 300;
      // Starting at depth 300, each step re-reads the surface depth at the ray's point for the
      // current depth. The stored point (rx z, ry z, z) lies on the ray whatever z the steps end
      // at.
      for (int k = 0; k < 5; ++k) z = Surface(rx * z, ry * z);
      coords.emplace_back(rx * z, ry * z, z);
      // Same index as the point just added: image 0, pixel (x, y).
      f.ids.emplace_back(0, x, y);
    }
  f.cloud = std::make_unique<PointCloud>(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
  PointCloudNormal::Compute(f.cloud.get(), nullptr, true, 9, nullptr);
  PointCloudPointList list(f.cloud.get());
  CalculatePointListDensity(&list, 5, f.density);
  f.density *= 10;
  return f;
}

// n x n vertex height field over the camera's view at depth 300 (half width 100).
std::unique_ptr<TriMesh> MakeMesh(int n) {
  auto mesh = std::make_unique<TriMesh>();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The camera's half width at depth 300 is 300 * (w/2) / (1.5 w) = 100. Its half height is
      // 100 * h / w = 62.5 for h = 5w/8, so the mesh's ±65 reaches slightly past the view.
      double x = -100 + 200.0 * i / (n - 1), y = -65 + 130.0 * j / (n - 1);
      mesh->InsertVertex(Vector3(x, y, Surface(x, y)));
    }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      // a is the cell's upper-left vertex. Both triangles share the diagonal a to a+n+1; for n = 3
      // and cell (0,0) they are (0,4,1) and (0,3,4).
      int a = i + n * j;
      mesh->InsertTriangle(a, a + n + 1, a + 1);
      mesh->InsertTriangle(a, a + n, a + n + 1);
    }
  mesh->UpdateNormal();
  // Toward the camera at the origin.
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    Vector3 nv = mesh->GetVertexNormal(v);
    // A positive dot product with the position means the normal points away from the origin, so it
    // is flipped.
    if (nv * mesh->GetVertexCoord(v) > 0) mesh->SetVertexNormal(v, -nv);
  }
  return mesh;
}

void BM_Projection(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w * 5 / 8;
  const int n = static_cast<int>(state.range(1));
  SetThreadCount(static_cast<int>(state.range(2)));
  // The caches live across calls, so each frame width and vertex count is built once for all
  // argument combinations, before any timed loop.
  static std::map<int, Frame> frames;
  static std::map<int, std::unique_ptr<TriMesh>> meshes;
  if (!frames.count(w)) frames[w] = MakeFrame(w, h);
  if (!meshes.count(n)) meshes[n] = MakeMesh(n);
  const Frame& f = frames[w];
  std::vector<std::pair<int, ImageColorId>> out;
  for (auto _ : state) {
    OptimiseTexture::ProjectImageColorIdToMesh(f.cloud.get(), nullptr, f.ids, f.density,
                                               meshes[n].get(), false, out);
    benchmark::DoNotOptimize(out.data());
  }
  // out is reused across iterations, so the count is that of the last projection.
  state.counters["pairs"] = static_cast<double>(out.size());
  state.counters["vertices"] = n * n;
  SetThreadCount(0);
}
// 317^2 ~ 100,000 and 708^2 ~ 500,000 vertices.
BENCHMARK(BM_Projection)
    ->ArgsProduct({{320, 640}, {317, 708}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 500,000 vertices, about 5 % of corners missing in 200 round patches, one image.
void BM_Interpolation(benchmark::State& state) {
  const int n = 708;
  auto mesh = MakeMesh(n);
  std::mt19937 rng(5);
  // One flag per vertex, indexed i + n j like the mesh vertices.
  std::vector<char> missing(n * n, 0);
  const int radius = 7;  // 200 discs of ~150 vertices: ~6 % of the vertices
  for (int p = 0; p < 200; ++p) {
    // Centres from radius+1 to n-radius-2 keep every disc at least one vertex inside the grid
    // edge.
    int ci = std::uniform_int_distribution<int>(radius + 1, n - radius - 2)(rng);
    int cj = std::uniform_int_distribution<int>(radius + 1, n - radius - 2)(rng);
    for (int j = -radius; j <= radius; ++j)
      for (int i = -radius; i <= radius; ++i)
        if (i * i + j * j <= radius * radius) missing[(ci + i) + n * (cj + j)] = 1;
  }
  std::vector<ImageColorId> pool0(n * n);
  // Vertex v's id is image 0, pixel (v % n, v / n), so a vertex id also indexes pool.
  for (int v = 0; v < n * n; ++v) pool0[v].Set(0, v % n, v / n);
  std::vector<int> faces0;
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    int tri[3];
    mesh->GetTriangleVertexIds(t, tri);
    // Three entries per triangle: -1 for a flagged corner, otherwise the vertex id.
    for (int k = 0; k < 3; ++k) faces0.push_back(missing[tri[k]] ? -1 : tri[k]);
  }
  SetThreadCount(1);
  for (auto _ : state) {
    // The interpolation gets pool and faces by reference, so each timed call starts from fresh
    // copies, made outside the timed region.
    state.PauseTiming();
    std::vector<ImageColorId> pool = pool0;
    std::vector<int> faces = faces0;
    state.ResumeTiming();
    OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), pool, faces);
  }
  SetThreadCount(0);
}
BENCHMARK(BM_Interpolation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 100,000-node grid, random node costs, Potts-like pair costs; range(0) labels, one pass.
void BM_GraphLabelTool(benchmark::State& state) {
  const int side = 316, labels = static_cast<int>(state.range(0));
  const int nodes = side * side;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> cost(static_cast<size_t>(nodes) * labels);
  // Node costs are uniform in [0, 10), stored at p * labels + l.
  for (double& c : cost) c = 10 * u(rng);
  double e0 = 0, e1 = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GraphLabelTool tool;
    tool.Init(nodes, labels);
    for (int p = 0; p < nodes; ++p)
      for (int l = 0; l < labels; ++l) tool.AddNodeWeight(p, l, cost[p * labels + l]);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const int p = x + side * y;
        // Right and lower neighbours only, so each grid edge is added once; -1 marks a border
        // where there is none. That gives 2 * 316 * 315 = 199,080 edges.
        for (int q : {x + 1 < side ? p + 1 : -1, y + 1 < side ? p + side : -1}) {
          if (q < 0) continue;
          for (int l = 0; l < labels; ++l)
            for (int m = 0; m < labels; ++m)
              if (l != m) tool.AddPairWeight(p, q, l, m, 3.0);
        }
      }
    // With every node at label 0, no pair term applies, so the first energy is the sum of the
    // label-0 node costs.
    tool.InitLable(std::vector<int>(nodes, 0));
    e0 = tool.GetEnergy();
    state.ResumeTiming();
    // Only this single optimisation pass is timed; building the tool and reading the energies are
    // paused.
    tool.Optimise(1);
    state.PauseTiming();
    e1 = tool.GetEnergy();
    state.ResumeTiming();
  }
  state.counters["energyBefore"] = e0;
  state.counters["energyAfterPass"] = e1;
}
// 2 labels: one swap, that is one max-flow over the whole grid (the unit of the pass time).
BENCHMARK(BM_GraphLabelTool)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Fusion on ~300,000 faces (388^2 vertices) with 60 images, 5 candidates per vertex.
void BM_Fusion(benchmark::State& state) {
  const int n = 388, imageCount = 60, w = 320, h = 200;
  static std::unique_ptr<TriMesh> mesh = MakeMesh(n);
  static std::vector<std::vector<ImageColorId>> lists;
  static std::vector<std::vector<Color4>> images;
  static std::vector<int> infos;
  if (lists.empty()) {
    lists.resize(n * n);
    for (int v = 0; v < n * n; ++v) {
      const int i = v % n, j = v / n;
      // Images tile the mesh in overlapping bands: vertex sees 5 neighbouring images.
      const int base = (i * 12 / n) + 12 * (j * 5 / n);
      for (int k = 0; k < 5; ++k) {
        const int image = (base + k * 7) % imageCount;
        // Pixel coordinates wrap at the 320 x 200 image size.
        lists[v].emplace_back(image, (i * 3 + k * 11) % w, (j * 2 + k * 5) % h);
      }
      std::sort(lists[v].begin(), lists[v].end(), [](const ImageColorId& a, const ImageColorId& b) {
        return a.GetImageIndex() < b.GetImageIndex();
      });
    }
    std::mt19937 rng(4);
    for (int i = 0; i < imageCount; ++i) {
      images.emplace_back(w * h);
      for (Color4& c : images.back())
        c = Color4(static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()), 128, 255);
      // infos holds a width and a height for each image, in image order.
      infos.push_back(w);
      infos.push_back(h);
    }
  }
  // The argument 0, 1 or 2 is passed straight through as the fusion type.
  const int type = static_cast<int>(state.range(0));
  SetThreadCount(2);
  std::vector<ImageColorId> pool;
  std::vector<int> faces;
  for (auto _ : state)
    OptimiseTexture::FuseImageColorIds(mesh.get(), lists, pool, faces,
                                       static_cast<FuseImageColorIdType>(type), nullptr, &images,
                                       &infos, nullptr);
  state.counters["faces"] = mesh->GetTriangleCount();
  state.counters["pool"] = static_cast<double>(pool.size());
  SetThreadCount(0);
}
BENCHMARK(BM_Fusion)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
