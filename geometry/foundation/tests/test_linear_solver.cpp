#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/foundation/LinearSolver.h"

using RIR::GeneralMatrix;
using RIR::LeastSquareGeneralLDLSolver;
using RIR::LeastSquareSparseLLTSolver;
using RIR::LinearSparseLUSolver;
using RIR::SparseMatrix;

namespace {

// Overdetermined, full-rank system whose least-squares solution is known: rows of a line fit
// y = 2 + 3 t through points with residuals that cancel.
void FillLineFit(GeneralMatrix* a, SparseMatrix* s, std::vector<double>& b) {
  const double t[4] = {0, 1, 2, 3};
  const double r[4] = {0.5, -0.5, -0.5, 0.5};  // orthogonal to (1, t): no effect on x
  b.assign(4, 0);
  for (int i = 0; i < 4; ++i) {
    if (a) {
      a->SetValue(i, 0, 1.0);
      a->SetValue(i, 1, t[i]);
    }
    if (s) {
      s->AddTriplet(i, 0, 1.0);
      s->AddTriplet(i, 1, t[i]);
    }
    b[i] = 2 + 3 * t[i] + r[i];
  }
}

}  // namespace

TEST(GeneralMatrix, ZeroAfterConstructionAndReset) {
  GeneralMatrix m(3, 2);
  EXPECT_EQ(m.GetRowCount(), 3);
  EXPECT_EQ(m.GetColumnCount(), 2);
  m.SetValue(2, 1, 7.0);
  EXPECT_EQ(m.GetValue(2, 1), 7.0);
  m.Reset(4, 6);
  EXPECT_EQ(m.GetRowCount(), 4);
  EXPECT_EQ(m.GetColumnCount(), 6);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(m.GetValue(r, c), 0.0);
}

TEST(LeastSquareGeneralLDLSolver, SolvesNormalEquations) {
  GeneralMatrix a(4, 2);
  std::vector<double> b, x;
  FillLineFit(&a, nullptr, b);
  LeastSquareGeneralLDLSolver solver;
  ASSERT_EQ(solver.Factorize(a), 0);
  ASSERT_EQ(solver.Solve(a, b, &x), 0);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);
}

TEST(LeastSquareGeneralLDLSolver, RankDeficientSystemGivesFiniteMinimiser) {
  // Columns 0 and 1 equal, column 2 independent: AtA is singular. Any x with x0 + x1 = 4,
  // x2 = -1 is a minimiser; the solver must give a finite one, not a huge null-space value.
  GeneralMatrix a(3, 3);
  std::vector<double> b = {3, 5, 4};
  const double c2[3] = {1, -1, 0};
  for (int i = 0; i < 3; ++i) {
    a.SetValue(i, 0, 1.0 + 0.1 * i);
    a.SetValue(i, 1, 1.0 + 0.1 * i);
    a.SetValue(i, 2, c2[i]);
  }
  for (int i = 0; i < 3; ++i) b[i] = 4 * (1.0 + 0.1 * i) - c2[i];
  LeastSquareGeneralLDLSolver solver;
  ASSERT_EQ(solver.Factorize(a), 0);
  std::vector<double> x;
  ASSERT_EQ(solver.Solve(a, b, &x), 0);
  for (double v : x) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(std::fabs(v), 10.0);
  }
  EXPECT_NEAR(x[0] + x[1], 4.0, 1e-9);
  EXPECT_NEAR(x[2], -1.0, 1e-9);

  // The all-zero system: x = 0.
  GeneralMatrix z(5, 6);
  ASSERT_EQ(solver.Factorize(z), 0);
  ASSERT_EQ(solver.Solve(z, std::vector<double>(5, 1.0), &x), 0);
  EXPECT_EQ(x, std::vector<double>(6, 0.0));
}

