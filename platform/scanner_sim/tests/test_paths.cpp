#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

using namespace SIM;

namespace {
constexpr double kDeg = 3.141592653589793 / 180.0;

// Orbit angle of a pose around the z axis through the target.
double Azimuth(const Pose& p, const Eigen::Vector3d& target) {
  Eigen::Vector3d d = p.translation() - target;
  return std::atan2(d.y(), d.x()) / kDeg;
}

double AngleStep(double a, double b) {
  double d = b - a;
  while (d > 180) d -= 360;
  while (d < -180) d += 360;
  return d;
}
}  // namespace

TEST(CameraPath, OrbitLooksAtTheTargetAtTheWorkingDistance) {
  OrbitParams op;
  op.target = Eigen::Vector3d(5, -3, 40);
  op.frames = 40;
  op.degreesPerFrame = 3;
  op.elevationDeg = 30;
  for (double distance : {150.0, 250.0, 400.0}) {
    op.distance = distance;
    CameraPath path = MakeOrbit(op);
    ASSERT_EQ(path.Size(), 40);
    for (int i = 0; i < path.Size(); ++i) {
      const Pose& p = path.At(i);
      EXPECT_NEAR((p.translation() - op.target).norm(), distance, 1e-9);
      // Optical axis through the target, image rows level (x axis horizontal), rotation proper.
      Eigen::Vector3d toTarget = (op.target - p.translation()).normalized();
      EXPECT_NEAR(p.linear().col(2).dot(toTarget), 1.0, 1e-12);
      EXPECT_NEAR(p.linear().col(0).z(), 0.0, 1e-12);
      EXPECT_LT(p.linear().col(1).z(), 0.0);  // image down is world down
      EXPECT_NEAR(p.linear().determinant(), 1.0, 1e-12);
      EXPECT_NEAR(std::asin((p.translation() - op.target).z() / distance) / kDeg, 30.0, 1e-9);
      if (i) {
        EXPECT_NEAR(AngleStep(Azimuth(path.At(i - 1), op.target), Azimuth(p, op.target)), 3.0, 1e-9);
      }
    }
  }
  for (double bad : {149.0, 401.0, std::nan("")}) {
    op.distance = bad;
    EXPECT_TRUE(MakeOrbit(op).Empty()) << bad;
    EXPECT_TRUE(MakeHandHeld(op, 2, 1, 1).Empty()) << bad;
  }
}

TEST(CameraPath, JumpHandHeldAndGroundOnlySegments) {
  OrbitParams op;
  op.frames = 20;
  op.degreesPerFrame = 2;
  CameraPath jump = MakeOrbitWithJump(op, 12, 45);
  ASSERT_EQ(jump.Size(), 20);
  for (int i = 1; i < 20; ++i)
    EXPECT_NEAR(AngleStep(Azimuth(jump.At(i - 1), op.target), Azimuth(jump.At(i), op.target)), i == 12 ? 47.0 : 2.0,
                1e-9);

  // Hand-held: close to the orbit, never equal to it, repeatable by seed.
  CameraPath orbit = MakeOrbit(op);
  CameraPath h1 = MakeHandHeld(op, 3.0, 1.5, 5), h2 = MakeHandHeld(op, 3.0, 1.5, 5), h3 = MakeHandHeld(op, 3.0, 1.5, 6);
  double moved = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(h1.At(i).isApprox(h2.At(i), 0));
    EXPECT_FALSE(h1.At(i).isApprox(h3.At(i), 1e-9));
    double dt = (h1.At(i).translation() - orbit.At(i).translation()).norm();
    double da = Eigen::AngleAxisd(h1.At(i).linear().transpose() * orbit.At(i).linear()).angle() / kDeg;
    EXPECT_LE(dt, 3.0 * std::sqrt(3.0) + 1e-9);
    EXPECT_LE(da, 1.5 * std::sqrt(3.0) + 1e-9);
    moved += dt;
    // Frame to frame it stays smooth: no jumps bigger than the orbit step allows.
    if (i) {
      EXPECT_LT((h1.At(i).translation() - h1.At(i - 1).translation()).norm(), 2 * 250 * 2 * kDeg + 3.0);
    }
  }
  EXPECT_GT(moved / 20, 0.3);

  // Ground only: looking straight down from 250 mm beside the objects, every pixel is ground.
  Scene scene = MakeShapesScene();
  CameraPath ground = MakeGroundOnly(Eigen::Vector3d(230, 230, 0), 250, 3);
  ScannerRig rig;
  ScannerRenderer r(scene, rig);
  FrameSet f;
  for (int i = 0; i < ground.Size(); ++i) {
    r.Render(ground.At(i), i, f, RenderOptions{false, false});
    int other = 0;
    for (uint16_t d : f.depth) other += d != 2500;
    EXPECT_EQ(other, 0) << "frame " << i;
  }
  // On the turntable: the ring between the bumps and the rim, seen from 150 mm with the image's
  // short side across it.
  Scene turntable = MakeBumpsOnTurntableScene();
  CameraPath ring = MakeGroundOnly(Eigen::Vector3d(0, 150, 0), 150, 3, Eigen::Vector3d(0.5, 0, 0),
                                   Eigen::Vector3d::UnitY());
  ScannerRenderer rt(turntable, rig);
  for (int i = 0; i < ring.Size(); ++i) {
    rt.Render(ring.At(i), i, f, RenderOptions{false, false});
    int other = 0;
    for (uint16_t d : f.depth) other += d != 1500 && d != 0;  // 0: beyond the rim at the corners
    EXPECT_EQ(other, 0) << "frame " << i;
  }
}

TEST(CameraPath, PosesTextRoundTripsExactly) {
  OrbitParams op;
  op.frames = 5;
  CameraPath path = MakeHandHeld(op, 2, 1, 3);
  auto file = std::filesystem::temp_directory_path() / ("scanner_sim_poses_" + std::to_string(::getpid()) + ".txt");
  ASSERT_TRUE(WritePoses(file.string(), path));
  std::vector<Pose> poses;
  std::vector<bool> found;
  ASSERT_TRUE(ReadPoses(file.string(), poses, found, 5));
  ASSERT_EQ(poses.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(found[i]);
    EXPECT_TRUE(poses[i].matrix() == path.At(i).matrix()) << i;
  }
  // Hostile lines refuse the whole file: a partial pose, a value that is no finite number, an
  // index outside the frames (a huge one must not allocate a pose list of its size).
  const std::string good = FormatPose(0, path.At(0));
  const std::string tail = good.substr(good.find(' '));
  const std::string hostile[] = {
      "4 1 0 0",
      "3" + tail.substr(0, tail.rfind(' ')) + " nan",
      "3 inf" + tail.substr(tail.find(' ', 1)),
      "3 1e999" + tail.substr(tail.find(' ', 1)),
      "5" + tail,
      "8888888" + tail,
      "-1" + tail,
  };
  for (const std::string& line : hostile) {
    SCOPED_TRACE(line);
    std::ofstream(file) << good << "\n" << line << "\n";
    EXPECT_FALSE(ReadPoses(file.string(), poses, found, 5));
    EXPECT_LE(poses.size(), 5u);
  }
  // Sparse lines within the frames are fine.
  std::ofstream(file) << "3" << tail << "\n";
  ASSERT_TRUE(ReadPoses(file.string(), poses, found, 5));
  EXPECT_EQ(found, (std::vector<bool>{false, false, false, true}));
  std::filesystem::remove(file);
  EXPECT_FALSE(ReadPoses(file.string(), poses, found, 5));
}
