/*
 * Tests the fast sampling calls, which reduce a cloud on a grid whose cell size is the
 * bounding-box diagonal divided by the resolution, work on that reduced copy, and report results
 * as input indices. Small builders make flat lattices, curved height fields and clouds of
 * coincident points, and each test builds its own clouds. The only shared state is the global
 * thread count, which one test sets and then resets. Success is 0 and rejected arguments give -2,
 * while the samplers give -3 for clouds with no points or with every point at one position. Later
 * tests cover extraction by weight, radius-density outliers and boundary points found by normal
 * angle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

using RIR::PointCloud;
using RIR::Vector3;

namespace {

// nx x ny lattice of the given spacing in the plane z = 0, normals +z.
std::unique_ptr<PointCloud> Lattice(int nx, int ny, double spacing) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  for (int j = 0; j < ny; ++j) {
    // Points go in row by row, so index j * nx + i is lattice position (i, j), and the spacing is
    // the distance to the nearest neighbour.
    for (int i = 0; i < nx; ++i) cloud->InsertPoint(Vector3(i * spacing, j * spacing, 0), Vector3(0, 0, 1));
  }
  return cloud;
}

// A bumpy height field with normals tilted by the slope: curved enough for features.
std::unique_ptr<PointCloud> Bumps(int nx, int ny, double spacing) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double x = i * spacing, y = j * spacing;
      const double z = 0.05 * std::sin(x * 8) * std::cos(y * 8);
      // The normal is (-dz/dx, -dz/dy, 1) for the height above: amplitude 0.05 times frequency 8
      // gives the 0.4 slope factor, so at x = y = 0 it is (-0.4, 0, 1) before normalising.
      Vector3 n(-0.4 * std::cos(x * 8) * std::cos(y * 8), 0.4 * std::sin(x * 8) * std::sin(y * 8), 1);
      n.Normalise();
      cloud->InsertPoint(Vector3(x, y, z), n);
    }
  }
  return cloud;
}

// Gives n copies of one point; n = 0 gives an empty cloud. In both cases the bounding-box diagonal
// is zero.
std::unique_ptr<PointCloud> Coincident(int n) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  for (int i = 0; i < n; ++i) cloud->InsertPoint(Vector3(1, 2, 3), Vector3(0, 0, 1));
  return cloud;
}

}  // namespace

// A cloud type other than the plain one: its points are read through the accessors.
class OtherCloud : public PointCloud {
 public:
  // Passes the same flags as the builders, so points copied in keep their normals.
  OtherCloud() : PointCloud(true, false, false) {}
};

// Runs the reduction on a plain cloud and on a copy of a derived type with the same points, and
// expects the index list that GridSample gives at diagonal / 20 for both.
TEST(FastSample, GridReductionCopiesTheChosenPoints) {
  std::unique_ptr<PointCloud> plain = Bumps(40, 30, 0.01);
  std::unique_ptr<PointCloud> other(new OtherCloud());
  for (int i = 0; i < plain->GetPointCount(); ++i) {
    other->InsertPoint(plain->GetPointCoord(i), plain->GetPointNormal(i));
  }
  for (const PointCloud* cloud : {plain.get(), other.get()}) {
    // The 99 placed here must be gone afterwards, which shows the call replaces the vector's
    // contents rather than appending to them.
    std::vector<int> grid{99};
    // This 0.39 by 0.29 patch has a diagonal of about 0.49, so cells are about 0.025 wide, or two
    // to three lattice spacings.
    std::unique_ptr<PointCloud> reduced(RIR::GetGridSampledPointCloud(cloud, grid, 20));
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->GetPointCount(), static_cast<int>(grid.size()));
    EXPECT_TRUE(reduced->HasNormal());
    EXPECT_FALSE(reduced->HasColor());
    // The same list GridSample gives at diagonal / resolution.
    RIR::PointCloudPointList list(cloud);
    Vector3 bboxMin, bboxMax;
    ASSERT_EQ(RIR::CalculatePointListBoundingBox(&list, nullptr, bboxMin, bboxMax), 0);
    std::vector<int> expected;
    ASSERT_EQ(RIR::SamplePointCloud::GridSample(&list, (bboxMax - bboxMin).Length() / 20, expected),
              0);
    EXPECT_EQ(grid, expected);
    for (int j = 0; j < reduced->GetPointCount(); ++j) {
      // Reduced point j copies input point grid[j], both coordinate and normal, to within
      // rounding.
      EXPECT_NEAR(reduced->GetPointCoord(j).Distance(cloud->GetPointCoord(grid[j])), 0, 1e-6);
      EXPECT_NEAR(reduced->GetPointNormal(j).Distance(cloud->GetPointNormal(grid[j])), 0, 1e-6);
    }
  }
}

TEST(FastSample, DegenerateCloudsFail) {
  std::vector<int> ids;
  // The sentinel value 42 shows that a failing tolerance call leaves tol unwritten.
  double tol = 42;
  RIR::PointCloudInfo info;
  for (int n : {0, 5}) {  // empty, and all points at one position
    std::unique_ptr<PointCloud> cloud = Coincident(n);
    // For the same degenerate clouds the samplers return -3, but the tolerance call below returns
    // -2.
    EXPECT_EQ(RIR::FastGeometrySample(cloud.get(), 1, ids, 200, 0.3, 9, true,
                                      RIR::SAMPLE_QUALITY_HIGH, nullptr), -3) << n;
    EXPECT_EQ(RIR::FastUniformSample(cloud.get(), 1, ids, 200, RIR::SAMPLE_QUALITY_HIGH), -3) << n;
    RIR::PointCloudInfo fresh;
    EXPECT_EQ(RIR::FastCalculateDistanceTol(cloud.get(), fresh, 3, 200, tol), -2) << n;
    EXPECT_EQ(tol, 42);  // not written on failure
  }
  // A null cloud gives -2 from all three calls.
  EXPECT_EQ(RIR::FastGeometrySample(nullptr, 1, ids, 200, 0.3, 9, true, RIR::SAMPLE_QUALITY_HIGH, nullptr), -2);
  EXPECT_EQ(RIR::FastUniformSample(nullptr, 1, ids, 200, RIR::SAMPLE_QUALITY_HIGH), -2);
  EXPECT_EQ(RIR::FastCalculateDistanceTol(nullptr, info, 3, 200, tol), -2);

  // Bad resolution or sample count is rejected before any work.
  std::unique_ptr<PointCloud> cloud = Lattice(5, 5, 1.0);
  // A resolution of zero or below is rejected by every call.
  for (int resolution : {0, -3}) {
    EXPECT_EQ(RIR::FastGeometrySample(cloud.get(), 4, ids, resolution, 0.3, 9, false,
                                      RIR::SAMPLE_QUALITY_NORMAL, nullptr), -2);
    EXPECT_EQ(RIR::FastUniformSample(cloud.get(), 4, ids, resolution, RIR::SAMPLE_QUALITY_NORMAL), -2);
    EXPECT_EQ(RIR::FastCalculateDistanceTol(cloud.get(), info, 3, resolution, tol), -2);
  }
  for (int count : {0, -1}) {
    EXPECT_EQ(RIR::FastGeometrySample(cloud.get(), count, ids, 200, 0.3, 9, false,
                                      RIR::SAMPLE_QUALITY_NORMAL, nullptr), -2);
    EXPECT_EQ(RIR::FastUniformSample(cloud.get(), count, ids, 200, RIR::SAMPLE_QUALITY_NORMAL), -2);
  }
  // A neighbour count of 0 is rejected too, and tol still holds its sentinel.
  EXPECT_EQ(RIR::FastCalculateDistanceTol(cloud.get(), info, 0, 200, tol), -2);
  EXPECT_EQ(tol, 42);
}

TEST(FastSample, CountBeyondTheReducedSizeRepeatsCyclically) {
  // 6 x 6 lattice at resolution 2: cells of half the diagonal hold several points each.
  std::unique_ptr<PointCloud> cloud = Lattice(6, 6, 1.0);
  std::vector<int> grid;
  std::unique_ptr<PointCloud> reduced(RIR::GetGridSampledPointCloud(cloud.get(), grid, 2));
  ASSERT_TRUE(reduced);
  const int h = static_cast<int>(grid.size());
  // The request for 10 must exceed h so the repeating tail is exercised. The 5 by 5 extent gives a
  // diagonal near 7.07, so only a few cells are occupied.
  ASSERT_LT(h, 10);
  // Both quality levels, cast from 0 and 1, must give the same cyclic layout.
  for (int quality : {0, 1}) {
    std::vector<int> uniform, geometric;
    ASSERT_EQ(RIR::FastUniformSample(cloud.get(), 10, uniform, 2, RIR::SampleQuality(quality)), 0);
    ASSERT_EQ(RIR::FastGeometrySample(cloud.get(), 10, geometric, 2, 0.3, 4, false,
                                      RIR::SampleQuality(quality), nullptr), 0);
    for (const std::vector<int>* ids : {&uniform, &geometric}) {
      ASSERT_EQ(ids->size(), 10u);
      // The first h entries are the reduced points, each once, as input indices.
      std::set<int> first(ids->begin(), ids->begin() + h);
      EXPECT_EQ(first, std::set<int>(grid.begin(), grid.end()));
      // Entries past h repeat the first h in order: with h = 4, entry 9 equals entry 1.
      for (int i = h; i < 10; ++i) EXPECT_EQ((*ids)[i], (*ids)[i % h]);
    }
  }
}

TEST(FastSample, RegistrationCallsGiveExactCountsOfInputIndices) {
  std::unique_ptr<PointCloud> cloud = Bumps(80, 60, 0.005);
  const int n = cloud->GetPointCount();
  // count is n / 1000 but at least 1024 and never more than n. With 80 * 60 = 4800 points it is
  // 1024.
  const int count = std::min(n, std::max(1024, n / 1000));
  std::vector<int> geometric, uniform;
  // Starts at -1, outside [0, 1], so the range checks below show the ratio was written.
  double planeRatio = -1;
  ASSERT_EQ(RIR::FastGeometrySample(cloud.get(), count, geometric, 200, 0.3, 9, true,
                                    RIR::SAMPLE_QUALITY_HIGH, &planeRatio), 0);
  ASSERT_EQ(RIR::FastUniformSample(cloud.get(), count, uniform, 200, RIR::SAMPLE_QUALITY_HIGH), 0);
  for (const std::vector<int>* ids : {&geometric, &uniform}) {
    ASSERT_EQ(static_cast<int>(ids->size()), count);
    for (int id : *ids) ASSERT_TRUE(id >= 0 && id < n);
    // Enough cells at 1/200 of the diagonal: no repeats.
    EXPECT_EQ(std::set<int>(ids->begin(), ids->end()).size(), ids->size());
  }
  EXPECT_GE(planeRatio, 0.0);
  EXPECT_LE(planeRatio, 1.0);

  // Deterministic, whatever the thread count.
  RIR::SetThreadCount(1);
  std::vector<int> again;
  ASSERT_EQ(RIR::FastGeometrySample(cloud.get(), count, again, 200, 0.3, 9, true,
                                    RIR::SAMPLE_QUALITY_HIGH, nullptr), 0);
  RIR::SetThreadCount(0);
  EXPECT_EQ(again, geometric);
}

// The sampler is the reduction, the optional smoothing of the copy and the geometry-aware
// sampling, mapped back: the same steps by hand give the same indices and plane ratio.
TEST(FastSample, GeometrySampleIsReduceSmoothSampleMap) {
  std::unique_ptr<PointCloud> cloud = Bumps(60, 40, 0.01);
  // The fixed seed makes the noise, and so the expected indices, the same on every run.
  RIR::RirRand rand(3);
  for (int i = 0; i < cloud->GetPointCount(); ++i) {
    // In-plane noise tilts each normal before it is renormalised, so the optional smoothing has
    // something to change.
    Vector3 n = cloud->GetPointNormal(i) +
                Vector3(rand.GetRand() / 32767.0 - 0.5, rand.GetRand() / 32767.0 - 0.5, 0) * 0.3;
    n.Normalise();
    cloud->SetPointNormal(i, n);
  }
  std::vector<std::vector<int>> results;
  for (bool smooth : {false, true}) {
    std::vector<int> fast;
    double fastRatio = -1;
    ASSERT_EQ(RIR::FastGeometrySample(cloud.get(), 300, fast, 50, 0.3, 9, smooth,
                                      RIR::SAMPLE_QUALITY_HIGH, &fastRatio), 0);
    std::vector<int> grid, manual;
    std::unique_ptr<PointCloud> reduced(RIR::GetGridSampledPointCloud(cloud.get(), grid, 50));
    ASSERT_TRUE(reduced);
    // The reduction must keep more than 300 points so GeometrySample is asked for fewer samples
    // than it has.
    ASSERT_GT(grid.size(), 300u);
    if (smooth) {
      // The manual path smooths the reduced copy with these arguments; equal results show the fast
      // call's smoothing step does the same.
      ASSERT_EQ(RIR::PointCloudNormal::Smooth(reduced.get(), nullptr, 0.5, 1, 9, nullptr), 0);
    }
    RIR::PointCloudPointList list(reduced.get());
    double manualRatio = -2;
    ASSERT_EQ(RIR::SamplePointCloud::GeometrySample(&list, 300, manual, 0.3, 9, 0,
                                                    RIR::SAMPLE_QUALITY_HIGH, &manualRatio), 0);
    // GeometrySample returns positions in the reduced list, and grid maps them back to input
    // indices: manual entry 7 becomes grid[7].
    for (int& e : manual) e = grid[e];
    EXPECT_EQ(fast, manual) << smooth;
    // Exact equality is expected, since both paths compute the ratio on the same reduced list.
    EXPECT_EQ(fastRatio, manualRatio) << smooth;
    results.push_back(fast);
  }
  EXPECT_NE(results[0], results[1]);  // the smoothing matters on these noisy normals
}

TEST(FastSample, DistanceToleranceOnALattice) {
  for (double s : {0.5, 2.0}) {
    std::unique_ptr<PointCloud> cloud = Lattice(12, 9, s);
    RIR::PointCloudInfo info;
    double tol = 0;
    ASSERT_EQ(RIR::FastCalculateDistanceTol(cloud.get(), info, 3, 200, tol), 0);
    // For three neighbours on a lattice the tolerance equals the spacing s, for both s = 0.5 and s
    // = 2.
    EXPECT_NEAR(tol, s, 1e-6 * s);
    // The cache keeps what was computed for the caller.
    RIR::PointCloudPointList list(cloud.get());
    const double* d = nullptr;
    // d holds squared distances, as the square root shows, and the third entry for corner point 0
    // matches the spacing.
    ASSERT_EQ(info.GetNeighbor(0, 3, nullptr, &d, &list), 0);
    EXPECT_NEAR(std::sqrt(d[2]), s, 1e-6 * s);
  }
  // Fewer points than neighbours: the farthest existing one counts, nothing undefined.
  PointCloud two;
  two.InsertPoint(Vector3(0, 0, 0));
  two.InsertPoint(Vector3(3, 4, 0));
  RIR::PointCloudInfo info;
  double tol = 0;
  ASSERT_EQ(RIR::FastCalculateDistanceTol(&two, info, 3, 200, tol), 0);
  // Two points and three neighbours asked for: the tolerance is the 3-4-5 distance between them.
  EXPECT_NEAR(tol, 5.0, 1e-6);
}

TEST(ExtractCloudByWeight, KeepsTheCredibleShare) {
  // 100 points with distinct weights in shuffled order; point i has x = i.
  auto make = [] {
    std::unique_ptr<PointCloud> cloud(new PointCloud());
    for (int i = 0; i < 100; ++i) cloud->InsertPoint(Vector3(i, 0, 0));
    return cloud;
  };
  std::vector<double> weights(100);
  // 37 is coprime to 100, so the weights are 0 to 99 each used once; point 3, for example, has
  // weight 11.
  for (int i = 0; i < 100; ++i) weights[i] = (i * 37) % 100;
  struct Case {
    double ratio;
    const double* minimum;
    int kept;
  };
  const double low = 50.5, high = 1000;
  // Ratio 0.9 keeps weights 9 to 99, which is 91 points. A minimum of 50.5 keeps weights 51 to 99
  // (49 points), and a minimum of 1000 removes all. Ratio 1.0 keeps everything even with that
  // minimum, and ratio 0 still keeps the single heaviest point.
  const Case cases[] = {{1.0, nullptr, 100}, {0.9, nullptr, 91}, {0.0, nullptr, 1},
                        {0.9, &low, 49},     {0.9, &high, 0},   {1.0, &high, 100}};
  for (const Case& c : cases) {
    std::unique_ptr<PointCloud> cloud = make();
    // The -7 sentinel shows whether the map is rewritten.
    std::vector<int> map{-7};
    ASSERT_EQ(RIR::ExtractCloudByWeight(cloud.get(), weights, c.ratio, c.minimum, &map), 0);
    EXPECT_EQ(cloud->GetPointCount(), c.kept) << c.ratio;
    if (c.kept == 100) {
      EXPECT_EQ(map, std::vector<int>{-7});  // nothing to delete: the map is not touched
      continue;
    }
    ASSERT_EQ(static_cast<int>(map.size()), c.kept);
    double lowest = 1e9;
    for (int j = 0; j < c.kept; ++j) {
      // map[j] is the input index of surviving point j, checked through x = i.
      EXPECT_EQ(cloud->GetPointCoord(j).x, map[j]);
      lowest = std::min(lowest, weights[map[j]]);
    }
    if (c.kept > 0) {
      // Without a minimum, the lowest kept weight is 100 - kept: 9 when 91 are kept.
      EXPECT_GE(lowest, c.minimum ? *c.minimum : 100 - c.kept);
    }
  }

  std::unique_ptr<PointCloud> cloud = make();
  EXPECT_EQ(RIR::ExtractCloudByWeight(nullptr, weights, 0.5, nullptr, nullptr), -2);
  // Ratios outside [0, 1] and a weight list shorter than the cloud are rejected, and the cloud
  // keeps all 100 points.
  EXPECT_EQ(RIR::ExtractCloudByWeight(cloud.get(), weights, 1.5, nullptr, nullptr), -2);
  EXPECT_EQ(RIR::ExtractCloudByWeight(cloud.get(), weights, -0.1, nullptr, nullptr), -2);
  std::vector<double> shortList(10, 1.0);
  EXPECT_EQ(RIR::ExtractCloudByWeight(cloud.get(), shortList, 0.5, nullptr, nullptr), -2);
  EXPECT_EQ(cloud->GetPointCount(), 100);
  PointCloud empty;
  // An empty cloud with empty weights succeeds.
  EXPECT_EQ(RIR::ExtractCloudByWeight(&empty, {}, 0.5, nullptr, nullptr), 0);
}

TEST(ComputeOutlierByRadiusDensity, FindsSparsePoints) {
  // A dense plane with a few isolated points above it.
  std::unique_ptr<PointCloud> cloud = Lattice(30, 30, 0.01);
  // InsertPoint returns the new index, so after the 900 lattice points these are 900, 901 and 902.
  const int isolated[] = {cloud->InsertPoint(Vector3(0.1, 0.1, 0.5)),
                          cloud->InsertPoint(Vector3(0.2, 0.05, -0.4)),
                          cloud->InsertPoint(Vector3(5, 5, 5))};
  std::vector<int> outliers{123};
  // At radius 0.025 each lattice point has neighbours at 0.01 and 0.02, while the added points are
  // at least 0.4 from anything.
  ASSERT_EQ(RIR::ComputeOutlierByRadiusDensity(cloud.get(), 0.025, 0.3, outliers), 0);
  EXPECT_EQ(outliers, std::vector<int>(std::begin(isolated), std::end(isolated)));

  // Radius 0 counts only exact duplicates: all-distinct points are never outliers (ratio <= 1).
  ASSERT_EQ(RIR::ComputeOutlierByRadiusDensity(cloud.get(), 0.0, 1.0, outliers), 0);
  EXPECT_TRUE(outliers.empty());

  // A null cloud, a negative radius and an empty cloud all give -2.
  EXPECT_EQ(RIR::ComputeOutlierByRadiusDensity(nullptr, 1.0, 0.5, outliers), -2);
  EXPECT_EQ(RIR::ComputeOutlierByRadiusDensity(cloud.get(), -1.0, 0.5, outliers), -2);
  PointCloud empty;
  EXPECT_EQ(RIR::ComputeOutlierByRadiusDensity(&empty, 1.0, 0.5, outliers), -2);
}

TEST(DetectBoundaryPointByZAngle, SteepNormals) {
  PointCloud cloud(true, false, false);
  // Measured from the -z axis these normals lie at 0, 45, 90 and about 5.7 degrees (tan = 0.1).
  const Vector3 normals[] = {Vector3(0, 0, -1), Vector3(0, 1, -1) / std::sqrt(2.0), Vector3(1, 0, 0),
                             Vector3(0, 0.1, -1) / std::sqrt(1.01)};
  for (const Vector3& n : normals) cloud.InsertPoint(Vector3(0, 0, 1), n);
  const Vector3 view(0, 0, 1);
  std::vector<int> ids{99};
  // 30 degrees: cos 30 = 0.866; only the 45-degree and the 90-degree normals are steeper.
  ASSERT_EQ(RIR::DetectBoundaryPointByZAngle(&cloud, 30 * RIR::ONE_RADIAN, &view, ids), 0);
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
  // 0 degrees: every normal not parallel to the view.
  ASSERT_EQ(RIR::DetectBoundaryPointByZAngle(&cloud, 0, &view, ids), 0);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  // Without a direction the cloud's own viewing direction (away from its mean normal) is used.
  ASSERT_EQ(RIR::DetectBoundaryPointByZAngle(&cloud, 30 * RIR::ONE_RADIAN, nullptr, ids), 0);
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));

  // Angles below 0 or above 90 degrees are rejected.
  for (double bad : {-0.1, 91 * RIR::ONE_RADIAN}) {
    EXPECT_EQ(RIR::DetectBoundaryPointByZAngle(&cloud, bad, &view, ids), -2);
  }
  EXPECT_EQ(RIR::DetectBoundaryPointByZAngle(nullptr, 0.1, &view, ids), -2);
  PointCloud noNormals;
  for (int i = 0; i < 3; ++i) noNormals.InsertPoint(Vector3(i, 0, 0));
  // A cloud without normals is rejected.
  EXPECT_EQ(RIR::DetectBoundaryPointByZAngle(&noNormals, 0.1, &view, ids), -2);
  PointCloud two(true, false, false);
  two.InsertPoint(Vector3(0, 0, 0), Vector3(1, 0, 0));
  two.InsertPoint(Vector3(1, 0, 0), Vector3(1, 0, 0));
  ids = {5};
  // With only two points the call returns 0 and leaves ids untouched, even though both normals lie
  // at 90 degrees to the view.
  ASSERT_EQ(RIR::DetectBoundaryPointByZAngle(&two, 0.1, &view, ids), 0);
  EXPECT_EQ(ids, std::vector<int>{5});
}
