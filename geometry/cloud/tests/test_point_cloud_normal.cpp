#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Sign of n . (p - centre) for every point; true when all agree.
bool RadiallyConsistent(const PointCloud& c, const Vector3& centre, int& sign) {
  sign = 0;
  for (int i = 0; i < c.GetPointCount(); ++i) {
    double d = c.GetPointNormal(i) * (c.GetPointCoord(i) - centre);
    int s = d > 0 ? 1 : -1;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}

}  // namespace

TEST(NormalCompute, InvalidInputLeavesTheCloudAlone) {
  PointCloud plane = cloudfix::Plane(5, 5, 1.0, false);
  PointCloud three = cloudfix::Plane(3, 1, 1.0, false);
  const double zero = 0.0;
  struct Case {
    IPointCloud* cloud;
    int k;
    const double* interval;
    const char* line;
  } cases[] = {
      {nullptr, 9, nullptr, "PointCloudNormal::Compute input pointCloud is NULL"},
      {&plane, 3, nullptr, "PointCloudNormal::Compute, invalid neighborCount < 4"},
      {&three, 9, nullptr, "PointCloudNormal::Compute invalid pointCount < 4: 3"},
      {&plane, 9, &zero, "PointCloudNormal::Compute, invalid sampleInterval 0"},
  };
  for (const Case& k : cases) {
    LogCapture log;
    EXPECT_EQ(-2, PointCloudNormal::Compute(k.cloud, nullptr, true, k.k, k.interval)) << k.line;
    EXPECT_TRUE(cloudfix::Contains(log.Text(), k.line)) << log.Text();
  }
  EXPECT_FALSE(plane.HasNormal());
  EXPECT_EQ(0, PointCloudNormal::Compute(&plane, nullptr, true, 4, nullptr));
}

TEST(NormalCompute, CameraOrientationOnPlaneAndSphere) {
  PointCloud plane = cloudfix::Plane(8, 8, 0.5, false);
  ASSERT_EQ(0, PointCloudNormal::Compute(&plane, nullptr, true, 16, nullptr));
  ASSERT_TRUE(plane.HasNormal());
  for (int i = 0; i < plane.GetPointCount(); ++i) {
    Vector3 n = plane.GetPointNormal(i);
    EXPECT_NEAR(-1.0, n.z, 1e-6) << i;
  }
  // A sphere in front of the camera: every normal faces it (z <= 0) and is radial.
  const Vector3 centre(0, 0, 5);
  PointCloud sphere = cloudfix::Sphere(centre, 1.0, 800);
  PointCloudInfo info;
  ASSERT_EQ(0, PointCloudNormal::Compute(&sphere, &info, true, 9, nullptr));
  for (int i = 0; i < sphere.GetPointCount(); ++i) {
    Vector3 n = sphere.GetPointNormal(i);
    EXPECT_LE(n.z, 0.0);
    EXPECT_NEAR(1.0, n.Length(), 1e-6);
    Vector3 radial = sphere.GetPointCoord(i) - centre;
    radial.Normalise();
    EXPECT_GT(std::fabs(n * radial), 0.98) << i;
  }
  // The cache keeps the lists for the k used.
  EXPECT_EQ(9, info.GetNeighborCount());
}

