/*
 * Implements the 3 x 3 matrix helpers on top of Eigen: the values are copied into an
 * Eigen::Matrix3d for each inversion or decomposition, and the results are copied back.
 */
#include "geometry/foundation/EigenSolver.h"

#include <Eigen/Dense>
#include <cmath>

namespace RIR {

void GeneralMatrix3::AddWeightMatrix(double w, const Vector3& v) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) mValues[r][c] += w * v[r] * v[c];
  }
}

bool GeneralMatrix3::GetInverseMatrix(GeneralMatrix3& out) const {
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = mValues[r][c];
  }
  double det = m.determinant();
  // Written as a negated test so that a NaN determinant is rejected as well.
  if (!(std::fabs(det) > 1e-12)) return false;
  Eigen::Matrix3d inv = m.inverse();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.mValues[r][c] = inv(r, c);
  }
  return true;
}

SelfAdjointEigenSolver::SelfAdjointEigenSolver() : mComputed(false), mVectors{} {}

int SelfAdjointEigenSolver::Compute(const GeneralMatrix3& matrix) {
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = matrix.GetValue(r, c);
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(m);
  const Eigen::Matrix3d& vectors = solver.eigenvectors();
  for (int i = 0; i < 3; ++i) {
    // Eigen returns the eigenvectors as columns; they are transposed so that mVectors[i] holds
    // column i.
    for (int r = 0; r < 3; ++r) mVectors[i][r] = vectors(r, i);
  }
  mComputed = true;
  return 0;
}

int SelfAdjointEigenSolver::GetEigenVector(int index, std::vector<double>& out) const {
  if (!mComputed) return -5;
  if (index < 0 || index > 2) return -2;
  // Copies the three components, replacing whatever out held before.
  out.assign(mVectors[index], mVectors[index] + 3);
  return 0;
}

}  // namespace RIR
