// Texture images and seam levelling on a synthetic layout (a 500 x 500-cell grid whose
// (u, v) are its plane coordinates, 500 000 faces) at 2048 x 2048.
//  - Rasterising from 8 reference images of 1280 x 720 (the grid in 4 x 2 blocks, one image
//    each), nearest and bilinear, on one core (taskset -c 0), beside a plain loop writing every
//    covered texel once from a precomputed texel-to-pixel list, and the growth of 9 rings.
//  - Levelling with corners from 4 images (quadrants, each with its own brightness), on two
//    cores (taskset -c 0,1), beside the three bare Eigen solves on the same system; counters:
//    residual per channel, mean value step across the seams before and after, peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/TextureImage.h"
#include "geometry/texture/OptimiseTexture.h"
// The benchmark is the one user of the levelling internals outside their folder: it times the
// bare solves on the very system the operation builds.
#include "geometry/texture/detail/LevellingSystem.h"

using namespace RIR;

namespace {

constexpr int kCells = 500;  // 2 * 500 * 500 faces
constexpr int kTex = 2048;
constexpr int kImgW = 1280, kImgH = 720;

struct Layout {
  std::vector<double> uv;     // one pair per vertex
  std::vector<int> faces;     // vertex ids
  std::vector<ImageColorId> ids;
  std::vector<std::vector<Color4>> images;
  std::vector<int> infos;
};

// Which of the 4 x 2 blocks (image) a grid vertex belongs to, and its pixel in that image.
ImageColorId BlockPixel(int x, int y) {
  const int bx = std::min(x * 4 / (kCells + 1), 3), by = std::min(y * 2 / (kCells + 1), 1);
  const double fx = (x - bx * (kCells + 1) / 4.0) / ((kCells + 1) / 4.0);
  const double fy = (y - by * (kCells + 1) / 2.0) / ((kCells + 1) / 2.0);
  return ImageColorId(by * 4 + bx, static_cast<int>(fx * (kImgW - 1)), static_cast<int>(fy * (kImgH - 1)));
}

const Layout& GetLayout() {
  static Layout l = [] {
    Layout l;
    for (int y = 0; y <= kCells; ++y) {
      for (int x = 0; x <= kCells; ++x) {
        l.uv.push_back(static_cast<double>(x) / kCells);
        l.uv.push_back(static_cast<double>(y) / kCells);
        l.ids.push_back(BlockPixel(x, y));
      }
    }
    for (int y = 0; y < kCells; ++y) {
      for (int x = 0; x < kCells; ++x) {
        const int v = y * (kCells + 1) + x;
        l.faces.insert(l.faces.end(), {v, v + 1, v + kCells + 2, v, v + kCells + 2, v + kCells + 1});
      }
    }
    for (int i = 0; i < 8; ++i) {
      std::vector<Color4> px(static_cast<size_t>(kImgW) * kImgH);
      for (int y = 0; y < kImgH; ++y) {
        for (int x = 0; x < kImgW; ++x) {
          px[static_cast<size_t>(y) * kImgW + x] = Color4((x * 7 + i * 31) & 255, (y * 5) & 255, (x ^ y) & 255, 255);
        }
      }
      l.images.push_back(std::move(px));
      l.infos.insert(l.infos.end(), {kImgW, kImgH});
    }
    return l;
  }();
  return l;
}

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_RasterRefImages(benchmark::State& state) {
  const Layout& l = GetLayout();
  const auto type = static_cast<TextureImage::InterpolationType>(state.range(0));
  const int passes = static_cast<int>(state.range(1));
  std::vector<Color4> tex;
  std::vector<int> tags;
  for (auto _ : state) {
    TextureImage::CreateTextureImageByRefImages(l.uv, l.faces, l.ids, l.images, l.infos, kTex, kTex, tex, &tags,
                                                passes, type);
    benchmark::DoNotOptimize(tex.data());
  }
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_RasterRefImages)
    ->ArgNames({"bilinear", "rings"})
    ->Args({0, 0})
    ->Args({0, 9})
    ->Args({1, 0})
    ->Args({1, 9})
    ->Unit(benchmark::kMillisecond);

// The floor: each covered texel written once from a precomputed (texel, image, pixel) list.
void BM_PlainCopyLoop(benchmark::State& state) {
  const Layout& l = GetLayout();
  std::vector<Color4> tex;
  std::vector<int> tags;
  TextureImage::CreateTextureImageByRefImages(l.uv, l.faces, l.ids, l.images, l.infos, kTex, kTex, tex, &tags, 0,
                                              TextureImage::Nearest);
  struct Entry {
    uint32_t texel;
    uint32_t image;
    uint32_t pixel;
  };
  std::vector<Entry> list;
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      if (tags[static_cast<size_t>(y) * kTex + x] < 2) continue;
      const ImageColorId id = BlockPixel(x * kCells / (kTex - 1), y * kCells / (kTex - 1));
      list.push_back({static_cast<uint32_t>(y * kTex + x), static_cast<uint32_t>(id.GetImageIndex()),
                      static_cast<uint32_t>(id.GetLocalY() * kImgW + id.GetLocalX())});
    }
  }
  std::vector<Color4> out(static_cast<size_t>(kTex) * kTex);
  for (auto _ : state) {
    for (const Entry& e : list) out[e.texel] = l.images[e.image][e.pixel];
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["texels"] = static_cast<double>(list.size());
}
BENCHMARK(BM_PlainCopyLoop)->Unit(benchmark::kMillisecond);

