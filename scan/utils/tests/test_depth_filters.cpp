#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "DepthFixtures.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using QN::QuenbyUtils;
using QN::st_texture;
using QN::st_vector3f;

TEST(DepthFilters, ErodeDepthThreeByThree) {
  struct Case {
    uint16_t corner;  // value at (0, 0); all others 500
    uint16_t centre;  // expected centre
  };
  for (const Case& c : {Case{500, 500}, Case{2, 500}, Case{1, 0}, Case{0, 0}}) {
    std::vector<uint16_t> src(9, 500), dst(9, 77);
    src[0] = c.corner;
    QuenbyUtils::ErodeDepth(src.data(), dst.data(), 3, 3, 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[i], i == 4 ? c.centre : 0) << c.corner << " " << i;
  }
  // A radius of at least height - radius leaves everything 0.
  std::vector<uint16_t> src(9, 500), dst(9, 77);
  QuenbyUtils::ErodeDepth(src.data(), dst.data(), 3, 3, 2);
  EXPECT_EQ(dst, std::vector<uint16_t>(9, 0));
  QuenbyUtils::ErodeDepth(nullptr, dst.data(), 3, 3, 1);  // null: nothing
}

TEST(DepthFilters, RoiDepthFillsOutside) {
  std::vector<uint16_t> src(4 * 3), dst(12);
  for (int i = 0; i < 12; ++i) src[i] = uint16_t(i + 1);
  // Columns 1..2 of rows 1..; y1 beyond the height is clipped.
  QuenbyUtils::ROIDepth(src.data(), dst.data(), 4, 3, 1, 1, 3, 99, 1000);
  const std::vector<uint16_t> expect{1000, 1000, 1000, 1000, 1000, 6, 7, 1000, 1000, 10, 11, 1000};
  EXPECT_EQ(dst, expect);
}

TEST(DepthFilters, GradientMapAndCut) {
  // 3 x 1 row 100 100 110: gradients (vertical terms are |e - 0|).
  const std::vector<uint16_t> depth{100, 100, 110};
  std::vector<uint8_t> g(3, 9);
  EXPECT_TRUE(QuenbyUtils::GradientAnalyse(depth.data(), g.data(), 3, 1));
  // Pixel 0: v = 100, h = |100 - 100| -> 200. Pixel 1: v = 100, min(|100 - 110|, |100 - 100|)
  // -> 200. Pixel 2: v = 110, left 100, right 0 -> R = L = 100 -> 10 -> 240 (the largest).
  EXPECT_EQ(g, (std::vector<uint8_t>{212, 212, 255}));

  // A flat image (valid pixels, every gradient 0) and one without depth: all zero, no
  // division by zero.
  for (uint16_t value : {uint16_t(500), uint16_t(0)}) {
    const std::vector<uint16_t> flat(3 * 3, value);
    std::vector<uint8_t> out(9, 9);
    EXPECT_TRUE(QuenbyUtils::GradientAnalyse(flat.data(), out.data(), 3, 3));
    EXPECT_EQ(out, std::vector<uint8_t>(9, 0)) << value;
  }

  const std::vector<uint8_t> sevens(100, 7);
  EXPECT_EQ(QuenbyUtils::GradientCut(sevens.data(), 100, 0.5f), 7);
  EXPECT_EQ(QuenbyUtils::GradientCut(sevens.data(), 100, 1.0f), 255);

  std::vector<uint16_t> src{1, 2, 3}, dst(3);
  const std::vector<uint8_t> grad{10, 200, 50};
  QuenbyUtils::FilterDepthsByGradient(src.data(), 3, grad.data(), 50, dst.data());
  EXPECT_EQ(dst, (std::vector<uint16_t>{1, 0, 3}));
}

TEST(DepthFilters, CentralDepths) {
  // 4 x 4: the central region is rows and columns 1..2.
  std::vector<uint16_t> d(16, 0);
  d[5] = 500, d[6] = 500, d[9] = 500, d[10] = 900;
  d[0] = 7;  // outside the region
  EXPECT_EQ(QuenbyUtils::GetDepthMidZ(d.data(), 4, 4), 900);
  EXPECT_EQ(QuenbyUtils::GetDepthMidZ(std::vector<uint16_t>(16, 0).data(), 4, 4), 0);

  const std::vector<uint16_t> w{100, 0, 0, 300};
  EXPECT_EQ(QuenbyUtils::GetDepthAvgZ(w.data(), 2, 2, 1, 1, 2, 2), 200);
  EXPECT_EQ(QuenbyUtils::GetDepthAvgZ(std::vector<uint16_t>(4, 0).data(), 2, 2, 1, 1, 2, 2), 0);
  // A window whose sum does not fit 32 bits: 70000 values of 65535.
  const std::vector<uint16_t> big(70000, 65535);
  EXPECT_EQ(QuenbyUtils::GetDepthAvgZ(big.data(), 70000, 1, 35000, 0, 70000, 2), 65535);
}

