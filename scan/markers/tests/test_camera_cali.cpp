/*
 * Tests the chessboard calibration code on boards rendered by markers_test::BoardRig: the
 * CameraUtils helpers, the SigCamera loaders for image series, infrared remapping and intrinsic or
 * distortion records, single-camera calibration, BioCamera stereo calibration over the images two
 * cameras share, the camera layouts built by initCamera, and calcAndSaveCamerasRelationship, which
 * writes one 48-byte Pos_N.bin pose record per camera. The Cali fixture points the process-wide
 * working folder at a temporary folder, so records and check images land there. Console captures
 * stdout around one call so a test can search the printed log. The rig tests call initCamera
 * before calcAndSaveCamerasRelationship.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "scan/markers/CameraCali.h"
#include "scan/markers/CameraUtils.h"
#include "scan/markers/tests/ChessboardSim.h"
#include "scan/markers/tests/StereoFile.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::BioCamera;
using QN::CameraUtils;
using QN::SigCamera;

// Captures the console for one call.
template <typename F>
std::string Console(F f) {
  // Capture starts here and ends at GetCapturedStdout, so Console calls must not nest inside each
  // other.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// The rig's working folder for one test.
class Cali : public testing::Test {
 protected:
  // The working folder is static state on CameraUtils, so it is saved here and restored in
  // TearDown; otherwise later tests would write into a deleted folder.
  void SetUp() override {
    mBefore = CameraUtils::WorkingFolder();
    CameraUtils::SetWorkingFolder(mDir.Path());
  }
  void TearDown() override { CameraUtils::SetWorkingFolder(mBefore); }
  // Writes camera n's series as <folder>/<n + 1>/RGB<i + 1 + start>.jpg.
  void WriteSeries(const markers_test::BoardRig& rig, int n, int start = 0) {
    // Cameras are numbered from 1 on disk: with start 0, camera 0's first board becomes
    // <dir>/1/RGB1.jpg.
    const std::string folder = mDir.Join(std::to_string(n + 1));
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < rig.boardR.size(); ++i)
      cv::imwrite(folder + "/RGB" + std::to_string(i + 1 + start) + ".jpg", rig.Render(n, static_cast<int>(i)),
                  {cv::IMWRITE_JPEG_QUALITY, 98});
  }
  qn_test::TempFolder mDir;
  std::string mBefore;
};

TEST(ChessboardHelpers, SearchModelPointsAndBoxes) {
  const markers_test::BoardRig rig(1, 1);
  std::vector<cv::Point2f> corners{{1, 1}};
  // A flat grey image holds no board; the single preloaded point shows that a failed search clears
  // the output.
  EXPECT_FALSE(CameraUtils::GetChessBoard(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), cv::Size(9, 6), corners));
  EXPECT_TRUE(corners.empty());
  ASSERT_TRUE(CameraUtils::GetChessBoard(rig.Render(0, 0), cv::Size(9, 6), corners));
  // A 9 x 6 board has 54 inner corners.
  ASSERT_EQ(corners.size(), 54u);
  // Refined to well under a pixel of the true corners (the detector picks its own order).
  const std::vector<cv::Point2f> truth = rig.Corners(0, 0);
  // Each found corner is matched to its nearest true corner, because the detector's order need not
  // match the rig's.
  for (const cv::Point2f& c : corners) {
    double best = 1e9;
    for (const cv::Point2f& t : truth) best = std::min(best, cv::norm(c - t));
    EXPECT_LT(best, 0.25);
  }

  // The list starts with 5 entries to show CalcObjPoint resizes it to the requested count of 2.
  std::vector<std::vector<cv::Point3f>> obj(5);
  CameraUtils::CalcObjPoint(2, QN::ChessBoardParam{3, 2, 10.f, 0, 0}, obj);
  ASSERT_EQ(obj.size(), 2u);
  // The expected order has x as the outer step over 2 values and y as the inner step over 3,
  // spaced 10 apart, all at z = 0.
  const std::vector<cv::Point3f> want{{0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {10, 0, 0}, {10, 10, 0}, {10, 20, 0}};
  EXPECT_EQ(obj[1], want);
  CameraUtils::CalcObjPoint(2, QN::ChessBoardParam{0, 2, 10.f, 0, 0}, obj);
  // A board with no corners still gives 2 entries, each empty.
  EXPECT_TRUE(obj.size() == 2 && obj[0].empty());

  struct Box {
    std::vector<cv::Point2f> pts;
    cv::Rect expected;
  };
  // Expected boxes follow width = max - min + 1 on rounded coordinates: 2.5→2, 3.5→4, 10.4→10 and
  // 7.6→8 give (2, 4, 9, 5); the lone point (-4, -3) yields width 5 and height 4, so its box
  // reaches 0; the empty list keeps the 999999 start.
  for (const Box& b : {Box{{}, cv::Rect(999999, 999999, -999998, -999998)},
                       Box{{{2.5f, 3.5f}, {10.4f, 7.6f}}, cv::Rect(2, 4, 9, 5)},
                       Box{{{-4.f, -3.f}}, cv::Rect(-4, -3, 5, 4)}})
    EXPECT_EQ(CameraUtils::GetBoundingBox(b.pts), b.expected);
}

TEST_F(Cali, SeriesLoadersAndSaving) {
  const std::string folder = mDir.Join("series");
  std::filesystem::create_directories(folder);
  // Only RGB11 and RGB13 exist, and each image's width equals its number, so every loaded slot
  // shows which file filled it.
  for (int n : {11, 13}) cv::imwrite(folder + "/RGB" + std::to_string(n) + ".jpg", cv::Mat(4, n, CV_8UC3, cv::Scalar(9, 9, 9)));
  SigCamera cam;
  cam.m_Images.resize(1);  // a shorter list than the series grows
  // Count 3 from start 10 reads RGB11 to RGB13; the colour files arrive as single-channel images.
  EXPECT_TRUE(cam.loadRGBImages(folder, 3, 10));
  ASSERT_EQ(cam.m_Images.size(), 3u);
  EXPECT_EQ(cam.m_Images[0].cols, 11);
  EXPECT_EQ(cam.m_Images[0].type(), CV_8UC1);
  EXPECT_TRUE(cam.m_Images[1].empty());  // RGB12.jpg is missing
  EXPECT_EQ(cam.m_Images[2].cols, 13);
  EXPECT_EQ(cam.m_FirstImage.cols, 11);
  // A count of 0 is refused.
  EXPECT_FALSE(cam.loadRGBImages(folder, 0, 10));
  // Saved names number from 1 after the prefix, matching the slots; the empty slot 2 is skipped.
  EXPECT_TRUE(cam.saveImages(mDir.Join("out_"), 3));
  EXPECT_TRUE(std::filesystem::exists(mDir.Join("out_1.jpg")));
  EXPECT_FALSE(std::filesystem::exists(mDir.Join("out_2.jpg")));  // an empty image is not written
  EXPECT_TRUE(std::filesystem::exists(mDir.Join("out_3.jpg")));

  // Infrared series: refused without remap tables, remapped with them.
  for (int n : {1, 2}) cv::imwrite(folder + "/HONGWAI" + std::to_string(n) + ".jpg", cv::Mat(400, 640, CV_8UC1, cv::Scalar(200)));
  SigCamera ir;
  // With no remap tables loaded, the infrared series is refused and no image slots are made.
  std::string log = Console([&] { EXPECT_FALSE(ir.loadInfraredImagesAndRemap(folder, 3, 0)); });
  EXPECT_TRUE(Has(log, "no remap tables"));
  EXPECT_TRUE(ir.m_Images.empty());
  // A 2° yaw keeps the rectified view visibly shifted from the raw one.
  markers_test::WriteStereoFile(mDir.Join("stereo.yml"), markers_test::StereoRig(2.0));
  log = Console([&] { EXPECT_TRUE(ir.loadCameraYAML(mDir.Join("stereo.yml"))); });
  // After loading, the camera matrix is the left three columns of P1 and the distortion is all
  // zero, since the remapped images are already rectified.
  EXPECT_EQ(cv::norm(ir.m_CameraMatrix, ir.m_P1.colRange(0, 3), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(ir.m_DistCoeff), 0);
  EXPECT_EQ(ir.m_MapX.size(), cv::Size(640, 400));
  // HONGWAI1 and HONGWAI2 exist; the third slot stays empty.
  EXPECT_TRUE(ir.loadInfraredImagesAndRemap(folder, 3, 0));
  ASSERT_EQ(ir.m_Images.size(), 3u);
  EXPECT_TRUE(ir.m_Images[2].empty());
  // The turned camera's view is shifted: part of the remapped image is the 0 border.
  EXPECT_GT(cv::countNonZero(ir.m_Images[0] == 0), 0);

  // A stereo file that cannot be read: false, no exception, tables kept.
  const cv::Mat mapX = ir.m_MapX;
  // Comparing data pointers shows the old remap table is kept, not rebuilt.
  log = Console([&] { EXPECT_FALSE(ir.loadCameraYAML(mDir.Join("absent.yml"))); });
  EXPECT_EQ(ir.m_MapX.data, mapX.data);
}

TEST_F(Cali, IntrinsicRecords) {
  SigCamera cam;
  // The camera is set to 640 x 400, half the record's 1280 x 800.
  cam.set(2, 640, 400, 500.f, 0);
  QN::st_prgb_matrix rec{};
  rec.width = 1280;
  rec.height = 800;
  const float k[9] = {1000, 0, 642, 0, 1004, 398, 0, 0, 1};
  std::memcpy(rec.K, k, sizeof k);
  std::string log = Console([&] { EXPECT_TRUE(cam.loadCameraMatrix(rec)); });
  // Values are scaled by 640/1280 and 400/800: fx 1000→500, fy 1004→502, cx 642→321, cy 398→199.
  EXPECT_DOUBLE_EQ(cam.m_CameraMatrix.at<double>(0, 0), 500.0);
  EXPECT_DOUBLE_EQ(cam.m_CameraMatrix.at<double>(1, 1), 502.0);
  EXPECT_DOUBLE_EQ(cam.m_CameraMatrix.at<double>(0, 2), 321.0);
  EXPECT_DOUBLE_EQ(cam.m_CameraMatrix.at<double>(1, 2), 199.0);
  // Width and height become twice the record's cx and cy: 2 × 642 = 1284 and 2 × 398 = 796; the
  // focal guess takes the unscaled fx of 1000.
  EXPECT_EQ(cam.m_Width, 1284);
  EXPECT_EQ(cam.m_Height, 796);
  EXPECT_FLOAT_EQ(cam.m_FocalGuess, 1000.f);
  // The doubled backslash matches a literal backslash-n printed in the log, not a line end.
  EXPECT_TRUE(Has(log, "loadCameraMatrix {fx:500.000000, fy:502.000000, cx:321.000000, cy:199.000000}\\n")) << log;

  // A zeroed record changes nothing; so does its file form, which returns false.
  const cv::Mat before = cam.m_CameraMatrix;
  // A zeroed record and a 10-byte file shorter than a record both fail without touching the
  // matrix, as the data pointer check below shows.
  Console([&] { EXPECT_FALSE(cam.loadCameraMatrix(QN::st_prgb_matrix{})); });
  qn_test::WriteBytes(mDir.Join("short.bin"), std::string(10, '\0'));
  Console([&] { EXPECT_FALSE(cam.loadCameraMatrix(mDir.Join("short.bin"))); });
  EXPECT_EQ(cam.m_CameraMatrix.data, before.data);
  log = Console([&] { EXPECT_FALSE(cam.loadCameraMatrix(mDir.Join("none.bin"))); });
  EXPECT_TRUE(Has(log, "loadCameraMatrix open " + mDir.Join("none.bin") + " failed\\n"));

  // Five floats are written raw; the fifth appears as the double at index 4.
  const QN::st_distort_matrix d{0.1f, -0.2f, 0.003f, 0.004f, 0.5f};
  qn_test::WriteBytes(mDir.Join("Distort.bin"), std::string(reinterpret_cast<const char*>(&d), sizeof d));
  log = Console([&] { EXPECT_TRUE(cam.loadDistort(mDir.Join("Distort.bin"))); });
  EXPECT_FLOAT_EQ(static_cast<float>(cam.m_DistCoeff.at<double>(4)), 0.5f);
  EXPECT_TRUE(Has(log, "loadDistort {k1:0.100000, k2:-0.200000, k3:0.003000, k4:0.004000, k5:0.500000}\\n"));
  Console([&] { EXPECT_FALSE(cam.loadDistort(mDir.Join("none.bin"))); });
}

TEST_F(Cali, SingleCameraCalibration) {
  const markers_test::BoardRig rig(1, 20);
  std::vector<cv::Mat> images;
  for (int i = 0; i < 20; ++i) images.push_back(rig.Render(0, i));
  SigCamera cam;
  cam.set(1, rig.width, rig.height, 560.f, 0);

  // Before any images are loaded no corners are found; the log names the camera by its id 1.
  std::string log = Console([&] { EXPECT_EQ(cam.findCorner(rig.board), 0); });
  EXPECT_TRUE(Has(log, "Camera1 findCorner 0"));

  // Three boards (and a blank image) are too few; the intrinsics stay as they were.
  std::vector<cv::Mat> few(images.begin(), images.begin() + 3);
  // The blank fourth image is reported one-based as image 4 and left out of the valid list.
  few.push_back(cv::Mat());
  cam.loadRGBImages(few);
  log = Console([&] { EXPECT_EQ(cam.calibration(rig.board, 137), -1); });
  EXPECT_TRUE(Has(log, "SigCamera::calibration error, corner :3")) << log;
  EXPECT_TRUE(Has(log, "The image  4 findCorner failed."));
  EXPECT_TRUE(cam.m_CameraMatrix.empty());
  // Valid images are indices where corners were found, so the blank index 3 is absent.
  EXPECT_EQ(cam.m_ValidImages, (std::vector<int>{0, 1, 2}));

  cam.loadRGBImages(images);
  log = Console([&] { EXPECT_EQ(cam.calibration(rig.board, 137), 0); });
  EXPECT_TRUE(Has(log, "单相机有效图片数：20")) << log;
  EXPECT_LT(cam.m_CaliError, 0.3);
  // Focal lengths must land within 0.5 % and the principal point within a pixel of the rig's.
  EXPECT_NEAR(cam.m_CameraMatrix.at<double>(0, 0), rig.k(0, 0), 0.005 * rig.k(0, 0));
  EXPECT_NEAR(cam.m_CameraMatrix.at<double>(1, 1), rig.k(1, 1), 0.005 * rig.k(1, 1));
  EXPECT_NEAR(cam.m_CameraMatrix.at<double>(0, 2), rig.k(0, 2), 1.0);
  EXPECT_NEAR(cam.m_CameraMatrix.at<double>(1, 2), rig.k(1, 2), 1.0);
  EXPECT_EQ(cam.m_DistCoeff.at<double>(2), 0.0);  // flags 137: no tangential terms, no k3
  EXPECT_EQ(cam.m_DistCoeff.at<double>(4), 0.0);
}

TEST(BioCamera, MatchesCommonImagesAndCalibrates) {
  const markers_test::BoardRig rig(2, 8);
  SigCamera first, second;
  for (SigCamera* c : {&first, &second}) {
    // The first camera gets id 2 and the rig's camera 1 corners, the second id 1 and camera 0's,
    // so the pair's left side is the rig's camera 1.
    c->set(c == &first ? 2 : 1, rig.width, rig.height, 600.f, 0);
    c->m_CameraMatrix = cv::Mat(rig.k).clone();
    c->m_DistCoeff = cv::Mat::zeros(5, 1, CV_64F);
  }
  auto fill = [&](SigCamera& c, int n, std::vector<int> valid) {
    c.m_ValidImages = valid;
    c.m_ImagePoints.clear();
    for (int i : valid) c.m_ImagePoints.push_back(rig.Corners(n, i));
  };
  // The valid lists {0, 2, 3, 7} and {1, 2, 3, 5, 7} share only 2, 3 and 7, giving the 3 matched
  // boards checked below.
  fill(first, 1, {0, 2, 3, 7});
  fill(second, 0, {1, 2, 3, 5, 7});
  BioCamera pair;
  pair.m_Id = 1;
  pair.m_CameraL = &first;
  pair.m_CameraR = &second;
  // Two runs show the matched point lists are rebuilt each call, not appended: the count stays 3.
  for (int run = 0; run < 2; ++run) {
    Console([&] { EXPECT_EQ(pair.calibration(rig.board, 257), 0); });
    EXPECT_EQ(pair.m_ImagePointsL.size(), 3u);
    EXPECT_EQ(pair.m_ObjectPoints.size(), 3u);
  }
  cv::Matx33d r;
  cv::Vec3d t;
  rig.Truth(1, r, t);
  const QN::st_rt_matrix rt = pair.getRT();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rt.T[i], t[i], 1e-3);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rt.R[i], r(i / 3, i % 3), 1e-6);

  // {1, 4, 5} shares no board with {0, 2, 3, 7}, so calibration fails; an empty list fails the
  // same way.
  fill(second, 0, {1, 4, 5});
  EXPECT_EQ(pair.calibration(rig.board, 257), -1);
  fill(first, 1, {});
  EXPECT_EQ(pair.calibration(rig.board, 257), -1);
}

TEST(CameraRig, Layouts) {
  CameraUtils rig;
  // Each camera is encoded as id × 100 + first image index.
  auto ids = [&] {
    std::vector<int> out;
    for (const SigCamera& c : rig.m_SigCameras) out.push_back(c.m_Id * 100 + c.m_ImageStart);
    return out;
  };
  // Each pair is encoded as id × 100 + left camera index × 10 + right camera index.
  auto pairs = [&] {
    std::vector<int> out;
    for (const BioCamera& b : rig.m_BioCameras)
      out.push_back(b.m_Id * 100 + static_cast<int>(b.m_CameraL - rig.m_SigCameras.data()) * 10 +
                    static_cast<int>(b.m_CameraR - rig.m_SigCameras.data()));
    return out;
  };
  Console([&] { rig.initCamera(3, 640, 480, 600.f, 9, 6, 20.f, 1.f, 2.f, CameraUtils::kOneSeriesPerCamera, 20, 20); });
  EXPECT_EQ(ids(), (std::vector<int>{100, 200, 300}));
  // One series per camera: every camera from the second on pairs with camera 0 as its right side,
  // so 110 and 220.
  EXPECT_EQ(pairs(), (std::vector<int>{110, 220}));
  EXPECT_EQ(CameraUtils::sChessBoardParam.boardWidth, 9);
  EXPECT_FLOAT_EQ(CameraUtils::sChessBoardParam.extra2, 2.f);
  Console([&] { rig.initCamera(3, 640, 480, 600.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneBlockPerPair, 20, 20); });
  // One block per pair: each pair gets two cameras of its own, the second block starting at image
  // 20, giving pairs 110 and 232.
  EXPECT_EQ(ids(), (std::vector<int>{100, 200, 120, 320}));
  EXPECT_EQ(pairs(), (std::vector<int>{110, 232}));
  Console([&] { rig.initCamera(1, 640, 480, 600.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneSeriesPerCamera, 20, 20); });
  EXPECT_EQ(ids(), (std::vector<int>{100}));
  EXPECT_TRUE(rig.m_BioCameras.empty());
  // Block mode with a single camera builds no cameras at all.
  Console([&] { rig.initCamera(1, 640, 480, 600.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneBlockPerPair, 20, 20); });
  EXPECT_TRUE(rig.m_SigCameras.empty());
  // No cameras: refused, nothing changes.
  rig.initCamera(3, 640, 480, 600.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneSeriesPerCamera, 20, 20);
  // The layout from the call above stays, with count, image count and mode unchanged.
  const std::string log = Console([&] { rig.initCamera(0, 640, 480, 600.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneBlockPerPair, 5, 5); });
  EXPECT_TRUE(Has(log, "no camera"));
  EXPECT_EQ(rig.m_SigCameras.size(), 3u);
  EXPECT_EQ(rig.m_ImageCount, 20u);
  EXPECT_EQ(rig.m_CaliType, CameraUtils::kOneSeriesPerCamera);
}

// The rotation between record and truth has angle acos((trace - 1) / 2); identity gives trace 3
// and 0°, and the clamp keeps rounding above 1 from making acos NaN.
float Angle(const QN::st_rt_matrix& rt, const cv::Matx33d& r) {
  cv::Matx33d got;
  for (int i = 0; i < 9; ++i) got(i / 3, i % 3) = rt.R[i];
  const cv::Matx33d d = got * r.t();
  return static_cast<float>(std::acos(std::min(1.0, (cv::trace(d) - 1) / 2)) * 180 / CV_PI);
}

// A pose record is 12 floats, 9 of R row by row and 3 of T, 48 bytes.
QN::st_rt_matrix ReadPose(const std::string& path) {
  const std::string bytes = qn_test::ReadBytes(path);
  QN::st_rt_matrix rt{};
  EXPECT_EQ(bytes.size(), 48u) << path;
  if (bytes.size() == 48) std::memcpy(&rt, bytes.data(), 48);
  return rt;
}

TEST_F(Cali, ThreeCameraRigWritesItsPoseRecords) {
  const markers_test::BoardRig sim(3, 20);
  for (int n = 0; n < 3; ++n) WriteSeries(sim, n);
  CameraUtils rig;
  Console([&] { rig.initCamera(3, sim.width, sim.height, 580.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneSeriesPerCamera, 20, 0); });
  // With no record folder, each camera's intrinsics are calibrated from its own series before the
  // pairs.
  std::string log = Console([&] { EXPECT_EQ(rig.calcAndSaveCamerasRelationship(sim.board, nullptr), 0); });
  EXPECT_TRUE(Has(log, "保存组间标定RT矩阵数据")) << log;
  // Camera 1 is the reference, so its record is identity R and zero T.
  const QN::st_rt_matrix one = ReadPose(mDir.Join("Pos_1.bin"));
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&one, identity, 48), 0);
  for (int n = 1; n < 3; ++n) {
    SCOPED_TRACE(n);
    cv::Matx33d r;
    cv::Vec3d t;
    sim.Truth(n, r, t);
    const QN::st_rt_matrix rt = ReadPose(mDir.Join("Pos_" + std::to_string(n + 1) + ".bin"));
    // Each camera's own intrinsics carry their error into the pose (about 1 % in depth
    // here, from 20 moderately tilted boards); the bound catches a wrong frame or unit.
    EXPECT_LT(cv::norm(cv::Vec3d(rt.T[0], rt.T[1], rt.T[2]) - t), 0.03 * cv::norm(t));
    EXPECT_LT(Angle(rt, r), 0.3f);
  }
  EXPECT_TRUE(Has(log, "RT Matrix3:{"));

  // The rectification check writes its four images into the working folder.
  Console([&] { EXPECT_EQ(rig.m_BioCameras[0].rectifyMap(sim.Render(1, 0), sim.Render(0, 0), sim.board), 0); });
  for (const char* f : {"cali1L.jpg", "cali1R.jpg", "disp1.bmp", "xyz1.bmp"})
    EXPECT_TRUE(std::filesystem::exists(mDir.Join(f))) << f;

  // With record files the cameras keep their intrinsics; only the pairs are calibrated.
  const std::string dir = mDir.Join("records");
  // Each record folder holds a 40-byte intrinsic record with the rig's true matrix and a 20-byte
  // all-zero distortion.
  for (int n = 0; n < 3; ++n) {
    std::filesystem::create_directories(dir + "/" + std::to_string(n));
    QN::st_prgb_matrix rec{};
    rec.width = static_cast<uint16_t>(sim.width);
    rec.height = static_cast<uint16_t>(sim.height);
    for (int i = 0; i < 9; ++i) rec.K[i] = static_cast<float>(sim.k(i / 3, i % 3));
    qn_test::WriteBytes(dir + "/" + std::to_string(n) + "/Prgb.bin", std::string(reinterpret_cast<const char*>(&rec), 40));
    qn_test::WriteBytes(dir + "/" + std::to_string(n) + "/Distort.bin", std::string(20, '\0'));
  }
  CameraUtils fixed;
  Console([&] { fixed.initCamera(3, sim.width, sim.height, 580.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneSeriesPerCamera, 20, 0); });
  log = Console([&] { EXPECT_EQ(fixed.calcAndSaveCamerasRelationship(sim.board, dir.c_str()), 0); });
  for (const SigCamera& c : fixed.m_SigCameras) {
    // The loaded matrix equals the record's float values exactly, so no single-camera calibration
    // replaced it.
    EXPECT_DOUBLE_EQ(c.m_CameraMatrix.at<double>(0, 0), static_cast<float>(sim.k(0, 0)));
    EXPECT_DOUBLE_EQ(c.m_CameraMatrix.at<double>(1, 2), static_cast<float>(sim.k(1, 2)));
  }

  // An unwritable record is reported after the others were written.
  std::filesystem::remove(mDir.Join("Pos_2.bin"));
  // A folder where Pos_2.bin should be makes that write fail, while Pos_3.bin is still written and
  // -3 returned.
  std::filesystem::create_directories(mDir.Join("Pos_2.bin"));
  std::filesystem::remove(mDir.Join("Pos_3.bin"));
  log = Console([&] { EXPECT_EQ(fixed.calcAndSaveCamerasRelationship(sim.board, dir.c_str()), -3); });
  EXPECT_TRUE(Has(log, "Pos_2.bin not written")) << log;
  EXPECT_TRUE(Has(log, "RT Matrix2:{"));
  EXPECT_EQ(qn_test::ReadBytes(mDir.Join("Pos_3.bin")).size(), 48u);
}

TEST_F(Cali, RigFailures) {
  const markers_test::BoardRig sim(2, 3);
  for (int n = 0; n < 2; ++n) WriteSeries(sim, n);
  CameraUtils rig;
  // Three boards a camera are too few.
  Console([&] { rig.initCamera(2, sim.width, sim.height, 580.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneSeriesPerCamera, 3, 0); });
  // The failure log names camera index 0, and no pose record is written.
  std::string log = Console([&] { EXPECT_EQ(rig.calcAndSaveCamerasRelationship(sim.board, nullptr), -1); });
  EXPECT_TRUE(Has(log, "单目标定失败 0")) << log;
  EXPECT_FALSE(std::filesystem::exists(mDir.Join("Pos_1.bin")));
  // Unknown mode.
  Console([&] { rig.initCamera(2, sim.width, sim.height, 580.f, 9, 6, 20.f, 0, 0, static_cast<CameraUtils::StereoCaliType>(2), 3, 0); });
  // Mode 2 is neither layout, so calibration stops with -2 before writing anything.
  log = Console([&] { EXPECT_EQ(rig.calcAndSaveCamerasRelationship(sim.board, nullptr), -2); });
  EXPECT_TRUE(Has(log, "unknown calibration mode"));
  EXPECT_FALSE(std::filesystem::exists(mDir.Join("Pos_1.bin")));
  // Layout 1 with one camera: no pair, only camera 1's record.
  Console([&] { rig.initCamera(1, sim.width, sim.height, 580.f, 9, 6, 20.f, 0, 0, CameraUtils::kOneBlockPerPair, 3, 0); });
  // Even with no cameras built, camera 1's reference record is written and nothing else.
  Console([&] { EXPECT_EQ(rig.calcAndSaveCamerasRelationship(sim.board, nullptr), 0); });
  EXPECT_EQ(qn_test::ReadBytes(mDir.Join("Pos_1.bin")).size(), 48u);
  EXPECT_FALSE(std::filesystem::exists(mDir.Join("Pos_2.bin")));
}

}  // namespace
