/*
 * Checks the vector geometry helpers on small hand-made cases whose answers can be worked out by
 * hand: point, line, plane and cylinder distances, parallel and coplanar tests, bounding boxes,
 * plane frames, and plane, line, ray, triangle and cylinder intersections. The tests are
 * independent and share no state. Each one builds inputs with V, calls a static Geometry method
 * and compares against exact values or small tolerances. Many cases also pin what a failing call
 * does to its output arguments: whether they are left untouched, reset, or set to sentinels such
 * as FLT_MAX.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "scan/utils/Geometry.h"

using QN::Geometry;
using QN::st_vector3f;

namespace {

st_vector3f V(float x, float y, float z) { return st_vector3f{x, y, z}; }

// Compares two vectors one component at a time and tags any failure with the label; a tolerance of
// 0 demands exact equality.
void ExpectVec(const st_vector3f& a, const st_vector3f& b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(GeometryVector, DistancesAndSides) {
  const st_vector3f p = V(3, 0, 4), o = V(0, 0, 0);
  // The direction (0, 0, 2) is normalised unless declared unit; unscaled it gives another foot.
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Line(p, o, V(0, 0, 2), false), 3.0f);
  // The squared form returns 9, the square of the distance 3, so callers can compare distances
  // without a square root.
  EXPECT_FLOAT_EQ(Geometry::DistanceSqPoint2Line(p, o, V(0, 0, 2), false), 9.0f);
  // Foot at (0, 0, 16): distance sqrt(9 + 144).
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Line(p, o, V(0, 0, 2), true), std::sqrt(153.0f));
  // A zero direction: the foot is the line point itself.
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Line(p, o, V(0, 0, 0), false), 5.0f);
  // The two points lie 1 and 3 from the z axis, and 2 is their mean, so the result is an average
  // over the list.
  EXPECT_FLOAT_EQ(Geometry::DistancePoints2Line({V(1, 0, 0), V(0, 3, 7)}, o, V(0, 0, 5)), 2.0f);
  // An empty list gives NaN rather than 0, so callers must test for it.
  EXPECT_TRUE(std::isnan(Geometry::DistancePoints2Line({}, o, V(0, 0, 1))));
  // The distance is signed: a point on the side opposite the normal gives a negative value, and
  // the normal of length 3 is normalised first.
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Plane(V(0, 0, -2), o, V(0, 0, 3), false), -2.0f);
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2PlaneAbs(V(0, 0, -2), o, V(0, 0, 3), false), 2.0f);
  // With the normal declared unit, the length-3 normal scales the result: -2 · 3 = -6.
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Plane(V(0, 0, -2), o, V(0, 0, 3), true), -6.0f);
  // On the surface 0, inside and outside positive.
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Cylinder(V(2, 0, 5), o, V(0, 0, 1), 2, true), 0.0f);
  // The result is the gap from the surface: 2 - 0.5 = 1.5 inside and 3 - 2 = 1 outside, both
  // positive, so the side cannot be told from the value.
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Cylinder(V(0.5f, 0, 5), o, V(0, 0, 1), 2, true), 1.5f);
  EXPECT_FLOAT_EQ(Geometry::DistancePoint2Cylinder(V(3, 0, 5), o, V(0, 0, 1), 2, true), 1.0f);
  // Parallel lines: point-to-line distance; skew lines: along the common normal.
  EXPECT_FLOAT_EQ(Geometry::DistanceTwoLine(V(0, 2, 0), V(1, 0, 0), o, V(-1, 0, 0)), 2.0f);
  // The x axis and the line through (0, 0, 3) along y are skew, and their common normal is z.
  EXPECT_FLOAT_EQ(Geometry::DistanceTwoLine(o, V(1, 0, 0), V(0, 0, 3), V(0, 1, 0)), 3.0f);
  // |d1 . d2| = 0.99999 exactly is not parallel.
  const float c = 0.99999f, s = std::sqrt(1.0f - c * c);
  // Had these lines been treated as parallel, the point-to-line distance of 1 would be returned;
  // both lie in z = 0 and cross, so the common-normal distance is 0.
  EXPECT_NEAR(Geometry::DistanceTwoLine(o, V(1, 0, 0), V(0, 1, 0), V(c, s, 0)), 0.0f, 1e-6f);

  struct Side {
    float z, value;
    int expected;
  } sides[] = {{1, 0, 1}, {-1, 0, -1}, {0, 0, 0}, {0.2f, 0.5f, -1}, {NAN, 0, 0}};
  for (const Side& sd : sides)
    EXPECT_EQ(Geometry::PointOnPlaneSide(V(0, 0, sd.z), o, V(0, 0, 1), sd.value), sd.expected)
        << sd.z << " " << sd.value;
}

TEST(GeometryVector, RelationTests) {
  // The threshold is a cosine: directions within about 10 degrees of each other, or of each
  // other's opposite, count as parallel.
  const float c10 = static_cast<float>(std::cos(10 * QN::ONE_RADIAN));
  const st_vector3f x = V(1, 0, 0), y = V(0, 1, 0), o = V(0, 0, 0);
  EXPECT_TRUE(Geometry::IsParallel(x, V(-1, 0, 0), c10));
  EXPECT_FALSE(Geometry::IsParallel(x, y, c10));
  // The cosine of two perpendicular vectors is exactly 0, so a threshold of 0 must fail, which
  // shows the comparison is strict.
  EXPECT_FALSE(Geometry::IsPerpendicular(x, y, 0.0f));  // c = 0 never holds
  EXPECT_TRUE(Geometry::IsPerpendicular(x, y, 0.1f));
  // The point is 0.05 off the line, within the 0.1 limit, and the opposite direction is accepted.
  EXPECT_TRUE(Geometry::IsSameLine(V(5, 0.05f, 0), x, o, V(-1, 0, 0), c10, 0.1f));
  EXPECT_FALSE(Geometry::IsSameLine(V(5, 0.5f, 0), x, o, x, c10, 0.1f));
  QN::_plane a{V(0, 0, 0.01f), V(0, 0, 1)}, b{o, V(0, 0, -1)};
  // The planes are 0.01 apart with opposite normals, and they still count as one plane.
  EXPECT_TRUE(Geometry::IsSamePlane(a, b, c10, 0.1f));
  a.point = V(0, 0, 1);
  EXPECT_FALSE(Geometry::IsSamePlane(a, b, c10, 0.1f));
  // The point (9, 9, 0) is far from o along the plane but at distance 0 from it, and the normal
  // tilted by 0.01 passes the loose 0.9 cosine.
  EXPECT_TRUE(Geometry::IsSamePlane(V(9, 9, 0), V(0, 0, 1), o, V(0, 0.01f, 1), 0.9f, 0.1f));
  // Same side of the x axis in the plane z = 0; a point on the line counts.
  EXPECT_TRUE(Geometry::IsSameSide(V(1, 1, 0), V(5, 2, 0), o, x));
  EXPECT_FALSE(Geometry::IsSameSide(V(1, 1, 0), V(5, -2, 0), o, x));
  // A point lying on the line shares a side with any point.
  EXPECT_TRUE(Geometry::IsSameSide(V(3, 0, 0), V(5, -2, 0), o, x));

  const st_vector3f t0 = o, t1 = x, t2 = y;
  struct In {
    st_vector3f p;
    bool inside;
  } ins[] = {{t0, true},           {t1, true},           {t2, true},
             {V(0.5f, 0.5f, 0), true},  // hypotenuse midpoint: u + v = 1
             {V(0.2f, 0.2f, 5), true},  // the projection counts
             {V(0.6f, 0.6f, 0), false}, {V(-0.1f, 0.2f, 0), false}};
  for (const In& in : ins)
    EXPECT_EQ(Geometry::PointInTriangle(t0, t1, t2, in.p), in.inside)
        << in.p.x << "," << in.p.y << "," << in.p.z;
  // A zero-area triangle contains nothing, not even a point on its own segment.
  EXPECT_FALSE(Geometry::PointInTriangle(o, x, V(2, 0, 0), V(0.5f, 0, 0)));  // collinear
}

TEST(GeometryVector, BoundsFramesAndCloudExtent) {
  st_vector3f lo, hi;
  // With no points the box is inverted (min FLT_MAX, max -FLT_MAX), so any first point would set
  // both ends.
  Geometry::AABB({}, lo, hi);
  EXPECT_EQ(lo.x, FLT_MAX);
  EXPECT_EQ(hi.z, -FLT_MAX);
  Geometry::AABB({V(1, -2, 3), V(-1, 5, 0)}, lo, hi);
  ExpectVec(lo, V(-1, -2, 0), 0, "min");
  ExpectVec(hi, V(1, 5, 3), 0, "max");

  // A 90-degree turn about z followed by a shift of 10 along x.
  RIR::Matrix4x4 turn;
  turn.InitIdentityTransform();
  turn.SetValue(0, 0, 0);
  turn.SetValue(0, 1, -1);
  turn.SetValue(1, 0, 1);
  turn.SetValue(1, 1, 0);
  turn.SetValue(0, 3, 10);
  // The point (1, 0, 0) turns to (0, 1, 0) and then moves to (10, 1, 0). The normal (0, 2, 0) only
  // turns, to (-2, 0, 0), and keeps its length.
  const QN::_plane moved = Geometry::RotatePlane({V(1, 0, 0), V(0, 2, 0)}, turn);
  ExpectVec(moved.point, V(10, 1, 0), 1e-6f, "point");
  ExpectVec(moved.normal, V(-2, 0, 0), 1e-6f, "normal not renormalised");

  const RIR::Vector3 origin(1, 2, 3), normal(0, 0, 1);
  // A z normal with a y hint gives the identity rotation, and the origin (1, 2, 3) becomes the
  // translation column.
  const RIR::Matrix4x4 m = Geometry::GetMatrixPlane2World(origin, normal, RIR::Vector3(0, 1, 0));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(m.GetValue(r, c), r == c ? 1 : 0);
  EXPECT_DOUBLE_EQ(m.GetValue(0, 3), 1);
  EXPECT_DOUBLE_EQ(m.GetValue(2, 3), 3);
  // The world-to-plane matrix sends the plane origin back to zero.
  const RIR::Vector3 back =
      Geometry::GetMatrixWorld2Plane(origin, normal, RIR::Vector3(0, 1, 0)).TransformPoint(origin);
  EXPECT_NEAR(back.Length(), 0, 1e-12);
  // The hint becomes the y axis.
  const RIR::Matrix4x4 h = Geometry::GetMatrixPlane2World(origin, normal, RIR::Vector3(1, 0, 0));
  // The columns hold the axes, and x is y × z = (1, 0, 0) × (0, 0, 1) = (0, -1, 0), a right-handed
  // frame.
  EXPECT_DOUBLE_EQ(h.GetValue(1, 0), -1);  // x axis (0, -1, 0)
  EXPECT_DOUBLE_EQ(h.GetValue(0, 1), 1);   // y axis (1, 0, 0)

  float tMin = 7, tMax = 7;
  // A null cloud fails and leaves tMin and tMax as they were.
  EXPECT_FALSE(Geometry::SegementPointCloudProjectLine(nullptr, V(0, 0, 0), V(1, 0, 0), 1, tMin,
                                                       tMax));
  EXPECT_EQ(tMin, 7);
  RIR::PointCloud cloud;
  // Three points lie 0.5 from the x axis, inside the radius of 1.
  for (float x : {-3.0f, 1.0f, 4.0f}) cloud.InsertPoint(RIR::Vector3(x, 0.5, 0));
  cloud.InsertPoint(RIR::Vector3(9, 3, 0));  // outside the radius
  // The direction has length 2, yet t comes out as -3 and 4, so t is a distance along the line,
  // not a multiple of the direction.
  ASSERT_TRUE(Geometry::SegementPointCloudProjectLine(&cloud, V(0, 0, 0), V(2, 0, 0), 1, tMin,
                                                      tMax));
  EXPECT_FLOAT_EQ(tMin, -3);
  EXPECT_FLOAT_EQ(tMax, 4);
  // With radius 0 no point qualifies; the call still succeeds and leaves the inverted sentinels.
  ASSERT_TRUE(Geometry::SegementPointCloudProjectLine(&cloud, V(0, 0, 0), V(1, 0, 0), 0, tMin,
                                                      tMax));
  EXPECT_EQ(tMin, FLT_MAX);
  EXPECT_EQ(tMax, -FLT_MAX);
}

TEST(GeometryIntersect, PlanesLinesRaysAndTriangles) {
  st_vector3f point = V(7, 7, 7), dir = V(7, 7, 7);
  // The line direction is n1 × n2 = (0, 0, 1) × (1, 0, 0) = (0, 1, 0).
  ASSERT_TRUE(Geometry::IntersectPlane(V(0, 0, 0), V(0, 0, 1), V(1, 0, 0), V(1, 0, 0), point, dir));
  ExpectVec(dir, V(0, 1, 0), 0, "direction");
  ExpectVec(point, V(1, 0, 0), 1e-6f, "point with y fixed at 0");
  QN::_line line{V(7, 7, 7), V(7, 7, 7)};
  // Parallel planes fail and leave the line untouched, which is why it was pre-filled with sevens.
  EXPECT_FALSE(Geometry::IntersectPlane({V(0, 0, 0), V(0, 0, 1)}, {V(0, 0, 5), V(0, 0, -1)}, line));
  ExpectVec(line.point, V(7, 7, 7), 0, "untouched");
  ExpectVec(line.direction, V(7, 7, 7), 0, "untouched");

  cv::Point_<float> cross(-1, -1);
  // The line y = 0 and the line x = 2 meet at (2, 0).
  ASSERT_TRUE(Geometry::IntersectLine({0, 0}, {1, 0}, {2, 5}, {0, 1}, cross));
  EXPECT_FLOAT_EQ(cross.x, 2);
  EXPECT_FLOAT_EQ(cross.y, 0);
  // Parallel 2D lines fail and keep the earlier crossing point.
  EXPECT_FALSE(Geometry::IntersectLine({0, 0}, {1, 0}, {2, 5}, {-1, 0}, cross));
  EXPECT_FLOAT_EQ(cross.x, 2);

  float t = 9;
  // A ray from z = 5 pointing up reaches the plane z = 0 only backwards, at t = -5.
  ASSERT_TRUE(Geometry::IntersectRayPlane(V(0, 0, 5), V(0, 0, 1), V(0, 0, 0), V(0, 0, 1), t));
  EXPECT_FLOAT_EQ(t, -5);  // the plane behind the origin counts
  // A ray parallel to the plane fails and sets t to 0.
  EXPECT_FALSE(Geometry::IntersectRayPlane(V(0, 0, 5), V(1, 0, 0), V(0, 0, 0), V(0, 0, 1), t));
  EXPECT_EQ(t, 0);

  const st_vector3f a = V(0, 0, 0), b = V(1, 0, 0), c = V(0, 1, 0);
  // Each ray sets its origin, direction, whether the triangle's winding is reversed, whether it
  // should hit, and its expected t.
  struct Ray {
    st_vector3f o, d;
    bool flip, hit;
    float t;
  } rays[] = {{V(0.2f, 0.2f, 1), V(0, 0, -1), false, true, 1},
              {V(0.2f, 0.2f, 1), V(0, 0, -1), true, true, 1},  // other winding
              {V(0.2f, 0.2f, -2), V(0, 0, -1), false, true, -2},
              {V(0, 0.5f, 1), V(0, 0, -1), false, true, 1},     // on the edge u = 0
              {V(0.5f, 0.5f, 1), V(0, 0, -1), false, true, 1},  // on the hypotenuse
              {V(0.8f, 0.8f, 1), V(0, 0, -1), false, false, 0},
              {V(0.2f, 0.2f, 1), V(1, 0, 0), false, false, 0}};  // parallel
  // The expected hits show that both windings hit, that a negative t is accepted, and that points
  // on an edge count as inside.
  for (const Ray& r : rays) {
    float tt = 0, u = 0, v = 0;
    const bool hit = r.flip ? Geometry::IntersectRayTriangle(r.o, r.d, a, c, b, tt, u, v)
                            : Geometry::IntersectRayTriangle(r.o, r.d, a, b, c, tt, u, v);
    EXPECT_EQ(hit, r.hit) << r.o.x << "," << r.o.y << "," << r.o.z;
    // t is compared only on a hit, since a miss makes no promise about it.
    if (hit) { EXPECT_NEAR(tt, r.t, 1e-6f); }
  }
}

TEST(GeometryIntersect, CylinderSectionsClosestPointsAndDihedrals) {
  st_vector3f centre, ax1 = V(9, 9, 9), ax2 = V(9, 9, 9);
  float r1 = 0, r2 = 0;
  // A plane perpendicular to the axis cuts a circle: both radii equal the cylinder radius and both
  // axis vectors are zero.
  ASSERT_TRUE(Geometry::IntersectCylinderPlane(V(0, 0, 0), V(0, 0, 1), 2, V(0, 0, 3), V(0, 0, 1),
                                               centre, ax1, r1, ax2, r2));
  ExpectVec(centre, V(0, 0, 3), 0, "centre");
  ExpectVec(ax1, V(0, 0, 0), 0, "a circle about z has zero axes");
  ExpectVec(ax2, V(0, 0, 0), 0, "second axis");
  EXPECT_EQ(r1, 2);
  EXPECT_EQ(r2, 2);
  // Tilted by 60 degrees: the second radius is r / cos 60, signed by n . a.
  const float c60 = 0.5f, s60 = std::sqrt(0.75f);
  // With a normal at 60 degrees to the axis the long radius is 2 / cos 60 = 4, and flipping the
  // normal flips its sign.
  for (float sign : {1.0f, -1.0f}) {
    ASSERT_TRUE(Geometry::IntersectCylinderPlane(V(0, 0, 0), V(0, 0, 1), 2, V(0, 0, 1),
                                                 V(0, sign * s60, sign * c60), centre, ax1, r1,
                                                 ax2, r2));
    EXPECT_FLOAT_EQ(r1, 2);
    EXPECT_NEAR(r2, sign * 4, 1e-5f);
    ExpectVec(centre, V(0, 0, 1), 1e-6f, "centre on the axis");
  }
  // A plane whose normal is perpendicular to the axis is parallel to it and gives no section.
  EXPECT_FALSE(Geometry::IntersectCylinderPlane(V(0, 0, 0), V(0, 0, 1), 2, V(0, 0, 1),
                                                V(1, 0, 0), centre, ax1, r1, ax2, r2));

  st_vector3f q1, q2, n;
  float d = -1;
  // The x axis and the line along y through (0, 0, 1) have closest points (0, 0, 0) and (0, 0, 1),
  // with normal z and gap 1.
  ASSERT_TRUE(Geometry::ClosestPointInTwoLine(V(0, 0, 0), V(1, 0, 0), V(0, 0, 1), V(0, 1, 0), q1,
                                              q2, n, d));
  ExpectVec(q1, V(0, 0, 0), 1e-6f, "q1");
  ExpectVec(q2, V(0, 0, 1), 1e-6f, "q2");
  ExpectVec(n, V(0, 0, 1), 1e-6f, "normal");
  EXPECT_FLOAT_EQ(d, 1);
  // At 45 degrees the points are pulled toward the given points by sin 45 (true ones: x = 1,
  // and the second line's point at parameter sqrt 2).
  const float h = std::sqrt(0.5f);
  ASSERT_TRUE(Geometry::ClosestPointInTwoLine(V(0, 0, 0), V(1, 0, 0), V(0, -1, 1), V(h, h, 0), q1,
                                              q2, n, d));
  EXPECT_NEAR(q1.x, h, 1e-5f);
  EXPECT_NEAR(q2.y, -1 + h, 1e-5f);
  EXPECT_FLOAT_EQ(d, 1);
  // Parallel lines fail, return the given points and set the distance to 0.
  EXPECT_FALSE(Geometry::ClosestPointInTwoLine(V(1, 2, 3), V(1, 0, 0), V(4, 5, 6), V(2, 0, 0), q1,
                                               q2, n, d));
  ExpectVec(q1, V(1, 2, 3), 0, "parallel: the given points");
  EXPECT_EQ(d, 0);

  const float halfPi = static_cast<float>(QN::PI / 2);
  EXPECT_NEAR(Geometry::RadianOfDihedral(V(1, 0, 0), V(0, 0, 1), V(0, 0, 1), V(1, 0, 0)), halfPi,
              1e-5f);
  // Reversing one pair of vectors gives 3π/2, so the angle runs past π rather than being folded
  // back into 0 to π.
  EXPECT_NEAR(Geometry::RadianOfDihedral(V(1, 0, 0), V(0, 0, -1), V(0, 0, 1), V(-1, 0, 0)),
              3 * halfPi, 1e-5f);
  // A zero first vector gives exactly 0.
  EXPECT_EQ(Geometry::RadianOfDihedral(V(0, 0, 0), V(0, 0, 1), V(0, 0, 1), V(0, 0, 1)), 0.0f);
  // Two parallel vectors leave the angle undefined and give NaN.
  EXPECT_TRUE(std::isnan(Geometry::RadianOfDihedral(V(1, 0, 0), V(2, 0, 0))));
}

// Builds a segment in z = 0 with a unit direction from start to end.
QN::_linesegmentex Seg(float x0, float y0, float x1, float y1) {
  const float len = std::hypot(x1 - x0, y1 - y0);
  return {V(x0, y0, 0), V(x1, y1, 0), V((x1 - x0) / len, (y1 - y0) / len, 0)};
}

TEST(GeometryIntersect, ParallelSegmentsAndLines) {
  const st_vector3f e = V(1, 0, 0), b0 = V(0, 0, 0), b1 = V(1, 0, 0);
  struct Overlap {
    float a0, a1;
    bool expected;
  } overlaps[] = {{2, 3, false}, {-1, 0.5f, true}, {0.5f, 3, true}, {0, 0.5f, false}};
  // Each case moves a segment along x against b, which runs from 0 to 1 in the same direction.
  for (const Overlap& o : overlaps)
    EXPECT_EQ(Geometry::IsOverlapBetween2ParalledSegement(V(o.a0, 0, 0), V(o.a1, 0, 0), e, b0, b1,
                                                          e),
              o.expected)
        << o.a0 << " " << o.a1;

  // Pre-sized to 3 so the next call shows that the output is cleared, not appended to.
  std::vector<std::pair<QN::_linesegmentex, QN::_linesegmentex>> pairs(3);
  EXPECT_EQ(Geometry::GetParallelAndAdjacentLinePair({}, {Seg(0, 0, 1, 0)}, 10, 1, nullptr, 0,
                                                     pairs, true),
            0);
  EXPECT_TRUE(pairs.empty());
  // a0 pairs with b0 (short) and b1 (long); a1 is too far; a2 is not parallel.
  const std::vector<QN::_linesegmentex> a = {Seg(0, 0, 4, 0), Seg(0, 5, 4, 5), Seg(0, 0, 0, 4)};
  const std::vector<QN::_linesegmentex> b = {Seg(0, 0.5f, 2, 0.5f), Seg(-5, -0.5f, 10, -0.5f)};
  // Two pairs come back, and with the last flag true they are ordered with the longest pair first.
  ASSERT_EQ(Geometry::GetParallelAndAdjacentLinePair(a, b, 10, 1, nullptr, 0, pairs, true), 2);
  EXPECT_FLOAT_EQ(pairs[0].second.start.x, -5);  // the longest pair first
  const st_vector3f ref = V(0, 1, 0);
  // Adding a reference direction along y with 10 removes every pair from the same input.
  EXPECT_EQ(Geometry::GetParallelAndAdjacentLinePair(a, b, 10, 1, &ref, 10, pairs, false), 0);

  std::vector<std::pair<QN::_line, QN::_line>> linePairs;
  const std::vector<QN::_line> la = {{V(0, 0, 0), V(1, 0, 0)}}, lb = {{V(0, 0.5f, 0), e}};
  // The line overload appends, so calling it twice doubles the output.
  Geometry::GetParallelAndAdjacentLinePair(la, lb, 1, linePairs);
  Geometry::GetParallelAndAdjacentLinePair(la, lb, 1, linePairs);
  EXPECT_EQ(linePairs.size(), 2u);  // appended

  // With no candidates, or only perpendicular ones, the result is -1.
  EXPECT_EQ(Geometry::GetParallelAndAdjacentLine({}, b0, e, 10, 0), -1);
  EXPECT_EQ(Geometry::GetParallelAndAdjacentLine({Seg(0, 0, 0, 3)}, b0, e, 10, 0), -1);
  // Among the lines parallel to x, index 3 at y = 1 is nearest to the origin and is chosen over
  // those at ±2.
  EXPECT_EQ(Geometry::GetParallelAndAdjacentLine(
                {Seg(0, 0, 0, 3), Seg(0, 2, 3, 2), Seg(0, -2, 3, -2), Seg(0, 1, 3, 1)}, b0, e, 10,
                0),
            3);
  EXPECT_EQ(Geometry::GetParallelAndAdjacentLine({Seg(0, 2, 3, 2), Seg(0, -2, 3, -2)}, b0, e, 10,
                                                 0),
            0);  // ties keep the first
}

}  // namespace
