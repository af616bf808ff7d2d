// Distances, relation tests, bounds and plane frames of the scan layer's geometry.

#include <cfloat>
#include <cmath>
#include <limits>

#include "geometry/foundation/PointCloud.h"
#include "scan/utils/Geometry.h"
#include "scan/utils/detail/Vec3f.h"

namespace QN {

using namespace vec3f;

float Geometry::DistanceSqPoint2Line(const st_vector3f& p, const st_vector3f& a,
                                     const st_vector3f& d, bool isUnit) {
  // isUnit true skips normalising d, so d must then be unit.
  const st_vector3f dir = isUnit ? d : Normalised(d);
  const st_vector3f off = Sub(p, Foot(p, a, dir));
  return Dot(off, off);
}

float Geometry::DistancePoint2Line(const st_vector3f& p, const st_vector3f& a,
                                   const st_vector3f& d, bool isUnit) {
  return std::sqrt(DistanceSqPoint2Line(p, a, d, isUnit));
}

float Geometry::DistancePoints2Line(const std::vector<st_vector3f>& points, const st_vector3f& a,
                                    const st_vector3f& d) {
  const st_vector3f dir = Normalised(d);
  double sum = 0.0;
  for (const st_vector3f& p : points) sum += DistancePoint2Line(p, a, dir, true);
  // Mean distance over the points; an empty list divides 0 by 0 and gives NaN.
  return static_cast<float>(sum / static_cast<double>(points.size()));
}

float Geometry::DistancePoint2Plane(const st_vector3f& p, const st_vector3f& q,
                                    const st_vector3f& n, bool isUnit) {
  // Signed: positive on the side n points to.
  return Dot(Sub(p, q), isUnit ? n : Normalised(n));
}

float Geometry::DistancePoint2PlaneAbs(const st_vector3f& p, const st_vector3f& q,
                                       const st_vector3f& n, bool isUnit) {
  return std::fabs(DistancePoint2Plane(p, q, n, isUnit));
}

float Geometry::DistancePoint2Cylinder(const st_vector3f& p, const st_vector3f& a,
                                       const st_vector3f& d, float radius, bool isUnit) {
  // Zero on the surface, and growing both inside and outside.
  return std::fabs(DistancePoint2Line(p, a, d, isUnit) - radius);
}

float Geometry::DistanceTwoLine(const st_vector3f& p1, const st_vector3f& d1,
                                const st_vector3f& p2, const st_vector3f& d2) {
  // Near-parallel unit directions give a vanishing cross product, so the distance of p1 from the
  // second line is used instead.
  if (std::fabs(Dot(d1, d2)) > 0.99999f) return DistancePoint2Line(p1, p2, d2, true);
  const st_vector3f n = Normalised(Cross(d1, d2));
  return std::fabs(Dot(Sub(p2, p1), n));
}

int Geometry::PointOnPlaneSide(const st_vector3f& p, const st_vector3f& q, const st_vector3f& n,
                               float value) {
  // n is not normalised here, so s scales with its length; s is compared with value as a signed
  // offset, and 0 comes back only when they are exactly equal.
  const float s = Dot(Sub(p, q), n);
  if (s > value) return 1;
  if (s < value) return -1;
  return 0;
}

bool Geometry::IsParallel(const st_vector3f& a, const st_vector3f& b, float c) {
  // c is a cosine limit and the sign of the dot product is ignored, so opposite unit directions
  // count as parallel.
  return std::fabs(Dot(a, b)) > c;
}

bool Geometry::IsPerpendicular(const st_vector3f& a, const st_vector3f& b, float c) {
  // Here c is an upper bound on the absolute cosine.
  return std::fabs(Dot(a, b)) < c;
}

bool Geometry::IsSameLine(const st_vector3f& p1, st_vector3f d1, const st_vector3f& p2,
                          st_vector3f d2, float c, float e) {
  return std::fabs(Dot(d1, d2)) > c && DistancePoint2Line(p1, p2, d2, true) < e;
}

bool Geometry::IsSamePlane(const _plane& a, const _plane& b, float c, float e) {
  return IsSamePlane(a.point, a.normal, b.point, b.normal, c, e);
}

bool Geometry::IsSamePlane(const st_vector3f& p, st_vector3f u, const st_vector3f& q,
                           st_vector3f w, float c, float e) {
  // The offset p - q is measured along w, the second normal.
  return std::fabs(Dot(u, w)) > c && std::fabs(Dot(w, Sub(p, q))) < e;
}

bool Geometry::IsSameSide(const st_vector3f& p1, const st_vector3f& p2, const st_vector3f& a,
                          const st_vector3f& b) {
  const st_vector3f ab = Sub(b, a);
  // The two cross products point the same way when p1 and p2 lie on the same side of line ab; a
  // point on the line gives a zero vector and counts as the same side.
  return Dot(Cross(ab, Sub(p1, a)), Cross(ab, Sub(p2, a))) >= 0.0f;
}

bool Geometry::PointInTriangle(const st_vector3f& a, const st_vector3f& b, const st_vector3f& c,
                               const st_vector3f& p) {
  const st_vector3f e1 = Sub(b, a), e2 = Sub(c, a), w = Sub(p, a);
  // Solves p - a = u*e1 + v*e2 through dot products, so a point off the plane is tested by its
  // projection; points on the boundary pass.
  const float d11 = Dot(e1, e1), d22 = Dot(e2, e2), d12 = Dot(e1, e2);
  const float w1 = Dot(w, e1), w2 = Dot(w, e2);
  const float inv = 1.0f / (d11 * d22 - d12 * d12);
  const float v = (d11 * w2 - d12 * w1) * inv;
  if (v < 0.0f || v > 1.0f) return false;
  const float u = (d22 * w1 - d12 * w2) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  // NaN (a zero-area triangle) fails this test as well.
  return u + v <= 1.0f;
}

void Geometry::AABB(const std::vector<st_vector3f>& points, st_vector3f& min, st_vector3f& max) {
  // An empty list leaves min above max, at FLT_MAX and -FLT_MAX.
  min = {FLT_MAX, FLT_MAX, FLT_MAX};
  max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const st_vector3f& p : points) {
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
  }
}