TEST(LeastSquareGeneralLDLSolver, Errors) {
  LeastSquareGeneralLDLSolver solver;
  GeneralMatrix a(4, 2);
  std::vector<double> b, x = {9};
  FillLineFit(&a, nullptr, b);
  EXPECT_EQ(solver.Solve(a, b, &x), -5);  // before Factorize
  EXPECT_EQ(x, std::vector<double>{9});
  EXPECT_EQ(solver.Factorize(GeneralMatrix(0, 0)), -2);
  ASSERT_EQ(solver.Factorize(a), 0);
  EXPECT_EQ(solver.Solve(a, b, nullptr), -5);
  EXPECT_EQ(solver.Solve(a, std::vector<double>(3, 0.0), &x), -2);
  solver.Free();
  EXPECT_EQ(solver.Solve(a, b, &x), -5);
}

TEST(SparseMatrix, BuildAddsRepeatedPositionsAndRejectsOutOfRange) {
  SparseMatrix ok(2, 2);
  ok.AddTriplet(0, 0, 1.0);
  ok.AddTriplet(0, 0, 2.0);
  ok.AddTriplet(1, 1, 1.0);
  EXPECT_FALSE(ok.IsBuilt());
  EXPECT_TRUE(ok.BuildFromTriplets());
  // 3 x = 6, y = 1
  LeastSquareSparseLLTSolver solver;
  ASSERT_EQ(solver.Factorize(ok), 0);
  std::vector<double> x;
  ASSERT_EQ(solver.Solve({6.0, 1.0}, &x), 0);
  EXPECT_NEAR(x[0], 2.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);

  SparseMatrix bad(2, 2);
  bad.AddTriplet(2, 0, 1.0);
  EXPECT_FALSE(bad.BuildFromTriplets());
}

TEST(LeastSquareSparseLLTSolver, SolvesOverdeterminedSystemAndChecksState) {
  SparseMatrix s(4, 2);
  std::vector<double> b, x;
  FillLineFit(nullptr, &s, b);
  LeastSquareSparseLLTSolver solver;
  EXPECT_EQ(solver.Factorize(s), -2);  // not built yet
  EXPECT_EQ(solver.Solve(b, &x), -5);
  ASSERT_TRUE(s.BuildFromTriplets());
  ASSERT_EQ(solver.Factorize(s), 0);
  EXPECT_EQ(solver.Solve(b, nullptr), -5);
  EXPECT_EQ(solver.Solve(std::vector<double>(2, 0.0), &x), -2);
  ASSERT_EQ(solver.Solve(b, &x), 0);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);

  // A singular AtA (an empty column) is refused by the Cholesky factorisation.
  SparseMatrix singular(3, 2);
  singular.AddTriplet(0, 0, 1.0);
  singular.AddTriplet(1, 0, 2.0);
  ASSERT_TRUE(singular.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(singular), -3);
  EXPECT_EQ(solver.Solve({1, 2, 3}, &x), -5);
}

TEST(LeastSquareGeneralLDLSolver, AccumulatedNormalEquationsMatchTheTallForm) {
  // Rank-deficient tall system: the normal-equation entry must give the same minimiser.
  GeneralMatrix a(3, 3);
  std::vector<double> b(3);
  const double c2[3] = {1, -1, 0};
  for (int i = 0; i < 3; ++i) {
    a.SetValue(i, 0, 1.0 + 0.1 * i);
    a.SetValue(i, 1, 1.0 + 0.1 * i);
    a.SetValue(i, 2, c2[i]);
    b[i] = 4 * (1.0 + 0.1 * i) - c2[i];
  }
  GeneralMatrix ata(3, 3);
  std::vector<double> atb(3, 0.0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int i = 0; i < 3; ++i) s += a.GetValue(i, r) * a.GetValue(i, c);
      ata.SetValue(r, c, s);
    }
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 3; ++i) atb[r] += a.GetValue(i, r) * b[i];

  LeastSquareGeneralLDLSolver tall, normal;
  std::vector<double> x1, x2;
  ASSERT_EQ(tall.Factorize(a), 0);
  ASSERT_EQ(tall.Solve(a, b, &x1), 0);
  EXPECT_EQ(normal.SolveNormal(atb, &x2), -5);
  ASSERT_EQ(normal.FactorizeNormal(ata), 0);
  EXPECT_EQ(normal.SolveNormal(std::vector<double>(2, 0.0), &x2), -2);
  EXPECT_EQ(normal.SolveNormal(atb, nullptr), -5);
  ASSERT_EQ(normal.SolveNormal(atb, &x2), 0);
  ASSERT_EQ(x2.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x1[i], x2[i], 1e-9);
  // The tall-form Solve does not apply to a normal-equation factorisation.
  EXPECT_EQ(normal.Solve(a, b, &x2), -2);
  EXPECT_EQ(normal.FactorizeNormal(GeneralMatrix(3, 2)), -2);
}

