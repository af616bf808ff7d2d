/*
 * Tests ConsolidateGrid::CalculateGridIsolation and SmoothGridGeometry on grid clouds made by
 * MakeGrid. Isolation gives each valid cell the size of its region divided by the point count,
 * where regions join 4-neighbours whose normals are within the angle; IsolationByGrowth recomputes
 * this in one breadth-first pass and is compared exactly for several angles and worker counts. The
 * smoothing tests check that a flat grid stays put, that a boundary band from DetectGridBoundary
 * is held, that a zero move limit freezes points, and the averaging window used without normals.
 * Invalid inputs must return -2 and log exactly one line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/GridBoundary.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/ExpectNear.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;
using RIR::testsupport::ExpectVecNear;

using namespace RIR;
using namespace gridtest;

namespace {

// 90 degrees in radians; its cosine is 0, so two normals join whenever their dot product is not
// negative, which every pair of equal normals satisfies.
const double kHalfPi = 90 * ONE_RADIAN;

void SetAllNormals(PointCloud* cloud, const Vector3& n) {
  cloud->SetHasNormal(true);
  for (int i = 0; i < cloud->GetPointCount(); ++i) cloud->SetPointNormal(i, n);
}

// Deterministic small noise in z.
Vector3 Noisy(int x, int y) {
  // Unsigned multiplication wraps, so the hash is defined for any x and y, and the same cell
  // always gets the same value.
  const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
  // h % 1000 / 1000 lies in [0, 0.999]; shifting by 0.5 and scaling by 0.2 gives z in [-0.1,
  // 0.0998], while x and y stay on the integer lattice.
  return Vector3(x, y, ((h % 1000u) / 1000.0 - 0.5) * 0.2);
}

// CalculateGridIsolation written plainly, as the reference for its row bands: regions grow
// breadth first from the points in id order through the 4-neighbours whose normals are not
// more than the angle apart; every point of a region gets its size / point count.
std::vector<double> IsolationByGrowth(const PointCloud& cloud, double angle) {
  // Two normals join when their dot product is at least cos(angle); for 30 degrees that is about
  // 0.866, so unit normals 20 degrees apart (dot about 0.940) join.
  const double minCos = std::cos(angle);
  const int width = cloud.GetWidth();
  const int height = cloud.GetHeight();
  const int n = cloud.GetPointCount();
  auto joins = [&](int a, int b) {
    return !(cloud.GetPointNormal(a) * cloud.GetPointNormal(b) < minCos);
  };
  // Points are marked when queued, not when popped, so no point is queued twice or lands in two
  // regions.
  std::vector<char> visited(static_cast<size_t>(n), 0);
  std::vector<double> isolation(static_cast<size_t>(n), 0.0);
  for (int seed = 0; seed < n; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    std::vector<int> region = {seed};
    // region is also the queue: head walks forward while push_back appends, using indices because
    // push_back may reallocate the vector.
    for (size_t head = 0; head < region.size(); ++head) {
      const int p = region[head];
      int x = 0, y = 0;
      cloud.GetPointGridId(p, x, y);
      const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (const auto& o : offsets) {
        const int nx = x + o[0], ny = y + o[1];
        if (nx < 0 || nx >= width || ny < 0 || ny >= height || !cloud.IsGridValid(nx, ny)) continue;
        const int q = cloud.GetGridPointId(nx, ny);
        if (visited[q] || !joins(p, q)) continue;
        visited[q] = 1;
        region.push_back(q);
      }
    }
    // Example: in IsolationOfTwoPatches the left region has 900 of 1000 points, giving 0.9.
    for (int p : region) isolation[p] = static_cast<double>(region.size()) / n;
  }
  return isolation;
}

}  // namespace

TEST(GridConsolidate, IsolationOfTwoPatches) {
  // 45 + 5 columns of 20 rows, separated by an empty column: 900 and 100 points.
  auto grid = MakeGrid(51, 20, Flat, [](int x, int) { return x != 45; });
  SetAllNormals(grid.get(), Vector3(0, 0, 1));
  // The stale single entry shows the output is replaced by one value per point rather than
  // appended to.
  std::vector<double> iso = {5};
  ASSERT_EQ(ConsolidateGrid::CalculateGridIsolation(grid.get(), &iso, kHalfPi), 0);
  ASSERT_EQ(iso.size(), 1000u);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 51; ++x) {
      if (x == 45) continue;
      // Column 45 is skipped because it holds no points; left cells get 900 / 1000 and right cells
      // 100 / 1000.
      EXPECT_DOUBLE_EQ(iso[grid->GetGridPointId(x, y)], x < 45 ? 0.9 : 0.1);
    }
  }
}

TEST(GridConsolidate, IsolationFollowsNormalsAndAxisNeighboursOnly) {
  // Row of 6 cells whose normal turns 20 degrees per cell, plus a diagonal-only pair.
  auto grid = MakeGrid(8, 3, Flat, [](int x, int y) {
    // Valid cells: (0..5, 0), then (6, 1) and (7, 2), which touch (5, 0) and each other only
    // diagonally; 8 points in all.
    return y == 0 ? x < 6 : (x == 6 && y == 1) || (x == 7 && y == 2);
  });
  grid->SetHasNormal(true);
  for (int x = 0; x < 6; ++x) {
    const double a = 20.0 * x * ONE_RADIAN;
    // Unit normal tilted 20x degrees about the y axis, so adjacent cells have a dot product of cos
    // 20 degrees.
    grid->SetGridNormal(x, 0, Vector3(std::sin(a), 0, std::cos(a)));
  }
  grid->SetGridNormal(6, 1, Vector3(0, 0, 1));
  grid->SetGridNormal(7, 2, Vector3(0, 0, 1));
  const int n = grid->GetPointCount();
  std::vector<double> iso;
  // 30 degrees: each step of 20 degrees joins, so the region bends through 100 degrees.
  ASSERT_EQ(ConsolidateGrid::CalculateGridIsolation(grid.get(), &iso, 30 * ONE_RADIAN), 0);
  // n is 8, so the six joined row cells each get 6 / 8 = 0.75.
  for (int x = 0; x < 6; ++x) EXPECT_DOUBLE_EQ(iso[grid->GetGridPointId(x, 0)], 6.0 / n);
  // (6, 1) and (7, 2) share the normal (0, 0, 1) yet stay single, as diagonal contact does not
  // join.
  EXPECT_DOUBLE_EQ(iso[grid->GetGridPointId(6, 1)], 1.0 / n);
  EXPECT_DOUBLE_EQ(iso[grid->GetGridPointId(7, 2)], 1.0 / n);
  // 10 degrees: nobody joins.
  ASSERT_EQ(ConsolidateGrid::CalculateGridIsolation(grid.get(), &iso, 10 * ONE_RADIAN), 0);
  // cos 20 degrees is below cos 10 degrees, so every point is its own region worth 1 / 8.
  for (double v : iso) EXPECT_DOUBLE_EQ(v, 1.0 / n);
}

TEST(GridConsolidate, IsolationBandsMatchTheGrowthOfRegions) {
  // Holes, normals in patches that turn across band borders, tall enough for several bands.
  auto valid = [](int x, int y) { return (x * 7 + y * 3) % 11 != 0 && !(x == 9 && y % 13 < 9); };
  auto grid = MakeGrid(37, 90, Noisy, valid);
  grid->SetHasNormal(true);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 37; ++x) {
      if (!grid->IsGridValid(x, y)) continue;
      // The angle is constant on 5 x 7 blocks and adjacent blocks always differ, by multiples of
      // 12 degrees from 0 to 96, so at 5 degrees only cells within a block join, while at 100
      // degrees every valid axis neighbour joins.
      const double a = (((x / 5) * 3 + (y / 7) * 5) % 9) * 12.0 * ONE_RADIAN;
      grid->SetGridNormal(x, y, Vector3(std::sin(a), 0, std::cos(a)));
    }
  }
  for (double degrees : {5.0, 30.0, 50.0, 100.0}) {
    const std::vector<double> expected = IsolationByGrowth(*grid, degrees * ONE_RADIAN);
    for (int threads : {1, 2, 3, 5}) {
      ThreadCountGuard guard(threads);
      std::vector<double> iso;
      ASSERT_EQ(ConsolidateGrid::CalculateGridIsolation(grid.get(), &iso, degrees * ONE_RADIAN), 0);
      // Exact vector equality: the band results must match the single breadth-first pass for every
      // worker count.
      EXPECT_EQ(iso, expected) << degrees << " degrees, " << threads << " threads";
    }
  }
}

TEST(GridConsolidate, IsolationInvalidInput) {
  auto noNormals = MakeGrid(2, 2, Flat);
  // A 2 x 2 grid with no points inserted, for the no-valid-point case.
  PointCloud empty(true, false, true);
  empty.InitGrid(2, 2);
  PointCloud noGrid(true, false, false);
  noGrid.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  std::vector<double> iso = {3};
  struct Case {
    const IGridPointCloud* cloud;
    std::vector<double>* out;
    const char* line;
  } cases[] = {
      {nullptr, &iso, "CalculateGridIsolation: invalid input pointCloud == NULL || isolation == NULL\n"},
      {noNormals.get(), nullptr, "CalculateGridIsolation: invalid input pointCloud == NULL || isolation == NULL\n"},
      {noNormals.get(), &iso, "CalculateGridIsolation: pointCloud should have normal first\n"},
      {&empty, &iso, "CalculateGridIsolation: there is no valid grid point 0\n"},
      {&noGrid, &iso, "CalculateGridIsolation: pointCloud has no grid topology\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Each case returns -2 and logs exactly one line, and iso keeps its {3}, including in the case
    // where it is not passed at all.
    EXPECT_EQ(ConsolidateGrid::CalculateGridIsolation(c.cloud, c.out, kHalfPi), -2);
    EXPECT_EQ(log.Text(), c.line);
    EXPECT_EQ(iso, std::vector<double>({3}));
  }
}

TEST(GridConsolidate, SmoothFlatGridMovesNothing) {
  auto grid = MakeGrid(8, 6, Flat);
  grid->SetHasNormal(true);
  // Normals of different lengths: the averages are normalised.
  for (int i = 0; i < grid->GetPointCount(); ++i) {
    grid->SetPointNormal(i, i % 3 ? Vector3(0, 0, 1) : Vector3(0, 0, 0.5));
  }
  // Neighbour width 1, 3 iterations, no move limit.
  ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(grid.get(), 1, 3, nullptr), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Exact equality: a flat grid with vertical normals must come out unchanged to the last bit.
      const Vector3 p = grid->GetGridCoord(x, y);
      EXPECT_EQ(p.x, x);
      EXPECT_EQ(p.y, y);
      EXPECT_EQ(p.z, 0.0);
      EXPECT_EQ(grid->GetGridNormal(x, y).z, 1.0);
    }
  }
}

TEST(GridConsolidate, SmoothWithNormalsHoldsTheBorderBand) {
  // A hole in the middle of a noisy patch: its border and one more ring (w = 2) stay put.
  auto valid = [](int x, int y) { return !(x >= 7 && x <= 8 && y >= 5 && y <= 6); };
  auto grid = MakeGrid(16, 12, Noisy, valid);
  SetAllNormals(grid.get(), Vector3(0, 0, 1));
  // An untouched copy built by the same deterministic generator serves as the before state.
  auto before = MakeGrid(16, 12, Noisy, valid);
  std::vector<int> band;
  // Computed with width 2, the same width passed to SmoothGridGeometry below.
  ASSERT_EQ(DetectGridBoundary(grid.get(), 2, band), 0);
  ASSERT_FALSE(band.empty());

  ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(grid.get(), 2, 2, nullptr), 0);
  int moved = 0;
  for (int id = 0; id < grid->GetPointCount(); ++id) {
    const bool inBand = std::find(band.begin(), band.end(), id) != band.end();
    const Vector3 p = grid->GetPointCoord(id);
    const Vector3 q = before->GetPointCoord(id);
    if (inBand) {
      EXPECT_EQ(p.z, q.z);
      EXPECT_EQ(grid->GetPointNormal(id).z, 1.0);
    } else {
      // Normals (0, 0, 1) only allow moves along z.
      EXPECT_EQ(p.x, q.x);
      EXPECT_EQ(p.y, q.y);
      // Counts outside points whose z changed; at least one must move, so the test cannot pass
      // with nothing smoothed.
      moved += p.z != q.z;
    }
  }
  EXPECT_GT(moved, 0);
}

TEST(GridConsolidate, SmoothMoveLimitZeroKeepsEveryPoint) {
  for (bool withNormals : {false, true}) {
    auto grid = MakeGrid(10, 10, Noisy);
    auto before = MakeGrid(10, 10, Noisy);
    if (withNormals) SetAllNormals(grid.get(), Vector3(0, 0, 1));
    // A pointer to 0 sets a zero move limit, unlike the nullptr passed in the other tests.
    const double limit = 0;
    ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(grid.get(), 1, 2, &limit), 0);
    for (int i = 0; i < grid->GetPointCount(); ++i) {
      EXPECT_EQ(grid->GetPointCoord(i).z, before->GetPointCoord(i).z);
    }
  }
}

TEST(GridConsolidate, SmoothWithoutNormalsAveragesOverTheLinearWindow) {
  // 3 x 3, w = 1: the cell (0, 1) at index 3 averages the column entries of the cells at
  // indices 2, 3 and 4, that is (2, 0), (0, 1) and (1, 1).
  auto z = [](int x, int y) { return 0.1 * (x + 3 * y) * (x + 3 * y); };
  auto grid = MakeGrid(3, 3, [&](int x, int y) { return Vector3(x, y, z(x, y)); });
  // Sums a cell and its vertical neighbours clipped to rows 0..2, rounding each term through
  // Vector3f, and reports how many terms it added.
  auto column = [&](int x, int y, int* count) {
    Vector3 s;
    *count = 0;
    for (int yy = std::max(0, y - 1); yy <= std::min(2, y + 1); ++yy) {
      s += ToVector3f(Vector3(x, yy, z(x, yy))).ToVector3();
      ++*count;
    }
    return s;
  };
  int c1 = 0, c2 = 0, c3 = 0;
  const Vector3 sum = column(2, 0, &c1) + column(0, 1, &c2) + column(1, 1, &c3);
  // Terms: 2 for (2, 0), 3 for (0, 1) and 3 for (1, 1), so the sum is divided by 8.
  const Vector3 expected = sum / (c1 + c2 + c3);
  // Index 0 skips the part before the start: (0, 0) and (1, 0).
  int d1 = 0, d2 = 0;
  const Vector3 firstSum = column(0, 0, &d1) + column(1, 0, &d2);
  // Two terms each for (0, 0) and (1, 0), so the divisor is 4.
  const Vector3 first = firstSum / (d1 + d2);

  ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(grid.get(), 1, 1, nullptr), 0);
  ExpectVecNear(grid->GetGridCoord(0, 1), expected, 1e-6);
  ExpectVecNear(grid->GetGridCoord(0, 0), first, 1e-6);
}

TEST(GridConsolidate, SmoothInvalidInput) {
  auto grid = MakeGrid(3, 3, Flat);
  PointCloud empty(false, false, true);
  empty.InitGrid(2, 2);
  PointCloud noGrid;
  noGrid.InsertPoint(Vector3(0, 0, 0));
  const double negative = -1;
  struct Case {
    IGridPointCloud* cloud;
    // width is the neighbour width and iterations the iteration count; the log prints iterations
    // first, so width 0 with 2 iterations reads 2 / 0.
    int width, iterations;
    const double* limit;
    const char* line;
  } cases[] = {
      {nullptr, 1, 1, nullptr, "SmoothGridGeometry: invalid input pointCloud == NULL\n"},
      {&empty, 1, 1, nullptr, "SmoothGridGeometry: there is no valid grid point 0\n"},
      {grid.get(), 0, 2, nullptr, "SmoothGridGeometry: iterationCount < 1 || neighborWidth < 1 2 / 0\n"},
      {grid.get(), 1, 0, nullptr, "SmoothGridGeometry: iterationCount < 1 || neighborWidth < 1 0 / 1\n"},
      {grid.get(), 1, 1, &negative, "SmoothGridGeometry: invalid input *maxMoveDist < 0\n"},
      {&noGrid, 1, 1, nullptr, "SmoothGridGeometry: pointCloud has no grid topology\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(ConsolidateGrid::SmoothGridGeometry(c.cloud, c.width, c.iterations, c.limit), -2);
    EXPECT_EQ(log.Text(), c.line);
  }
}
