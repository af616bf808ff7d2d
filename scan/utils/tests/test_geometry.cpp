#include "scan/utils/Geometry.h"

#include <gtest/gtest.h>

namespace {

TEST(Geometry, NormalizeScalesOrFallsBackToUnitX) {
  struct Case {
    float x, y, ex, ey;
  };
  const Case cases[] = {
      {3, 4, 0.6f, 0.8f},     {0, 0, 1, 0},        {0, 5e-7f, 1, 5e-7f},
      {-2, 0, -1, 0},         {0, 1e-6f, 1, 1e-6f},  // length exactly at the limit: not scaled
      {0, 2e-6f, 0, 1},
  };
  for (const Case& c : cases) {
    cv::Vec<float, 2> v(c.x, c.y);
    QN::Geometry::Normalize(v);
    EXPECT_FLOAT_EQ(v[0], c.ex) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(v[1], c.ey) << c.x << "," << c.y;
  }
}

}  // namespace

namespace {

TEST(GeometryPlaneFit, FourPointExampleAndFailures) {
  std::vector<QN::st_vector3f> pts{{0, 0, 100}, {1, 0, 100}, {0, 1, 100}};
  double a = 7, b = 7, c = 7, d = 7;
  EXPECT_FALSE(QN::Geometry::FitPlaneLeastSquares(pts, a, b, c, d));
  EXPECT_EQ(a, 7);
  pts.push_back({1, 1, 100});
  QN::_plane_param record;
  ASSERT_TRUE(QN::Geometry::FitPlaneLeastSquares(pts, a, b, c, d, &record));
  EXPECT_NEAR(a, 0, 1e-12);
  EXPECT_NEAR(b, 0, 1e-12);
  EXPECT_NEAR(c, 1, 1e-12);
  EXPECT_NEAR(d, 100, 1e-9);
  EXPECT_EQ(record.sx, 2);
  EXPECT_EQ(record.szz, 40000);
  EXPECT_FALSE(record.valid);  // sums only

  // The record form over the stored sums gives the same plane.
  std::vector<QN::_plane_param> records{record, record};
  double a2, b2, c2, d2;
  ASSERT_TRUE(QN::Geometry::FitPlaneLeastSquares(records, {0, 1}, a2, b2, c2, d2));
  EXPECT_NEAR(d2, 100, 1e-9);
  a2 = 5;
  EXPECT_FALSE(QN::Geometry::FitPlaneLeastSquares(records, {}, a2, b2, c2, d2));
  EXPECT_EQ(a2, 5);  // singular: untouched

  QN::st_vector3f point, normal;
  ASSERT_TRUE(QN::Geometry::FitPlaneLeastSquares(pts, point, normal));
  EXPECT_FLOAT_EQ(normal.z, 1);
  EXPECT_FLOAT_EQ(point.z, 100);

  // Points on a plane through the origin: no plane of the form a x + b y + c z = d > 0.
  const std::vector<QN::st_vector3f> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  EXPECT_FALSE(QN::Geometry::FitPlaneLeastSquares(line, a, b, c, d));
}

TEST(GeometryPlaneFit, TiltedPlane) {
  // z = 200 + 0.5 x: normal (-0.5, 0, 1) / |.|, d = 200 / |.|.
  std::vector<QN::st_vector3f> pts;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) pts.push_back({float(i), float(j), 200 + 0.5f * i});
  double a, b, c, d;
  ASSERT_TRUE(QN::Geometry::FitPlaneLeastSquares(pts, a, b, c, d));
  const double n = std::sqrt(1.25);
  EXPECT_NEAR(a, -0.5 / n, 1e-6);
  EXPECT_NEAR(c, 1 / n, 1e-6);
  EXPECT_NEAR(d, 200 / n, 1e-4);
}

}  // namespace