TEST(DepthFilters, MirroredGridAndShortLists) {
  const std::vector<float> depths{1, 0, 2, 3};
  const std::vector<st_vector3f> points{{1, 0, 1}, {0, 0, 0}, {2, 0, 2}, {3, 0, 3}};
  const std::vector<st_vector3f> normals{{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  const std::vector<st_texture> tex{{0, 0}, {0, 0}, {0.99f, 0}, {0.5f, 0.5f}};
  // 2 x 2 colour image, 3 bytes per pixel.
  const uint8_t colour[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  RIR::PointCloud cloud;
  QuenbyUtils::CreateGridPointCloud(&cloud, 4, 1, &depths, &points, &normals, colour, &tex, 2, 2,
                                    3);
  ASSERT_TRUE(cloud.HasGridTopology());
  EXPECT_EQ(cloud.GetPointCount(), 3);
  // Image column 0 lands in grid column 3.
  EXPECT_TRUE(cloud.IsGridValid(3, 0));
  EXPECT_FALSE(cloud.IsGridValid(2, 0));
  EXPECT_DOUBLE_EQ(cloud.GetGridCoord(3, 0)[0], 1.0);
  EXPECT_DOUBLE_EQ(cloud.GetGridCoord(0, 0)[0], 3.0);
  EXPECT_DOUBLE_EQ(cloud.GetGridNormal(1, 0)[1], 1.0);
  // Texture (0.99, 0) -> pixel (1, 0); (0.5, 0.5) -> pixel (1, 1).
  EXPECT_NEAR(cloud.GetGridColor(1, 0)[0], 40 / 255.0, 1e-6);
  EXPECT_NEAR(cloud.GetGridColor(0, 0)[2], 120 / 255.0, 1e-6);

  // Lists shorter than the grid: nothing happens.
  const std::vector<float> shortDepths{1, 0, 2};
  RIR::PointCloud untouched;
  untouched.InsertPoint(RIR::Vector3(5, 5, 5));
  QuenbyUtils::CreateGridPointCloud(&untouched, 4, 1, &shortDepths, &points, nullptr, nullptr,
                                    nullptr, 0, 0, 0);
  const std::vector<st_texture> shortTex{{0, 0}};
  QuenbyUtils::CreateGridPointCloud(&untouched, 4, 1, &depths, &points, nullptr, colour,
                                    &shortTex, 2, 2, 3);
  EXPECT_EQ(untouched.GetPointCount(), 1);
  EXPECT_FALSE(untouched.HasGridTopology());
}

TEST(DepthFilters, InvalidColorsLeaveCellsWithPoints) {
  // One column of 4 cells, rows 0 and 3 valid. The empty rows between them have no point to
  // keep a colour; the call must neither raise nor touch the valid cells.
  RIR::PointCloud cloud;
  cloud.InitGrid(1, 4);
  cloud.SetGridCoord(0, 0, RIR::Vector3(0, 0, 1));
  cloud.SetGridCoord(0, 3, RIR::Vector3(0, 3, 1));
  cloud.SetHasColor(true);
  cloud.SetGridColor(0, 0, RIR::Vector3(1, 0, 0));
  cv::Mat image(1, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::vector<st_texture> tex{{0, 0}, {0, 0}, {0, 0}, {0.9f, 0}};
  EXPECT_NO_THROW(QuenbyUtils::ComputeInvalidColors(&cloud, &image, &tex, true));
  EXPECT_EQ(cloud.GetGridColor(0, 0)[0], 1.0);
  EXPECT_EQ(cloud.GetPointCount(), 2);
  // A texture list shorter than the grid, or no grid: nothing.
  const std::vector<st_texture> shortTex{{0, 0}};
  EXPECT_NO_THROW(QuenbyUtils::ComputeInvalidColors(&cloud, &image, &shortTex, true));
  RIR::PointCloud plain;
  EXPECT_NO_THROW(QuenbyUtils::ComputeInvalidColors(&plain, &image, &tex, true));
}

TEST(DepthFilters, SmoothNormalsWeights) {
  // 3 x 1 grid, radius 1: the centre weighs 4r + 4 = 8, its neighbours 6 each.
  std::vector<st_vector3f> points{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  std::vector<st_vector3f> normals{{2, 0, 0}, {0, 0, 3}, {0, 0, 1}};
  std::vector<st_vector3f> smoothed;
  QuenbyUtils::SmoothNormals(3, 1, points, normals, smoothed, 1);
  // Inputs were normalised in place.
  EXPECT_FLOAT_EQ(normals[0].x, 1.0f);
  EXPECT_FLOAT_EQ(normals[1].z, 1.0f);
  ASSERT_EQ(smoothed.size(), 3u);
  // Cell 1: (6 (1,0,0) + 8 (0,0,1) + 6 (0,0,1)) / 20 = (0.3, 0, 0.7), normalised.
  const float len = std::sqrt(0.3f * 0.3f + 0.7f * 0.7f);
  EXPECT_NEAR(smoothed[1].x, 0.3f / len, 1e-6);
  EXPECT_NEAR(smoothed[1].z, 0.7f / len, 1e-6);
  // Cell 0: (8 (1,0,0) + 6 (0,0,1)) / 14.
  EXPECT_NEAR(smoothed[0].x / smoothed[0].z, 8.0f / 6.0f, 1e-5);

  // A negative radius leaves zeros; a short list does nothing.
  QuenbyUtils::SmoothNormals(3, 1, points, normals, smoothed, -1);
  EXPECT_EQ(smoothed[1].z, 0.0f);
  std::vector<st_vector3f> shortNormals{{0, 0, 1}};
  smoothed.assign(1, st_vector3f{5, 5, 5});
  QuenbyUtils::SmoothNormals(3, 1, points, shortNormals, smoothed, 1);
  EXPECT_EQ(smoothed.size(), 1u);
  EXPECT_EQ(smoothed[0].x, 5.0f);
}

TEST(DepthFilters, NearestPointByColourPixel) {
  const QN::st_rt_matrix rt = qn_test::IdentityRt();
  const QN::st_prgb_matrix prgb = qn_test::MakePrgb(100, 100, 10, 10, 50, 50);
  // Pixels: (60, 50), (52, 50), (51, 50), and one outside the image.
  const std::vector<st_vector3f> points{{1, 0, 1}, {0.2f, 0, 1}, {0.1f, 0, 1}, {100, 0, 1}};
  float unused = 0;
  // Early stop 0 never stops early: the nearest within the limit wins.
  EXPECT_EQ(QuenbyUtils::SearchNearestDepthPointByUV(points, rt, prgb, 50, 50, unused, 20, 0), 2);
  // An early-stop distance of 5 takes the first point closer than 5.
  EXPECT_EQ(QuenbyUtils::SearchNearestDepthPointByUV(points, rt, prgb, 50, 50, unused, 20, 5), 1);
  EXPECT_EQ(QuenbyUtils::SearchNearestDepthPointByUV(points, rt, prgb, 50, 50, unused, 0.5f, 0), -1);
  EXPECT_EQ(QuenbyUtils::SearchNearestDepthPointByUV({}, rt, prgb, 50, 50, unused, 20, 0), -1);
}

TEST(DepthFilters, PointCloudToImageAndPlainGrid) {
  qn_test::SettingsGuard guard;
  QuenbyUtils::sPointZScale = 0.1f;
  QuenbyUtils::sClipDistance = 1000.0f;
  const QN::st_pl_matrix pl = qn_test::MakePl(4, 3, 2, 2, 1, 1);
  RIR::PointCloud cloud;
  cloud.InsertPoint(RIR::Vector3(1, 0, 2));    // u = 2, v = 1
  cloud.InsertPoint(RIR::Vector3(1, 0, 4));    // u = 1.5 -> 1
  cloud.InsertPoint(RIR::Vector3(10, 0, 1));   // outside
  cloud.InsertPoint(RIR::Vector3(1.5, 0, 3));  // u = 2, v = 1 again: overwrites
  cv::Mat image;
  QuenbyUtils::PointCloud2Image(&cloud, pl, image);
  ASSERT_EQ(image.type(), CV_16SC1);
  EXPECT_EQ(image.rows, 3);
  EXPECT_EQ(image.at<int16_t>(1, 2), 30);
  EXPECT_EQ(image.at<int16_t>(1, 1), 40);
  EXPECT_EQ(cv::countNonZero(image), 2);

  // The plain grid builder: step 2 halves the grid, normals on request.
  std::vector<uint16_t> depth(8 * 6, 1000);
  std::vector<float> depths;
  std::vector<st_vector3f> points;
  RIR::PointCloud grid;
  QuenbyUtils::Depth2GridPointCloud(depth.data(), 8, 6, 4, 4, 4, 3, depths, points, &grid, true, 2);
  EXPECT_EQ(grid.GetWidth(), 4);
  EXPECT_EQ(grid.GetHeight(), 3);
  EXPECT_EQ(grid.GetPointCount(), 12);
  EXPECT_TRUE(grid.HasNormal());
  EXPECT_FALSE(grid.HasColor());
}

}  // namespace
