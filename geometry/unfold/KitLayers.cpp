/*
 * Provides Eigen-backed numerics for unfolding: a sparse Cholesky solver and a nearest-rotation
 * fit for small matrices. The solver factorises a symmetric matrix once from (row, column, value)
 * entries and can then solve any number of right-hand sides. Factorize must succeed before Solve
 * is called, and Free drops the factorisation.
 */
#include "geometry/unfold/detail/KitLayers.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <cmath>

namespace RIR {
namespace detail {

struct LinearSparseLLTSolver::Impl {
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> llt;
  int n = 0;
  bool factorized = false;
};

LinearSparseLLTSolver::LinearSparseLLTSolver() : mImpl(new Impl) {}
LinearSparseLLTSolver::~LinearSparseLLTSolver() = default;

// setFromTriplets sums duplicate (row, column) entries. factorized is cleared first, so after a
// failed call Solve returns -5. The call returns -2 for n < 1 or an index out of range, and -3
// when the LLT fails, for example on a matrix that is not positive definite.
int LinearSparseLLTSolver::Factorize(int n, const std::vector<SparseEntry>& entries) {
  mImpl->factorized = false;
  if (n < 1) return -2;
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(entries.size());
  for (const SparseEntry& e : entries) {
    if (e.row < 0 || e.row >= n || e.column < 0 || e.column >= n) return -2;
    triplets.emplace_back(e.row, e.column, e.value);
  }
  Eigen::SparseMatrix<double> a(n, n);
  a.setFromTriplets(triplets.begin(), triplets.end());
  mImpl->llt.compute(a);
  if (mImpl->llt.info() != Eigen::Success) return -3;
  mImpl->n = n;
  mImpl->factorized = true;
  return 0;
}

int LinearSparseLLTSolver::Solve(const std::vector<double>& b, std::vector<double>* x) {
  if (!mImpl->factorized || x == nullptr) return -5;
  if (static_cast<int>(b.size()) != mImpl->n) return -2;
  Eigen::Map<const Eigen::VectorXd> bv(b.data(), mImpl->n);
  Eigen::VectorXd s = mImpl->llt.solve(bv);
  if (mImpl->llt.info() != Eigen::Success || !s.allFinite()) return -3;
  x->assign(s.data(), s.data() + s.size());
  return 0;
}

void LinearSparseLLTSolver::Free() { mImpl.reset(new Impl); }

void OrthgonalApproximationSvd(const double* m, int rows, int cols, double* r) {
  Eigen::MatrixXd a(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a(i, j) = m[i * cols + j];
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::MatrixXd u = svd.matrixU();
  Eigen::MatrixXd rot = u * svd.matrixV().transpose();
  // A reflection (determinant −1) is turned into a proper rotation by negating U's last column.
  if (rot.determinant() < 0) {
    u.col(u.cols() - 1) *= -1.0;
    rot = u * svd.matrixV().transpose();
  }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) r[i * cols + j] = rot(i, j);
}

void OrthgonalApproximation(const double* m, int rows, int cols, double* r) {
  if (rows != 2 || cols != 2) {
    OrthgonalApproximationSvd(m, rows, cols, r);
    return;
  }
  // The rotation angle maximising trace(R^T M); no SVD needed for one triangle's 2 x 2 fit.
  double s = m[2] - m[1];
  double c = m[0] + m[3];
  // trace(RᵀM) = cos·(m0+m3) + sin·(m2−m1), which is largest at atan2(s, c). Example: m =
  // [[0,−1],[1,0]] gives s = 2, c = 0, theta = pi/2 and r = m, while m = 0 gives the identity.
  double theta = (s == 0.0 && c == 0.0) ? 0.0 : std::atan2(s, c);
  double cs = std::cos(theta);
  double sn = std::sin(theta);
  r[0] = cs;
  r[1] = -sn;
  r[2] = sn;
  r[3] = cs;
}

}  // namespace detail
}  // namespace RIR
