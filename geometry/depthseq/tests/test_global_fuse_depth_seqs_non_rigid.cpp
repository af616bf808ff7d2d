/*
 * Runs GlobalFuseDepthSeqs through its whole chain on a six-frame sphere set split into two
 * sequences, in the order called here: Init, AddDepthFrame per frame, FinishInitialRegistrate,
 * RegistrateGroupCloudList, GlobalRegistrate, GlobalNonRigidRegistrate, then FuseSeqs. The group
 * cloud pointers are fetched once, before the non-rigid stage, and measured again after it. A
 * change in the second measurement therefore shows only if the stage edits those same clouds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/BumpySphere.h"

namespace RIR {
namespace {

// The non-rigid stage bends the registered group clouds in place: they stay on the surface,
// the frame poses are not changed, and fusion follows.
TEST(GlobalFuseDepthSeqs, NonRigidStageKeepsGroupsOnTheSurface) {
  testobj::FrameSet set(6, 1.5, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(2, 2, 1.5, 1.5, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2, false, 0.9),
            0);
  const int seq[6] = {0, 0, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(fuse.AddDepthFrame(set.frames[i].get(), nullptr, &set.init[i], seq[i]), 0);
    set.Release(i);
  }
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);
  ASSERT_EQ(fuse.GlobalRegistrate(), 0);
  std::vector<Matrix4x4> before, after;
  ASSERT_EQ(fuse.GetTransformList(before), 0);
  std::vector<IPointCloud*> groups;
  ASSERT_EQ(fuse.GetGroupCloudList(groups, false), 0);
  ASSERT_GE(groups.size(), 2u);
  double rmsBefore = 0;
  for (IPointCloud* g : groups) rmsBefore = std::max(rmsBefore, set.SurfaceRms(*g));

  ASSERT_EQ(fuse.GlobalNonRigidRegistrate(8), 0);
  double rmsAfter = 0;
  for (IPointCloud* g : groups) rmsAfter = std::max(rmsAfter, set.SurfaceRms(*g));
  // The worst group may drift off the surface by at most 0.3 more than it did before the stage.
  EXPECT_LT(rmsAfter, rmsBefore + 0.3);
  ASSERT_EQ(fuse.GetTransformList(after), 0);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(before[i].GetValue(k), after[i].GetValue(k));
  ASSERT_EQ(fuse.FuseSeqs(), 0);
}

}  // namespace
}  // namespace RIR