// Levelling: a 500 000-face grid mesh whose quadrants come from 4 images of different
// brightness, its texture rasterised from the corner colours.
struct LevelScene {
  TriMesh mesh;
  std::vector<double> uv;  // 6 per face
  std::vector<Color4> colors;
  std::vector<int> images;
  std::vector<Color4> texture;
};

const LevelScene& GetLevelScene() {
  static LevelScene* s = [] {
    auto* s = new LevelScene;
    for (int y = 0; y <= kCells; ++y) {
      for (int x = 0; x <= kCells; ++x) s->mesh.InsertVertex(Vector3(x, y, 0));
    }
    for (int y = 0; y < kCells; ++y) {
      for (int x = 0; x < kCells; ++x) {
        const int v = y * (kCells + 1) + x;
        const int q = (x < kCells / 2 ? 0 : 1) + (y < kCells / 2 ? 0 : 2);
        const int tris[2][3] = {{v, v + 1, v + kCells + 2}, {v, v + kCells + 2, v + kCells + 1}};
        for (const auto& t : tris) {
          s->mesh.InsertTriangle(t[0], t[1], t[2]);
          for (int k = 0; k < 3; ++k) {
            const int vx = t[k] % (kCells + 1), vy = t[k] / (kCells + 1);
            s->uv.push_back(static_cast<double>(vx) / kCells);
            s->uv.push_back(static_cast<double>(vy) / kCells);
            // A gentle gradient over the surface plus the image's own brightness.
            const double value = 0.45 + 0.1 * q + 0.15 * vx / kCells;
            s->colors.push_back(Color4::Vector3ToColor4(ConvertHSV2RGB(Vector3(30 + 20.0 * vy / kCells, 0.5, value))));
            s->images.push_back(q);
          }
        }
      }
    }
    std::vector<int> ids(s->colors.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
    TextureImage::CreateTextureImageByVertexColors(s->uv, ids, s->colors, kTex, kTex, s->texture, nullptr, -1);
    return s;
  }();
  return *s;
}

// Mean value step across the quadrant seams (texel pairs two apart around the middle lines).
double SeamStep(const std::vector<Color4>& t) {
  auto value = [&](int x, int y) { return ConvertRGB2HSV(Color4::Color4ToVector3(t[static_cast<size_t>(y) * kTex + x]))[2]; };
  const int mid = (kTex - 1) / 2;
  double sum = 0;
  int n = 0;
  for (int i = 16; i < kTex - 16; ++i) {
    if (std::abs(i - mid) < 16) continue;
    sum += std::fabs(value(mid + 4, i) - value(mid - 4, i)) + std::fabs(value(i, mid + 4) - value(i, mid - 4));
    n += 2;
  }
  return sum / n;
}

void BM_TuneTextureImageColor(benchmark::State& state) {
  const LevelScene& s = GetLevelScene();
  std::vector<Color4> tex;
  for (auto _ : state) {
    state.PauseTiming();
    tex = s.texture;
    state.ResumeTiming();
    OptimiseTexture::TuneTextureImageColor(&s.mesh, s.uv, s.colors, s.images, kTex, kTex, tex,
                                           Vector3(0.1, 0.5, 0.5));
  }
  state.counters["step_before"] = SeamStep(s.texture);
  state.counters["step_after"] = SeamStep(tex);
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_TuneTextureImageColor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eigen's solver alone: the three channels' 100-iteration solves on the operation's system.
void BM_BareSolves(benchmark::State& state) {
  const LevelScene& s = GetLevelScene();
  detail::LevellingSystem sys;
  detail::BuildLevellingSystem(&s.mesh, s.colors, s.images, Vector3(0.1, 0.5, 0.5), sys);
  double residual[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) {
      Eigen::LeastSquaresConjugateGradient<detail::LevellingMatrix> cg;
      cg.setMaxIterations(100);
      cg.compute(sys.A);
      Eigen::Map<const Eigen::VectorXd> b(sys.rhs[c].data(), static_cast<Eigen::Index>(sys.rhs[c].size()));
      Eigen::VectorXd x = cg.solveWithGuess(b, Eigen::VectorXd::Zero(sys.A.cols()));
      residual[c] = cg.error();
      benchmark::DoNotOptimize(x.data());
    }
  }
  state.counters["rows"] = static_cast<double>(sys.A.rows());
  state.counters["unknowns"] = static_cast<double>(sys.A.cols());
  state.counters["residual_h"] = residual[0];
  state.counters["residual_s"] = residual[1];
  state.counters["residual_v"] = residual[2];
}
BENCHMARK(BM_BareSolves)->Unit(benchmark::kMillisecond)->UseRealTime();

// The system assembly alone (variables, patches, rows, matrix).
void BM_BuildSystem(benchmark::State& state) {
  const LevelScene& s = GetLevelScene();
  for (auto _ : state) {
    detail::LevellingSystem sys;
    detail::BuildLevellingSystem(&s.mesh, s.colors, s.images, Vector3(0.1, 0.5, 0.5), sys);
    benchmark::DoNotOptimize(sys.A.valuePtr());
  }
}
BENCHMARK(BM_BuildSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
