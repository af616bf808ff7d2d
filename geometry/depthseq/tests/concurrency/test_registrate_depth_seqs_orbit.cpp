// The pipeline with its real operations (feature sampling, grid density, ICP, overlap) on small
// synthetic depth frames of a bumpy height field: an orbit that tracks, then a jump that
// breaks tracking.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

namespace {

using Pose = Eigen::Isometry3d;

double Height(double x, double y) {
  return 9 * std::exp(-((x - 15) * (x - 15) + (y - 10) * (y - 10)) / 250.0) +
         6 * std::exp(-((x + 25) * (x + 25) + (y + 18) * (y + 18)) / 400.0) +
         3 * std::sin(x / 9.0) * std::cos(y / 13.0) + 0.02 * x;
}

// Camera at eye looking at target, z forward, image y down, world z up.
Pose LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
  Eigen::Vector3d z = (target - eye).normalized();
  Eigen::Vector3d x = z.cross(Eigen::Vector3d::UnitZ()).normalized();
  Eigen::Vector3d y = z.cross(x);
  Pose p = Pose::Identity();
  p.linear().col(0) = x;
  p.linear().col(1) = y;
  p.linear().col(2) = z;
  p.translation() = eye;
  return p;
}

// Depth grid of the height field seen from the pose (camera to world): surface samples splatted
// into a z-buffer, each pixel back-projected from its depth; grid normals towards the camera.
RIR::PointCloud* Render(const Pose& camToWorld) {
  const int w = 96, h = 72;
  const double f = 150, cx = 47.5, cy = 35.5;
  std::vector<double> depth(w * h, std::numeric_limits<double>::infinity());
  Pose worldToCam = camToWorld.inverse();
  for (double y = -160; y <= 160; y += 0.7) {
    for (double x = -160; x <= 160; x += 0.7) {
      Eigen::Vector3d p = worldToCam * Eigen::Vector3d(x, y, Height(x, y));
      if (p.z() < 50) continue;
      int u = static_cast<int>(std::lround(f * p.x() / p.z() + cx));
      int v = static_cast<int>(std::lround(f * p.y() / p.z() + cy));
      if (u < 0 || v < 0 || u >= w || v >= h) continue;
      depth[u + v * w] = std::min(depth[u + v * w], p.z());
    }
  }
  std::vector<RIR::Vector3f> coords;
  std::vector<int> grid2Point(w * h, -1), point2Grid;
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      double z = depth[u + v * w];
      if (!std::isfinite(z)) continue;
      grid2Point[u + v * w] = static_cast<int>(coords.size());
      point2Grid.push_back(u + v * w);
      coords.push_back(RIR::Vector3f(static_cast<float>((u - cx) * z / f),
                                     static_cast<float>((v - cy) * z / f), static_cast<float>(z)));
    }
  }
  RIR::PointCloud* cloud =
      new RIR::PointCloud(coords, nullptr, nullptr, &grid2Point, &point2Grid, w, h);
  if (RIR::PointCloudNormal::ComputeGridNormal(cloud) != 0) {
    delete cloud;
    return nullptr;
  }
  cloud->FlipNormal();
  return cloud;
}

Pose OrbitPose(double deg, double distance, const Eigen::Vector3d& target) {
  double a = deg * M_PI / 180.0, elevation = 50 * M_PI / 180.0;
  Eigen::Vector3d eye = target + distance * Eigen::Vector3d(std::cos(elevation) * std::cos(a),
                                                             std::cos(elevation) * std::sin(a),
                                                             std::sin(elevation));
  return LookAt(eye, target);
}

Pose ToPose(const RIR::Matrix4x4& m) {
  Pose p = Pose::Identity();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p.linear()(r, c) = m.GetValue(r, c);
    p.translation()(r) = m.GetValue(r, 3);
  }
  return p;
}

// Point spacing of the frame seen from the pose; 0 when it cannot be measured.
double FrameSpacing(const Pose& pose) {
  RIR::PointCloud* frame = Render(pose);
  double spacing = 0;
  if (frame == nullptr || RIR::CalculateGridDensity(frame, spacing) != 0) spacing = 0;
  delete frame;
  return spacing;
}

// A registered pose against the truth relative to the first frame. Tracked from frame to frame
// on 96 x 72 frames, the poses drift: about half a degree after nine steps of 3 degrees.
void ExpectPose(const Pose& first, const Pose& truth, const RIR::Matrix4x4& pose, int i) {
  Pose rel = first.inverse() * truth;
  Pose est = ToPose(pose);
  EXPECT_LT((rel.translation() - est.translation()).norm(), 2.0) << i;
  Eigen::AngleAxisd err(rel.linear().transpose() * est.linear());
  EXPECT_LT(std::abs(err.angle()) * 180 / M_PI, 0.6) << i;
}

