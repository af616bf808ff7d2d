/*
 * Wraps a conjugate-gradient least-squares solver. Factorize prepares it for A and keeps only a
 * pointer, so A must outlive every Solve. Solve starts from the caller's guess and records the
 * iteration count and error.
 */
#include "geometry/texture/detail/LeastSquareCGSolver.h"

namespace RIR {
namespace detail {

int LeastSquareSparseCGSolver::Factorize(const SparseColumnMatrix& A) {
  // Cleared first, so a rejected empty matrix makes later Solve calls return -5.
  mA = nullptr;
  if (A.rows() == 0 || A.cols() == 0) return -2;
  mCg.compute(A);
  mA = &A;
  return 0;
}

int LeastSquareSparseCGSolver::Solve(const std::vector<double>& b, std::vector<double>* x,
                                     const std::vector<double>& guess) {
  if (mA == nullptr || x == nullptr) return -5;
  // b must match A's rows and guess its columns.
  if (static_cast<Eigen::Index>(b.size()) != mA->rows() ||
      static_cast<Eigen::Index>(guess.size()) != mA->cols()) {
    return -2;
  }
  if (mMaxIteration > 0) mCg.setMaxIterations(mMaxIteration);
  Eigen::Map<const Eigen::VectorXd> bv(b.data(), mA->rows());
  Eigen::Map<const Eigen::VectorXd> gv(guess.data(), mA->cols());
  // NoConvergence only says the iteration cap came first; the iterate stands if finite.
  const Eigen::VectorXd sol = mCg.solveWithGuess(bv, gv);
  mIterations = static_cast<int>(mCg.iterations());
  mError = mCg.error();
  if (!sol.allFinite()) return -3;
  x->assign(sol.data(), sol.data() + sol.size());
  return 0;
}

}  // namespace detail
}  // namespace RIR
