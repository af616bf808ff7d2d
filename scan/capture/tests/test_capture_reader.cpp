/*
 * Checks the capture-folder readers against a scene rendered by the scanner simulator, where every
 * surface and colour is known. The fixture renders one frame and writes the calibration records,
 * the raw depth, the JPEG colour image and a pose record into a temporary folder. It then reloads
 * the projection and depth-to-colour records, so the expectations use the same numbers the readers
 * see. The tests parse the folder into a coloured cloud with per-point pixels, swap the projection
 * record, and read the depth as a grid, checking each result against geometry computed here. A
 * last test checks the calibration-then-pose transform on one point by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/Renderer.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::QuenbyUtils;
using qn_test::TempFolder;
using qn_test::BytesOf;
using qn_test::WriteBytes;

// A wall at z = 600 and a box whose front face is at z = 370, seen by the simulated scanner
// from the origin; its calibration files, depth frame and colour image make a capture folder.
class CaptureFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM::Scene scene;
    SIM::Pose wall = SIM::Pose::Identity();
    wall.translate(Eigen::Vector3d(0, 0, 600));
    scene.AddPlane(wall, 0, 0, SIM::SurfaceTexture::MakeSolid({200, 40, 40, 255}));
    SIM::Pose box = SIM::Pose::Identity();
    // The box is centred at z = 400 with a half-extent of 30 in z, so its front face sits at 400 -
    // 30 = 370, the depth the checks below test for.
    box.translate(Eigen::Vector3d(0, 0, 400));
    scene.AddBox(box, Eigen::Vector3d(60, 60, 30), SIM::SurfaceTexture::MakeSolid({30, 30, 220, 255}));
    SIM::ScannerRenderer renderer(scene, mRig);
    SIM::FrameSet frame;
    renderer.Render(SIM::Pose::Identity(), 0, frame);
    ASSERT_TRUE(SIM::WriteCalibrationFiles(mFolder.Path(), mRig));
    // Depth samples take two bytes each, so the raw file is the sample count times 2 bytes, copied
    // as they lie in memory.
    WriteBytes(mFolder.Join("DEPTH.raw"),
               std::string(reinterpret_cast<const char*>(frame.depth.data()), frame.depth.size() * 2));
    // The capture's JPEG holds the red-green-blue bytes as they came, in OpenCV's blue-green-red
    // slots; the reader keeps the byte order, so the record gets the true colours back.
    cv::Mat rgb(frame.colorHeight, frame.colorWidth, CV_8UC3, frame.color.data());
    ASSERT_TRUE(cv::imwrite(mFolder.Join("RGB.jpg"), rgb));
    // Both records are read back from the files just written, so the expected projections use
    // exactly what the reader loads.
    ASSERT_TRUE(QuenbyUtils::LoadPlMatrix(mFolder.Join("Pl.bin").c_str(), mPl));
    ASSERT_TRUE(QuenbyUtils::LoadPosMatrix(mFolder.Join("LC_RT.bin").c_str(), mRt));
    // The pose turns 0.3 rad about the y axis. R is stored row by row, as the transforms below
    // index it.
    mPose.R[0] = std::cos(0.3f), mPose.R[2] = std::sin(0.3f);
    mPose.R[4] = 1;
    mPose.R[6] = -std::sin(0.3f), mPose.R[8] = std::cos(0.3f);
    mPose.T[0] = 10, mPose.T[1] = -20, mPose.T[2] = 5;
    WriteBytes(mFolder.Join("pose.bin"), BytesOf(mPose));
  }

  // Undoes the pose and the depth-to-colour transform: the point in the depth camera.
  RIR::Vector3 ToDepth(const RIR::Vector3& q) const {
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = q[i] - mPose.T[i];
    // R is row-major, so R[3j + i] multiplies by its transpose. Applied after taking off T, this
    // undoes the pose.
    for (int i = 0; i < 3; ++i) b[i] = mPose.R[i] * a[0] + mPose.R[3 + i] * a[1] + mPose.R[6 + i] * a[2];
    RIR::Vector3 p;
    // The calibration is undone the same way: its transposed rotation, then minus its translation,
    // inverts R_rt (p + t_rt).
    for (int i = 0; i < 3; ++i)
      p[i] = mRt.R[i] * b[0] + mRt.R[3 + i] * b[1] + mRt.R[6 + i] * b[2] - mRt.T[i];
    return p;
  }

  // Checks that p (depth camera) is on the wall or the box front and that pixel (px, py) is
  // where it shows in the colour image.
  void ExpectOnSurfaceAndPixel(const RIR::Vector3& p, int px, int py) const {
    const bool wall = std::fabs(p[2] - 600) < 0.05;
    // The box front spans ±60 in x and y. The 0.1 of slack, and 0.05 in depth, allow for small
    // numeric error.
    const bool box = std::fabs(p[2] - 370) < 0.05 && std::fabs(p[0]) < 60.1 && std::fabs(p[1]) < 60.1;
    ASSERT_TRUE(wall || box) << p[0] << " " << p[1] << " " << p[2];
    double q[3];
    // This maps p into the colour camera as R_rt (p + t_rt) and then applies a pinhole projection.
    // The result must land within one pixel of the recorded pixel.
    for (int i = 0; i < 3; ++i)
      q[i] = mRt.R[3 * i] * (p[0] + mRt.T[0]) + mRt.R[3 * i + 1] * (p[1] + mRt.T[1]) +
             mRt.R[3 * i + 2] * (p[2] + mRt.T[2]);
    const SIM::Intrinsics& c = mRig.color;
    EXPECT_NEAR(q[0] * c.fx / q[2] + c.cx, px, 1.0);
    EXPECT_NEAR(q[1] * c.fy / q[2] + c.cy, py, 1.0);
  }

  SIM::ScannerRig mRig;
  TempFolder mFolder;
  QN::st_pl_matrix mPl{};
  QN::st_rt_matrix mRt{};
  QN::st_rt_matrix mPose{};
};

TEST_F(CaptureFolder, PointsLieOnTheSurfaceWithTheirColourPixels) {
  // Without a pose record the points stay in the depth camera. With one, they are moved by
  // calibration and pose, so ToDepth brings them back before checking.
  for (bool withPose : {false, true}) {
    auto cloud = std::make_shared<RIR::PointCloud>();
    std::shared_ptr<RIR::ImageInfo> image;
    std::vector<int> pixels, unused;
    const std::string pose = mFolder.Join("pose.bin");
    ASSERT_EQ(QuenbyUtils::Parse2RIRData(0, mFolder.Path().c_str(), cloud, image, pixels, unused,
                                         withPose ? pose.c_str() : nullptr),
              0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, mRig.color.width);
    EXPECT_EQ(image->height, mRig.color.height);
    ASSERT_GT(cloud->GetPointCount(), 50000);
    // The pixels vector holds one x, y pair per point, so point i shows at (pixels[2i],
    // pixels[2i+1]).
    ASSERT_EQ(pixels.size(), 2u * cloud->GetPointCount());
    EXPECT_TRUE(cloud->HasNormal());
    int onBox = 0;
    // Only every seventh point is checked, to keep the run short.
    for (int i = 0; i < cloud->GetPointCount(); i += 7) {
      const RIR::Vector3 q = cloud->GetPointCoord(i);
      const RIR::Vector3 p = withPose ? ToDepth(q) : q;
      ExpectOnSurfaceAndPixel(p, pixels[2 * i], pixels[2 * i + 1]);
      if (std::fabs(p[2] - 370) < 0.05) {
        ++onBox;
        // The box is blue in the colour image at the point's pixel.
        const RIR::Color4 c = image->pixels[pixels[2 * i] + pixels[2 * i + 1] * image->width];
        EXPECT_GT(c.b, c.r);
      }
    }
    // This counts sampled points only. At least 1000 of them on the box shows the box was hit, not
    // just the wall.
    EXPECT_GT(onBox, 1000);
  }
}

TEST_F(CaptureFolder, ProjectionRecordTakesThePlaceOfPl) {
  auto withPl = std::make_shared<RIR::PointCloud>();
  std::shared_ptr<RIR::ImageInfo> image;
  std::vector<int> pixelsPl, unused;
  ASSERT_EQ(QuenbyUtils::Parse2RIRData(0, mFolder.Path().c_str(), withPl, image, pixelsPl, unused, nullptr), 0);

  // "P.bin" with the same intrinsics: fx = P[0], cx = P[2], fy = P[5], cy = P[6].
  QN::st_p_matrix p{};
  p.P[0] = mPl.K[0], p.P[2] = mPl.K[2], p.P[5] = mPl.K[4], p.P[6] = mPl.K[5];
  // Removing Pl.bin leaves P.bin as the only source of the intrinsics.
  std::filesystem::remove(mFolder.Join("Pl.bin"));
  WriteBytes(mFolder.Join("P.bin"), BytesOf(p));
  auto withP = std::make_shared<RIR::PointCloud>();
  std::vector<int> pixelsP;
  ASSERT_EQ(QuenbyUtils::Parse2RIRData(0, mFolder.Path().c_str(), withP, image, pixelsP, unused, nullptr), 0);
  ASSERT_EQ(withP->GetPointCount(), withPl->GetPointCount());
  // The same intrinsics must give identical pixels and x coordinates, point for point.
  EXPECT_EQ(pixelsP, pixelsPl);
  for (int i = 0; i < withP->GetPointCount(); i += 101)
    EXPECT_EQ(withP->GetPointCoord(i)[0], withPl->GetPointCoord(i)[0]);

  // A short P.bin counts as missing: with neither record the readers refuse (no NaN points).
  WriteBytes(mFolder.Join("P.bin"), BytesOf(p).substr(0, 40));
  auto untouched = std::make_shared<RIR::PointCloud>();
  // The cloud and pixels are filled beforehand, so a refusal that still wrote into them would
  // show.
  untouched->InsertPoint(RIR::Vector3(1, 2, 3));
  std::vector<int> pixels{5, 6};
  ::testing::internal::CaptureStdout();
  // A refusal returns -2 and prints a line containing "ERROR", which is captured from stdout.
  EXPECT_EQ(QuenbyUtils::Parse2RIRData(0, mFolder.Path().c_str(), untouched, image, pixels, unused, nullptr), -2);
  RIR::PointCloud grid;
  EXPECT_EQ(QuenbyUtils::Parse2GridPointCloud(mFolder.Join("DEPTH.raw").c_str(), mFolder.Path().c_str(), &grid), -2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(untouched->GetPointCount(), 1);
  EXPECT_EQ(pixels, (std::vector<int>{5, 6}));
  // When the grid reader refuses, it also leaves its cloud without grid topology.
  EXPECT_FALSE(grid.HasGridTopology());
}

TEST_F(CaptureFolder, GridIsMirroredLeftToRight) {
  RIR::PointCloud grid;
  ASSERT_EQ(QuenbyUtils::Parse2GridPointCloud(mFolder.Join("DEPTH.raw").c_str(), mFolder.Path().c_str(), &grid), 0);
  ASSERT_EQ(grid.GetWidth(), 640);
  ASSERT_EQ(grid.GetHeight(), 400);
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points;
  QuenbyUtils::LoadDepthData(mFolder.Join("DEPTH.raw").c_str(), 640, 400, mPl.K[0], mPl.K[4], mPl.K[2],
                             mPl.K[5], depths, points);
  int valid = 0;
  for (int y = 0; y < 400; y += 3)
    for (int c = 0; c < 640; c += 5) {
      const size_t i = size_t(y) * 640 + c;
      // Depth row y, column c appears at grid column 639 - c; for example, c = 0 maps to 639. A
      // cell is valid exactly when its depth exceeds 0.01.
      ASSERT_EQ(grid.IsGridValid(639 - c, y), depths[i] > 0.01f);
      if (depths[i] <= 0.01f) continue;
      ++valid;
      const RIR::Vector3 g = grid.GetGridCoord(639 - c, y);
      // Only x and z are compared with the unmirrored points.
      EXPECT_FLOAT_EQ(float(g[0]), points[i].x);
      EXPECT_FLOAT_EQ(float(g[2]), points[i].z);
    }
  EXPECT_GT(valid, 1000);
}

TEST(CaptureTransform, CalibrationThenPose) {
  QN::st_rt_matrix rt{}, pose{};
  const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about z
  for (int i = 0; i < 9; ++i) rt.R[i] = r[i];
  rt.T[0] = 1, rt.T[1] = 2, rt.T[2] = 3;
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const float rp[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  for (int i = 0; i < 9; ++i) pose.R[i] = rp[i];
  pose.T[0] = -4, pose.T[1] = 5, pose.T[2] = 6;
  auto cloud = std::make_shared<RIR::PointCloud>();
  const RIR::Vector3 p(0.5, -1.5, 2.0);
  cloud->InsertPoint(p);
  QuenbyUtils::TranformPointCloudByRT(cloud, rt, pose, nullptr);
  // R_pose (R_rt (p + t_rt)) + t_pose, written out.
  double a[3] = {p[0] + 1, p[1] + 2, p[2] + 3}, b[3], e[3];
  // The rotation is row-major here too: b = R_rt a. With a = (1.5, 0.5, 5.0), this gives b =
  // (-0.5, 1.5, 5.0).
  for (int i = 0; i < 3; ++i) b[i] = r[3 * i] * a[0] + r[3 * i + 1] * a[1] + r[3 * i + 2] * a[2];
  // With c ≈ 0.8776 and s ≈ 0.4794, the expected point is e ≈ (-2.042, 6.5, 10.628).
  for (int i = 0; i < 3; ++i) e[i] = rp[3 * i] * b[0] + rp[3 * i + 1] * b[1] + rp[3 * i + 2] * b[2] + pose.T[i];
  const RIR::Vector3 q = cloud->GetPointCoord(0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], e[i], 1e-5);
  std::shared_ptr<RIR::PointCloud> none;
  QuenbyUtils::TranformPointCloudByRT(none, rt, pose, "");  // null: nothing
}

}  // namespace
