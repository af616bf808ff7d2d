#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"
#include "scan/utils/CameraParams.h"
#include "scan/utils/Constants.h"

namespace RIR {
class PointCloud;
}

namespace QN {

// An infinite line through a point along a direction.
struct _line {
  st_vector3f point;
  st_vector3f direction;
};

// A plane through a point with the given normal.
struct _plane {
  st_vector3f point;
  st_vector3f normal;
};

// A segment with its direction, taken to be the unit vector from start to end and read as
// stored, never recomputed.
struct _linesegmentex {
  st_vector3f start;
  st_vector3f end;
  st_vector3f direction;
};

// One block's plane of the background-plane removal: a x + b y + c z = d with a unit normal
// and d > 0 (the camera on the negative side), and the block's point sums so that several
// blocks can be fitted together without their points. A zero record is invalid.
struct _plane_param {
  int32_t row = 0;
  int32_t col = 0;
  float a = 0, b = 0, c = 0, d = 0;
  float nx = 0, ny = 0, nz = 0;
  double sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0, sx = 0, sy = 0, sz = 0;
  bool valid = false;
};

// Geometric helpers of the scan layer. Unless a comment says otherwise they work in 32-bit
// floats, take directions and normals to be unit vectors, normalise a vector only when it is
// longer than FLOAT_MIN, and hold no state (the random-sampling fits excepted).
class Geometry {
 public:
  // Settings of the random-sampling fits. iterationCount -1 derives the count from the number
  // of points; the distance and ratio tests are strict.
  struct RANSACParam {
    int32_t iterationCount;
    float distanceThreshold;
    float inlierRatio;
  };

  // --- Distances and sides -----------------------------------------------------------------
  // Distance from p to its foot on the line (a, d); d is normalised first unless isUnit.
  static float DistancePoint2Line(const st_vector3f& p, const st_vector3f& a,
                                  const st_vector3f& d, bool isUnit);
  static float DistanceSqPoint2Line(const st_vector3f& p, const st_vector3f& a,
                                    const st_vector3f& d, bool isUnit);
  // Mean distance of the points to the line (d always normalised); NaN for an empty list.
  static float DistancePoints2Line(const std::vector<st_vector3f>& points, const st_vector3f& a,
                                   const st_vector3f& d);
  // Signed distance (p - q) . n; n is normalised first unless isUnit.
  static float DistancePoint2Plane(const st_vector3f& p, const st_vector3f& q,
                                   const st_vector3f& n, bool isUnit);
  static float DistancePoint2PlaneAbs(const st_vector3f& p, const st_vector3f& q,
                                      const st_vector3f& n, bool isUnit);
  static float DistancePoint2Cylinder(const st_vector3f& p, const st_vector3f& a,
                                      const st_vector3f& d, float radius, bool isUnit);
  // Distance of two lines; lines with |d1 . d2| > 0.99999 count as parallel.
  static float DistanceTwoLine(const st_vector3f& p1, const st_vector3f& d1,
                               const st_vector3f& p2, const st_vector3f& d2);
  // 1 when (p - q) . n > value, -1 when below, 0 when equal or NaN (n not normalised).
  static int PointOnPlaneSide(const st_vector3f& p, const st_vector3f& q, const st_vector3f& n,
                              float value);

  // --- Relation tests: c bounds |dot products| (a cosine for unit vectors), e a distance --
  static bool IsParallel(const st_vector3f& a, const st_vector3f& b, float c);
  // |a . b| < c: never true for c = 0.
  static bool IsPerpendicular(const st_vector3f& a, const st_vector3f& b, float c);
  static bool IsSameLine(const st_vector3f& p1, st_vector3f d1, const st_vector3f& p2,
                         st_vector3f d2, float c, float e);
  static bool IsSamePlane(const _plane& a, const _plane& b, float c, float e);
  static bool IsSamePlane(const st_vector3f& p, st_vector3f u, const st_vector3f& q,
                          st_vector3f w, float c, float e);
  // p1 and p2 on the same side of the line through a and b; a point on the line counts.
  static bool IsSameSide(const st_vector3f& p1, const st_vector3f& p2, const st_vector3f& a,
                         const st_vector3f& b);
  // The projection of p onto the triangle's plane lies inside or on its border; false for a
  // triangle of zero area.
  static bool PointInTriangle(const st_vector3f& a, const st_vector3f& b, const st_vector3f& c,
                              const st_vector3f& p);

