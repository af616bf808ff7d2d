/*
 * Builds neighbourhood descriptors for 3-D marker sets and registers one set onto another. match
 * drives the alignment: MatchMarks scores marker pairs by how many of their inter-marker distances
 * agree, pairs them greedily and prunes pairs whose mutual distances disagree. getRT then fits a
 * rigid transform by lining up the principal axes of the paired points, and match keeps the fit in
 * mTransform only if it is a proper rotation. getFeatures is independent of matching except that
 * it sets mMinCount, the pair count match later requires.
 */
#include "scan/markers/MarkPoint.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "scan/markers/detail/DistanceScore.h"

namespace QN {

namespace {

// Distances below this count as zero: the diagonal of a distance row and coincident markers add
// nothing to a count.
constexpr float kZeroDistance = 0.000001f;
constexpr float kScoreTolerance = 1.0f;
constexpr int kLeastScore = 4;
// Two pairs disagree when one of their distances differs between the sets by more than this.
constexpr double kConsistency = 2.0;

// offsets must not be empty, since the covariance divides by their count; every caller passes at
// least the marker itself.
MarkFeature Describe(int index, const std::vector<cv::Point3d>& offsets, const cv::Point3d& centroid,
                     std::vector<IdInfor> neighbours) {
  MarkFeature f;
  f.index = index;
  f.neighbours = std::move(neighbours);
  const int m = static_cast<int>(offsets.size());
  cv::Mat centred(m, 3, CV_64F);
  for (int r = 0; r < m; ++r) {
    centred.at<double>(r, 0) = offsets[r].x - centroid.x;
    centred.at<double>(r, 1) = offsets[r].y - centroid.y;
    centred.at<double>(r, 2) = offsets[r].z - centroid.z;
  }
  const cv::Mat cov = centred.t() * centred / m;
  cv::Mat w;
  // The covariance is symmetric positive semi-definite, so its singular values are its eigenvalues
  // (variances along the principal axes), largest first.
  cv::SVD::compute(cov, w, cv::SVD::NO_UV);
  for (int k = 0; k < 3; ++k) f.spread[k] = std::sqrt(w.at<double>(k));
  return f;
}

double Length(const cv::Point3d& p) { return std::sqrt(p.dot(p)); }

int Sign(double v) { return (v > 0) - (v < 0); }

// A reflection has determinant -1, and a sign block in getRT that still holds a zero gives
// determinant 0, so both fail here.
bool IsRotation(const cv::Mat& t) {
  const cv::Mat r = t(cv::Rect(0, 0, 3, 3));
  if (std::fabs(cv::determinant(r) - 1.0) > 1e-6) return false;
  return cv::norm(r * r.t() - cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF) <= 1e-6;
}

}  // namespace

bool compareY(const cv::Point3d& a, const cv::Point3d& b) { return a.y < b.y; }
bool less_ID(const IdInfor& a, const IdInfor& b) { return a.distance < b.distance; }
bool less_key(const cv::KeyPoint& a, const cv::KeyPoint& b) { return a.pt.y < b.pt.y; }
bool less_key2(const cv::KeyPoint& a, const cv::KeyPoint& b) { return a.pt.x < b.pt.x; }

void MarkPoint::CalPointDistance(const std::vector<cv::Point3d>& markers, cv::Mat& distances) {
  const int n = static_cast<int>(markers.size());
  distances.create(n, n, CV_32F);
  for (int i = 0; i < n; ++i) {
    float* row = distances.ptr<float>(i);
    for (int j = 0; j < n; ++j) row[j] = static_cast<float>(Length(markers[i] - markers[j]));
  }
}

int MarkPoint::CalMatchedDistanceNum(cv::Mat a, cv::Mat b, float tolerance) {
  if (a.empty() || b.empty()) return 0;
  const float* x = a.ptr<float>(0);
  const float* y = b.ptr<float>(0);
  int count = 0;
  for (int i = 0; i < a.cols; ++i) {
    if (std::fabs(x[i]) < kZeroDistance) continue;
    for (int j = 0; j < b.cols; ++j) {
      if (std::fabs(y[j]) < kZeroDistance) continue;
      if (std::fabs(x[i] - y[j]) < tolerance) ++count;
    }
  }
  return count;
}

void MarkPoint::getFeatures(double radius, int pointCount) {
  mFeatureMaps.clear();
  mMinCount = pointCount;
  const int n = static_cast<int>(mPoints.size());
  for (int i = 0; i < n; ++i) {
    std::vector<cv::Point3d> offsets{cv::Point3d(0, 0, 0)};
    std::vector<IdInfor> neighbours;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const cv::Point3d d = mPoints[j] - mPoints[i];
      if (d.dot(d) <= radius * radius) {
        offsets.push_back(d);
        neighbours.push_back({j, Length(d)});
      }
    }
    const int m = static_cast<int>(offsets.size());
    // Example: pointCount 4 needs at least three neighbours within radius. Markers without enough
    // get no entry, so positions in mFeatureMaps can differ from marker indices (feature.index
    // keeps the marker's).
    if (m < pointCount) continue;
    cv::Point3d centroid(0, 0, 0);
    for (const cv::Point3d& o : offsets) centroid += o;
    centroid *= 1.0 / m;
    std::sort(neighbours.begin(), neighbours.end(), less_ID);

    MarkFeatureMap map;
    map.radius = radius;
    map.feature = Describe(i, offsets, centroid, neighbours);
    map.feature.centroidDistance = Length(centroid);
    // Otherwise m > pointCount guarantees at least pointCount neighbours, so taking the pointCount
    // - 1 nearest stays in range.
    if (m == pointCount) {
      map.subFeatures[pointCount] = map.feature;
    } else {
      // Marker i and its pointCount - 1 nearest neighbours, in absolute positions.
      std::vector<IdInfor> nearest(neighbours.begin(), neighbours.begin() + (pointCount - 1));
      std::vector<cv::Point3d> points;
      for (const IdInfor& nb : nearest) points.push_back(mPoints[nb.id]);
      points.push_back(mPoints[i]);
      cv::Point3d c(0, 0, 0);
      for (const cv::Point3d& p : points) c += p;
      c *= 1.0 / pointCount;
      MarkFeature sub = Describe(i, points, c, std::move(nearest));
      sub.centroidDistance = Length(mPoints[i] - c);
      map.subFeatures[pointCount] = std::move(sub);
    }
    mFeatureMaps.push_back(std::move(map));
  }
}

