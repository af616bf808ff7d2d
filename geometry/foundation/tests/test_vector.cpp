/*
 * Unit tests for the vector, integer/real triple, colour and image-record helpers. They cover
 * per-type normalisation tolerances, tolerant equality and ordering, products, rotation,
 * float/double conversion, perpendicular vectors, colour packing, unit scaling and HSV conversion.
 * Each TEST builds its own values and shares no state with the others. The last test sends a
 * double→float→double round trip through an out-of-line helper in a loop, then checks that every
 * component was rounded to float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Vector.h"

using namespace RIR;

// Normalise returns the length before scaling. A 1e-15 vector is left unchanged by Vector3 but
// scaled to unit x by Vector2, and Vector3f leaves 1e-11 unchanged, so each type has its own
// zero-length threshold.
TEST(Vector, NormaliseTolerancesDifferPerType) {
  Vector3 v3(1e-15, 0, 0);
  EXPECT_EQ(v3.Normalise(), 1e-15);
  EXPECT_EQ(v3.x, 1e-15);

  Vector2 v2(1e-15, 0);
  EXPECT_EQ(v2.Normalise(), 1e-15);
  EXPECT_EQ(v2.x, 1.0);

  Vector3f vf(1e-11f, 0, 0);
  EXPECT_NEAR(vf.Normalise(), 1e-11f, 1e-17);
  EXPECT_EQ(vf.x, 1e-11f);

  // The 3-0-4 vector has length 5, so x becomes 3/5 = 0.6.
  Vector3 big(3, 0, 4);
  EXPECT_DOUBLE_EQ(big.Normalise(), 5);
  EXPECT_DOUBLE_EQ(big.x, 0.6);

  // A NaN component makes the returned length NaN as well.
  Vector3 nan(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  EXPECT_TRUE(std::isnan(nan.Normalise()));
}

// Equality tolerates a 5e-16 difference but not 1e-14, and ordering agrees with it: for equal
// vectors neither compares less than the other.
TEST(Vector, EqualityAndOrdering) {
  Vector3 a(1, 2, 3);
  Vector3 b(1 + 5e-16, 2, 3);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);

  Vector3 c(1 + 1e-14, 2, 3);
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(c < a);

  // Single precision: x within 1e-10 counts as equal, so y decides.
  EXPECT_FALSE(Vector3f(0, 5, 0) < Vector3f(1e-11f, 3, 0));
  // In double precision 1e-11 exceeds the tolerance, so x alone decides here even though y is
  // larger on the left.
  EXPECT_TRUE(Vector3(0, 5, 0) < Vector3(1e-11, 3, 0));

  // NaN never compares equal, not even to itself.
  Vector3 n(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  EXPECT_FALSE(n == n);

  // Vector2 also orders by x first, and equal vectors are not less than each other.
  EXPECT_TRUE(Vector2(1, 5) < Vector2(2, 0));
  EXPECT_FALSE(Vector2(1, 1) < Vector2(1, 1));
}

TEST(Vector, ArithmeticAndRotate) {
  Vector3 a(1, 0, 0), b(0, 1, 0);
  EXPECT_EQ(a.CrossProduct(b), Vector3(0, 0, 1));
  EXPECT_EQ(a * b, 0);
  EXPECT_EQ(Vector3(1, -7, 3).MaxAbs(), 7);
  EXPECT_EQ(Vector2(1, 0).CrossProduct(Vector2(0, 1)), 1);

  Vector2 r(1, 0);
  // A positive angle turns (1,0) to (0,-1), so Rotate goes clockwise.
  r.Rotate(RIR_PI / 2);  // clockwise
  EXPECT_NEAR(r.x, 0, 1e-15);
  EXPECT_NEAR(r.y, -1, 1e-15);

  // Converting to float rounds each component, and converting back widens the float value exactly.
  Vector3f f = ToVector3f(Vector3(0.1, 0.2, 0.3));
  EXPECT_EQ(f.x, 0.1f);
  EXPECT_EQ(f.ToVector3().x, static_cast<double>(0.1f));
}

// The expected values fix which perpendicular is chosen, including the zero vector mapping to
// zero.
TEST(Vector, VerticalVector) {
  struct Case {
    Vector3 in, expected;
  } cases[] = {
      {Vector3(0, 0, 1), Vector3(-1, 0, 0)},
      {Vector3(0, 0.6, 0.8), Vector3(1, 0, 0)},
      {Vector3(0, 0, 0), Vector3(0, 0, 0)},
  };
  for (const Case& c : cases) {
    Vector3 r = GetVerticalVector(c.in);
    EXPECT_NEAR(r.Distance(c.expected), 0, 1e-15);
  }
  // (0.4,0.4,0.8)·(-0.8,0,0.4) = -0.32 + 0 + 0.32 = 0, so the expected normalised direction is
  // perpendicular.
  Vector3 r = GetVerticalVector(Vector3(0.4, 0.4, 0.8));
  Vector3 e(-0.8, 0, 0.4);
  e.Normalise();
  EXPECT_NEAR(r.Distance(e), 0, 1e-15);

  // For float only perpendicularity and unit length are checked, with looser tolerances.
  Vector3f rf = GetVerticalVector(Vector3f(0.4f, 0.4f, 0.8f));
  EXPECT_NEAR(rf * Vector3f(0.4f, 0.4f, 0.8f), 0, 1e-7);
  EXPECT_NEAR(rf.Length(), 1, 1e-6);
}

// Comparison is lexicographic: x, then y, then z. (0,9,9) sorts before (1,2,3) despite its larger
// later coordinates.
TEST(Vector, TripleCoordOrdersLexicographically) {
  TripleCoord<int> a(1, 2, 3), b(1, 2, 4), c(0, 9, 9);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(c < a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(a == TripleCoord<int>(1, 2, 3));
  EXPECT_TRUE(TripleCoord<double>(0.5, 0, 0) < TripleCoord<double>(0.75, 0, 0));
}

// Red is packed in the lowest byte and alpha in the top byte.
TEST(Color, PackingAndUnitConversion) {
  int packed = Color4::Color4ToInt(Color4(1, 2, 3, 4));
  uint32_t u = static_cast<uint32_t>(packed);
  EXPECT_EQ(u & 0xFF, 1u);
  EXPECT_EQ(u >> 24, 4u);
  EXPECT_EQ(Color4::IntToColor4(packed), Color4(1, 2, 3, 4));

  // Alpha 255 sets the top bit: must round-trip without overflow.
  Color4 opaque(200, 100, 50, 255);
  EXPECT_EQ(Color4::IntToColor4(Color4::Color4ToInt(opaque)), opaque);
  // Alpha 255 sets bit 31, so the packed int is negative.
  EXPECT_LT(Color4::Color4ToInt(opaque), 0);

  // Components are scaled by 255, clamped and truncated: 1.5 clamps to 255, -0.2 to 0, 0.5·255 =
  // 127.5 becomes 127, and 0.999·255 = 254.745 becomes 254. Alpha is 255.
  EXPECT_EQ(Color4::Vector3ToColor4(Vector3(1.5, -0.2, 0.5)), Color4(255, 0, 127, 255));
  EXPECT_EQ(Color4::Vector3ToColor4(Vector3(0.999, 1.0, 0)), Color4(254, 255, 0, 255));
  // Back to unit range by dividing by 255: 51/255 = 0.2.
  Vector3 back = Color4::Color4ToVector3(Color4(255, 0, 51, 7));
  EXPECT_DOUBLE_EQ(back.x, 1);
  EXPECT_DOUBLE_EQ(back.z, 0.2);

  // A default colour is opaque black, and operator[] indexes r, g, b, a.
  Color4 d;
  EXPECT_EQ(d, Color4(0, 0, 0, 255));
  EXPECT_EQ(d[3], 255);
  // Gray is the weighted sum 0.299 r + 0.587 g + 0.114 b.
  EXPECT_DOUBLE_EQ(ConvertColor2Gray(Vector3(1, 1, 1)), 0.299 + 0.587 + 0.114);
}

// HSV carries hue in degrees and saturation and value in [0, 1].
TEST(Color, HsvConversions) {
  struct Case {
    Vector3 rgb, hsv;
  } cases[] = {
      {Vector3(1, 0, 0), Vector3(0, 1, 1)},     {Vector3(0, 0, 1), Vector3(240, 1, 1)},
      {Vector3(1, 0, 0.5), Vector3(330, 1, 1)}, {Vector3(0, 0, 0), Vector3(0, 0, 0)},
      {Vector3(0.5, 0.5, 0.5), Vector3(0, 0, 0.5)}, {Vector3(0, 1, 0), Vector3(120, 1, 1)},
  };
  for (const Case& c : cases) {
    Vector3 h = ConvertRGB2HSV(c.rgb);
    EXPECT_NEAR(h.Distance(c.hsv), 0, 1e-12) << c.rgb.x << " " << c.rgb.y << " " << c.rgb.z;
    // The round trip back to RGB is checked only when saturation is positive.
    if (c.hsv.y > 0) {
      Vector3 back = ConvertHSV2RGB(h);
      EXPECT_NEAR(back.Distance(c.rgb), 0, 1e-12);
    }
  }
  Vector3 rgb = ConvertHSV2RGB(Vector3(330, 1, 1));
  EXPECT_NEAR(rgb.Distance(Vector3(1, 0, 0.5)), 0, 1e-12);
  // Hues of -60 and below land in a negative sector: black.
  EXPECT_EQ(ConvertHSV2RGB(Vector3(-90, 1, 1)), Vector3(0, 0, 0));
  // -30 truncates to sector 0 and follows the formula as written.
  Vector3 m30 = ConvertHSV2RGB(Vector3(-30, 1, 1));
  EXPECT_DOUBLE_EQ(m30.x, 1);
}

// A default ImageColorId has image index -1. Set(other) copies all three fields, so the third
// value 4 comes back as local y.
TEST(ImageRecords, Defaults) {
  ImageColorId id;
  EXPECT_EQ(id.GetImageIndex(), -1);
  id.Set(2, 3, 4);
  ImageColorId other;
  other.Set(id);
  EXPECT_EQ(other.GetLocalY(), 4);
  ImageInfo img;
  EXPECT_TRUE(img.pixels.empty());
  EXPECT_EQ(img.width, 0);
}

namespace {
// Out of line, in a loop, as the library's own round trips are: that is where a vectorising
// compiler could merge the two conversions and drop the rounding.
__attribute__((noinline)) void RoundTrip(const std::vector<Vector3>& in, std::vector<Vector3>& out) {
  // Writes each converted element into a pre-sized output, one per input.
  for (size_t i = 0; i < in.size(); ++i) out[i] = ToVector3f(in[i]).ToVector3();
}
}  // namespace

// Each output component is compared exactly against a direct double→float→double cast of its
// input.
TEST(Vector, SinglePrecisionRoundTripRoundsEveryComponent) {
  std::vector<Vector3> in(64), out(64);
  for (int i = 0; i < 64; ++i) in[i] = Vector3(0.1 * i + 1e-9, 0.3 * i + 1e-9, 0.7 * i + 1e-9);
  RoundTrip(in, out);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(out[i].x, static_cast<double>(static_cast<float>(in[i].x))) << i;
    EXPECT_EQ(out[i].y, static_cast<double>(static_cast<float>(in[i].y))) << i;
    EXPECT_EQ(out[i].z, static_cast<double>(static_cast<float>(in[i].z))) << i;
  }
}
