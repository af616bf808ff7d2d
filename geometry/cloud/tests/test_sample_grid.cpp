/*
 * Tests SampleGrid's uniform and geometry-driven sampling of grid point clouds built by MakeGrid,
 * plus the per-block helper SubGeometrySample. Uniform sampling is checked for its leaf visiting
 * order, for exact counts on grids with invalid cells, and for a -3 result when some points sit
 * off the grid. Geometry sampling must equal uniform sampling on a flat frame with planeRatio 1,
 * and must put curved cells first once normals turn. Every invalid input must return -2, log
 * exactly one line, and leave the output vector and planeRatio as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "geometry/cloud/SampleGrid.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace gridtest;

namespace {

using Cells = std::vector<std::pair<int, int>>;

// Turns on the normal flag before writing, then gives every point the same normal n.
void SetAllNormals(PointCloud* cloud, const Vector3& n) {
  cloud->SetHasNormal(true);
  for (int i = 0; i < cloud->GetPointCount(); ++i) cloud->SetPointNormal(i, n);
}

// A repeated cell makes the set smaller than the list, so this fails on duplicates as well as on
// invalid cells.
void ExpectDistinctValidCells(const PointCloud& grid, const Cells& cells) {
  std::set<std::pair<int, int>> seen(cells.begin(), cells.end());
  EXPECT_EQ(seen.size(), cells.size());
  for (const auto& c : cells) EXPECT_TRUE(grid.IsGridValid(c.first, c.second));
}

}  // namespace

TEST(GridSample, UniformBlockOrder) {
  // Four 2 x 2 leaves visited LL, HH, HL, LH; each picks its second cell.
  auto grid = MakeGrid(4, 4, Flat);
  // The output starts non-empty, and the expected result holds only the four picks, so
  // UniformSample replaces its contents rather than appending.
  Cells out = {{9, 9}};
  ASSERT_EQ(SampleGrid::UniformSample(grid.get(), 4, &out), 0);
  EXPECT_EQ(out, Cells({{0, 1}, {2, 3}, {2, 1}, {0, 3}}));

  // A grid at most 3 cells wide is one leaf scanned column by column.
  auto narrow = MakeGrid(3, 5, Flat);
  // 15 is every cell of the 3 x 5 grid, so only the visiting order is under test.
  ASSERT_EQ(SampleGrid::UniformSample(narrow.get(), 15, &out), 0);
  Cells columns;
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 5; ++y) columns.push_back({x, y});
  }
  EXPECT_EQ(out, columns);
}

TEST(GridSample, UniformCountsOnGridsWithHoles) {
  // Cells where 5x + 3y is a multiple of 7 are holes, e.g. (0, 0), and (1, 3) since 5 + 9 = 14.
  auto valid = [](int x, int y) { return (x * 5 + y * 3) % 7 != 0; };
  auto grid = MakeGrid(37, 23, Flat, valid);
  const int n = grid->GetPointCount();
  Cells out;
  // From a single sample up to every valid cell n, each call must return exactly count distinct
  // valid cells.
  for (int count : {1, 7, 100, n - 1, n}) {
    ASSERT_EQ(SampleGrid::UniformSample(grid.get(), count, &out), 0) << count;
    EXPECT_EQ(static_cast<int>(out.size()), count);
    ExpectDistinctValidCells(*grid, out);
  }
}

TEST(GridSample, PointsOffTheGridFallShort) {
  // Five points, but only four of them sit in cells.
  std::vector<Vector3> coords = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
  std::vector<Vector3> normals(5, Vector3(0, 0, 1));
  // Only cells 0 to 3 map to points 0 to 3; point 4 at (5, 5, 5) has no cell, so at most four
  // samples can be found.
  std::vector<int> grid2Point = {0, 1, 2, 3};
  std::vector<int> point2Grid = {0, 1, 2, 3};
  PointCloud cloud(coords, &normals, nullptr, &grid2Point, &point2Grid, 2, 2);
  Cells out;
  LogCapture log;
  EXPECT_EQ(SampleGrid::UniformSample(&cloud, 5, &out), -3);
  EXPECT_EQ(SampleGrid::GeometrySample(&cloud, 5, 0.1, &out, nullptr), -3);
  // The UniformSample line appears twice, so GeometrySample on these flat normals also goes
  // through UniformSample.
  EXPECT_EQ(log.Text(),
            "SampleGrid::UniformSample: sampleIndex->size() != sampleCount: 4 != 5\n"
            "SampleGrid::UniformSample: sampleIndex->size() != sampleCount: 4 != 5\n");
}

TEST(GridSample, FlatFrameFallsBackToUniform) {
  // Holes on the diagonal x + y == 9 keep the frame from being fully regular.
  auto grid = MakeGrid(20, 16, Flat, [](int x, int y) { return x + y != 9; });
  SetAllNormals(grid.get(), Vector3(0, 0, 1));
  Cells uniform, geometric;
  ASSERT_EQ(SampleGrid::UniformSample(grid.get(), 50, &uniform), 0);
  // Both a low and a full uniform weight give the uniform picks on flat normals, and planeRatio
  // reports 1.0.
  for (double weight : {0.1, 1.0}) {
    double planeRatio = -1;
    ASSERT_EQ(SampleGrid::GeometrySample(grid.get(), 50, weight, &geometric, &planeRatio), 0);
    EXPECT_EQ(geometric, uniform);
    EXPECT_DOUBLE_EQ(planeRatio, 1.0);
  }
  // planeRatio may be null.
  ASSERT_EQ(SampleGrid::GeometrySample(grid.get(), 50, 1.0, &geometric, nullptr), 0);
  EXPECT_EQ(geometric, uniform);
}

TEST(GridSample, CurvedCellsComeFirst) {
  // A flat 24 x 24 frame with a crease along column 12: the normals turn there.
  auto grid = MakeGrid(24, 24, Flat);
  grid->SetHasNormal(true);
  std::set<std::pair<int, int>> curved;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      grid->SetGridNormal(x, y, x < 12 ? Vector3(0, 0, 1) : Vector3(0.6, 0, 0.8));
    }
  }
  // Flatness > 0.01 exactly at the two columns beside the crease, except in the last row,
  // whose horizontal edges are never summed.
  for (int y = 0; y < 23; ++y) {
    curved.insert({11, y});
    curved.insert({12, y});
  }
  // Two columns over 23 rows give 46 curved cells, as checked at the end of the test.
  const int curvedCount = static_cast<int>(curved.size());

  // More geometric samples than curved cells: all curved cells first, then uniform ones.
  Cells out;
  double planeRatio = -1;
  ASSERT_EQ(SampleGrid::GeometrySample(grid.get(), 100, 0.1, &out, &planeRatio), 0);
  ASSERT_EQ(out.size(), 100u);
  ExpectDistinctValidCells(*grid, out);
  for (int i = 0; i < curvedCount; ++i) EXPECT_TRUE(curved.count(out[i])) << i;
  for (size_t i = curvedCount; i < out.size(); ++i) EXPECT_FALSE(curved.count(out[i])) << i;
  // planeRatio is the share of non-curved cells: (576 - 46) / 576, with 576 = 24 x 24 cells.
  EXPECT_DOUBLE_EQ(planeRatio, (576.0 - curvedCount) / 576.0);

  // Fewer: the 27 geometric picks come first, all on the crease.
  ASSERT_EQ(SampleGrid::GeometrySample(grid.get(), 30, 0.1, &out, nullptr), 0);
  ASSERT_EQ(out.size(), 30u);
  ExpectDistinctValidCells(*grid, out);
  // With uniform weight 0.1, 0.9 x 30 = 27 picks come from the geometric part and lie on the
  // crease.
  for (int i = 0; i < 27; ++i) EXPECT_TRUE(curved.count(out[i])) << i;
  EXPECT_EQ(curvedCount, 46);
}

TEST(GridSample, InvalidInput) {
  auto grid = MakeGrid(4, 4, Flat);
  // The fifth argument true builds the grid with normals, so these cases get past the normal
  // check.
  auto withNormals = MakeGrid(4, 4, Flat, nullptr, true);
  // A cloud with a point and a normal but no grid topology.
  PointCloud noGrid(true, false, false);
  noGrid.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  Cells out = {{7, 7}};
  // Both a count of 0 and 17, one above the 16 cells, hit this message.
  const char* uniformCount =
      "SampleGrid::UniformSample: invalid input: pointCount < 1 || sampleCount > pointCount || "
      "sampleCount < 1\n";
  struct UniformCase {
    const IGridPointCloud* cloud;
    int count;
    Cells* out;
    const char* line;
  } uniformCases[] = {
      {nullptr, 1, &out, "SampleGrid::UniformSample input pointCloud is NULL\n"},
      {grid.get(), 0, &out, uniformCount},
      {grid.get(), 17, &out, uniformCount},
      {&noGrid, 1, &out, "SampleGrid::UniformSample: pointCloud has no grid topology\n"},
      {grid.get(), 4, nullptr, "SampleGrid::UniformSample sampleIndex is NULL\n"},
  };
  for (const auto& c : uniformCases) {
    LogCapture log;
    EXPECT_EQ(SampleGrid::UniformSample(c.cloud, c.count, c.out), -2);
    EXPECT_EQ(log.Text(), c.line);
  }
  const char* geometryCount =
      "SampleGrid::GeometrySample: invalid input: pointCount < 1 || sampleCount > pointCount || "
      "sampleCount < 1\n";
  struct GeometryCase {
    const IGridPointCloud* cloud;
    int count;
    double weight;
    Cells* out;
    const char* line;
  } geometryCases[] = {
      {nullptr, 1, 0.1, &out, "SampleGrid::GeometrySample input pointCloud is NULL\n"},
      // Checked before anything else, even when the call would only sample uniformly.
      {grid.get(), 4, 1.0, &out, "SampleGrid::GeometrySample: pointCloud should have normal first \n"},
      {withNormals.get(), 0, 0.1, &out, geometryCount},
      {&noGrid, 1, 0.1, &out, "SampleGrid::GeometrySample: pointCloud has no grid topology\n"},
      {withNormals.get(), 4, 0.1, nullptr, "SampleGrid::GeometrySample sampleIndex is NULL\n"},
      {withNormals.get(), 4, 1.5, &out, "SampleGrid::GeometrySample: invalid uniformWeight 1.5\n"},
  };
  for (const auto& c : geometryCases) {
    LogCapture log;
    // planeRatio is preset to 7 so a failing call is shown not to write it.
    double planeRatio = 7;
    EXPECT_EQ(SampleGrid::GeometrySample(c.cloud, c.count, c.weight, c.out, &planeRatio), -2);
    EXPECT_EQ(log.Text(), c.line);
    EXPECT_EQ(planeRatio, 7);
  }
  // No failing call touched the output vector.
  EXPECT_EQ(out, Cells({{7, 7}}));
}

TEST(GridSample, FilteredBlockPicksOnlyCandidatesForAnyQuota) {
  // A 3 x 3 grid is one leaf walked column by column. Whatever the caller's ratio and
  // starting quota (also above 1), a cell that is no candidate never takes a pick and the
  // quota carries on as in the plain rule.
  auto grid = MakeGrid(3, 3, Flat);
  // Indexed x + 3y; the entries -1 and 0.002 are not above the 0.01 threshold, so those cells are
  // no candidates.
  const std::vector<double> flatness = {0.5, -1, 0.5, -1, 0.5, 0.002, 0.5, 0.5, -1};
  struct Case {
    double quota, ratio;
  };
  for (const Case& c : {Case{0.5, 0.4}, Case{0.5, 1.0}, Case{0.5, 1.5}, Case{1.7, 0.3},
                        Case{-0.0, 0.6}, Case{0.9, 2.6}}) {
    double expectedQuota = c.quota;
    Cells expected;
    for (int x = 0; x < 3; ++x) {
      for (int y = 0; y < 3; ++y) {
        // Reference rule: each candidate adds ratio to the quota and takes a pick once it reaches
        // 1. E.g. quota 0.5, ratio 0.4: (0, 0) gives 0.9, (0, 1) is skipped, (0, 2) gives 1.3, is
        // picked, and leaves 0.3.
        if (!(flatness[x + 3 * y] > 0.01)) continue;
        expectedQuota += c.ratio;
        if (expectedQuota >= 1.0) {
          expectedQuota -= 1.0;
          expected.push_back({x, y});
        }
      }
    }
    double quota = c.quota;
    Cells out;
    SubGeometrySample(grid.get(), 0, 2, 0, 2, quota, c.ratio, flatness, 0.01, &out);
    EXPECT_EQ(out, expected) << c.quota << " " << c.ratio;
    EXPECT_EQ(quota, expectedQuota) << c.quota << " " << c.ratio;
    // == treats -0.0 and 0.0 as equal, so signbit also checks the sign of the quota left over.
    EXPECT_EQ(std::signbit(quota), std::signbit(expectedQuota)) << c.quota << " " << c.ratio;
  }
}