TEST(NormalCompute, SameNormalsWithAndWithoutACacheOrDirectReads) {
  // Without a cache the lists are searched block by block and never stored; with one they are
  // fitted as the search finds them, and lists the cache held before are fitted after. Every
  // way must give the same normals, bit for bit, at any thread count; so must a cloud read
  // only through its interface (its normals are written on the caller's thread).
  cloudfix::ThreadCountGuard guard;
  const PointCloud a = cloudfix::Sphere(Vector3(0.2, 0.1, 4), 1.5, 1500);
  PointCloud expect = a;
  SetThreadCount(1);
  ASSERT_EQ(0, PointCloudNormal::Compute(&expect, nullptr, true, 16, nullptr));
  for (int threads : {1, 3}) {
    SetThreadCount(threads);
    PointCloud noCache = a, fresh = a, partly = a;
    cloudfix::InterfaceOnlyCloud viaInterface(a), viaInterfaceCached(a);
    PointCloudInfo freshInfo, partlyInfo, interfaceInfo;
    // Every third point's list is in the cache before the call.
    PointCloudPointList partlyList(&partly);
    std::vector<int> some;
    for (int i = 0; i < a.GetPointCount(); i += 3) some.push_back(i);
    ASSERT_EQ(0, partlyInfo.InitNNQuery(&partlyList, 16));
    ASSERT_EQ(0, partlyInfo.ComputeNeighbors(16, &partlyList, &some));
    ASSERT_EQ(0, PointCloudNormal::Compute(&noCache, nullptr, true, 16, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Compute(&fresh, &freshInfo, true, 16, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Compute(&partly, &partlyInfo, true, 16, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Compute(&viaInterface, nullptr, true, 16, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Compute(&viaInterfaceCached, &interfaceInfo, true, 16, nullptr));
    const IPointCloud* clouds[] = {&noCache, &fresh, &partly, &viaInterface, &viaInterfaceCached};
    for (const IPointCloud* c : clouds) {
      ASSERT_TRUE(c->HasNormal());
      for (int i = 0; i < a.GetPointCount(); ++i) {
        const Vector3 n = c->GetPointNormal(i), e = expect.GetPointNormal(i);
        ASSERT_TRUE(n.x == e.x && n.y == e.y && n.z == e.z) << threads << " " << i;
      }
    }
  }
}

TEST(NormalCompute, FourPointsUseOneNeighbourhood) {
  // k = 16 is clipped to 4: all four fits see the same points, so all normals are equal.
  PointCloud c;
  c.InsertPoint(Vector3(0, 0, 0));
  c.InsertPoint(Vector3(1, 0, 1));
  c.InsertPoint(Vector3(0, 1, 0));
  c.InsertPoint(Vector3(1, 1, 1));
  ASSERT_EQ(0, PointCloudNormal::Compute(&c, nullptr, true, 16, nullptr));
  Vector3 expect(1, 0, -1);
  expect.Normalise();
  for (int i = 0; i < 4; ++i) {
    Vector3 n = c.GetPointNormal(i);
    EXPECT_NEAR(expect.x, n.x, 1e-6);
    EXPECT_NEAR(expect.y, n.y, 1e-6);
    EXPECT_NEAR(expect.z, n.z, 1e-6);
  }
}

TEST(NormalCompute, PropagationOrientsASphereConsistently) {
  const Vector3 centre(0.3, -0.2, 0.1);
  PointCloud sphere = cloudfix::Sphere(centre, 2.0, 1200);
  ASSERT_EQ(0, PointCloudNormal::Compute(&sphere, nullptr, false, 9, nullptr));
  int sign = 0;
  EXPECT_TRUE(RadiallyConsistent(sphere, centre, sign));
  // The walk starts at point 0 and turns its normal toward +x.
  EXPECT_GE(sphere.GetPointNormal(0).x, 0.0);
}

TEST(NormalCompute, PropagationSeedsEveryPatchSeparately) {
  // Twelve small patches in the planes x = 0, 100, 200, ... (normals +-x), too far apart for
  // their neighbour lists to meet: ten are seeded in index order, the last two from the
  // largest x; every seed is turned to +x and its patch follows it. A point with a NaN
  // coordinate can seed nothing and is left alone.
  PointCloud c;
  for (int p = 0; p < 12; ++p) {
    for (int y = 0; y < 5; ++y) {
      for (int z = 0; z < 5; ++z) c.InsertPoint(Vector3(100.0 * p, y + 0.1 * (z % 2), z));
    }
  }
  c.InsertPoint(Vector3(std::nan(""), 0, 0));
  const int n = c.GetPointCount() - 1;
  PointCloud finite;
  for (int i = 0; i < n; ++i) finite.InsertPoint(c.GetPointCoord(i));
  ASSERT_EQ(0, PointCloudNormal::Compute(&finite, nullptr, false, 9, nullptr));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(1.0, finite.GetPointNormal(i).x, 1e-6) << i;

  // Orient with a NaN point: the x map leaves it out (it has no order).
  c.SetHasNormal(true);
  for (int i = 0; i < n; ++i) c.SetPointNormal(i, Vector3(i % 3 == 0 ? -1 : 1, 0, 0));
  c.SetPointNormal(n, Vector3(0, 0, 1));
  ASSERT_EQ(0, PointCloudNormal::Orient(&c, nullptr, 9, nullptr));
  for (int i = 0; i < n; ++i) EXPECT_EQ(1.0, c.GetPointNormal(i).x) << i;
  EXPECT_EQ(1.0, c.GetPointNormal(n).z);
}

TEST(NormalCompute, SampledEstimationAndItsFailureLeaveNoPartialNormals) {
  PointCloud plane = cloudfix::Plane(20, 20, 0.1, false);
  const double interval = 0.25;
  ASSERT_EQ(0, PointCloudNormal::Compute(&plane, nullptr, true, 9, &interval));
  for (int i = 0; i < plane.GetPointCount(); ++i) EXPECT_NEAR(-1.0, plane.GetPointNormal(i).z, 1e-6);

  // An interval so large that fewer samples than k come back fails before any normal is set.
  PointCloud fresh = cloudfix::Plane(20, 20, 0.1, false);
  const double huge = 10.0;
  LogCapture log;
  EXPECT_EQ(-2, PointCloudNormal::Compute(&fresh, nullptr, true, 9, &huge));
  EXPECT_TRUE(cloudfix::Contains(
      log.Text(), "NonUnformCalculateNormal: sampleInterval is too large, sampleIndex.size=1 / 9"));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "PointCloudNormal::Compute: compute raw normal failed -2"));
  EXPECT_FALSE(fresh.HasNormal());

  // On a cloud that had normals they stay exactly as they were.
  PointCloud withNormals = cloudfix::Plane(20, 20, 0.1, true);
  EXPECT_EQ(-2, PointCloudNormal::Compute(&withNormals, nullptr, false, 9, &huge));
  for (int i = 0; i < withNormals.GetPointCount(); ++i) {
    EXPECT_EQ(1.0, withNormals.GetPointNormal(i).z);
  }
}

TEST(NormalCompute, UpdateKeepsThePreviousOrientation) {
  // Previous normals point to +z and -z alternately; the re-estimate follows each of them.
  PointCloud plane = cloudfix::Plane(6, 6, 1.0, true);
  for (int i = 0; i < plane.GetPointCount(); ++i) {
    plane.SetPointNormal(i, Vector3(0.2, 0, i % 2 ? -1 : 1));
  }
  ASSERT_EQ(0, PointCloudNormal::Update(&plane, nullptr, 8));
  for (int i = 0; i < plane.GetPointCount(); ++i) {
    Vector3 n = plane.GetPointNormal(i);
    EXPECT_NEAR(i % 2 ? -1.0 : 1.0, n.z, 1e-6) << i;
    EXPECT_NEAR(0.0, n.x, 1e-6);
  }
  // Fewer points than neighborCount: nothing changes.
  PointCloud small = cloudfix::Plane(3, 2, 1.0, true);
  small.SetPointNormal(0, Vector3(1, 0, 0));
  EXPECT_EQ(0, PointCloudNormal::Update(&small, nullptr, 9));
  EXPECT_EQ(1.0, small.GetPointNormal(0).x);

  LogCapture log;
  PointCloud bare = cloudfix::Plane(6, 6, 1.0, false);
  EXPECT_EQ(-2, PointCloudNormal::Update(&bare, nullptr, 9));
  EXPECT_EQ(-2, PointCloudNormal::Update(&plane, nullptr, 3));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "PointCloudNormal::Update: pointCloud should has normal first"));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "PointCloudNormal::Update: pointCloud == NULL || neighborCount < 4"));
}

