// Contour notch removal, point-list merging and point spacing.

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "scan/utils/Geometry.h"

namespace QN {

namespace {

// Differences are taken in double so that large int coordinates cannot overflow before squaring.
float EdgeLength(const cv::Point& a, const cv::Point& b) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

double Distance(const cv::Point2f& q, const cv::Point& p) {
  const double dx = static_cast<double>(q.x) - p.x, dy = static_cast<double>(q.y) - p.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

int Geometry::DenoiseContours(const std::vector<cv::Point>& contour,
                              std::vector<cv::Point>& result, int minLength, float ratio) {
  // Fewer than four points return 0 and leave result untouched.
  const int n = static_cast<int>(contour.size());
  if (n < 4) return 0;
  // A contour passed as its own result is read from a copy.
  const std::vector<cv::Point> P(contour);
  // Wraps any index, negatives included: at(-1) is n-1 and at(n+1) is 1.
  auto at = [n](int k) { return ((k % n) + n) % n; };
  // len[k] is the edge from P[k - 1] to P[k]; a marked edge gets -1.
  std::vector<float> len(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) len[k] = EdgeLength(P[at(k - 1)], P[k]);
  const float L = static_cast<float>(minLength);
  const float T = ratio * L;
  std::vector<bool> marked(static_cast<size_t>(n), false);
  auto mark = [&](int k) {
    marked[at(k)] = true;
    len[at(k)] = -1.0f;
  };
  // A short edge (below minLength) is marked only when both neighbouring edges exceed
  // ratio*minLength; two short edges in a row are marked together when the edges around the pair
  // are long. With minLength 10 and ratio 2, lengths 30, 5, 25 mark the 5. A marked length becomes
  // -1, so it never counts as a long neighbour, and the jump of 3 or 4 passes the edges just
  // examined.
  for (int k = 0; k < n;) {
    if (!(len[k] < L)) {
      ++k;
      continue;
    }
    if (len[at(k + 1)] < L) {
      if (len[at(k - 1)] > T && len[at(k + 2)] > T) {
        mark(k);
        mark(k + 1);
      }
      k += 4;
    } else {
      if (len[at(k + 1)] > T && len[at(k - 1)] > T) mark(k);
      k += 3;
    }
  }
  // A run of marked edges i..m drops points P[i]..P[m]; the edge A-B before the run and the edge
  // C-D after it are extended to meet at q.
  result.clear();
  bool skipLast = false;
  for (int i = 0; i < n;) {
    if (!marked[i]) {
      if (!(skipLast && i == n - 1)) result.push_back(P[i]);
      ++i;
      continue;
    }
    int m = i;
    while (m + 1 < n && marked[m + 1]) ++m;
    const cv::Point& A = P[at(i - 2)];
    const cv::Point& B = P[at(i - 1)];
    const cv::Point& C = P[m];
    const cv::Point& D = P[at(m + 1)];
    const float lb = len[at(i - 1)];
    const cv::Point2f u((B.x - A.x) / lb, (B.y - A.y) / lb);
    const float ld = EdgeLength(C, D);
    const cv::Point2f v((D.x - C.x) / ld, (D.y - C.y) / ld);
    const float cross = u.x * v.y - u.y * v.x;
    // Nearly parallel lines push nothing, so the whole run is dropped and B stays as it was.
    if (std::fabs(cross) > FLOAT_MIN) {
      const float c1 = A.x * u.y - A.y * u.x;
      const float c2 = C.x * v.y - C.y * v.x;
      const cv::Point2f q((c2 * u.x - c1 * v.x) / cross, (c2 * u.y - c1 * v.y) / cross);
      const bool near = Distance(q, A) < T || Distance(q, B) < T || Distance(q, C) < T ||
                        Distance(q, D) < T;
      // q replaces B, the last point pushed, only when it lies within ratio*minLength of one of
      // the four points; if the run starts at 0, B is P[n-1] and skipLast keeps that point out at
      // the end instead. A far q keeps C and the corner stays.
      if (near) {
        if (!result.empty()) {
          result.pop_back();
        } else {
          skipLast = true;
        }
        // nearbyint rounds halves to even in the default rounding mode.
        result.emplace_back(static_cast<int>(std::nearbyint(q.x)),
                            static_cast<int>(std::nearbyint(q.y)));
      } else {
        result.push_back(C);
      }
    }
    i = m + 1;
  }
  return static_cast<int>(result.size());
}

void Geometry::MergePoints(const std::vector<st_vector3f>& first,
                           const std::vector<st_vector3f>& second, float radius,
                           std::vector<st_vector3f>& result) {
  // Either list may be the result itself: both are read from copies where they are.
  std::vector<st_vector3f> secondCopy;
  if (&second == &result) secondCopy = second;
  const std::vector<st_vector3f>& add = &second == &result ? secondCopy : second;
  // Only points of second with no point of first within radius are appended; the index is built
  // once from first, so close points within second are all kept.
  if (&first != &result) result = first;
  std::vector<double> coords;
  coords.reserve(result.size() * 3);
  for (const st_vector3f& p : result) {
    coords.push_back(p.x);
    coords.push_back(p.y);
    coords.push_back(p.z);
  }
  RIR::NNQuery tree;
  // If the index cannot be built, result stays a copy of first.
  if (tree.Init(coords.data(), static_cast<int>(result.size()), 3) != 0) return;
  const double sqRadius = static_cast<double>(radius * radius);
  std::vector<int> ids;
  for (const st_vector3f& p : add) {
    const double q[3] = {p.x, p.y, p.z};
    // A failed query also leaves the point out.
    if (tree.FindRadiusNN(q, sqRadius, ids, nullptr) == 0 && ids.empty()) result.push_back(p);
  }
}

float Geometry::CalcDensity(const std::vector<st_vector3f>& points, int k, int step) {
  const int n = static_cast<int>(points.size());
  if (n < 2) return 0.0f;
  if (n == 2) {
    const float dx = points[1].x - points[0].x, dy = points[1].y - points[0].y,
                dz = points[1].z - points[0].z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  std::vector<double> coords(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    coords[3 * i] = points[i].x;
    coords[3 * i + 1] = points[i].y;
    coords[3 * i + 2] = points[i].z;
  }
  RIR::NNQuery tree;
  if (tree.Init(coords.data(), n, 3) != 0) return 0.0f;
  const int kk = std::min(k, n);
  if (kk < 2) return 0.0f;
  if (step < 1) step = 1;
  // Every step-th point asks for its k nearest among all; each writes its own slots, so the
  // answers may arrive from several workers in any order.
  const int queryCount = (n + step - 1) / step;
  std::vector<char> todo;
  if (step > 1) {
    todo.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; i += step) todo[i] = 1;
  }
  std::vector<double> collected(static_cast<size_t>(queryCount) * (kk - 1));
  const int code = tree.FindKNNOfTreePoints(
      kk, todo.empty() ? nullptr : todo.data(),
      [&](const int* pts, int count, const int* /*ids*/, const double* sq) {
        for (int q = 0; q < count; ++q) {
          // Queried indexes are multiples of step, so pts[q]/step numbers them 0..queryCount-1: n
          // 10 and step 3 query 0, 3, 6 and 9 into four slots of kk-1 values.
          double* slot = &collected[static_cast<size_t>(pts[q] / step) * (kk - 1)];
          // The first of each kk squared distances is skipped.
          for (int j = 1; j < kk; ++j) slot[j - 1] = sq[static_cast<size_t>(q) * kk + j];
        }
        return 0;
      });
  if (code != 0) return 0.0f;
  if (collected.empty()) return 0.0f;
  const size_t N = collected.size();
  // j picks the lower median: six values give j 3, the third smallest, whose square root is
  // returned.
  const size_t j = std::max<size_t>(1, (N + 1) / 2);
  std::nth_element(collected.begin(), collected.begin() + (j - 1), collected.end());
  return static_cast<float>(std::sqrt(collected[j - 1]));
}

}  // namespace QN
