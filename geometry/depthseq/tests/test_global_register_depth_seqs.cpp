#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/depthseq/GlobalRegisterDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/BumpySphere.h"

using namespace RIR;

namespace {

// Adds frame i of the set with its (perturbed) initial pose; the set keeps it when refused.
template <class Batch>
int Add(Batch& batch, testobj::FrameSet& set, int i, int seqId) {
  const int res = batch.AddDepthFrame(set.frames[i].get(), nullptr, &set.init[i], seqId);
  if (res == 0) set.Release(i);
  return res;
}

// Worst probe displacement of every frame under the poses.
std::vector<double> PoseErrors(const testobj::FrameSet& set, const std::vector<Matrix4x4>& poses) {
  std::vector<double> errors;
  for (size_t i = 0; i < poses.size(); ++i) errors.push_back(set.PoseError(int(i), poses[i]));
  return errors;
}

int PointTotal(const std::vector<IPointCloud*>& clouds) {
  int n = 0;
  for (IPointCloud* c : clouds) n += c->GetPointCount();
  return n;
}

}  // namespace

// Two sequences over both group levels: one transform per frame in input order, as accurate
// as the full object's on the same perturbed poses, from group clouds sampled at the
// registration density.
TEST(GlobalRegisterDepthSeqs, RegistersLikeTheFullObjectFromSampledGroups) {
  const double density = 1.5;
  const int seq[8] = {0, 0, 0, 0, 0, 1, 1, 1};
  // Level 0 groups {0 1} {2 3} {4} {5 6} {7}; level 1 {0 1} {2} {3 4}.
  testobj::FrameSet thinSet(8, density, Vector3()), fullSet(8, density, Vector3());

  GlobalRegisterDepthSeqs thin;
  ASSERT_EQ(thin.Init(2, 2, density, 2 * density, 1.0, 2, 0.9), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Add(thin, thinSet, i, seq[i]), 0);
  ASSERT_EQ(thin.FinishInitialRegistrate(), 0);
  std::vector<IPointCloud*> groups;
  ASSERT_EQ(thin.GetGroupCloudList(groups, false), 0);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_FALSE(groups[0]->HasColor());
  EXPECT_TRUE(groups[0]->HasNormal());
  ASSERT_EQ(thin.GlobalRegistrate(), 0);
  std::vector<Matrix4x4> thinPoses;
  ASSERT_EQ(thin.GetTransformList(thinPoses), 0);
  ASSERT_EQ(thinPoses.size(), 8u);

  GlobalFuseDepthSeqs full;
  ASSERT_EQ(full.Init(2, 2, density, density, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2,
                      false, 0.9),
            0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Add(full, fullSet, i, seq[i]), 0);
  ASSERT_EQ(full.FinishInitialRegistrate(), 0);
  ASSERT_EQ(full.RegistrateGroupCloudList(), 0);
  std::vector<IPointCloud*> fullGroups;
  ASSERT_EQ(full.GetGroupCloudList(fullGroups, false), 0);
  ASSERT_EQ(full.GlobalRegistrate(), 0);
  std::vector<Matrix4x4> fullPoses;
  ASSERT_EQ(full.GetTransformList(fullPoses), 0);

  // Sampled at twice the spacing: well under half the full object's group points.
  EXPECT_LT(PointTotal(groups), PointTotal(fullGroups) / 2);
  const std::vector<double> thinErr = PoseErrors(thinSet, thinPoses);
  const std::vector<double> fullErr = PoseErrors(fullSet, fullPoses);
  for (int i = 0; i < 8; ++i) {
    // The initial poses are off by up to a degree and half a millimetre.
    EXPECT_LT(thinErr[i], 0.3) << i;
    EXPECT_LT(thinErr[i], fullErr[i] + 0.1 * density) << i;
  }
}