  // --- Bounds, transforms and frames ---------------------------------------------------------
  // Bounding box; an empty list leaves min at +FLT_MAX and max at -FLT_MAX.
  static void AABB(const std::vector<st_vector3f>& points, st_vector3f& min, st_vector3f& max);
  // The plane moved by m (normal rotated, not renormalised).
  static _plane RotatePlane(const _plane& plane, const RIR::Matrix4x4& m);
  // Plane coordinates to world: x = hint x normal, y = normal x x (the hint projected into
  // the plane), z = the normal, origin o. In doubles.
  static RIR::Matrix4x4 GetMatrixPlane2World(const RIR::Vector3& origin,
                                             const RIR::Vector3& normal,
                                             const RIR::Vector3& hint);
  static RIR::Matrix4x4 GetMatrixWorld2Plane(const RIR::Vector3& origin,
                                             const RIR::Vector3& normal,
                                             const RIR::Vector3& hint);
  // Extent along the line (a, d) of the points within the radius of it (strictly); false only
  // for a null cloud. No point inside leaves tMin = FLT_MAX > tMax = -FLT_MAX.
  static bool SegementPointCloudProjectLine(const RIR::PointCloud* cloud, const st_vector3f& a,
                                            const st_vector3f& d, float radius, float& tMin,
                                            float& tMax);

  // --- Intersections -------------------------------------------------------------------------
  // Line of two planes: false for (nearly) parallel planes, writing nothing, or when the
  // 2 x 2 solve fails, after the direction has been written.
  static bool IntersectPlane(const st_vector3f& p1, const st_vector3f& na, const st_vector3f& p2,
                             const st_vector3f& nb, st_vector3f& point, st_vector3f& direction);
  static bool IntersectPlane(const _plane& a, const _plane& b, _line& line);
  // Crossing of two 2D lines; false (output untouched) for (nearly) parallel lines.
  static bool IntersectLine(const cv::Point_<float>& p1, const cv::Vec<float, 2>& d1,
                            const cv::Point_<float>& p2, const cv::Vec<float, 2>& d2,
                            cv::Point_<float>& crossing);
  // Ray parameter of the plane crossing, negative behind the origin; false (t = 0) for a ray
  // (nearly) parallel to the plane.
  static bool IntersectRayPlane(const st_vector3f& o, const st_vector3f& d, const st_vector3f& q,
                                const st_vector3f& n, float& t);
  // Moeller-Trumbore without culling: both windings, edges included, t may be negative. After
  // a false result u (and v) may hold unscaled values.
  static bool IntersectRayTriangle(const st_vector3f& o, const st_vector3f& d,
                                   const st_vector3f& a, const st_vector3f& b,
                                   const st_vector3f& c, float& t, float& u, float& v);
  // Section of a cylinder (axis point c, unit axis a, radius r) by a plane: centre, axes and
  // radii (the second radius signed by n . a). Caution: for an axis along z the circle's
  // axes come out as zero vectors.
  static bool IntersectCylinderPlane(const st_vector3f& c, const st_vector3f& a, float r,
                                     const st_vector3f& q, const st_vector3f& n,
                                     st_vector3f& centre, st_vector3f& axis1, float& radius1,
                                     st_vector3f& axis2, float& radius2);
  // Common normal and distance of two lines (the distance is exact). Caution: the two points
  // are the true closest points only for unit directions at right angles; otherwise each
  // lies between its line's given point and the true closest point.
  static bool ClosestPointInTwoLine(const st_vector3f& p1, const st_vector3f& d1,
                                    const st_vector3f& p2, const st_vector3f& d2,
                                    st_vector3f& point1, st_vector3f& point2,
                                    st_vector3f& normal, float& distance);
  // acos(a . b), single precision, unclamped (NaN outside [-1, 1]).
  static float RadianOfDihedral(const st_vector3f& a, const st_vector3f& b);
  // Angle in [0, 2 pi) between half-planes meeting at line, given their in-plane unit
  // directions away from the line and their normals.
  static float RadianOfDihedral(const _line& line, const st_vector3f& u1, const st_vector3f& u2,
                                const st_vector3f& na, const st_vector3f& nb);
  // The same for two planes; 0 when they do not intersect.
  static float RadianOfDihedral(const st_vector3f& p1, const st_vector3f& na,
                                const st_vector3f& p2, const st_vector3f& nb);

