#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

using RIR::PointCloud;
using RIR::Vector3;

// The counting tasks share the tree and the cloud and write disjoint counts: the result is
// the same for every worker count.
TEST(ComputeOutlierByRadiusDensity, SameResultForEveryThreadCount) {
  PointCloud cloud;
  RIR::RirRand rand(11);
  for (int i = 0; i < 3000; ++i) {
    // Denser towards the origin, so the counts vary.
    const double r = (rand.GetRand() / 32767.0) * (rand.GetRand() / 32767.0);
    cloud.InsertPoint(Vector3(r, rand.GetRand() / 32767.0 * 0.2, rand.GetRand() / 32767.0 * 0.2));
  }
  std::vector<int> reference;
  RIR::SetThreadCount(1);
  ASSERT_EQ(RIR::ComputeOutlierByRadiusDensity(&cloud, 0.03, 0.5, reference), 0);
  EXPECT_FALSE(reference.empty());
  for (int threads : {2, 4, 7}) {
    RIR::SetThreadCount(threads);
    std::vector<int> outliers;
    ASSERT_EQ(RIR::ComputeOutlierByRadiusDensity(&cloud, 0.03, 0.5, outliers), 0);
    EXPECT_EQ(outliers, reference) << threads;
  }
  RIR::SetThreadCount(0);
}
