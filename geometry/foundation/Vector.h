/*
 * Defines small value vectors: Vector2 and Vector3 in double and Vector3f in float, with
 * arithmetic, dot and cross products, lengths and normalising, plus TripleCoord for exact keys.
 * The vector types compare with a tolerance: == is a distance test against REAL_TOL
 * (PLATFORMPRECISION for Vector3f), and the < orders treat points that close as equivalent.
 * TripleCoord compares components exactly, so it suits map keys that must match bit for bit.
 */
#pragma once

#include <cmath>

#include "geometry/foundation/Constants.h"

namespace RIR {

class Vector2 {
 public:
  Vector2() : x(0), y(0) {}
  Vector2(double vx, double vy) : x(vx), y(vy) {}
  void SetValue(double vx, double vy) { x = vx; y = vy; }

  // Reads x and y as an array, relying on the two members lying next to each other; i is not
  // range-checked.
  double operator[](int i) const { return (&x)[i]; }
  double& operator[](int i) { return (&x)[i]; }

  double LengthSquared() const { return x * x + y * y; }
  double Length() const { return std::sqrt(LengthSquared()); }
  double DistanceSquared(const Vector2& o) const { return (*this - o).LengthSquared(); }
  double Distance(const Vector2& o) const { return (*this - o).Length(); }

  Vector2 operator+(const Vector2& o) const { return Vector2(x + o.x, y + o.y); }
  Vector2 operator-(const Vector2& o) const { return Vector2(x - o.x, y - o.y); }
  Vector2 operator-() const { return Vector2(-x, -y); }
  Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
  Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
  Vector2 operator*(double s) const { return Vector2(x * s, y * s); }
  Vector2 operator/(double s) const { return Vector2(x / s, y / s); }
  Vector2& operator*=(double s) { x *= s; y *= s; return *this; }
  Vector2& operator/=(double s) { x /= s; y /= s; return *this; }
  // operator* with a vector is the dot product; with a scalar it scales.
  double operator*(const Vector2& o) const { return x * o.x + y * o.y; }
  // Gives the z part of the 3D cross product, e.g. (1,0) x (0,1) = 1; it is positive when o lies
  // counter-clockwise of this vector.
  double CrossProduct(const Vector2& o) const { return x * o.y - y * o.x; }

  // Returns the measured length; divides only when length >= REAL_TOL.
  double Normalise() {
    double len = Length();
    // A vector shorter than REAL_TOL is left as it was, so callers can test the returned length to
    // detect it.
    if (len >= REAL_TOL) { x /= len; y /= len; }
    return len;
  }
  // Tolerant: vectors closer than REAL_TOL count as equal.
  bool operator==(const Vector2& o) const { return Distance(o) < REAL_TOL; }
  bool operator<(const Vector2& o) const;
  // Positive angles (radians) turn clockwise.
  void Rotate(double angle);

  double x, y;
};

class Vector3 {
 public:
  Vector3() : x(0), y(0), z(0) {}
  Vector3(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}
  void SetValue(double vx, double vy, double vz) { x = vx; y = vy; z = vz; }

  // Indexes x, y and z as an array (0, 1, 2), relying on their contiguous layout; the index is
  // unchecked.
  double operator[](int i) const { return (&x)[i]; }
  double& operator[](int i) { return (&x)[i]; }

  double LengthSquared() const { return x * x + y * y + z * z; }
  double Length() const { return std::sqrt(LengthSquared()); }
  double DistanceSquared(const Vector3& o) const { return (*this - o).LengthSquared(); }
  double Distance(const Vector3& o) const { return (*this - o).Length(); }

