/*
 * Checks the 3x3 matrix helpers and the symmetric eigen solver through their return codes and
 * results. It covers the zero start, the weighted outer-product sums, the inverse and its refusal
 * on singular input, and the ascending eigenvalue order of the eigenvectors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/foundation/EigenSolver.h"

using namespace RIR;

TEST(GeneralMatrix3, WeightedSumsAndInverse) {
  GeneralMatrix3 m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.GetValue(r, c), 0);
  }
  GeneralMatrix3 out;
  out.SetValue(0, 0, 7);
  EXPECT_FALSE(m.GetInverseMatrix(out));  // singular: out unchanged
  EXPECT_EQ(out.GetValue(0, 0), 7);

  // AddWeightMatrix adds w·v·vᵀ: entry (1,2) is 2·2·3 = 12, the same at (2,1), and (0,0) is 2·1·1
  // = 2.
  m.AddWeightMatrix(2.0, Vector3(1, 2, 3));
  EXPECT_EQ(m.GetValue(1, 2), 12);
  EXPECT_EQ(m.GetValue(2, 1), 12);
  EXPECT_EQ(m.GetValue(0, 0), 2);
  EXPECT_FALSE(m.GetInverseMatrix(out));  // rank one

  // Adding the three unit outer products adds the identity, and I + 2vvᵀ is invertible.
  m.AddWeightMatrix(1.0, Vector3(1, 0, 0));
  m.AddWeightMatrix(1.0, Vector3(0, 1, 0));
  m.AddWeightMatrix(1.0, Vector3(0, 0, 1));
  ASSERT_TRUE(m.GetInverseMatrix(out));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += m.GetValue(r, k) * out.GetValue(k, c);
      EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
    }
  }

  GeneralMatrix3 tiny;  // det = 1e-13: below the threshold
  tiny.SetValue(0, 0, 1e-13);
  tiny.SetValue(1, 1, 1);
  tiny.SetValue(2, 2, 1);
  EXPECT_FALSE(tiny.GetInverseMatrix(out));
}

TEST(SelfAdjointEigenSolver, SmallestEigenvalueFirst) {
  SelfAdjointEigenSolver solver;
  std::vector<double> v;
  // Asking for a vector before any Compute returns -5.
  EXPECT_EQ(solver.GetEigenVector(0, v), -5);

  // Scatter of points on the plane z = x: the normal (1, 0, -1)/sqrt2 has eigenvalue 0.
  GeneralMatrix3 c;
  // The sums give xx = xz = zz = 6 and yy = 24, so the eigenvalues are 0 along (1,0,-1)/√2, 12
  // along (1,0,1)/√2 and 24 along y.
  for (double x : {-1.0, 0.0, 1.0}) {
    for (double y : {-2.0, 0.0, 2.0}) c.AddWeightMatrix(1.0, Vector3(x, y, x));
  }
  EXPECT_EQ(solver.Compute(c), 0);
  ASSERT_EQ(solver.GetEigenVector(0, v), 0);
  ASSERT_EQ(v.size(), 3u);
  double s = 1 / std::sqrt(2.0);
  EXPECT_NEAR(std::fabs(v[0] * s - v[2] * s), 1.0, 1e-12);
  EXPECT_NEAR(v[1], 0, 1e-12);
  EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12);
  // Largest spread along y.
  ASSERT_EQ(solver.GetEigenVector(2, v), 0);
  EXPECT_NEAR(std::fabs(v[1]), 1.0, 1e-12);
  // Index 3 is past the three eigenvectors and returns -2.
  EXPECT_EQ(solver.GetEigenVector(3, v), -2);

  GeneralMatrix3 diag;
  diag.SetValue(0, 0, 3);
  diag.SetValue(1, 1, 1);
  diag.SetValue(2, 2, 2);
  // Eigenvalues 3, 1, 2 sort to 1, 2, 3, so index 0 is along y and index 1 is along z.
  solver.Compute(diag);
  solver.GetEigenVector(0, v);
  EXPECT_NEAR(std::fabs(v[1]), 1.0, 1e-12);
  solver.GetEigenVector(1, v);
  EXPECT_NEAR(std::fabs(v[2]), 1.0, 1e-12);
}
