// Global fusion with marker points on a surface whose geometry leaves one direction free: only
// the markers can place the frames along it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"

using namespace RIR;

namespace {

double Ridge(double x) { return 2.0 * std::sin(x / 4.0); }

// Ridges along y: sliding along y leaves the surface unchanged. xOffset varies the sampling.
PointCloud* RidgeFrame(double xOffset) {
  std::vector<Vector3> coords, normals;
  for (int j = 0; j < 40; ++j) {
    for (int i = 0; i < 40; ++i) {
      const double x = i + xOffset, y = j;
      coords.push_back(Vector3(x, y, Ridge(x)));
      Vector3 n(-0.5 * std::cos(x / 4.0), 0, 1);
      n.Normalise();
      normals.push_back(n);
    }
  }
  PointCloud* cloud = new PointCloud(true, false, false);
  cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  return cloud;
}

}  // namespace

// Two frames at the same place, the second given 2 units off along the ridges. The first
// global registration brings it back by its markers; the markers must move with their group
// cloud, or a second registration pulls the cloud off again by the same amount.
TEST(GlobalFuseDepthSeqsMarks, RepeatedGlobalRegistrationKeepsMarkersWithTheirClouds) {
  std::vector<Vector3> marks;
  for (const auto& xy : {std::make_pair(5.0, 5.0), std::make_pair(30.0, 8.0),
                         std::make_pair(12.0, 30.0), std::make_pair(25.0, 22.0),
                         std::make_pair(35.0, 35.0), std::make_pair(8.0, 18.0)}) {
    marks.push_back(Vector3(xy.first, xy.second, Ridge(xy.first)));
  }
  Matrix4x4 identity, shifted;
  identity.InitIdentityTransform();
  shifted.GenerateTranslation(Vector3(0, 2, 0));
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(1, 1, 1.0, 1.0, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2, false, 0.0),
            0);
  ASSERT_EQ(fuse.AddDepthFrame(RidgeFrame(0), &marks, &identity, 0), 0);
  ASSERT_EQ(fuse.AddDepthFrame(RidgeFrame(0.5), &marks, &shifted, 0), 0);
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);
  std::vector<Matrix4x4> poses;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(fuse.GlobalRegistrate(), 0);
    ASSERT_EQ(fuse.GetTransformList(poses), 0);
    ASSERT_EQ(poses.size(), 2u);
    // Frame 1 truly sits where frame 0 does.
    EXPECT_NEAR(poses[1].GetValue(1, 3), 0.0, 0.1);
  }
}
