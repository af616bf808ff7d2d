/*
 * Tests RIRWrapper's point-cloud helpers on small clouds built by hand: flipping normals,
 * k-neighbour density, normal estimation, bounding box and centroid, clipping by y, and matrix
 * text. Each test builds an RIR::PointCloud with CloudOf, calls one static helper and compares the
 * result with numbers worked out in the comments. It then checks that refused inputs return false
 * and leave their outputs as they were. The density test also compares the wrapper with the
 * geometry kit's own RIR::CalculatePointCloudDensity on an irregular cloud.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "scan/slam/RIRWrapper.h"

namespace {

using QN::RIRWrapper;

RIR::PointCloud CloudOf(const std::vector<RIR::Vector3>& coords,
                        const std::vector<RIR::Vector3>* normals = nullptr) {
  // Only coordinates and, if given, normals are supplied; the other per-point arrays are null and
  // the two trailing arguments are zero.
  return RIR::PointCloud(coords, normals, nullptr, nullptr, nullptr, 0, 0);
}

// A normal is expected to flip when the point-normal dot product is strictly positive and the
// normal's |z| is strictly below the limit. In case 0, p . n = 0.1 + 0.1 = 0.2 > 0 and |0.1| <
// 0.2, so it flips. Each other case fails one of the two tests.
TEST(RIRWrapperCloudRedirect, FlipsOnlyFlatNormalsFacingAwayFromTheOrigin) {
  struct Case {
    RIR::Vector3 point, normal;
    bool flipped;
  };
  const Case cases[] = {
      {{1, 0, 1}, {0.1, 0, 0.1}, true},   // faces away, flat enough
      {{0, 0, 1}, {0, 0, 1}, false},      // z too large
      {{1, 0, 0}, {-1, 0, 0}, false},     // already faces the origin
      {{1, 0, 0}, {0, 1, 0}, false},      // p . n = 0 is not strictly positive
      {{0, 0, 1}, {0.1, 0, 0.2}, false},  // |z| = limit is not below it
  };
  // The hint flag must not change the result for any of these cases.
  for (bool hint : {false, true}) {
    std::vector<RIR::Vector3> coords, normals;
    for (const Case& c : cases) {
      coords.push_back(c.point);
      normals.push_back(c.normal);
    }
    RIR::PointCloud cloud = CloudOf(coords, &normals);
    // 0.2f is the |z| limit that the cases are built around.
    ASSERT_TRUE(RIRWrapper::RedirectDeepImageNormal(&cloud, 0.2f, hint));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const double sign = cases[i].flipped ? -1 : 1;
      for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(cloud.GetPointNormal(i)[c], sign * cases[i].normal[c])
            << "case " << i << " hint " << hint;
      }
    }
  }
  // A cloud without normals has nothing to redirect and is refused.
  RIR::PointCloud bare = CloudOf({{1, 0, 1}});
  EXPECT_FALSE(RIRWrapper::RedirectDeepImageNormal(&bare, 0.2f, false));
}

TEST(RIRWrapperCloudDensity, MeanSpacingOfCollinearPointsAndRefusedCases) {
  RIR::PointCloud line = CloudOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  double density = -1;
  // On points spaced 1 apart, each point's nearest other point lies at 1, so a small k gives a
  // density of exactly 1.
  ASSERT_TRUE(RIRWrapper::CalculatePointCloudDensity(&line, 2, density));
  EXPECT_DOUBLE_EQ(density, 1.0);
  // k above the count is cut to it: means 2, 4/3, 4/3, 2 -> lower median 4/3.
  ASSERT_TRUE(RIRWrapper::CalculatePointCloudDensity(&line, 9, density));
  EXPECT_NEAR(density, 4.0 / 3.0, 1e-12);

  // The same value as the geometry kit's one-thread density on an irregular cloud.
  std::vector<RIR::Vector3> scattered;
  // The fractional parts of multiples of two irrational-looking steps give a fixed but irregular
  // spread in x and y, with a small wave in z.
  for (int i = 0; i < 2000; ++i) {
    scattered.emplace_back(std::fmod(i * 0.6180339, 1.0), std::fmod(i * 0.4142136, 1.0),
                           0.1 * std::sin(i * 0.37));
  }
  RIR::PointCloud irregular = CloudOf(scattered);
  for (int k : {2, 9, 16}) {
    double reference = 0;
    // The kit's function reports success as 0; the two null arguments are left unset.
    ASSERT_EQ(RIR::CalculatePointCloudDensity(&irregular, nullptr, k, reference, nullptr), 0);
    ASSERT_TRUE(RIRWrapper::CalculatePointCloudDensity(&irregular, k, density));
    EXPECT_NEAR(density, reference, 1e-12) << k;
  }

  RIR::PointCloud single = CloudOf({{1, 2, 3}});
  RIR::PointCloud empty;
  struct Case {
    const RIR::IPointCloud* cloud;
    int k;
  };
  // Refused inputs: k of 1, 0 or below, a single point, an empty cloud and a null cloud.
  for (const Case& c : {Case{&line, 1}, Case{&line, 0}, Case{&line, -3}, Case{&single, 2},
                        Case{&empty, 2}, Case{nullptr, 2}}) {
    // 7 is a sentinel, so any write on failure would show.
    density = 7;
    EXPECT_FALSE(RIRWrapper::CalculatePointCloudDensity(c.cloud, c.k, density)) << c.k;
    EXPECT_EQ(density, 7) << "density is written only on success";
  }
}

TEST(RIRWrapperCloudNormal, PlanesGiveTheirUnitNormalUpToSign) {
  const RIR::Vector3 planeNormals[] = {{0, 0, 1}, {0, 0.6, 0.8}};
  for (const RIR::Vector3& m : planeNormals) {
    // Two directions spanning the plane.
    const RIR::Vector3 u(1, 0, 0);
    // v = (0, m.z, -m.y) is perpendicular to both m and u. For m = (0, 0.6, 0.8), v = (0, 0.8,
    // -0.6) and m . v = 0.48 - 0.48 = 0, so the points stay in the plane.
    const RIR::Vector3 v(0, m[2], -m[1]);
    std::vector<RIR::Vector3> coords;
    for (int i = 0; i < 12; ++i) {
      for (int j = 0; j < 9; ++j) {
        // The small offsets break up the lattice so the neighbourhoods are not all alike, while
        // keeping every point in the plane.
        const double a = i * 0.7 + 0.13 * (j % 3);
        const double b = j * 0.5 + 0.07 * (i % 4);
        coords.emplace_back(a * u[0] + b * v[0], a * u[1] + b * v[1], a * u[2] + b * v[2]);
      }
    }
    RIR::PointCloud cloud = CloudOf(coords);
    ASSERT_TRUE(RIRWrapper::CalculatePointCloudNormal(&cloud, 16));
    ASSERT_TRUE(cloud.HasNormal());
    for (int i = 0; i < cloud.GetPointCount(); ++i) {
      const RIR::Vector3 n = cloud.GetPointNormal(i);
      const double dot = n[0] * m[0] + n[1] * m[1] + n[2] * m[2];
      // The sign of an estimated normal is not fixed, so only |n . m| = 1 is checked.
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << "point " << i;
    }
  }
  // About the point itself: at the origin the sum is diag(8, 1, 2), so y; about the
  // neighbours' mean the answer would lean towards x (about (0.27, 0.96, 0)).
  RIR::PointCloud corner = CloudOf({{0, 0, 0}, {2, 0, 1}, {2, 0, -1}, {0, 1, 0}});
  // With k = 4 the corner point's neighbourhood is the whole cloud.
  ASSERT_TRUE(RIRWrapper::CalculatePointCloudNormal(&corner, 4));
  EXPECT_NEAR(std::fabs(corner.GetPointNormal(0)[1]), 1.0, 1e-9);

  RIR::PointCloud empty;
  RIR::PointCloud some = CloudOf({{0, 0, 0}, {1, 0, 0}});
  EXPECT_FALSE(RIRWrapper::CalculatePointCloudNormal(nullptr, 16));
  EXPECT_FALSE(RIRWrapper::CalculatePointCloudNormal(&empty, 16));
  // k = 0 is refused before any normals are added to the cloud.
  EXPECT_FALSE(RIRWrapper::CalculatePointCloudNormal(&some, 0));
  EXPECT_FALSE(some.HasNormal());
}

TEST(RIRWrapperCloudBox, CornersCentroidAndEmptyCloud) {
  RIR::PointCloud one = CloudOf({{1, 2, 3}});
  const std::vector<RIR::Vector3> box1 = RIRWrapper::CalcPointCloudBox(&one);
  // The box is returned as two corners, minimum first and maximum second; a single point is both.
  ASSERT_EQ(box1.size(), 2u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(box1[0][c], c + 1.0);
    EXPECT_DOUBLE_EQ(box1[1][c], c + 1.0);
  }
  RIR::PointCloud three = CloudOf({{1, -2, 3}, {-1, 4, 0}, {2, 1, 6}});
  const std::vector<RIR::Vector3> box3 = RIRWrapper::CalcPointCloudBox(&three);
  // The centroid is the coordinate mean: x = (1 - 1 + 2) / 3 = 2/3, y = (-2 + 4 + 1) / 3 = 1, z =
  // (3 + 0 + 6) / 3 = 3.
  const double lo[3] = {-1, -2, 0}, hi[3] = {2, 4, 6}, mid[3] = {2.0 / 3, 1, 3};
  const RIR::Vector3 centroid = RIRWrapper::CalcPointCloudMedian(&three);
  for (int c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(box3[0][c], lo[c]);
    EXPECT_DOUBLE_EQ(box3[1][c], hi[c]);
    EXPECT_NEAR(centroid[c], mid[c], 1e-12);
  }

  RIR::PointCloud empty;
  const std::vector<RIR::Vector3> start = RIRWrapper::CalcPointCloudBox(&empty);
  const RIR::Vector3 zero = RIRWrapper::CalcPointCloudMedian(&empty);
  for (int c = 0; c < 3; ++c) {
    // With no points the box keeps its starting values, a huge positive minimum and a huge
    // negative maximum, so callers see min > max.
    EXPECT_EQ(start[0][c], 999999999999.0);
    EXPECT_EQ(start[1][c], -999999999999.0);
    EXPECT_EQ(zero[c], 0.0) << "no 0 / 0";
  }
}

// The pixel list holds two ints per point, in point order.
TEST(RIRWrapperCloudClip, RemovesPointsStrictlyBelowAndThePixelListFollows) {
  RIR::PointCloud cloud = CloudOf({{5, 1, 0}, {6, -1, 0}, {7, 0, 0}, {8, -0.5, 0}});
  std::vector<int> pixels = {10, 11, 20, 21, 30, 31, 40, 41};
  // The y values are 1, -1, 0 and -0.5. The two negative points go, and y = 0 stays because it is
  // not strictly below 0.
  ASSERT_TRUE(RIRWrapper::ClipPointCloudByY(0.0f, &cloud, &pixels));
  ASSERT_EQ(cloud.GetPointCount(), 2);
  // The kept points, whatever order the deletion leaves, with their own pixel pairs.
  for (int i = 0; i < 2; ++i) {
    const double x = cloud.GetPointCoord(i)[0];
    ASSERT_TRUE(x == 5 || x == 7);
    EXPECT_GE(cloud.GetPointCoord(i)[1], 0.0);
    // Point 0 (x = 5) owned pixels 10 and 11, and point 2 (x = 7) owned pixels 30 and 31.
    const int expected = x == 5 ? 10 : 30;
    EXPECT_EQ(pixels[2 * i], expected);
    EXPECT_EQ(pixels[2 * i + 1], expected + 1);
  }
  ASSERT_EQ(pixels.size(), 4u);

  // Nothing below, no pixel list, an empty cloud: true and unchanged.
  EXPECT_TRUE(RIRWrapper::ClipPointCloudByY(-3.0f, &cloud, nullptr));
  EXPECT_EQ(cloud.GetPointCount(), 2);
  RIR::PointCloud empty;
  EXPECT_TRUE(RIRWrapper::ClipPointCloudByY(0.0f, &empty, nullptr));

  // A pixel list out of step is refused before anything changes, instead of indexing past it.
  std::vector<int> shortList = {1, 2, 3};
  // Two points need four pixel ints, so a list of three does not match.
  EXPECT_FALSE(RIRWrapper::ClipPointCloudByY(10.0f, &cloud, &shortList));
  EXPECT_EQ(cloud.GetPointCount(), 2);
  EXPECT_EQ(shortList.size(), 3u);
}

TEST(RIRWrapperCloudSerialize, DefaultStreamDigitsAndNoBlank) {
  RIR::Matrix4x4 identity;
  identity.InitIdentityTransform();
  // The text is "matrix:{", then each row's values joined by commas and ended by ";", then "}",
  // with no spaces.
  EXPECT_EQ(RIRWrapper::Serialize(identity), "matrix:{1,0,0,0;0,1,0,0;0,0,1,0;0,0,0,1;}");

  // The constructor fills the matrix with 0.0, so only the four set cells differ from zero.
  RIR::Matrix4x4 m(0.0);
  m.SetValue(0, 1, 0.333333333);
  m.SetValue(1, 2, 0.5);
  m.SetValue(2, 3, 1e-7);
  m.SetValue(3, 0, -1234567.0);
  // The default stream precision of six significant digits gives 0.333333, 1e-07 and -1.23457e+06.
  EXPECT_EQ(RIRWrapper::Serialize(m),
            "matrix:{0,0.333333,0,0;0,0,0.5,0;0,0,0,1e-07;-1.23457e+06,0,0,0;}");
}

}  // namespace