TEST(DepthSeqOrbit, TracksAnOrbitAndBreaksAtAJump) {
  std::vector<Pose> truth;
  for (int i = 0; i < 10; ++i) truth.push_back(OrbitPose(3.0 * i, 220, Eigen::Vector3d(0, 0, 0)));
  // The jump: another part of the field, from farther away.
  for (int i = 0; i < 5; ++i) {
    truth.push_back(OrbitPose(120 + 3.0 * i, 300, Eigen::Vector3d(80, 60, 0)));
  }
  const double spacing = FrameSpacing(truth[0]);
  ASSERT_GT(spacing, 0);

  RIR::RegistrateDepthSeqs seqs;
  ASSERT_EQ(seqs.Init(RIR::Vector3(), spacing, 4, 2, 0.34, 15 * RIR::ONE_RADIAN, 1.0, 10.0, 0.7,
                      false, 2 * spacing, 100, 2, RIR::RegistrateDepthSeqs::OPTIMISE_GROUP, 3,
                      true),
            0);
  for (const Pose& p : truth) ASSERT_EQ(seqs.AddDepthFrame(Render(p), nullptr), 0);
  ASSERT_EQ(seqs.Finish(), 0);
  ASSERT_EQ(seqs.GetRawRegFrameCount(), 15);
  ASSERT_EQ(seqs.GetRegFrameCount(), 15);

  // Frames 10 and 11 are abandoned (2 tries), 12 breaks and starts sequence 1.
  const int expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 1, 1, 1};
  for (int i = 0; i < 15; ++i) {
    RIR::Matrix4x4 pose;
    int seqId = 99;
    ASSERT_TRUE(seqs.GetRegFrameInfo(i, &pose, &seqId));
    EXPECT_EQ(seqId, expected[i]) << i;
    // Poses of sequence 0 against the ground truth relative to frame 0.
    if (i < 10) ExpectPose(truth[0], truth[i], pose, i);
  }
  // Fragments of 4 frames, and the break closes one.
  std::pair<int, int> range;
  ASSERT_GE(seqs.GetFragmentCount(), 4);
  ASSERT_TRUE(seqs.GetFragmentInfo(0, &range));
  EXPECT_EQ(range, std::make_pair(0, 3));
  ASSERT_TRUE(seqs.GetFragmentInfo(2, &range));
  EXPECT_EQ(range, std::make_pair(8, 9));
  ASSERT_TRUE(seqs.GetFragmentInfo(3, &range));
  EXPECT_EQ(range, std::make_pair(12, 14));
}

// A frame with missing pixels (NaN points) and failed normals becomes the reference of the
// next frames: it is used without its bad points, and tracking goes on through it.
TEST(DepthSeqOrbit, APartlyNaNFrameIsUsedWithoutItsBadPoints) {
  std::vector<Pose> truth;
  for (int i = 0; i < 6; ++i) truth.push_back(OrbitPose(3.0 * i, 220, Eigen::Vector3d(0, 0, 0)));
  const double spacing = FrameSpacing(truth[0]);
  ASSERT_GT(spacing, 0);

  LogCapture log;
  RIR::RegistrateDepthSeqs seqs;
  ASSERT_EQ(seqs.Init(RIR::Vector3(), spacing, 4, 2, 0.34, 15 * RIR::ONE_RADIAN, 1.0, 10.0, 0.7,
                      false, 2 * spacing, 100, 2, RIR::RegistrateDepthSeqs::OPTIMISE_NONE, 3,
                      true),
            0);
  int bad = 0, count = 0;
  for (int i = 0; i < 6; ++i) {
    RIR::PointCloud* frame = Render(truth[i]);
    ASSERT_NE(frame, nullptr);
    if (i == 3) {
      count = frame->GetPointCount();
      const float nan = std::numeric_limits<float>::quiet_NaN();
      for (int k = 0; k < count; k += 37, ++bad) frame->SetPointCoord(k, RIR::Vector3(nan, 0, 0));
      for (int k = 18; k < count; k += 370, ++bad) frame->SetPointNormal(k, RIR::Vector3());
    }
    ASSERT_EQ(seqs.AddDepthFrame(frame, nullptr), 0);
  }
  ASSERT_EQ(seqs.Finish(), 0);
  ASSERT_EQ(seqs.GetRegFrameCount(), 6);
  for (int i = 0; i < 6; ++i) {
    RIR::Matrix4x4 pose;
    int seqId = 99;
    ASSERT_TRUE(seqs.GetRegFrameInfo(i, &pose, &seqId));
    EXPECT_EQ(seqId, 0) << i;
    ExpectPose(truth[0], truth[i], pose, i);
  }
  const std::string line = "RegistrateDepthSeqs::AddDepthFrame: frame 3 dropped unusable points " +
                           std::to_string(bad) + " / " + std::to_string(count);
  EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
  // The fragments hold the frame's good points only.
  ASSERT_GE(seqs.GetFragmentCount(), 1);
  for (int f = 0; f < seqs.GetFragmentCount(); ++f) {
    std::unique_ptr<RIR::PointCloud> fragment(seqs.GetFragment(f, false));  // a copy
    ASSERT_NE(fragment, nullptr);
    std::vector<int> unusable;
    RIR::FindUnusablePoints(fragment.get(), false, unusable);
    EXPECT_TRUE(unusable.empty()) << f;
  }
}

}  // namespace