  Vector3 operator+(const Vector3& o) const { return Vector3(x + o.x, y + o.y, z + o.z); }
  Vector3 operator-(const Vector3& o) const { return Vector3(x - o.x, y - o.y, z - o.z); }
  Vector3 operator-() const { return Vector3(-x, -y, -z); }
  Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Vector3 operator*(double s) const { return Vector3(x * s, y * s, z * s); }
  Vector3 operator/(double s) const { return Vector3(x / s, y / s, z / s); }
  Vector3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
  Vector3& operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
  double operator*(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  // Right-handed: (1,0,0) x (0,1,0) = (0,0,1); the result is zero for parallel vectors.
  Vector3 CrossProduct(const Vector3& o) const {
    return Vector3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
  }
  // Largest absolute component, e.g. (-3, 2, 1) gives 3.
  double MaxAbs() const {
    double m = std::fabs(x);
    if (std::fabs(y) > m) m = std::fabs(y);
    if (std::fabs(z) > m) m = std::fabs(z);
    return m;
  }

  // Returns the measured length; divides only when length > REAL_TOL.
  double Normalise() {
    double len = Length();
    // Example: (3, 0, 4) returns 5 and becomes (0.6, 0, 0.8). Vector2 also divides at exactly
    // REAL_TOL, but this one does not.
    if (len > REAL_TOL) { x /= len; y /= len; z /= len; }
    return len;
  }
  // Tolerant equality by distance; != is its negation, so both share the tolerance.
  bool operator==(const Vector3& o) const { return Distance(o) < REAL_TOL; }
  bool operator!=(const Vector3& o) const { return !(*this == o); }
  bool operator<(const Vector3& o) const;

  double x, y, z;
};

class Vector3f {
 public:
  Vector3f() : x(0), y(0), z(0) {}
  Vector3f(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}
  void SetValue(float vx, float vy, float vz) { x = vx; y = vy; z = vz; }

  float operator[](int i) const { return (&x)[i]; }
  float& operator[](int i) { return (&x)[i]; }

  // All arithmetic here stays in float; only the comparisons against PLATFORMPRECISION widen to
  // double.
  float LengthSquared() const { return x * x + y * y + z * z; }
  float Length() const { return std::sqrt(LengthSquared()); }
  float DistanceSquared(const Vector3f& o) const { return (*this - o).LengthSquared(); }
  float Distance(const Vector3f& o) const { return (*this - o).Length(); }

  Vector3f operator+(const Vector3f& o) const { return Vector3f(x + o.x, y + o.y, z + o.z); }
  Vector3f operator-(const Vector3f& o) const { return Vector3f(x - o.x, y - o.y, z - o.z); }
  Vector3f operator-() const { return Vector3f(-x, -y, -z); }
  Vector3f& operator+=(const Vector3f& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Vector3f& operator-=(const Vector3f& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Vector3f operator*(float s) const { return Vector3f(x * s, y * s, z * s); }
  Vector3f operator/(float s) const { return Vector3f(x / s, y / s, z / s); }
  Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
  float operator*(const Vector3f& o) const { return x * o.x + y * o.y + z * o.z; }
  Vector3f CrossProduct(const Vector3f& o) const {
    return Vector3f(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
  }
  float MaxAbs() const {
    float m = std::fabs(x);
    if (std::fabs(y) > m) m = std::fabs(y);
    if (std::fabs(z) > m) m = std::fabs(z);
    return m;
  }
  // Widening each float to double is exact.
  Vector3 ToVector3() const { return Vector3(x, y, z); }

  // Returns the measured float length; divides (in float) only when it exceeds PLATFORMPRECISION.
  float Normalise() {
    float len = Length();
    if (static_cast<double>(len) > PLATFORMPRECISION) { x /= len; y /= len; z /= len; }
    return len;
  }
  bool operator==(const Vector3f& o) const {
    return static_cast<double>(Distance(o)) < PLATFORMPRECISION;
  }
  bool operator!=(const Vector3f& o) const { return !(*this == o); }
  bool operator<(const Vector3f& o) const;

  float x, y, z;
};

// Narrowing rounds each component to the nearest float, so a round trip through ToVector3 may not
// give back the same Vector3.
inline Vector3f ToVector3f(const Vector3& v) {
  return Vector3f(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// Each returns a unit vector perpendicular to v.
Vector3 GetVerticalVector(const Vector3& v);
Vector3f GetVerticalVector(const Vector3f& v);

// x, y, z triple with exact equality and lexicographic order, for use as a map key.
template <typename T>
struct TripleCoord {
  TripleCoord() : x(), y(), z() {}
  TripleCoord(T vx, T vy, T vz) : x(vx), y(vy), z(vz) {}
  bool operator==(const TripleCoord& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const TripleCoord& o) const { return !(*this == o); }
  // Strict lexicographic order using only T's <, so T needs no == for ordering, and equal triples
  // compare false both ways.
  bool operator<(const TripleCoord& o) const {
    if (x < o.x) return true;
    if (o.x < x) return false;
    if (y < o.y) return true;
    if (o.y < y) return false;
    return z < o.z;
  }
  T x, y, z;
};

}  // namespace RIR
