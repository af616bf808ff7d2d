/*
 * Implements a row-major 4 x 4 double matrix whose 16 values sit in a heap array that Allocate
 * creates on first use, so a default matrix holds no storage. Each accessor and operation first
 * checks for that empty state, logs through RIR_LOG and returns a neutral value. Init, InitArray
 * and InitIdentityTransform allocate and fill the array. Every Generate builder starts from the
 * identity and then overwrites the 3 x 3 block or the translation column. Products and the affine
 * inverse build new matrices, and operator*= copies a temporary product back.
 */
#include "geometry/foundation/Matrix4x4.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <sstream>

#include "geometry/foundation/LogSystem.h"

namespace RIR {

namespace {
void LogGetNull() { RIR_LOG(1) << "Matrix4x4::GetValue: error matrix value is null"; }
void LogSetNull() { RIR_LOG(1) << "Matrix4x4::SetValue: error matrix value is null"; }
}  // namespace

Matrix4x4::Matrix4x4(double v) : mpValues(nullptr) { Init(v); }

Matrix4x4::Matrix4x4(const Matrix4x4& o) : mpValues(nullptr) {
  if (o.mpValues) {
    Allocate();
    std::memcpy(mpValues, o.mpValues, sizeof(double) * 16);
  }
}

Matrix4x4::~Matrix4x4() {
  delete[] mpValues;
  mpValues = nullptr;
}

// Assigning from an empty matrix only logs: this matrix keeps its storage and its old values
// rather than becoming empty.
Matrix4x4& Matrix4x4::operator=(const Matrix4x4& o) {
  if (!o.mpValues) {
    RIR_LOG(1) << "Error: Matrix4x4::operator = right matrix is empty";
    return *this;
  }
  // memcpy needs source and destination not to overlap, so self-assignment returns before the
  // copy.
  if (this == &o) return *this;
  Allocate();
  std::memcpy(mpValues, o.mpValues, sizeof(double) * 16);
  return *this;
}

// An existing array is kept and reused. new double[16] leaves the values unset, so every caller
// writes all 16.
void Matrix4x4::Allocate() {
  if (!mpValues) mpValues = new double[16];
}

void Matrix4x4::Init(double v) {
  Allocate();
  for (int i = 0; i < 16; ++i) mpValues[i] = v;
}

void Matrix4x4::InitArray(const double* values) {
  Allocate();
  std::memcpy(mpValues, values, sizeof(double) * 16);
}

void Matrix4x4::InitIdentityTransform() {
  Init(0);
  mpValues[0] = mpValues[5] = mpValues[10] = mpValues[15] = 1;
}

bool Matrix4x4::IsFinite() const {
  if (!mpValues) return false;
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(mpValues[i])) return false;
  }
  return true;
}

// The index is not range-checked; it must be 0 to 15, in row-major order: row 1, column 2 is index
// 6.
double Matrix4x4::GetValue(int index) const {
  if (!mpValues) {
    LogGetNull();
    return 0;
  }
  return mpValues[index];
}

double Matrix4x4::GetValue(int row, int column) const {
  if (!mpValues) {
    LogGetNull();
    return 0;
  }
  return mpValues[row * 4 + column];
}

void Matrix4x4::SetValue(int index, double v) {
  if (!mpValues) {
    LogSetNull();
    return;
  }
  mpValues[index] = v;
}

void Matrix4x4::SetValue(int row, int column, double v) {
  if (!mpValues) {
    LogSetNull();
    return;
  }
  mpValues[row * 4 + column] = v;
}

// r[i][j] is the sum over k of this[i][k] * o[k][j]. Applied to column vectors, A * B therefore
// applies B first.
Matrix4x4 Matrix4x4::operator*(const Matrix4x4& o) const {
  Matrix4x4 r;
  if (!mpValues || !o.mpValues) {
    LogGetNull();
    return r;
  }
  r.Allocate();
  const double* a = mpValues;
  const double* b = o.mpValues;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      s = s + a[i * 4 + 0] * b[0 * 4 + j];
      s = s + a[i * 4 + 1] * b[1 * 4 + j];
      s = s + a[i * 4 + 2] * b[2 * 4 + j];
      s = s + a[i * 4 + 3] * b[3 * 4 + j];
      r.mpValues[i * 4 + j] = s;
    }
  }
  return r;
}

