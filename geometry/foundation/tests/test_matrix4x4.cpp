/*
 * Tests the 4x4 transform matrix: storage and flat indexing, the logged neutral results of a
 * matrix with no values, translation, scale and products, the affine inverse, vector-to-vector,
 * quaternion and L-shape rotations, and Print formatting. Calls on an empty matrix are checked by
 * capturing the log and searching it for each expected error line. Rotations are checked by what
 * they do to chosen vectors, and half turns also by the determinant of their 3x3 block.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {
// Compares by Euclidean distance, so tol bounds the length of the difference rather than each
// coordinate; a failure prints both points.
void ExpectNear(const Vector3& a, const Vector3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.Distance(b), 0, tol) << "(" << a.x << "," << a.y << "," << a.z << ") vs (" << b.x
                                     << "," << b.y << "," << b.z << ")";
}
// Checks all 16 entries, the bottom row included, against the identity within tol.
void ExpectIdentity(const Matrix4x4& m, double tol) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.GetValue(i, j), i == j ? 1 : 0, tol);
}
}  // namespace

TEST(Matrix, StorageAndAccess) {
  Matrix4x4 m;
  EXPECT_TRUE(m.IsEmpty());
  m.InitIdentityTransform();
  EXPECT_FALSE(m.IsEmpty());
  m.SetValue(1, 2, 7.5);
  // Storage is row-major: entry (1, 2) is flat index 1 * 4 + 2 = 6.
  EXPECT_EQ(m.GetValue(6), 7.5);
  Matrix4x4 copy(m);
  EXPECT_EQ(copy.GetValue(1, 2), 7.5);
  // The scalar constructor fills all 16 entries, so the last flat index 15 holds 3.0.
  Matrix4x4 filled(3.0);
  EXPECT_EQ(filled.GetValue(15), 3.0);
}

TEST(Matrix, EmptyMatrixLogsAndReturnsNeutralValues) {
  LogCapture log;
  // A default-constructed matrix has no values; every call below must log its error and return a
  // zero vector, zero, or an empty matrix.
  Matrix4x4 e;
  EXPECT_EQ(e.GetValue(3), 0);
  // SetValue on an empty matrix does not create storage: the matrix is still empty afterwards.
  e.SetValue(3, 1.0);
  EXPECT_TRUE(e.IsEmpty());
  ExpectNear(e.TransformPoint(Vector3(1, 2, 3)), Vector3());
  ExpectNear(e.RotateVector(Vector3(1, 2, 3)), Vector3());
  EXPECT_EQ(e.QuadricValue(Vector3(1, 2, 3)), 0);
  Matrix4x4 id;
  id.InitIdentityTransform();
  // A product with an empty operand on either side is empty.
  EXPECT_TRUE((e * id).IsEmpty());
  EXPECT_TRUE((id * e).IsEmpty());
  EXPECT_TRUE(e.AffineInverse().IsEmpty());
  // Assigning an empty matrix leaves the target as it was.
  id = e;
  EXPECT_FALSE(id.IsEmpty());
  EXPECT_EQ(id.GetValue(0), 1);
  e.Print();

  std::string text = log.Text();
  for (const char* line :
       {"Matrix4x4::GetValue: error matrix value is null\n",
        "Matrix4x4::SetValue: error matrix value is null\n",
        "Matrix4x4::TransformPoint: error matrix value is null\n",
        "Matrix4x4::RotateVector: error matrix value is null\n",
        "Matrix4x4::QuadricValue: error matrix is null\n",
        "Error: Matrix4x4::operator = right matrix is empty\n", "Matrix4x4::Print: mpValues == NULL\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(Matrix, TransformsAndProducts) {
  Matrix4x4 t;
  t.GenerateTranslation(Vector3(10, 20, 30));
  ExpectNear(t.TransformPoint(Vector3(1, 2, 3)), Vector3(11, 22, 33));
  ExpectNear(t.RotateVector(Vector3(1, 2, 3)), Vector3(1, 2, 3));

  // Row 3 is ignored by TransformPoint.
  Matrix4x4 odd(t);
  // Only row 3 is changed, and TransformPoint does not read it, so the result still matches t.
  odd.SetValue(3, 0, 1);
  odd.SetValue(3, 1, 1);
  odd.SetValue(3, 2, 1);
  odd.SetValue(3, 3, 5);
  ExpectNear(odd.TransformPoint(Vector3(1, 2, 3)), Vector3(11, 22, 33));

  Matrix4x4 s;
  s.GenerateScale(Vector3(2, 3, 4));
  Matrix4x4 ts = t * s;
  // t * s scales first and then translates: (1, 1, 1) becomes (2, 3, 4) and then (12, 23, 34).
  ExpectNear(ts.TransformPoint(Vector3(1, 1, 1)), Vector3(12, 23, 34));
  Matrix4x4 acc(t);
  acc *= s;
  // operator*= with a matrix multiplies on the right, giving exactly the same entries as t * s.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(acc.GetValue(i), ts.GetValue(i));
  acc *= 2.0;
  // Scalar *= scales every entry: entry 0 of t * s is 2, doubled to 4.
  EXPECT_EQ(acc.GetValue(0), 4);

  Matrix4x4 id;
  id.InitIdentityTransform();
  // QuadricValue evaluates [p 1] M [p 1]^T; with the identity that is 1 + 4 + 9 + 1 = 15.
  EXPECT_EQ(id.QuadricValue(Vector3(1, 2, 3)), 15);
}

TEST(Matrix, AffineInverseResidual) {
  Matrix4x4 rot;
  rot.GenerateVectorToVectorRotation(Vector3(1, 0, 0), Vector3(0, 1, 0));
  Matrix4x4 tr;
  tr.GenerateTranslation(Vector3(5, 0, 0));
  Matrix4x4 m = tr * rot;
  // Checked on both sides, so the inverse undoes the rigid motion whether applied before or after
  // it.
  ExpectIdentity(m.AffineInverse() * m, 1e-14);
  ExpectIdentity(m * m.AffineInverse(), 1e-14);

  Matrix4x4 aff;
  aff.GenerateScale(Vector3(2, 0.5, 4));
  aff = tr * aff;
  // Row 3 is not read by AffineInverse, whose result has the bottom row 0 0 0 1 as the checks
  // below show.
  aff.SetValue(3, 0, 9);  // ignored
  Matrix4x4 inv = aff.AffineInverse();
  ExpectNear(inv.TransformPoint(aff.TransformPoint(Vector3(1, 2, 3))), Vector3(1, 2, 3));
  EXPECT_EQ(inv.GetValue(3, 0), 0);
  EXPECT_EQ(inv.GetValue(3, 3), 1);
}

TEST(Matrix, VectorToVectorRotation) {
  Matrix4x4 m;
  m.GenerateVectorToVectorRotation(Vector3(1, 0, 0), Vector3(0, 1, 0));
  ExpectNear(m.RotateVector(Vector3(1, 0, 0)), Vector3(0, 1, 0));
  // A 90 degree turn about z: x goes to y and y goes to -x.
  ExpectNear(m.RotateVector(Vector3(0, 1, 0)), Vector3(-1, 0, 0));

  Matrix4x4 same;
  same.GenerateVectorToVectorRotation(Vector3(0, 0, 1), Vector3(0, 0, 1));
  // Equal vectors give the identity exactly, with zero tolerance.
  ExpectIdentity(same, 0);

  // Opposite vectors: a proper half turn, not the identity.
  const Vector3 dirs[] = {Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(0.6, 0, 0.8),
                          Vector3(0.48, 0.6, 0.64)};
  for (const Vector3& d : dirs) {
    Matrix4x4 h;
    h.GenerateVectorToVectorRotation(d, -d);
    ExpectNear(h.RotateVector(d), -d);
    // The half turn keeps the perpendicular vector that GetVerticalVector picks for d as its axis,
    // while d and the third axis q are negated.
    Vector3 p = GetVerticalVector(d);
    ExpectNear(h.RotateVector(p), p);  // the axis stays
    Vector3 q = d.CrossProduct(p);
    ExpectNear(h.RotateVector(q), -q);
    Eigen::Matrix3d r;  // determinant +1: a rotation, not a reflection
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = h.GetValue(i, j);
    EXPECT_NEAR(r.determinant(), 1, 1e-14);
  }
}

TEST(Matrix, LShapeAndQuaternion) {
  Matrix4x4 q;
  // A quaternion with only its last component set, here 2 and so not unit length, still gives the
  // exact identity.
  q.GenerateUnitQuaternionRotation(0, 0, 0, 2);
  ExpectIdentity(q, 0);
  // 90 degrees about z.
  q.GenerateUnitQuaternionRotation(0, 0, std::sqrt(0.5), std::sqrt(0.5));
  // Two components equal to sqrt(0.5) give a half angle of 45 degrees, so the turn is 90 degrees
  // and x maps to y.
  ExpectNear(q.RotateVector(Vector3(1, 0, 0)), Vector3(0, 1, 0), 1e-15);

  Matrix4x4 target;
  // The squared norm is 0.01 + 0.16 + 0.09 + 0.64 = 0.9, not 1; the L-shape solve must still
  // recover all 16 entries of this rotation from three rotated points.
  target.GenerateUnitQuaternionRotation(0.1, -0.4, 0.3, 0.8);
  Vector3 p0(0, 0, 0), p1(2, 0, 0), p2(0, 3, 0);
  Matrix4x4 l;
  // p0, p1 and p2 form an L with legs along x and y; the targets are the same points under target.
  l.GenerateLShapeRotation(p0, p1, p2, target.RotateVector(p0), target.RotateVector(p1),
                           target.RotateVector(p2));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(l.GetValue(i), target.GetValue(i), 1e-12);

  // An L whose second leg must turn by half a circle after the first alignment.
  Vector3 a0(0, 0, 0), a1(1, 0, 0), a2(0, 1, 0);
  Vector3 b0(0, 0, 0), b1(1, 0, 0), b2(0, -1, 0);
  // a0 to a1 already matches b0 to b1, so the first alignment does nothing and the second leg must
  // turn from +y to -y about the x axis.
  l.GenerateLShapeRotation(a0, a1, a2, b0, b1, b2);
  ExpectNear(l.RotateVector(a1), b1);
  ExpectNear(l.RotateVector(a2), b2);
}

TEST(Matrix, PrintFormatsTinyValuesAsZero) {
  LogCapture log;
  Matrix4x4 m;
  m.InitIdentityTransform();
  // 1e-16 prints as 0 while -2.5 prints as is; every row ends with a space and a newline, and the
  // whole block with one more newline.
  m.SetValue(0, 1, 1e-16);
  m.SetValue(0, 2, -2.5);
  m.Print();
  EXPECT_EQ(log.Text(),
            "Matrix4x4::Print: \n1 0 -2.5 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n\n");
}
