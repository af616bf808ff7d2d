#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "scan/markers/MarkPoint.h"
#include "scan/markers/detail/DistanceScore.h"
#include "scan/markers/MarkPointUtils.h"

namespace {

using QN::MarkPoint;

// Five markers whose ten distances differ from one another by more than 1.0, spread in 3-D.
std::vector<cv::Point3d> Five() {
  return {{0, 0, 0}, {-21, 26, 9}, {-39, -32, -20}, {35, -35, -2}, {-37, -6, 20}};
}

std::vector<cv::Point3d> Moved(const std::vector<cv::Point3d>& pts, const cv::Matx33d& r,
                               const cv::Vec3d& t) {
  std::vector<cv::Point3d> out;
  for (const cv::Point3d& p : pts) {
    const cv::Vec3d q = r * cv::Vec3d(p.x, p.y, p.z) + t;
    out.emplace_back(q[0], q[1], q[2]);
  }
  return out;
}

cv::Matx33d Rotation(double rx, double ry, double rz) {
  cv::Mat r;
  cv::Rodrigues(cv::Vec3d(rx, ry, rz), r);
  return cv::Matx33d(r);
}

TEST(MarkPoint, FixtureDistancesAreApart) {
  cv::Mat d;
  MarkPoint::CalPointDistance(Five(), d);
  std::vector<float> all;
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j) all.push_back(d.at<float>(i, j));
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) ASSERT_GT(std::fabs(all[i] - all[j]), 1.0f);
}

TEST(MarkPoint, MatchedDistanceCountSkipsZerosAndUsesAStrictBound) {
  const cv::Mat a = (cv::Mat_<float>(1, 4) << 0.f, 0.0000005f, 2.0f, 5.0f);
  const cv::Mat b = (cv::Mat_<float>(1, 4) << 1.0f, 3.0f, 2.5f, 0.0f);
  // 2.0 with 1.0 and 3.0 sits exactly at the bound; only 2.0 with 2.5 counts.
  EXPECT_EQ(MarkPoint::CalMatchedDistanceNum(a, b, 1.0f), 1);
  EXPECT_EQ(MarkPoint::CalMatchedDistanceNum(a, b, 1.01f), 3);
  // Only the first row is read.
  cv::Mat two = (cv::Mat_<float>(2, 2) << 4.f, 0.f, 4.f, 4.f);
  EXPECT_EQ(MarkPoint::CalMatchedDistanceNum(two, two, 0.5f), 1);
}

TEST(MarkPoint, EqualSetsGiveResidualZeroAndTheIdentity) {
  MarkPoint a, b;
  a.mPoints = b.mPoints = Five();
  std::vector<cv::Point3d> pa, pb;
  EXPECT_EQ(MarkPoint::MatchMarks(a.mPoints, b.mPoints, pa, pb), 5);
  EXPECT_EQ(pa, pb);
  // mMinCount is 4 before any getFeatures.
  EXPECT_EQ(a.mMinCount, 4);
  EXPECT_NEAR(a.match(b), 0.0, 1e-9);
  EXPECT_LT(cv::norm(a.mTransform, cv::Mat::eye(4, 4, CV_64F), cv::NORM_INF), 1e-9);
  EXPECT_EQ(QN::MarkPointUtils::Align(a, b), 0);  // a perfect fit is a success
}

TEST(MarkPoint, AMovedSetIsAlignedOntoTheOther) {
  const cv::Matx33d r = Rotation(0.3, -0.5, 0.9);
  const cv::Vec3d t(40, -12, 7);
  MarkPoint moved, fixed;
  moved.mPoints = Five();
  fixed.mPoints = Moved(Five(), r, t);
  ASSERT_NEAR(moved.match(fixed), 0.0, 1e-9);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(moved.mTransform.at<double>(i, j), r(i, j), 1e-9);
    EXPECT_NEAR(moved.mTransform.at<double>(i, 3), t[i], 1e-9);
  }
  moved.transformMarkPoints(moved.mTransform);
  for (size_t i = 0; i < moved.mPoints.size(); ++i)
    EXPECT_LT(cv::norm(moved.mPoints[i] - fixed.mPoints[i]), 1e-9);
}

TEST(MarkPoint, MirroredSetIsRefused) {
  MarkPoint a, b;
  a.mPoints = Five();
  for (cv::Point3d p : Five()) b.mPoints.emplace_back(-p.x, p.y, p.z);
  const cv::Mat before = (cv::Mat_<double>(1, 1) << 42);
  a.mTransform = before;
  EXPECT_EQ(a.match(b), -1);
  EXPECT_EQ(a.mTransform.at<double>(0), 42);
  EXPECT_EQ(QN::MarkPointUtils::Align(a, b), -11);
}

TEST(MarkPoint, TooFewMarkersOrPairs) {
  std::vector<cv::Point3d> four = Five();
  four.pop_back();
  std::vector<cv::Point3d> pa{{1, 1, 1}}, pb{{2, 2, 2}};
  // Scores reach 3 only: nothing is paired and the outputs are emptied.
  EXPECT_EQ(MarkPoint::MatchMarks(four, four, pa, pb), 0);
  EXPECT_TRUE(pa.empty() && pb.empty());
  MarkPoint a, b;
  a.mPoints = b.mPoints = four;
  EXPECT_EQ(a.match(b), -1);
  EXPECT_TRUE(a.mTransform.empty());

  struct Case {
    size_t na, nb;
    int expected;
  };
  for (const Case& c : {Case{2, 5, -10}, Case{2, 2, -10}, Case{5, 2, -10}, Case{4, 4, -11}}) {
    const std::vector<cv::Point3d> five = Five();
    MarkPoint x, y;
    x.mPoints.assign(five.begin(), five.begin() + c.na);
    y.mPoints.assign(five.begin(), five.begin() + c.nb);
    EXPECT_EQ(QN::MarkPointUtils::Align(x, y), c.expected) << c.na << " and " << c.nb;
  }
}

