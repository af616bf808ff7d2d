/*
 * Tests TuneTextureImageColor on small synthetic scenes and checks the sparse least-squares CG
 * solver. In each scene a vertex grid has faces on either side of a chosen column that carry
 * different corner colours and image ids. The texture is painted from those corner colours, except
 * in the hue test, which fills it by hand. The texture tests check that small value steps across a
 * seam shrink and sharp steps stay. They also check that separate pieces keep their own mean, that
 * hue shifts past 360 degrees are left alone while those below 0 clamp, and that bad input returns
 * an error code, logs a message and leaves the texture untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/texture/TextureImage.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/detail/LeastSquareCGSolver.h"

using RIR::testsupport::LogCapture;

using RIR::Color4;
using RIR::Vector3;

namespace {

// The sharpColorDiff passed to every call. The cases below act as if the components are
// per-channel thresholds in hue, saturation, value order, with hue in turns. A 0.12-turn hue step
// exceeds 0.1 and is kept, a 0.2 value step is under 0.5 and is levelled, and a 0.6 value step is
// kept. InputChecks shows that components of 1.5 or -0.1 are rejected.
const Vector3 kDefaultSharp(0.1, 0.5, 0.5);

// Hue is in degrees (the cases use 355 and 100 + 0.12 * 360), and saturation and value are
// fractions.
Color4 FromHsv(double h, double s, double v) {
  return Color4::Vector3ToColor4(RIR::ConvertHSV2RGB(Vector3(h, s, v)));
}

// An n x n vertex grid over the unit square (optionally shifted in u, scaled by `size`),
// two triangles per cell; its uv are the plane coordinates. Faces left of column `split`
// take image 0 and colour `left`, the others image 1 and `right`, so the split column's
// vertices carry a seam.
struct SeamScene {
  // Accumulates over AddGrid calls, so two grids give two vertex-disjoint pieces in one mesh.
  RIR::TriMesh mesh;
  // Six doubles per face, one uv pair per corner rather than per vertex, so seam corners can
  // differ.
  std::vector<double> uv;
  // One entry per face corner, in the same order as uv.
  std::vector<Color4> cornerColors;
  // One image id per face corner, so the seam is where these ids change.
  std::vector<int> cornerImages;
  std::vector<int> faceHalf;  // 0 left, 1 right

  void AddGrid(int n, int split, double u0, double size, Color4 left, Color4 right, int leftImage = 0,
               int rightImage = 1) {
    // Offsets the new grid's vertex ids past any earlier grid.
    const int base = mesh.GetVertexCount();
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) mesh.InsertVertex(Vector3(x, y, 0));
    }
    auto vid = [&](int x, int y) { return base + y * n + x; };
    for (int y = 0; y + 1 < n; ++y) {
      for (int x = 0; x + 1 < n; ++x) {
        // Each cell is cut along its (x,y)-(x+1,y+1) diagonal into two triangles with the same
        // winding.
        const int tris[2][3][2] = {{{x, y}, {x + 1, y}, {x + 1, y + 1}}, {{x, y}, {x + 1, y + 1}, {x, y + 1}}};
        for (const auto& t : tris) {
          mesh.InsertTriangle(vid(t[0][0], t[0][1]), vid(t[1][0], t[1][1]), vid(t[2][0], t[2][1]));
          // The half is chosen by cell column. With n = 17 and split = 8, cells 0..7 are left, so
          // vertex column 8 (u = 0.5) is the seam. A split of n or more puts every cell on the
          // left.
          const int half = x < split ? 0 : 1;
          faceHalf.push_back(half);
          for (const auto& c : t) {
            // For example, with n = 9, u0 = 0.55 and size = 0.45, vertex column 4 gets u = 0.55 +
            // 0.45 * 4 / 8 = 0.775.
            uv.push_back(u0 + size * c[0] / (n - 1));
            uv.push_back(size * c[1] / (n - 1));
            cornerColors.push_back(half == 0 ? left : right);
            cornerImages.push_back(half == 0 ? leftImage : rightImage);
          }
        }
      }
    }
  }

  // A texture with each face in its corner colour; the growth fills the texels on edges.
  std::vector<Color4> Texture(int w, int h) const {
    // Identity corner ids: corner i uses uv pair i and colour i, so no two corners share an entry.
    std::vector<int> ids(cornerColors.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
    std::vector<Color4> tex;
    RIR::TextureImage::CreateTextureImageByVertexColors(uv, ids, cornerColors, w, h, tex, nullptr, -1);
    return tex;
  }
};

double ValueAt(const std::vector<Color4>& tex, int w, int x, int y) {
  // Index 2 of the HSV result is the value, in [0, 1], read from the row-major texel (x, y).
  return RIR::ConvertRGB2HSV(Color4::Color4ToVector3(tex[y * w + x]))[2];
}

// Mean value step between the texel columns either side of texel column `x`.
double SeamStep(const std::vector<Color4>& tex, int w, int x, int y0, int y1) {
  double sum = 0;
  // Compares the texels two columns either side of x and skips the immediate neighbours. With w =
  // 129 and x = 64, this reads columns 62 and 66.
  for (int y = y0; y < y1; ++y) sum += std::fabs(ValueAt(tex, w, x + 2, y) - ValueAt(tex, w, x - 2, y));
  return sum / (y1 - y0);
}

// Texels the texture covered (alpha 255) are equal; the levelling rewrites the others as opaque.
bool SameCovered(const std::vector<Color4>& after, const std::vector<Color4>& before) {
  if (after.size() != before.size()) return false;
  for (size_t i = 0; i < after.size(); ++i) {
    // Only texels opaque in `before` are compared, so the texels the levelling turns opaque do not
    // fail the check.
    if (before[i].a == 255 && after[i] != before[i]) return false;
  }
  return true;
}

}  // namespace

TEST(TuneTextureImageColor, OneImageLeavesTheTextureUnchanged) {
  SeamScene scene;
  // Split 9 with n = 9 leaves no cell on the right, and both image ids are 0. The single-image
  // input must return 0 with covered texels unchanged.
  scene.AddGrid(9, 9, 0, 1, FromHsv(30, 0.4, 0.5), FromHsv(30, 0.4, 0.5), 0, 0);
  std::vector<Color4> tex = scene.Texture(64, 64);
  const std::vector<Color4> before = tex;
  ASSERT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(&scene.mesh, scene.uv, scene.cornerColors,
                                                        scene.cornerImages, 64, 64, tex, kDefaultSharp),
            0);
  EXPECT_TRUE(SameCovered(tex, before));
}

TEST(TuneTextureImageColor, SmallStepsLevelledSharpStepsKept) {
  struct Case {
    const char* name;
    Color4 left, right;
    bool levelled;
  };
  const Case cases[] = {
      {"value step 0.2", FromHsv(200, 0.5, 0.4), FromHsv(200, 0.5, 0.6), true},
      {"value step 0.6", FromHsv(200, 0.5, 0.2), FromHsv(200, 0.5, 0.8), false},
      {"hue step 0.12", FromHsv(100, 0.6, 0.6), FromHsv(100 + 0.12 * 360, 0.6, 0.6), false},
  };
  for (const Case& c : cases) {
    SeamScene scene;
    scene.AddGrid(17, 8, 0, 1, c.left, c.right);
    // The seam at u = 0.5 maps to texel 0.5 * (129 - 1) = 64.
    const int w = 129;  // texel column 64 is the seam
    std::vector<Color4> tex = scene.Texture(w, w);
    const std::vector<Color4> before = tex;
    ASSERT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(&scene.mesh, scene.uv, scene.cornerColors,
                                                          scene.cornerImages, w, w, tex, kDefaultSharp),
              0)
        << c.name;
    if (c.levelled) {
      // Rows 8..119 stay clear of the grid's top and bottom borders.
      const double stepBefore = SeamStep(before, w, 64, 8, 120);
      const double stepAfter = SeamStep(tex, w, 64, 8, 120);
      // Shows that the painted texture really carries the 0.2 value step before tuning.
      EXPECT_NEAR(stepBefore, 0.2, 0.01);
      // Levelled means the step drops below a quarter of its original size.
      EXPECT_LT(stepAfter, 0.25 * stepBefore) << c.name;
    } else {
      // The kept channel has target 0 across the seam; the byte rounding of the other
      // channels' corner colours still gives them steps far below a grey level or two.
      int largest = 0;
      for (size_t i = 0; i < tex.size(); ++i) {
        if (before[i].a != 255) continue;
        for (int ch = 0; ch < 3; ++ch) largest = std::max(largest, std::abs(tex[i][ch] - before[i][ch]));
      }
      EXPECT_LE(largest, 2) << c.name;
    }
  }
}

TEST(TuneTextureImageColor, TwoPiecesEachLevelledAroundTheirOwnMean) {
  SeamScene scene;
  // The first piece spans u in [0, 0.45] with images 0 and 1. The second spans [0.55, 1.0] with
  // images 2 and 3, so the pieces share no image.
  scene.AddGrid(9, 4, 0.0, 0.45, FromHsv(60, 0.5, 0.3), FromHsv(60, 0.5, 0.45));
  scene.AddGrid(9, 4, 0.55, 0.45, FromHsv(60, 0.5, 0.7), FromHsv(60, 0.5, 0.85), 2, 3);
  // Seam u values are 0.45 * 4 / 8 = 0.225 and 0.55 + 0.225 = 0.775. At w = 201, these give texel
  // columns 0.225 * 200 = 45 and 0.775 * 200 = 155.
  const int w = 201;
  std::vector<Color4> tex = scene.Texture(w, w);
  const std::vector<Color4> before = tex;
  ASSERT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(&scene.mesh, scene.uv, scene.cornerColors,
                                                        scene.cornerImages, w, w, tex, kDefaultSharp),
            0);
  // Seams at texel columns 45 and 155.
  for (int seam : {45, 155}) {
    // Rows 5..84 lie inside the pieces, whose v runs only up to 0.45, which is texel row 90.
    EXPECT_LT(SeamStep(tex, w, seam, 5, 85), 0.3 * SeamStep(before, w, seam, 5, 85)) << seam;
  }
  // Each piece keeps its own mean brightness: no anchor ties one piece to the other.
  auto meanValue = [&](const std::vector<Color4>& t, int x0, int x1) {
    double sum = 0;
    int n = 0;
    // Rows 2..87 and the given columns keep inside one piece and cover both of its halves.
    for (int y = 2; y < 88; ++y) {
      for (int x = x0; x < x1; ++x, ++n) sum += ValueAt(t, w, x, y);
    }
    return sum / n;
  };
  EXPECT_NEAR(meanValue(tex, 2, 88), meanValue(before, 2, 88), 0.02);
  EXPECT_NEAR(meanValue(tex, 112, 198), meanValue(before, 112, 198), 0.02);
}

TEST(TuneTextureImageColor, HueOverflowKeptAndUnderflowClamped) {
  // Corners step by 0.05 turns (18 degrees) between the halves, so the left half moves by
  // about +9 degrees and the right by about -9; the texels themselves sit at 355 and 4 degrees.
  SeamScene scene;
  scene.AddGrid(9, 4, 0, 1, FromHsv(100, 0.8, 0.8), FromHsv(118, 0.8, 0.8));
  const int w = 65;
  // The texture is built by hand here, not from corner colours. Columns below 32 sit at hue 355,
  // the rest at hue 4.
  std::vector<Color4> tex(w * w);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) tex[y * w + x] = x < 32 ? FromHsv(355, 0.8, 0.8) : FromHsv(4, 0.8, 0.8);
  }
  const std::vector<Color4> before = tex;
  ASSERT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(&scene.mesh, scene.uv, scene.cornerColors,
                                                        scene.cornerImages, w, w, tex, kDefaultSharp),
            0);
  // The texel at (4, 30) is in the left half.
  EXPECT_EQ(tex[30 * w + 4], before[30 * w + 4]);   // 355 + ~9 > 360: unchanged
  // The texel at (60, 30) is in the right half.
  EXPECT_EQ(tex[30 * w + 60], FromHsv(0, 0.8, 0.8));  // 4 - ~9 clamped to 0
}

TEST(TuneTextureImageColor, InputChecks) {
  SeamScene scene;
  scene.AddGrid(5, 2, 0, 1, FromHsv(10, 0.5, 0.5), FromHsv(10, 0.5, 0.6));
  RIR::TriMesh tiny;
  // Three vertices and one face fall under the vertexCount < 4 || faceCount < 2 early return,
  // which gives 0.
  for (int i = 0; i < 3; ++i) tiny.InsertVertex(Vector3(i, i * i, 0));
  tiny.InsertTriangle(0, 1, 2);
  std::vector<int> shortImages = scene.cornerImages;
  // One image id fewer than the 96 corners of the 5 x 5 grid's 32 faces.
  shortImages.pop_back();
  struct Case {
    const char* line;
    const RIR::ITriMesh* mesh;
    int w, h;
    // Kept apart from w and h so a texture size can disagree with the image size. For example,
    // 2048 * 2048 - 1 = 4194303.
    long long pixels;
    const std::vector<int>* images;
    Vector3 sharp;
    int result;
  };
  const Case cases[] = {
      {"TuneTextureImageColor: triMesh == NULL", nullptr, 64, 64, 64 * 64, &scene.cornerImages, kDefaultSharp, -2},
      {"vertexCount < 4 || faceCount < 2, no need to tune image color", &tiny, 64, 64, 64 * 64,
       &scene.cornerImages, kDefaultSharp, 0},
      {"imageWidth * imageHeight != textureColors.size, 2048 * 2048 != 4194303", &scene.mesh, 2048, 2048,
       2048 * 2048 - 1, &scene.cornerImages, kDefaultSharp, -2},
      {"imageWidth < 8 || imageHeight < 8, return RIR_NO_ERROR", &scene.mesh, 7, 2048, 7 * 2048,
       &scene.cornerImages, kDefaultSharp, 0},
      {"faceVertexImageIds.size() = 95, faceVertexColors.size() = 96, textureCoords.size() = 192, faceCount = 32",
       &scene.mesh, 64, 64, 64 * 64, &shortImages, kDefaultSharp, -2},
      {"invalid sharpColorDiff: 0.1 1.5 0.5", &scene.mesh, 64, 64, 64 * 64, &scene.cornerImages,
       Vector3(0.1, 1.5, 0.5), -2},
      {"invalid sharpColorDiff: -0.1 0.5 0.5", &scene.mesh, 64, 64, 64 * 64, &scene.cornerImages,
       Vector3(-0.1, 0.5, 0.5), -2},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // An opaque uniform texture, so any write on a failing or early-return path would show in the
    // last check.
    std::vector<Color4> tex(static_cast<size_t>(c.pixels), Color4(40, 50, 60, 255));
    const std::vector<Color4> before = tex;
    EXPECT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(c.mesh, scene.uv, scene.cornerColors, *c.images,
                                                          c.w, c.h, tex, c.sharp),
              c.result)
        << c.line;
    // Each case must log its own message, including the cases that return 0.
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    // The texture must be untouched on every path in this table, including those that return 0.
    EXPECT_TRUE(tex == before) << c.line;
  }
}

TEST(LeastSquareSparseCGSolver, CappedIterateAcceptedFailuresReported) {
  // A 40-unknown chain x_i - x_{i+1} = 1 with x_0 = 0: CG needs many iterations.
  const int n = 40;
  std::vector<Eigen::Triplet<double>> t;
  std::vector<double> b;
  for (int i = 0; i + 1 < n; ++i) {
    t.emplace_back(i, i, 1.0);
    t.emplace_back(i, i + 1, -1.0);
    b.push_back(1.0);
  }
  t.emplace_back(n - 1, 0, 1.0);
  b.push_back(0.0);
  RIR::detail::SparseColumnMatrix A(n, n);
  A.setFromTriplets(t.begin(), t.end());
  const std::vector<double> guess(n, 0.0);

  RIR::detail::LeastSquareSparseCGSolver solver;
  std::vector<double> x;
  // Solving before any Factorize returns -5.
  EXPECT_EQ(solver.Solve(b, &x, guess), -5);
  // An empty matrix is refused with -2.
  EXPECT_EQ(solver.Factorize(RIR::detail::SparseColumnMatrix(0, 0)), -2);
  ASSERT_EQ(solver.Factorize(A), 0);
  // A null output pointer also returns -5, even after a good Factorize.
  EXPECT_EQ(solver.Solve(b, nullptr, guess), -5);
  solver.SetMaxIteration(3);
  // Hitting the iteration cap still returns 0, giving the current iterate with a residual error
  // above 1e-6.
  ASSERT_EQ(solver.Solve(b, &x, guess), 0);
  EXPECT_EQ(solver.GetIterations(), 3);
  EXPECT_GT(solver.GetError(), 1e-6);
  ASSERT_EQ(x.size(), static_cast<size_t>(n));
  solver.SetMaxIteration(1000);
  ASSERT_EQ(solver.Solve(b, &x, guess), 0);
  // With enough iterations, the last unknown reaches -(n - 1) = -39.
  EXPECT_NEAR(x[n - 1], -(n - 1), 1e-6);

  // A right-hand side or a guess whose length differs from n returns -2.
  EXPECT_EQ(solver.Solve(std::vector<double>(n - 1, 1.0), &x, guess), -2);
  EXPECT_EQ(solver.Solve(b, &x, std::vector<double>(n + 1, 0.0)), -2);
  std::vector<double> bad = b;
  bad[3] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> kept = x;
  // A NaN in the right-hand side returns -3 and leaves the previous solution in x unchanged.
  EXPECT_EQ(solver.Solve(bad, &x, guess), -3);
  EXPECT_EQ(x, kept);
}
