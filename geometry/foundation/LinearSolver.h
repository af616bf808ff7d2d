#pragma once

#include <memory>
#include <vector>

namespace RIR {

// Dense matrix of doubles, zero after construction and after Reset.
class GeneralMatrix {
 public:
  GeneralMatrix();
  GeneralMatrix(int rows, int columns);
  GeneralMatrix(const GeneralMatrix& o);
  GeneralMatrix& operator=(const GeneralMatrix& o);
  ~GeneralMatrix();

  void Reset(int rows, int columns);
  int GetRowCount() const;
  int GetColumnCount() const;
  void SetValue(int row, int column, double v);
  double GetValue(int row, int column) const;

  struct Impl;
  const Impl* GetImpl() const { return mImpl.get(); }

 private:
  std::unique_ptr<Impl> mImpl;
};

// Least squares of A x ~ b through the normal equations, AtA factorised by a pivoting LDLt.
// A rank-deficient AtA still gives a finite x: directions with a zero pivot get 0.
class LeastSquareGeneralLDLSolver {
 public:
  LeastSquareGeneralLDLSolver();
  ~LeastSquareGeneralLDLSolver();
  LeastSquareGeneralLDLSolver(const LeastSquareGeneralLDLSolver&) = delete;
  LeastSquareGeneralLDLSolver& operator=(const LeastSquareGeneralLDLSolver&) = delete;

  // 0; -2 for an empty matrix; -3 when the factorisation fails.
  int Factorize(const GeneralMatrix& A);
  // x gets one value per column of A. 0; -5 before Factorize or for a null x; -2 when the
  // sizes do not match the factorised matrix; -3 for a non-finite solution.
  int Solve(const GeneralMatrix& A, const std::vector<double>& b, std::vector<double>* x);
  int Solve(const GeneralMatrix& A, const std::vector<double>& b, std::vector<double>& x) {
    return Solve(A, b, &x);
  }
  // The same factorisation and pivot rule for normal equations the caller has accumulated
  // itself (AtA symmetric, given whole), so a tall A never needs to be stored.
  // FactorizeNormal: 0; -2 for an empty or non-square matrix; -3 when the factorisation
  // fails. SolveNormal takes Atb: 0; -5 before FactorizeNormal or for a null x; -2 for a
  // wrong length of Atb; -3 for a non-finite solution.
  int FactorizeNormal(const GeneralMatrix& AtA);
  int SolveNormal(const std::vector<double>& Atb, std::vector<double>* x);
  void Free();

  struct Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

// Sparse matrix assembled from triplets; entries given twice for one position add up.
class SparseMatrix {
 public:
  SparseMatrix(int rows, int columns);
  ~SparseMatrix();
  SparseMatrix(const SparseMatrix&) = delete;
  SparseMatrix& operator=(const SparseMatrix&) = delete;

  int GetRowCount() const;
  int GetColumnCount() const;
  // Triplets outside the matrix are remembered and make BuildFromTriplets fail.
  void AddTriplet(int row, int column, double v);
  // True when the matrix is ready; the triplet list is released.
  bool BuildFromTriplets();
  bool IsBuilt() const;

  struct Impl;
  const Impl* GetImpl() const { return mImpl.get(); }

 private:
  std::unique_ptr<Impl> mImpl;
};

// Least squares of A x ~ b for sparse A with more rows than columns: simplicial Cholesky
// (LLt) of AtA. The caller keeps AtA positive definite.
class LeastSquareSparseLLTSolver {
 public:
  LeastSquareSparseLLTSolver();
  ~LeastSquareSparseLLTSolver();
  LeastSquareSparseLLTSolver(const LeastSquareSparseLLTSolver&) = delete;
  LeastSquareSparseLLTSolver& operator=(const LeastSquareSparseLLTSolver&) = delete;

  // 0; -2 for a matrix that was not built; -3 when AtA is not positive definite.
  int Factorize(const SparseMatrix& A);
  // b has one value per row of the factorised A; x gets one per column. 0; -5 before
  // Factorize or for a null x; -2 for a wrong length of b; -3 for a failed or non-finite solve.
  int Solve(const std::vector<double>& b, std::vector<double>* x);
  int Solve(const std::vector<double>& b, std::vector<double>& x) { return Solve(b, &x); }
  void Free();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// General square sparse system A x = b through a sparse LU with COLAMD ordering (no symmetry
// or definiteness needed). One factorisation serves any number of right-hand sides.
class LinearSparseLUSolver {
 public:
  LinearSparseLUSolver();
  ~LinearSparseLUSolver();
  LinearSparseLUSolver(const LinearSparseLUSolver&) = delete;
  LinearSparseLUSolver& operator=(const LinearSparseLUSolver&) = delete;

  // 0; -2 for a matrix that was not built or is not square; -3 when the factorisation fails
  // (a structurally or numerically singular A). A failed call leaves no factorisation.
  int Factorize(const SparseMatrix& A);
  // b has one value per row of the factorised A; x gets one per column. 0; -5 before
  // Factorize or for a null x; -2 for a wrong length of b; -3 for a failed or non-finite
  // solve. A failing call leaves x unchanged.
  int Solve(const std::vector<double>& b, std::vector<double>* x);
  int Solve(const std::vector<double>& b, std::vector<double>& x) { return Solve(b, &x); }
  void Free();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// Symmetric positive definite sparse system A x = b through a simplicial LDLt with AMD
// ordering: on a mesh Laplacian several times faster than the LU above and about half its
// memory. Only the lower triangle of A is read; the caller keeps A symmetric.
class LinearSparseLDLTSolver {
 public:
  LinearSparseLDLTSolver();
  ~LinearSparseLDLTSolver();
  LinearSparseLDLTSolver(const LinearSparseLDLTSolver&) = delete;
  LinearSparseLDLTSolver& operator=(const LinearSparseLDLTSolver&) = delete;

  // 0; -2 for a matrix that was not built or is not square; -3 when the factorisation fails
  // or A is not positive definite (a pivot at or below zero). A failed call leaves no
  // factorisation.
  int Factorize(const SparseMatrix& A);
  // As LinearSparseLUSolver::Solve.
  int Solve(const std::vector<double>& b, std::vector<double>* x);
  void Free();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace RIR
