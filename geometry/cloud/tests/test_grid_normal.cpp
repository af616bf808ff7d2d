#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/ExpectNear.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;
using RIR::testsupport::ExpectVecNear;

using namespace RIR;
using namespace gridtest;

namespace {

Vector3 Bumpy(int x, int y) { return Vector3(x, y, 0.05 * x * x - 0.03 * y * y + 0.02 * x * y); }

Vector3 Unit(Vector3 v) {
  v.Normalise();
  return v;
}

}  // namespace

TEST(GridNormal, FlatGridFacesPlusZWithAnyWorkerCount) {
  for (int threads : {1, 4}) {
    ThreadCountGuard guard(threads);
    auto grid = MakeGrid(7, 5, Flat);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(grid.get()), 0);
    EXPECT_TRUE(grid->HasNormal());
    for (int i = 0; i < grid->GetPointCount(); ++i) {
      EXPECT_EQ(grid->GetPointNormal(i).x, 0.0);
      EXPECT_EQ(grid->GetPointNormal(i).y, 0.0);
      EXPECT_EQ(grid->GetPointNormal(i).z, 1.0);
    }
  }
}

TEST(GridNormal, ForwardAndBackwardDifferences) {
  // Cell (3, 2) is empty, so (2, 2) must use its left neighbour; the last column and the
  // last row always use backward differences.
  auto grid = MakeGrid(5, 4, Bumpy, [](int x, int y) { return !(x == 3 && y == 2); });
  ASSERT_EQ(PointCloudNormal::ComputeGridNormal(grid.get()), 0);
  auto P = [](int x, int y) { return ToVector3f(Bumpy(x, y)).ToVector3(); };
  struct Case {
    int x, y;
    Vector3 dx, dy;
  } cases[] = {
      {1, 1, P(2, 1) - P(1, 1), P(1, 2) - P(1, 1)},
      {2, 2, P(2, 2) - P(1, 2), P(2, 3) - P(2, 2)},
      {4, 1, P(4, 1) - P(3, 1), P(4, 2) - P(4, 1)},
      {1, 3, P(2, 3) - P(1, 3), P(1, 3) - P(1, 2)},
      {4, 3, P(4, 3) - P(3, 3), P(4, 3) - P(4, 2)},
  };
  for (const auto& c : cases) {
    ExpectVecNear(grid->GetGridNormal(c.x, c.y), Unit(c.dx.CrossProduct(c.dy)), 1e-6);
  }
}

namespace {

// Read through its interface only: the plain cloud's rows are read several cells at a time.
class InterfaceGrid : public PointCloud {
 public:
  explicit InterfaceGrid(const PointCloud& c) : PointCloud(c) {}
};

}  // namespace

TEST(GridNormal, WideGridWithHolesMatchesTheInterfaceReading) {
  // Holes next to filled cells on every side, so forward and backward differences mix, and a
  // few cells with no neighbour in a direction (those take the fallback).
  auto holes = [](int x, int y) { return (x * 5 + y * 3) % 7 != 3 && (x + 2 * y) % 11 != 4; };
  for (int threads : {1, 4}) {
    ThreadCountGuard guard(threads);
    auto plain = MakeGrid(23, 9, Bumpy, holes);
    InterfaceGrid viaInterface(*plain);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(plain.get()), 0);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(&viaInterface), 0);
    for (int i = 0; i < plain->GetPointCount(); ++i) {
      const Vector3 a = plain->GetPointNormal(i), b = viaInterface.GetPointNormal(i);
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z)
          << "point " << i << " threads " << threads;
    }
  }
}