  // --- Parallel segment and line pairs -------------------------------------------------------
  // Segment A (a0, a1) overlaps segment B (b0, b1, unit direction e) along B's line.
  static bool IsOverlapBetween2ParalledSegement(const st_vector3f& a0, const st_vector3f& a1,
                                                const st_vector3f& aDirection,
                                                const st_vector3f& b0, const st_vector3f& b1,
                                                const st_vector3f& e);
  // Pairs (a, b) that are parallel within angle (degrees), adjacent within distance and
  // overlapping; a must be within refAngle of ref when ref is given. The output is cleared
  // first; sorted by decreasing total length when sort (unstable). Returns the pair count.
  static int GetParallelAndAdjacentLinePair(
      const std::vector<_linesegmentex>& a, const std::vector<_linesegmentex>& b, float angle,
      float distance, const st_vector3f* ref, float refAngle,
      std::vector<std::pair<_linesegmentex, _linesegmentex>>& pairs, bool sort);
  // Line pairs parallel within 20 degrees and adjacent within distance, appended.
  static void GetParallelAndAdjacentLinePair(const std::vector<_line>& a,
                                             const std::vector<_line>& b, float distance,
                                             std::vector<std::pair<_line, _line>>& pairs);
  // Index of the segment parallel to (p, d) within angle (degrees) that lies closest to the
  // line on average; -1 for none.
  static int GetParallelAndAdjacentLine(const std::vector<_linesegmentex>& segments,
                                        const st_vector3f& p, const st_vector3f& d, float angle,
                                        float unused);

  // --- Fitting -------------------------------------------------------------------------------
  // Random-sampling fits. They draw from the one process-wide engine sRandom without a lock:
  // never run them on several threads at once. Each iteration is one pass over all points and
  // the default limits grow as n^2 (line) and n^3 (plane): unfit for large clouds. Null
  // settings use cRANSACParam. A limit is capped at the number of distinct samples, and a
  // count of 0 or below (other than -1) runs nothing. Each prints "iterator cout:<n>" after
  // sampling. True only when a hypothesis was accepted (outputs untouched otherwise); two
  // points (line) or three (plane) give their exact model without sampling.
  static bool FitLineRANSAC(const std::vector<st_vector3f>& points, st_vector3f& point,
                            st_vector3f& direction, const RANSACParam* param);
  static bool FitPlaneRANSAC(const std::vector<st_vector3f>& points, st_vector3f& point,
                             st_vector3f& normal, const RANSACParam* param);
  // Least-squares line of the coordinates against the steepest axis: the point where that
  // axis is 0 and the unit direction. False for fewer than 3 points.
  static bool FitLineLeastSquares(const std::vector<st_vector3f>& points, st_vector3f& point,
                                  st_vector3f& direction);
  // Algebraic circle fit; false (outputs untouched) for an empty list, a failed solve or a
  // radius that is not finite.
  static bool FitCircleLeastSquares(const std::vector<cv::Point_<double>>& points,
                                    cv::Point_<double>& centre, double& radius);
  // Principal axes, largest spread first: exactly 2 (3) axes and values, zeros for the axes
  // fewer points cannot give.
  static void PCA(const std::vector<cv::Point_<double>>& points,
                  std::vector<cv::Vec<double, 2>>& axes, std::vector<double>& values);
  static void PCA(const std::vector<cv::Point3_<double>>& points,
                  std::vector<cv::Vec<double, 3>>& axes, std::vector<double>& values);

  // --- Point-set alignment (R b + t = a; 3 x 3 and 3 x 1 CV_64F) -----------------------------
  // Least squares over n >= 3 pairs of equal lists. Caution: returns a reflection
  // (determinant -1) when that fits best.
  static bool AlignPoints(const std::vector<st_vector3f>& target,
                          const std::vector<st_vector3f>& source, cv::Mat& rotation,
                          cv::Mat& translation);
  // Exact for congruent triples through their edge frames; exactly 3 points each.
  static bool AlignPlanePoints(const std::vector<st_vector3f>& target,
                               const std::vector<st_vector3f>& source, cv::Mat& rotation,
                               cv::Mat& translation);