Matrix4x4& Matrix4x4::operator*=(const Matrix4x4& o) {
  if (!mpValues || !o.mpValues) {
    LogGetNull();
    return *this;
  }
  // The product goes to a temporary first, because writing into this in place would overwrite
  // entries that later sums still read.
  Matrix4x4 product = *this * o;
  std::memcpy(mpValues, product.mpValues, sizeof(double) * 16);
  return *this;
}

Matrix4x4& Matrix4x4::operator*=(double s) {
  if (!mpValues) {
    LogGetNull();
    return *this;
  }
  for (int i = 0; i < 16; ++i) mpValues[i] *= s;
  return *this;
}

Vector3 Matrix4x4::TransformPoint(const Vector3& p) const {
  if (!mpValues) {
    RIR_LOG(1) << "Matrix4x4::TransformPoint: error matrix value is null";
    return Vector3();
  }
  return TransformPointByRows(mpValues, p);
}

Vector3 Matrix4x4::RotateVector(const Vector3& v) const {
  if (!mpValues) {
    RIR_LOG(1) << "Matrix4x4::RotateVector: error matrix value is null";
    return Vector3();
  }
  return RotateVectorByRows(mpValues, v);
}

// Computes p^T M p with p taken as (x, y, z, 1), using all four rows. For the identity with m[15]
// = -1 this is x^2 + y^2 + z^2 - 1, which is zero on the unit sphere.
double Matrix4x4::QuadricValue(const Vector3& p) const {
  if (!mpValues) {
    RIR_LOG(1) << "Matrix4x4::QuadricValue: error matrix is null";
    return 0;
  }
  const double* m = mpValues;
  double w[4];
  for (int r = 0; r < 4; ++r) {
    w[r] = m[r * 4 + 0] * p.x + m[r * 4 + 1] * p.y + m[r * 4 + 2] * p.z + m[r * 4 + 3];
  }
  return p.x * w[0] + p.y * w[1] + p.z * w[2] + w[3];
}

// The map x -> A x + t has the inverse x -> A^-1 x - A^-1 t. For a pure translation by (1, 2, 3),
// A is the identity and the result translates by (-1, -2, -3).
Matrix4x4 Matrix4x4::AffineInverse() const {
  Matrix4x4 r;
  if (!mpValues) {
    LogGetNull();
    return r;
  }
  Eigen::Matrix3d a;
  Eigen::Vector3d t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a(i, j) = mpValues[i * 4 + j];
    t(i) = mpValues[i * 4 + 3];
  }
  Eigen::Matrix3d b = a.inverse();
  Eigen::Vector3d tt = -(b * t);
  r.Init(0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.mpValues[i * 4 + j] = b(i, j);
    r.mpValues[i * 4 + 3] = tt(i);
  }
  r.mpValues[15] = 1;
  return r;
}

void Matrix4x4::GenerateScale(const Vector3& s) {
  InitIdentityTransform();
  mpValues[0] = s.x;
  mpValues[5] = s.y;
  mpValues[10] = s.z;
}

void Matrix4x4::GenerateTranslation(const Vector3& t) {
  InitIdentityTransform();
  mpValues[3] = t.x;
  mpValues[7] = t.y;
  mpValues[11] = t.z;
}

