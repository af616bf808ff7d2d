// Line, plane and circle fits and principal axes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <utility>

#include <opencv2/core.hpp>

#include "scan/utils/Geometry.h"
#include "scan/utils/detail/Vec3f.h"

namespace QN {

using namespace vec3f;

const Geometry::RANSACParam cRANSACParam = {-1, 1.0f, 0.3f};
std::minstd_rand sRandom;

namespace {

// The iteration limit of a random-sampling fit: the given count, or for -1 the derived one
// (64-bit, low 31 bits kept); capped at the number of distinct samples. 0 runs nothing.
int64_t IterationLimit(int32_t given, uint64_t derived, uint64_t distinct) {
  uint64_t limit;
  if (given == -1) {
    limit = derived & 0x7fffffffULL;
  } else if (given <= 0) {
    return 0;
  } else {
    limit = static_cast<uint64_t>(given);
  }
  return static_cast<int64_t>(std::min(limit, distinct));
}

// Consecutive draws that find no new sample before the sampling gives up: the engine may
// never reach the last unseen samples of a small set.
constexpr int kMaxRedraws = 100000;

int Draw(int n) { return static_cast<int>(sRandom() % static_cast<uint32_t>(n)); }

// The sampling loop of both fits: up to limit iterations, each drawing a new hypothesis
// (draw gives false when none can be found) and counting its inliers (strictly above the
// ratio accepts it). Prints the iteration count; true with the accepted hypothesis.
template <class Hypothesis, class Draw, class Count>
bool Sample(int64_t limit, int n, float inlierRatio, Draw draw, Count count,
            Hypothesis& accepted) {
  int64_t iteration = 0;
  bool found = false;
  for (; iteration < limit; ++iteration) {
    Hypothesis h;
    if (!draw(h)) break;
    if (static_cast<float>(count(h)) / static_cast<float>(n) > inlierRatio) {
      accepted = h;
      found = true;
      break;
    }
  }
  std::cout << "iterator cout:" << (found ? iteration : limit) << "\n" << std::flush;
  return found;
}

struct Hypothesis {
  st_vector3f point, vector;
};

}  // namespace

bool Geometry::FitLineRANSAC(const std::vector<st_vector3f>& points, st_vector3f& point,
                             st_vector3f& direction, const RANSACParam* param) {
  const int n = static_cast<int>(points.size());
  if (n < 2) return false;
  if (n == 2) {
    point = points[0];
    direction = Normalised(Sub(points[1], points[0]));
    return true;
  }
  const RANSACParam& p = param ? *param : cRANSACParam;
  const uint64_t un = static_cast<uint64_t>(n);
  const uint64_t pairs = un * (un - 1) / 2;
  const int64_t limit = IterationLimit(p.iterationCount, un * (un - 1) / 4, pairs);
  if (limit == 0) return false;
  const float sq = p.distanceThreshold * p.distanceThreshold;
  std::set<std::pair<int, int>> drawn;
  auto draw = [&](Hypothesis& h) {
    for (int attempt = 0; attempt < kMaxRedraws && drawn.size() < pairs; ++attempt) {
      const int i = Draw(n), j = Draw(n);
      if (i == j) continue;
      if (drawn.insert(std::make_pair(std::min(i, j), std::max(i, j))).second) {
        h.point = points[std::min(i, j)];
        h.vector = Normalised(Sub(points[std::max(i, j)], h.point));
        return true;
      }
    }
    return false;
  };
  auto count = [&](const Hypothesis& h) {
    int inliers = 0;
    for (const st_vector3f& q : points) {
      const st_vector3f off = Sub(q, Foot(q, h.point, h.vector));
      if (Dot(off, off) < sq) ++inliers;
    }
    return inliers;
  };
  Hypothesis best;
  if (!Sample(limit, n, p.inlierRatio, draw, count, best)) return false;
  point = best.point;
  direction = best.vector;
  return true;
}

bool Geometry::FitPlaneRANSAC(const std::vector<st_vector3f>& points, st_vector3f& point,
                              st_vector3f& normal, const RANSACParam* param) {
  const int n = static_cast<int>(points.size());
  if (n < 3) return false;
  if (n == 3) {
    point = points[0];
    normal = Normalised(Cross(Sub(points[1], points[0]), Sub(points[2], points[1])));
    return true;
  }
  const RANSACParam& p = param ? *param : cRANSACParam;
  const uint64_t un = static_cast<uint64_t>(n);
  const uint64_t triples = un * (un - 1) * (un - 2) / 6;
  const int64_t limit =
      IterationLimit(p.iterationCount, un * (un - 1) * (un - 2) / 12, triples);
  if (limit == 0) return false;
  // Sorted triples seen so far: sum of all three, then sum of the first two, to the first.
  // A later triple with the same two sums replaces an earlier one, which may come again.
  std::map<int, std::map<int, int>> drawn;
  auto draw = [&](Hypothesis& h) {
    for (int attempt = 0; attempt < kMaxRedraws; ++attempt) {
      int idx[3];
      for (int& v : idx) v = Draw(n);
      std::sort(idx, idx + 3);
      if (idx[0] == idx[1] || idx[1] == idx[2]) continue;
      auto outer = drawn.find(idx[0] + idx[1] + idx[2]);
      if (outer != drawn.end()) {
        auto inner = outer->second.find(idx[0] + idx[1]);
        if (inner != outer->second.end() && inner->second == idx[0]) continue;
      }
      drawn[idx[0] + idx[1] + idx[2]][idx[0] + idx[1]] = idx[0];
      h.point = points[idx[0]];
      h.vector =
          Normalised(Cross(Sub(points[idx[1]], h.point), Sub(points[idx[2]], points[idx[1]])));
      return true;
    }
    return false;
  };
  auto count = [&](const Hypothesis& h) {
    int inliers = 0;
    for (const st_vector3f& q : points) {
      if (std::fabs(Dot(Sub(q, h.point), h.vector)) < p.distanceThreshold) ++inliers;
    }
    return inliers;
  };
  Hypothesis best;
  if (!Sample(limit, n, p.inlierRatio, draw, count, best)) return false;
  point = best.point;
  normal = best.vector;
  return true;
}

namespace {

struct LineSums {
  double ut = 0, u = 0, vt = 0, v = 0, tt = 0, t = 0;
};

// The least-squares sums of axis U and V against axis T (0 x, 1 y, 2 z): products in floats,
// sums in doubles. Kept out of line: inlined, the sums live across the caller's calls and the
// compiler keeps them in memory through the loop.
template <int U, int V, int T>
[[gnu::noinline]] LineSums SumLine(const std::vector<st_vector3f>& points) {
  double ut = 0, u = 0, vt = 0, v = 0, tt = 0, t = 0;
  for (const st_vector3f& q : points) {
    const float c[3] = {q.x, q.y, q.z};
    ut += c[U] * c[T];
    u += c[U];
    vt += c[V] * c[T];
    v += c[V];
    tt += c[T] * c[T];
    t += c[T];
  }
  LineSums s;
  s.ut = ut, s.u = u, s.vt = vt, s.v = v, s.tt = tt, s.t = t;
  return s;
}

}  // namespace

bool Geometry::FitLineLeastSquares(const std::vector<st_vector3f>& points, st_vector3f& point,
                                   st_vector3f& direction) {
  const size_t n = points.size();
  if (n < 3) return false;
  st_vector3f lo = points[0], hi = points[0];
  for (const st_vector3f& q : points) {
    lo.x = std::min(lo.x, q.x);
    lo.y = std::min(lo.y, q.y);
    lo.z = std::min(lo.z, q.z);
    hi.x = std::max(hi.x, q.x);
    hi.y = std::max(hi.y, q.y);
    hi.z = std::max(hi.z, q.z);
  }
  const float ex = std::max(0.0f, hi.x - lo.x), ey = hi.y - lo.y, ez = hi.z - lo.z;
  // Axis ids: 0 x, 1 y, 2 z; t the parameter axis, u and v the fitted ones.
  int t, u, v;
  if (ez >= std::max(ex, ey)) {
    t = 2, u = 0, v = 1;
  } else if (ey >= ex) {
    t = 1, u = 0, v = 2;
  } else {
    t = 0, u = 2, v = 1;
  }
  LineSums sums;
  if (t == 2) {
    sums = SumLine<0, 1, 2>(points);
  } else if (t == 1) {
    sums = SumLine<0, 2, 1>(points);
  } else {
    sums = SumLine<2, 1, 0>(points);
  }
  const double sut = sums.ut, su = sums.u, svt = sums.vt, sv = sums.v, stt = sums.tt,
               st = sums.t;
  cv::Mat b(2, 2, CV_64F), tm(2, 2, CV_64F);
  b.at<double>(0, 0) = sut;
  b.at<double>(0, 1) = su;
  b.at<double>(1, 0) = svt;
  b.at<double>(1, 1) = sv;
  tm.at<double>(0, 0) = stt;
  tm.at<double>(0, 1) = st;
  tm.at<double>(1, 0) = st;
  tm.at<double>(1, 1) = static_cast<double>(n);
  const cv::Mat k = b * tm.inv(cv::DECOMP_LU);
  const double ku = k.at<double>(0, 0), cu = k.at<double>(0, 1);
  const double kv = k.at<double>(1, 0), cv_ = k.at<double>(1, 1);
  const double len = std::sqrt(ku * ku + kv * kv + 1.0);
  float p[3], d[3];
  p[u] = static_cast<float>(cu);
  p[v] = static_cast<float>(cv_);
  p[t] = 0.0f;
  d[u] = static_cast<float>(ku / len);
  d[v] = static_cast<float>(kv / len);
  d[t] = static_cast<float>(1.0 / len);
  point = {p[0], p[1], p[2]};
  direction = {d[0], d[1], d[2]};
  return true;
}

bool Geometry::FitCircleLeastSquares(const std::vector<cv::Point_<double>>& points,
                                     cv::Point_<double>& centre, double& radius) {
  if (points.empty()) return false;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxxx = 0, syyy = 0, sxyy = 0, sxxy = 0;
  for (const cv::Point_<double>& q : points) {
    sx += q.x;
    sy += q.y;
    sxx += q.x * q.x;
    syy += q.y * q.y;
    sxy += q.x * q.y;
    sxxx += q.x * q.x * q.x;
    syyy += q.y * q.y * q.y;
    sxyy += q.x * q.y * q.y;
    sxxy += q.x * q.x * q.y;
  }
  const double n = static_cast<double>(points.size());
  const cv::Matx33d a(sxx, sxy, sx, sxy, syy, sy, sx, sy, n);
  const cv::Vec3d b(-(sxxx + sxyy), -(sxxy + syyy), -(sxx + syy));
  cv::Vec3d def;
  // A singular system (fewer than three points off one line) has no circle.
  if (!cv::solve(a, b, def, cv::DECOMP_LU)) return false;
  const double r = std::sqrt(def[0] * def[0] + def[1] * def[1] - 4.0 * def[2]) / 2.0;
  if (!std::isfinite(r)) return false;
  centre = cv::Point_<double>(-def[0] / 2.0, -def[1] / 2.0);
  radius = r;
  return true;
}

namespace {

// Principal axes of n x d data, padded with zeros to exactly d axes and values.
template <int D>
void PrincipalAxes(const cv::Mat& data, std::vector<cv::Vec<double, D>>& axes,
                   std::vector<double>& values) {
  axes.assign(D, cv::Vec<double, D>::all(0.0));
  values.assign(D, 0.0);
  if (data.rows == 0) return;
  cv::PCA pca(data, cv::Mat(), cv::PCA::DATA_AS_ROW, 0);
  const int count = std::min(D, pca.eigenvectors.rows);
  for (int k = 0; k < count; ++k) {
    for (int c = 0; c < D; ++c) axes[k][c] = pca.eigenvectors.at<double>(k, c);
    values[k] = pca.eigenvalues.at<double>(k, 0);
  }
}

}  // namespace

void Geometry::PCA(const std::vector<cv::Point_<double>>& points,
                   std::vector<cv::Vec<double, 2>>& axes, std::vector<double>& values) {
  cv::Mat data(static_cast<int>(points.size()), 2, CV_64F);
  for (int i = 0; i < data.rows; ++i) {
    data.at<double>(i, 0) = points[i].x;
    data.at<double>(i, 1) = points[i].y;
  }
  PrincipalAxes<2>(data, axes, values);
}

void Geometry::PCA(const std::vector<cv::Point3_<double>>& points,
                   std::vector<cv::Vec<double, 3>>& axes, std::vector<double>& values) {
  cv::Mat data(static_cast<int>(points.size()), 3, CV_64F);
  for (int i = 0; i < data.rows; ++i) {
    data.at<double>(i, 0) = points[i].x;
    data.at<double>(i, 1) = points[i].y;
    data.at<double>(i, 2) = points[i].z;
  }
  PrincipalAxes<3>(data, axes, values);
}

}  // namespace QN
