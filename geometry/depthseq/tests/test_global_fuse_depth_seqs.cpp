/*
 * Exercises GlobalFuseDepthSeqs through its whole call order: Init, AddDepthFrame for each frame,
 * FinishInitialRegistrate, RegistrateGroupCloudList, GlobalRegistrate and FuseSeqs, then
 * GetTransformList and GetFusedCloud for the results. Frames come from a testobj::FrameSet that
 * owns them until the fuser accepts one. The tests pin the return codes: -2 for bad input, which
 * leaves the object unchanged; -3 for a call out of order; and -9 for every call after Abort until
 * the next Init.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/BumpySphere.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/RegistrationTestUtil.h"

using namespace RIR;
using MergeType = GlobalFuseDepthSeqs::MergeType;

namespace {

// Adds frame i of the set with its initial pose; the set keeps it when refused.
int Add(GlobalFuseDepthSeqs& fuse, testobj::FrameSet& set, int i, int seqId,
        bool withPose = true) {
  PointCloud* frame = set.frames[i].get();
  const int res = fuse.AddDepthFrame(frame, nullptr, withPose ? &set.init[i] : nullptr, seqId);
  // A frame is released only on acceptance, when the fuser takes it over; a refused frame stays
  // with the set, which deletes it later.
  if (res == 0) set.Release(i);
  return res;
}

void ExpectSameMatrix(const Matrix4x4& a, const Matrix4x4& b, double tol) {
  // Compares all 16 entries by flat index; a tolerance of 0 demands the exact same values.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(a.GetValue(k), b.GetValue(k), tol) << k;
}

}  // namespace

TEST(GlobalFuseDepthSeqs, FramesFarFromTheOriginFuseNearTheSurface) {
  // 40000 intervals from the scan origin: beyond the signed-distance key range unless the
  // field is centred on the data.
  const double density = 1.5;
  for (MergeType merge : {GlobalFuseDepthSeqs::MERGE_TYPE_POINT, GlobalFuseDepthSeqs::MERGE_TYPE_SDF}) {
    SCOPED_TRACE(static_cast<int>(merge));
    // The offset is 40000 × 1.5 = 60000 units along x, so every frame lies far from the origin.
    testobj::FrameSet set(6, density, Vector3(40000 * density, 0, 0));
    GlobalFuseDepthSeqs fuse;
    // With three frames per level-0 group and one group per level-1 group, the six frames of one
    // sequence make the two group clouds checked below.
    ASSERT_EQ(fuse.Init(3, 1, density, density, 1.0, merge, 2, false, 0.9), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Add(fuse, set, i, 0), 0);
    ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
    EXPECT_EQ(fuse.GetRegistrateCount(), 6);
    ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);
    ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);  // level 1 off: repeatable
    std::vector<IPointCloud*> groups;
    ASSERT_EQ(fuse.GetGroupCloudList(groups, false), 0);
    EXPECT_EQ(groups.size(), 2u);
    ASSERT_EQ(fuse.GlobalRegistrate(), 0);
    ASSERT_EQ(fuse.FuseSeqs(), 0);
    std::vector<Matrix4x4> poses;
    ASSERT_EQ(fuse.GetTransformList(poses), 0);
    ASSERT_EQ(poses.size(), 6u);
    // Frame 0 keeps its initial pose, so the result stays in the frame set's coordinates.
    ExpectSameMatrix(poses[0], set.init[0], 1e-6);
    // GetFusedCloud(true) hands the caller a separate cloud to own, while false returns the one
    // the fuser keeps.
    std::unique_ptr<PointCloud> fused(fuse.GetFusedCloud(true));
    ASSERT_NE(fused, nullptr);
    EXPECT_NE(fused.get(), fuse.GetFusedCloud(false));
    EXPECT_GT(fused->GetPointCount(), 5000);
    if (merge == GlobalFuseDepthSeqs::MERGE_TYPE_POINT) {
      for (int i = 0; i < 6; ++i) EXPECT_LT(set.PoseError(i, poses[i]), 0.05) << i;
      EXPECT_LT(set.SurfaceRms(*fused), 0.05 * density);
    } else {
      // The fused field's surfaces are noisier (cell crossings, band ends at view borders), so
      // the registration of its group clouds stops earlier.
      for (int i = 0; i < 6; ++i) EXPECT_LT(set.PoseError(i, poses[i]), 0.5 * density) << i;
      EXPECT_GT(set.ShareWithin(*fused, density), 0.9);
    }
  }
}

TEST(GlobalFuseDepthSeqs, SequencesCloseGroupsAtBothLevels) {
  testobj::FrameSet set(6, 1.5, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(2, 2, 1.5, 1.5, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2, false, 0.9),
            0);
  // Sequences 0 0 0 1 1 1: level 0 groups {0 1} {2} {3 4} {5}; level 1 {0 1} {2 3}.
  const int seq[6] = {0, 0, 0, 1, 1, 1};
  // A change of sequence id closes the current group early, which is how frame 2 ends up alone.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Add(fuse, set, i, seq[i]), 0);
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  std::vector<IPointCloud*> groups;
  ASSERT_EQ(fuse.GetGroupCloudList(groups, false), 0);
  EXPECT_EQ(groups.size(), 4u);
  ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);
  EXPECT_EQ(fuse.RegistrateGroupCloudList(), -3);  // already done
  groups.clear();
  ASSERT_EQ(fuse.GetGroupCloudList(groups, false), 0);
  // After the second level, the four level-0 groups have become two level-1 group clouds.
  EXPECT_EQ(groups.size(), 2u);
  ASSERT_EQ(fuse.GlobalRegistrate(), 0);
  std::vector<Matrix4x4> poses;
  ASSERT_EQ(fuse.GetTransformList(poses), 0);
  ASSERT_EQ(poses.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_LT(set.PoseError(i, poses[i]), 0.3) << i;
}

// Dropouts (NaN points, zero normals) in every frame: each frame is kept without them and the
// registration still finds every pose; a frame with no usable point is refused unchanged.
TEST(GlobalFuseDepthSeqs, UnusablePointsAreDroppedFromEachFrame) {
  testobj::FrameSet set(4, 1.5, Vector3());
  int spoiled[4] = {};
  for (int i = 0; i < 4; ++i) {
    const int n = set.frames[i]->GetPointCount();
    // Points are spoiled in place and the count stays the same, so any points dropped later are
    // dropped by AddDepthFrame; spoiled[i] records how many were spoiled.
    set.frames[i] = regtest::WithUnusablePoints(*set.frames[i], i, 29, spoiled[i]);
    ASSERT_EQ(set.frames[i]->GetPointCount(), n);
  }
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(2, 2, 1.5, 1.5, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2, false, 0.9),
            0);
  PointCloud* empty = new PointCloud(true, false, false);
  empty->InsertPoint(Vector3(std::nan(""), 0, 0), Vector3(0, 0, 1));
  {
    testsupport::LogCapture log;
    // The only point is NaN, so nothing usable is left: the cloud is refused with -2, keeps its
    // one point and stays the test's to delete.
    EXPECT_EQ(fuse.AddDepthFrame(empty, nullptr, &set.init[0], 0), -2);
    EXPECT_EQ(empty->GetPointCount(), 1);
    EXPECT_NE(log.Text().find("AddDepthFrame: no usable point in 1"), std::string::npos);
  }
  delete empty;
  for (int i = 0; i < 4; ++i) {
    PointCloud* frame = set.frames[i].get();
    const int n = frame->GetPointCount();
    testsupport::LogCapture log;
    ASSERT_EQ(Add(fuse, set, i, 0), 0);
    // The log gives the dropped count against the frame's full point count, and it must match what
    // was spoiled.
    EXPECT_NE(log.Text().find("AddDepthFrame: dropped unusable points " +
                              std::to_string(spoiled[i]) + " / " + std::to_string(n)),
              std::string::npos)
        << log.Text();
  }
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);
  ASSERT_EQ(fuse.GlobalRegistrate(), 0);
  ASSERT_EQ(fuse.FuseSeqs(), 0);
  std::vector<Matrix4x4> poses;
  ASSERT_EQ(fuse.GetTransformList(poses), 0);
  ASSERT_EQ(poses.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Frames with dropouts must still give finite poses, with no NaN carried into the solve.
    EXPECT_TRUE(poses[i].IsFinite()) << i;
    EXPECT_LT(set.PoseError(i, poses[i]), 0.3) << i;
  }
  const PointCloud* fused = fuse.GetFusedCloud(false);
  ASSERT_NE(fused, nullptr);
  EXPECT_GT(set.ShareWithin(*fused, 1.5), 0.95);
}

TEST(GlobalFuseDepthSeqs, FailedSecondLevelKeepsTheFirstLevelResult) {
  testobj::FrameSet set(3, 1.5, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(1, 2, 1.5, 1.5, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2, false, 0.9),
            0);
  // Groups 0..3, level-1 groups {0 1} and {2 3}; the second cannot be registered (a group
  // cloud of four points).
  PointCloud* tiny = new PointCloud(true, false, false);
  for (int i = 0; i < 4; ++i) tiny->InsertPoint(Vector3(i * 5.0, 0, 40), Vector3(0, 0, 1));
  ASSERT_EQ(Add(fuse, set, 0, 0), 0);
  ASSERT_EQ(Add(fuse, set, 1, 0), 0);
  // Taken directly rather than through Add, so on success the fuser owns tiny and the test never
  // deletes it.
  ASSERT_EQ(fuse.AddDepthFrame(tiny, nullptr, &set.init[2], 0), 0);
  ASSERT_EQ(Add(fuse, set, 2, 0), 0);
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  std::vector<IPointCloud*> before;
  // Copies, taken before the failing second level, so their point counts can be compared
  // afterwards.
  ASSERT_EQ(fuse.GetGroupCloudList(before, true), 0);
  EXPECT_EQ(fuse.RegistrateGroupCloudList(), -2);
  std::vector<IPointCloud*> after;
  ASSERT_EQ(fuse.GetGroupCloudList(after, false), 0);
  ASSERT_EQ(after.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    ASSERT_NE(after[k], nullptr);
    // Same number of groups and the same point counts: the failed level 1 left the level-0 group
    // clouds as they were.
    EXPECT_EQ(after[k]->GetPointCount(), before[k]->GetPointCount());
    // The copies from the true call are the caller's to delete.
    delete before[k];
  }
  EXPECT_EQ(fuse.FuseSeqs(), 0);
  EXPECT_NE(fuse.GetFusedCloud(false), nullptr);
}

TEST(GlobalFuseDepthSeqs, LifecycleGuardsAndInputChecks) {
  GlobalFuseDepthSeqs fuse;
  std::vector<Matrix4x4> poses;
  std::vector<IPointCloud*> groups;
  // Before any Init, the stage calls report -3 and the queries return empty results; Abort is
  // harmless here.
  EXPECT_EQ(fuse.FinishInitialRegistrate(), -3);
  EXPECT_EQ(fuse.GetRegistrateCount(), 0);
  EXPECT_EQ(fuse.GetTransformList(poses), -3);
  EXPECT_EQ(fuse.GetFusedCloud(false), nullptr);
  fuse.Abort();

  const MergeType point = GlobalFuseDepthSeqs::MERGE_TYPE_POINT;
  struct Bad {
    int g0, g1;
    double in, target, ratio;
    int merge, threads;
    double speed;
  };
  // Each row breaks one field: a group size of 0, an in or target value of 0, a ratio of 0 or 1.5,
  // 0 threads, a speed of 1.5 or -0.1, or a merge value of 2.
  const Bad bad[] = {{0, 1, 1, 1, 1, 0, 1, 0.9},  {1, 0, 1, 1, 1, 0, 1, 0.9},
                     {1, 1, 0, 1, 1, 0, 1, 0.9},  {1, 1, 1, 0, 1, 0, 1, 0.9},
                     {1, 1, 1, 1, 0, 0, 1, 0.9},  {1, 1, 1, 1, 1.5, 0, 1, 0.9},
                     {1, 1, 1, 1, 1, 0, 0, 0.9},  {1, 1, 1, 1, 1, 0, 1, 1.5},
                     {1, 1, 1, 1, 1, 0, 1, -0.1}, {1, 1, 1, 1, 1, 2, 1, 0.9}};
  for (const Bad& b : bad)
    EXPECT_EQ(fuse.Init(b.g0, b.g1, b.in, b.target, b.ratio, static_cast<MergeType>(b.merge),
                        b.threads, false, b.speed),
              -2);

  // No frame at all: empty groups, nothing to register or fuse.
  ASSERT_EQ(fuse.Init(1, 1, 1.5, 1.5, 1.0, point, 1, false, 0.9), 0);
  // With no frames, finishing succeeds but gives no group clouds, so the later stages have nothing
  // to work on.
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  EXPECT_EQ(fuse.GlobalRegistrate(), -3);
  EXPECT_EQ(fuse.FuseSeqs(), -3);  // no cloud is a failure
  EXPECT_EQ(fuse.GetFusedCloud(false), nullptr);

  // One frame: not registered, its pose is its initial pose.
  testobj::FrameSet set(3, 1.5, Vector3());
  // A new Init discards the earlier empty run.
  ASSERT_EQ(fuse.Init(3, 1, 1.5, 1.5, 1.0, point, 2, false, 0.9), 0);
  PointCloud noNormal(false, false, false);
  noNormal.InsertPoint(Vector3());
  EXPECT_EQ(fuse.AddDepthFrame(nullptr, nullptr, nullptr, 0), -2);
  EXPECT_EQ(fuse.AddDepthFrame(&noNormal, nullptr, nullptr, 0), -2);
  // Refusals: a null frame, a cloud without normals, and a negative sequence id.
  EXPECT_EQ(fuse.AddDepthFrame(set.frames[0].get(), nullptr, nullptr, -1), -2);
  ASSERT_EQ(Add(fuse, set, 0, 0), 0);
  // Mixed poses or markers within a group: refused, the frame stays the caller's.
  EXPECT_EQ(Add(fuse, set, 1, 0, false), -2);
  std::vector<Vector3> marks = {Vector3(1, 2, 3)};
  EXPECT_EQ(fuse.AddDepthFrame(set.frames[1].get(), &marks, &set.init[1], 0), -2);
  ASSERT_NE(set.frames[1], nullptr);
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  EXPECT_EQ(Add(fuse, set, 1, 0), -3);  // after the initial registration
  EXPECT_EQ(fuse.FinishInitialRegistrate(), -3);
  EXPECT_EQ(fuse.GlobalNonRigidRegistrate(3), 0);  // a single group cloud: nothing to do
  ASSERT_EQ(fuse.GlobalRegistrate(), 0);
  ASSERT_EQ(fuse.GetTransformList(poses), 0);
  ASSERT_EQ(poses.size(), 1u);
  // Tolerance 0: a lone frame is never moved from its initial pose.
  ExpectSameMatrix(poses[0], set.init[0], 0);
  ASSERT_EQ(fuse.FuseSeqs(), 0);
  // Fusion runs once; a repeat is out of order.
  EXPECT_EQ(fuse.FuseSeqs(), -3);
  groups.push_back(nullptr);
  // The output vector must be empty; a non-empty one is refused and left as it was.
  EXPECT_EQ(fuse.GetGroupCloudList(groups, false), -2);
  EXPECT_EQ(groups.size(), 1u);
  groups.clear();
  // With true the single group cloud comes back as a copy, deleted just below.
  ASSERT_EQ(fuse.GetGroupCloudList(groups, true), 0);
  ASSERT_EQ(groups.size(), 1u);
  delete groups[0];
  // Clear returns the object to its uninitialised state, so the stages report -3 again.
  fuse.Clear();
  EXPECT_EQ(fuse.GlobalRegistrate(), -3);
}

TEST(GlobalFuseDepthSeqs, AbortIsSticky) {
  testobj::FrameSet set(2, 1.5, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(2, 1, 1.5, 1.5, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_SDF, 1, false, 0.9),
            0);
  ASSERT_EQ(Add(fuse, set, 0, 0), 0);
  fuse.Abort();
  // After Abort even adding a frame fails, and the frame stays with the set because Add releases
  // only on 0.
  EXPECT_EQ(Add(fuse, set, 1, 0), -9);
  EXPECT_EQ(fuse.FinishInitialRegistrate(), -9);
  // The frame accepted before Abort is no longer counted.
  EXPECT_EQ(fuse.GetRegistrateCount(), 0);
  EXPECT_EQ(fuse.RegistrateGroupCloudList(), -9);
  EXPECT_EQ(fuse.GlobalRegistrate(), -9);
  EXPECT_EQ(fuse.FuseSeqs(), -9);
  std::vector<Matrix4x4> poses;
  EXPECT_EQ(fuse.GetTransformList(poses), -9);
  EXPECT_EQ(fuse.GetFusedCloud(true), nullptr);
  // A new Init starts over.
  ASSERT_EQ(fuse.Init(2, 1, 1.5, 1.5, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_SDF, 1, false, 0.9),
            0);
  // Frame 1, kept by the set after its refusal, is now accepted, and the count covers only what
  // came after the new Init.
  ASSERT_EQ(Add(fuse, set, 1, 0), 0);
  EXPECT_EQ(fuse.FinishInitialRegistrate(), 0);
  EXPECT_EQ(fuse.GetRegistrateCount(), 1);
}
