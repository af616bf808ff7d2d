/*
 * Builds a synthetic checkered plate through the fixture, bakes a 512 x 512 texture from its
 * reference frames with nearest sampling, and checks the texels and their per-texel tags. The
 * first test checks three things: sampled texels carry the surface's checker colour, each names a
 * valid frame as tag minus 3, and a strip that no frame sees stays unsampled. The second test
 * makes frame 0 brighter. It then checks that OptimiseTexture's colour tuning cuts the brightness
 * step between frame 0's texels and their neighbours from other frames. Both tests use SeenFaces
 * for the layout and UsableIds for the colour ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/texture/TextureImage.h"
#include "geometry/texture/OptimiseTexture.h"
#include "scan/slam/tests/TextureSceneFixture.h"

using RIR::Color4;
using RIR::TextureImage;
using texture_fixture::MakeTextureScene;
using texture_fixture::TextureScene;
using texture_fixture::TextureSceneOptions;

namespace {

// Texture width and height in texels, so there are 262144 texels and the "more than a third
// sampled" check needs over 87381 of them.
constexpr int kSize = 512;

// Keeps only the faces whose three corners some frame sees.
std::vector<int> SeenFaces(const TextureScene& s) {
  std::vector<int> ids;
  // colorIds holds one entry per face corner, so face f owns entries 3f, 3f + 1 and 3f + 2.
  for (size_t f = 0; f < s.colorIds.size() / 3; ++f) {
    bool seen = true;
    for (int k = 0; k < 3; ++k) seen = seen && s.colorIds[3 * f + k].GetImageIndex() >= 0;
    if (!seen) continue;
    // The result lists corner entries, not face numbers: each fully seen face adds its three entry
    // indices.
    for (int k = 0; k < 3; ++k) ids.push_back(static_cast<int>(3 * f + k));
  }
  return ids;
}

// colorIds with a valid image everywhere (unseen corners point at image 0; their faces are
// left out of the layout).
std::vector<RIR::ImageColorId> UsableIds(const TextureScene& s) {
  // A copy, so the scene's own colorIds keep their negative indices, which SeenFaces and the
  // second test read.
  std::vector<RIR::ImageColorId> ids = s.colorIds;
  for (auto& id : ids) {
    if (id.GetImageIndex() < 0) id = RIR::ImageColorId(0, 0, 0);
  }
  return ids;
}

// Orange or blue checker cell: the shading changes brightness, not which channel leads.
bool IsOrange(const Color4& c) { return c.r > c.b; }

}  // namespace

TEST(TextureScene, SampledTexelsShowTheSurfaceAndNameTheirFrame) {
  TextureSceneOptions opt;
  opt.cells = 30;
  opt.unseenFromX = 35.0;  // the plate's strip x > 35 mm is seen by nobody
  TextureScene s;
  MakeTextureScene(opt, s);
  const std::vector<int> faces = SeenFaces(s);
  // More than half of the corner entries must belong to fully seen faces, or the texture would
  // cover too little plate to test.
  ASSERT_GT(faces.size(), s.colorIds.size() / 2);
  std::vector<Color4> tex;
  std::vector<int> tags;
  ASSERT_EQ(TextureImage::CreateTextureImageByRefImages(s.texCoordinates, faces, UsableIds(s), s.refImageList,
                                                        s.refImageInfos, kSize, kSize, tex, &tags, -1,
                                                        TextureImage::Nearest),
            0);
  int sampled = 0, agree = 0, framesUsed = 0;
  std::vector<int> perFrame(s.refImageList.size(), 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int tag = tags[y * kSize + x];
      // The test maps texel columns and rows linearly onto the plate: x = 0 gives -0.5 * size and
      // x = 511 gives +0.5 * size.
      const double px = (static_cast<double>(x) / (kSize - 1) - 0.5) * s.size;
      const double py = (static_cast<double>(y) / (kSize - 1) - 0.5) * s.size;
      // One cell's width (size / cells) of margin past unseenFromX excludes texels near the
      // boundary, which a seen face may still cover. Deeper in the strip, every texel must be
      // unsampled.
      if (px > opt.unseenFromX + s.size / opt.cells) {
        ASSERT_LT(tag, 3) << x << "," << y;
      }
      // Tags below 3 are taken as texels sampled from no frame. From 3 on, tag - 3 is the frame
      // index, which is range-checked next.
      if (tag < 3) continue;
      ASSERT_LT(tag - 3, static_cast<int>(s.refImageList.size()));
      ++perFrame[tag - 3];
      ++sampled;
      // Only the leading channel is compared, so a frame's brighter or darker shading does not
      // count as a mismatch.
      agree += IsOrange(tex[y * kSize + x]) == IsOrange(s.Albedo(px, py));
    }
  }
  for (int n : perFrame) framesUsed += n > 0;
  // At least three distinct frames must contribute, over a third of all texels must be sampled,
  // and more than 93 % of sampled texels must match the checker.
  EXPECT_GE(framesUsed, 3);
  EXPECT_GT(sampled, kSize * kSize / 3);
  EXPECT_GT(agree, 0.93 * sampled);
}

TEST(TextureScene, LevellingLowersTheStepsAroundABrightCamera) {
  TextureSceneOptions opt;
  opt.cells = 30;
  // Frame 0's colours are scaled by 1.35, which creates a visible brightness step wherever its
  // texels meet another frame's.
  opt.gainFrame = 0;
  opt.gain = 1.35;
  TextureScene s;
  MakeTextureScene(opt, s);
  const std::vector<int> faces = SeenFaces(s);
  // Corner entries, not faces, are compared: more than 95 % must belong to fully seen faces.
  ASSERT_GT(faces.size(), 0.95 * s.colorIds.size());  // nearly all the plate is seen
  std::vector<Color4> tex;
  std::vector<int> tags;
  ASSERT_EQ(TextureImage::CreateTextureImageByRefImages(s.texCoordinates, faces, UsableIds(s), s.refImageList,
                                                        s.refImageInfos, kSize, kSize, tex, &tags, -1,
                                                        TextureImage::Nearest),
            0);
  std::vector<Color4> cornerColors;
  std::vector<int> cornerImages;
  // Builds one colour and one image index per corner for the tuner. The colour is the reference
  // pixel at the corner's local position. An unseen corner keeps image -1 and a default colour.
  for (const auto& id : s.colorIds) {
    const int i = id.GetImageIndex();
    cornerImages.push_back(i);
    if (i < 0) {
      cornerColors.emplace_back();
      continue;
    }
    // refImageInfos holds two entries per image, and the first is used as the row width. The pixel
    // index is therefore y * width + x.
    cornerColors.push_back(s.refImageList[i][id.GetLocalY() * s.refImageInfos[2 * i] + id.GetLocalX()]);
  }
  // Mean value step across the blended band between a texel from frame 0 and the next texel
  // along its row from another frame (at most 40 texels apart).
  auto value = [&](const std::vector<Color4>& t, int i) {
    return RIR::ConvertRGB2HSV(Color4::Color4ToVector3(t[i]))[2];
  };
  // For each frame-tagged texel, scans right for up to 40 texels, skipping tag-2 texels. The first
  // other texel ends the scan and is counted only when it comes from a different frame and one of
  // the pair is frame 0 (tag 3).
  auto seamStep = [&](const std::vector<Color4>& t) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const int a = tags[y * kSize + x];
        if (a < 3) continue;
        for (int d = 1; d <= 40 && x + d < kSize; ++d) {
          const int b = tags[y * kSize + x + d];
          if (b == 2) continue;
          // Example: a = 3 at x, tag 2 at x+1..x+4 and tag 4 at x+5 gives one pair, the V
          // difference between x and x+5. A tag-1 or tag-3 texel at x+5 ends the scan with nothing
          // counted.
          if (b >= 3 && b != a && (a == 3 || b == 3)) {
            sum += std::fabs(value(t, y * kSize + x) - value(t, y * kSize + x + d));
            ++n;
          }
          break;
        }
      }
    }
    // Requires more than 50 pairs, so the mean is taken over a real seam rather than a few texels.
    EXPECT_GT(n, 50);
    return sum / n;
  };
  // The step must be measured before tuning, because TuneTextureImageColor overwrites tex in
  // place.
  const double before = seamStep(tex);
  ASSERT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(&s.mesh, s.texCoordinates, cornerColors, cornerImages,
                                                        kSize, kSize, tex, RIR::Vector3(0.1, 0.5, 0.5)),
            0);
  const double after = seamStep(tex);
  // Tuning must cut the mean seam step by more than 40 %.
  EXPECT_LT(after, 0.6 * before) << before << " -> " << after;
}