TEST(MarkPoint, ConsistencyFilterDropsAWrongPair) {
  // B holds A's five markers and a sixth whose distances copy those of A's marker 0 closely
  // enough to score like it, but whose place disagrees with every other pair.
  std::vector<cv::Point3d> a = Five(), b = Five();
  // The mirror image of marker 0 through the plane of markers 1, 2 and 3.
  const cv::Point3d p1 = a[1], p2 = a[2], p3 = a[3];
  cv::Point3d n = (p2 - p1).cross(p3 - p1);
  n *= 1.0 / cv::norm(n);
  const cv::Point3d m0 = a[0] - 2.0 * n.dot(a[0] - p1) * n;
  b.push_back(m0);
  std::vector<cv::Point3d> pa, pb;
  const int count = MarkPoint::MatchMarks(a, b, pa, pb);
  // The mirror image shares marker 0's distances to markers 1, 2 and 3, so both pairs of
  // marker 0 may enter a round; the filter keeps only pairs that agree.
  ASSERT_GE(count, 4);
  for (int i = 0; i < count; ++i) EXPECT_LT(cv::norm(pa[i] - pb[i]), 1e-12);
}

TEST(MarkPoint, NeighbourhoodDescriptors) {
  MarkPoint set;
  set.mPoints = {{0, 0, 0}, {3, 4, 0}, {0, 0, 5.0001}, {100, 0, 0}};
  set.getFeatures(5.0, 1);
  EXPECT_EQ(set.mMinCount, 1);
  ASSERT_EQ(set.mFeatureMaps.size(), 4u);
  // The neighbour at exactly the radius counts, the one just beyond does not.
  const QN::MarkFeatureMap& first = set.mFeatureMaps[0];
  ASSERT_EQ(first.feature.neighbours.size(), 1u);
  EXPECT_EQ(first.feature.neighbours[0].id, 1);
  EXPECT_DOUBLE_EQ(first.feature.neighbours[0].distance, 5.0);
  EXPECT_DOUBLE_EQ(first.feature.centroidDistance, 2.5);
  EXPECT_NEAR(first.feature.spread[0], 2.5, 1e-12);
  EXPECT_NEAR(first.feature.spread[1], 0.0, 1e-7);
  // k = 1: a marker alone keeps its own feature as the one sub-feature.
  const QN::MarkFeatureMap& alone = set.mFeatureMaps[3];
  ASSERT_EQ(alone.subFeatures.count(1), 1u);
  EXPECT_EQ(alone.subFeatures.at(1).index, 3);
  EXPECT_TRUE(alone.subFeatures.at(1).neighbours.empty());
  // With more points than k, the sub-feature is the marker and its k - 1 nearest.
  set.mPoints = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {50, 0, 0}};
  set.getFeatures(4.0, 3);
  ASSERT_EQ(set.mFeatureMaps.size(), 4u);  // the far marker has too few neighbours
  const QN::MarkFeature& sub = set.mFeatureMaps[0].subFeatures.at(3);
  ASSERT_EQ(sub.neighbours.size(), 2u);
  EXPECT_EQ(sub.neighbours[0].id, 1);
  EXPECT_EQ(sub.neighbours[1].id, 2);
  EXPECT_NEAR(sub.centroidDistance, std::sqrt(1.0 / 9 + 4.0 / 9), 1e-12);
  EXPECT_EQ(set.mFeatureMaps[0].feature.neighbours.size(), 3u);
}

}  // namespace

namespace {

// The sweeping score of set matching against the plain count, on rows with values exactly a
// tolerance apart, duplicates and zeros.
TEST(MarkPoint, SweptScoreEqualsThePlainCount) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> spread(0.f, 60.f);
  std::uniform_int_distribution<int> edge(0, 30);
  for (const float t : {1.0f, 0.7f, 2.5f, 1e-4f}) {
    for (int trial = 0; trial < 200; ++trial) {
      const int n = 1 + trial % 40, m = 1 + (trial * 7) % 40;
      cv::Mat a(1, n, CV_32F), b(1, m, CV_32F);
      for (cv::Mat* row : {&a, &b})
        for (int j = 0; j < row->cols; ++j) {
          const int kind = (j + trial) % 5;
          row->at<float>(j) = kind == 0 ? static_cast<float>(edge(rng)) * t  // t apart
                              : kind == 1 ? 0.f
                              : kind == 2 ? static_cast<float>(edge(rng))
                                          : spread(rng);
        }
      const auto ra = QN::detail::PrepareRow(a.ptr<float>(0), n);
      const auto rb = QN::detail::PrepareRow(b.ptr<float>(0), m);
      ASSERT_EQ(QN::detail::CountMatched(ra, rb, t), MarkPoint::CalMatchedDistanceNum(a, b, t))
          << "t " << t << " trial " << trial;
    }
  }
}

}  // namespace
