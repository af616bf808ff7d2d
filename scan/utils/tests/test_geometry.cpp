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
