#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// A 7 x 7 plane with normals (0, 0, 1) except the centre point 24, whose normal is (1, 0, 0).
PointCloud PlaneWithOddNormal() {
  PointCloud c = cloudfix::Plane(7, 7, 1.0, true);
  c.SetPointNormal(24, Vector3(1, 0, 0));
  return c;
}

}  // namespace

TEST(NormalSmooth, WeightsIterationsAndFixedPoints) {
  // Weight 1: the new normal is the normalised sum of the neighbours' normals alone.
  PointCloud c = PlaneWithOddNormal();
  ASSERT_EQ(0, PointCloudNormal::Smooth(&c, nullptr, 1.0, 1, 9, nullptr));
  EXPECT_EQ(Vector3(0, 0, 1), c.GetPointNormal(24));
  // Its neighbour 25 saw (1, 0, 0) once among eight normals (itself left out).
  Vector3 expect(1, 0, 7);
  expect.Normalise();
  EXPECT_NEAR(expect.x, c.GetPointNormal(25).x, 1e-6);
  EXPECT_NEAR(expect.z, c.GetPointNormal(25).z, 1e-6);

  // Weight 0.5, the odd point fixed: it keeps (1, 0, 0) bit for bit and still pulls its
  // neighbours; each iteration reads only the normals of the one before.
  PointCloud f = PlaneWithOddNormal();
  std::vector<int> fixed{24};
  ASSERT_EQ(0, PointCloudNormal::Smooth(&f, nullptr, 0.5, 2, 9, &fixed));
  EXPECT_EQ(1.0, f.GetPointNormal(24).x);
  EXPECT_EQ(0.0, f.GetPointNormal(24).z);
  EXPECT_GT(f.GetPointNormal(25).x, 0.05);
  EXPECT_GT(f.GetPointNormal(26).x, 0.0);   // reached in the second iteration only
  for (int i = 0; i < f.GetPointCount(); ++i) EXPECT_NEAR(1.0, f.GetPointNormal(i).Length(), 1e-6);

  // Zero iterations change nothing.
  PointCloud z = PlaneWithOddNormal();
  ASSERT_EQ(0, PointCloudNormal::Smooth(&z, nullptr, 0.5, 0, 9, nullptr));
  EXPECT_EQ(1.0, z.GetPointNormal(24).x);
}

// A plain cloud's normals are written by the smoothing pass itself; a cloud read only through
// its interface gets them written after each pass. Both must end bit for bit the same, with
// fixed points and several iterations, at any thread count.
TEST(NormalSmooth, SameNormalsWhereverTheyAreWritten) {
  cloudfix::ThreadCountGuard guard;
  PointCloud base = cloudfix::Sphere(Vector3(0, 0, 3), 1.0, 2000);
  ASSERT_EQ(0, PointCloudNormal::Compute(&base, nullptr, true, 9, nullptr));
  std::vector<int> fixed;
  for (int i = 0; i < base.GetPointCount(); i += 7) fixed.push_back(i);
  SetThreadCount(1);
  cloudfix::InterfaceOnlyCloud expect(base);
  ASSERT_EQ(0, PointCloudNormal::Smooth(&expect, nullptr, 0.4, 3, 9, &fixed));
  for (int threads : {1, 3}) {
    SetThreadCount(threads);
    PointCloud plain = base;
    cloudfix::InterfaceOnlyCloud viaInterface(base);
    ASSERT_EQ(0, PointCloudNormal::Smooth(&plain, nullptr, 0.4, 3, 9, &fixed));
    ASSERT_EQ(0, PointCloudNormal::Smooth(&viaInterface, nullptr, 0.4, 3, 9, &fixed));
    for (int i = 0; i < base.GetPointCount(); ++i) {
      const Vector3 e = expect.GetPointNormal(i), p = plain.GetPointNormal(i),
                    v = viaInterface.GetPointNormal(i);
      ASSERT_TRUE(p.x == e.x && p.y == e.y && p.z == e.z) << threads << " " << i;
      ASSERT_TRUE(v.x == e.x && v.y == e.y && v.z == e.z) << threads << " " << i;
    }
    EXPECT_EQ(base.GetPointNormal(7).x, plain.GetPointNormal(7).x);  // fixed
  }
}

