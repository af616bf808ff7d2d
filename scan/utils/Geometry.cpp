/*
 * Fits a least-squares plane from nine point sums (the second moments and the coordinate sums),
 * and renormalises a 2D vector. The point-list form accumulates the sums and can store them in a
 * _plane_param. The record-list form adds up stored sums, so several blocks can be fitted together
 * without their points. Both forms pass the sums to SolvePlane, which finds the plane p . x = 1
 * and scales it to a unit normal and a distance.
 */
#include "scan/utils/Geometry.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

struct Sums {
  double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0, x = 0, y = 0, z = 0;
};

// Steps shared by every form: solve the moment system, normalise.
bool SolvePlane(const Sums& s, double& a, double& b, double& c, double& d) {
  // Solving S p = sum of the points minimises the squared misfits of p . x_i = 1. For points on a
  // plane through the origin, S times its normal is zero, so S is singular and the solve fails.
  double m[9] = {s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz};
  double r[3] = {s.x, s.y, s.z};
  double p[3] = {0, 0, 0};
  try {
    // The Mats wrap the local arrays, so the solution lands in p.
    cv::Mat lhs(3, 3, CV_64F, m), rhs(3, 1, CV_64F, r), sol(3, 1, CV_64F, p);
    if (!cv::solve(lhs, rhs, sol, cv::DECOMP_LU)) return false;
  } catch (const cv::Exception& e) {
    QN_LOG_ERROR("FitPlane exception:%s", e.what());
    return false;
  }
  const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  a = p[0];
  b = p[1];
  c = p[2];
  d = length;
  // The unnormalised values are written before this test, and the negated comparison also rejects
  // a NaN length.
  if (!(length > FLOAT_MIN)) return false;
  a = p[0] / length;
  b = p[1] / length;
  c = p[2] / length;
  // Points on z = 2 give p = (0, 0, 0.5), so |p| = 0.5, the normal is (0, 0, 1) and d = 2.
  d = 1.0 / length;
  return true;
}

}  // namespace

void Geometry::Normalize(cv::Vec<float, 2>& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (length > FLOAT_MIN) {
    const float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
  } else {
    v[0] = 1.0f;
  }
}

bool Geometry::FitPlaneLeastSquares(const std::vector<st_vector3f>& points, double& a, double& b,
                                    double& c, double& d, _plane_param* record) {
  // Three points would fix a plane, but fewer than four are refused, and then the record is not
  // filled.
  if (points.size() < 4) return false;
  Sums s;
  for (const st_vector3f& p : points) {
    s.xx += p.x * p.x;
    s.yy += p.y * p.y;
    s.zz += p.z * p.z;
    s.xy += p.x * p.y;
    s.xz += p.x * p.z;
    s.yz += p.y * p.z;
    s.x += p.x;
    s.y += p.y;
    s.z += p.z;
  }
  if (record) {
    record->sxx = s.xx;
    record->syy = s.yy;
    record->szz = s.zz;
    record->sxy = s.xy;
    record->sxz = s.xz;
    record->syz = s.yz;
    record->sx = s.x;
    record->sy = s.y;
    record->sz = s.z;
  }
  return SolvePlane(s, a, b, c, d);
}

bool Geometry::FitPlaneLeastSquares(std::vector<_plane_param>& records,
                                    const std::vector<int>& indices, double& a, double& b,
                                    double& c, double& d) {
  Sums s;
  for (int i : indices) {
    // at() throws std::out_of_range for a bad index rather than reading past the end.
    const _plane_param& r = records.at(static_cast<size_t>(i));
    s.xx += r.sxx;
    s.yy += r.syy;
    s.zz += r.szz;
    s.xy += r.sxy;
    s.xz += r.sxz;
    s.yz += r.syz;
    s.x += r.sx;
    s.y += r.sy;
    s.z += r.sz;
  }
  return SolvePlane(s, a, b, c, d);
}

bool Geometry::FitPlaneLeastSquares(const std::vector<st_vector3f>& points, st_vector3f& point,
                                    st_vector3f& normal) {
  double a, b, c, d;
  if (!FitPlaneLeastSquares(points, a, b, c, d, nullptr)) return false;
  normal = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)};
  // With a unit normal and n . x = d, d times the normal is the plane's point nearest the origin,
  // for example (0, 0, 2).
  point = {static_cast<float>(d * a), static_cast<float>(d * b), static_cast<float>(d * c)};
  return true;
}

}  // namespace QN
