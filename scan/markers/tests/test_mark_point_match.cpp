/*
 * Tests stereo marker matching and triangulation. Key points are sorted by row; FindRowCandidates
 * gives each left point a band of right points on nearby rows, BuildMatchRecords describes each
 * point by its nearest neighbours and their directions, MatchKeyPoint::Match scores a left record
 * against a right one, and SelectPairs picks at most one right partner per left point inside a
 * disparity window. ReconstructMarkers takes both key-point lists to 3D markers through sQ, and
 * FilterMarkers keeps the markers that a depth-image key point confirms. The tests pin each rule
 * with chosen scores or hand-built records, check the neighbour search against a brute-force sort,
 * and compare end-to-end results with synthetic truth and with OpenCV's triangulation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/MatchKeyPoint.h"
#include "scan/markers/detail/MarkerMatching.h"
#include "scan/markers/tests/MarkerTestUtil.h"
#include "scan/utils/Constants.h"

namespace {

using markers_test::KP;
using QN::MarkPointUtils;
using QN::MatchKeyPoint;

// A not-a-number score, for the rule that such a score never wins.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Pairing rules, with chosen scores ----

struct PairCase {
  const char* name;
  std::vector<cv::KeyPoint> left, right;  // sorted by row
  std::vector<std::vector<float>> score;  // [left][right]
  // For each left key point, the index of its right partner, or -1 for none.
  std::vector<int> expected;
  const char* log;  // expected in the output, or null for no "offsetX" line
};

TEST(SelectPairs, RulesOfTheSpecifiedTable) {
  // For a width of 640 the window runs from 0.5% (3.2 pixels) to 40% (256 pixels); the cases show
  // an offset equal to either bound is rejected, while 3.3 and 255.9 pass.
  const float minOff = static_cast<float>(640 * 0.005), maxOff = 640 * 0.4f;
  // Below a best score of 1e-6 the right point with the closest row is taken and still checked
  // against the window, so 300 - 299 = 1 is rejected with a log. When two lefts claim one right,
  // the higher score keeps it and a tie keeps the first; with low scores the closer row wins, then
  // the smaller offset. The last two cases show that a score below 1e-6 is settled by row distance
  // even against a higher score.
  const std::vector<PairCase> cases = {
      {"second candidate wins", {KP(300, 100)}, {KP(250, 99.5f), KP(260, 100.5f)}, {{0, 5}}, {1}, nullptr},
      {"negative and not-a-number scores never win", {KP(300, 100)}, {KP(250, 99.5f), KP(260, 100.5f)},
       {{-1, kNaN}}, {-1}, nullptr},
      {"equal scores: the first", {KP(300, 100)}, {KP(250, 99.5f), KP(260, 100.5f)}, {{5, 5}}, {0}, nullptr},
      {"best below 1e-6: the closest row", {KP(300, 100)}, {KP(250, 98.5f), KP(260, 100.2f)}, {{5e-7f, 0}},
       {1}, nullptr},
      {"closest row outside the window", {KP(300, 100)}, {KP(250, 98.5f), KP(299, 100.2f)}, {{5e-7f, 0}},
       {-1}, "match point offsetX not valid:1.000000, lp(300.000000,100.000000),rp(299.000000,100.199997)"},
      {"offset 256 rejected", {KP(256, 100)}, {KP(0, 100)}, {{1}}, {-1}, "offsetX not valid:256.000000"},
      {"offset just under 256", {KP(255.9f, 100)}, {KP(0, 100)}, {{1}}, {0}, nullptr},
      {"offset 3.2 rejected", {KP(3.2f, 100)}, {KP(0, 100)}, {{1}}, {-1}, "offsetX not valid:3.200000"},
      {"offset 3.3", {KP(10, 100)}, {KP(6.7f, 100)}, {{1}}, {0}, nullptr},
      {"right partner right of the left one", {KP(200, 100)}, {KP(250, 100)}, {{1}}, {-1},
       "offsetX not valid:-50.000000"},
      {"two lefts on one right: higher score", {KP(300, 100), KP(310, 101)}, {KP(250, 100.5f)}, {{3}, {4}},
       {-1, 0}, nullptr},
      {"two lefts on one right: equal scores keep the first", {KP(300, 100), KP(310, 101)}, {KP(250, 100.5f)},
       {{4}, {4}}, {0, -1}, nullptr},
      {"low scores, equal rows: smaller offset keeps it", {KP(300, 100), KP(310, 101)}, {KP(250, 100.5f)},
       {{5e-7f}, {5e-7f}}, {0, -1}, nullptr},
      {"low scores, equal rows: smaller offset takes it", {KP(300, 100), KP(290, 101)}, {KP(250, 100.5f)},
       {{5e-7f}, {5e-7f}}, {-1, 0}, nullptr},
      {"low score, closer row takes it", {KP(300, 100), KP(310, 100.4f)}, {KP(250, 100.5f)}, {{3}, {5e-7f}},
       {-1, 0}, nullptr},
      {"low score, farther row loses", {KP(300, 100.4f), KP(310, 101.9f)}, {KP(250, 100.5f)}, {{3}, {5e-7f}},
       {0, -1}, nullptr},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> first, end;
    // A row tolerance of 2 builds the candidate bands SelectPairs searches.
    QN::detail::FindRowCandidates(c.left, c.right, 2.0f, first, end);
    testing::internal::CaptureStdout();
    const std::vector<int> got = QN::detail::SelectPairs(
        c.left, c.right, first, end, [&](int i, int j) { return c.score[i][j]; }, minOff, maxOff);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.expected);
    // With no log expected, no "offsetX" rejection may appear at all.
    if (c.log)
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("offsetX"), std::string::npos) << out;
  }
}

TEST(SelectPairs, RowBandHoldsTheRightKeyPointsWithinTheTolerance) {
  const std::vector<cv::KeyPoint> left = {KP(0, 10), KP(0, 20), KP(0, 40)};
  const std::vector<cv::KeyPoint> right = {KP(0, 7.9f), KP(0, 8), KP(0, 12), KP(0, 21), KP(0, 22.1f), KP(0, 60)};
  std::vector<int> first, end;
  QN::detail::FindRowCandidates(left, right, 2.0f, first, end);
  // first and end give a half-open index range per left point: row 10 takes rows 8 and 12 (8 lies
  // exactly 2 away and counts, 7.9 does not), row 20 takes only 21 because 22.1 lies 2.1 away, and
  // row 40 gets the empty range 5 to 5.
  EXPECT_EQ(first, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(end, (std::vector<int>{3, 4, 5}));  // the last left has none
}

// ---- Records and scores ----

TEST(MatchRecords, NeighbourDirectionsFillTheHistogram) {
  // Key point p0 lies 100 pixels right of the centroid (radial direction (1, 0)), with one
  // neighbour at 5.5 degrees from that direction; two more balance the centroid, too far away
  // to count.
  const double a = 5.5 * QN::ONE_RADIAN, len = 10;
  // p2 and p3 sum to 4c - p0 - p1, so the centroid of all four points is c; both lie over 600 away
  // from the rest, beyond the largest offset 256.
  const cv::Point2d c(2000, 2000), p0 = c + cv::Point2d(100, 0);
  const cv::Point2d p1 = p0 + len * cv::Point2d(std::cos(a), std::sin(a));
  const cv::Point2d half = 0.5 * (4 * c - p0 - p1);
  const cv::Point2d p2 = half + cv::Point2d(0, 600), p3 = half - cv::Point2d(0, 600);
  std::vector<cv::KeyPoint> kps;
  for (const cv::Point2d& p : {p0, p1, p2, p3}) kps.push_back(KP(static_cast<float>(p.x), static_cast<float>(p.y)));
  // BuildMatchRecords takes its key points in MarkPointCompare order.
  std::sort(kps.begin(), kps.end(), QN::MarkPointCompare());
  std::vector<MatchKeyPoint> rec;
  QN::detail::BuildMatchRecords(kps, 256.f, rec);
  ASSERT_EQ(rec.size(), 4u);
  // Sorting changed the order, so records are looked up by position.
  auto find = [&](const cv::Point2d& p) {
    for (const MatchKeyPoint& m : rec)
      if (m.keyPoint.pt == cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y))) return &m;
    return static_cast<const MatchKeyPoint*>(nullptr);
  };
  const MatchKeyPoint* r = find(p0);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->radialDir[0], 1.f, 1e-6f);
  ASSERT_EQ(r->neighbours.size(), 1u);
  ASSERT_EQ(r->neighbourDescs.size(), 1u);
  // The descriptor weight of a 5.5-degree neighbour is 5, a whole number of degrees.
  EXPECT_EQ(r->neighbourDescs[0].w, 5.f);
  // 5 degrees: two thirds of the distance to bin 0, one third to bin 11.
  EXPECT_NEAR(r->angleHist[0], 2.f / 3.f * len, 1e-4);
  EXPECT_NEAR(r->angleHist[11], 1.f / 3.f * len, 1e-4);
  float rest = 0;
  for (int b = 1; b < 11; ++b) rest += r->angleHist[b];
  EXPECT_EQ(rest, 0.f);
  // With a single neighbour, the mean length and mean direction are that neighbour's length and
  // unit direction.
  EXPECT_NEAR(r->meanLen, len, 1e-3);
  EXPECT_NEAR(r->meanDir[0], std::cos(a), 1e-5);
  EXPECT_NEAR(r->meanDir[1], std::sin(a), 1e-5);
  // The far ones have no neighbour: not a number.
  ASSERT_TRUE(find(p2));
  EXPECT_TRUE(std::isnan(find(p2)->meanDir[0]));
}

TEST(MatchRecords, NearestThreeWithinTheLargestOffsetAndOneAway) {
  // Neighbours: a duplicate (distance 0) does not count; only the three nearest within 50.
  std::vector<cv::KeyPoint> kps = {KP(100, 100), KP(100, 100), KP(110, 100), KP(100, 120),
                                   KP(70, 100),  KP(100, 60),  KP(100, 200)};
  std::sort(kps.begin(), kps.end(), QN::MarkPointCompare());
  std::vector<MatchKeyPoint> rec;
  QN::detail::BuildMatchRecords(kps, 50.f, rec);
  const MatchKeyPoint* r = nullptr;
  for (const MatchKeyPoint& m : rec)
    if (m.keyPoint.pt == cv::Point2f(100, 100) && !r) r = &m;
  ASSERT_TRUE(r);
  ASSERT_EQ(r->neighbours.size(), 3u);
  // Ascending by row: (110, 100) and (70, 100) on row 100, then (100, 120).
  EXPECT_EQ(r->neighbours[2].y, 120.f);
  // z holds the neighbour's distance: (100,120) lies 20 away.
  EXPECT_EQ(r->neighbours[2].z, 20.f);
  EXPECT_EQ(r->neighbours[0].y, 100.f);
  EXPECT_EQ(r->neighbours[1].y, 100.f);
  // neighbourDescs are ordered by nondecreasing w.
  for (size_t k = 1; k < r->neighbourDescs.size(); ++k)
    EXPECT_LE(r->neighbourDescs[k - 1].w, r->neighbourDescs[k].w);
}

// The neighbour walk against the plain definition: all others at a distance of 1 to maxOff,
// sorted by distance, the first three, then sorted by row.
TEST(MatchRecords, NeighboursAgreeWithAFullSort) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> ux(0, 640), uy(0, 400);
  for (int n : {2, 3, 40, 300}) {
    for (float maxOff : {25.f, 256.f}) {
      SCOPED_TRACE(std::to_string(n) + " key points, maxOff " + std::to_string(maxOff));
      std::vector<cv::KeyPoint> kps;
      for (int k = 0; k < n; ++k) kps.push_back(KP(ux(rng), uy(rng)));
      kps.push_back(kps[0]);  // a duplicate is nobody's neighbour
      std::sort(kps.begin(), kps.end(), QN::MarkPointCompare());
      std::vector<MatchKeyPoint> rec;
      QN::detail::BuildMatchRecords(kps, maxOff, rec);
      ASSERT_EQ(rec.size(), kps.size());
      for (size_t i = 0; i < kps.size(); ++i) {
        std::vector<QN::float3> all;
        for (const cv::KeyPoint& q : kps) {
          const float dx = q.pt.x - kps[i].pt.x, dy = q.pt.y - kps[i].pt.y, d = std::sqrt(dx * dx + dy * dy);
          // The reference takes every key point at distance 1 to maxOff inclusive, as position and
          // distance, which drops the point itself and its duplicate.
          if (d >= 1.f && d <= maxOff) all.push_back({kps[i].pt.x + dx, kps[i].pt.y + dy, d});
        }
        std::sort(all.begin(), all.end(), [](const QN::float3& a, const QN::float3& b) { return a.z < b.z; });
        all.resize(std::min<size_t>({all.size(), 3, kps.size()}));
        // Records list neighbours by ascending row, so the three nearest are re-sorted by y before
        // the exact comparison.
        std::sort(all.begin(), all.end(), [](const QN::float3& a, const QN::float3& b) { return a.y < b.y; });
        ASSERT_EQ(rec[i].neighbours.size(), all.size()) << i;
        for (size_t k = 0; k < all.size(); ++k) {
          EXPECT_EQ(rec[i].neighbours[k].x, all[k].x) << i;
          EXPECT_EQ(rec[i].neighbours[k].y, all[k].y) << i;
          EXPECT_EQ(rec[i].neighbours[k].z, all[k].z) << i;
        }
      }
    }
  }
}

// Builds a record with just these four fields set and the rest default.
MatchKeyPoint Record(cv::Vec2f radial, cv::Vec2f mean, std::vector<QN::float3> neighbours,
                     std::array<float, 12> hist) {
  MatchKeyPoint r;
  r.radialDir = radial;
  r.meanDir = mean;
  r.neighbours = std::move(neighbours);
  r.angleHist = hist;
  return r;
}

TEST(MatchKeyPoint, ScoreTerms) {
  const std::array<float, 12> ha = {2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::array<float, 12> hb = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e-7f};
  const MatchKeyPoint a = Record({1, 0}, {1, 0}, {{0, 10, 1}, {10, 20, 1}, {0, 30, 1}}, ha);
  // Rows 10.5, 20.5, 31: all within the tolerance 4.
  const MatchKeyPoint b = Record({1, 0}, {0, 1}, {{0, 10.5f, 1}, {0, 20.5f, 1}, {10, 31, 1}}, hb);
  auto unit = [](double x, double y) { const double l = std::hypot(x, y); return cv::Vec2d(x / l, y / l); };
  // Edges from each pair's predecessor (the last for the first).
  const double edges = unit(0, -20).dot(unit(-10, -20.5)) + unit(10, 10).dot(unit(0, 10)) +
                       unit(-10, 10).dot(unit(10, 10.5));
  float score = -1;
  EXPECT_EQ(MatchKeyPoint::Match(a, b, score, 4.f), 0);
  // The terms are 2 times the radial cosine (1), the mean-direction dot (0, as they are
  // perpendicular), the edge sum, and 0.5 from comparing the two histograms.
  EXPECT_NEAR(score, 2 * 1 + 0 + edges + 0.5, 1e-6);

  // One neighbour row too far apart: two pairs, the same edge counted both ways.
  const MatchKeyPoint b2 = Record({1, 0}, {0, 1}, {{0, 10.5f, 1}, {0, 20.5f, 1}, {10, 35, 1}}, hb);
  MatchKeyPoint::Match(a, b2, score, 4.f);
  // Rows 30 and 35 differ by 5, more than 4, so only two pairs remain and their one edge is
  // counted from each side.
  EXPECT_NEAR(score, 2 + 2 * unit(10, 10).dot(unit(0, 10)) + 0.5, 1e-6);
  // A single pair adds no edge.
  const MatchKeyPoint b1 = Record({1, 0}, {0, 1}, {{0, 10.5f, 1}}, hb);
  MatchKeyPoint::Match(a, b1, score, 4.f);
  EXPECT_NEAR(score, 2.5, 1e-6);

  // Radial directions 39 and 41 degrees apart.
  const float c39 = static_cast<float>(std::cos(39 * QN::ONE_RADIAN)), s39 = static_cast<float>(std::sin(39 * QN::ONE_RADIAN));
  const float c41 = static_cast<float>(std::cos(41 * QN::ONE_RADIAN)), s41 = static_cast<float>(std::sin(41 * QN::ONE_RADIAN));
  MatchKeyPoint::Match(a, Record({c41, s41}, {1, 0}, {}, ha), score, 4.f);
  // A 41-degree angle between radial directions scores 0, while 39 degrees is still scored, so the
  // cut lies between them.
  EXPECT_EQ(score, 0.f);
  MatchKeyPoint::Match(a, Record({c39, s39}, {1, 0}, {}, ha), score, 4.f);
  // 2·cos 39° for the radial term, 1 for equal mean directions and 2 for ha against itself, with
  // no neighbours to add edges.
  EXPECT_NEAR(score, 2 * c39 + 1 + 2, 1e-6);

  // A record without neighbours has a mean direction that is not a number.
  std::vector<MatchKeyPoint> lone;
  QN::detail::BuildMatchRecords({KP(100, 100)}, 256.f, lone);
  ASSERT_EQ(lone.size(), 1u);
  // A point that is the centroid of its own list gets radial direction (0,1).
  EXPECT_EQ(lone[0].radialDir, cv::Vec2f(0, 1));
  MatchKeyPoint::Match(lone[0], lone[0], score, 4.f);
  // The not-a-number mean direction makes the whole score not a number, so under the SelectPairs
  // rules a lone point never wins.
  EXPECT_TRUE(std::isnan(score));
}

// ---- Matching and triangulation end to end ----

class Reconstruct : public markers_test::MarkerState {};

// Random marker positions in front of the rig, rows at least 5 pixels apart.
std::vector<cv::Point3d> Scene(int count, unsigned seed) {
  // A fixed seed per call; keeping rows more than 5 apart stops row bands from mixing partners.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-80, 60), uy(-60, 60), uz(200, 330);
  std::vector<cv::Point3d> pts;
  std::vector<float> rows;
  while (static_cast<int>(pts.size()) < count) {
    cv::Point3d p(ux(rng), uy(rng), uz(rng));
    cv::Point2f l, r;
    markers_test::Project(p, l, r);
    bool ok = l.x > 5 && l.x < 635 && r.x > 5 && l.y > 5 && l.y < 395;
    for (float y : rows) ok = ok && std::fabs(y - l.y) > 5;
    if (!ok) continue;
    pts.push_back(p);
    rows.push_back(l.y);
  }
  return pts;
}

TEST_F(Reconstruct, StereoPairsComeOutInRowOrderAndAgreeWithOpenCv) {
  const std::vector<cv::Point3d> truth = Scene(20, 3);
  std::vector<cv::KeyPoint> left, right;
  for (const cv::Point3d& p : truth) {
    cv::Point2f l, r;
    markers_test::Project(p, l, r);
    left.push_back(KP(l.x, l.y));
    right.push_back(KP(r.x, r.y));
  }
  std::mt19937 rng(5);
  // Both lists are shuffled; ReconstructMarkers sorts them itself, as the is_sorted check below
  // shows.
  std::shuffle(left.begin(), left.end(), rng);
  std::shuffle(right.begin(), right.end(), rng);
  // Key points smaller than 1 pixel are no markers.
  left.push_back(KP(320, 200, 0.5f));
  right.push_back(KP(300, 200, 0.5f));

  // markers starts non-empty to show it is replaced.
  std::vector<cv::Point3d> markers = {cv::Point3d(1, 2, 3)};
  testing::internal::CaptureStdout();
  MarkPointUtils::ReconstructMarkers(cv::Mat(400, 640, CV_8UC1), cv::Mat(), left, right, markers);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(left.size(), 20u);
  EXPECT_EQ(right.size(), 20u);
  EXPECT_TRUE(std::is_sorted(left.begin(), left.end(), QN::MarkPointCompare()));
  ASSERT_EQ(markers.size(), truth.size()) << out;

  std::vector<cv::Point3d> sorted = truth;
  // Markers come out in left-row order, which for positive depth is ascending y/Z.
  std::sort(sorted.begin(), sorted.end(), [](const cv::Point3d& a, const cv::Point3d& b) { return a.y / a.z < b.y / b.z; });
  // The tolerance scales with depth: at most 0.33 at Z = 330.
  for (size_t k = 0; k < sorted.size(); ++k) EXPECT_LT(cv::norm(markers[k] - sorted[k]), 1e-3 * sorted[k].z) << k;

  // Side by side with OpenCV's triangulation from projection matrices equivalent to Q.
  const cv::Mat& q = MarkPointUtils::sQ;
  // The expected values assume Q(2,3) = f, Q(0,3) = -cx, Q(1,1) = fx/fy, Q(1,3) = -cy·Q(1,1) and
  // Q(3,2) = 1/baseline, so each intrinsic is recovered by the divisions here.
  const double fx = q.at<double>(2, 3), cx = -q.at<double>(0, 3), fy = fx / q.at<double>(1, 1),
               cy = -q.at<double>(1, 3) / q.at<double>(1, 1), baseline = 1 / q.at<double>(3, 2);
  const cv::Mat p1 = (cv::Mat_<double>(3, 4) << fx, 0, cx, 0, 0, fy, cy, 0, 0, 0, 1, 0);
  // The right projection matrix carries -fx·baseline in its last column, the rectified pair with
  // the right camera shifted along x.
  const cv::Mat p2 = (cv::Mat_<double>(3, 4) << fx, 0, cx, -fx * baseline, 0, fy, cy, 0, 0, 0, 1, 0);
  cv::Mat pl(2, static_cast<int>(left.size()), CV_64F), pr(2, static_cast<int>(left.size()), CV_64F);
  for (size_t k = 0; k < left.size(); ++k) {
    // Pairs in row order: the right partner has the same row.
    const cv::KeyPoint& l = left[k];
    // Rows lie more than 5 pixels apart, so the right point on the closest row is the partner.
    const auto r = std::min_element(right.begin(), right.end(), [&](const cv::KeyPoint& a, const cv::KeyPoint& b) {
      return std::fabs(a.pt.y - l.pt.y) < std::fabs(b.pt.y - l.pt.y);
    });
    pl.at<double>(0, k) = l.pt.x;
    pl.at<double>(1, k) = l.pt.y;
    pr.at<double>(0, k) = r->pt.x;
    pr.at<double>(1, k) = r->pt.y;
  }
  cv::Mat h;
  cv::triangulatePoints(p1, p2, pl, pr, h);
  for (int k = 0; k < h.cols; ++k) {
    const cv::Point3d cvp(h.at<double>(0, k) / h.at<double>(3, k), h.at<double>(1, k) / h.at<double>(3, k),
                          h.at<double>(2, k) / h.at<double>(3, k));
    // Agreement to 1e-6 of the distance shows the Q-based reconstruction matches linear
    // triangulation.
    EXPECT_LT(cv::norm(markers[k] - cvp), 1e-6 * cv::norm(cvp)) << k;
  }
}

TEST_F(Reconstruct, MirroredPairsAndEmptyListsGiveNoMarkers) {
  std::vector<cv::KeyPoint> left, right;
  for (const cv::Point3d& p : Scene(8, 11)) {
    cv::Point2f l, r;
    markers_test::Project(p, l, r);
    left.push_back(KP(l.x, l.y));
    right.push_back(KP(r.x, r.y));
  }
  // Swapped images: every partner lies on the wrong side and would triangulate behind the rig.
  std::vector<cv::Point3d> markers = {cv::Point3d(1, 2, 3)};
  testing::internal::CaptureStdout();
  // With the right list passed as left every offset is negative, so the window rejects each pair
  // and logs a negative offset.
  MarkPointUtils::ReconstructMarkers(cv::Mat(400, 640, CV_8UC1), cv::Mat(), right, left, markers);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(markers.empty());
  EXPECT_NE(out.find("match point offsetX not valid:-"), std::string::npos) << out;

  // An empty side: nothing is done, the list keeps what it held.
  markers = {cv::Point3d(1, 2, 3)};
  std::vector<cv::KeyPoint> none;
  // An empty side leaves markers untouched, unlike the other failures, which clear it.
  MarkPointUtils::ReconstructMarkers(cv::Mat(400, 640, CV_8UC1), cv::Mat(), left, none, markers);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0], cv::Point3d(1, 2, 3));

  // A lone marker a side has no neighbourhood to compare: never paired.
  std::vector<cv::KeyPoint> l1 = {KP(300, 100)}, r1 = {KP(250, 100)};
  // As in ScoreTerms, a lone point's score is not a number, so no pair forms and markers ends up
  // empty.
  MarkPointUtils::ReconstructMarkers(cv::Mat(400, 640, CV_8UC1), cv::Mat(), l1, r1, markers);
  EXPECT_TRUE(markers.empty());
}

TEST_F(Reconstruct, ReconstructPointArithmetic) {
  double X, Y, Z;
  // With cx 320, cy 200, f 480 and 1/baseline 1/50, a disparity of 96 gives w = 1.92, so X =
  // 96/1.92 = 50, Y = 48/1.92 = 25 and Z = 480/1.92 = 250.
  EXPECT_TRUE(MarkPointUtils::ReconstructPoint(MarkPointUtils::sQ, 416, 248, 96, X, Y, Z));
  // The record's 1 / baseline is a float.
  const double w = 96 * static_cast<double>(1 / 50.f);
  EXPECT_DOUBLE_EQ(X, (416 - 320) / w);
  EXPECT_DOUBLE_EQ(Y, (248 - 200) / w);
  EXPECT_DOUBLE_EQ(Z, 480 / w);
  // At the float maximum disparity the call reports failure and leaves Z not a number.
  EXPECT_FALSE(MarkPointUtils::ReconstructPoint(MarkPointUtils::sQ, 416, 248,
                                                std::numeric_limits<float>::max(), X, Y, Z));
  EXPECT_TRUE(std::isnan(Z));
}

TEST_F(Reconstruct, AQForTheOtherDisparityOrderIsReported) {
  QN::st_q_matrix q = markers_test::QRecord();
  q.Q[14] = -q.Q[14];  // right camera at -x
  testing::internal::CaptureStdout();
  MarkPointUtils::SetQMat(q);
  std::string out = testing::internal::GetCapturedStdout();
  // SetQMat logs a WARN line for the flipped sign only; the fixture's own record gives none.
  EXPECT_NE(out.find("WARN"), std::string::npos) << out;
  testing::internal::CaptureStdout();
  MarkPointUtils::SetQMat(markers_test::QRecord());
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
}

// ---- Confirmation by depth-image key points ----

TEST(FilterMarkers, KeepsTheMarkersAKeyPointConfirms) {
  // Only the size and K are set: fx = K[0], cx = K[2], fy = K[4] and cy = K[5] of a row-major 3x3.
  QN::st_pl_matrix pl{};
  pl.width = 640;
  pl.height = 400;
  pl.K[0] = 480;
  pl.K[2] = 320;
  pl.K[4] = 480;
  pl.K[5] = 200;
  const std::vector<cv::Point3d> markers = {{10, 20, 250}, {-30, -5, 300}, {40, 0, 280}, {0, 35, 260}};
  std::vector<cv::KeyPoint> kps;
  // Each key point sits 1 pixel right of and 1 pixel above its marker's projection, about 1.41
  // away, inside the threshold 5.
  for (const cv::Point3d& m : markers) kps.push_back(KP(static_cast<float>(320 + 480 * m.x / m.z) + 1.f,
                                                        static_cast<float>(200 + 480 * m.y / m.z) - 1.f));
  std::vector<cv::Point3d> out;
  testing::internal::CaptureStdout();
  MarkPointUtils::FilterMarkers(kps, markers, pl, 5.f, out);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(log.find("filter work"), std::string::npos);
  // The call sorts kps in place.
  EXPECT_TRUE(std::is_sorted(kps.begin(), kps.end(), QN::MarkPointCompare()));
  // Projection order: ascending row.
  EXPECT_NEAR(out[0].x, -30, 1e-4);
  // Projection rows are 192 for (-30,-5,300), 200 for (40,0,280), 238.4 for (10,20,250) and 264.6
  // for (0,35,260).
  EXPECT_NEAR(out[3].y, 35, 1e-4);

  // One key point 10 pixels from its marker's projection.
  kps[2].pt.x += 10;
  testing::internal::CaptureStdout();
  MarkPointUtils::FilterMarkers(kps, markers, pl, 5.f, out);
  log = testing::internal::GetCapturedStdout();
  // After sorting, kps[2] belongs to (10,20,250); it now lies sqrt(11² + 1²) ≈ 11.05 from that
  // projection, beyond 5, so that marker is dropped and the log reports the filtering.
  EXPECT_EQ(out.size(), 3u);
  EXPECT_NE(log.find("MarkPointUtils::FilterMarkers filter work"), std::string::npos);
}

}  // namespace