TEST(NormalSmooth, SharesTheCacheAndRejectsInvalidInput) {
  PointCloud c = PlaneWithOddNormal();
  PointCloudInfo info;
  ASSERT_EQ(0, PointCloudNormal::Smooth(&c, &info, 0.5, 1, 9, nullptr));
  EXPECT_EQ(9, info.GetNeighborCount());

  PointCloud bare = cloudfix::Plane(4, 4, 1.0, false);
  PointCloud empty;
  empty.SetHasNormal(true);
  struct Case {
    IPointCloud* cloud;
    double weight;
    int k;
    const char* line;
  } cases[] = {
      {nullptr, 0.5, 9, "PointCloudNormal::Smooth input pointCloud is NULL"},
      {&bare, 0.5, 9, "PointCloudNormal::SmoothNormal pointCloud should have normal first"},
      {&c, 0.0, 9, "PointCloudNormal::SmoothNormal invalid smoothWeight: 0"},
      {&c, 1.5, 9, "PointCloudNormal::SmoothNormal invalid smoothWeight: 1.5"},
      {&c, 0.5, 3, "PointCloudNormal::SmoothNormal, invalid neighborCount < 4"},
      {&empty, 0.5, 9, "PointCloudNormal::SmoothNormal invalid pointCount: 0"},
  };
  for (const Case& k : cases) {
    LogCapture log;
    EXPECT_EQ(-2, PointCloudNormal::Smooth(k.cloud, nullptr, k.weight, 1, k.k, nullptr)) << k.line;
    EXPECT_TRUE(cloudfix::Contains(log.Text(), k.line)) << log.Text();
  }
}

TEST(NormalUpdateByRadius, RefitsWithinTheRadiusKeepingOrientation) {
  // A plane of tilted normals pointing up and down alternately, plus one isolated point.
  PointCloud c = cloudfix::Plane(8, 8, 1.0, true);
  for (int i = 0; i < 64; ++i) c.SetPointNormal(i, Vector3(0.3, 0.1, i % 2 ? -1 : 1));
  c.InsertPoint(Vector3(100, 100, 100), Vector3(0.6, 0, 0.8));
  ASSERT_EQ(0, PointCloudNormal::UpdateByRadius(&c, 1.5));
  for (int i = 0; i < 64; ++i) {
    Vector3 n = c.GetPointNormal(i);
    EXPECT_NEAR(i % 2 ? -1.0 : 1.0, n.z, 1e-6) << i;
  }
  // Fewer than five points within the radius: the normal stays.
  EXPECT_EQ(ToVector3f(Vector3(0.6, 0, 0.8)).ToVector3(), c.GetPointNormal(64));

  LogCapture log;
  PointCloud bare = cloudfix::Plane(4, 4, 1.0, false);
  EXPECT_EQ(-2, PointCloudNormal::UpdateByRadius(nullptr, 1.0));
  EXPECT_EQ(-2, PointCloudNormal::UpdateByRadius(&bare, 1.0));
  EXPECT_EQ(-2, PointCloudNormal::UpdateByRadius(&c, 0.0));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "PointCloudNormal::UpdateByRadius: pointCloud is NULL"));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "PointCloudNormal::UpdateByRadius: pointCloud should have normal"));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "PointCloudNormal::UpdateByRadius: invalid neighborRadius "));
}

TEST(NormalSamplePoints, UnorientedFitsInListOrder) {
  // Three points: centre and scatter both use all three, giving the triangle's plane.
  PointCloud tri;
  tri.InsertPoint(Vector3(0, 0, 0));
  tri.InsertPoint(Vector3(1, 0, 0));
  tri.InsertPoint(Vector3(0, 1, 1));
  std::vector<Vector3> normals{Vector3(9, 9, 9), Vector3(9, 9, 9), Vector3(9, 9, 9), Vector3(9, 9, 9)};
  ASSERT_EQ(0, PointCloudNormal::ComputeSamplePointNormal(&tri, nullptr, {2, 0}, normals));
  ASSERT_EQ(2u, normals.size());
  Vector3 expect(0, 1, -1);
  expect.Normalise();
  for (const Vector3& n : normals) EXPECT_NEAR(1.0, std::fabs(n * expect), 1e-9);
  EXPECT_FALSE(tri.HasNormal());

  // With a cache, the sample's lists stay in it for k = min(count, 17).
  PointCloud plane = cloudfix::Plane(6, 6, 1.0, false);
  PointCloudInfo info;
  ASSERT_EQ(0, PointCloudNormal::ComputeSamplePointNormal(&plane, &info, {7, 30}, normals));
  EXPECT_EQ(17, info.GetNeighborCount());
  for (const Vector3& n : normals) EXPECT_NEAR(1.0, std::fabs(n.z), 1e-9);

  LogCapture log;
  EXPECT_EQ(-2, PointCloudNormal::ComputeSamplePointNormal(&plane, nullptr, {}, normals));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "ComputeSamplePointNormal: pointCloud == NULL || sampleIndex.empty()"));
}