// Uses the form R = c I + [v]x + h v v^T, with v = from x to, c = cos and |v|^2 = sin^2. For from
// = (1,0,0) and to = (0,1,0): v = (0,0,1), c = 0, h = 1, which gives row 0 = (0,-1,0) and row 1 =
// (1,0,0), so x maps to y.
void Matrix4x4::GenerateVectorToVectorRotation(const Vector3& from, const Vector3& to) {
  InitIdentityTransform();
  Vector3 v = from.CrossProduct(to);
  double vv = v * v;
  double c = from * to;
  if (vv < REAL_TOL) {
    if (c >= 0) return;
    // Opposite directions: a half turn about any axis perpendicular to from, R = 2aa^T - I.
    Vector3 a = GetVerticalVector(from);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        mpValues[i * 4 + j] = 2 * a[i] * a[j] - (i == j ? 1.0 : 0.0);
      }
    }
    return;
  }
  // (1 - c) / sin^2 equals 1 / (1 + c). The near-parallel branch above has already handled the
  // case where sin^2 is tiny.
  double h = (1 - c) / vv;
  double* m = mpValues;
  m[0] = h * v.x * v.x + c;
  m[1] = h * v.x * v.y - v.z;
  m[2] = h * v.x * v.z + v.y;
  m[4] = h * v.x * v.y + v.z;
  m[5] = h * v.y * v.y + c;
  m[6] = h * v.y * v.z - v.x;
  m[8] = h * v.x * v.z - v.y;
  m[9] = h * v.y * v.z + v.x;
  m[10] = h * v.z * v.z + c;
}

// r1 turns direction p0->p1 onto q0->q1. The second arm p0->p2, carried along by r1, is then
// turned onto q0->q2. r2 * r1 applies r1 first. The result has no translation.
void Matrix4x4::GenerateLShapeRotation(const Vector3& p0, const Vector3& p1, const Vector3& p2,
                                       const Vector3& q0, const Vector3& q1, const Vector3& q2) {
  Vector3 a1 = p1 - p0;
  a1.Normalise();
  Vector3 b1 = q1 - q0;
  b1.Normalise();
  Matrix4x4 r1;
  r1.GenerateVectorToVectorRotation(a1, b1);
  Vector3 a2 = r1.RotateVector(p2 - p0);
  a2.Normalise();
  Vector3 b2 = q2 - q0;
  b2.Normalise();
  Matrix4x4 r2;
  r2.GenerateVectorToVectorRotation(a2, b2);
  *this = r2 * r1;
}

// Normalising first means that any scaled copy of a quaternion gives the same rotation. For (0, 0,
// 1, 1), which normalises to (0, 0, 0.707, 0.707), the result is m[1] = -1, m[4] = 1 and m[10] =
// 1: a quarter turn about z.
void Matrix4x4::GenerateUnitQuaternionRotation(double x, double y, double z, double w) {
  double n = std::sqrt(x * x + y * y + z * z + w * w);
  x /= n;
  y /= n;
  z /= n;
  w /= n;
  InitIdentityTransform();
  double* m = mpValues;
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - z * w);
  m[2] = 2 * (x * z + y * w);
  m[4] = 2 * (x * y + z * w);
  m[5] = 1 - 2 * (x * x + z * z);
  m[6] = 2 * (y * z - x * w);
  m[8] = 2 * (x * z - y * w);
  m[9] = 2 * (y * z + x * w);
  m[10] = 1 - 2 * (x * x + y * y);
}

void Matrix4x4::Print() const {
  if (!mpValues) {
    RIR_LOG(1) << "Matrix4x4::Print: mpValues == NULL";
    return;
  }
  RIR_LOG(1) << "Matrix4x4::Print: ";
  for (int i = 0; i < 4; ++i) {
    std::ostringstream row;
    for (int j = 0; j < 4; ++j) {
      double v = mpValues[i * 4 + j];
      // Entries smaller than REAL_TOL print as 0, so rounding noise does not clutter the rows.
      if (std::fabs(v) < REAL_TOL) {
        row << 0 << " ";
      } else {
        row << v << " ";
      }
    }
    RIR_LOG(1) << row.str();
  }
  RIR_LOG(1) << "";
}

}  // namespace RIR