namespace {

// Random non-symmetric, strictly diagonally dominant n x n matrix (about six entries a row)
// and its dense copy for computing right-hand sides.
void FillDominant(int n, unsigned seed, SparseMatrix* s, std::vector<std::vector<double>>& dense) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<int> column(0, n - 1);
  dense.assign(n, std::vector<double>(n, 0.0));
  for (int r = 0; r < n; ++r) {
    double rowSum = 0;
    for (int e = 0; e < 5; ++e) {
      int c = column(rng);
      if (c == r) continue;
      double v = value(rng);
      s->AddTriplet(r, c, v);  // repeated positions add up, as in the dense copy
      dense[r][c] += v;
    }
    for (int c = 0; c < n; ++c)
      if (c != r) rowSum += std::fabs(dense[r][c]);
    double d = (rowSum + 1.0) * (r % 2 ? -1.0 : 1.0);
    s->AddTriplet(r, r, d);
    dense[r][r] += d;
  }
}

std::vector<double> Multiply(const std::vector<std::vector<double>>& a,
                             const std::vector<double>& x) {
  std::vector<double> b(a.size(), 0.0);
  for (size_t r = 0; r < a.size(); ++r)
    for (size_t c = 0; c < x.size(); ++c) b[r] += a[r][c] * x[c];
  return b;
}

}  // namespace

TEST(LinearSparseLUSolver, SolvesNonSymmetricSystemForSeveralRightHandSides) {
  const int n = 300;
  SparseMatrix s(n, n);
  std::vector<std::vector<double>> dense;
  FillDominant(n, 7u, &s, dense);
  ASSERT_TRUE(s.BuildFromTriplets());

  LinearSparseLUSolver solver;
  ASSERT_EQ(solver.Factorize(s), 0);
  std::mt19937 rng(11u);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  for (int rhs = 0; rhs < 2; ++rhs) {  // one factorisation, two systems
    std::vector<double> truth(n);
    for (double& v : truth) v = value(rng);
    std::vector<double> x;
    ASSERT_EQ(solver.Solve(Multiply(dense, truth), x), 0);
    ASSERT_EQ(x.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], truth[i], 1e-10) << "rhs " << rhs << " i " << i;
  }
}

TEST(LinearSparseLUSolver, Errors) {
  LinearSparseLUSolver solver;
  std::vector<double> x = {9};

  SparseMatrix unbuilt(2, 2);
  unbuilt.AddTriplet(0, 0, 1.0);
  EXPECT_EQ(solver.Factorize(unbuilt), -2);
  SparseMatrix tall(3, 2);
  tall.AddTriplet(0, 0, 1.0);
  ASSERT_TRUE(tall.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(tall), -2);
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);  // nothing factorised

  // Singular: numerically ([[1, 2], [2, 4]]) and structurally (an empty column).
  SparseMatrix rankOne(2, 2);
  rankOne.AddTriplet(0, 0, 1.0);
  rankOne.AddTriplet(0, 1, 2.0);
  rankOne.AddTriplet(1, 0, 2.0);
  rankOne.AddTriplet(1, 1, 4.0);
  ASSERT_TRUE(rankOne.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(rankOne), -3);
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);
  SparseMatrix emptyColumn(2, 2);
  emptyColumn.AddTriplet(0, 0, 1.0);
  emptyColumn.AddTriplet(1, 0, 1.0);
  ASSERT_TRUE(emptyColumn.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(emptyColumn), -3);

  // A tiny pivot whose quotient overflows: the solve reports it instead of returning inf.
  SparseMatrix tiny(2, 2);
  tiny.AddTriplet(0, 0, 1e-300);
  tiny.AddTriplet(1, 1, 1.0);
  ASSERT_TRUE(tiny.BuildFromTriplets());
  ASSERT_EQ(solver.Factorize(tiny), 0);
  EXPECT_EQ(solver.Solve({1e300, 1.0}, &x), -3);
  EXPECT_EQ(solver.Solve({std::numeric_limits<double>::quiet_NaN(), 1.0}, &x), -3);
  EXPECT_EQ(solver.Solve({1.0}, &x), -2);
  EXPECT_EQ(solver.Solve({1.0, 1.0}, nullptr), -5);
  EXPECT_EQ(x, std::vector<double>{9});  // failed solves leave x alone
  ASSERT_EQ(solver.Solve({1e-300, 2.0}, &x), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_EQ(x[1], 2.0);

  solver.Free();
  EXPECT_EQ(solver.Solve({1.0, 1.0}, &x), -5);
}

