/*
 * Tests QuenbyUtils' depth-to-point-cloud conversion from end to end. It covers the raw depth
 * range and z scale, the step that subsamples the grid, column-major point order, truncated
 * intrinsics, refused frames and normals. It also covers colour textures with their pixel lists,
 * and colour resizing, undistortion and mask clean-up, each compared byte for byte with OpenCV.
 * The clip-plane threshold and frames from the scanner simulator are checked too. Fixtures derived
 * from DepthConvert hold a SettingsGuard, so the shared settings a test changes are put back
 * afterwards. The last block checks CreateGridPointCloud2 and CalcTextures against loops written
 * out in the test.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "DepthFixtures.h"
#include "TempFolder.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using QN::QuenbyUtils;
using qn_test::IdentityRt;
using qn_test::MakePl;
using qn_test::MakePrgb;
using Cloud = std::unique_ptr<RIR::PointCloud>;

// Depth2PointCloud with normals as the only choice besides the step and depth output. The
// following flag is false, erode and close are 0, and no colour, extrinsics, image or pixel list
// is passed. The unique_ptr frees the cloud.
Cloud Convert(const std::vector<uint16_t>& depth, const QN::st_pl_matrix& pl, unsigned step,
              uint16_t* depthOut = nullptr, bool normals = false) {
  return Cloud(QuenbyUtils::Depth2PointCloud(depth.data(), &pl, normals, false, 0, 0, depthOut, step,
                                             nullptr, true, nullptr, nullptr, nullptr, nullptr));
}

// Each test's SettingsGuard is built before the body and destroyed after it, so changes to the z
// scale, clip distance or clip-plane settings do not leak into the next test.
class DepthConvert : public ::testing::Test {
 protected:
  qn_test::SettingsGuard mGuard;
};

TEST_F(DepthConvert, DepthRangeAndScale) {
  QuenbyUtils::sPointZScale = 0.1f;
  QuenbyUtils::sClipDistance = 1000.0f;
  // Values 0, 1 (z = 0.1: kept), 5000 (z = 500), 10000 (z = 1000: kept), 10001 (dropped).
  const std::vector<uint16_t> depth{0, 1, 5000, 10000, 10001, 3, 0, 0, 0, 0, 0, 0};
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points;
  // A 6 x 2 frame. Point 2's x of 2 * 500 shows that x is the column times z here. The count
  // returned covers the four values kept: 1, 5000, 10000 and 3.
  const int n = QuenbyUtils::Depth2Points(depth.data(), 6, 2, 1, 1, 0, 0, depths, points, 1, false, 0, 3, 0.98f);
  EXPECT_EQ(n, 4);
  const float expected[6] = {0, 0.1f, 500, 1000, 0, 0.3f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(depths[i], expected[i]) << i;
  EXPECT_EQ(points[2].x, 2 * 500.0f);
  // A dropped cell's point is zeroed as well as its depth.
  EXPECT_EQ(points[4].z, 0.0f);
  // At scale 1 the limit applies to the raw value: 5000 now exceeds 1000 and is dropped, while 3
  // stays as 3.
  QuenbyUtils::sPointZScale = 1.0f;
  QuenbyUtils::Depth2Points(depth.data(), 6, 2, 1, 1, 0, 0, depths, points, 1, false, 0, 3, 0.98f);
  EXPECT_EQ(depths[2], 0.0f);  // 5000 > 1000
  EXPECT_EQ(depths[5], 3.0f);
}

// The depth limit's share of a frame: the sampled cells beyond it, which with the points kept
// make up every sampled cell with a depth.
TEST_F(DepthConvert, CountBeyondClipCountsTheSampledCellsTheLimitDrops) {
  QuenbyUtils::sPointZScale = 0.1f;
  QuenbyUtils::sClipDistance = 1000.0f;
  const int w = 8, h = 4;
  std::vector<uint16_t> depth(w * h, 0);
  for (int i = 0; i < w * h; ++i) depth[i] = i % 3 == 0 ? 0 : (i % 3 == 1 ? 5000 : 12000);
  depth[1] = 10000;  // 1000 mm: on the limit, kept
  const QN::st_pl_matrix pl = MakePl(w, h, 4, 4, 4, 2);
  // Step 4 is not below the height: the conversion takes every pixel, and so does the count.
  const struct {
    unsigned step, sampled;
    int beyond;
  } cases[] = {{1, 1, 10}, {2, 2, 2}, {4, 1, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(QuenbyUtils::CountBeyondClip(depth.data(), &pl, c.step), c.beyond);
    const int s = static_cast<int>(c.sampled);
    int withDepth = 0;
    for (int y = 0; y + s <= h; y += s)
      for (int x = 0; x + s <= w; x += s) withDepth += depth[y * w + x] > 0;
    // Points plus cells beyond the limit equal the sampled cells with depth. At step 1, the 11
    // cells kept (ten at 5000 and cell 1 at 10000) plus the 10 beyond make 21 of the 32 cells. The
    // other 11 are zero.
    EXPECT_EQ(Convert(depth, pl, c.step)->GetPointCount() + c.beyond, withDepth);
  }
  // A farther limit leaves nothing beyond it; a frame the conversion refuses counts nothing.
  QuenbyUtils::sClipDistance = 2000.0f;
  EXPECT_EQ(QuenbyUtils::CountBeyondClip(depth.data(), &pl, 1), 0);
  QuenbyUtils::sClipDistance = 1000.0f;
  // A last value of 0xFFFF makes the conversion refuse the frame, and the count follows with 0. A
  // null frame also counts 0.
  depth.back() = 0xFFFF;
  EXPECT_EQ(QuenbyUtils::CountBeyondClip(depth.data(), &pl, 1), 0);
  EXPECT_EQ(QuenbyUtils::CountBeyondClip(nullptr, &pl, 1), 0);
}

TEST_F(DepthConvert, TruncatedIntrinsicsAndColumnMajorOrder) {
  const std::vector<uint16_t> depth(6 * 4, 1000);
  const QN::st_pl_matrix pl = MakePl(6, 4, 2.9f, 2.5f, 2.7f, 1.2f);  // used as 2, 2, 2, 1
  Cloud cloud = Convert(depth, pl, 1);
  ASSERT_TRUE(cloud);
  ASSERT_EQ(cloud->GetPointCount(), 24);
  EXPECT_EQ(cloud->GetWidth(), 6);
  EXPECT_EQ(cloud->GetHeight(), 4);
  // With height 4, id 9 is column 2, row 1. That gives x = (2 - 2) * 100 / 2 = 0 and y = (1 - 1) *
  // 100 / 2 = 0. The untruncated 2.7 and 1.2 would give nonzero values.
  for (int id = 0; id < 24; ++id) {
    int x, y;
    cloud->GetPointGridId(id, x, y);
    EXPECT_EQ(x, id / 4);  // column-major: point 1 is cell (row 1, column 0)
    EXPECT_EQ(y, id % 4);
    const RIR::Vector3 p = cloud->GetPointCoord(id);
    EXPECT_EQ(p.x, static_cast<float>((x - 2.0f) * 100.0f / 2.0f));
    EXPECT_EQ(p.y, static_cast<float>((y - 1.0f) * 100.0f / 2.0f));
    EXPECT_EQ(p.z, 100.0f);
  }
}

TEST_F(DepthConvert, StepRule) {
  std::vector<uint16_t> depth(8 * 6);
  for (int v = 0; v < 6; ++v)
    for (int u = 0; u < 8; ++u) depth[v * 8 + u] = static_cast<uint16_t>(1000 + 10 * v + u);
  const QN::st_pl_matrix pl = MakePl(8, 6, 4, 4, 4, 3);
  struct Case {
    unsigned step;
    int cols, rows, s;
  };
  // Steps 0 and 1 keep every cell and step 2 halves both sides. Steps 6 and 9 are not below the
  // height of 6, so they fall back to every cell. At step 2, grid cell (1, 2) is pixel (2, 4):
  // (1000 + 40 + 2) * 0.1 = 104.2.
  for (const Case& c : {Case{0, 8, 6, 1}, Case{1, 8, 6, 1}, Case{2, 4, 3, 2}, Case{6, 8, 6, 1}, Case{9, 8, 6, 1}}) {
    Cloud cloud = Convert(depth, pl, c.step);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->GetWidth(), c.cols) << c.step;
    EXPECT_EQ(cloud->GetHeight(), c.rows) << c.step;
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col)
        EXPECT_FLOAT_EQ(cloud->GetGridCoord(col, r).z, (1000 + 10 * r * c.s + col * c.s) * 0.1f);
  }
  const std::vector<uint16_t> big(640 * 400, 3000);
  Cloud half = Convert(big, MakePl(640, 400, 480, 480, 320, 200), 2);
  EXPECT_EQ(half->GetWidth(), 320);
  EXPECT_EQ(half->GetHeight(), 200);
}

// A step that does not divide the frame samples the full cells only and fills the depth
// output in full blocks; the rest of the output is 0.
TEST_F(DepthConvert, StepThatDoesNotDivideTheFrame) {
  const int w = 10, h = 7;
  std::vector<uint16_t> depth(w * h);
  for (int i = 0; i < w * h; ++i) depth[i] = static_cast<uint16_t>(1000 + i);
  std::vector<uint16_t> out(w * h, 7);
  // At step 3, the 10 x 7 frame holds 3 whole blocks across (9 columns) and 2 down (6 rows).
  // Column 9 and row 6 lie outside every block, so the output there becomes 0 instead of the 7 it
  // started with.
  Cloud cloud = Convert(depth, MakePl(w, h, 5, 5, 5, 3), 3, out.data());
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->GetWidth(), 3);
  EXPECT_EQ(cloud->GetHeight(), 2);
  EXPECT_EQ(cloud->GetPointCount(), 6);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(cloud->GetGridCoord(c, r).z, (1000 + 3 * r * w + 3 * c) * 0.1f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], (x < 9 && y < 6) ? depth[y * w + x] : 0) << x << "," << y;

  // The output may be the input itself (the SLAM engine converts in place): same result.
  std::vector<uint16_t> inPlace = depth;
  // Matching the separate output byte for byte shows that no pixel is read after it has been
  // overwritten.
  Cloud again = Convert(inPlace, MakePl(w, h, 5, 5, 5, 3), 3, inPlace.data());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetPointCount(), 6);
  EXPECT_EQ(inPlace, out);
}

TEST_F(DepthConvert, InvalidFramesGiveNullAndWriteNothing) {
  std::vector<uint16_t> depth(640 * 400, 2000);
  // One 0xFFFF at the last pixel is enough for both entry points to refuse the 640 x 400 frame.
  depth.back() = 0xFFFF;
  std::vector<uint16_t> out(depth.size(), 7);
  const QN::st_pl_matrix pl = MakePl(640, 400, 480, 480, 320, 200);
  EXPECT_FALSE(Convert(depth, pl, 1, out.data()));
  const std::vector<uint8_t> colour(640 * 480 * 3, 9);
  const QN::st_rt_matrix rt = IdentityRt();
  const QN::st_prgb_matrix prgb = MakePrgb(640, 480, 500, 500, 320, 240);
  std::vector<int> pixels;
  EXPECT_EQ(QuenbyUtils::ParsePointCloud(depth.data(), &pl, true, true, 2, 2, out.data(), 1, colour.data(),
                                         static_cast<int>(colour.size()), 640, 480, 3, 2560, &rt, &prgb,
                                         nullptr, nullptr, &pixels),
            nullptr);
  // Every output value is still 7, so nothing was written before the refusal.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 7; }));
  EXPECT_TRUE(pixels.empty());
  // A record of width or height 0 has no last pixel.
  for (const QN::st_pl_matrix& zero : {MakePl(0, 400, 480, 480, 320, 200), MakePl(640, 0, 480, 480, 320, 200)})
    EXPECT_FALSE(Convert(depth, zero, 1));
}

TEST_F(DepthConvert, NormalThreshold) {
  struct Case {
    float z3;
    bool contributes;
  };
  // Point 3 rises 6 above its neighbours at z = 106 and 5 above them at z = 105. The limit on
  // depth jumps lies between those, so only the 105 triangle adds its normal to its corners.
  for (const Case& c : {Case{106, false}, Case{105, true}}) {
    // Cells (0,0), (0,1), (1,0), (1,1) of a 2 x 2 grid; the triangle is (0,0), (1,0), (1,1).
    std::vector<QN::st_vector3f> points{{0, 0, 100}, {1, 0, 100}, {0, 1, 100}, {1, 1, c.z3}};
    std::vector<QN::st_vector3f> normals;
    QuenbyUtils::CalcNormals(2, 2, points, normals);
    ASSERT_EQ(normals.size(), 4u);
    for (int i : {0, 2, 3}) {
      // A length above 0.5 tells a normalised contribution apart from none.
      const float len = std::sqrt(normals[i].x * normals[i].x + normals[i].y * normals[i].y + normals[i].z * normals[i].z);
      EXPECT_EQ(len > 0.5f, c.contributes) << c.z3 << " point " << i;
      if (c.contributes) {
        EXPECT_NEAR(len, 1.0f, 1e-6);
        EXPECT_LT(normals[i].z, 0.0f);  // towards the camera
      }
    }
    EXPECT_EQ(normals[1].x, 0.0f);  // not a corner of the triangle
  }
}

// Depth intrinsics fx = fy = 1, cx = cy = 0 put x / z at the column; the colour record
// (4 x 4, fx = fy = 1, cx = 0, cy = 0.5) maps column c to u = c / 4: column 0 gives u = 0
// (removed), column 4 gives u = 1 (kept, last colour column).
class ColourFrame : public DepthConvert {
 protected:
  void SetUp() override {
    mDepth.assign(5 * 4, 1000);
    mPl = MakePl(5, 4, 1, 1, 0, 0);
    mPrgb = MakePrgb(4, 4, 1, 1, 0, 0.5f);
    mRt = IdentityRt();
    mColour = cv::Mat(4, 4, CV_8UC3);
    // Channel 0 is 10 * column, channel 1 is 10 * row and channel 2 is 7, so a point's colour
    // shows which pixel it came from.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) mColour.at<cv::Vec3b>(y, x) = cv::Vec3b(10 * x, 10 * y, 7);
  }
  std::vector<uint16_t> mDepth;
  QN::st_pl_matrix mPl;
  QN::st_prgb_matrix mPrgb;
  QN::st_rt_matrix mRt;
  cv::Mat mColour;
};

TEST_F(ColourFrame, TexturesColoursAndPixels) {
  for (bool rgbOrder : {true, false}) {
    std::vector<uint16_t> out(mDepth.size(), 7);
    std::vector<int> pixels{-1};
    RIR::ImageInfo image;
    Cloud cloud(QuenbyUtils::Depth2PointCloud(mDepth.data(), &mPl, false, false, 0, 0, out.data(), 1, &mColour,
                                              rgbOrder, &mRt, &mPrgb, &image, &pixels));
    ASSERT_TRUE(cloud);
    ASSERT_TRUE(cloud->HasColor());
    ASSERT_EQ(cloud->GetPointCount(), 16);
    // The list keeps its leading -1 and gains two ints per point, column then row: 16 points add
    // 32.
    ASSERT_EQ(pixels.size(), 1u + 32u);  // appended
    for (int id = 0; id < 16; ++id) {
      int x, y;
      cloud->GetPointGridId(id, x, y);
      // Column 0 projects to u = 0 and is dropped, so ids start at column 1, with four rows per
      // column.
      EXPECT_EQ(x, 1 + id / 4);
      // Column 4 maps to u = 1, which reads the last colour column, 3.
      const int px = std::min(x, 3), py = y;
      EXPECT_EQ(pixels[1 + 2 * id], px);
      EXPECT_EQ(pixels[2 + 2 * id], py);
      // Colour is scaled to 0..1. With rgbOrder, the first byte becomes x; otherwise the third
      // does. Column 2 gives bytes (20, 10 * row, 7), so x = 20 or x = 7.
      const RIR::Vector3 c = cloud->GetPointColor(id) * 255.0;
      const double b0 = 10 * px, b2 = 7;
      EXPECT_NEAR(c.x, rgbOrder ? b0 : b2, 1e-6);
      EXPECT_NEAR(c.y, 10 * py, 1e-6);
      EXPECT_NEAR(c.z, rgbOrder ? b2 : b0, 1e-6);
    }
    // The dropped column is zeroed in the depth output too.
    for (int v = 0; v < 4; ++v)
      for (int u = 0; u < 5; ++u) EXPECT_EQ(out[v * 5 + u], u == 0 ? 0 : 1000);
    ASSERT_EQ(image.width, 4);
    // The returned image follows the same channel choice: pixel 1 has bytes (10, 0, 7).
    EXPECT_EQ(image.pixels[1].r, rgbOrder ? 10 : 7);
  }
}

TEST_F(ColourFrame, ColourBufferMends) {
  const std::vector<uint8_t> bytes(mColour.data, mColour.data + 4 * 4 * 3);
  struct Case {
    int bytes, width, height;
  };
  // 47 bytes is one short of 4 * 4 * 3, and zero or negative sides describe no image. Each case is
  // reported on stdout, and the frame is converted as if no colour were given.
  for (const Case& c : {Case{47, 4, 4}, Case{48, 0, 4}, Case{48, 4, 0}, Case{48, -4, -4}}) {
    std::vector<int> pixels;
    ::testing::internal::CaptureStdout();
    Cloud cloud(QuenbyUtils::ParsePointCloud(mDepth.data(), &mPl, false, false, 0, 0, nullptr, 1, bytes.data(),
                                             c.bytes, c.width, c.height, 3, 2560, &mRt, &mPrgb, nullptr, nullptr,
                                             &pixels));
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("QN  ERROR"), std::string::npos);
    ASSERT_TRUE(cloud);
    EXPECT_FALSE(cloud->HasColor());
    EXPECT_EQ(cloud->GetPointCount(), 20);  // converted as without colour
    EXPECT_TRUE(pixels.empty());
  }
  Cloud ok(QuenbyUtils::ParsePointCloud(mDepth.data(), &mPl, false, false, 0, 0, nullptr, 1, bytes.data(), 48, 4, 4,
                                        3, 2560, &mRt, &mPrgb, nullptr, nullptr, nullptr));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->HasColor());
  // With a buffer that fits, column 0 is again dropped by the texture bounds, leaving 16 of 20
  // points.
  EXPECT_EQ(ok->GetPointCount(), 16);
}

cv::Mat RandomColour(int w, int h, unsigned seed) {
  cv::Mat m(h, w, CV_8UC3);
  // Seeded, so every run sees the same image.
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);  // some structure for the interpolation
  return m;
}

// The colour image the conversion hands back, as OpenCV bytes in the buffer's order.
cv::Mat ImageBytes(const RIR::ImageInfo& image) {
  cv::Mat m(image.height, image.width, CV_8UC3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const RIR::Color4& c = image.pixels[static_cast<size_t>(y) * image.width + x];
      // The r, g and b fields go to bytes 0, 1 and 2, in that order.
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(c.r, c.g, c.b);
    }
  return m;
}

// Converts a flat 8 x 6 frame at raw depth 1000 only to obtain the colour image built from colour.
// The tests show that image shrunk to maxWidth when wider and undistorted when distort is given.
// The cloud itself is dropped.
RIR::ImageInfo ParseImage(const cv::Mat& colour, int maxWidth, const QN::st_prgb_matrix& prgb,
                          const QN::st_distort_matrix* distort) {
  const std::vector<uint16_t> depth(8 * 6, 1000);
  const QN::st_pl_matrix pl = MakePl(8, 6, 8, 8, 4, 3);
  const QN::st_rt_matrix rt = IdentityRt();
  RIR::ImageInfo image;
  Cloud cloud(QuenbyUtils::ParsePointCloud(depth.data(), &pl, false, false, 0, 0, nullptr, 1, colour.data,
                                           static_cast<int>(colour.total() * 3), colour.cols, colour.rows, 3,
                                           maxWidth, &rt, &prgb, distort, &image, nullptr));
  EXPECT_TRUE(cloud);
  return image;
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  // A largest absolute difference of 0 means every byte is the same.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST_F(DepthConvert, ResizeMatchesOpenCv) {
  const QN::st_prgb_matrix prgb = MakePrgb(1920, 1080, 1500, 1500, 960, 540);
  const cv::Mat wide = RandomColour(1920, 1080, 3);
  cv::Mat expected;
  // Capping the width at 1280 keeps the aspect: 1080 * 1280 / 1920 = 720.
  cv::resize(wide, expected, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(SameBytes(ImageBytes(ParseImage(wide, 1280, prgb, nullptr)), expected));
  const cv::Mat exact = RandomColour(1280, 720, 4);
  // An image already at the cap passes through unchanged.
  EXPECT_TRUE(SameBytes(ImageBytes(ParseImage(exact, 1280, prgb, nullptr)), exact));
  // Truncated height: 1000 x 333 shrunk to 640 wide is 640 x 213.
  const cv::Mat odd = RandomColour(1000, 333, 5);
  cv::resize(odd, expected, cv::Size(640, 213), 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(SameBytes(ImageBytes(ParseImage(odd, 640, prgb, nullptr)), expected));
}

TEST_F(DepthConvert, UndistortionMatchesOpenCvWithK1K2Only) {
  const QN::st_prgb_matrix prgb = MakePrgb(640, 480, 520.5f, 519.25f, 320.5f, 241.75f);
  const QN::st_distort_matrix distort{-0.21f, 0.047f, 0.01f, -0.02f, 0.3f};
  const cv::Mat colour = RandomColour(640, 480, 6);
  const cv::Mat K = (cv::Mat_<float>(3, 3) << prgb.K[0], 0, prgb.K[2], 0, prgb.K[4], prgb.K[5], 0, 0, 1);
  // Only k1 and k2 go to OpenCV. The bytes can match only if the record's other three values
  // (0.01, -0.02 and 0.3) have no effect.
  const cv::Mat coefficients = (cv::Mat_<float>(5, 1) << distort.k1, distort.k2, 0, 0, 0);
  cv::Mat expected;
  cv::undistort(colour, expected, K, coefficients);
  for (int round = 0; round < 2; ++round)  // built tables, then kept ones
    EXPECT_TRUE(SameBytes(ImageBytes(ParseImage(colour, 2560, prgb, &distort)), expected)) << round;
  // Undistorted first, then shrunk.
  const cv::Mat wide = RandomColour(1920, 1080, 7);
  const QN::st_prgb_matrix wideRecord = MakePrgb(1920, 1080, 1500.5f, 1500.5f, 961.25f, 539.5f);
  const cv::Mat wideK = (cv::Mat_<float>(3, 3) << wideRecord.K[0], 0, wideRecord.K[2], 0, wideRecord.K[4],
                         wideRecord.K[5], 0, 0, 1);
  cv::Mat undistorted, shrunk;
  cv::undistort(wide, undistorted, wideK, coefficients);
  cv::resize(undistorted, shrunk, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(SameBytes(ImageBytes(ParseImage(wide, 1280, wideRecord, &distort)), shrunk));
  // Without a record the image is used as it is.
  EXPECT_TRUE(SameBytes(ImageBytes(ParseImage(colour, 2560, prgb, nullptr)), colour));
}

TEST_F(DepthConvert, MaskCleanUpMatchesOpenCv) {
  const int w = 64, h = 48;
  std::mt19937 rng(11);
  std::vector<uint16_t> depth(w * h);
  for (uint16_t& v : depth) v = (rng() % 5 == 0) ? 0 : static_cast<uint16_t>(1000 + rng() % 1000);
  for (int y = 10; y < 20; ++y)
    for (int x = 20; x < 40; ++x) depth[y * w + x] = 0;  // a hole larger than the closing
  const QN::st_pl_matrix pl = MakePl(w, h, 50, 50, 32, 24);
  struct Case {
    int erode, close, expectedErode, expectedClose;
  };
  for (const Case& c : {Case{2, 2, 2, 2}, Case{1, 0, 1, 0}, Case{0, 3, 0, 0}, Case{3, -1, 3, 0}}) {
    cv::Mat mask(h, w, CV_8UC1);
    // The mask is 255 wherever the raw depth is nonzero.
    for (int i = 0; i < w * h; ++i) mask.data[i] = depth[i] ? 255 : 0;
    int k = c.expectedErode;
    if (c.expectedClose >= 1) {
      // Closing is a dilation by a (2c + 1) square. Its erosion merges with the requested one into
      // a single square of side 2(e + c) + 1. For (2, 2), that is a 5 x 5 dilation followed by a 9
      // x 9 erosion.
      cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * c.expectedClose + 1, 2 * c.expectedClose + 1)));
      k += c.expectedClose;
    }
    if (k >= 1) cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * k + 1, 2 * k + 1)));
    std::vector<uint16_t> out(w * h, 7);
    Cloud cloud(QuenbyUtils::Depth2PointCloud(depth.data(), &pl, false, false, c.erode, c.close, out.data(), 1,
                                              nullptr, true, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(cloud);
    int kept = 0;
    for (int i = 0; i < w * h; ++i) {
      const uint16_t want = mask.data[i] ? depth[i] : 0;
      // Each output pixel keeps its input depth where the mask survives and is 0 elsewhere. The
      // cloud has one point per surviving pixel.
      ASSERT_EQ(out[i], want) << "erode " << c.erode << " close " << c.close << " pixel " << i;
      kept += want != 0;
    }
    EXPECT_EQ(cloud->GetPointCount(), kept);
  }
}

TEST_F(DepthConvert, ImageUndistortionWithoutCoefficientsCopies) {
  const cv::Mat src = RandomColour(40, 30, 8);
  cv::Mat dst = cv::Mat::zeros(30, 40, CV_8UC3);
  const QN::st_prgb_matrix prgb = MakePrgb(80, 60, 100, 100, 40, 30);  // rescaled to the image
  const QN::st_distort_matrix none{0, 0, 0.3f, 0.3f, 0.3f};
  // With k1 and k2 both 0, the other coefficients do not matter: the call returns 0 and dst is a
  // byte copy of src.
  EXPECT_EQ(QuenbyUtils::ImageUndistortion(src, dst, prgb, none), 0);
  EXPECT_TRUE(SameBytes(src, dst));
  // Strong barrel: the corners sample outside the image and turn black; the centre stays.
  const QN::st_distort_matrix barrel{0.8f, 0, 0, 0, 0};
  QuenbyUtils::ImageUndistortion(src, dst, prgb, barrel);
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  // The centre (20, 15) is the rescaled principal point (40 / 2, 30 / 2), where radial distortion
  // moves nothing.
  EXPECT_EQ(dst.at<cv::Vec3b>(15, 20), src.at<cv::Vec3b>(15, 20));
}

TEST_F(DepthConvert, ClipPlaneThreshold) {
  QuenbyUtils::SetClipPlaneThreshold(5, 10);
  EXPECT_EQ(QuenbyUtils::sClipPlaneDistance.load(), 5.0f);
  // The angle is stored as its cosine: cos 10 degrees = 0.98480775 and cos 60 degrees = 0.5.
  EXPECT_FLOAT_EQ(QuenbyUtils::sClipPlaneAngle.load(), 0.98480775f);
  QuenbyUtils::SetClipPlaneThreshold(3, 60);
  EXPECT_FLOAT_EQ(QuenbyUtils::sClipPlaneAngle.load(), 0.5f);
}

// ---- Frames of the simulated scanner ----

struct SimFrame {
  SIM::FrameSet frame;
  QN::CameraParams params;
};

// Renders one frame of the scene from the identity pose. It then writes the rig's calibration
// files into the folder and loads them back, so the conversion uses the records as
// loadCameraParams reads them.
SimFrame RenderSim(const SIM::Scene& scene, const SIM::ScannerRig& rig, const qn_test::TempFolder& folder) {
  SimFrame out;
  SIM::ScannerRenderer renderer(scene, rig);
  renderer.Render(SIM::Pose::Identity(), 0, out.frame);
  EXPECT_TRUE(SIM::WriteCalibrationFiles(folder.Path(), rig));
  EXPECT_TRUE(QuenbyUtils::loadCameraParams(folder.Path(), out.params));
  return out;
}

// A checkered wall at z = 600 and a solid blue box centred at z = 400. The test finds the box's
// front face at 370, 30 in front of its centre, with its points within 60 of the axis.
SIM::Scene WallAndBox() {
  SIM::Scene scene;
  SIM::Pose wall = SIM::Pose::Identity();
  wall.translate(Eigen::Vector3d(0, 0, 600));
  scene.AddPlane(wall, 0, 0, SIM::SurfaceTexture::MakeChecker({200, 40, 40, 255}, {40, 200, 40, 255}, 20));
  SIM::Pose box = SIM::Pose::Identity();
  box.translate(Eigen::Vector3d(0, 0, 400));
  scene.AddBox(box, Eigen::Vector3d(60, 60, 30), SIM::SurfaceTexture::MakeSolid({30, 30, 220, 255}));
  return scene;
}

TEST_F(DepthConvert, SimulatedWallAndBoxLandOnTheirSurfaces) {
  qn_test::TempFolder tmp;
  const SIM::ScannerRig rig;
  const SimFrame sim = RenderSim(WallAndBox(), rig, tmp);
  const auto& f = sim.frame;
  for (bool planeRemoval : {false, true}) {
    std::vector<int> pixels;
    Cloud cloud(QuenbyUtils::ParsePointCloud(f.depth.data(), &sim.params.pl, true, planeRemoval, 0, 0, nullptr, 1,
                                             f.color.data(), static_cast<int>(f.color.size()), f.colorWidth,
                                             f.colorHeight, 3, 2560, &sim.params.rt, &sim.params.prgb, nullptr,
                                             nullptr, &pixels));
    ASSERT_TRUE(cloud);
    int onWall = 0, onBox = 0;
    for (int id = 0; id < cloud->GetPointCount(); ++id) {
      int u, v;
      cloud->GetPointGridId(id, u, v);
      const RIR::Vector3 p = cloud->GetPointCoord(id);
      // Every point must lie on the wall (z = 600) or on the box front (z = 370), to within 1e-3.
      const bool wall = std::fabs(p.z - 600) < 1e-3, box = std::fabs(p.z - 370) < 1e-3;
      ASSERT_TRUE(wall || box) << p.z;
      onWall += wall;
      onBox += box;
      // Whole-number intrinsics: only float rounding separates the point from the ray.
      EXPECT_NEAR(p.x, (u - 320.0) * p.z / 480.0, 1e-3);
      EXPECT_NEAR(p.y, (v - 200.0) * p.z / 480.0, 1e-3);
      if (box) {
        EXPECT_LE(std::fabs(p.x), 60.001);
        const RIR::Vector3 c = cloud->GetPointColor(id) * 255.0;
        EXPECT_GT(c.z, c.x);  // the box is blue
      }
    }
    EXPECT_GT(onBox, 10000);
    if (planeRemoval) {
      EXPECT_EQ(onWall, 0);  // the wall behind the box goes
    } else {
      EXPECT_GT(onWall, 50000);
    }
    // The pixel list holds two entries per point.
    EXPECT_EQ(pixels.size(), 2u * cloud->GetPointCount());
  }
}

TEST_F(DepthConvert, FractionalIntrinsicsAreTruncated) {
  qn_test::TempFolder tmp;
  SIM::ScannerRig rig;
  // Only the depth camera's intrinsics change; the rest of the rig keeps its defaults.
  rig.depth = SIM::Intrinsics{640, 400, 480.6, 479.7, 320.7, 200.4};
  SIM::Scene scene;
  SIM::Pose wall = SIM::Pose::Identity();
  wall.translate(Eigen::Vector3d(0, 0, 500));
  scene.AddPlane(wall, 0, 0, SIM::SurfaceTexture::MakeSolid({100, 100, 100, 255}));
  const SimFrame sim = RenderSim(scene, rig, tmp);
  Cloud cloud(QuenbyUtils::ParsePointCloud(sim.frame.depth.data(), &sim.params.pl, false, false, 0, 0, nullptr, 1,
                                           nullptr, 0, 0, 0, 3, 2560, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(cloud);
  ASSERT_EQ(cloud->GetPointCount(), 640 * 400);
  for (int id = 0; id < cloud->GetPointCount(); id += 97) {
    int u, v;
    cloud->GetPointGridId(id, u, v);
    const RIR::Vector3 p = cloud->GetPointCoord(id);
    ASSERT_NEAR(p.z, 500, 1e-3);
    // What the truncation predicts (320, 200, 480, 479), not the true ray.
    EXPECT_NEAR(p.x, (u - 320.0) * p.z / 480.0, 1e-3);
    EXPECT_NEAR(p.y, (v - 200.0) * p.z / 479.0, 1e-3);
    const double trueX = (u - 320.7) * p.z / 480.6;
    if (u < 300) {
      EXPECT_GT(std::fabs(p.x - trueX), 0.25);  // at least 0.7 px of cx at z = 500
    }
  }
}

}  // namespace

namespace {

// The cloud built row by row must equal the plain column-by-column construction.
TEST(CreateGridPointCloud2, MatchesThePlainColumnMajorConstruction) {
  const int cols = 37, rows = 23;
  const size_t cells = static_cast<size_t>(cols) * rows;
  std::mt19937 rng(5);
  std::vector<float> depths(cells);
  std::vector<QN::st_vector3f> points(cells), normals(cells);
  std::vector<QN::st_texture> textures(cells);
  for (size_t i = 0; i < cells; ++i) {
    // About a third of the cells get depth 0, so the grid has gaps.
    depths[i] = (rng() % 3 == 0) ? 0.0f : 100.0f + static_cast<float>(rng() % 1000) / 7.0f;
    points[i] = {static_cast<float>(rng() % 100), static_cast<float>(rng() % 50), depths[i]};
    normals[i] = {0.1f * (rng() % 10), 0.2f, -1};
    textures[i] = {static_cast<float>(rng() % 1001) / 1000.0f, static_cast<float>(rng() % 1001) / 1000.0f};
  }
  depths[5] = 0.01f;  // not above 0.01: no point
  cv::Mat colour(30, 40, CV_8UC3);
  cv::RNG(3).fill(colour, cv::RNG::UNIFORM, 0, 256);

  RIR::PointCloud cloud;
  std::vector<int> pixels{42};
  // The pixel list starts with 42, and the new entries are appended after it. With the order flag
  // false, red comes from byte 2 and blue from byte 0 of each OpenCV pixel.
  QuenbyUtils::CreateGridPointCloud2(&cloud, cols, rows, depths, points, &normals, &colour, false, &textures,
                                     nullptr, &pixels);
  int id = 0;
  // Ids run column by column and skip cells whose depth is not above 0.01. id counts the points
  // expected so far.
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      if (!(depths[i] > 0.01)) {
        EXPECT_EQ(cloud.GetGridPointId(c, r), -1);
        continue;
      }
      ASSERT_EQ(cloud.GetGridPointId(c, r), id);
      EXPECT_EQ(cloud.GetPointCoord(id).z, depths[i]);
      EXPECT_EQ(cloud.GetPointNormal(id).x, normals[i].x);
      // Texture (u, v) picks pixel (u * 40, v * 30), truncated, with u = 1 clamped to the last
      // column 39 and v = 1 to the last row 29.
      const int px = std::min(static_cast<int>(textures[i].u * 40), 39);
      const int py = std::min(static_cast<int>(textures[i].v * 30), 29);
      EXPECT_EQ(pixels[1 + 2 * id], px);
      EXPECT_EQ(pixels[2 + 2 * id], py);
      const cv::Vec3b b = colour.at<cv::Vec3b>(py, px);
      const RIR::Color4 got = cloud.GetColorList()[static_cast<size_t>(id)];
      EXPECT_EQ(got.r, b[2]);
      EXPECT_EQ(got.b, b[0]);
      ++id;
    }
  }
  EXPECT_EQ(cloud.GetPointCount(), id);
  EXPECT_EQ(pixels.size(), 1u + 2u * id);

  // A colour image without three channels leaves the cloud as it was.
  RIR::PointCloud untouched;
  cv::Mat grey(30, 40, CV_8UC1, cv::Scalar(1));
  QuenbyUtils::CreateGridPointCloud2(&untouched, cols, rows, depths, points, nullptr, &grey, true, &textures,
                                     nullptr, nullptr);
  EXPECT_EQ(untouched.GetPointCount(), 0);

  // CalcTextures lists the cells outside the image column by column.
  std::vector<QN::st_texture> tex;
  // The list starts with 99 but must end equal to the expectation, so CalcTextures replaces the
  // list instead of appending to it.
  std::vector<int> invalid{99};
  const QN::st_rt_matrix rt = qn_test::IdentityRt();
  const QN::st_prgb_matrix prgb = qn_test::MakePrgb(64, 64, 1, 1, 0, 0);
  // An identity pose and a 64 x 64 record with unit focal lengths give u = x / z / 64. Since x is
  // below 100 and z is at least 100, u stays under 1 / 64. A cell is listed only when x or y is 0,
  // because that gives a coordinate below 1e-5.
  QuenbyUtils::CalcTextures(cols, rows, rt, prgb, points, depths, tex, invalid);
  std::vector<int> expected;
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      // Cells whose depth is not above 0.1 are skipped rather than listed.
      if (!(depths[i] > 0.1)) continue;
      const float u = points[i].x / points[i].z / 64, v = points[i].y / points[i].z / 64;
      if (!(u >= 1e-5 && u <= 1 && v >= 1e-5 && v <= 1)) expected.push_back(static_cast<int>(i));
    }
  // The fixed seed draws some x or y values of 0 among several hundred valid cells, so the list
  // cannot be empty.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(invalid, expected);
}

}  // namespace
