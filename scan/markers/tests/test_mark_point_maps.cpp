/*
 * Tests the camera parameter path of the marker code: InitCameraParam reads a stereo calibration
 * file into the reprojection matrix sQ and the left and right remap tables, and
 * CalcMarkPointsByImage or CalcMarkPoints then detect and triangulate markers in a raw image pair.
 * The Maps fixture clears the flag and maps before and after each test, so every test starts
 * without maps, and it captures stdout so log lines can be searched. A synthetic rig projects
 * random markers into bright discs, and the found markers are compared with the truth through
 * sorted pairwise distances, which needs no correspondence between the two lists. A failed load
 * must leave the earlier state intact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/tests/MarkerTestUtil.h"
#include "scan/markers/tests/StereoFile.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::MarkPointUtils;

// Module state as the other tests expect it, and no maps.
class Maps : public markers_test::MarkerState {
 protected:
  void SetUp() override {
    MarkerState::SetUp();
    Clear();
  }
  void TearDown() override {
    Clear();
    MarkerState::TearDown();
  }
  // Resets only the flag and the four map tables; sQ is left as it is.
  static void Clear() {
    MarkPointUtils::sHasCameraParam = false;
    MarkPointUtils::sMapLx = MarkPointUtils::sMapLy = cv::Mat();
    MarkPointUtils::sMapRx = MarkPointUtils::sMapRy = cv::Mat();
  }
  // Stdout is captured around the call so a test can search the log with Logged.
  int Init(const std::string& path) {
    testing::internal::CaptureStdout();
    const int r = MarkPointUtils::InitCameraParam(path.c_str());
    mLog = testing::internal::GetCapturedStdout();
    return r;
  }
  int ByImage(cv::Mat& l, cv::Mat& r, std::vector<cv::Point3d>& out) {
    testing::internal::CaptureStdout();
    const int result = MarkPointUtils::CalcMarkPointsByImage(l, r, out);
    mLog = testing::internal::GetCapturedStdout();
    return result;
  }
  bool Logged(const std::string& text) const { return mLog.find(text) != std::string::npos; }
  qn_test::TempFolder mDir;
  std::string mLog;
};

// Zero rotation and translation by default; the right image passes the rig's rotation vector and
// translation.
std::vector<cv::Point2f> Project(const std::vector<cv::Point3d>& pts, const markers_test::StereoRig& rig,
                                 cv::Vec3d rv = cv::Vec3d(), cv::Vec3d tv = cv::Vec3d()) {
  std::vector<cv::Point2d> d;
  cv::projectPoints(pts, rv, tv, rig.k, rig.dist, d);
  return std::vector<cv::Point2f>(d.begin(), d.end());
}

// Markers 230 to 300 mm in front of the left camera, apart in both raw images.
std::vector<cv::Point3d> Markers(const markers_test::StereoRig& rig, int count) {
  // A fixed seed keeps the marker set the same on every run.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> ux(-60, 50), uy(-50, 50), uz(230, 300);
  std::vector<cv::Point3d> pts;
  std::vector<cv::Point2f> seen;
  while (static_cast<int>(pts.size()) < count) {
    const cv::Point3d p(ux(rng), uy(rng), uz(rng));
    const std::vector<cv::Point2f> l = Project({p}, rig);
    // Each projection must fall within x 30 to 600 and y 30 to 370, more than 30 pixels from every
    // earlier one and more than 8 rows apart, so the discs neither merge nor share a row.
    bool ok = l[0].x > 30 && l[0].x < 600 && l[0].y > 30 && l[0].y < 370;
    for (const cv::Point2f& s : seen) ok = ok && cv::norm(s - l[0]) > 30 && std::fabs(s.y - l[0].y) > 8;
    if (!ok) continue;
    pts.push_back(p);
    seen.push_back(l[0]);
  }
  return pts;
}

// Twelve markers give 66 distances; sorting them lets two lists be compared rank by rank without
// knowing which found marker is which true one.
std::vector<double> Distances(const std::vector<cv::Point3d>& p) {
  std::vector<double> d;
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = i + 1; j < p.size(); ++j) d.push_back(cv::norm(p[i] - p[j]));
  std::sort(d.begin(), d.end());
  return d;
}

TEST_F(Maps, AGoodFileGivesQAndMapsAndTheMapPathFindsTheMarkers) {
  const markers_test::StereoRig rig(1.5);
  markers_test::WriteStereoFile(mDir.Join("stereo.yml"), rig, 640, 400);
  ASSERT_EQ(Init(mDir.Join("stereo.yml")), 0);
  EXPECT_TRUE(Logged("Q Mat:{")) << mLog;
  EXPECT_TRUE(MarkPointUtils::sHasCameraParam);
  // The maps take the calibration size passed to WriteStereoFile, 640x400.
  EXPECT_EQ(MarkPointUtils::sMapRx.size(), cv::Size(640, 400));
  EXPECT_EQ(MarkPointUtils::sMapLx.type(), CV_32FC1);
  EXPECT_EQ(MarkPointUtils::sQ.type(), CV_64F);

  // The raw pair at twice the calibration size (the rig's matrices doubled).
  const std::vector<cv::Point3d> truth = Markers(rig, 12);
  markers_test::StereoRig twice(1.5);
  // Scaling the first two rows of K by 2 doubles fx, fy, cx and cy, the intrinsics of an image
  // twice as large.
  twice.k.rowRange(0, 2) *= 2.0;
  cv::Vec3d rv;
  // projectPoints takes a rotation vector, so the rig's rotation matrix is converted first.
  cv::Rodrigues(twice.r, rv);
  const std::vector<cv::Point2f> l = Project(truth, twice),
                                 r = Project(truth, twice, rv, cv::Vec3d(twice.t));
  // Bright discs on a dark ground, as the infrared cameras see the markers.
  cv::Mat left = markers_test::DrawDiscs(1280, 800, l, 8.f);
  cv::Mat right = markers_test::DrawDiscs(1280, 800, r, 8.f);
  std::vector<cv::Point3d> found;
  ASSERT_EQ(ByImage(left, right, found), 0);
  EXPECT_TRUE(Logged("letf key point num:12")) << mLog;
  EXPECT_EQ(left.size(), cv::Size(640, 400));  // resized in place to the calibration size
  ASSERT_EQ(found.size(), truth.size());
  const std::vector<double> want = Distances(truth), got = Distances(found);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1.5) << i;

  // The file route reads grey images.
  cv::imwrite(mDir.Join("l.png"), markers_test::DrawDiscs(1280, 800, l, 8.f));
  cv::imwrite(mDir.Join("r.png"), markers_test::DrawDiscs(1280, 800, r, 8.f));
  found.clear();
  testing::internal::CaptureStdout();
  // The file route must find the same 12 markers from the two saved images.
  EXPECT_EQ(MarkPointUtils::CalcMarkPoints(mDir.Join("l.png"), mDir.Join("r.png"), found), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(found.size(), truth.size());
}

TEST_F(Maps, ABadFileKeepsThePreviousState) {
  markers_test::WriteStereoFile(mDir.Join("good.yml"), markers_test::StereoRig());
  ASSERT_EQ(Init(mDir.Join("good.yml")), 0);
  // sQ is cloned to compare values, while only the left map's header is kept, so its data pointer
  // shows whether the map was reallocated.
  const cv::Mat q = MarkPointUtils::sQ.clone();
  const cv::Mat mapX = MarkPointUtils::sMapLx;

  markers_test::StereoRig bad;
  bad.r = cv::Mat::zeros(2, 2, CV_64F);  // not a rotation: rectification throws
  markers_test::WriteStereoFile(mDir.Join("badRotation.yml"), bad);
  // numbers.yml is written with the last flag set and must give -2, like an absent file, while a
  // parse error or a failing rectification gives -100.
  markers_test::WriteStereoFile(mDir.Join("numbers.yml"), markers_test::StereoRig(), 640, 400, true);
  qn_test::WriteBytes(mDir.Join("broken.yml"), "%YAML:1.0\nwidth: [1, 2\n  : }\n");
  struct Case {
    std::string file;
    int expected;
  };
  for (const Case& c : {Case{"absent.yml", -2}, Case{"numbers.yml", -2}, Case{"broken.yml", -100},
                        Case{"badRotation.yml", -100}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Init(mDir.Join(c.file)), c.expected);
    // After each failure the earlier good state stays: the flag set, width 640, sQ unchanged and
    // the left map still the same buffer.
    EXPECT_TRUE(MarkPointUtils::sHasCameraParam);
    EXPECT_EQ(MarkPointUtils::sCamWidth, 640);
    EXPECT_EQ(cv::norm(MarkPointUtils::sQ, q, cv::NORM_INF), 0);
    EXPECT_EQ(MarkPointUtils::sMapLx.data, mapX.data);
  }
  // A null path gives -1, distinct from the -2 of an unusable file.
  EXPECT_EQ(MarkPointUtils::InitCameraParam(nullptr), -1);
}

TEST_F(Maps, MissingImagesOrMaps) {
  // out starts with one element, so the test can see it is left alone on failure.
  std::vector<cv::Point3d> out{{1, 2, 3}};
  cv::Mat empty, image(400, 640, CV_8UC1, cv::Scalar(0));
  cv::Mat img2 = image.clone();
  // An empty image gives -2 and the log names the side; the left image is checked here, the right
  // one next.
  EXPECT_EQ(ByImage(empty, img2, out), -2);
  EXPECT_TRUE(Logged("Load Left Image Failed"));
  EXPECT_EQ(ByImage(image, empty, out), -2);
  EXPECT_TRUE(Logged("Load Right Image Failed"));
  // No maps yet.
  EXPECT_EQ(ByImage(image, img2, out), -3);
  EXPECT_EQ(out.size(), 1u);
  testing::internal::CaptureStdout();
  // Image files that do not exist also give -2.
  EXPECT_EQ(MarkPointUtils::CalcMarkPoints(mDir.Join("no.png"), mDir.Join("no2.png"), out), -2);
  testing::internal::GetCapturedStdout();
}

}  // namespace
