#pragma once

// Solver layers of the unfolding that belong beside the foundation's sparse solvers; they
// live here until the foundation takes them (its SparseMatrix keeps its storage private, so
// the LLT solver assembles its own matrix from triplets).

#include <memory>
#include <vector>

namespace RIR {
namespace detail {

struct SparseEntry {
  int row;
  int column;
  double value;
};

// Symmetric positive definite sparse system A x = b through a simplicial Cholesky (LLt).
// One factorisation serves any number of right-hand sides.
class LinearSparseLLTSolver {
 public:
  LinearSparseLLTSolver();
  ~LinearSparseLLTSolver();
  LinearSparseLLTSolver(const LinearSparseLLTSolver&) = delete;
  LinearSparseLLTSolver& operator=(const LinearSparseLLTSolver&) = delete;

  // A is n x n from the entries (entries at one position add up). 0; -2 for n < 1 or an
  // entry outside the matrix; -3 when A is not positive definite. A failed call leaves no
  // factorisation.
  int Factorize(int n, const std::vector<SparseEntry>& entries);
  // b has n values; x gets n. 0; -5 before Factorize or for a null x; -2 for a wrong length
  // of b; -3 for a failed or non-finite solve. A failing call leaves x unchanged.
  int Solve(const std::vector<double>& b, std::vector<double>* x);
  void Free();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The rotation (orthogonal, determinant +1) nearest to the row-major rows x cols matrix m
// (square), written row-major to r. 2 x 2 takes the closed form (identity for a zero
// matrix); larger sizes the SVD form.
void OrthgonalApproximation(const double* m, int rows, int cols, double* r);
// The SVD form for any square size: R = U V^T, U's last column negated when det R < 0.
void OrthgonalApproximationSvd(const double* m, int rows, int cols, double* r);

}  // namespace detail
}  // namespace RIR
