/*
 * Checks that marker-based alignment run on shared workers returns the true relative pose every
 * time. Two rendered views of one object each get ten surface markers in their own frame, one
 * marker list partly displaced. Each run aligns with the full and the displaced list against the
 * clouds, then with markers alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/RegistrationTestUtil.h"
#include "geometry/testsupport/SyntheticScan.h"

using namespace RIR;
using namespace RIR::regtest;
using namespace RIR::testscan;

// The marker search shares its candidate list, the accept flag and the outputs between the
// workers; every run must end with one consistent pose, whichever worker wins.
TEST(AlignPointCloudByMarkThreads, WorkersShareCandidatesAndOneWinner) {
  ThreadCountScope threads(4);
  Camera cam;
  cam.width = 120;
  cam.height = 75;
  cam.fx = cam.fy = 460.0 * 120 / 640;
  Matrix4x4 poseA = FirstViewPose();
  Matrix4x4 poseB = SecondViewPose();
  std::unique_ptr<PointCloud> ref = Render(BumpyObject(), cam, poseA, 0.0, 1);
  std::unique_ptr<PointCloud> from = Render(BumpyObject(), cam, poseB, 0.0, 2);
  // Maps the from view's frame into the reference view's frame, the same frames the markers are
  // brought into below through each pose's inverse.
  const Matrix4x4 truth = poseA.AffineInverse() * poseB;
  HeightField f = BumpyObject();
  std::vector<Vector3> world;
  // 5 x 2 = 10 world markers, x sheared by 0.3 y, with z taken from f.Eval.
  for (double x : {-30.0, -10.0, 5.0, 20.0, 33.0})
    for (double y : {-20.0, 12.0}) world.emplace_back(x + 0.3 * y, y, f.Eval(x + 0.3 * y, y, nullptr, nullptr));
  std::vector<Vector3> refMarks = Mapped(poseA.AffineInverse(), world);
  std::vector<Vector3> fromMarks = Mapped(poseB.AffineInverse(), world);
  // Some moving markers displaced: fewer sure matches, so the candidate list is used too.
  std::vector<Vector3> partial = fromMarks;
  // Markers 1, 4 and 7 move by (6, -5, 2), so 7 of the 10 still agree with the reference list.
  for (int i : {1, 4, 7}) partial[i] += Vector3(6, -5, 2);
  std::vector<int> samples;
  // Every fifth from point is passed as a sample.
  for (int i = 0; i < from->GetPointCount(); i += 5) samples.push_back(i);
  const double density = 2.0;
  // Three repeats give the workers more chances to finish in a different order. Only the last run
  // passes true for the flag argument.
  for (int run = 0; run < 3; ++run) {
    PointCloudInfo info;  // built by the call before the workers start
    for (const std::vector<Vector3>* marks : {&fromMarks, &partial}) {
      Matrix4x4 result;
      double ratio = -1, score = -1;
      ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(ref.get(), &info, &density, refMarks,
                                                            from.get(), &samples, *marks, 0.5,
                                                            0.3, 0.6, run == 2, &result, &ratio,
                                                            &score),
                0);
      double angle, trans;
      PoseError(result, truth, angle, trans);
      EXPECT_LT(angle, 0.01);
      EXPECT_LT(trans, 0.01);
      EXPECT_GT(ratio, 0.3);
    }
    // Markers only: per-worker bests.
    Matrix4x4 result;
    double score = -1;
    // With no clouds only markers decide, so the expected score 7 equals the seven undisplaced
    // markers.
    ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, refMarks,
                                                          nullptr, nullptr, partial, 0.5, 0.3,
                                                          0.6, false, &result, nullptr, &score),
              0);
    double angle, trans;
    PoseError(result, truth, angle, trans);
    EXPECT_LT(angle, 0.01);
    EXPECT_NEAR(score, 7.0, 1e-6);
  }
}
