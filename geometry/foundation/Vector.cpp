/*
 * Implements the tolerant orderings of the vector types, 2D rotation, and a helper that picks a
 * perpendicular unit vector.
 */
#include "geometry/foundation/Vector.h"

#include <cmath>

namespace RIR {

bool Vector2::operator<(const Vector2& o) const {
  if (x == o.x && y == o.y) return false;
  // Points within REAL_TOL of each other are unordered, matching operator==; otherwise the order
  // is lexicographic on exact components.
  if (Distance(o) < REAL_TOL) return false;
  if (x != o.x) return x < o.x;
  return y < o.y;
}

void Vector2::Rotate(double angle) {
  double c = std::cos(angle);
  double s = std::sin(angle);
  // Example: angle pi/2 takes (1, 0) to (0, -1).
  double nx = x * c + y * s;
  double ny = y * c - x * s;
  x = nx;
  y = ny;
}

bool Vector3::operator<(const Vector3& o) const {
  if (x == o.x && y == o.y && z == o.z) return false;
  if (Distance(o) < REAL_TOL) return false;
  if (x != o.x) return x < o.x;
  if (y != o.y) return y < o.y;
  return z < o.z;
}

bool Vector3f::operator<(const Vector3f& o) const {
  if (x == o.x && y == o.y && z == o.z) return false;
  // Each component decides only when it differs by at least PLATFORMPRECISION; smaller gaps pass
  // to the next component.
  if (static_cast<double>(Distance(o)) < PLATFORMPRECISION) return false;
  float dx = x - o.x;
  if (!(static_cast<double>(std::fabs(dx)) < PLATFORMPRECISION)) return x < o.x;
  float dy = y - o.y;
  if (!(static_cast<double>(std::fabs(dy)) < PLATFORMPRECISION)) return y < o.y;
  return z < o.z;
}

Vector3 GetVerticalVector(const Vector3& v) {
  Vector3 r;
  // Both branches give a vector with zero dot product against v. The first is used when x or y is
  // large; otherwise, for a unit v, z is large, so (-z, 0, x) is not near zero, e.g. (0, 0, 1)
  // gives (-1, 0, 0).
  if (std::fabs(v.x) > 0.5 || std::fabs(v.y) > 0.5) {
    r = Vector3(v.y, -v.x, 0);
  } else {
    r = Vector3(-v.z, 0, v.x);
  }
  r.Normalise();
  return r;
}

Vector3f GetVerticalVector(const Vector3f& v) {
  Vector3f r;
  if (std::fabs(v.x) > 0.5f || std::fabs(v.y) > 0.5f) {
    r = Vector3f(v.y, -v.x, 0.0f);
  } else {
    r = Vector3f(-v.z, 0.0f, v.x);
  }
  r.Normalise();
  return r;
}

}  // namespace RIR
