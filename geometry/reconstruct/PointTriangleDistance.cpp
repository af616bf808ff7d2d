#include "geometry/reconstruct/PointTriangleDistance.h"

#include <cmath>

#include "geometry/foundation/Constants.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"

namespace RIR {

namespace {

// The query for a triangle without area: the distance to its longest edge, or to a when the
// three corners coincide.
int PointToDegenerateTriangleDistance(const Vector3& p, const Vector3& a, const Vector3& b,
                                      const Vector3& c, double& distance, Vector3* closestPoint,
                                      double* s, double* t) {
  const double lengths[3] = {(a - b).Length(), (b - c).Length(), (c - a).Length()};
  int k = lengths[1] > lengths[0] ? 1 : 0;
  if (lengths[2] > lengths[k]) k = 2;
  if (lengths[k] < REAL_TOL) {
    distance = (p - a).Length();
    if (closestPoint != nullptr) *closestPoint = a;
    if (s != nullptr) *s = 0;
    if (t != nullptr) *t = 0;
    return 0;
  }
  double u = 0;
  double sv = 0;
  double tv = 0;
  if (k == 0) {
    PointToLineSegmentDistance(p, a, b, distance, closestPoint, &u);
    sv = u;
  } else if (k == 1) {
    PointToLineSegmentDistance(p, b, c, distance, closestPoint, &u);
    sv = 1 - u;
    tv = u;
  } else {
    PointToLineSegmentDistance(p, a, c, distance, closestPoint, &u);
    tv = u;
  }
  if (s != nullptr) *s = sv;
  if (t != nullptr) *t = tv;
  return 0;
}

}  // namespace

int PointToLineSegmentDistance(const Vector3& p, const Vector3& a, const Vector3& b,
                               double& distance, Vector3* closestPoint, double* u) {
  distance = 0;
  const Vector3 d = a - b;
  const double lengthSquared = d.LengthSquared();
  if (lengthSquared < REAL_TOL) {
    distance = (p - a).Length();
    if (u != nullptr) *u = 0;
    if (closestPoint != nullptr) *closestPoint = a;
    return 0;
  }
  double w = ((p - b) * d) / lengthSquared;
  if (w < 0) w = 0;
  if (w > 1) w = 1;
  const Vector3 q = a * w + b * (1 - w);
  distance = (q - p).Length();
  if (closestPoint != nullptr) *closestPoint = q;
  if (u != nullptr) *u = 1 - w;
  return 0;
}

// The plain form's steps with the same results up to rounding, at a fraction of its square
// roots and divisions (the query's cost; measured against the plain form in its benchmark):
// squared lengths for the area test and the edge comparisons, the side tests on s and t before
// dividing (the unit normal's length cancels out of both), only the edges whose side of the
// triangle holds the projected point (the nearest point of a triangle always lies on one of
// them), and no division where a segment coordinate is clamped anyway. Offsets are taken from
// a corner, so that a distance far below the coordinates' size keeps its relative precision.
namespace {

// PointToLineSegmentDistance without the square root.
void SegmentDistanceSquared(const Vector3& p, const Vector3& a, const Vector3& b,
                            double& distanceSquared, Vector3& closest, double& u) {
  const Vector3 d = a - b;
  const double lengthSquared = d.LengthSquared();
  if (lengthSquared < REAL_TOL) {
    distanceSquared = (p - a).LengthSquared();
    closest = a;
    u = 0;
    return;
  }
  const Vector3 pb = p - b;
  const double dot = pb * d;
  const double w = dot <= 0 ? 0.0 : dot >= lengthSquared ? 1.0 : dot / lengthSquared;
  const Vector3 step = d * w;
  distanceSquared = (step - pb).LengthSquared();
  closest = b + step;
  u = 1 - w;
}

}  // namespace

int PointToTriangleDistance(const Vector3& p, const Vector3& a, const Vector3& b,
                            const Vector3& c, double& distance, Vector3* closestPoint, double* s,
                            double* t) {
  distance = 0;
  const Vector3 e1 = b - a;
  const Vector3 e2 = c - a;
  const Vector3 n = e1.CrossProduct(e2);
  const double nn = n.LengthSquared();
  // Area |n| / 2 below REAL_TOL.
  if (nn < 4 * REAL_TOL * REAL_TOL) {
    return PointToDegenerateTriangleDistance(p, a, b, c, distance, closestPoint, s, t);
  }
  // s = sNum / |n|^2 and t = tNum / |n|^2, as (n x e2) . e1 = -|n|^2.
  const Vector3 w = p - a;
  const double sNum = -(n.CrossProduct(e2) * w);
  const double tNum = -(w.CrossProduct(e1) * n);
  double sv = 0, tv = 0;
  Vector3 q;
  double distanceSquared = 0;
  if (sNum >= 0 && tNum >= 0 && sNum + tNum <= nn) {
    sv = sNum / nn;
    tv = tNum / nn;
    const Vector3 step = e1 * sv + e2 * tv;
    distanceSquared = (step - w).LengthSquared();
    q = a + step;
  } else {
    bool edgeAB = tNum < 0, edgeBC = sNum + tNum > nn, edgeCA = sNum < 0;
    if (!(edgeAB || edgeBC || edgeCA)) edgeAB = edgeBC = edgeCA = true;  // NaN coordinates
    distanceSquared = -1;
    double d2 = 0, u = 0;
    Vector3 edgePoint;
    if (edgeAB) {
      SegmentDistanceSquared(p, a, b, d2, edgePoint, u);
      distanceSquared = d2, q = edgePoint, sv = u, tv = 0;
    }
    if (edgeBC) {
      SegmentDistanceSquared(p, b, c, d2, edgePoint, u);
      if (distanceSquared < 0 || d2 < distanceSquared) {
        distanceSquared = d2, q = edgePoint, sv = 1 - u, tv = u;
      }
    }
    if (edgeCA) {
      SegmentDistanceSquared(p, c, a, d2, edgePoint, u);
      if (distanceSquared < 0 || d2 < distanceSquared) {
        distanceSquared = d2, q = edgePoint, sv = 0, tv = 1 - u;
      }
    }
  }
  distance = std::sqrt(distanceSquared);
  if (closestPoint != nullptr) *closestPoint = q;
  if (s != nullptr) *s = sv;
  if (t != nullptr) *t = tv;
  return 0;
}

int detail::PointToTriangleDistancePlain(const Vector3& p, const Vector3& a, const Vector3& b,
                                         const Vector3& c, double& distance,
                                         Vector3* closestPoint, double* s, double* t) {
  distance = 0;
  const Vector3 e1 = b - a;
  const Vector3 e2 = c - a;
  // The area is computed exactly as TriangleArea does.
  Vector3 n = e1.CrossProduct(e2);
  const double crossLength = n.Length();
  if (crossLength / 2 < REAL_TOL) {
    return PointToDegenerateTriangleDistance(p, a, b, c, distance, closestPoint, s, t);
  }
  n /= crossLength;

  // Coordinates of the projection of p onto the triangle's plane.
  const Vector3 w = p - a;
  const Vector3 ne2 = n.CrossProduct(e2);
  const double den = ne2 * e1;
  double sv = (ne2 * w) / den;
  double tv = (w.CrossProduct(e1) * n) / den;
  Vector3 q;
  if (sv >= 0 && tv >= 0 && sv + tv <= 1) {
    q = a * (1 - sv - tv) + b * sv + c * tv;
  } else {
    // Outside: the nearest of the three edges; a later edge must be strictly nearer.
    double best = 0;
    double u = 0;
    PointToLineSegmentDistance(p, a, b, best, &q, &u);
    sv = u;
    tv = 0;
    double d = 0;
    Vector3 edgePoint;
    PointToLineSegmentDistance(p, b, c, d, &edgePoint, &u);
    if (d < best) {
      best = d;
      q = edgePoint;
      sv = 1 - u;
      tv = u;
    }
    PointToLineSegmentDistance(p, c, a, d, &edgePoint, &u);
    if (d < best) {
      q = edgePoint;
      sv = 0;
      tv = 1 - u;
    }
  }
  distance = (p - q).Length();
  if (closestPoint != nullptr) *closestPoint = q;
  if (s != nullptr) *s = sv;
  if (t != nullptr) *t = tv;
  return 0;
}

Obb::Obb() : halfExtents{0, 0, 0} {}

Obb::Obb(const Vector3& centreIn, Vector3* axesIn, const double* halfExtentsIn)
    : centre(centreIn) {
  for (int k = 0; k < 3; ++k) {
    axes[k] = axesIn[k];
    halfExtents[k] = halfExtentsIn[k];
  }
}

void Obb::Get8CornerPoints(std::vector<Vector3>& corners) const {
  corners.resize(8);
  for (int i = 0; i < 8; ++i) {
    Vector3 corner = centre;
    for (int k = 0; k < 3; ++k) {
      const double sign = (i >> k) & 1 ? 1.0 : -1.0;
      corner += axes[k] * (sign * halfExtents[k]);
    }
    corners[i] = corner;
  }
}

bool Obb::IsPointInside(const Vector3& p) const {
  const Vector3 d = p - centre;
  for (int k = 0; k < 3; ++k) {
    const double x = d * axes[k];
    if (!(x >= -halfExtents[k] && x <= halfExtents[k])) return false;  // NaN is outside
  }
  return true;
}

}  // namespace RIR
