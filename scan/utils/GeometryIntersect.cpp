// Intersections, closest points, dihedral angles and parallel line pairs.

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "scan/utils/Geometry.h"
#include "scan/utils/detail/Vec3f.h"

namespace QN {

using namespace vec3f;

bool Geometry::IntersectPlane(const st_vector3f& p1, const st_vector3f& na, const st_vector3f& p2,
                              const st_vector3f& nb, st_vector3f& point,
                              st_vector3f& direction) {
  // The line runs along na x nb; a length at or below FLOAT_MIN, or NaN, means parallel planes and
  // returns false.
  const st_vector3f c = Cross(na, nb);
  const float len = Length(c);
  if (!(len > FLOAT_MIN)) return false;
  direction = {c.x / len, c.y / len, c.z / len};
  // The coordinate along which the line is steepest is fixed at 0.
  const float ax = std::isnan(c.x) ? 0.0f : std::fabs(c.x);
  const float ay = std::fabs(c.y), az = std::fabs(c.z);
  int k;
  if (az >= std::max(ax, ay)) {
    k = 2;
  } else if (ay >= ax) {
    k = 1;
  } else {
    k = 0;
  }
  // The 2x2 determinant of the two remaining coordinates equals plus or minus c[k], so fixing the
  // largest component keeps the system best conditioned. Example: na (0,0,1) through z 5 and nb
  // (1,0,0) through x 2 give c (0,1,0), k 1, and point (2,0,5) with direction (0,1,0).
  const int i = k == 0 ? 1 : 0;
  const int j = k == 2 ? 1 : 2;
  const float nav[3] = {na.x, na.y, na.z}, nbv[3] = {nb.x, nb.y, nb.z};
  cv::Matx22d a(nav[i], nav[j], nbv[i], nbv[j]);
  auto dot = [](const st_vector3f& u, const st_vector3f& w) {
    return static_cast<double>(u.x) * w.x + static_cast<double>(u.y) * w.y +
           static_cast<double>(u.z) * w.z;
  };
  cv::Vec2d rhs(dot(na, p1), dot(nb, p2));
  cv::Vec2d x;
  if (!cv::solve(a, rhs, x, cv::DECOMP_LU)) return false;
  float out[3] = {0.0f, 0.0f, 0.0f};
  out[i] = static_cast<float>(x[0]);
  out[j] = static_cast<float>(x[1]);
  point = {out[0], out[1], out[2]};
  return true;
}

bool Geometry::IntersectPlane(const _plane& a, const _plane& b, _line& line) {
  return IntersectPlane(a.point, a.normal, b.point, b.normal, line.point, line.direction);
}

bool Geometry::IntersectLine(const cv::Point_<float>& p1, const cv::Vec<float, 2>& d1,
                             const cv::Point_<float>& p2, const cv::Vec<float, 2>& d2,
                             cv::Point_<float>& crossing) {
  // Lines are p + t*d in 2D; e is the 2D cross of the directions, so parallel lines fail. h and g
  // are each line's constant p x d, and the crossing satisfies both; directions need not be unit.
  const float e = d1[0] * d2[1] - d1[1] * d2[0];
  if (!(std::fabs(e) > FLOAT_MIN)) return false;
  const float h = p1.x * d1[1] - p1.y * d1[0];
  const float g = p2.x * d2[1] - p2.y * d2[0];
  crossing = cv::Point_<float>((d1[0] * g - d2[0] * h) / e, (d1[1] * g - d2[1] * h) / e);
  return true;
}

bool Geometry::IntersectRayPlane(const st_vector3f& o, const st_vector3f& d, const st_vector3f& q,
                                 const st_vector3f& n, float& t) {
  const float den = Dot(d, n);
  if (std::fabs(den) < FLOAT_MIN) {
    t = 0.0f;
    return false;
  }
  // t may be negative, since nothing limits it to the forward side. With o at the origin, d
  // (0,0,1) and the plane z 3, t is 3 in units of d.
  t = (Dot(q, n) - Dot(o, n)) / den;
  return true;
}

bool Geometry::IntersectRayTriangle(const st_vector3f& o, const st_vector3f& d,
                                    const st_vector3f& a, const st_vector3f& b,
                                    const st_vector3f& c, float& t, float& u, float& v) {
  const st_vector3f e1 = Sub(b, a), e2 = Sub(c, a);
  const st_vector3f p = Cross(d, e2);
  float det = Dot(e1, p);
  st_vector3f tv;
  // Flipping tv together with det keeps det positive, so both faces of the triangle are hit alike.
  if (det > 0.0f) {
    tv = Sub(o, a);
  } else {
    tv = Sub(a, o);
    det = -det;
  }
  // A det under FLOAT_MIN means the ray lies in the triangle's plane.
  if (det < FLOAT_MIN) return false;
  const float uu = Dot(tv, p);
  u = uu;
  // On this early return u, and v below, hold unscaled values rather than weights.
  if (uu < 0.0f || uu > det) return false;
  const st_vector3f q = Cross(tv, e1);
  const float vv = Dot(d, q);
  v = vv;
  if (vv < 0.0f || uu + vv > det) return false;
  // t is not checked for sign, so hits behind o are returned; u and v become the weights of b and
  // c.
  t = Dot(e2, q) / det;
  u = uu / det;
  v = vv / det;
  return true;
}

bool Geometry::IntersectCylinderPlane(const st_vector3f& c, const st_vector3f& a, float r,
                                      const st_vector3f& q, const st_vector3f& n,
                                      st_vector3f& centre, st_vector3f& axis1, float& radius1,
                                      st_vector3f& axis2, float& radius2) {
  const float cosine = Dot(n, a);
  // An axis lying in the plane has no section.
  if (std::fabs(cosine) < FLOAT_MIN) return false;
  // s solves (c + s*a - q)*n = 0, which puts centre on the axis and in the plane.
  const float s = (Dot(q, n) - Dot(c, n)) / cosine;
  centre = Add(c, Scale(a, s));
  if (std::fabs(static_cast<double>(cosine)) > 0.999999) {
    // A circle: its axes from a x (a x z), which vanishes for an axis along z.
    axis1 = Normalised(st_vector3f{a.x * a.z, a.y * a.z, -(a.x * a.x + a.y * a.y)});
    axis2 = Normalised(Cross(a, axis1));
    radius1 = r;
    radius2 = r;
    return true;
  }
  // An ellipse: axis1, across the cylinder, keeps r, while axis2 is stretched to r / (n*a), so r 1
  // at 60 degrees gives 2; radius2 takes the sign of n*a.
  axis1 = Normalised(Cross(a, n));
  radius1 = r;
  axis2 = Normalised(Cross(n, axis1));
  radius2 = r / cosine;
  return true;
}

bool Geometry::ClosestPointInTwoLine(const st_vector3f& p1, const st_vector3f& d1,
                                     const st_vector3f& p2, const st_vector3f& d2,
                                     st_vector3f& point1, st_vector3f& point2,
                                     st_vector3f& normal, float& distance) {
  const st_vector3f k = Cross(d1, d2);
  normal = k;
  const float len = Length(k);
  // Parallel lines report distance 0, the input points, and the unnormalised cross product as
  // normal.
  if (!(len > FLOAT_MIN)) {
    distance = 0.0f;
    point1 = p1;
    point2 = p2;
    return false;
  }
  const st_vector3f m{k.x / len, k.y / len, k.z / len};
  normal = m;
  const st_vector3f w = Sub(p2, p1);
  distance = std::fabs(Dot(m, w));
  const float s1 = Dot(Cross(w, d2), m);
  point1 = Add(p1, Scale(d1, s1));
  const float s2 = Dot(Cross(w, d1), m);
  point2 = Add(p2, Scale(d2, s2));
  return true;
}

float Geometry::RadianOfDihedral(const st_vector3f& a, const st_vector3f& b) {
  // The result is an angle only for unit inputs; a dot product rounded past plus or minus 1 gives
  // NaN.
  return std::acos(Dot(a, b));
}

float Geometry::RadianOfDihedral(const _line& line, const st_vector3f& u1, const st_vector3f& u2,
                                 const st_vector3f& na, const st_vector3f& nb) {
  // u1 and u2 point from the shared line into each plane, so angle lies in 0..pi. It becomes 2*pi
  // minus angle when the closest points of the two normal lines, started one unit off the line,
  // lie at or behind q1 and q2; parallel normals leave c1 and c2 at q1 and q2 and so also take
  // that branch.
  const float angle = std::acos(Dot(u1, u2));
  const st_vector3f q1 = Add(line.point, u1), q2 = Add(line.point, u2);
  st_vector3f c1 = q1, c2 = q2, normal;
  float distance = 0.0f;
  ClosestPointInTwoLine(q1, na, q2, nb, c1, c2, normal, distance);
  const float s1 = Dot(na, Sub(c1, q1)), s2 = Dot(nb, Sub(c2, q2));
  if (s1 < FLOAT_MIN && s2 < FLOAT_MIN) return static_cast<float>(2.0 * PI - angle);
  return angle;
}

float Geometry::RadianOfDihedral(const st_vector3f& p1, const st_vector3f& na,
                                 const st_vector3f& p2, const st_vector3f& nb) {
  _line line{};
  if (!IntersectPlane(p1, na, p2, nb, line.point, line.direction)) return 0.0f;
  const st_vector3f u1 = Normalised(Sub(p1, Foot(p1, line.point, line.direction)));
  const st_vector3f u2 = Normalised(Sub(p2, Foot(p2, line.point, line.direction)));
  return RadianOfDihedral(line, u1, u2, na, nb);
}

namespace {

// The overlap rule along B's line for the positions m0 and m1 of A's ends, measured from b0.
bool OverlapAlong(float m0, float m1, float lengthB) {
  // Ends on opposite sides of b0 overlap; otherwise both must lie ahead of b0 and at least one
  // short of lengthB. With lengthB 10, (-2, 3) and (4, 12) overlap, while (12, 15), (-3, -1) and
  // (0, 5) do not, since a zero product falls to the second test.
  if (m0 * m1 < 0.0f) return true;
  return m0 > 0.0f && m1 > 0.0f && (m0 < lengthB || m1 < lengthB);
}

float Distance2Foot(const st_vector3f& p, const st_vector3f& a, const st_vector3f& d) {
  return Length(Sub(p, Foot(p, a, d)));
}

}  // namespace

bool Geometry::IsOverlapBetween2ParalledSegement(const st_vector3f& a0, const st_vector3f& a1,
                                                 const st_vector3f& /*aDirection*/,
                                                 const st_vector3f& b0, const st_vector3f& b1,
                                                 const st_vector3f& e) {
  // aDirection is ignored. All three values scale alike with e's length, so only its sign matters:
  // e must point from b0 towards b1.
  return OverlapAlong(Dot(Sub(a0, b0), e), Dot(Sub(a1, b0), e), Dot(Sub(b1, b0), e));
}

int Geometry::GetParallelAndAdjacentLinePair(
    const std::vector<_linesegmentex>& a, const std::vector<_linesegmentex>& b, float angle,
    float distance, const st_vector3f* ref, float refAngle,
    std::vector<std::pair<_linesegmentex, _linesegmentex>>& pairs, bool sort) {
  pairs.clear();
  // Thresholds are cosines compared with the absolute dot product, so opposite directions count as
  // parallel; directions are taken as unit.
  const float cA = static_cast<float>(std::cos(angle * ONE_RADIAN));
  const float cR = ref ? static_cast<float>(std::cos(refAngle * ONE_RADIAN)) : 0.0f;
  for (const _linesegmentex& sa : a) {
    if (ref && !(std::fabs(Dot(sa.direction, *ref)) > cR)) continue;
    const st_vector3f mid = Scale(Add(sa.start, sa.end), 0.5f);
    // q1 and q2 are the quarter points of sa, so only its middle half is tested for overlap along
    // sb.
    const st_vector3f q1 = Scale(Add(mid, sa.start), 0.5f);
    const st_vector3f q2 = Scale(Add(mid, sa.end), 0.5f);
    for (const _linesegmentex& sb : b) {
      if (!(std::fabs(Dot(sb.direction, sa.direction)) > cA)) continue;
      if (!(Distance2Foot(mid, sb.start, sb.direction) < distance)) continue;
      const float k1 = Dot(Sub(q1, sb.start), sb.direction);
      const float k2 = Dot(Sub(q2, sb.start), sb.direction);
      if (!OverlapAlong(k1, k2, Dot(Sub(sb.end, sb.start), sb.direction))) continue;
      pairs.emplace_back(sa, sb);
    }
  }
  if (sort) {
    auto total = [](const std::pair<_linesegmentex, _linesegmentex>& p) {
      return Length(Sub(p.first.end, p.first.start)) + Length(Sub(p.second.end, p.second.start));
    };
    std::sort(pairs.begin(), pairs.end(),
              [&](const std::pair<_linesegmentex, _linesegmentex>& x,
                  const std::pair<_linesegmentex, _linesegmentex>& y) {
                return total(x) > total(y);
              });
  }
  return static_cast<int>(pairs.size());
}

void Geometry::GetParallelAndAdjacentLinePair(const std::vector<_line>& a,
                                              const std::vector<_line>& b, float distance,
                                              std::vector<std::pair<_line, _line>>& pairs) {
  // Unlike the segment overload, pairs is not cleared first and the angle limit is fixed at
  // cos(20*ONE_RADIAN); only la.point's distance to lb's line is checked.
  const float c = static_cast<float>(std::cos(20.0 * ONE_RADIAN));
  for (const _line& la : a) {
    for (const _line& lb : b) {
      if (std::fabs(Dot(lb.direction, la.direction)) > c &&
          Distance2Foot(la.point, lb.point, lb.direction) < distance) {
        pairs.emplace_back(la, lb);
      }
    }
  }
}

int Geometry::GetParallelAndAdjacentLine(const std::vector<_linesegmentex>& segments,
                                         const st_vector3f& p, const st_vector3f& d, float angle,
                                         float /*unused*/) {
  if (segments.empty()) return -1;
  const float c = static_cast<float>(std::cos(angle * ONE_RADIAN));
  // The fifth parameter is unused. Among segments within angle of d, the one whose two ends have
  // the smallest mean distance to the line p, d wins; ties keep the first, and means of 1e8 or
  // more are never chosen.
  float best = 1e8f;
  int result = -1;
  for (size_t i = 0; i < segments.size(); ++i) {
    const _linesegmentex& s = segments[i];
    if (!(std::fabs(Dot(s.direction, d)) > c)) continue;
    const float mean = (Distance2Foot(s.start, p, d) + Distance2Foot(s.end, p, d)) / 2.0f;
    if (best > mean) {
      best = mean;
      result = static_cast<int>(i);
    }
  }
  return result;
}

}  // namespace QN
