#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

// A 3 x 3 matrix of doubles, zero after construction.
class GeneralMatrix3 {
 public:
  GeneralMatrix3() : mValues{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}} {}
  void SetValue(int row, int col, double v) { mValues[row][col] = v; }
  double GetValue(int row, int col) const { return mValues[row][col]; }
  // Adds w * v * v^T.
  void AddWeightMatrix(double w, const Vector3& v);
  // Writes the inverse and returns true when |det| > 1e-12; otherwise out is unchanged.
  bool GetInverseMatrix(GeneralMatrix3& out) const;

 private:
  double mValues[3][3];
};

// Eigen decomposition of a symmetric 3 x 3 matrix by the closed-form solver; eigenvalues in
// ascending order, so index 0 is the smallest eigenvalue's unit eigenvector.
class SelfAdjointEigenSolver {
 public:
  SelfAdjointEigenSolver();
  // Always 0: the closed form never fails.
  int Compute(const GeneralMatrix3& matrix);
  // Three values, sign as the solver gives it. -2 for an index outside 0..2, -5 before Compute.
  int GetEigenVector(int index, std::vector<double>& out) const;

 private:
  bool mComputed;
  double mVectors[3][3];  // mVectors[i] is eigenvector i
};

}  // namespace RIR