int MarkPoint::MatchMarks(const std::vector<cv::Point3d>& a, const std::vector<cv::Point3d>& b,
                          std::vector<cv::Point3d>& pairedA, std::vector<cv::Point3d>& pairedB) {
  cv::Mat da, db;
  CalPointDistance(a, da);
  CalPointDistance(b, db);
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  // PrepareRow drops the zero entries and sorts what is left. This lets CountMatched count the
  // pairs within tolerance in one merge pass rather than CalMatchedDistanceNum's all-pairs loop.
  std::vector<detail::ScoreRow> rowsA(n), rowsB(m);
  for (int i = 0; i < n; ++i) rowsA[i] = detail::PrepareRow(da.ptr<float>(i), n);
  for (int j = 0; j < m; ++j) rowsB[j] = detail::PrepareRow(db.ptr<float>(j), m);

  std::vector<int> score(static_cast<size_t>(n) * m);
  int best = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      // A score counts distance pairs, not distinct distances: one distance within 1.0 of two
      // distances in b adds 2.
      const int s = detail::CountMatched(rowsA[i], rowsB[j], kScoreTolerance);
      score[static_cast<size_t>(i) * m + j] = s;
      best = std::max(best, s);
    }

  std::vector<int> freeA(n), freeB(m);
  for (int i = 0; i < n; ++i) freeA[i] = i;
  for (int j = 0; j < m; ++j) freeB[j] = j;
  std::vector<std::pair<int, int>> pairs;
  // All free pairs at the round's score are collected before any marker is taken. Example:
  // score(0,0) = score(0,1) = best pairs marker 0 of a with both b markers.
  for (int s = best; s >= kLeastScore; --s) {
    if (freeA.empty() || freeB.empty()) break;
    std::vector<std::pair<int, int>> candidates;
    for (const int i : freeA)
      for (const int j : freeB)
        if (score[static_cast<size_t>(i) * m + j] == s) candidates.emplace_back(i, j);
    for (const auto& c : candidates) {
      freeA.erase(std::remove(freeA.begin(), freeA.end(), c.first), freeA.end());
      freeB.erase(std::remove(freeB.begin(), freeB.end(), c.second), freeB.end());
      pairs.push_back(c);
    }
  }

  pairedA.clear();
  pairedB.clear();
  for (const auto& p : pairs) {
    pairedA.push_back(a[p.first]);
    pairedB.push_back(b[p.second]);
  }

  // Drop the pair that disagrees with the most others until all distances agree.
  while (!pairedA.empty()) {
    cv::Mat pa, pb, diff, bad;
    CalPointDistance(pairedA, pa);
    CalPointDistance(pairedB, pb);
    cv::absdiff(pa, pb, diff);
    // bad(r, c) is 1 where pairs r and c disagree, else 0. Two pairs sharing a marker of a have
    // distance 0 there, so they disagree whenever their b markers are over 2.0 apart.
    cv::threshold(diff, bad, kConsistency, 1.0, cv::THRESH_BINARY);
    int worst = -1;
    double worstSum = 0;
    for (int r = 0; r < bad.rows; ++r) {
      const double sum = cv::sum(bad.row(r))[0];
      // Strictly greater: ties drop the lowest pair index, and a row without disagreement is never
      // chosen.
      if (sum > worstSum) {
        worstSum = sum;
        worst = r;
      }
    }
    if (worst < 0) break;
    pairedA.erase(pairedA.begin() + worst);
    pairedB.erase(pairedB.begin() + worst);
  }
  return static_cast<int>(pairedA.size());
}

