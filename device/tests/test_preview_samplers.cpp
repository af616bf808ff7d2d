/*
 * Tests for the preview samplers and the colour map, run without a device: a hand-built FakeFrame
 * stands in for a driver frame, and Format3 lays out depth, infrared and right planes in one byte
 * buffer. Each sampler test feeds such a frame to makeImage and reads the resulting QImage back,
 * for the depth mask through RedCells as a text picture and for colours pixel by pixel. The
 * colour-map and raw-colour tests check exact values, and the last test checks that a sampler with
 * no bound view emits nothing.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstring>
#include <vector>

#include "device/Colorizer.h"
#include "device/PreviewSamplers.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

class FakeFrame : public tz::IFrame {
 public:
  // With nullData set, getData returns nullptr while getSize still reports the full buffer, so a
  // sampler must test the pointer and not only the size.
  FakeFrame(std::vector<uint8_t> bytes, int w, int h, int format, bool nullData = false)
      : bytes_(std::move(bytes)), w_(w), h_(h), format_(format), null_(nullData) {}
  const uint8_t* getData() const override { return null_ ? nullptr : bytes_.data(); }
  int getSize() const override { return static_cast<int>(bytes_.size()); }
  int getWidth() const override { return w_; }
  int getHeight() const override { return h_; }
  int getFormat() const override { return format_; }
  tz::FrameExtension* getFrameExtension() override { return &ext_; }

 private:
  std::vector<uint8_t> bytes_;
  int w_, h_, format_;
  bool null_;
  tz::FrameExtension ext_{};
};

// A format-3 frame: depth plane of dw x dh values at the start (the rest of the iw x ih depth
// slots 1000), then the grey infrared plane (level 50) and the right plane.
std::vector<uint8_t> Format3(int dw, int dh, int iw, int ih, const std::vector<std::pair<int, uint16_t>>& depth) {
  // The depth plane takes iw x ih slots of 1000, which is far, so only the listed indices can be
  // near; dw and dh do not affect the layout.
  std::vector<uint16_t> values(static_cast<size_t>(iw) * ih, 1000);
  for (const auto& d : depth) values[d.first] = d.second;
  // Total size is 4 x iw x ih bytes: 2 per depth value plus two one-byte planes, all preset to 50,
  // which becomes the grey of the unmasked picture.
  std::vector<uint8_t> bytes(values.size() * 2 + 2 * static_cast<size_t>(iw) * ih, 50);
  std::memcpy(bytes.data(), values.data(), values.size() * 2);
  (void)dw;
  (void)dh;
  return bytes;
}

// The red cells of an image as a text picture, one row a line.
std::string RedCells(const QImage& image) {
  std::string out;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // (128, 16, 16) is a masked pixel and (50, 50, 50) the plain infrared level; anything else
      // shows '?', so an unexpected colour fails the comparison.
      if (c == QColor(128, 16, 16))
        out += '#';
      else if (c == QColor(50, 50, 50))
        out += '.';
      else
        out += '?';
    }
    out += '\n';
  }
  return out;
}

TEST(DepthSampler, NearMaskWithDilation) {
  struct Case {
    const char* name;
    int dw, dh, iw, ih;
    std::vector<std::pair<int, uint16_t>> depth;  // index into the depth plane, value
    std::string picture;
  };
  // Index 7 in a 5-wide plane is (2, 1); a near value there widens by one pixel to columns 1 to 3
  // of all three rows. In the 2x factor case, index 0 covers the 2 x 2 block at the origin, and
  // widening makes it 3 x 3.
  const Case cases[] = {
      {"far everywhere (200 is not near)", 5, 3, 5, 3, {{7, 200}}, ".....\n.....\n.....\n"},
      {"no depth (0) counts as near, widened by one pixel", 5, 3, 5, 3, {{7, 0}}, ".###.\n.###.\n.###.\n"},
      {"32768 and above are negative as signed", 5, 4, 5, 4, {{0, 32768}}, "##...\n##...\n.....\n.....\n"},
      {"199 is near", 5, 4, 5, 4, {{19, 199}}, ".....\n.....\n...##\n...##\n"},
      {"factor 2: one depth value decides a 2 x 2 block", 3, 3, 6, 6, {{0, 0}},
       "###...\n###...\n###...\n......\n......\n......\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthSampler sampler;
    sampler.setSizes(c.dw, c.dh, c.iw, c.ih);
    FakeFrame frame(Format3(c.dw, c.dh, c.iw, c.ih, c.depth), c.iw, c.ih, 3);
    const QImage image = sampler.makeImage(frame);
    ASSERT_EQ(image.size(), QSize(c.iw, c.ih));
    EXPECT_EQ(RedCells(image), c.picture);
  }
}

TEST(DepthSampler, FramesItCannotReadGiveNoPicture) {
  DepthSampler sampler;
  FakeFrame early(Format3(4, 4, 4, 4, {}), 4, 4, 3);
  EXPECT_TRUE(sampler.makeImage(early).isNull());  // sizes not set yet
  sampler.setSizes(4, 4, 4, 4);
  std::vector<uint8_t> shortBytes = Format3(4, 4, 4, 4, {});
  // 47 bytes, one less than 4 x 4 x 3, so the frame is one byte short of the depth plane plus one
  // infrared plane.
  shortBytes.resize(4 * 4 * 3 - 1);
  EXPECT_TRUE(sampler.makeImage(FakeFrame(shortBytes, 4, 4, 3)).isNull());
  EXPECT_TRUE(sampler.makeImage(FakeFrame(Format3(4, 4, 4, 4, {}), 4, 4, 3, true)).isNull());
  // A narrower infrared image (factor 0): the picture without a mask.
  sampler.setSizes(8, 2, 4, 4);
  const QImage unmasked = sampler.makeImage(FakeFrame(Format3(8, 2, 4, 4, {{0, 0}}), 4, 4, 3));
  ASSERT_FALSE(unmasked.isNull());
  EXPECT_EQ(RedCells(unmasked).find('#'), std::string::npos);
}

// Format 2 has no infrared plane: the depth plane in the colour map, black without depth.
TEST(DepthSampler, DepthOnlyFramesShowTheColourMap) {
  const float scale = QN::QuenbyUtils::sPointZScale.load();
  // The global scale is changed for this test and restored right after makeImage, before any
  // ASSERT can return early and leave it changed.
  QN::QuenbyUtils::sPointZScale = 0.1f;
  DepthSampler sampler;
  sampler.setSizes(3, 1, 3, 1);
  // With the scale at 0.1, 25000 becomes 2500 mm, half of 5000, which gives the yellow of the
  // colour map's midpoint; 50000 gives its end colour, the same (50, 0, 0) that
  // Colorizer.StopsAndBlends expects at 1.0.
  const std::vector<uint16_t> depth{0, 25000, 50000};  // 0, 2500 and 5000 mm
  std::vector<uint8_t> bytes(depth.size() * 2);
  std::memcpy(bytes.data(), depth.data(), bytes.size());
  const QImage image = sampler.makeImage(FakeFrame(bytes, 3, 1, 2));
  QN::QuenbyUtils::sPointZScale = scale;
  ASSERT_EQ(image.size(), QSize(3, 1));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(1, 0), QColor(255, 255, 0));
  EXPECT_EQ(image.pixelColor(2, 0), QColor(50, 0, 0));
}

TEST(Colorizer, StopsAndBlends) {
  tz::colorizer map(0, 5000);
  // 4000 steps give 4001 entries, because both ends of the range are in the table.
  map.initColormap(4000);
  EXPECT_EQ(map.table().size(), 4001u);
  const struct {
    float x;
    tz::float3 c;
  } cases[] = {{0.0f, {0, 0, 255}}, {0.125f, {0, 127.5f, 255}}, {0.25f, {0, 255, 255}},
               {0.875f, {152.5f, 0, 0}}, {1.0f, {50, 0, 0}}, {1.5f, {50, 0, 0}}};
  for (const auto& c : cases) {
    const tz::float3 got = map.calc(c.x);
    EXPECT_FLOAT_EQ(got.x, c.c.x) << c.x;
    EXPECT_FLOAT_EQ(got.y, c.c.y) << c.x;
    EXPECT_FLOAT_EQ(got.z, c.c.z) << c.x;
  }
}

TEST(ColorSampler, RawFramesOfTheirOwnSizeOnly) {
  std::vector<uint8_t> rgb(2 * 2 * 3, 0);
  // Byte 3 is the first channel of the second pixel in row 0.
  rgb[3] = 200;  // pixel (1, 0) red
  const QImage image = ColorSampler::makeImage(FakeFrame(rgb, 2, 2, 1));
  ASSERT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.pixelColor(1, 0), QColor(200, 0, 0));
  // 11 bytes no longer match 2 x 2 x 3, so the raw frame is refused.
  rgb.pop_back();
  EXPECT_TRUE(ColorSampler::makeImage(FakeFrame(rgb, 2, 2, 1)).isNull());
  EXPECT_TRUE(ColorSampler::makeImage(FakeFrame({1, 2, 3, 4, 5}, 2, 2, 0)).isNull());  // not a JPEG
}

// Without a bound view a sampler makes no picture and sends nothing.
TEST(SamplerBase, NoViewNoPicture) {
  DepthSampler sampler;
  sampler.setSizes(2, 2, 2, 2);
  int sent = 0;
  // The counter only changes if updateImage is emitted during onFrame, which is what the test
  // rules out.
  QObject::connect(&sampler, &SamplerBase::updateImage, [&](QPixmap, bool) { ++sent; });
  sampler.onFrame(std::make_shared<FakeFrame>(Format3(2, 2, 2, 2, {}), 2, 2, 3), false);
  EXPECT_EQ(sent, 0);
}

}  // namespace