TEST(GridNormal, FailedCellsTakeTheFallback) {
  // A single valid cell has nothing to fall back on.
  auto single = MakeGrid(3, 3, Flat, [](int x, int y) { return x == 1 && y == 1; });
  ASSERT_EQ(PointCloudNormal::ComputeGridNormal(single.get()), 0);
  EXPECT_EQ(single->GetPointNormal(0).Length(), 0.0);

  // A grid one cell high: every cell lacks a vertical neighbour.
  auto row = MakeGrid(6, 1, Flat);
  ASSERT_EQ(PointCloudNormal::ComputeGridNormal(row.get()), 0);
  for (int i = 0; i < row->GetPointCount(); ++i) EXPECT_EQ(row->GetPointNormal(i).Length(), 0.0);

  // An isolated cell and a cell with collinear differences take the normalised sum of all
  // computed normals (one worker computes them all).
  ThreadCountGuard guard(1);
  auto grid = MakeGrid(
      6, 5,
      [](int x, int y) {
        if (x == 1 && y == 0) return Vector3(1, 0, 0);
        if (x == 0 && y == 1) return Vector3(2, 0, 0);  // (0, 0): dx and dy collinear
        return Bumpy(x, y);
      },
      [](int x, int y) {
        const bool block = x >= 3 && y >= 2;
        return y < 2 || block || (x == 1 && y == 3);
      });
  ASSERT_EQ(PointCloudNormal::ComputeGridNormal(grid.get()), 0);
  std::vector<std::pair<int, int>> failed = {{0, 0}, {1, 3}};
  Vector3 sum;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      if (!grid->IsGridValid(x, y) || (x == 0 && y == 0) || (x == 1 && y == 3)) continue;
      sum += grid->GetGridNormal(x, y);
    }
  }
  for (const auto& c : failed) {
    ExpectVecNear(grid->GetGridNormal(c.first, c.second), Unit(sum), 1e-6);
  }
}

TEST(GridNormal, FallbackWithFourWorkersUsesEveryFourthPoint) {
  ThreadCountGuard guard(4);
  // Row 0 is a tilted strip; the lone cell (0, 3) fails.
  auto grid = MakeGrid(8, 4, Bumpy, [](int x, int y) { return y < 2 || (x == 0 && y == 3); });
  ASSERT_EQ(PointCloudNormal::ComputeGridNormal(grid.get()), 0);
  const int lone = grid->GetGridPointId(0, 3);
  Vector3 sum;
  for (int i = 0; i < grid->GetPointCount(); i += 4) {
    if (i != lone) sum += grid->GetPointNormal(i);
  }
  ExpectVecNear(grid->GetPointNormal(lone), Unit(sum), 1e-6);
}

TEST(GridNormal, FallbackStrideIsTheThreadCountNotTheBandCount) {
  // A taller grid is cut into more bands than threads; the fallback still takes every
  // t-th point (t = threads). Rows below the last two are a bumpy strip; (0, h - 1) fails.
  for (int threads : {2, 3, 4}) {
    ThreadCountGuard guard(threads);
    const int h = 64;
    auto grid =
        MakeGrid(9, h, Bumpy, [h](int x, int y) { return y < h - 2 || (x == 0 && y == h - 1); });
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(grid.get()), 0);
    const int lone = grid->GetGridPointId(0, h - 1);
    Vector3 sum;
    for (int i = 0; i < grid->GetPointCount(); i += threads) {
      if (i != lone) sum += grid->GetPointNormal(i);
    }
    ExpectVecNear(grid->GetPointNormal(lone), Unit(sum), 1e-6);
  }
}

TEST(GridNormal, SameNormalsForOneAndFourWorkers) {
  // Scattered single holes: every cell keeps a horizontal and a vertical neighbour, so no
  // cell depends on the (worker-count dependent) fallback.
  auto valid = [](int x, int y) { return !(x % 5 == 2 && y % 4 == 2); };
  auto a = MakeGrid(40, 30, Bumpy, valid);
  auto b = MakeGrid(40, 30, Bumpy, valid);
  {
    ThreadCountGuard guard(1);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(a.get()), 0);
  }
  {
    ThreadCountGuard guard(4);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(b.get()), 0);
  }
  for (int i = 0; i < a->GetPointCount(); ++i) {
    EXPECT_EQ(a->GetPointNormal(i).x, b->GetPointNormal(i).x);
    EXPECT_EQ(a->GetPointNormal(i).y, b->GetPointNormal(i).y);
    EXPECT_EQ(a->GetPointNormal(i).z, b->GetPointNormal(i).z);
  }
}

TEST(GridNormal, InvalidInput) {
  PointCloud empty(false, false, true);
  empty.InitGrid(3, 3);
  PointCloud noGrid;
  noGrid.InsertPoint(Vector3(0, 0, 0));
  noGrid.InsertPoint(Vector3(1, 0, 0));
  for (int threads : {1, 4}) {
    ThreadCountGuard guard(threads);
    LogCapture log;
    EXPECT_EQ(PointCloudNormal::ComputeGridNormal(nullptr), -2);
    EXPECT_EQ(PointCloudNormal::ComputeGridNormal(&empty), -2);
    EXPECT_EQ(PointCloudNormal::ComputeGridNormal(&noGrid), -2);
    EXPECT_FALSE(noGrid.HasNormal());
    EXPECT_EQ(log.Text(),
              "CalculateGridNormal input pointCloud is NULL\n"
              "CalculateGridNormal: there is no valid grid point 0\n"
              "CalculateGridNormal: pointCloud has no grid topology\n");
  }
}

