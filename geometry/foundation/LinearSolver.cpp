/*
 * Wraps Eigen behind pointer-to-implementation classes: a dense matrix, a sparse matrix assembled
 * from triplets, and four solvers that each factorise once and then solve any number of right-hand
 * sides. Every Factorize clears its factorised flag first and sets it only on success, so a Solve
 * after a failed or missing factorisation returns -5 instead of using stale factors. The dense
 * least-squares solver forms AtA itself or takes it from the caller, and solves with a pivoting
 * LDLt that zeroes tiny pivots; the sparse solvers need a built SparseMatrix. Codes are 0 for
 * success, -2 for shape errors, -3 for numerical failure and -5 for wrong call order or a null
 * output.
 */
#include "geometry/foundation/LinearSolver.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <cmath>

namespace RIR {

namespace {

// The one finiteness check applied to every solution before it reaches the caller's vector.
bool AllFinite(const Eigen::VectorXd& v) { return v.allFinite(); }

// Pivots this small relative to the largest one are rounding noise of a singular AtA; the
// solution takes 0 along them instead of a huge value.
constexpr double kRelativePivotTol = 1e-12;

}  // namespace

struct GeneralMatrix::Impl {
  Eigen::MatrixXd m;
};

GeneralMatrix::GeneralMatrix() : mImpl(new Impl) {}

GeneralMatrix::GeneralMatrix(int rows, int columns) : mImpl(new Impl) { Reset(rows, columns); }

// Deep copy: each matrix owns its own Impl and storage.
GeneralMatrix::GeneralMatrix(const GeneralMatrix& o) : mImpl(new Impl(*o.mImpl)) {}

GeneralMatrix& GeneralMatrix::operator=(const GeneralMatrix& o) {
  if (this != &o) *mImpl = *o.mImpl;
  return *this;
}

GeneralMatrix::~GeneralMatrix() = default;

// Negative sizes clamp to zero; setZero resizes and zeros, so earlier values are lost even when
// the shape stays the same.
void GeneralMatrix::Reset(int rows, int columns) {
  if (rows < 0) rows = 0;
  if (columns < 0) columns = 0;
  mImpl->m.setZero(rows, columns);
}

int GeneralMatrix::GetRowCount() const { return static_cast<int>(mImpl->m.rows()); }
int GeneralMatrix::GetColumnCount() const { return static_cast<int>(mImpl->m.cols()); }

// No range check in this wrapper; row and column must lie inside the current size.
void GeneralMatrix::SetValue(int row, int column, double v) { mImpl->m(row, column) = v; }
double GeneralMatrix::GetValue(int row, int column) const { return mImpl->m(row, column); }

// rows is -1 after FactorizeNormal, which no A can match, so Solve with a matrix is refused and
// only SolveNormal applies; pivotTol is absolute, derived from the largest pivot.
struct LeastSquareGeneralLDLSolver::Impl {
  Eigen::LDLT<Eigen::MatrixXd> ldlt;
  Eigen::Index rows = 0;
  Eigen::Index cols = 0;
  double pivotTol = 0;
  bool factorized = false;
};

namespace {

int FactorizeNormalMatrix(LeastSquareGeneralLDLSolver::Impl& impl, const Eigen::MatrixXd& ata) {
  // Only the lower triangle is read: Factorize fills only that half, and the upper half of a
  // matrix given to FactorizeNormal is ignored.
  impl.ldlt.compute(ata.selfadjointView<Eigen::Lower>());
  // Eigen flags a zero pivot over a non-zero column as a numerical issue; for a singular
  // AtA that is expected and the factors are still usable with the pivot tolerance below.
  const Eigen::VectorXd d = impl.ldlt.vectorD();
  if (!d.allFinite() || !impl.ldlt.matrixLDLT().allFinite()) return -3;
  // Example: a largest |d| of 4000 gives a tolerance of 4e-9. An all-zero D gives a tolerance of
  // 0, and every component of x then becomes 0. rows is left to the caller, which sets it after a
  // 0 return.
  impl.pivotTol = d.cwiseAbs().maxCoeff() * kRelativePivotTol;
  impl.cols = ata.cols();
  impl.factorized = true;
  return 0;
}

// P^T L D L^T P x = Atb, with zero pivots treated as a pseudo-inverse.
int SolveFactorized(LeastSquareGeneralLDLSolver::Impl& impl, const Eigen::VectorXd& atb,
                    std::vector<double>* x) {
  // Forward substitution with L on the permuted Atb, division by D, back substitution with Lt,
  // then the permutation is undone.
  Eigen::VectorXd y = impl.ldlt.transpositionsP() * atb;
  impl.ldlt.matrixL().solveInPlace(y);
  const Eigen::VectorXd d = impl.ldlt.vectorD();
  for (Eigen::Index i = 0; i < y.size(); ++i) {
    // Pivots at or below the tolerance, and exact zeros when it is 0, give 0: with d = (5, 3e-14)
    // the tolerance is 5e-12, so the second component is zeroed.
    if (std::fabs(d(i)) > impl.pivotTol && d(i) != 0.0)
      y(i) /= d(i);
    else
      y(i) = 0.0;
  }
  impl.ldlt.matrixU().solveInPlace(y);
  Eigen::VectorXd sol = impl.ldlt.transpositionsP().transpose() * y;
  // x is assigned only after the finiteness check, so a failed solve leaves it unchanged.
  if (!AllFinite(sol)) return -3;
  x->assign(sol.data(), sol.data() + sol.size());
  return 0;
}

}  // namespace

LeastSquareGeneralLDLSolver::LeastSquareGeneralLDLSolver() : mImpl(new Impl) {}
LeastSquareGeneralLDLSolver::~LeastSquareGeneralLDLSolver() = default;

int LeastSquareGeneralLDLSolver::Factorize(const GeneralMatrix& A) {
  mImpl->factorized = false;
  const Eigen::MatrixXd& a = A.GetImpl()->m;
  if (a.rows() == 0 || a.cols() == 0) return -2;
  Eigen::MatrixXd ata(a.cols(), a.cols());
  ata.setZero();
  // Accumulates AtA into the lower triangle only; the upper half stays zero and is never read.
  ata.selfadjointView<Eigen::Lower>().rankUpdate(a.transpose());
  int res = FactorizeNormalMatrix(*mImpl, ata);
  if (res != 0) return res;
  // rows is recorded only on success; Solve compares it with the A it is given.
  mImpl->rows = a.rows();
  return 0;
}

int LeastSquareGeneralLDLSolver::FactorizeNormal(const GeneralMatrix& AtA) {
  mImpl->factorized = false;
  const Eigen::MatrixXd& n = AtA.GetImpl()->m;
  // Only emptiness and squareness are checked; symmetry is not, since only the lower half is read.
  if (n.rows() == 0 || n.rows() != n.cols()) return -2;
  int res = FactorizeNormalMatrix(*mImpl, n);
  if (res != 0) return res;
  mImpl->rows = -1;
  return 0;
}

int LeastSquareGeneralLDLSolver::Solve(const GeneralMatrix& A, const std::vector<double>& b,
                                       std::vector<double>* x) {
  if (!mImpl->factorized || x == nullptr) return -5;
  // Only the shape is compared with the factorisation, not the values; Atb is formed from this A
  // and b.
  const Eigen::MatrixXd& a = A.GetImpl()->m;
  if (a.rows() != mImpl->rows || a.cols() != mImpl->cols ||
      static_cast<Eigen::Index>(b.size()) != a.rows())
    return -2;
  Eigen::Map<const Eigen::VectorXd> bv(b.data(), a.rows());
  return SolveFactorized(*mImpl, a.transpose() * bv, x);
}

int LeastSquareGeneralLDLSolver::SolveNormal(const std::vector<double>& Atb,
                                             std::vector<double>* x) {
  if (!mImpl->factorized || x == nullptr) return -5;
  // Atb has one value per unknown, which is the column count of the factorised matrix.
  if (static_cast<Eigen::Index>(Atb.size()) != mImpl->cols) return -2;
  Eigen::Map<const Eigen::VectorXd> c(Atb.data(), mImpl->cols);
  return SolveFactorized(*mImpl, c, x);
}

// A new Impl drops the factors and their memory; Solve then returns -5 until the next successful
// factorisation.
void LeastSquareGeneralLDLSolver::Free() { mImpl.reset(new Impl); }

struct SparseMatrix::Impl {
  int rows = 0;
  int cols = 0;
  // badTriplet is set by any out-of-range AddTriplet and nothing here resets it, so
  // BuildFromTriplets fails for this object from then on.
  bool badTriplet = false;
  bool built = false;
  std::vector<Eigen::Triplet<double>> triplets;
  Eigen::SparseMatrix<double> m;
};

SparseMatrix::SparseMatrix(int rows, int columns) : mImpl(new Impl) {
  mImpl->rows = rows < 0 ? 0 : rows;
  mImpl->cols = columns < 0 ? 0 : columns;
}

SparseMatrix::~SparseMatrix() = default;

int SparseMatrix::GetRowCount() const { return mImpl->rows; }
int SparseMatrix::GetColumnCount() const { return mImpl->cols; }

void SparseMatrix::AddTriplet(int row, int column, double v) {
  if (row < 0 || row >= mImpl->rows || column < 0 || column >= mImpl->cols) {
    mImpl->badTriplet = true;
    return;
  }
  mImpl->triplets.emplace_back(row, column, v);
}

bool SparseMatrix::BuildFromTriplets() {
  mImpl->built = false;
  if (mImpl->badTriplet || mImpl->rows == 0 || mImpl->cols == 0) return false;
  mImpl->m.resize(mImpl->rows, mImpl->cols);
  // Duplicate positions add up; makeCompressed gives the compressed storage the solvers work on.
  mImpl->m.setFromTriplets(mImpl->triplets.begin(), mImpl->triplets.end());
  mImpl->m.makeCompressed();
  // Swapping with an empty vector releases the triplets' memory; a later build without new
  // triplets therefore gives an all-zero matrix.
  std::vector<Eigen::Triplet<double>>().swap(mImpl->triplets);
  mImpl->built = true;
  return true;
}

bool SparseMatrix::IsBuilt() const { return mImpl->built; }

struct LeastSquareSparseLLTSolver::Impl {
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> llt;
  Eigen::SparseMatrix<double> at;
  bool factorized = false;
};

LeastSquareSparseLLTSolver::LeastSquareSparseLLTSolver() : mImpl(new Impl) {}
LeastSquareSparseLLTSolver::~LeastSquareSparseLLTSolver() = default;

int LeastSquareSparseLLTSolver::Factorize(const SparseMatrix& A) {
  mImpl->factorized = false;
  if (!A.IsBuilt()) return -2;
  const Eigen::SparseMatrix<double>& a = A.GetImpl()->m;
  // At is kept so that Solve can form Atb from b without needing A.
  mImpl->at = a.transpose();
  Eigen::SparseMatrix<double> ata = mImpl->at * a;
  // Fails with -3 when AtA is not positive definite, for example when A has an all-zero column.
  mImpl->llt.compute(ata);
  if (mImpl->llt.info() != Eigen::Success) return -3;
  mImpl->factorized = true;
  return 0;
}

int LeastSquareSparseLLTSolver::Solve(const std::vector<double>& b, std::vector<double>* x) {
  if (!mImpl->factorized || x == nullptr) return -5;
  // b has one value per row of A, which is the column count of At.
  if (static_cast<Eigen::Index>(b.size()) != mImpl->at.cols()) return -2;
  Eigen::Map<const Eigen::VectorXd> bv(b.data(), static_cast<Eigen::Index>(b.size()));
  Eigen::VectorXd atb = mImpl->at * bv;
  Eigen::VectorXd sol = mImpl->llt.solve(atb);
  if (mImpl->llt.info() != Eigen::Success || !AllFinite(sol)) return -3;
  x->assign(sol.data(), sol.data() + sol.size());
  return 0;
}

void LeastSquareSparseLLTSolver::Free() { mImpl.reset(new Impl); }

struct LinearSparseLUSolver::Impl {
  Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
  Eigen::Index size = 0;
  bool factorized = false;
};

LinearSparseLUSolver::LinearSparseLUSolver() : mImpl(new Impl) {}
LinearSparseLUSolver::~LinearSparseLUSolver() = default;

int LinearSparseLUSolver::Factorize(const SparseMatrix& A) {
  mImpl->factorized = false;
  if (!A.IsBuilt() || A.GetRowCount() != A.GetColumnCount()) return -2;
  const Eigen::SparseMatrix<double>& a = A.GetImpl()->m;
  // analyzePattern orders the columns by COLAMD from the sparsity pattern; factorize then computes
  // the numeric LU, and its info reports a singular A.
  mImpl->lu.analyzePattern(a);
  mImpl->lu.factorize(a);
  if (mImpl->lu.info() != Eigen::Success) return -3;
  mImpl->size = a.rows();
  mImpl->factorized = true;
  return 0;
}

int LinearSparseLUSolver::Solve(const std::vector<double>& b, std::vector<double>* x) {
  if (!mImpl->factorized || x == nullptr) return -5;
  if (static_cast<Eigen::Index>(b.size()) != mImpl->size) return -2;
  Eigen::Map<const Eigen::VectorXd> bv(b.data(), mImpl->size);
  Eigen::VectorXd sol = mImpl->lu.solve(bv);
  if (mImpl->lu.info() != Eigen::Success || !AllFinite(sol)) return -3;
  x->assign(sol.data(), sol.data() + sol.size());
  return 0;
}

void LinearSparseLUSolver::Free() { mImpl.reset(new Impl); }

struct LinearSparseLDLTSolver::Impl {
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
  Eigen::Index size = 0;
  bool factorized = false;
};

LinearSparseLDLTSolver::LinearSparseLDLTSolver() : mImpl(new Impl) {}
LinearSparseLDLTSolver::~LinearSparseLDLTSolver() = default;

int LinearSparseLDLTSolver::Factorize(const SparseMatrix& A) {
  mImpl->factorized = false;
  if (!A.IsBuilt() || A.GetRowCount() != A.GetColumnCount()) return -2;
  const Eigen::SparseMatrix<double>& a = A.GetImpl()->m;
  // compute does the AMD ordering and the numeric factorisation together, reading only the lower
  // triangle.
  mImpl->ldlt.compute(a);
  if (mImpl->ldlt.info() != Eigen::Success) return -3;
  // LDLt also factors indefinite matrices; a system this solver is meant for has D > 0.
  const Eigen::VectorXd d = mImpl->ldlt.vectorD();
  // Example: diag(2, -1) factors without error but its D holds -1, so it is refused here.
  if (!(d.size() == a.rows() && (d.array() > 0).all())) return -3;
  mImpl->size = a.rows();
  mImpl->factorized = true;
  return 0;
}

int LinearSparseLDLTSolver::Solve(const std::vector<double>& b, std::vector<double>* x) {
  if (!mImpl->factorized || x == nullptr) return -5;
  if (static_cast<Eigen::Index>(b.size()) != mImpl->size) return -2;
  Eigen::Map<const Eigen::VectorXd> bv(b.data(), mImpl->size);
  // x is assigned only after both the info and the finiteness checks pass.
  Eigen::VectorXd sol = mImpl->ldlt.solve(bv);
  if (mImpl->ldlt.info() != Eigen::Success || !AllFinite(sol)) return -3;
  x->assign(sol.data(), sol.data() + sol.size());
  return 0;
}

void LinearSparseLDLTSolver::Free() { mImpl.reset(new Impl); }

}  // namespace RIR