  // --- Clouds against images, lines and planes (projection in doubles) ----------------------
  // Occupancy image (CV_8UC1, 255 occupied) of the transformed clouds at scale pixels per
  // unit with a border; only points within depthBand of the mean depth when the band exceeds
  // 1e-6. False (outputs but the mean depth untouched) for fewer than 100 points in all.
  static bool PointCloudProjectImage(const std::vector<RIR::PointCloud*>& clouds,
                                     const RIR::Matrix4x4& transform, int border, int scale,
                                     cv::Mat& image, double& meanDepth, int& offsetX,
                                     int& offsetY, float depthBand);
  // Area of the closed footprint at scale 1, in square units; 0 without an image.
  static double CaclPointCloudProjectArea(const std::vector<RIR::PointCloud*>& clouds,
                                          const RIR::Matrix4x4& transform, double unused,
                                          int kernelSize);
  // Appends the ids of the cloud's points that fall on the closed footprint of the clouds.
  static bool DetectOverlapPointsByProjectImage(const RIR::PointCloud& cloud,
                                                const std::vector<RIR::PointCloud*>& clouds,
                                                const RIR::Matrix4x4& transform, int radius,
                                                int scale, std::vector<int>& ids);
  // Extent along the unit direction of the points within distanceLimit of the line (no test
  // for a limit of 1e-6 or less); none gives min 1e8 and max -1e8.
  static void GetPointCloudProjectRange(const RIR::PointCloud& cloud, const st_vector3f& origin,
                                        const st_vector3f& direction, float& min, float& max,
                                        float distanceLimit);
  // The same over the listed points (ids outside the cloud are skipped).
  static void GetPointCloudProjectRange(const RIR::PointCloud& cloud, const std::vector<int>& ids,
                                        const st_vector3f& origin, const st_vector3f& direction,
                                        float& min, float& max, float distanceLimit);
  // 0 no crossing strictly between the ends, 1 crossing along the normal, 2 against it.
  static int ClipSegmentByPlane(const st_vector3f& a, const st_vector3f& b,
                                const st_vector3f& planePoint, const st_vector3f& planeNormal,
                                st_vector3f& crossing);
  // Copies the points within distanceLimit of the plane (in units of |normal|) and, with an
  // axis, with p . axis in [axisMin, axisMax]; colours are not copied.
  static bool FilterPointCloudByPlaneWithLimit(const RIR::PointCloud& source,
                                               RIR::PointCloud& destination,
                                               const RIR::Vector3& planePoint,
                                               const RIR::Vector3& planeNormal,
                                               int distanceLimit, const RIR::Vector3* axis,
                                               float axisMin, float axisMax);
  // Deletes the points on or behind the plane; false only when the deletion fails.
  static bool ClipPointCloudByPlane(RIR::PointCloud& cloud, std::vector<int>& removedIds,
                                    std::vector<int>* idsBeforeDeletion,
                                    const RIR::Vector3& planePoint,
                                    const RIR::Vector3& planeNormal);
  // Samples the polyline every spacing, appended to the result after the first point and
  // followed by the last; fewer than two points, or a spacing of 0 or less, make the result a
  // copy. Returns the result's point count.
  static int ResamplePoints(const std::vector<st_vector3f>& polyline, float spacing,
                            std::vector<st_vector3f>& result);

  // --- Contours, point merging and density ---------------------------------------------------
  // Cuts notches of one or two edges shorter than minLength between edges longer than
  // ratio x minLength. Returns the result's point count; 0 (result untouched) below 4 points.
  static int DenoiseContours(const std::vector<cv::Point>& contour, std::vector<cv::Point>& result,
                             int minLength, float ratio);
  // The first list plus the points of the second that have no point of the first within the
  // radius.
  static void MergePoints(const std::vector<st_vector3f>& first,
                          const std::vector<st_vector3f>& second, float radius,
                          std::vector<st_vector3f>& result);
  // Lower median distance to the k - 1 nearest others over every step-th point; 0 when it
  // cannot be measured (fewer than 2 points; from 3 points on, k below 2).
  static float CalcDensity(const std::vector<st_vector3f>& points, int k, int step);
  // Scales the 2D vector to unit length; one of length 1e-6 or less gets x = 1 (y kept).
  static void Normalize(cv::Vec<float, 2>& v);

  // Least-squares plane a x + b y + c z = d through the points (not through the origin):
  // solves S p = (Sx, Sy, Sz) with S the second-moment sums, then (a, b, c) = p / |p| and
  // d = 1 / |p|. False for fewer than 4 points or a singular system (outputs untouched), and
  // for |p| <= 1e-6 (unnormalised values written). A given record receives the nine sums.
  static bool FitPlaneLeastSquares(const std::vector<st_vector3f>& points, double& a, double& b,
                                   double& c, double& d, _plane_param* record = nullptr);
  // The same fit from the stored sums of the listed records (an empty list gives false).
  static bool FitPlaneLeastSquares(std::vector<_plane_param>& records,
                                   const std::vector<int>& indices, double& a, double& b,
                                   double& c, double& d);
  // Point-list fit giving the unit normal and the plane's point nearest to the origin.
  static bool FitPlaneLeastSquares(const std::vector<st_vector3f>& points, st_vector3f& point,
                                   st_vector3f& normal);
};

// Default settings of the random-sampling fits: derived count, threshold 1, ratio 0.3.
extern const Geometry::RANSACParam cRANSACParam;
// The random-sampling fits' engine: std::minstd_rand seeded with 1, never reseeded.
extern std::minstd_rand sRandom;

}  // namespace QN
