#pragma once

// Internal to the geometry libraries (reconstruct and unfold); not part of their interface.

#include "geometry/foundation/Vector.h"

namespace RIR {

// Unsigned area of a planar triangle: |(b - a) x (c - a)| / 2.
double TriangleArea2D(const Vector2& a, const Vector2& b, const Vector2& c);

}  // namespace RIR