_plane Geometry::RotatePlane(const _plane& plane, const RIR::Matrix4x4& m) {
  const RIR::Vector3 p =
      m.TransformPoint(RIR::Vector3(plane.point.x, plane.point.y, plane.point.z));
  const RIR::Vector3 n =
      m.RotateVector(RIR::Vector3(plane.normal.x, plane.normal.y, plane.normal.z));
  _plane out;
  out.point = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
  out.normal = {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)};
  return out;
}

RIR::Matrix4x4 Geometry::GetMatrixPlane2World(const RIR::Vector3& origin,
                                              const RIR::Vector3& normal,
                                              const RIR::Vector3& hint) {
  RIR::Vector3 n = normal, h = hint;
  n.Normalise();
  h.Normalise();
  // hint must not be parallel to normal, since x is their cross product. With normal (0,0,1) and
  // hint (0,1,0), x is (1,0,0) and y is (0,1,0).
  RIR::Vector3 x = h.CrossProduct(n);
  x.Normalise();
  RIR::Vector3 y = n.CrossProduct(x);
  y.Normalise();
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  // Positions 0 to 3 of SetValue's second argument take x, y, n and origin, in rows 0 to 2; the
  // last row keeps the identity.
  const RIR::Vector3 cols[4] = {x, y, n, origin};
  for (int c = 0; c < 4; ++c) {
    m.SetValue(0, c, cols[c].x);
    m.SetValue(1, c, cols[c].y);
    m.SetValue(2, c, cols[c].z);
  }
  return m;
}

RIR::Matrix4x4 Geometry::GetMatrixWorld2Plane(const RIR::Vector3& origin,
                                              const RIR::Vector3& normal,
                                              const RIR::Vector3& hint) {
  return GetMatrixPlane2World(origin, normal, hint).AffineInverse();
}

bool Geometry::SegementPointCloudProjectLine(const RIR::PointCloud* cloud, const st_vector3f& a,
                                             const st_vector3f& d, float radius, float& tMin,
                                             float& tMax) {
  // A null cloud returns false and leaves tMin and tMax untouched.
  if (!cloud) return false;
  const int n = cloud->GetPointCount();
  const st_vector3f dir = Normalised(d);
  tMin = FLT_MAX;
  tMax = -FLT_MAX;
  const float r2 = radius * radius;
  for (int i = 0; i < n; ++i) {
    const RIR::Vector3 c = cloud->GetPointCoord(i);
    const st_vector3f q{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
    const float t = Dot(Sub(q, a), dir);
    const st_vector3f off = Sub(q, Add(a, Scale(dir, t)));
    // Only points within radius of the line widen the range; if none qualify, the call still
    // returns true with tMin FLT_MAX above tMax -FLT_MAX.
    if (Dot(off, off) < r2) {
      if (t < tMin) tMin = t;
      if (t > tMax) tMax = t;
    }
  }
  return true;
}

}  // namespace QN