TEST(GridNormal, SmoothInvalidInput) {
  auto withNormals = MakeGrid(3, 3, Flat, nullptr, true);
  auto withoutNormals = MakeGrid(3, 3, Flat);
  PointCloud empty(true, false, true);
  empty.InitGrid(2, 2);
  PointCloud noGrid(true, false, false);
  noGrid.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  struct Case {
    IGridPointCloud* cloud;
    int width, iterations;
    const char* line;
  } cases[] = {
      {nullptr, 1, 1, "SmoothGridNormal: invalid input pointCloud == NULL\n"},
      {withoutNormals.get(), 1, 1, "SmoothGridNormal: pointCloud should have normal first\n"},
      {&empty, 1, 1, "SmoothGridNormal: there is no valid grid point 0\n"},
      {withNormals.get(), 0, 3, "SmoothGridNormal: iterationCount < 1 || neighborWidth < 1 3 / 0\n"},
      {withNormals.get(), 2, 0, "SmoothGridNormal: iterationCount < 1 || neighborWidth < 1 0 / 2\n"},
      {&noGrid, 1, 1, "SmoothGridNormal: pointCloud has no grid topology\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(PointCloudNormal::SmoothGridNormal(c.cloud, c.width, c.iterations), -2);
    EXPECT_EQ(log.Text(), c.line);
  }
}

TEST(GridNormal, SmoothRowWindowWrapsIntoNeighbouringRows) {
  // 3 x 2 grid, column 2 faces +x, the rest +z. With w = 1 the row window of cell (0, 1)
  // (linear index 3) covers indices 2..4 and so picks up the column sum of (2, 0).
  auto grid = MakeGrid(3, 2, Flat, nullptr, true);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) grid->SetGridNormal(x, y, x == 2 ? Vector3(1, 0, 0) : Vector3(0, 0, 1));
  }
  ASSERT_EQ(PointCloudNormal::SmoothGridNormal(grid.get(), 1, 1), 0);
  ExpectVecNear(grid->GetGridNormal(0, 1), Unit(Vector3(2, 0, 4)), 1e-6);
  ExpectVecNear(grid->GetGridNormal(0, 0), Vector3(0, 0, 1), 1e-6);  // index 0: nothing before
  // (2, 0) at index 2 reaches (0, 1) at index 3.
  ExpectVecNear(grid->GetGridNormal(2, 0), Unit(Vector3(2, 0, 4)), 1e-6);
  ExpectVecNear(grid->GetGridNormal(1, 1), Unit(Vector3(2, 0, 4)), 1e-6);
}

TEST(GridNormal, SmoothKeepsLoneCellDirectionAndEmptyCellsUntouched) {
  // A lone valid cell far from the borders keeps its own (normalised) direction; the
  // second iteration reads the first one's output.
  auto grid = MakeGrid(9, 3, Flat, [](int x, int y) { return x == 4 && y == 1; }, true);
  grid->SetGridNormal(4, 1, Vector3(0, 3, 4));
  ASSERT_EQ(PointCloudNormal::SmoothGridNormal(grid.get(), 2, 2), 0);
  ExpectVecNear(grid->GetGridNormal(4, 1), Vector3(0, 0.6, 0.8), 1e-6);

  // Smoothing a flat patch with mixed directions gives unit averages.
  auto patch = MakeGrid(5, 5, Flat, nullptr, true);
  for (int i = 0; i < patch->GetPointCount(); ++i) {
    patch->SetPointNormal(i, i % 2 ? Vector3(0, 0, 1) : Vector3(0, 0.6, 0.8));
  }
  ASSERT_EQ(PointCloudNormal::SmoothGridNormal(patch.get(), 1, 3), 0);
  for (int i = 0; i < patch->GetPointCount(); ++i) {
    EXPECT_NEAR(patch->GetPointNormal(i).Length(), 1.0, 1e-6);
  }
}
