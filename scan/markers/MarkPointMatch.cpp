/*
 * Pairs the marker key points of a rectified stereo frame and triangulates the pairs, and keeps
 * the 3D markers whose projection meets a key point. ReconstructMarkers filters and row-sorts both
 * lists and takes each left key point's right-row window from FindRowCandidates. It builds
 * neighbourhood records with BuildMatchRecords and lets SelectPairs choose partners from Match
 * scores, then ReconstructPoint applies sQ. The row sort must come first, since the window search,
 * the neighbour walk and the output order rely on it.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/MatchKeyPoint.h"
#include "scan/markers/detail/MarkerMatching.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/Constants.h"
#include "scan/utils/Geometry.h"

namespace QN {

namespace {

// Used as no upper size bound, as the start of the closest-row search and as the disparity
// ReconstructPoint treats as having no depth.
constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr double kFloatEpsilon = std::numeric_limits<float>::epsilon();
// Neighbours a record keeps.
constexpr size_t kMaxNeighbours = 3;

struct Offset {
  float dx, dy, d;
};

}  // namespace

namespace detail {

void BuildMatchRecords(const std::vector<cv::KeyPoint>& kps, float maxOff,
                       std::vector<MatchKeyPoint>& out) {
  const size_t n = kps.size();
  float sx = 0, sy = 0;
  for (const cv::KeyPoint& k : kps) {
    sx += k.pt.x;
    sy += k.pt.y;
  }
  const float cx = sx / static_cast<float>(n), cy = sy / static_cast<float>(n);
  // With three key points or fewer a point has at most n - 1 others, so its list never fills and
  // only maxOff bounds the walk.
  const size_t limit = std::min(kMaxNeighbours, n);
  std::vector<Offset> near;
  for (size_t i = 0; i < n; ++i) {
    MatchKeyPoint rec;
    rec.keyPoint = kps[i];
    const cv::Point2f p = kps[i].pt;

    // The nearest key points at least 1 pixel away and at most maxOff: the list is sorted by
    // row, so the walk outwards from i stops once the row gap alone exceeds the third-nearest
    // distance found so far (or maxOff).
    near.clear();
    auto consider = [&](size_t j) {
      const float dx = kps[j].pt.x - p.x, dy = kps[j].pt.y - p.y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Points under 1 pixel away are skipped; a full list admits only a strictly nearer point, so
      // of equal distances the first one found stays.
      if (d < 1.f || d > maxOff || (near.size() == limit && !(d < near.back().d))) return;
      Offset o{dx, dy, d};
      auto at = std::upper_bound(near.begin(), near.end(), d,
                                 [](float v, const Offset& e) { return v < e.d; });
      if (near.size() < limit) {
        near.insert(at, o);
      } else if (at != near.end()) {
        near.insert(at, o);
        near.pop_back();
      }
    };
    // (With a hair of slack: a distance rounds to within an ulp of its row gap.)
    auto bound = [&]() { return (near.size() < limit ? maxOff : near.back().d) * 1.000001f; };
    for (size_t j = i + 1; j < n && kps[j].pt.y - p.y <= bound(); ++j) consider(j);
    // j-- > 0 tests before decrementing, so j runs from i - 1 down to 0 without the unsigned index
    // wrapping.
    for (size_t j = i; j-- > 0 && p.y - kps[j].pt.y <= bound();) consider(j);
    std::sort(near.begin(), near.end(), [](const Offset& a, const Offset& b) { return a.dy < b.dy; });

    const float vx = p.x - cx, vy = p.y - cy;
    rec.radialDist = static_cast<float>(std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy));
    float ux = 0, uy = 1;
    if (rec.radialDist > FLOAT_MIN) {
      ux = vx / rec.radialDist;
      uy = vy / rec.radialDist;
    }
    rec.radialDir = cv::Vec2f(ux, uy);

    float sumX = 0, sumY = 0;
    rec.neighbourDescs.reserve(near.size());
    rec.neighbours.reserve(near.size());
    for (const Offset& o : near) {
      // Rotates the offset into the radial frame: rx along the radial direction, ry the signed
      // cross product. Radial (0, 1) and offset (1, 0) give rx 0, ry -1, angle -90 degrees, a 270.
      const float rx = o.dx * ux + o.dy * uy, ry = o.dy * ux - o.dx * uy;
      const float angle = (std::fabs(ry) > 0.01f || std::fabs(rx) > 0.01f) ? std::atan2(ry, rx) : 0.f;
      const int degrees = static_cast<int>(angle / ONE_RADIAN);
      const int a = (std::max(degrees, -360) + 360) % 360;
      const int bin = std::min(a / 30, 11), rest = a % 30;
      // w grows from 0 at a bin's middle (rest 15) to 0.5 at its edge, and that share of d goes to
      // the nearer adjacent bin. For a 40, bin 1 gets 0.83 d and bin 0 gets 0.17 d; for a 270,
      // bins 9 and 8 get 0.5 d each.
      const float w = static_cast<float>(std::abs(rest - 15)) / 30.f;
      rec.angleHist[bin] += (1.f - w) * o.d;
      const int next = rest > 15 ? (bin + 1) % 12 : (bin + 11) % 12;
      rec.angleHist[next] += w * o.d;
      rec.neighbourDescs.push_back({rx / o.d, ry / o.d, p.y + o.dy, static_cast<float>(a)});
      rec.neighbours.push_back({p.x + o.dx, p.y + o.dy, o.d});
      sumX += rx;
      sumY += ry;
    }
    rec.meanLen = static_cast<float>(std::sqrt(static_cast<double>(sumX) * sumX + static_cast<double>(sumY) * sumY));
    rec.meanDir = cv::Vec2f(sumX / rec.meanLen, sumY / rec.meanLen);
    std::sort(rec.neighbourDescs.begin(), rec.neighbourDescs.end(),
              [](const float4& a, const float4& b) { return a.w < b.w; });
    out.push_back(std::move(rec));
  }
}

// A sliding window over the right rows. With thr 2, left row 10 and right rows 7, 8.5, 11, 12.5: 7
// lies 3 above and is skipped, 12.5 lies 2.5 below and ends the window, giving [1, 3).
void FindRowCandidates(const std::vector<cv::KeyPoint>& lk, const std::vector<cv::KeyPoint>& rk,
                       float thr, std::vector<int>& first, std::vector<int>& end) {
  const int nl = static_cast<int>(lk.size()), nr = static_cast<int>(rk.size());
  first.assign(nl, 0);
  end.assign(nl, 0);
  // start carries over because left rows only grow; stop restarts from start each time.
  for (int i = 0, start = 0; i < nl; ++i) {
    const float y = lk[i].pt.y;
    while (start < nr && y - rk[start].pt.y > thr) ++start;
    int stop = start;
    while (stop < nr && rk[stop].pt.y - y <= thr) ++stop;
    first[i] = start;
    end[i] = stop;
  }
}

// One pass in left order; a left key point that later loses its right partner stays unmatched and
// is not re-tried with its other candidates.
std::vector<int> SelectPairs(const std::vector<cv::KeyPoint>& lk, const std::vector<cv::KeyPoint>& rk,
                             const std::vector<int>& first, const std::vector<int>& end,
                             const std::function<float(int, int)>& score, float minOff,
                             float maxOff) {
  const int nl = static_cast<int>(lk.size()), nr = static_cast<int>(rk.size());
  struct Owner {
    int left = -1;
    float score = 0;
  };
  std::vector<int> leftToRight(nl, -1);
  std::vector<Owner> rightToLeft(nr);
  for (int i = 0; i < nl; ++i) {
    if (first[i] == end[i]) continue;
    int best = -1;
    float bestScore = 0;
    for (int j = first[i]; j < end[i]; ++j) {
      const float s = score(i, j);
      // Strict comparison: ties keep the first candidate, and scores of 0, below 0 or not a number
      // never win.
      if (s > bestScore) {
        best = j;
        bestScore = s;
      }
    }
    if (best < 0) continue;
    // A positive but negligible best says nothing, so the candidate with the smallest row gap is
    // taken instead, the first one on ties.
    if (bestScore < FLOAT_MIN) {
      float closest = kLargestFloat;
      for (int j = first[i]; j < end[i]; ++j) {
        const float dy = std::fabs(lk[i].pt.y - rk[j].pt.y);
        if (dy < closest) {
          closest = dy;
          best = j;
        }
      }
    }
    // The right camera sits at +x: a true partner lies left of its left key point.
    const float dx = lk[i].pt.x - rk[best].pt.x;
    // Negated so that only a strictly inside offset passes; with a 640-pixel width and the default
    // share the range is 3.2 to 256.
    if (!(minOff < dx && dx < maxOff)) {
      QN_LOG_INFO("match point offsetX not valid:%f, lp(%f,%f),rp(%f,%f)", dx, lk[i].pt.x,
                  lk[i].pt.y, rk[best].pt.x, rk[best].pt.y);
      continue;
    }
    Owner& owner = rightToLeft[best];
    if (owner.left < 0) {
      leftToRight[i] = best;
      owner = {i, bestScore};
      continue;
    }
    const int i0 = owner.left;
    bool replace;
    // With two informative scores the strictly higher keeps the right key point, and a tie keeps
    // the earlier left one.
    if (bestScore > FLOAT_MIN && owner.score > FLOAT_MIN) {
      replace = bestScore > owner.score;
    } else {
      const double rowPrev = std::fabs(lk[i0].pt.y - rk[best].pt.y);
      const double rowCur = std::fabs(lk[i].pt.y - rk[best].pt.y);
      // Row gaps within 0.2 pixels count as equal and the smaller x offset decides: gaps 0.5 and
      // 0.6 go by x, gaps 0.5 and 1.0 by row.
      if (std::fabs(rowPrev - rowCur) < 0.2)
        replace = std::fabs(lk[i0].pt.x - rk[best].pt.x) > std::fabs(lk[i].pt.x - rk[best].pt.x);
      else
        replace = rowPrev > rowCur;
    }
    if (replace) {
      leftToRight[i0] = -1;
      leftToRight[i] = best;
      owner = {i, bestScore};
    }
  }
  return leftToRight;
}

}  // namespace detail

int MatchKeyPoint::Match(const MatchKeyPoint& a, const MatchKeyPoint& b, float& score,
                         float tolerance) {
  score = 0;
  const float dot = a.radialDir.dot(b.radialDir);
  // cos 40 degrees is about 0.766; a rejected pair keeps score 0, which SelectPairs never takes as
  // a best.
  if (dot < static_cast<float>(std::cos(40 * ONE_RADIAN))) return 0;
  float s = 2 * dot + a.meanDir.dot(b.meanDir);

  // Neighbours of the same row (both lists ascend by row).
  int pairs[kMaxNeighbours][2];
  int count = 0;
  // A merge over both row-ascending lists: the lower row advances until the rows lie within
  // tolerance, then both advance, so each neighbour pairs at most once.
  for (size_t i = 0, j = 0;
       i < a.neighbours.size() && j < b.neighbours.size() && count < static_cast<int>(kMaxNeighbours);) {
    const float e = a.neighbours[i].y - b.neighbours[j].y;
    if (e < -tolerance) {
      ++i;
    } else if (e > tolerance) {
      ++j;
    } else {
      pairs[count][0] = static_cast<int>(i++);
      pairs[count][1] = static_cast<int>(j++);
      ++count;
    }
  }
  // The edges between consecutive paired neighbours (closing the ring) must point alike.
  if (count >= 2) {
    for (int t = 0; t < count; ++t) {
      // u is the previous pair, wrapping from the first to the last. With two pairs the ring is
      // one edge walked both ways, so its agreement counts twice.
      const int u = t == 0 ? count - 1 : t - 1;
      const float3& a1 = a.neighbours[pairs[t][0]];
      const float3& a0 = a.neighbours[pairs[u][0]];
      const float3& b1 = b.neighbours[pairs[t][1]];
      const float3& b0 = b.neighbours[pairs[u][1]];
      cv::Vec2f va(a1.x - a0.x, a1.y - a0.y), vb(b1.x - b0.x, b1.y - b0.y);
      Geometry::Normalize(va);
      Geometry::Normalize(vb);
      s += va.dot(vb);
    }
  }
  float h = 0;
  // Per bin the smaller weight is divided by the larger, and bins empty in both are skipped, so
  // each bin adds at most 1 and h lies in 0..12.
  for (int k = 0; k < 12; ++k) {
    const float hi = std::max(a.angleHist[k], b.angleHist[k]);
    if (hi > FLOAT_MIN) h += std::min(a.angleHist[k], b.angleHist[k]) / hi;
  }
  score = s + h;
  return 0;
}

// Reads q's rows as doubles directly, so q must be 4 x 4 CV_64F; ReconstructMarkers checks this
// before it calls.
bool MarkPointUtils::ReconstructPoint(const cv::Mat& q, double x, double y, double disparity,
                                      double& X, double& Y, double& Z) {
  const double p[4] = {x, y, disparity, 1.0};
  double r[4];
  for (int row = 0; row < 4; ++row) {
    const double* m = q.ptr<double>(row);
    r[row] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3] * p[3];
  }
  X = r[0] / r[3];
  Y = r[1] / r[3];
  Z = r[2] / r[3];
  // Only a disparity equal to float max is forced to no depth; a Z that comes out not a number
  // from the division also fails.
  if (std::fabs(disparity - static_cast<double>(kLargestFloat)) <= kFloatEpsilon)
    Z = std::numeric_limits<double>::quiet_NaN();
  return !std::isnan(Z);
}

void MarkPointUtils::ReconstructMarkers(const cv::Mat& leftImage, const cv::Mat& /*rightImage*/,
                                        std::vector<cv::KeyPoint>& leftKeyPoints,
                                        std::vector<cv::KeyPoint>& rightKeyPoints,
                                        std::vector<cv::Point3d>& markers, bool /*debug*/,
                                        const std::string& /*debugFolder*/) {
  // Returns before markers.clear(), so the caller's previous markers survive; the return after
  // filtering leaves them cleared.
  if (leftKeyPoints.empty() || rightKeyPoints.empty()) return;
  // With a 640-pixel width and the default share 0.4, maxOff is 256 pixels.
  const float maxOff = static_cast<float>(leftImage.cols) * sMatchPairXDisPercent;
  const float thr = sMarkPointAlignThreshold;
  markers.clear();

  FilterKeyPoints(leftKeyPoints, 1.f, kLargestFloat);
  FilterKeyPoints(rightKeyPoints, 1.f, kLargestFloat);
  std::sort(leftKeyPoints.begin(), leftKeyPoints.end(), MarkPointCompare());
  std::sort(rightKeyPoints.begin(), rightKeyPoints.end(), MarkPointCompare());
  const std::vector<cv::KeyPoint>& lk = leftKeyPoints;
  const std::vector<cv::KeyPoint>& rk = rightKeyPoints;
  const int nl = static_cast<int>(lk.size()), nr = static_cast<int>(rk.size());
  if (nl == 0 || nr == 0) return;

  std::vector<int> candFirst, candEnd;
  detail::FindRowCandidates(lk, rk, thr, candFirst, candEnd);
  std::vector<MatchKeyPoint> leftRec, rightRec;
  leftRec.reserve(nl);
  rightRec.reserve(nr);
  detail::BuildMatchRecords(lk, maxOff, leftRec);
  detail::BuildMatchRecords(rk, maxOff, rightRec);
  // Neighbour rows may differ by twice the pairing threshold in Match, 4 pixels by default.
  const float tolerance = 2 * thr;
  const float minOff = static_cast<float>(leftImage.cols * 0.005);
  const std::vector<int> leftToRight = detail::SelectPairs(
      lk, rk, candFirst, candEnd,
      [&](int i, int j) {
        float score = 0;
        MatchKeyPoint::Match(leftRec[i], rightRec[j], score, tolerance);
        return score;
      },
      minOff, maxOff);

  const cv::Mat& q = sQ;
  // Checked after matching; without a usable Q the markers stay cleared.
  if (q.rows != 4 || q.cols != 4 || q.type() != CV_64F) {
    QN_LOG_ERROR("ReconstructMarkers: no Q matrix");
    return;
  }
  int id = 0;
  for (int i = 0; i < nl; ++i) {
    if (leftToRight[i] < 0) continue;
    // id counts every paired left key point, failed ones too, so a log names the pair's 1-based
    // position.
    ++id;
    const float d = lk[i].pt.x - rk[leftToRight[i]].pt.x;
    double X, Y, Z;
    if (!ReconstructPoint(q, lk[i].pt.x, lk[i].pt.y, d, X, Y, Z)) {
      QN_LOG_ERROR("ReconstructPoint failed, id:%d", id);
      continue;
    }
    markers.emplace_back(X, Y, Z);
  }
}

