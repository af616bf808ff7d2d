#include <gtest/gtest.h>

#include <vector>

#include "scan/utils/Geometry.h"

using QN::Geometry;
using QN::st_vector3f;

namespace {

TEST(GeometryContour, NotchesAreCut) {
  std::vector<cv::Point> result = {{7, 7}};
  EXPECT_EQ(Geometry::DenoiseContours({{0, 0}, {1, 0}, {0, 1}}, result, 5, 1), 0);
  EXPECT_EQ(result, (std::vector<cv::Point>{{7, 7}}));
  // The square's corner cut by an edge of about 2.8 comes back.
  const std::vector<cv::Point> cut = {{0, 0}, {100, 0}, {100, 98}, {98, 100}, {0, 100}};
  EXPECT_EQ(Geometry::DenoiseContours(cut, result, 5, 1), 4);
  EXPECT_EQ(result, (std::vector<cv::Point>{{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
  // Without short edges the contour is unchanged.
  const std::vector<cv::Point> square = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
  EXPECT_EQ(Geometry::DenoiseContours(square, result, 5, 1), 4);
  EXPECT_EQ(result, square);
  // A notch of two short edges between parallel long edges is dropped.
  const std::vector<cv::Point> step = {{0, 0}, {50, 0}, {52, 2}, {54, 0}, {100, 0}, {100, 50},
                                       {0, 50}};
  EXPECT_EQ(Geometry::DenoiseContours(step, result, 5, 1), 5);
  EXPECT_EQ(result, (std::vector<cv::Point>{{0, 0}, {50, 0}, {100, 0}, {100, 50}, {0, 50}}));
  // The contour passed as its own result.
  std::vector<cv::Point> self = cut;
  EXPECT_EQ(Geometry::DenoiseContours(self, self, 5, 1), 4);
  EXPECT_EQ(self[2], cv::Point(100, 100));
}

TEST(GeometryContour, MergeAndDensity) {
  const std::vector<st_vector3f> a = {{0, 0, 0}, {10, 0, 0}};
  const std::vector<st_vector3f> b = {{0.5f, 0, 0}, {5, 0, 0}, {10, 0.9f, 0}, {10, 1.1f, 0}};
  std::vector<st_vector3f> out = {{9, 9, 9}};
  Geometry::MergePoints(a, b, 1, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].x, 5);
  EXPECT_EQ(out[3].y, 1.1f);
  Geometry::MergePoints(a, {}, 1, out);
  EXPECT_EQ(out.size(), 2u);
  Geometry::MergePoints({}, b, 1, out);
  EXPECT_TRUE(out.empty());
  // The second list as the result: as if distinct.
  std::vector<st_vector3f> second = b;
  Geometry::MergePoints(a, second, 1, second);
  EXPECT_EQ(second.size(), 4u);
  std::vector<st_vector3f> first = a;
  Geometry::MergePoints(first, b, 1, first);
  EXPECT_EQ(first.size(), 4u);

  EXPECT_EQ(Geometry::CalcDensity({{1, 1, 1}}, 5, 1), 0.0f);
  for (int k : {1, 2, 9}) EXPECT_FLOAT_EQ(Geometry::CalcDensity({{0, 0, 0}, {3, 0, 0}}, k, 1), 3);
  const std::vector<st_vector3f> row = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {6, 0, 0}};
  EXPECT_EQ(Geometry::CalcDensity(row, 1, 1), 0.0f);
  EXPECT_EQ(Geometry::CalcDensity(row, -3, 1), 0.0f);
  // Nearest distances 1, 1, 2, 3: the lower median is 1; every other point: 1 and 2 -> 1.
  EXPECT_FLOAT_EQ(Geometry::CalcDensity(row, 2, 1), 1);
  EXPECT_FLOAT_EQ(Geometry::CalcDensity(row, 2, 0), 1);
  EXPECT_FLOAT_EQ(Geometry::CalcDensity(row, 2, 2), 1);
  // k = 3: distances 1 3 | 1 2 | 2 3 | 3 5 -> sorted 1 1 2 2 3 3 3 5, the 4th is 2.
  EXPECT_FLOAT_EQ(Geometry::CalcDensity(row, 3, 1), 2);
}

}  // namespace
