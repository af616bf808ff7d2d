#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

// Exact closest-point queries in 3D. Each returns 0, writes the distance, and writes every
// optional output only when its pointer is not null.

// Distance from p to the segment a-b. u is the coordinate of the closest point Q on the
// segment: Q = (1 - u) * a + u * b. A segment shorter than sqrt(1e-15) counts as the point a
// (u = 0).
int PointToLineSegmentDistance(const Vector3& p, const Vector3& a, const Vector3& b,
                               double& distance, Vector3* closestPoint, double* u);

// Distance from p to the triangle a, b, c. s and t are the weights of b and c of the closest
// point Q = (1 - s - t) * a + s * b + t * c. When Q lies on the boundary the nearest edge is
// taken in the order a-b, b-c, c-a, an earlier edge winning ties. A triangle whose area is
// below 1e-15 is treated as its longest edge (ties to the earlier of a-b, b-c, c-a), or as
// the point a when all three corners coincide (s = t = 0).
int PointToTriangleDistance(const Vector3& p, const Vector3& a, const Vector3& b,
                            const Vector3& c, double& distance, Vector3* closestPoint, double* s,
                            double* t);

// Oriented box: a centre, three axes (expected unit and orthogonal) and the half size along
// each axis. The default box has zero centre, axes and half extents, and holds only its
// centre.
class Obb {
 public:
  Obb();
  // Copies the centre, axes[0..2] and halfExtents[0..2].
  Obb(const Vector3& centre, Vector3* axes, const double* halfExtents);

  // Resizes the list to 8: corner i = centre + sum over k of (+/-) halfExtents[k] * axes[k],
  // plus where bit k of i is set. Corner 0 is the all-minus corner, corner 7 the all-plus one.
  void Get8CornerPoints(std::vector<Vector3>& corners) const;
  // Whether -halfExtents[k] <= (p - centre) . axes[k] <= halfExtents[k] for every axis, the
  // bounds included. A box with a negative half extent holds nothing.
  bool IsPointInside(const Vector3& p) const;

  Vector3 centre;
  Vector3 axes[3];
  double halfExtents[3];
};

}  // namespace RIR