namespace {

// The Laplacian of an n x n grid graph with value rows scaled by the degree (as the harmonic
// trimming builds it): diagonal = all four neighbours, -1 per inner neighbour; the border
// rows' missing neighbours act as fixed values, so the matrix is symmetric positive definite.
void FillGridLaplacian(int n, SparseMatrix* s) {
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = r * n + c;
      s->AddTriplet(i, i, 4.0);
      const int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const int rr = r + dr[k], cc = c + dc[k];
        if (rr >= 0 && rr < n && cc >= 0 && cc < n) s->AddTriplet(i, rr * n + cc, -1.0);
      }
    }
}

}  // namespace

TEST(LinearSparseLDLTSolver, AgreesWithTheLUOnASymmetricSystem) {
  const int n = 40;
  SparseMatrix a(n * n, n * n), b(n * n, n * n);
  FillGridLaplacian(n, &a);
  FillGridLaplacian(n, &b);
  ASSERT_TRUE(a.BuildFromTriplets());
  ASSERT_TRUE(b.BuildFromTriplets());
  std::vector<double> rhs(n * n, 0.0);
  for (int i = 0; i < n; ++i) rhs[i] = 1.0;  // the first row held at 1, the rest at 0
  rhs[n * n / 2 + n / 2] = -3.0;
  LinearSparseLUSolver lu;
  RIR::LinearSparseLDLTSolver ldlt;
  ASSERT_EQ(lu.Factorize(a), 0);
  ASSERT_EQ(ldlt.Factorize(b), 0);
  std::vector<double> x, y;
  ASSERT_EQ(lu.Solve(rhs, x), 0);
  ASSERT_EQ(ldlt.Solve(rhs, &y), 0);
  ASSERT_EQ(y.size(), x.size());
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-12) << i;
}

TEST(LinearSparseLDLTSolver, Errors) {
  RIR::LinearSparseLDLTSolver solver;
  std::vector<double> x = {9};
  SparseMatrix unbuilt(2, 2);
  unbuilt.AddTriplet(0, 0, 1.0);
  EXPECT_EQ(solver.Factorize(unbuilt), -2);
  SparseMatrix tall(3, 2);
  tall.AddTriplet(0, 0, 1.0);
  ASSERT_TRUE(tall.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(tall), -2);
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);

  // Singular and indefinite matrices are refused, and leave no factorisation behind.
  SparseMatrix rankOne(2, 2);
  rankOne.AddTriplet(0, 0, 1.0);
  rankOne.AddTriplet(0, 1, 2.0);
  rankOne.AddTriplet(1, 0, 2.0);
  rankOne.AddTriplet(1, 1, 4.0);
  ASSERT_TRUE(rankOne.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(rankOne), -3);
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);
  SparseMatrix indefinite(2, 2);
  indefinite.AddTriplet(0, 0, 1.0);
  indefinite.AddTriplet(1, 1, -1.0);
  ASSERT_TRUE(indefinite.BuildFromTriplets());
  EXPECT_EQ(solver.Factorize(indefinite), -3);
  EXPECT_EQ(x, std::vector<double>{9});

  SparseMatrix one(1, 1);
  one.AddTriplet(0, 0, 2.0);
  ASSERT_TRUE(one.BuildFromTriplets());
  ASSERT_EQ(solver.Factorize(one), 0);
  EXPECT_EQ(solver.Solve({1, 2}, &x), -2);
  ASSERT_EQ(solver.Solve({1}, &x), 0);
  EXPECT_DOUBLE_EQ(x[0], 0.5);
}