double MarkPoint::getRT(const cv::Mat& source, const cv::Mat& target, cv::Mat& transform) {
  const int n = source.cols;
  const cv::Mat ones = cv::Mat::ones(n, 1, CV_64F);
  // Summing homogeneous columns puts N in the fourth element, so dividing gives centroids with
  // fourth element 1 and centred columns with a zero fourth row.
  cv::Mat cp = source * ones, cq = target * ones;
  cp /= cp.at<double>(3);
  cq /= cq.at<double>(3);
  cv::Mat pc = source - cv::repeat(cp, 1, n), qc = target - cv::repeat(cq, 1, n);

  cv::Mat w, u, vp, vq;
  // Only the matrices of right singular vectors are kept. Each of their rows is a principal axis,
  // largest spread first, so the two sets' axes pair up by rank but only up to sign.
  cv::SVD::compute(pc * pc.t(), w, u, vp);
  cv::SVD::compute(qc * qc.t(), w, u, vq);

  // A marker far enough out along two principal axes tells the axes' directions apart.
  cv::Mat p, q;
  // The first pair clearing 1.0 on at least two target axes decides the signs; if none does, the
  // last column's projections are used. Example: q = (5, -3, 0.2) and p = (5, 3, 0.1) give signs
  // (1, -1, 0).
  for (int i = 0; i < n; ++i) {
    p = vp * pc.col(i);
    q = vq * qc.col(i);
    int clear = 0;
    for (int k = 0; k < 3; ++k) clear += std::fabs(q.at<double>(k)) > 1.0;
    if (clear >= 2) break;
  }
  cv::Mat s = cv::Mat::eye(4, 4, CV_64F);
  for (int k = 0; k < 3; ++k) {
    const double qk = q.at<double>(k);
    s.at<double>(k, k) = std::fabs(qk) > 1.0 ? Sign(p.at<double>(k)) * Sign(qk) : 0.0;
  }
  double& s0 = s.at<double>(0, 0);
  double& s1 = s.at<double>(1, 1);
  double& s2 = s.at<double>(2, 2);
  // The first unclear axis takes the product of the other two, so the sign block has determinant
  // 1. In the example, s2 = 1 * -1 = -1.
  if (std::fabs(s0) < 0.5)
    s0 = s1 * s2;
  else if (std::fabs(s1) < 0.5)
    s1 = s2 * s0;
  else if (std::fabs(s2) < 0.5)
    s2 = s0 * s1;

  transform = vq.t() * s * vp;
  // The mean residual of the rotation alone equals the target centroid minus the rotated source
  // centroid.
  const cv::Mat t = (target - transform * source) * ones / n;
  for (int r = 0; r < 3; ++r) transform.at<double>(r, 3) = t.at<double>(r);
  const cv::Mat e = transform * source - target;
  return std::sqrt(cv::trace(e.t() * e)[0] / n);
}

double MarkPoint::match(const MarkPoint& other) {
  std::vector<cv::Point3d> pairedOther, pairedThis;
  // other goes first, so the fit maps this set's paired markers onto other's.
  const int count = MatchMarks(other.mPoints, mPoints, pairedOther, pairedThis);
  if (count < mMinCount || count < 1) return -1;
  cv::Mat source = cv::Mat::ones(4, count, CV_64F), target = cv::Mat::ones(4, count, CV_64F);
  for (int i = 0; i < count; ++i) {
    source.at<double>(0, i) = pairedThis[i].x;
    source.at<double>(1, i) = pairedThis[i].y;
    source.at<double>(2, i) = pairedThis[i].z;
    target.at<double>(0, i) = pairedOther[i].x;
    target.at<double>(1, i) = pairedOther[i].y;
    target.at<double>(2, i) = pairedOther[i].z;
  }
  cv::Mat transform = cv::Mat::eye(4, 4, CV_64F);
  const double residual = getRT(source, target, transform);
  // Guessed axis signs can give a reflection or a collapsed axis; neither is a pose.
  if (!IsRotation(transform)) return -1;
  mTransform = transform;
  return residual;
}

void MarkPoint::transformMarkPoints(const cv::Mat& transform) {
  const cv::Matx44d t(transform);
  for (cv::Point3d& p : mPoints) {
    const cv::Vec4d r = t * cv::Vec4d(p.x, p.y, p.z, 1.0);
    p = cv::Point3d(r[0], r[1], r[2]);
  }
}

}  // namespace QN
