// A hand's steady motion read off the poses of its last frames, and carried on: screw motions
// scaled along their axis, and the rate read over a span rather than from single steps, whose
// stamps bunch when frames queue.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/depthseq/FitGate.h"
#include "geometry/depthseq/SteadyMotion.h"

namespace {

using RIR::Matrix4x4;

constexpr double kRad = 0.017453292519943295;

// Rotation by degrees about the unit axis through the point c, then a slide along the axis.
Matrix4x4 Screw(double degrees, double ax, double ay, double az, double cx, double cy, double cz,
                double slide) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  const double x = ax / n, y = ay / n, z = az / n;
  const double a = degrees * kRad, c = std::cos(a), s = std::sin(a), t = 1 - c;
  const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                          {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                          {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
  const double p[3] = {cx, cy, cz}, axis[3] = {x, y, z};
  Matrix4x4 m;
  m.InitIdentityTransform();
  for (int i = 0; i < 3; ++i) {
    double rp = 0;
    for (int k = 0; k < 3; ++k) {
      m.SetValue(i, k, r[i][k]);
      rp += r[i][k] * p[k];
    }
    m.SetValue(i, 3, p[i] - rp + slide * axis[i]);
  }
  return m;
}

double LargestDifference(const Matrix4x4& a, const Matrix4x4& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) d = std::max(d, std::fabs(a.GetValue(i, k) - b.GetValue(i, k)));
  return d;
}

TEST(SteadyMotion, ScaledMotionFollowsTheScrew) {
  const Matrix4x4 t = Screw(10, 0.3, 0.2, 0.93, 40, -20, 300, 5);
  EXPECT_LT(LargestDifference(RIR::ScaledMotion(t, 2), t * t), 1e-9);
  EXPECT_LT(LargestDifference(RIR::ScaledMotion(t, 3), t * t * t), 1e-9);
  const Matrix4x4 half = RIR::ScaledMotion(t, 0.5);
  EXPECT_LT(LargestDifference(half * half, t), 1e-9);
  EXPECT_LT(LargestDifference(RIR::ScaledMotion(t, -1), t.AffineInverse()), 1e-9);
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  EXPECT_LT(LargestDifference(RIR::ScaledMotion(t, 0), identity), 1e-12);
  // No turn: the translation scales.
  const Matrix4x4 slide = Screw(0, 0, 0, 1, 0, 0, 0, 7);
  EXPECT_NEAR(RIR::ScaledMotion(slide, 3).GetValue(2, 3), 21, 1e-12);
  // The angle between two orientations, whatever their positions.
  EXPECT_NEAR(RIR::TurnBetween(Screw(20, 0, 0, 1, 5, 5, 0, 3), Screw(-15, 0, 0, 1, 0, 0, 0, 0)),
              35, 1e-9);
}

// The scanner on an orbit about the z axis 250 mm out, at 13 degrees a second of stream time.
Matrix4x4 OrbitPose(double seconds) {
  Matrix4x4 camera = Screw(125, 1, 0, 0, 0, 0, 0, 0);  // looking down and in
  camera.SetValue(0, 3, 205);
  camera.SetValue(2, 3, 143);
  return Screw(13 * seconds, 0, 0, 1, 0, 0, 0, 0) * camera;
}

TEST(SteadyMotion, RateIsReadOverTheSpanDespiteBunchedStamps) {
  // Frames taken a tenth of a second apart, stamped on arrival: every other one waited behind
  // its predecessor and arrived 20 ms after it. Newest first, as the engine reads them.
  std::vector<Matrix4x4> poses;
  std::vector<double> stamps;
  for (int i = 15; i >= 0; --i) {
    const double taken = 0.1 * i;
    poses.push_back(OrbitPose(taken));
    stamps.push_back(i % 2 == 1 ? 0.1 * (i - 1) + 0.02 : taken);
  }
  RIR::SteadyMotion motion;
  ASSERT_TRUE(RIR::FitSteadyMotion(poses, stamps, &motion));
  EXPECT_NEAR(motion.rateDegPerSecond, 13, 13 * 0.05);
  // Carried on two seconds, the pose lies within a degree and a few millimetres of the truth.
  const Matrix4x4 carried = motion.Carry(poses.front(), 2.0);
  const Matrix4x4 truth = OrbitPose(1.5 + 2.0);
  EXPECT_LT(RIR::TurnBetween(carried, truth), 1.0);
  double degrees = 0, distance = 0;
  RIR::RigidMotion(carried.AffineInverse() * truth, &degrees, &distance);
  EXPECT_LT(distance, 5.0);
  EXPECT_LT(motion.OffDeg(poses.front(), truth, 2.0), 1.0);

  // The newest frame already turned 15 degrees further (the start of a swing): it is where
  // the motion is carried from, but no part of the rate.
  std::vector<Matrix4x4> swung = poses;
  swung.front() = Screw(15, 0, 0, 1, 0, 0, 0, 0) * swung.front();
  RIR::SteadyMotion before;
  ASSERT_TRUE(RIR::FitSteadyMotion(swung, stamps, &before));
  EXPECT_NEAR(before.rateDegPerSecond, 13, 13 * 0.05);

  // Fewer than two poses, or no time between them, tell no motion.
  EXPECT_FALSE(RIR::FitSteadyMotion({poses[0]}, {stamps[0]}, &motion));
  EXPECT_FALSE(RIR::FitSteadyMotion({poses[0], poses[1]}, {1.0, 1.0}, &motion));
  // Two poses: their one step.
  ASSERT_TRUE(RIR::FitSteadyMotion({OrbitPose(0.5), OrbitPose(0.25)}, {0.5, 0.25}, &motion));
  EXPECT_NEAR(motion.rateDegPerSecond, 13, 1e-6);
}

// An engine taking frames a quarter second apart: the frames before a loss noticed late may
// already have swung. The motion runs on from the newest frame that lies where the steady motion
// of the frames before it puts it; a hand that speeds up gently is still steady.
TEST(SteadyMotion, TheNewestSteadyPosePassesOverTheStartOfASwing) {
  auto orbit = [](double degreesPerSecond, int swung, double swingDeg) {
    std::vector<Matrix4x4> poses;
    std::vector<double> seconds;
    for (int i = 0; i < 8; ++i) {  // newest first
      const double at = 2.0 - 0.27 * i;
      Matrix4x4 pose = Screw(degreesPerSecond * at, 0, 0, 1, 0, 0, 0, 0) * OrbitPose(0);
      if (i < swung) pose = Screw(swingDeg * (swung - i), 0, 0, 1, 0, 0, 0, 0) * pose;
      poses.push_back(pose);
      seconds.push_back(at);
    }
    return std::make_pair(poses, seconds);
  };
  const struct {
    const char* name;
    double rate;
    int swung;
    double swingDeg;
    size_t expected;
  } cases[] = {
      {"steady", 20, 0, 0, 0},
      {"the newest 16 degrees ahead", 20, 1, 16, 1},
      {"the newest two swung", 20, 2, 16, 2},
      {"a gentle change of pace", 20, 1, 1.5, 0},
      {"more swung than may be passed", 20, 4, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [poses, seconds] = orbit(c.rate, c.swung, c.swingDeg);
    EXPECT_EQ(RIR::NewestSteadyPose(poses, seconds, 3, 2.0), c.expected);
  }
  // Too few frames to tell a steady motion: the newest.
  const auto [poses, seconds] = orbit(20, 1, 16);
  EXPECT_EQ(RIR::NewestSteadyPose({poses[0], poses[1]}, {seconds[0], seconds[1]}, 3, 2.0), 0u);
}

}  // namespace
