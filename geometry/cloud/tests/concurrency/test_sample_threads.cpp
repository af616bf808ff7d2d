/*
 * Runs farthest-point sampling, the normal chain (compute, recompute, smooth, radius update) and
 * the LFSH descriptor once with one worker and once with four, on identical inputs, and requires
 * bit-for-bit equal outputs. Each test opens a cloudfix::ThreadCountGuard before its first
 * SetThreadCount call.
 */
#include <gtest/gtest.h>

#include <set>

#include "geometry/cloud/GeometryField.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/cloud/tests/test_sample_util.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

using namespace RIR;

// Results must not depend on the number of workers: the parallel paths split the same work
// the same way and merge it in a fixed order.

TEST(SampleThreads, FarthestPointSplitIsIndependentOfThreadCount) {
  cloudfix::ThreadCountGuard guard;
  PointCloud c = cloudfix::Scattered(8000, 21);
  PointCloudPointList list(&c);
  std::vector<int> one, four;
  SetThreadCount(1);
  // Picks 3500 of the 8000 scattered points; every library call in these tests must return 0.
  ASSERT_EQ(0, SamplePointCloud::UniformSample(&list, 3500, one, 0, SAMPLE_QUALITY_NORMAL));
  SetThreadCount(4);
  ASSERT_EQ(0, SamplePointCloud::UniformSample(&list, 3500, four, 0, SAMPLE_QUALITY_NORMAL));
  EXPECT_EQ(one, four);
  // The set drops duplicates, so a size of 3500 shows that every sampled index is distinct.
  EXPECT_EQ(3500u, std::set<int>(four.begin(), four.end()).size());
}

TEST(SampleThreads, NormalsSmoothingAndRadiusUpdateAreIndependentOfThreadCount) {
  cloudfix::ThreadCountGuard guard;
  // Each step works on the cloud left by the previous one, so a difference in any step carries
  // into the normals compared below.
  auto run = [](int threads, PointCloud& c) {
    SetThreadCount(threads);
    ASSERT_EQ(0, PointCloudNormal::Compute(&c, nullptr, true, 16, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Compute(&c, nullptr, false, 9, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Smooth(&c, nullptr, 0.5, 2, 9, nullptr));
    ASSERT_EQ(0, PointCloudNormal::UpdateByRadius(&c, 0.4));
  };
  // Two separately built spheres, because run changes its cloud in place and each thread count
  // needs the same starting points.
  PointCloud a = cloudfix::Sphere(Vector3(0, 0, 3), 1.0, 3000);
  PointCloud b = cloudfix::Sphere(Vector3(0, 0, 3), 1.0, 3000);
  run(1, a);
  run(4, b);
  ASSERT_EQ(a.GetPointCount(), b.GetPointCount());
  for (int i = 0; i < a.GetPointCount(); ++i) {
    Vector3 na = a.GetPointNormal(i), nb = b.GetPointNormal(i);
    // No tolerance: the normals must match exactly, and the streamed i names the first point that
    // differs.
    ASSERT_TRUE(na.x == nb.x && na.y == nb.y && na.z == nb.z) << i;
  }
}

TEST(SampleThreads, DescriptorsAreIndependentOfThreadCount) {
  cloudfix::ThreadCountGuard guard;
  PointCloud c = cloudfix::Roof(15, 15, 0.5);
  PointCloudPointList list(&c);
  std::vector<double> one, four;
  SetThreadCount(1);
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&list, 1.2, false, one, nullptr));
  SetThreadCount(4);
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&list, 1.2, false, four, nullptr));
  EXPECT_EQ(one, four);
  // The output holds 22 values for each point of the cloud.
  EXPECT_EQ(static_cast<size_t>(c.GetPointCount()) * 22, four.size());
}