TEST(NormalCompute, OrientKeepsSeedNormals) {
  const Vector3 centre(0, 0, 0);
  PointCloud sphere = cloudfix::Sphere(centre, 1.0, 500);
  ASSERT_EQ(0, PointCloudNormal::Compute(&sphere, nullptr, true, 9, nullptr));
  // A free walk starts at point 0 (x > 0) and turns it outward; a seed whose normal points
  // inward makes the whole sphere inward, and the seed itself is not touched.
  const int seed = 250;
  Vector3 inward = centre - sphere.GetPointCoord(seed);
  inward.Normalise();
  sphere.SetPointNormal(seed, inward);
  Vector3 seedNormal = sphere.GetPointNormal(seed);
  std::vector<int> seeds{seed};
  ASSERT_EQ(0, PointCloudNormal::Orient(&sphere, nullptr, 9, &seeds));
  EXPECT_EQ(seedNormal.x, sphere.GetPointNormal(seed).x);
  EXPECT_EQ(seedNormal.y, sphere.GetPointNormal(seed).y);
  EXPECT_EQ(seedNormal.z, sphere.GetPointNormal(seed).z);
  int sign = 0;
  EXPECT_TRUE(RadiallyConsistent(sphere, centre, sign));
  EXPECT_EQ(-1, sign);
  ASSERT_EQ(0, PointCloudNormal::Orient(&sphere, nullptr, 9, nullptr));
  EXPECT_TRUE(RadiallyConsistent(sphere, centre, sign));
  EXPECT_EQ(1, sign);

  LogCapture log;
  PointCloud bare = cloudfix::Plane(4, 4, 1.0, false);
  EXPECT_EQ(-2, PointCloudNormal::Orient(&bare, nullptr, 9, nullptr));
  EXPECT_TRUE(cloudfix::Contains(log.Text(), "ConsolidatePointCloud::_ReorientNormal input pointCloud should have normal first"));
}

