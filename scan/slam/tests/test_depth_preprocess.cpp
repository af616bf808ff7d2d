/*
 * Exercises DepthPreprocess on synthetic grid frames from the slam fixtures. PreProcDepthData is
 * run with parameters from NoSteps plus only the step under test: range clip, feature sampling,
 * global cap, isolation or geometric smoothing. The deleting calls are also run on their own with
 * a pixel list that must stay paired with the cloud. Points are matched before and after each call
 * by the coordinate keys from IndexOf, so survival or movement is judged by position, not index.
 * The erosion kernel is shared static state that SetDepthErodeInfo rewrites.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "geometry/foundation/PointCloud.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/utils/Constants.h"

namespace {

using QN::DepthPreprocess;
using QN::test::CoordKey;
using QN::test::IndexOf;
using QN::test::MakeGridFrame;
using QN::test::PixelsByIndex;

// Everything off: each test turns on the step it looks at.
QN::RegDepthParams NoSteps() {
  QN::RegDepthParams p;
  // The later tests treat 0 as no cap: FeatureSampleCounts expects all 40000 points of a 200 x 200
  // grid to survive, and GlobalCap turns the cap on with 10000.
  p.maxPointCount = 0;
  return p;
}

// After a deletion: two entries per remaining point, each pair the one of that point.
void ExpectPixelsInStep(const std::map<std::string, int>& before, const RIR::PointCloud& cloud,
                        const std::vector<int>& pixels) {
  // Each remaining point owns two consecutive entries. The point's coordinate key is looked up in
  // before to get its value k from before the deletion, and its pair must read (k, 7k + 1), so a
  // pair left behind or shifted onto a neighbour fails.
  ASSERT_EQ(pixels.size(), 2u * cloud.GetPointCount());
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    const auto it = before.find(CoordKey(cloud.GetPointCoord(i)));
    // A point whose coordinates were not in the cloud before the deletion was moved or made up.
    ASSERT_NE(it, before.end());
    EXPECT_EQ(pixels[2 * i], it->second);
    EXPECT_EQ(pixels[2 * i + 1], 7 * it->second + 1);
  }
}

TEST(DepthPreprocess, RangeClip) {
  // A 10 x 10 grid at z = 300 near the axis; six cells moved to the probe positions.
  auto cloud = MakeGridFrame(10, 10, 1.0, false);
  // Each probe names a grid cell, the coordinate written into it and whether the clip must keep
  // it.
  const struct {
    int x, y;
    RIR::Vector3 p;
    bool kept;
  } probes[] = {{0, 0, {0, 0, 99.9}, false},    {0, 1, {0, 1, 400.1}, false},
                {0, 2, {150, 150, 300}, false}, {0, 3, {100, 100, 300}, true},
                {0, 4, {0, 0, 100}, true},      {0, 5, {0, 0, 400}, true}};
  for (const auto& pr : probes) cloud->SetGridCoord(pr.x, pr.y, pr.p);
  QN::RegDepthParams p = NoSteps();
  p.needClip = true;
  p.nearZ = 100;
  p.farZ = 400;
  // The probes show that radius is measured from the z axis, not from the camera: (100, 100, 300)
  // lies about 141 from the axis and stays, (150, 150, 300) lies about 212 and goes, and (0, 0,
  // 400), 400 from the origin, stays. The depth limits are inclusive: 100 and 400 stay, 99.9 and
  // 400.1 go.
  p.radius = 200;
  // Every cell except (0, 0) to (0, 5) is rewritten to its own x and y at z = 300, well inside all
  // three limits, so only probes can be clipped.
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 10; ++j)
      if (k > 0 || j > 5) cloud->SetGridCoord(k, j, RIR::Vector3(k, j, 300));
  ASSERT_TRUE(DepthPreprocess::PreProcDepthData(1, cloud.get(), nullptr, nullptr, p, false));
  // 100 cells less the three dropped probes.
  EXPECT_EQ(cloud->GetPointCount(), 97);
  const auto index = IndexOf(*cloud);
  for (const auto& pr : probes)
    EXPECT_EQ(index.count(CoordKey(pr.p)), pr.kept ? 1u : 0u) << CoordKey(pr.p);
}

TEST(DepthPreprocess, FeatureSampleCounts) {
  const struct {
    int w, h, expected;
  } table[] = {{200, 200, 1024}, {400, 250, 2000}, {25, 20, 500}};
  QN::RegDepthParams p = NoSteps();
  // With this value the table gives 2000 samples for 100000 points, one per 50, but 1024 for 40000
  // and all 500 for 500, so the count is not a plain quotient.
  p.preSampling = 50;
  for (const auto& row : table) {
    auto grid = MakeGridFrame(row.w, row.h, 0.5, true);
    std::vector<int> samples;
    // Starts negative so that the later check proves the call wrote a ratio.
    double planeRatio = -1;
    ASSERT_TRUE(DepthPreprocess::PreProcDepthData(2, grid.get(), &samples, &planeRatio, p, false));
    EXPECT_EQ(static_cast<int>(samples.size()), row.expected);
    EXPECT_EQ(grid->GetPointCount(), row.w * row.h);  // the cloud keeps its points
    EXPECT_GE(planeRatio, 0.0);
  }
  // An unorganised frame goes through the fast sampler.
  auto cloud = MakeGridFrame(200, 200, 0.5, true);
  cloud->ClearGridTopologyInfo();
  std::vector<int> samples;
  ASSERT_TRUE(DepthPreprocess::PreProcDepthData(3, cloud.get(), &samples, nullptr, p, false));
  // The unorganised path gives the same count as the organised 200 x 200 frame above.
  EXPECT_EQ(samples.size(), 1024u);
}

TEST(DepthPreprocess, GlobalCap) {
  QN::RegDepthParams p = NoSteps();
  // 30000 points are cut to 10000 whether or not the grid topology is kept, and 8000 points, below
  // the cap, are left alone.
  p.maxPointCount = 10000;
  const struct {
    int w, h, expected;
    bool grid;
  } table[] = {{200, 150, 10000, true}, {100, 80, 8000, true}, {200, 150, 10000, false}};
  for (const auto& row : table) {
    auto cloud = MakeGridFrame(row.w, row.h, 0.5, true);
    if (!row.grid) cloud->ClearGridTopologyInfo();
    std::vector<int> samples;
    ASSERT_TRUE(DepthPreprocess::PreProcDepthData(4, cloud.get(), &samples, nullptr, p, true));
    EXPECT_EQ(cloud->GetPointCount(), row.expected);
    // No sampling step is turned on, so the sample list stays empty.
    EXPECT_TRUE(samples.empty());
  }
}

TEST(DepthPreprocess, IsolationThresholdAndSmoothingSwitches) {
  // 100 x 100 grid, column 10 empty: a 10 x 100 strip apart from the rest... and a 2 x 5 patch
  // cut off in a corner (10 of about 9800 points: share ~0.00102).
  auto make = [] {
    // The lambda marks empty cells: (2, y) for y < 6 and (x, 5) for x < 2, which walls off the 2 x
    // 5 block x < 2, y < 5. The frame has 10000 − 8 = 9992 points, so the block's share is 10 /
    // 9992, about 0.0010008.
    return MakeGridFrame(100, 100, 0.5, true, [](int x, int y) {
      if (x == 2 && y < 6) return true;
      if (y == 5 && x < 2) return true;
      return false;
    });
  };
  // A rate of 0.001 is below the block's share, so the block stays; 0.0011 is above it, so its 10
  // points go and the one piece of 9982 stays.
  for (const auto& [rate, removed] : {std::pair{0.001, false}, std::pair{0.0011, true}}) {
    auto cloud = make();
    const int n = cloud->GetPointCount();
    QN::RegDepthParams p = NoSteps();
    p.isolationRate = rate;
    ASSERT_TRUE(DepthPreprocess::PreProcDepthData(5, cloud.get(), nullptr, nullptr, p, false));
    EXPECT_EQ(cloud->GetPointCount(), removed ? n - 10 : n) << rate;
  }

  // Geometric smoothing runs only with both passes and size; it needs the base density.
  const struct {
    int passes, size;
    double baseDensity;
    bool moves;
  } table[] = {{2, 0, 1.0, false}, {0, 2, 1.0, false}, {2, 2, 0.0, false}, {2, 2, 1.0, true}};
  // Only the last row, with both counts and a positive baseDensity, is expected to move any point.
  for (const auto& row : table) {
    auto cloud = make();
    // Some roughness to smooth.
    for (int i = 0; i < cloud->GetPointCount(); i += 3) {
      RIR::Vector3 q = cloud->GetPointCoord(i);
      q[2] += 0.2;
      cloud->SetPointCoord(i, q);
    }
    const auto before = IndexOf(*cloud);
    QN::RegDepthParams p = NoSteps();
    p.geometrySmoothCount = row.passes;
    p.geometrySmoothRadius = row.size;
    p.baseDensity = row.baseDensity;
    ASSERT_TRUE(DepthPreprocess::PreProcDepthData(6, cloud.get(), nullptr, nullptr, p, false));
    int moved = 0;
    // A point counts as moved when its coordinate key is not among those taken before the call.
    for (int i = 0; i < cloud->GetPointCount(); ++i)
      moved += before.count(CoordKey(cloud->GetPointCoord(i))) == 0;
    EXPECT_EQ(moved > 0, row.moves) << row.passes << " " << row.size << " " << row.baseDensity;
  }
}

TEST(DepthPreprocess, DeletingOperationsKeepThePixelListInStep) {
  {  // boundary, width 0 then 2, of a 28 x 18 region inside empty cells
    auto grid = MakeGridFrame(30, 20, 1.0, true,
                              [](int x, int y) { return x == 0 || y == 0 || x == 29 || y == 19; });
    const auto before = IndexOf(*grid);
    std::vector<int> pixels = PixelsByIndex(grid->GetPointCount());
    // Width 0 removes nothing: the 504 points of the inner 28 x 18 block stay and the list is
    // untouched.
    ASSERT_TRUE(DepthPreprocess::DeleteGridBoundary(grid.get(), 0, &pixels));
    EXPECT_EQ(grid->GetPointCount(), 28 * 18);
    EXPECT_EQ(pixels, PixelsByIndex(28 * 18));
    // Width 2 peels two rings: (28 − 4) x (18 − 4) = 24 x 14.
    ASSERT_TRUE(DepthPreprocess::DeleteGridBoundary(grid.get(), 2, &pixels));
    EXPECT_EQ(grid->GetPointCount(), 24 * 14);
    ExpectPixelsInStep(before, *grid, pixels);
  }
  {  // isolation: the corner patch goes
    // Cells (3, y) for y < 4 and (x, 3) for x < 3 are empty, cutting off the 3 x 3 corner block: 9
    // of 1593 points, a share of about 0.0056, under 0.05.
    auto grid = MakeGridFrame(40, 40, 1.0, true,
                              [](int x, int y) { return (x == 3 && y < 4) || (y == 3 && x < 3); });
    const auto before = IndexOf(*grid);
    std::vector<int> pixels = PixelsByIndex(grid->GetPointCount());
    const int n = grid->GetPointCount();
    ASSERT_TRUE(DepthPreprocess::DeleteIsolation(grid.get(), 0.05, &pixels));
    EXPECT_EQ(grid->GetPointCount(), n - 9);
    ExpectPixelsInStep(before, *grid, pixels);
  }
  {  // view angle
    auto grid = MakeGridFrame(30, 20, 1.0, true);
    // Every fourth of the 600 points gets normal (0, 0, 1), 150 in all; the expected 450 is 600
    // less these 150.
    for (int i = 0; i < grid->GetPointCount(); i += 4)
      grid->SetPointNormal(i, RIR::Vector3(0, 0, 1));
    const auto before = IndexOf(*grid);
    std::vector<int> pixels = PixelsByIndex(grid->GetPointCount());
    ASSERT_TRUE(DepthPreprocess::FilterNormalViewAngle(grid.get(), 60, &pixels));
    EXPECT_EQ(grid->GetPointCount(), 450);
    ExpectPixelsInStep(before, *grid, pixels);
  }
  // A list out of step is refused by each, nothing deleted.
  auto grid = MakeGridFrame(30, 20, 1.0, true);
  // Eleven entries match no cloud, since a list in step holds two per point, 1200 here.
  std::vector<int> shortList(11, 0);
  EXPECT_FALSE(DepthPreprocess::DeleteGridBoundary(grid.get(), 1, &shortList));
  EXPECT_FALSE(DepthPreprocess::DeleteIsolation(grid.get(), 0.5, &shortList));
  EXPECT_FALSE(DepthPreprocess::FilterNormalViewAngle(grid.get(), 10, &shortList));
  // 30 x 20, untouched by all three refused calls.
  EXPECT_EQ(grid->GetPointCount(), 600);
}

TEST(DepthPreprocess, FilterNormalViewAngleAt90And60Degrees) {
  // Points on the axis at z = 100; normal at angle a from the ray back to the camera.
  const double angles[] = {0, 45, 59, 61, 89, 91, 180};
  auto make = [&] {
    auto c = std::make_unique<RIR::PointCloud>(true, false, false);
    for (double a : angles) {
      const double r = a * QN::ONE_RADIAN;
      c->InsertPoint(RIR::Vector3(0, 0, 100), RIR::Vector3(std::sin(r), 0, -std::cos(r)));
    }
    return c;
  };
  const struct {
    double maxAngle;
    int kept;
  } table[] = {{90, 5}, {60, 3}};
  // At 90 the points at 0, 45, 59, 61 and 89 stay (5); at 60 only 0, 45 and 59 (3). So 89 and 91
  // fall either side of the first limit, and 59 and 61 either side of the second.
  for (const auto& row : table) {
    auto c = make();
    // A null pixel list is accepted when no list has to be kept in step.
    ASSERT_TRUE(DepthPreprocess::FilterNormalViewAngle(c.get(), row.maxAngle, nullptr));
    EXPECT_EQ(c->GetPointCount(), row.kept) << row.maxAngle;
  }
}

TEST(DepthPreprocess, PostProcessAllOffOrNull) {
  auto cloud = MakeGridFrame(30, 20, 1.0, true);
  cloud->ClearGridTopologyInfo();
  const auto before = IndexOf(*cloud);
  // With every amount 0 the coordinates come back exactly as they were.
  ASSERT_TRUE(DepthPreprocess::PostProcPointCloud(cloud.get(), 0, 0, 0, 0, 0, false));
  EXPECT_EQ(IndexOf(*cloud), before);
  // A null cloud is refused even with a nonzero argument.
  EXPECT_FALSE(DepthPreprocess::PostProcPointCloud(nullptr, 0, 0.1f, 0, 0, 0, false));
  // Smoothing runs with both counts set.
  ASSERT_TRUE(DepthPreprocess::PostProcPointCloud(cloud.get(), 0, 0, 0, 8, 2, false));
  // Smoothing may move points but keeps all 600 of the 30 x 20 frame.
  EXPECT_EQ(cloud->GetPointCount(), 600);
}

TEST(DepthPreprocess, ErosionKernelAndThreadCount) {
  // sErodeKernel is shared static state: its size is checked before the test changes it, and the
  // last call leaves it 5 x 5 again.
  EXPECT_EQ(QN::sErodeKernel.size(), cv::Size(5, 5));
  DepthPreprocess::SetDepthErodeInfo(1, 3);  // cross
  EXPECT_EQ(cv::countNonZero(QN::sErodeKernel), 5);
  // Shape 0 with size 5 fills the whole kernel, 25 cells, where shape 1 with size 3 gave a cross
  // of 5.
  DepthPreprocess::SetDepthErodeInfo(0, 5);
  EXPECT_EQ(cv::countNonZero(QN::sErodeKernel), 25);
  const int cpus = QN::RIRWrapper::sCPUCount;
  // With sCPUCount 4 these expect 3, 1 and 4; with a single CPU the first still gives 1.
  EXPECT_EQ(DepthPreprocess::GetThreadCount(1, 99), std::max(1, cpus - 1));
  EXPECT_EQ(DepthPreprocess::GetThreadCount(1000, 0), 1);
  EXPECT_EQ(DepthPreprocess::GetThreadCount(0, 0), cpus);
}

}  // namespace
