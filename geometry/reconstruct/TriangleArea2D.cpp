/*
 * Unsigned triangle area: half the absolute cross product, so winding never matters.
 */
#include "geometry/reconstruct/detail/TriangleArea2D.h"

#include <cmath>

namespace RIR {

double TriangleArea2D(const Vector2& a, const Vector2& b, const Vector2& c) {
  return std::fabs((b - a).CrossProduct(c - a)) * 0.5;
}

}  // namespace RIR