TEST(GlobalRegisterDepthSeqs, CodesForInvalidSettingsInputAndOrder) {
  GlobalRegisterDepthSeqs batch;
  std::vector<Matrix4x4> poses;
  std::vector<IPointCloud*> groups;
  testobj::FrameSet set(3, 1.5, Vector3());
  // Before Init every call is refused, Abort and Clear are harmless.
  EXPECT_EQ(batch.AddDepthFrame(set.frames[0].get(), nullptr, nullptr, 0), -3);
  EXPECT_EQ(batch.FinishInitialRegistrate(), -3);
  EXPECT_EQ(batch.GetGroupCloudList(groups, false), -3);
  EXPECT_EQ(batch.GlobalRegistrate(), -3);
  EXPECT_EQ(batch.GetTransformList(poses), -3);
  batch.Abort();
  batch.Clear();

  struct Bad {
    int g0, g1;
    double in, reg, ratio;
    int threads;
    double speed;
  };
  const Bad bad[] = {{0, 1, 1, 1, 1, 1, 0.9},   {1, 0, 1, 1, 1, 1, 0.9}, {1, 1, 0, 1, 1, 1, 0.9},
                     {1, 1, 1, 0, 1, 1, 0.9},   {1, 1, 1, 1, 0, 1, 0.9}, {1, 1, 1, 1, 1.5, 1, 0.9},
                     {1, 1, 1, 1, 1, 0, 0.9},   {1, 1, 1, 1, 1, 1, 1.5}, {1, 1, 1, 1, 1, 1, -0.1}};
  for (const Bad& b : bad)
    EXPECT_EQ(batch.Init(b.g0, b.g1, b.in, b.reg, b.ratio, b.threads, b.speed), -2);

  ASSERT_EQ(batch.Init(3, 1, 1.5, 1.5, 1.0, 2, 0.9), 0);
  PointCloud noNormal(false, false, false);
  noNormal.InsertPoint(Vector3());
  EXPECT_EQ(batch.AddDepthFrame(nullptr, nullptr, nullptr, 0), -2);
  EXPECT_EQ(batch.AddDepthFrame(&noNormal, nullptr, nullptr, 0), -2);
  EXPECT_EQ(batch.AddDepthFrame(set.frames[0].get(), nullptr, nullptr, -1), -2);
  // A coloured frame is taken although the groups carry no colour.
  set.frames[0]->SetHasColor(true);
  ASSERT_EQ(Add(batch, set, 0, 0), 0);
  // An invalid Init keeps the running state.
  EXPECT_EQ(batch.Init(0, 1, 1.5, 1.5, 1.0, 2, 0.9), -2);
  ASSERT_EQ(Add(batch, set, 1, 0), 0);
  ASSERT_EQ(batch.FinishInitialRegistrate(), 0);
  EXPECT_EQ(Add(batch, set, 2, 0), -3);
  EXPECT_EQ(batch.FinishInitialRegistrate(), -3);
  groups.push_back(nullptr);
  EXPECT_EQ(batch.GetGroupCloudList(groups, false), -2);
  groups.clear();
  ASSERT_EQ(batch.GetGroupCloudList(groups, true), 0);
  ASSERT_EQ(groups.size(), 1u);
  std::unique_ptr<IPointCloud> copy(groups[0]);
  ASSERT_EQ(batch.GlobalRegistrate(), 0);
  ASSERT_EQ(batch.GetTransformList(poses), 0);
  EXPECT_EQ(poses.size(), 2u);

  // Clear, then reuse: an empty run has no group to register.
  batch.Clear();
  EXPECT_EQ(batch.GlobalRegistrate(), -3);
  ASSERT_EQ(batch.Init(1, 2, 1.5, 1.5, 1.0, 1, 0.9), 0);
  ASSERT_EQ(batch.FinishInitialRegistrate(), 0);
  EXPECT_EQ(batch.GlobalRegistrate(), -3);
  ASSERT_EQ(batch.GetTransformList(poses), 0);
  EXPECT_TRUE(poses.empty());
}

TEST(GlobalRegisterDepthSeqs, AbortIsStickyUntilInit) {
  testobj::FrameSet set(3, 1.5, Vector3());
  GlobalRegisterDepthSeqs batch;
  ASSERT_EQ(batch.Init(2, 1, 1.5, 1.5, 1.0, 1, 0.9), 0);
  ASSERT_EQ(Add(batch, set, 0, 0), 0);
  batch.Abort();
  EXPECT_EQ(Add(batch, set, 1, 0), -9);
  EXPECT_EQ(batch.FinishInitialRegistrate(), -9);
  std::vector<IPointCloud*> groups;
  EXPECT_EQ(batch.GetGroupCloudList(groups, false), -9);
  EXPECT_EQ(batch.GlobalRegistrate(), -9);
  std::vector<Matrix4x4> poses;
  EXPECT_EQ(batch.GetTransformList(poses), -9);
  ASSERT_EQ(batch.Init(2, 1, 1.5, 1.5, 1.0, 1, 0.9), 0);
  ASSERT_EQ(Add(batch, set, 1, 0), 0);
  ASSERT_EQ(Add(batch, set, 2, 0), 0);
  ASSERT_EQ(batch.FinishInitialRegistrate(), 0);
  ASSERT_EQ(batch.GlobalRegistrate(), 0);
  ASSERT_EQ(batch.GetTransformList(poses), 0);
  EXPECT_EQ(poses.size(), 2u);
}
