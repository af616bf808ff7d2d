#pragma once

// Internal to geometry/texture: the local affine map from 3D positions to pixels that the
// colour-id projection and interpolation fit.

#include "geometry/foundation/EigenSolver.h"
#include "geometry/foundation/Vector.h"

#include <vector>

namespace RIR::detail {

// A 2 x 3 matrix, row 0 giving pixel x and row 1 pixel y from a 3D offset.
struct Matrix2X3 {
  double m[2][3] = {{0, 0, 0}, {0, 0, 0}};

  // Adds w * a * b^T.
  void AddWeightMatrix(double w, const Vector2& a, const Vector3& b) {
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] += w * a[r] * b[c];
  }
  // Replaces the matrix by its product with g.
  void MultiplyMatrix3(const GeneralMatrix3& g) {
    double out[2][3];
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        out[r][c] = m[r][0] * g.GetValue(0, c) + m[r][1] * g.GetValue(1, c) +
                    m[r][2] * g.GetValue(2, c);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = out[r][c];
  }
  Vector2 Apply(const Vector3& v) const {
    return Vector2(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                   m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z);
  }
};

// Least-squares affine fit pixel = A (q - meanPos) + meanPix over weighted samples, added one
// by one. A singular spread of positions (fewer than 3 points, collinear or coplanar) leaves A
// zero, so the map gives the mean pixel.
class AffinePixelFit {
 public:
  void Add(const Vector3& pos, const Vector2& pix, double w = 1.0) {
    mPos.push_back(pos);
    mPix.push_back(pix);
    mW.push_back(w);
  }
  int GetCount() const { return static_cast<int>(mPos.size()); }
  void Clear() { mPos.clear(); mPix.clear(); mW.clear(); }
  // Fits; false without samples.
  bool Fit() {
    if (mPos.empty()) return false;
    double wSum = 0;
    mMeanPos = Vector3(0, 0, 0);
    mMeanPix = Vector2(0, 0);
    for (size_t i = 0; i < mPos.size(); ++i) {
      mMeanPos += mPos[i] * mW[i];
      mMeanPix += mPix[i] * mW[i];
      wSum += mW[i];
    }
    mMeanPos /= wSum;
    mMeanPix /= wSum;
    mA = Matrix2X3();
    GeneralMatrix3 g, gInv;
    for (size_t i = 0; i < mPos.size(); ++i) {
      Vector3 dq = mPos[i] - mMeanPos;
      mA.AddWeightMatrix(mW[i], mPix[i] - mMeanPix, dq);
      g.AddWeightMatrix(mW[i], dq);
    }
    g.GetInverseMatrix(gInv);  // singular: gInv stays zero, the map gives the mean pixel
    mA.MultiplyMatrix3(gInv);
    return true;
  }
  Vector2 Evaluate(const Vector3& p) const { return mA.Apply(p - mMeanPos) + mMeanPix; }
  const Vector3& GetMeanPosition() const { return mMeanPos; }

 private:
  std::vector<Vector3> mPos;
  std::vector<Vector2> mPix;
  std::vector<double> mW;
  Matrix2X3 mA;
  Vector3 mMeanPos;
  Vector2 mMeanPix;
};

}  // namespace RIR::detail
