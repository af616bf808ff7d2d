/*
 * Checks RegistratePointCloud::AlignPointPair, which returns the rigid transform carrying the from
 * points onto the ref points, optionally after an initial transform. The helpers build exact rigid
 * copies: RigidMotion makes a turn about an axis plus a shift, Apply maps a list, and
 * ExpectMapsOnto compares each mapped point with its target. Cases run from one pair, a pure
 * shift, to several points, including half turns and collinear input. Invalid input must return -2
 * and leave the output untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/registration/RegistratePointCloud.h"

using RIR::Matrix4x4;
using RIR::RegistratePointCloud;
using RIR::Vector3;

namespace {

Matrix4x4 RigidMotion(const Vector3& axis, double angle, const Vector3& t) {
  // Rodrigues: R = I cos + (1 - cos) a a^T + sin [a]x
  Vector3 a = axis;
  // The axis is normalised first, so axes such as (1, 2, 3) can be passed as they are; k is the
  // cross-product matrix of the unit axis. Example: axis z and angle pi give c = -1, s = 0, so the
  // block is diag(-1, -1, 1), a half turn about z.
  a.Normalise();
  const double c = std::cos(angle), s = std::sin(angle);
  Matrix4x4 m;
  m.InitIdentityTransform();
  const double k[3][3] = {{0, -a.z, a.y}, {a.z, 0, -a.x}, {-a.y, a.x, 0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      m.SetValue(i, j, (i == j ? c : 0.0) + (1 - c) * a[i] * a[j] + s * k[i][j]);
    // Column 3 takes the translation, while the bottom row keeps the identity's values.
    m.SetValue(i, 3, t[i]);
  }
  return m;
}

std::vector<Vector3> Apply(const Matrix4x4& m, const std::vector<Vector3>& pts) {
  std::vector<Vector3> out;
  for (const Vector3& p : pts) out.push_back(m.TransformPoint(p));
  return out;
}

void ExpectMapsOnto(const Matrix4x4& m, const std::vector<Vector3>& from,
                    const std::vector<Vector3>& to, double tol) {
  for (size_t i = 0; i < from.size(); ++i)
    EXPECT_LT(m.TransformPoint(from[i]).Distance(to[i]), tol) << "point " << i;
}

void ExpectIdentity(const Matrix4x4& m, double tol) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.GetValue(i, j), i == j ? 1.0 : 0.0, tol);
}

const std::vector<Vector3> kTriangle = {Vector3(10, 2, -3), Vector3(-4, 7, 1), Vector3(3, -6, 5)};

}  // namespace

TEST(AlignPointPair, OnePairIsATranslation) {
  Matrix4x4 m;  // empty output is allowed
  // From (1, 2, 3) to (4, 6, 8) the only shift is (3, 4, 5), so the origin must land on (3, 4, 5)
  // with the diagonal still 1. A default-constructed output is accepted here, while an empty
  // matrix as initial transform is refused further down.
  ASSERT_EQ(RegistratePointCloud::AlignPointPair({Vector3(4, 6, 8)}, {Vector3(1, 2, 3)}, &m,
                                                 nullptr),
            0);
  ExpectMapsOnto(m, {Vector3(0, 0, 0)}, {Vector3(3, 4, 5)}, 1e-14);
  EXPECT_DOUBLE_EQ(m.GetValue(0, 0), 1.0);
}

TEST(AlignPointPair, TwoPairsTurnAboutTheMidpoint) {
  // Same midpoint (1, 1, 0), directions 90 degrees apart about z.
  std::vector<Vector3> from = {Vector3(2, 1, 0), Vector3(0, 1, 0)};
  std::vector<Vector3> ref = {Vector3(1, 2, 0), Vector3(1, 0, 0)};
  Matrix4x4 m;
  ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, from, &m, nullptr), 0);
  ExpectMapsOnto(m, from, ref, 1e-12);
  // A half turn about the line through (1, 1, 0) along (1, 1, 0) would also carry the pair onto
  // the reference, but it would send (1, 1, 5) to (1, 1, -5). Keeping both axis points fixed
  // requires the quarter turn about z.
  ExpectMapsOnto(m, {Vector3(1, 1, 0), Vector3(1, 1, 5)}, {Vector3(1, 1, 0), Vector3(1, 1, 5)},
                 1e-12);
}

TEST(AlignPointPair, ExactRigidCopiesOfThreePointsIncludingHalfTurns) {
  Vector3 c = (kTriangle[0] + kTriangle[1] + kTriangle[2]) / 3.0;
  Vector3 d0 = kTriangle[0] - c;  // half turn about this line leaves f0 - cf on r0 - cr
  struct Case {
    Vector3 axis;
    double angle;
    Vector3 t;
  } cases[] = {
      {Vector3(1, 2, 3), 0.7, Vector3(5, -2, 9)},
      {Vector3(0, 0, 1), M_PI, Vector3(0, 0, 0)},
      {Vector3(-1, 0.3, 0.2), 2.9, Vector3(-20, 1, 4)},
      // Normals come out exactly opposite after the first turn: a rotation about the
      // centroid-to-first-point line by 180 degrees, in both senses of that line.
      {d0, M_PI, Vector3(1, 2, 3)},
      {d0 * -1.0, M_PI, Vector3(0, 0, 0)},
  };
  for (const Case& k : cases) {
    Matrix4x4 truth = RigidMotion(k.axis, k.angle, k.t);
    std::vector<Vector3> ref = Apply(truth, kTriangle);
    Matrix4x4 m;
    // Each reference is built by a known motion, so a correct answer maps the triangle onto it
    // within 1e-9.
    ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, kTriangle, &m, nullptr), 0);
    ExpectMapsOnto(m, kTriangle, ref, 1e-9);
  }
  // Also when the reference is the moved copy: the same half-turn case the other way round.
  Matrix4x4 half = RigidMotion(d0, M_PI, Vector3());
  Matrix4x4 m;
  std::vector<Vector3> moved = Apply(half, kTriangle);
  // Here the original triangle is the reference and the half-turned copy is the moving input.
  ASSERT_EQ(RegistratePointCloud::AlignPointPair(kTriangle, moved, &m, nullptr), 0);
  ExpectMapsOnto(m, moved, kTriangle, 1e-9);
}

TEST(AlignPointPair, FurtherPointsOnlyMoveTheCentroids) {
  std::vector<Vector3> from = kTriangle;
  from.push_back(Vector3(1, 1, 1));
  Matrix4x4 truth = RigidMotion(Vector3(0.2, 1, -0.4), 1.1, Vector3(3, 0, -1));
  std::vector<Vector3> ref = Apply(truth, from);
  Matrix4x4 m;
  ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, from, &m, nullptr), 0);
  ExpectMapsOnto(m, from, ref, 1e-9);  // consistent data: exact

  // Points after the first two enter only through the centroid: moving the third and fourth
  // reference points by opposite offsets keeps the centroid and so the result.
  ref[2] += Vector3(4, -1, 2);
  ref[3] -= Vector3(4, -1, 2);
  Matrix4x4 m2;
  ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, from, &m2, nullptr), 0);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m2.GetValue(i), m.GetValue(i), 1e-12);
  // Moving one of them alone does change it.
  ref[3] += Vector3(4, -1, 2);
  ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, from, &m2, nullptr), 0);
  EXPECT_GT(m2.TransformPoint(from[0]).Distance(m.TransformPoint(from[0])), 0.1);
}

TEST(AlignPointPair, InitialTransformIsComposed) {
  Matrix4x4 init = RigidMotion(Vector3(1, -1, 2), 0.8, Vector3(7, 8, 9));
  Matrix4x4 inv = init.AffineInverse();
  for (size_t n = 1; n <= 3; ++n) {
    std::vector<Vector3> ref(kTriangle.begin(), kTriangle.begin() + n);
    // from is ref moved by the inverse of init, so init alone maps it back. For one, two and three
    // points the result must be the identity, which shows it holds only the motion left after
    // init.
    std::vector<Vector3> from = Apply(inv, ref);
    Matrix4x4 m;
    ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, from, &m, &init), 0);
    ExpectIdentity(m, 1e-9);
  }
}

TEST(AlignPointPair, InvalidInputLeavesResultUnchanged) {
  Matrix4x4 m(5.0);
  Matrix4x4 empty;
  // Mismatched counts (three against four), empty lists, a null output and an empty initial matrix
  // all give -2. Every entry of m must keep the 5.0 it was built with.
  EXPECT_EQ(RegistratePointCloud::AlignPointPair(kTriangle, {Vector3(), Vector3(), Vector3(),
                                                             Vector3()},
                                                 &m, nullptr),
            -2);
  EXPECT_EQ(RegistratePointCloud::AlignPointPair({}, {}, &m, nullptr), -2);
  EXPECT_EQ(RegistratePointCloud::AlignPointPair(kTriangle, kTriangle, nullptr, nullptr), -2);
  EXPECT_EQ(RegistratePointCloud::AlignPointPair(kTriangle, kTriangle, &m, &empty), -2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.GetValue(i), 5.0);
}

TEST(AlignPointPair, CollinearPointsStillGiveFiniteTransform) {
  // A turn about the line itself moves none of three collinear points. The result must still carry
  // the x-axis line exactly onto the line along y at z = 1.
  std::vector<Vector3> line = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0)};
  std::vector<Vector3> ref = {Vector3(0, 0, 1), Vector3(0, 1, 1), Vector3(0, 2, 1)};
  Matrix4x4 m;
  ASSERT_EQ(RegistratePointCloud::AlignPointPair(ref, line, &m, nullptr), 0);
  ExpectMapsOnto(m, line, ref, 1e-12);
}
