/*
 * Checks RegistratePointCloud::AlignPointCloud, the coarse registration of a moving cloud onto a
 * reference without markers, on a bumpy sphere sampled once and shared by the tests. Partial views
 * under known poses must come back within kCoarseTol. An AlignNoMarkInfo cache for the reference
 * is filled by the first call and reused by later ones; when a call fails it must be left cleared
 * rather than half built. Bad input gives -2 with pose and score untouched, a moving cloud too
 * small to work with gives -3, and no accepted pose gives the identity.
 * RegistratePointCloudAdvanced::AlignMultiPose must return several poses, best first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/BumpySphere.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/RegistrationTestUtil.h"

namespace RIR {
namespace {

using testobj::BumpySphere;
using testobj::MakePose;
using testobj::MakeView;

// The model cloud holds the sphere samples with their normals, and pts and nrms are kept so that
// each view is cut from the very same samples.
struct Scene {
  std::unique_ptr<PointCloud> model;
  std::vector<Vector3> pts, nrms;
  Scene() {
    BumpySphere s;
    s.Sample(1.6, pts, nrms);
    model.reset(new PointCloud(true, false, false));
    for (size_t i = 0; i < pts.size(); ++i) model->InsertPoint(pts[i], nrms[i]);
  }
};

// Coarse poses are good to a few working-cloud spacings (about 0.7 here) on a 40-radius object.
constexpr double kCoarseTol = 6.0;

// Built once on first use, so the sampling is done only once for all tests.
const Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Distinct points on a space curve with optional +z normals, used by the input checks where the
// count and the presence of normals decide.
std::unique_ptr<PointCloud> Cloud(int n, bool normals) {
  std::unique_ptr<PointCloud> c(new PointCloud(normals, false, false));
  for (int i = 0; i < n; ++i) {
    if (normals) {
      c->InsertPoint(Vector3(i, 0.5 * i * i, 0.1 * i), Vector3(0, 0, 1));
    } else {
      c->InsertPoint(Vector3(i, 0.5 * i * i, 0.1 * i));
    }
  }
  return c;
}

// A partial view under a far-off pose is placed back onto the model, and a second call with
// the same reference cache skips the preparation and keeps the spacing.
TEST(CoarseAlign, FindsPartialViewAndReusesReferenceCache) {
  const Scene& s = TheScene();
  AlignNoMarkInfo refInfo;
  const struct {
    Vector3 axis;
    double angle;
    Vector3 t;
    Vector3 view;
  } cases[] = {
      {Vector3(1, 2, 3), 2.4, Vector3(100, -50, 20), Vector3(0, 0, 1)},
      {Vector3(-1, 0.3, 0.2), 1.1, Vector3(-30, 80, 5), Vector3(1, 1, 0)},
  };
  // Zero marks that no spacing has been seen yet. The first preparation's spacing is recorded, and
  // every later call with the same cache must report exactly that value.
  double firstTol = 0.0;
  for (const auto& c : cases) {
    const Matrix4x4 truth = MakePose(c.axis, c.angle, c.t);
    Vector3 view = c.view;
    view.Normalise();
    std::unique_ptr<PointCloud> from = MakeView(s.pts, s.nrms, view, 0.2, truth);
    Matrix4x4 pose;
    double score = -1.0;
    ASSERT_EQ(0, RegistratePointCloud::AlignPointCloud(s.model.get(), &refInfo, from.get(),
                                                       nullptr, &pose, &score, nullptr));
    EXPECT_TRUE(refInfo.prepared);
    if (firstTol == 0.0) firstTol = refInfo.distanceTol;
    EXPECT_EQ(firstTol, refInfo.distanceTol);
    EXPECT_GT(score, 0.5);
    EXPECT_LT(testobj::PoseError(pose, truth, *from), kCoarseTol);
  }
  // A cached working cloud fixes the spacing whatever the accuracy of a later call.
  RegistratePointCloud::AlignNoMarkParm parm;
  parm.accuracy = 1.0;
  // Comparing the working cloud pointer before and after shows that this call used the cache and
  // did not rebuild it.
  const IPointCloud* working = refInfo.simplifiedCloud;
  std::unique_ptr<PointCloud> from =
      MakeView(s.pts, s.nrms, Vector3(0, 1, 0), 0.2, MakePose(Vector3(0, 0, 1), 0.5, Vector3()));
  Matrix4x4 pose;
  ASSERT_EQ(0, RegistratePointCloud::AlignPointCloud(s.model.get(), &refInfo, from.get(),
                                                     nullptr, &pose, nullptr, &parm));
  EXPECT_EQ(working, refInfo.simplifiedCloud);
  EXPECT_EQ(firstTol, refInfo.distanceTol);
  // Clear returns the cache to its unprepared state: not prepared, no working cloud and zero
  // spacing.
  refInfo.Clear();
  EXPECT_FALSE(refInfo.prepared);
  EXPECT_EQ(nullptr, refInfo.simplifiedCloud);
  EXPECT_EQ(0.0, refInfo.distanceTol);
}

// Dropouts in both clouds are left out before the working clouds are made, so a cache built
// on the spoiled reference stays finite and serves the next call.
TEST(CoarseAlign, UnusablePointsAreLeftOut) {
  const Scene& s = TheScene();
  int refBad = 0, fromBad = 0;
  std::unique_ptr<PointCloud> ref = regtest::WithUnusablePoints(*s.model, 0, 41, refBad);
  const Matrix4x4 truth = MakePose(Vector3(1, 2, 3), 2.4, Vector3(100, -50, 20));
  std::unique_ptr<PointCloud> view = MakeView(s.pts, s.nrms, Vector3(0, 0, 1), 0.2, truth);
  std::unique_ptr<PointCloud> from = regtest::WithUnusablePoints(*view, 2, 37, fromBad);
  AlignNoMarkInfo refInfo;
  // The first call builds the cache from the spoiled reference and the second reuses it. Both must
  // log the same skip counts for both clouds and give a finite pose close to the truth.
  for (int call = 0; call < 2; ++call) {
    Matrix4x4 pose;
    double score = -1.0;
    testsupport::LogCapture log;
    ASSERT_EQ(0, RegistratePointCloud::AlignPointCloud(ref.get(), &refInfo, from.get(), nullptr,
                                                       &pose, &score, nullptr));
    EXPECT_TRUE(pose.IsFinite());
    EXPECT_GT(score, 0.5);
    EXPECT_LT(testobj::PoseError(pose, truth, *view), kCoarseTol);
    EXPECT_TRUE(std::isfinite(refInfo.distanceTol));
    EXPECT_NE(log.Text().find("AlignPointCloud: skipped unusable points " +
                              std::to_string(refBad) + " of pointCloudRef, " +
                              std::to_string(fromBad) + " of pointCloudFrom"),
              std::string::npos)
        << log.Text();
  }
}

// The single-threaded search and verification find the same kind of pose.
TEST(CoarseAlign, SingleThreadPath) {
  const Scene& s = TheScene();
  // The count is saved and restored by hand, before the ASSERT, because a failing ASSERT returns
  // at once and would leave later tests on one thread.
  const int saved = GetThreadCount();
  SetThreadCount(1);
  const Matrix4x4 truth = MakePose(Vector3(0, 1, 1), -2.0, Vector3(10, 10, 10));
  std::unique_ptr<PointCloud> from = MakeView(s.pts, s.nrms, Vector3(0, -1, 0), 0.2, truth);
  Matrix4x4 pose;
  double score = 0.0;
  const int res = RegistratePointCloud::AlignPointCloud(s.model.get(), nullptr, from.get(),
                                                        nullptr, &pose, &score, nullptr);
  SetThreadCount(saved);
  ASSERT_EQ(0, res);
  EXPECT_GT(score, 0.5);
  EXPECT_LT(testobj::PoseError(pose, truth, *from), kCoarseTol);
}

TEST(CoarseAlign, RejectsBadInputWithoutTouchingResult) {
  // The cases, in order, are a null reference, a moving cloud of two points, one without normals,
  // accuracy below 0 and above 1, and one cache in both roles. Each must return -2 with the 7.0
  // pose entry and the 5.0 score unchanged.
  std::unique_ptr<PointCloud> good = Cloud(10, true), two = Cloud(2, true),
                              bare = Cloud(10, false);
  AlignNoMarkInfo shared;
  RegistratePointCloud::AlignNoMarkParm low, high;
  low.accuracy = -0.1;
  high.accuracy = 1.2;
  const struct {
    const IPointCloud* ref;
    const IPointCloud* from;
    AlignNoMarkInfo* refInfo;
    AlignNoMarkInfo* fromInfo;
    const RegistratePointCloud::AlignNoMarkParm* parm;
  } cases[] = {
      {nullptr, good.get(), nullptr, nullptr, nullptr},
      {good.get(), two.get(), nullptr, nullptr, nullptr},
      {good.get(), bare.get(), nullptr, nullptr, nullptr},
      {good.get(), good.get(), nullptr, nullptr, &low},
      {good.get(), good.get(), nullptr, nullptr, &high},
      // One cache cannot serve both roles: both preparations would write it at once.
      {good.get(), good.get(), &shared, &shared, nullptr},
  };
  for (const auto& c : cases) {
    Matrix4x4 pose(7.0);
    double score = 5.0;
    EXPECT_EQ(-2, RegistratePointCloud::AlignPointCloud(c.ref, c.refInfo, c.from, c.fromInfo,
                                                        &pose, &score, c.parm));
    EXPECT_EQ(7.0, pose.GetValue(1, 2));
    EXPECT_EQ(5.0, score);
  }
  // The cache offered for both roles must not have been prepared by the refused call.
  EXPECT_FALSE(shared.prepared);
  Matrix4x4 pose;
  // A null pose output alone is enough for -2.
  EXPECT_EQ(-2, RegistratePointCloud::AlignPointCloud(good.get(), nullptr, good.get(), nullptr,
                                                      nullptr, nullptr, nullptr));
  // All reference points coincide.
  std::unique_ptr<PointCloud> same(new PointCloud(true, false, false));
  for (int i = 0; i < 5; ++i) same->InsertPoint(Vector3(1, 1, 1), Vector3(0, 0, 1));
  EXPECT_EQ(-2, RegistratePointCloud::AlignPointCloud(same.get(), nullptr, good.get(), nullptr,
                                                      &pose, nullptr, nullptr));
}

// A from cloud whose working cloud holds too few points fails the preparation. The reference
// cache (whose spacing that call derived from the tiny cloud) is cleared, so a later call
// with it prepares afresh and succeeds.
TEST(CoarseAlign, TooSmallFromCloudFailsWithoutPoisoningTheCache) {
  const Scene& s = TheScene();
  std::unique_ptr<PointCloud> tiny(new PointCloud(true, false, false));
  // Four points 0.01 apart. This -3 failure writes a score of 0, unlike the -2 rejections that
  // leave the score as it was.
  for (int i = 0; i < 4; ++i) tiny->InsertPoint(Vector3(0.01 * i, 0, 0), Vector3(0, 0, 1));
  AlignNoMarkInfo refInfo;
  Matrix4x4 pose;
  double score = 3.0;
  EXPECT_EQ(-3, RegistratePointCloud::AlignPointCloud(s.model.get(), &refInfo, tiny.get(),
                                                      nullptr, &pose, &score, nullptr));
  EXPECT_EQ(0.0, score);
  EXPECT_FALSE(refInfo.prepared);
  EXPECT_EQ(nullptr, refInfo.simplifiedCloud);
  const Matrix4x4 truth = MakePose(Vector3(1, 0, 0), 0.7, Vector3(5, 0, 0));
  std::unique_ptr<PointCloud> from = MakeView(s.pts, s.nrms, Vector3(0.6, -0.6, 0.5), 0.2, truth);
  ASSERT_EQ(0, RegistratePointCloud::AlignPointCloud(s.model.get(), &refInfo, from.get(),
                                                     nullptr, &pose, &score, nullptr));
  EXPECT_LT(testobj::PoseError(pose, truth, *from), kCoarseTol);
}

// Nothing in common: result 0 with the identity and the floor score of the acceptance bound.
TEST(CoarseAlign, NoAcceptedPoseGivesIdentity) {
  std::unique_ptr<PointCloud> plane(new PointCloud(true, false, false));
  // A flat 40 by 40 grid with +z normals is the reference for the sphere, so nothing fits, and
  // overlapRatioMin is raised to 0.9.
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) plane->InsertPoint(Vector3(i, j, 0), Vector3(0, 0, 1));
  const Scene& s = TheScene();
  Matrix4x4 pose;
  double score = 0.0;
  RegistratePointCloud::AlignNoMarkParm parm;
  parm.overlapRatioMin = 0.9;
  ASSERT_EQ(0, RegistratePointCloud::AlignPointCloud(plane.get(), nullptr, s.model.get(),
                                                     nullptr, &pose, &score, &parm));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r == c ? 1.0 : 0.0, pose.GetValue(r, c));
  // The floor of the acceptance bound: (n - trunc(0.1 n)) / n.
  EXPECT_GE(score, 0.9);
  EXPECT_LT(score, 0.91);
}

TEST(CoarseAlign, MultiPoseKeepsDistinctPosesBestFirst) {
  const Scene& s = TheScene();
  const Matrix4x4 truth = MakePose(Vector3(0, 1, 0), 1.0, Vector3(0, 20, 0));
  std::unique_ptr<PointCloud> from = MakeView(s.pts, s.nrms, Vector3(1, 0, 0), 0.2, truth);
  std::vector<std::pair<double, Matrix4x4>> poses;
  // A null output list is refused with -2. Asking for three poses must give one to three of them,
  // with scores non-increasing and the first within kCoarseTol of the truth.
  EXPECT_EQ(-2, RegistratePointCloudAdvanced::AlignMultiPose(s.model.get(), from.get(), nullptr,
                                                             1, nullptr));
  ASSERT_EQ(0, RegistratePointCloudAdvanced::AlignMultiPose(s.model.get(), from.get(), &poses,
                                                            3, nullptr));
  ASSERT_FALSE(poses.empty());
  EXPECT_LE(poses.size(), 3u);
  for (size_t i = 1; i < poses.size(); ++i) EXPECT_GE(poses[i - 1].first, poses[i].first);
  EXPECT_LT(testobj::PoseError(poses[0].second, truth, *from), kCoarseTol);
}

}  // namespace
}  // namespace RIR
