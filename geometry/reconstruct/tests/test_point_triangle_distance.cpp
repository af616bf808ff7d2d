/*
 * Tests the distance from a point to a segment and to a triangle, with the closest point and its
 * parameters, through tabulated edge and degenerate cases, dense barycentric sampling of random
 * triangles, and agreement with RIR::detail::PointToTriangleDistancePlain over many random
 * configurations. It also checks Obb corner order and point containment, for axis-aligned, turned
 * and default boxes. Each distance call returns 0 on success, and its optional outputs may be
 * null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/foundation/Vector.h"
#include "geometry/reconstruct/PointTriangleDistance.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"

using RIR::Obb;
using RIR::PointToLineSegmentDistance;
using RIR::PointToTriangleDistance;
using RIR::Vector3;

namespace {

// Compares component by component with an absolute tolerance; a tolerance of 0 demands exact
// equality.
void ExpectVectorNear(const Vector3& a, const Vector3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(PointToLineSegmentDistance, Cases) {
  struct Case {
    const char* name;
    Vector3 p, a, b;
    double distance, u;
    Vector3 closest;
  };
  // u is the parameter of the closest point from a (0) to b (1), clamped to that range, as the
  // "beyond" rows show; a segment of zero length gives u = 0 and the distance to a.
  const Case cases[] = {
      {"a equals b", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, std::sqrt(3.0), 0, {0, 0, 0}},
      {"beyond b", {2, 1, 0}, {0, 0, 0}, {1, 0, 0}, std::sqrt(2.0), 1, {1, 0, 0}},
      {"beyond a", {-1, 1, 0}, {0, 0, 0}, {1, 0, 0}, std::sqrt(2.0), 0, {0, 0, 0}},
      {"beside the middle", {0.25, 0, 2}, {0, 0, 0}, {1, 0, 0}, 2, 0.25, {0.25, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outputs start at values no case expects, so an output left unwritten fails the checks.
    double distance = -1, u = -1;
    Vector3 closest(9, 9, 9);
    EXPECT_EQ(0, PointToLineSegmentDistance(c.p, c.a, c.b, distance, &closest, &u));
    EXPECT_NEAR(c.distance, distance, 1e-15);
    EXPECT_NEAR(c.u, u, 1e-15);
    ExpectVectorNear(c.closest, closest, 1e-15);
    // Optional outputs may be left out.
    double d2 = -1;
    EXPECT_EQ(0, PointToLineSegmentDistance(c.p, c.a, c.b, d2, nullptr, nullptr));
    // Exact equality: leaving out the optional outputs must not change the distance in any bit.
    EXPECT_EQ(distance, d2);
  }
}

TEST(PointToTriangleDistance, Cases) {
  const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  struct Case {
    const char* name;
    Vector3 p, a, b, c;
    double distance, s, t;
    Vector3 closest;
  };
  // s and t weight b and c, so closest = a(1 - s - t) + b s + c t; e.g. p = (1,1,0) falls on edge
  // b-c at (0.5,0.5,0), s = t = 0.5, distance sqrt(0.5).
  const Case cases[] = {
      {"above the inside", {0.25, 0.25, 2}, a, b, c, 2, 0.25, 0.25, {0.25, 0.25, 0}},
      // Corners: each through the first edge of a-b, b-c, c-a that reaches it.
      {"beyond corner a", {-1, -1, 1}, a, b, c, std::sqrt(3.0), 0, 0, a},
      {"beyond corner b", {2, -1, 1}, a, b, c, std::sqrt(3.0), 1, 0, b},
      {"beyond corner c", {-1, 2, 1}, a, b, c, std::sqrt(3.0), 0, 1, c},
      {"beside edge b-c", {1, 1, 0}, a, b, c, std::sqrt(0.5), 0.5, 0.5, {0.5, 0.5, 0}},
      {"beside edge c-a", {-1, 0.5, 0}, a, b, c, 1, 0, 0.5, {0, 0.5, 0}},
      // Triangles without area: the longest edge, ties to the earlier one.
      {"collinear, longest c-a", {0.5, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 1, 0, 0.25,
       {0.5, 0, 0}},
      {"collinear, longest a-b", {1.5, 1, 0}, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, 1, 0.75, 0,
       {1.5, 0, 0}},
      {"collinear, longest b-c", {1.5, 1, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, 1, 0.25, 0.75,
       {1.5, 0, 0}},
      {"two equal corners", {0.5, 0, 1}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 1, 0.5, 0.5,
       {0.5, 0, 0}},
      {"three equal corners", {1, 2, 2}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, 2 * std::sqrt(2.0), 0,
       0, {1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double distance = -1, s = -1, t = -1;
    Vector3 closest(9, 9, 9);
    EXPECT_EQ(0, PointToTriangleDistance(k.p, k.a, k.b, k.c, distance, &closest, &s, &t));
    EXPECT_NEAR(k.distance, distance, 1e-14);
    EXPECT_NEAR(k.s, s, 1e-14);
    EXPECT_NEAR(k.t, t, 1e-14);
    ExpectVectorNear(k.closest, closest, 1e-14);
    double d2 = -1;
    EXPECT_EQ(0, PointToTriangleDistance(k.p, k.a, k.b, k.c, d2, nullptr, nullptr, nullptr));
    EXPECT_EQ(distance, d2);
  }
}

// Against dense sampling: for random triangles (some without area) and points, the distance
// is never above the distance to any sample of the triangle and within 1e-3 of the nearest,
// and the closest point rebuilds from (1 - s - t, s, t).
TEST(PointToTriangleDistance, MatchesDenseSampling) {
  // A fixed seed makes every run draw the same triangles and points.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> corner(-0.05, 0.05);
  std::uniform_real_distribution<double> point(-0.5, 0.5);
  // A triangular grid of 10 011 barycentric samples: no point of a triangle is farther from
  // one than its longest edge / (140 sqrt 3), under 1e-3 for corners in a 0.1 cube.
  const int steps = 140;
  for (int trial = 0; trial < 40; ++trial) {
    const Vector3 a(corner(rng), corner(rng), corner(rng));
    const Vector3 b(corner(rng), corner(rng), corner(rng));
    Vector3 c(corner(rng), corner(rng), corner(rng));
    // Every eighth trial puts c on line a-b past b, so the triangle has no area.
    if (trial % 8 == 7) c = a + (b - a) * 1.7;  // collinear
    for (int q = 0; q < 5; ++q) {
      const Vector3 p(point(rng), point(rng), point(rng));
      double distance = 0, s = 0, t = 0;
      Vector3 closest;
      ASSERT_EQ(0, PointToTriangleDistance(p, a, b, c, distance, &closest, &s, &t));
      const Vector3 rebuilt = a * (1 - s - t) + b * s + c * t;
      ExpectVectorNear(closest, rebuilt, 1e-12);
      EXPECT_NEAR(distance, (p - closest).Length(), 1e-12);
      // The parameters must stay inside the triangle, up to rounding.
      EXPECT_GE(s, -1e-12);
      EXPECT_GE(t, -1e-12);
      EXPECT_LE(s + t, 1 + 1e-12);
      double nearest = 1e300;
      for (int i = 0; i <= steps; ++i) {
        for (int j = 0; i + j <= steps; ++j) {
          const double u = static_cast<double>(i) / steps, v = static_cast<double>(j) / steps;
          const Vector3 sample = a * (1 - u - v) + b * u + c * v;
          nearest = std::min(nearest, (p - sample).Length());
        }
      }
      // Sampling can only overestimate the true distance, so the lower bound allows the grid
      // spacing.
      EXPECT_LE(distance, nearest + 1e-12) << "trial " << trial;
      EXPECT_GE(distance, nearest - 1e-3) << "trial " << trial;
    }
  }
}

// The public form against the plain one, on points all round random triangles (near their
// edges' lines and corners too) and on needles near the area threshold.
TEST(PointToTriangleDistance, AgreesWithThePlainForm) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1, 1);
  int differentEdges = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Vector3 a(unit(rng), unit(rng), unit(rng));
    const Vector3 b(unit(rng), unit(rng), unit(rng));
    Vector3 c(unit(rng), unit(rng), unit(rng));
    // Every tenth trial makes a needle: c on line a-b, lifted by at most 1e-16 in z, near the area
    // threshold.
    if (trial % 10 == 9) c = a + (b - a) * unit(rng) + Vector3(0, 0, 1e-16 * unit(rng));
    Vector3 p(2 * unit(rng), 2 * unit(rng), 2 * unit(rng));
    // Points past a along the extension of a-b, lifted by up to 1 in z, test the region near that
    // edge's line and corner a.
    if (trial % 5 == 1) p = a + (a - b) * std::fabs(unit(rng)) + Vector3(0, 0, unit(rng));
    // Points within 1e-9 of corner b, on the far side from c.
    if (trial % 5 == 2) p = b + (b - c) * std::fabs(unit(rng)) * 1e-9;
    double d1 = 0, s1 = 0, t1 = 0, d2 = 0, s2 = 0, t2 = 0;
    Vector3 q1, q2;
    ASSERT_EQ(0, PointToTriangleDistance(p, a, b, c, d1, &q1, &s1, &t1));
    ASSERT_EQ(0, RIR::detail::PointToTriangleDistancePlain(p, a, b, c, d2, &q2, &s2, &t2));
    // The tolerance grows with the distance, so far points are compared relatively.
    ASSERT_NEAR(d2, d1, 1e-12 * std::max(1.0, d2)) << trial;
    ExpectVectorNear(q2, q1, 1e-12);
    EXPECT_NEAR(s2, s1, 1e-9) << trial;
    EXPECT_NEAR(t2, t1, 1e-9) << trial;
    // Counts trials whose parameters differ at all, though within 1e-9; the count is only
    // recorded, not checked.
    differentEdges += (s1 != s2 || t1 != t2);
  }
  RecordProperty("coordinates differing in the last bits", differentEdges);
}

// With axes x, y, z and half extents 1, 2, 3, bit 0 of a corner index picks +x, bit 1 +y and bit 2
// +z, as corners 0, 1, 2, 4 and 7 show.
TEST(Obb, CornersAndContainment) {
  Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const double half[3] = {1, 2, 3};
  const Obb box(Vector3(0, 0, 0), axes, half);
  // The vector starts with the wrong size; Get8CornerPoints must leave exactly 8 entries.
  std::vector<Vector3> corners(3);
  box.Get8CornerPoints(corners);
  ASSERT_EQ(8u, corners.size());
  ExpectVectorNear(Vector3(-1, -2, -3), corners[0], 0);
  ExpectVectorNear(Vector3(1, -2, -3), corners[1], 0);
  ExpectVectorNear(Vector3(-1, 2, -3), corners[2], 0);
  ExpectVectorNear(Vector3(-1, -2, 3), corners[4], 0);
  ExpectVectorNear(Vector3(1, 2, 3), corners[7], 0);
  // Points on the faces count as inside, and a NaN coordinate is outside.
  EXPECT_TRUE(box.IsPointInside(Vector3(1, 2, 3)));
  EXPECT_TRUE(box.IsPointInside(Vector3(-1, -2, -3)));
  EXPECT_FALSE(box.IsPointInside(Vector3(1.0001, 0, 0)));
  EXPECT_FALSE(box.IsPointInside(Vector3(0, 0, -3.0001)));
  EXPECT_FALSE(box.IsPointInside(Vector3(std::nan(""), 0, 0)));

  // A turned box measures along its own axes.
  Vector3 turned[3] = {Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1)};
  const Obb box2(Vector3(10, 0, 0), turned, half);
  EXPECT_TRUE(box2.IsPointInside(Vector3(10, 1, 0)));
  EXPECT_TRUE(box2.IsPointInside(Vector3(11.5, 0, 0)));
  EXPECT_FALSE(box2.IsPointInside(Vector3(10, 1.5, 0)));
  box2.Get8CornerPoints(corners);
  // Corner 0 = centre - 1 * axis0 - 2 * axis1 - 3 * axis2 = (10,0,0) - (0,1,0) + (2,0,0) - (0,0,3)
  // = (12,-1,-3).
  ExpectVectorNear(Vector3(12, -1, -3), corners[0], 1e-15);

  const double negative[3] = {1, -1, 1};
  // A negative half extent leaves even the centre outside.
  EXPECT_FALSE(Obb(Vector3(0, 0, 0), axes, negative).IsPointInside(Vector3(0, 0, 0)));
}

// The default box is zero throughout, half extents included: it holds its centre alone.
TEST(Obb, DefaultIsZeroed) {
  // All 8 corners collapse onto the centre, which still counts as inside.
  const Obb box;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(0.0, box.halfExtents[k]);
    ExpectVectorNear(Vector3(0, 0, 0), box.axes[k], 0);
  }
  ExpectVectorNear(Vector3(0, 0, 0), box.centre, 0);
  std::vector<Vector3> corners;
  box.Get8CornerPoints(corners);
  ASSERT_EQ(8u, corners.size());
  for (const Vector3& c : corners) ExpectVectorNear(Vector3(0, 0, 0), c, 0);
  EXPECT_TRUE(box.IsPointInside(Vector3(0, 0, 0)));
}

}  // namespace
