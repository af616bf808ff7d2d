/*
 * Checks marker detection end to end: random 3-D markers are projected through the test rig, drawn
 * as discs in a left and a right image, passed through CalcMarkPointsByRectifyImage, and the
 * triangulated points are compared with the truth. The Detect fixture wraps each call in a stdout
 * capture, so a test can check the log of its latest run next to the returned points. The rectify
 * case installs the left and right map records through the static setters before the run that uses
 * them. Later tests cover the detector parameters, sub-pixel centre refinement and the key point
 * list helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/MarkerBoard.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/tests/MarkerTestUtil.h"

namespace {

using markers_test::KP;
using QN::MarkPointUtils;

// Marker positions in front of the rig whose discs stay apart in both images.
std::vector<cv::Point3d> Markers(int count, unsigned seed) {
  // A fixed seed makes the result repeatable: the same count and seed always give the same
  // markers.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-70, 60), uy(-55, 55), uz(230, 300);
  std::vector<cv::Point3d> pts;
  std::vector<cv::Point2f> seen;
  // A candidate that fails the checks is discarded and a new one is drawn, so the result holds
  // exactly count points.
  while (static_cast<int>(pts.size()) < count) {
    const cv::Point3d p(ux(rng), uy(rng), uz(rng));
    cv::Point2f l, r;
    markers_test::Project(p, l, r);
    // The left disc must sit more than 20 px inside the 640×400 image.
    bool ok = l.x > 20 && l.x < 620 && r.x > 20 && l.y > 20 && l.y < 380;
    // Each new left centre must be more than 30 px from every earlier one and more than 6 px off
    // its row, so discs never merge and the ordering of rows is unambiguous.
    for (const cv::Point2f& s : seen) ok = ok && cv::norm(s - l) > 30 && std::fabs(s.y - l.y) > 6;
    if (!ok) continue;
    pts.push_back(p);
    seen.push_back(l);
  }
  return pts;
}

struct Pair {
  cv::Mat left, right;
};

// Renders each projected marker as a disc in both images; scale enlarges the images, the centres
// and the radius together.
Pair Draw(const std::vector<cv::Point3d>& pts, double scale = 1.0, float radius = 5.f) {
  std::vector<cv::Point2f> l, r;
  for (const cv::Point3d& p : pts) {
    cv::Point2f a, b;
    markers_test::Project(p, a, b);
    // Pixel centres sit on integer coordinates: scaling keeps the same scene point.
    l.push_back(a * static_cast<float>(scale) + cv::Point2f(1, 1) * static_cast<float>((scale - 1) / 2));
    r.push_back(b * static_cast<float>(scale) + cv::Point2f(1, 1) * static_cast<float>((scale - 1) / 2));
  }
  const int w = static_cast<int>(640 * scale), h = static_cast<int>(400 * scale);
  return {markers_test::DrawDiscs(w, h, l, radius * static_cast<float>(scale)),
          markers_test::DrawDiscs(w, h, r, radius * static_cast<float>(scale))};
}

// Each found marker's distance to the nearest true one.
std::vector<double> Errors(const std::vector<cv::Point3d>& found, const std::vector<cv::Point3d>& truth) {
  std::vector<double> e;
  for (const cv::Point3d& f : found) {
    double best = std::numeric_limits<double>::max();
    for (const cv::Point3d& t : truth) best = std::min(best, cv::norm(f - t));
    e.push_back(best);
  }
  return e;
}

class Detect : public markers_test::MarkerState {
 protected:
  // Each call replaces mLog, so Logged only ever sees the output of the most recent Run.
  int Run(const cv::Mat& l, const cv::Mat& r, std::vector<cv::Point3d>& out, bool rectify = false) {
    testing::internal::CaptureStdout();
    const int result = MarkPointUtils::CalcMarkPointsByRectifyImage(l, r, rectify, out);
    mLog = testing::internal::GetCapturedStdout();
    return result;
  }
  bool Logged(const std::string& text) const { return mLog.find(text) != std::string::npos; }
  std::string mLog;
};

TEST_F(Detect, MarkersAreFoundAndTriangulatedInRowOrder) {
  const std::vector<cv::Point3d> truth = Markers(12, 1);
  const Pair pair = Draw(truth);
  const cv::Mat leftBefore = pair.left.clone(), rightBefore = pair.right.clone();
  std::vector<cv::Point3d> out;
  // Twelve distinct discs per image must yield twelve key points on each side.
  ASSERT_EQ(Run(pair.left, pair.right, out), 0) << mLog;
  EXPECT_TRUE(Logged("left key point num:12")) << mLog;
  EXPECT_TRUE(Logged("right key point num:12")) << mLog;
  EXPECT_TRUE(Logged("SimpleBlobDetector create time = "));
  EXPECT_TRUE(Logged("SimpleBlobDetector detect time = "));
  EXPECT_FALSE(Logged("detect2"));
  ASSERT_EQ(out.size(), truth.size()) << mLog;
  for (double e : Errors(out, truth)) EXPECT_LT(e, 0.5);
  // Output is sorted by y/z, the normalised image row, in ascending order.
  for (size_t k = 1; k < out.size(); ++k) EXPECT_LT(out[k - 1].y / out[k - 1].z, out[k].y / out[k].z);
  // The input images must come back unmodified.
  EXPECT_EQ(cv::norm(pair.left, leftBefore, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(pair.right, rightBefore, cv::NORM_INF), 0);

  // Other sizes are resized to the calibration size first: twice the size, or only one side.
  const Pair big = Draw(truth, 2.0);
  std::vector<cv::Point3d> outBig;
  ASSERT_EQ(Run(big.left, big.right, outBig), 0) << mLog;
  ASSERT_EQ(outBig.size(), truth.size()) << mLog;
  // An index-by-index comparison is valid only because both runs return points in the same row
  // order.
  for (size_t k = 0; k < out.size(); ++k) EXPECT_LT(cv::norm(outBig[k] - out[k]), 0.5) << k;
  // One image at calibration size and one at twice the size must still give every marker.
  ASSERT_EQ(Run(pair.left, big.right, outBig), 0) << mLog;
  EXPECT_EQ(outBig.size(), truth.size()) << mLog;

  // The rectify option with the simulated scanner's records (the identity) changes nothing.
  SIM::ScannerRig rig;
  QN::st_map_param map;
  const std::vector<uint8_t> bytes = SIM::EncodeMapParamRecord(rig.depth);
  // The simulated record is copied byte for byte into the parameter struct.
  std::memcpy(&map, bytes.data(), sizeof map);
  // Both sides must be set before the run that passes rectify as true.
  MarkPointUtils::SetMapParamL(map);
  MarkPointUtils::SetMapParamR(map);
  std::vector<cv::Point3d> outRect;
  ASSERT_EQ(Run(pair.left, pair.right, outRect, true), 0) << mLog;
  ASSERT_EQ(outRect.size(), out.size());
  for (size_t k = 0; k < out.size(); ++k) EXPECT_LT(cv::norm(outRect[k] - out[k]), 1e-3) << k;
}

TEST_F(Detect, FewKeyPointsRetryOnSharpenedImages) {
  // Left: 8 clear markers and 4 faint ones that only the sharpened image shows. Right: 20.
  std::vector<cv::Point2f> clear, faint, right;
  for (int k = 0; k < 8; ++k) clear.emplace_back(60.f + 70 * k, 100.f);
  for (int k = 0; k < 4; ++k) faint.emplace_back(80.f + 140 * k, 300.f);
  for (int k = 0; k < 20; ++k) right.emplace_back(40.f + 60 * (k % 10), 100.f + 150 * (k / 10));
  cv::Mat left = markers_test::DrawDiscs(640, 400, clear, 5, 20, 230);
  const cv::Mat faintOnly = markers_test::DrawDiscs(640, 400, faint, 6, 0, 6);
  // Adds the faint discs onto the clear image with 8-bit saturating addition.
  left += faintOnly;
  const cv::Mat r = markers_test::DrawDiscs(640, 400, right, 5, 20, 230);

  std::vector<cv::Point3d> out;
  EXPECT_EQ(Run(left, r, out), 0) << mLog;
  // Too few left key points on the first pass makes the detector run again on sharpened images,
  // which the log reports as detect2.
  EXPECT_TRUE(Logged("SimpleBlobDetector detect2 time = ")) << mLog;
  EXPECT_TRUE(Logged("left key point num:12")) << mLog;
  EXPECT_TRUE(Logged("right key point num:20")) << mLog;

  // Two markers on one side even after the retry: -1, the output untouched.
  const cv::Mat two = markers_test::DrawDiscs(640, 400, {{100, 100}, {300, 200}}, 5, 20, 230);
  out = {cv::Point3d(1, 2, 3)};
  // Two markers remain too few after the retry, so the call returns -1 and leaves out unchanged.
  EXPECT_EQ(Run(two, r, out), -1);
  EXPECT_TRUE(Logged("Point Detect too few, left:2, right:20")) << mLog;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], cv::Point3d(1, 2, 3));

  // Exactly three a side: matching runs.
  const cv::Mat threeLeft = markers_test::DrawDiscs(640, 400, {{300, 100}, {400, 200}, {350, 300}}, 5, 20, 230);
  const cv::Mat threeRight = markers_test::DrawDiscs(640, 400, {{250, 100}, {350, 200}, {300, 300}}, 5, 20, 230);
  out.clear();
  EXPECT_EQ(Run(threeLeft, threeRight, out), 0) << mLog;
  EXPECT_TRUE(Logged("left key point num:3")) << mLog;
  EXPECT_EQ(out.size(), 3u) << mLog;

  // A missing image: no markers, nothing thrown.
  out = {cv::Point3d(1, 2, 3)};
  // An empty left image yields -1 rather than an exception.
  EXPECT_EQ(Run(cv::Mat(), r, out), -1);
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(Detect, SimulatedScannerMarkersAt250mm) {
  const SIM::MarkerBoardFrame board = SIM::RenderMarkerBoard(250, 20, 3.0, 7);
  const cv::Mat l(400, 640, CV_8UC1, const_cast<uint8_t*>(board.frame.irLeft.data()));
  const cv::Mat r(400, 640, CV_8UC1, const_cast<uint8_t*>(board.frame.irRight.data()));
  std::vector<cv::Point3d> truth;
  for (const Eigen::Vector3d& m : board.markers) truth.emplace_back(m.x(), m.y(), m.z());
  std::vector<cv::Point3d> out;
  ASSERT_EQ(Run(l, r, out), 0) << mLog;
  const std::vector<double> e = Errors(out, truth);
  // One marker of the board may be missed.
  EXPECT_GE(out.size(), truth.size() - 1) << mLog;
  for (double v : e) EXPECT_LT(v, 1.0);
}

// The settings the detection relies on, including the library defaults it leaves alone (those
// of OpenCV 4.6; another version may differ).
TEST(LiveDetectorParams, BrightRoundBlobsWithTheLibraryDefaults) {
  const cv::SimpleBlobDetector::Params p = MarkPointUtils::LiveDetectorParams();
  const float big = std::numeric_limits<float>::max();
  // These values must match the library defaults the detection depends on.
  EXPECT_EQ(p.thresholdStep, 10.f);
  EXPECT_EQ(p.minRepeatability, 2u);
  EXPECT_EQ(p.minDistBetweenBlobs, 10.f);
  EXPECT_EQ(p.maxInertiaRatio, big);
  EXPECT_EQ(p.maxConvexity, big);
  EXPECT_EQ(p.maxCircularity, big);
  EXPECT_TRUE(p.filterByColor && p.filterByArea && p.filterByCircularity && p.filterByInertia &&
              p.filterByConvexity);
  // 255 selects bright blobs on a dark background.
  EXPECT_EQ(p.blobColor, 255);
}

// ---- Sub-pixel centres and key point lists ----

TEST(GetHessian, CentreOfABrightDiscAndFailures) {
  const cv::Point2f c(100.3f, 80.6f);
  const cv::Mat bright = markers_test::DrawDiscs(640, 400, {c}, 6, 20, 200);
  float centre = -1;
  // true refines along the column and returns the row (y); false returns the column (x).
  ASSERT_TRUE(MarkPointUtils::GetHessian(bright, centre, 100, 80, true));
  EXPECT_NEAR(centre, c.y, 0.25);
  ASSERT_TRUE(MarkPointUtils::GetHessian(bright, centre, 100, 80, false));
  EXPECT_NEAR(centre, c.x, 0.25);

  // (The edge pixels are left out, so a single line is good to a quarter pixel.)
  // A centre darker than 100 fails at once; so do a point off the image and a flat image.
  const cv::Mat dark = markers_test::DrawDiscs(640, 400, {c}, 6, 20, 90);
  centre = -1;
  // The disc's peak of 90 is below the threshold of 100, so refinement fails immediately.
  EXPECT_FALSE(MarkPointUtils::GetHessian(dark, centre, 100, 80, true));
  EXPECT_FALSE(MarkPointUtils::GetHessian(bright, centre, 700, 80, true));
  // A flat image has no peak to refine, so the call fails.
  EXPECT_FALSE(MarkPointUtils::GetHessian(cv::Mat(400, 640, CV_8UC1, cv::Scalar(200)), centre, 100, 80, true));
  // A disc wider than a tenth of the image height.
  const cv::Mat huge = markers_test::DrawDiscs(640, 400, {c}, 25, 20, 200);
  EXPECT_FALSE(MarkPointUtils::GetHessian(huge, centre, 100, 80, true));
  // On each failure centre keeps its earlier value.
  EXPECT_EQ(centre, -1.f);
}

TEST(CalcCircleCenter, RefinesMarkersAndDropsTheRest) {
  const std::vector<cv::Point2f> centres = {{100.3f, 80.6f}, {400.8f, 250.2f}};
  const cv::Mat image = markers_test::DrawDiscs(640, 400, centres, 6, 20, 200);
  // The keys at (300, 300) and (1, 1) lie on background and are dropped; the other two are refined
  // to within 0.15 px.
  std::vector<cv::KeyPoint> kps = {KP(100.7f, 80.2f), KP(300, 300), KP(400.5f, 250.6f), KP(1, 1)};
  MarkPointUtils::CalcCircleCenter(image, kps);
  ASSERT_EQ(kps.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(kps[k].pt.x, centres[k].x, 0.15);
    EXPECT_NEAR(kps[k].pt.y, centres[k].y, 0.15);
  }
  // A key point 1 pixel or more from the refined row is no marker of its own.
  std::vector<cv::KeyPoint> off = {KP(100.3f, 82.0f)};
  MarkPointUtils::CalcCircleCenter(image, off);
  EXPECT_TRUE(off.empty());
}

TEST(KeyPointLists, CopyAndFilter) {
  const std::vector<cv::KeyPoint> four = {KP(1, 1), KP(2, 2), KP(3, 3), KP(4, 4)};
  std::vector<cv::KeyPoint> dst = {KP(9, 9)};
  // Copying four points into a one-element dst leaves four entries, with point 1 at index 1 and
  // point 3 at index 3.
  MarkPointUtils::CopyKeyPoints(four, dst);
  ASSERT_EQ(dst.size(), 4u);
  EXPECT_EQ(dst[1].pt.x, 1.f);
  EXPECT_EQ(dst[3].pt.x, 3.f);
  // Neither a one-point nor an empty source changes dst's size.
  MarkPointUtils::CopyKeyPoints({KP(5, 5)}, dst);
  MarkPointUtils::CopyKeyPoints({}, dst);
  EXPECT_EQ(dst.size(), 4u);

  const float big = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
  std::vector<cv::KeyPoint> sized = {KP(1, 0, 0.5f), KP(2, 0, 1.f), KP(3, 0, 0.f), KP(4, 0, 40.f), KP(5, 0, big),
                                     KP(6, 0, inf)};
  // Sizes 0.5 and 0 fall below 1 and infinity lies above max, while 1 and max are kept, so both
  // bounds are inclusive.
  MarkPointUtils::FilterKeyPoints(sized, 1.f, big);
  ASSERT_EQ(sized.size(), 3u);
  EXPECT_EQ(sized[0].pt.x, 2.f);
  EXPECT_EQ(sized[1].pt.x, 4.f);
  EXPECT_EQ(sized[2].pt.x, 5.f);
  // Only 40 lies in [2, 40], and it is kept at the upper bound.
  MarkPointUtils::FilterKeyPoints(sized, 2.f, 40.f);
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].pt.x, 4.f);
}

}  // namespace