void MarkPointUtils::FilterMarkers(std::vector<cv::KeyPoint>& keyPoints,
                                   const std::vector<cv::Point3d>& markers,
                                   const st_pl_matrix& pl, float tolerance,
                                   std::vector<cv::Point3d>& out) {
  std::sort(keyPoints.begin(), keyPoints.end(), MarkPointCompare());
  struct ProjectAndMark {
    float u, v, x, y, z;
  };
  // pl.K is read as a row-major 3 x 3 matrix: the focal lengths sit at 0 and 4, the principal
  // point at 2 and 5.
  const double fx = pl.K[0], cx = pl.K[2], fy = pl.K[4], cy = pl.K[5];
  std::vector<ProjectAndMark> proj;
  proj.reserve(markers.size());
  for (const cv::Point3d& m : markers)
    proj.push_back({static_cast<float>(cx + fx * m.x / m.z), static_cast<float>(cy + fy * m.y / m.z),
                    static_cast<float>(m.x), static_cast<float>(m.y), static_cast<float>(m.z)});
  // With both lists sorted by row the sweep is one pass; out comes in ascending projected row, not
  // in input order.
  std::sort(proj.begin(), proj.end(),
            [](const ProjectAndMark& a, const ProjectAndMark& b) { return a.v < b.v; });

  out.clear();
  size_t k = 0;
  for (const ProjectAndMark& p : proj) {
    while (k < keyPoints.size()) {
      const cv::Point2f& kp = keyPoints[k].pt;
      if (p.v - kp.y > tolerance) {
        ++k;
      } else if (kp.y - p.v > tolerance) {
        break;
      } else if (std::fabs(kp.x - p.u) < tolerance) {
        out.emplace_back(p.x, p.y, p.z);
        // k is not advanced, so the same key point may also match the next marker.
        break;
      } else {
        ++k;
      }
    }
  }
  if (out.size() < markers.size()) QN_LOG_INFO("MarkPointUtils::FilterMarkers filter work");
}

}  // namespace QN
