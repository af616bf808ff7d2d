#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/RegistrationTestUtil.h"
#include "geometry/testsupport/SyntheticScan.h"

using namespace RIR;
using namespace RIR::regtest;
using namespace RIR::testscan;

// An ICP call shares its nearest-neighbour searches between the calling thread and workers of
// its own. Every search is answered on its own, so the thread count must not change a bit of
// the result, whichever energy, and whether the parts divide the samples evenly or not.
TEST(ICPThreads, ResultDoesNotDependOnTheThreadCount) {
  Matrix4x4 poseA = FirstViewPose();
  Matrix4x4 poseB = SecondViewPose();
  std::unique_ptr<PointCloud> ref = Render(BumpyObject(), SmallCamera(), poseA, 0.02, 11);
  std::unique_ptr<PointCloud> from = Render(BumpyObject(), SmallCamera(), poseB, 0.02, 12);
  const Matrix4x4 truth = poseA.AffineInverse() * poseB;
  Matrix4x4 init = AxisAngle(Vector3(0.3, -1, 0.5), 4 * M_PI / 180, Vector3(2.3, 2.3, -2.3)) * truth;

  double initAngle, initTrans;
  PoseError(init, truth, initAngle, initTrans);

  const int n = from->GetPointCount();
  // Below the split (searched by the caller alone), split in two or three parts (an odd count),
  // and a list large enough for the tree's own pooled batch.
  for (int count : {300, 1001, 5000}) {
    ASSERT_LE(count, n);
    std::vector<int> samples(count);
    for (int i = 0; i < count; ++i) samples[i] = static_cast<int>(static_cast<long long>(i) * n / count);
    for (auto energy : {RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE,
                        RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT}) {
      RegistratePointCloud::ICPParm parm;
      parm.regEnergy = energy;
      parm.fromSampleIndex = &samples;
      Matrix4x4 first;
      double firstOverlap = -1;
      for (int threads : {1, 2, 3}) {
        ThreadCountScope scope(threads);
        Matrix4x4 result;
        double overlap = -1;
        ASSERT_EQ(RegistratePointCloud::ICPRegistrate(ref.get(), nullptr, from.get(), nullptr,
                                                      &result, &init, &parm, &overlap),
                  0);
        if (threads == 1) {
          first = result;
          firstOverlap = overlap;
          // The searches did their work: the pose moved towards the truth.
          double angle, trans;
          PoseError(result * init, truth, angle, trans);
          EXPECT_LT(angle, 0.5 * initAngle) << count << " samples, energy " << energy;
        } else {
          EXPECT_TRUE(SameMatrix(result, first, 0)) << count << " samples, " << threads
                                                    << " threads, energy " << energy;
          EXPECT_EQ(overlap, firstOverlap);
        }
      }
    }
  }
}
