#pragma once

// Internal to geometry/texture: nothing outside the folder includes it. It belongs beside
// RIR::SparseMatrix in the foundation's LinearSolver.h, taking a SparseMatrix; it lives here
// until that move, over the Eigen matrix the caller assembles.

#include <vector>

#include <Eigen/Sparse>

namespace RIR {
namespace detail {

using SparseColumnMatrix = Eigen::SparseMatrix<double>;

// Least squares of A x ~ b by conjugate gradients on the normal equations (Eigen's
// LeastSquaresConjugateGradient, diagonal preconditioner), stopped after a set number of
// iterations: the iterate reached then is the answer, converged or not.
class LeastSquareSparseCGSolver {
 public:
  // Keeps a reference to A, which must outlive the solves. 0; -2 for an empty matrix.
  int Factorize(const SparseColumnMatrix& A);
  // Iterations per solve; a count below 1 keeps Eigen's default (twice the column count).
  void SetMaxIteration(int count) { mMaxIteration = count; }
  // b has one value per row of A, guess one per column. x gets one value per column.
  // 0; -5 before Factorize or for a null x; -2 for sizes that do not match; -3 for a
  // non-finite solution. A failing call leaves x unchanged.
  int Solve(const std::vector<double>& b, std::vector<double>* x, const std::vector<double>& guess);
  // Iterations and relative residual of the last solve.
  int GetIterations() const { return mIterations; }
  double GetError() const { return mError; }

 private:
  Eigen::LeastSquaresConjugateGradient<SparseColumnMatrix> mCg;
  const SparseColumnMatrix* mA = nullptr;
  int mMaxIteration = 0;
  int mIterations = 0;
  double mError = 0.0;
};

}  // namespace detail
}  // namespace RIR
