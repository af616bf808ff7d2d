#pragma once

// Single-precision vector arithmetic on the scan layer's point record.

#include <cmath>

#include "scan/utils/CameraParams.h"
#include "scan/utils/Constants.h"

namespace QN {
namespace vec3f {

inline st_vector3f Make(float x, float y, float z) { return st_vector3f{x, y, z}; }
inline st_vector3f Add(const st_vector3f& a, const st_vector3f& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline st_vector3f Sub(const st_vector3f& a, const st_vector3f& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline st_vector3f Scale(const st_vector3f& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const st_vector3f& a, const st_vector3f& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline st_vector3f Cross(const st_vector3f& a, const st_vector3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const st_vector3f& a) { return std::sqrt(Dot(a, a)); }
// Divided by its length only when that exceeds FLOAT_MIN; shorter vectors stay as they are.
inline st_vector3f Normalised(const st_vector3f& a) {
  const float len = Length(a);
  return len > FLOAT_MIN ? st_vector3f{a.x / len, a.y / len, a.z / len} : a;
}
// Foot of p on the line through a along d, exact only for a unit d.
inline st_vector3f Foot(const st_vector3f& p, const st_vector3f& a, const st_vector3f& d) {
  return Add(a, Scale(d, Dot(Sub(p, a), d)));
}

}  // namespace vec3f
}  // namespace QN
