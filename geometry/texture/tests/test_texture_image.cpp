/*
 * Tests the texture rasterisers in TextureImage: CreateTextureImageByVertexColors,
 * CreateTextureImageByRefImages and the growth step _ExpandImagePixels. Triangles are written in
 * texel positions and turned into (u, v) pairs by TexelUv. Each test then reads the output image
 * and the per-texel tag list. In these tests tag 0 means an untouched texel and 1 a texel filled
 * by growth. Tag 2 marks a texel rasterised from vertex colours or from a triangle that mixes
 * source images, while 3 and 4 mark triangles drawn wholly from reference image 0 or 1. The input
 * checks expect -2, a logged message and unchanged outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/testsupport/LogCapture.h"
#include "geometry/texture/TextureImage.h"

using RIR::testsupport::LogCapture;

using RIR::Color4;
using RIR::ImageColorId;
using RIR::TextureImage;

namespace {

// A triangle given in texel positions of a W x H texture, turned into (u, v) pairs.
std::vector<double> TexelUv(const std::vector<double>& texels, int w, int h) {
  std::vector<double> uv(texels.size());
  for (size_t i = 0; i < texels.size(); i += 2) {
    // Dividing by size - 1 maps texel 0 to 0 and the last texel to 1; on a 5-wide texture, texel 2
    // becomes u = 0.5.
    uv[i] = texels[i] / (w - 1);
    uv[i + 1] = texels[i + 1] / (h - 1);
  }
  return uv;
}

// Tags are stored row-major, w entries per row.
int Tag(const std::vector<int>& tags, int w, int x, int y) { return tags[y * w + x]; }

struct VertexRun {
  int result;
  std::vector<Color4> colors;
  std::vector<int> tags;
};

// With no ids given, each corner gets its own id 0..n-1. Every corner has the colour (200, 100,
// 50, 255), so each rasterised texel should carry exactly that colour.
VertexRun RunVertex(const std::vector<double>& texels, int w, int h, int passes,
                    std::vector<int> ids = {}) {
  std::vector<double> uv = TexelUv(texels, w, h);
  if (ids.empty()) {
    for (size_t i = 0; i < uv.size() / 2; ++i) ids.push_back(static_cast<int>(i));
  }
  std::vector<Color4> colors(uv.size() / 2, Color4(200, 100, 50, 255));
  VertexRun run;
  run.result = TextureImage::CreateTextureImageByVertexColors(uv, ids, colors, w, h, run.colors,
                                                              &run.tags, passes);
  return run;
}

// Largest chessboard distance from a growth texel (tag 1) to the nearest rasterised one.
int GrowthRings(const std::vector<int>& tags, int w, int h) {
  // Brute force over all texel pairs. best starts far above any real distance, so a growth texel
  // with no rasterised texel at all would stand out. The largest minimum over the growth texels is
  // the number of rings grown.
  int rings = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (Tag(tags, w, x, y) != 1) continue;
      int best = 1 << 20;
      for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
          if (Tag(tags, w, xx, yy) == 2) best = std::min(best, std::max(std::abs(xx - x), std::abs(yy - y)));
        }
      }
      rings = std::max(rings, best);
    }
  }
  return rings;
}

}  // namespace

TEST(TextureImageRaster, StrictInsideAndExclusiveUpperBounds) {
  // Right triangle (0,0) (4,0) (0,4) on a 5 x 5 texture, no growth.
  VertexRun run = RunVertex({0, 0, 4, 0, 0, 4}, 5, 5, 0);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(Tag(run.tags, 5, 1, 1), 2);
  EXPECT_EQ(run.colors[1 * 5 + 1], Color4(200, 100, 50, 255));
  EXPECT_EQ(Tag(run.tags, 5, 2, 2), 0);  // on the hypotenuse
  EXPECT_EQ(Tag(run.tags, 5, 1, 0), 0);  // on the lower edge
  EXPECT_EQ(Tag(run.tags, 5, 0, 1), 0);  // on the left edge
  EXPECT_EQ(run.colors[2 * 5 + 2], Color4(0, 0, 0, 0));

  // Two triangles over the whole square: the last row and column are never rasterised.
  run = RunVertex({0, 0, 7, 0, 7, 7, 0, 0, 7, 7, 0, 7}, 8, 8, 0);
  ASSERT_EQ(run.result, 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Tag(run.tags, 8, 7, i), 0);
    EXPECT_EQ(Tag(run.tags, 8, i, 7), 0);
  }
  EXPECT_EQ(Tag(run.tags, 8, 3, 2), 2);
  // Automatic growth on 8 x 8 is one ring, which skips the last row and column; two rings reach them
  // beside the first ring's texels.
  run = RunVertex({0, 0, 7, 0, 7, 7, 0, 0, 7, 7, 0, 7}, 8, 8, -1);
  EXPECT_EQ(Tag(run.tags, 8, 7, 3), 0);
  run = RunVertex({0, 0, 7, 0, 7, 7, 0, 0, 7, 7, 0, 7}, 8, 8, 2);
  EXPECT_EQ(Tag(run.tags, 8, 7, 6), 1);  // next to the ring-1 texel (6, 6)
  EXPECT_EQ(Tag(run.tags, 8, 7, 3), 0);  // only rasterised texels beside it: no frontier

  // All corners on one integer column: the x range is empty.
  run = RunVertex({2, 0, 2, 3, 2, 4.5}, 6, 6, 0);
  EXPECT_EQ(std::count(run.tags.begin(), run.tags.end(), 0), 36);
}

TEST(TextureImageRaster, GrowthPassCounts) {
  // A right triangle with legs of 6 texels on a 32 x 32 texture leaves room on all sides, so the
  // measured rings should equal the pass count; -1 is expected to give one ring.
  const std::vector<double> tri = {12, 12, 18, 12, 12, 18};
  struct Case {
    int passes;
    int rings;
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 1}, Case{1, 1}, Case{3, 3}, Case{5, 5}}) {
    VertexRun run = RunVertex(tri, 32, 32, c.passes);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(GrowthRings(run.tags, 32, 32), c.rings) << "passes " << c.passes;
    // With no growth, every untouched texel must stay transparent black.
    if (c.passes == 0) {
      for (size_t i = 0; i < run.tags.size(); ++i) {
        if (run.tags[i] == 0) {
          ASSERT_EQ(run.colors[i], Color4(0, 0, 0, 0));
        }
      }
    }
  }
}

TEST(TextureImageRaster, FiveIdsRasteriseOneTriangle) {
  // Both calls share the same four uv corners. The test expects the two extra ids, too few for a
  // second triangle, to change nothing.
  VertexRun three = RunVertex({0, 0, 9, 0, 0, 9, 9, 9}, 10, 10, 0, {0, 1, 2});
  VertexRun five = RunVertex({0, 0, 9, 0, 0, 9, 9, 9}, 10, 10, 0, {0, 1, 2, 3, 1});
  ASSERT_EQ(five.result, 0);
  EXPECT_EQ(three.tags, five.tags);
  EXPECT_EQ(three.colors, five.colors);
}

TEST(TextureImageRaster, ExpandFirstRingCopiesOneNeighbour) {
  // Flagged texels (1,1) red and (3,1) blue on 5 x 3: (2,1) finds left before right.
  for (auto type : {TextureImage::Nearest, TextureImage::Bilinear}) {
    std::vector<Color4> image(15, Color4(0, 0, 0, 0));
    std::vector<bool> inside(15, false);
    image[1 * 5 + 1] = Color4(255, 0, 0, 255);
    image[1 * 5 + 3] = Color4(0, 0, 255, 255);
    inside[1 * 5 + 1] = inside[1 * 5 + 3] = true;
    ASSERT_EQ(TextureImage::_ExpandImagePixels(image, 5, 3, inside, type), 0);
    EXPECT_EQ(image[1 * 5 + 2], Color4(255, 0, 0, 255));
    EXPECT_EQ(image[0 * 5 + 3], Color4(0, 0, 255, 255));
    EXPECT_EQ(image[1 * 5 + 4], Color4(0, 0, 0, 0));  // last column: not in the first ring
  }
  std::vector<Color4> image(15);
  // An inside mask one entry shorter than the 15-pixel image is expected to be refused with -2.
  EXPECT_EQ(TextureImage::_ExpandImagePixels(image, 5, 3, std::vector<bool>(14), TextureImage::Nearest), -2);
}

namespace {

// A 5 x 5 source image with red = 50 x column and green = 50 x row.
std::vector<std::vector<Color4>> GradientImage() {
  // Pixel (x, y) is (50x, 50y, 0, 255), so any interpolated colour shows where it was sampled.
  std::vector<Color4> px;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) px.emplace_back(50 * x, 50 * y, 0, 255);
  }
  return {px};
}

}  // namespace

TEST(TextureImageRaster, NearestAgainstBilinearOnAGradient) {
  // Texel (x, y) maps to pixel (x / 2, y / 2).
  const std::vector<double> uv = TexelUv({0, 0, 8, 0, 0, 8}, 9, 9);
  // The three corners map to pixels (0, 0), (4, 0) and (0, 4) of image 0. For texel (3, 2) that
  // gives pixel (1.5, 1), which is red 75 and green 50 under bilinear, and red 50 and green 50
  // under nearest.
  const std::vector<ImageColorId> ids = {{0, 0, 0}, {0, 4, 0}, {0, 0, 4}};
  struct Case {
    TextureImage::InterpolationType type;
    int x, y;
    int r, g;
  };
  // The unknown type 7 is expected to give red and green 0 while alpha stays 255 and the tag stays
  // 3.
  const Case cases[] = {{TextureImage::Nearest, 1, 1, 0, 0},    {TextureImage::Bilinear, 1, 1, 25, 25},
                        {TextureImage::Nearest, 3, 2, 50, 50},  {TextureImage::Bilinear, 3, 2, 75, 50},
                        {static_cast<TextureImage::InterpolationType>(7), 3, 2, 0, 0}};
  for (const Case& c : cases) {
    std::vector<Color4> tex;
    std::vector<int> tags;
    ASSERT_EQ(TextureImage::CreateTextureImageByRefImages(uv, {0, 1, 2}, ids, GradientImage(), {5, 5}, 9,
                                                          9, tex, &tags, 0, c.type),
              0);
    const Color4 got = tex[c.y * 9 + c.x];
    EXPECT_NEAR(got.r, c.r, 1) << c.type << " " << c.x << "," << c.y;
    EXPECT_NEAR(got.g, c.g, 1) << c.type << " " << c.x << "," << c.y;
    EXPECT_EQ(got.a, 255);
    EXPECT_EQ(tags[c.y * 9 + c.x], 3);
  }
}

TEST(TextureImageRaster, TagsNameTheSourceAndMixedTrianglesBlend) {
  // Two 2 x 2 images of flat grey 10 and grey 90 make it easy to tell which source, or what blend,
  // a texel came from.
  std::vector<std::vector<Color4>> images = {std::vector<Color4>(4, Color4(10, 10, 10, 255)),
                                             std::vector<Color4>(4, Color4(90, 90, 90, 255))};
  // Triangle 0 from image 1 alone, triangle 1 with corners from both images.
  const std::vector<double> uv = TexelUv({0, 0, 9, 0, 0, 9, 9, 0, 9, 9, 0, 9}, 10, 10);
  // The first three ids all name image 1, so texel (2, 2) should get tag 4 and grey 90. The last
  // three mix images 0 and 1, so texel (7, 8) should get tag 2 and a red strictly between 10 and
  // 90.
  const std::vector<ImageColorId> ids = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
  std::vector<Color4> tex;
  std::vector<int> tags;
  ASSERT_EQ(TextureImage::CreateTextureImageByRefImages(uv, {0, 1, 2, 3, 4, 5}, ids, images, {2, 2, 2, 2},
                                                        10, 10, tex, &tags, 0, TextureImage::Nearest),
            0);
  EXPECT_EQ(tags[2 * 10 + 2], 4);
  EXPECT_EQ(tex[2 * 10 + 2], Color4(90, 90, 90, 255));
  EXPECT_EQ(tags[8 * 10 + 7], 2);
  EXPECT_GT(tex[8 * 10 + 7].r, 10);
  EXPECT_LT(tex[8 * 10 + 7].r, 90);
}

TEST(TextureImageRaster, InputChecks) {
  const std::vector<double> uv = TexelUv({0, 0, 8, 0, 0, 8}, 9, 9);
  const std::vector<ImageColorId> ids = {{0, 0, 0}, {0, 4, 0}, {0, 0, 4}};
  const std::vector<std::vector<Color4>> images = GradientImage();
  struct Case {
    const char* line;
    std::vector<double> uv;
    std::vector<int> faceIds;
    std::vector<ImageColorId> colorIds;
    std::vector<std::vector<Color4>> images;
    std::vector<int> infos;
    int w, h;
  };
  // Each case breaks exactly one input. The call must return -2, log the given text, and leave the
  // output image and tags at their prior sizes of 3 and 2. infos holds a width and a height per
  // image, which is why {5, 5, 5, 5} does not fit one image.
  const Case cases[] = {
      {"coordinantes are empty", {}, {0, 1, 2}, ids, images, {5, 5}, 9, 9},
      {"are not compatible", uv, {0, 1}, ids, images, {5, 5}, 9, 9},
      {"are not compatible", uv, {0, 1, 2, 0}, ids, images, {5, 5}, 9, 9},
      {"texCoordinates.size() != colorIds.size() * 2: 6 2", uv, {0, 1, 2}, {ids[0], ids[1]}, images, {5, 5}, 9, 9},
      {"colorIds has wrong index. colorIds[1] = 1", uv, {0, 1, 2}, {ids[0], {1, 0, 0}, ids[2]}, images, {5, 5}, 9, 9},
      {"faceTextureIds has wrong index. faceTextureIds[2] = 3", uv, {0, 1, 3}, ids, images, {5, 5}, 9, 9},
      {"faceTextureIds has wrong index. faceTextureIds[0] = -1", uv, {-1, 1, 2}, ids, images, {5, 5}, 9, 9},
      {"refImageInfos.size() != refImageList.size() * 2: 4 1", uv, {0, 1, 2}, ids, images, {5, 5, 5, 5}, 9, 9},
      {"refImageList[0] holds 25 pixels, not 5 x 4", uv, {0, 1, 2}, ids, images, {5, 4}, 9, 9},
      {"invalid texture size 0 x 9", uv, {0, 1, 2}, ids, images, {5, 5}, 0, 9},
      {"invalid texture size 9 x -1", uv, {0, 1, 2}, ids, images, {5, 5}, 9, -1},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<Color4> tex(3, Color4(1, 2, 3, 4));
    std::vector<int> tags(2, 7);
    EXPECT_EQ(TextureImage::CreateTextureImageByRefImages(c.uv, c.faceIds, c.colorIds, c.images, c.infos,
                                                          c.w, c.h, tex, &tags, -1, TextureImage::Nearest),
              -2)
        << c.line;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_EQ(tex.size(), 3u);
    EXPECT_EQ(tags.size(), 2u);
  }

  // The vertex-colour rasteriser's own checks.
  const std::vector<Color4> colors(3);
  struct VCase {
    const char* line;
    std::vector<double> uv;
    std::vector<int> faceIds;
    size_t colorCount;
    int w;
  };
  // The vertex-colour rasteriser has its own checks, and several of its messages carry a "(V)"
  // marker.
  const VCase vcases[] = {
      {"(V): Triangle texture coordinantes are empty", {}, {0, 1, 2}, 3, 9},
      {"texCoordCount / 2 != texColors.size()", uv, {0, 1, 2}, 2, 9},
      {"faceTextureIds.size() <= 2", uv, {0, 1}, 3, 9},
      {"(V): faceTextureIds has wrong index. faceTextureIds[1] = 5", uv, {0, 5, 2}, 3, 9},
      {"(V): invalid texture size 0 x 9", uv, {0, 1, 2}, 3, 0},
  };
  for (const VCase& c : vcases) {
    LogCapture log;
    std::vector<Color4> tex(3);
    EXPECT_EQ(TextureImage::CreateTextureImageByVertexColors(c.uv, c.faceIds,
                                                             std::vector<Color4>(c.colorCount), c.w, 9,
                                                             tex, nullptr, 0),
              -2)
        << c.line;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_EQ(tex.size(), 3u);
  }
}

TEST(TextureImageRaster, EqualCornerColoursFillExactlyThatColour) {
  // Rounding of the barycentric weights must not drop a level under the truncation: the
  // levelling relies on a neutral 127 staying 127.
  std::vector<double> uv;
  std::vector<int> ids;
  // Forty triangles at staggered fractional offsets on a 301 x 257 texture give texels with uneven
  // barycentric weights. With three growth passes, growth texels are checked too.
  for (int i = 0; i < 40; ++i) {
    const double a = 0.013 * i, b = 0.021 * i;
    const double tri[6] = {a, b, a + 0.37, b + 0.05, a + 0.11, b + 0.29};
    for (double t : tri) uv.push_back(t);
    for (int c = 0; c < 3; ++c) ids.push_back(3 * i + c);
  }
  const std::vector<Color4> colors(uv.size() / 2, Color4(127, 127, 127, 255));
  std::vector<Color4> tex;
  std::vector<int> tags;
  ASSERT_EQ(TextureImage::CreateTextureImageByVertexColors(uv, ids, colors, 301, 257, tex, &tags, 3), 0);
  for (size_t i = 0; i < tex.size(); ++i) {
    if (tags[i] != 0) {
      ASSERT_EQ(tex[i], Color4(127, 127, 127, 255)) << i;
    }
  }
}

TEST(TextureImageRaster, LaterRingsAverageOnlyUnderBilinear) {
  // A red and a blue triangle grow towards each other: where the fronts meet, a later ring
  // sees both colours. Nearest copies one of them; bilinear averages them.
  const std::vector<std::vector<Color4>> images = {std::vector<Color4>(4, Color4(255, 0, 0, 255)),
                                                   std::vector<Color4>(4, Color4(0, 0, 255, 255))};
  // A red triangle on the left and a blue one on the right leave a gap between them. With six
  // growth passes the two fronts meet in that gap, and mixed counts growth texels that carry both
  // red and blue.
  const std::vector<double> uv = TexelUv({2, 2, 5, 2, 2, 12, 13, 2, 13, 12, 10, 12}, 16, 16);
  const std::vector<ImageColorId> ids = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  for (auto type : {TextureImage::Nearest, TextureImage::Bilinear}) {
    std::vector<Color4> tex;
    std::vector<int> tags;
    ASSERT_EQ(TextureImage::CreateTextureImageByRefImages(uv, {0, 1, 2, 3, 4, 5}, ids, images, {2, 2, 2, 2}, 16, 16,
                                                          tex, &tags, 6, type),
              0);
    int mixed = 0;
    for (size_t i = 0; i < tex.size(); ++i) {
      if (tags[i] == 1 && tex[i].r > 0 && tex[i].b > 0) ++mixed;
    }
    if (type == TextureImage::Nearest) {
      EXPECT_EQ(mixed, 0);
    } else {
      EXPECT_GT(mixed, 0);
    }
  }
}
