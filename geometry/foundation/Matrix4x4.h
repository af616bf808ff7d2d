#pragma once

#include "geometry/foundation/Vector.h"

namespace RIR {

// Row-major 4 x 4 matrix of doubles. Storage is allocated on first initialisation, so a
// default matrix is empty and cheap to pass as an optional transform. On an empty matrix
// the accessors log and return 0 (or a zero vector, or an empty matrix) without touching
// storage; SetValue then does nothing.
class Matrix4x4 {
 public:
  Matrix4x4() : mpValues(nullptr) {}
  explicit Matrix4x4(double v);
  Matrix4x4(const Matrix4x4& o);
  ~Matrix4x4();
  Matrix4x4& operator=(const Matrix4x4& o);

  bool IsEmpty() const { return mpValues == nullptr; }
  // False for an empty matrix and for one holding a NaN or infinite value.
  bool IsFinite() const;
  void Init(double v);
  void InitArray(const double* values);
  void InitIdentityTransform();

  double GetValue(int index) const;
  double GetValue(int row, int column) const;
  void SetValue(int index, double v);
  void SetValue(int row, int column, double v);

  Matrix4x4 operator*(const Matrix4x4& o) const;
  Matrix4x4& operator*=(const Matrix4x4& o);
  Matrix4x4& operator*=(double s);

  // Upper 3 x 4 block applied to (x, y, z, 1); row 3 is ignored.
  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 RotateVector(const Vector3& v) const;
  double QuadricValue(const Vector3& p) const;
  // Inverse of the affine map read from rows 0-2 (row 3 taken as 0 0 0 1).
  Matrix4x4 AffineInverse() const;

  void GenerateScale(const Vector3& s);
  void GenerateTranslation(const Vector3& t);
  // Rotation turning unit vector from into unit vector to. Exactly opposite vectors give a
  // half turn about an axis perpendicular to from.
  void GenerateVectorToVectorRotation(const Vector3& from, const Vector3& to);
  void GenerateLShapeRotation(const Vector3& p0, const Vector3& p1, const Vector3& p2,
                              const Vector3& q0, const Vector3& q1, const Vector3& q2);
  // Rotation of the quaternion (x, y, z, w) after normalisation; w is the scalar part.
  // A zero quaternion is a caller error: the result is NaN.
  void GenerateUnitQuaternionRotation(double x, double y, double z, double w);

  void Print() const;

 private:
  void Allocate();
  double* mpValues;
};

// The upper 3 x 4 block of row-major values m applied to (x, y, z, 1) and to (x, y, z, 0), with
// the operations of TransformPoint and RotateVector: for loops that read a matrix's values once.
inline Vector3 TransformPointByRows(const double* m, const Vector3& p) {
  return Vector3(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
                 m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                 m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]);
}
inline Vector3 RotateVectorByRows(const double* m, const Vector3& v) {
  return Vector3(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                 m[8] * v.x + m[9] * v.y + m[10] * v.z);
}

}  // namespace RIR