// A NaN and an infinite point on a 20 x 20 plane: every operation fits the others as if the
// two were not there, never lists them as neighbours, and counts them in one line.
TEST(NormalCompute, NonFinitePointsTakeNoPart) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const int nanId = 7 * 20 + 7, infId = 20 * 20 - 1;
  const char* skipped = "skipped non-finite points 2 / 400";
  struct Case {
    const char* name;
    std::function<int(PointCloud&, PointCloudInfo*)> run;
    bool zeroed;  // the skipped points get a zero normal
  } cases[] = {
      {"Compute to camera",
       [](PointCloud& c, PointCloudInfo* i) { return PointCloudNormal::Compute(&c, i, true, 9, nullptr); },
       true},
      {"Compute propagated",
       [](PointCloud& c, PointCloudInfo* i) { return PointCloudNormal::Compute(&c, i, false, 9, nullptr); },
       true},
      {"Compute sampled",
       [](PointCloud& c, PointCloudInfo* i) {
         const double interval = 1.5;
         return PointCloudNormal::Compute(&c, i, true, 9, &interval);
       },
       true},
      {"Update", [](PointCloud& c, PointCloudInfo* i) { return PointCloudNormal::Update(&c, i, 9); },
       true},
      {"Smooth",
       [](PointCloud& c, PointCloudInfo* i) {
         const std::vector<int> fixed = {0, nanId, 21};
         return PointCloudNormal::Smooth(&c, i, 0.5, 3, 9, &fixed);
       },
       false},
      {"Orient",
       [](PointCloud& c, PointCloudInfo* i) {
         const std::vector<int> seeds = {nanId, 0};
         return PointCloudNormal::Orient(&c, i, 9, &seeds);
       },
       false},
      {"UpdateByRadius",
       [](PointCloud& c, PointCloudInfo*) { return PointCloudNormal::UpdateByRadius(&c, 2.5); },
       false},
  };
  for (const Case& k : cases) {
    for (bool cached : {false, true}) {
      PointCloud cloud = cloudfix::Plane(20, 20, 1.0, true);
      // Tilted normals, so every operation has something to correct.
      for (int i = 0; i < cloud.GetPointCount(); ++i) {
        Vector3 n(0.3, 0.1, 1.0);
        n.Normalise();
        cloud.SetPointNormal(i, n);
      }
      const Vector3 marked(5, 5, 5);
      cloud.SetPointCoord(nanId, Vector3(nan, 0, 0));
      cloud.SetPointCoord(infId, Vector3(1, inf, 0));
      cloud.SetPointNormal(nanId, marked);
      cloud.SetPointNormal(infId, marked);
      PointCloudInfo info;
      LogCapture log;
      ASSERT_EQ(0, k.run(cloud, cached ? &info : nullptr)) << k.name;
      EXPECT_TRUE(cloudfix::Contains(log.Text(), skipped)) << k.name << "\n" << log.Text();
      for (int i = 0; i < cloud.GetPointCount(); ++i) {
        const Vector3 n = cloud.GetPointNormal(i);
        if (i == nanId || i == infId) {
          const Vector3 expect = k.zeroed ? Vector3() : marked;
          EXPECT_EQ(expect.x, n.x) << k.name << " " << i;
          EXPECT_EQ(expect.y, n.y) << k.name << " " << i;
          EXPECT_EQ(expect.z, n.z) << k.name << " " << i;
          continue;
        }
        ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z))
            << k.name << " " << i;
        EXPECT_NEAR(1.0, n.Length(), 1e-5) << k.name << " " << i;
      }
      // The fits that start afresh find the plane at every finite point.
      if (k.zeroed) {
        for (int i = 0; i < cloud.GetPointCount(); ++i) {
          if (i == nanId || i == infId) continue;
          EXPECT_NEAR(1.0, std::fabs(cloud.GetPointNormal(i).z), 1e-6) << k.name << " " << i;
        }
      }
    }
  }
  // Listed points: in list order, a zero normal for the non-finite ones.
  PointCloud cloud = cloudfix::Plane(20, 20, 1.0, false);
  cloud.SetPointCoord(nanId, Vector3(nan, 0, 0));
  cloud.SetPointCoord(infId, Vector3(1, inf, 0));
  std::vector<Vector3> normals;
  LogCapture log;
  ASSERT_EQ(0, PointCloudNormal::ComputeSamplePointNormal(&cloud, nullptr, {3, nanId, 0, infId},
                                                          normals));
  ASSERT_EQ(4u, normals.size());
  EXPECT_NEAR(1.0, std::fabs(normals[0].z), 1e-6);
  EXPECT_NEAR(1.0, std::fabs(normals[2].z), 1e-6);
  EXPECT_EQ(0.0, normals[1].Length());
  EXPECT_EQ(0.0, normals[3].Length());
  EXPECT_TRUE(cloudfix::Contains(log.Text(), skipped)) << log.Text();
}
