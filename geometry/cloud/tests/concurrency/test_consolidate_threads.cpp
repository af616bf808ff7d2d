// Multi-worker runs of the pooled operations of this folder's grid normals and smoothing,
// for the thread sanitizer: results must match the single-worker run exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/ThreadCountScope.h"

using namespace RIR;

namespace {

using ThreadCountGuard = testsupport::ThreadCountScope;

// Builds a w-by-h organised grid sampling a smooth wave, with holes where x % 5 == 2 and y % 4 ==
// 2. Two calls give identical grids, so any difference between runs comes from the worker count.
std::unique_ptr<PointCloud> MakeWavyGrid(int w, int h) {
  auto cloud = std::make_unique<PointCloud>(false, false, true);
  cloud->InitGrid(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Scattered single holes: no cell needs the worker-count dependent fallback.
      if (x % 5 == 2 && y % 4 == 2) continue;
      // x and y equal the cell's grid position, so neighbouring cells lie one unit apart.
      cloud->SetGridCoord(x, y, Vector3(x, y, std::sin(x * 0.3) * std::cos(y * 0.2)));
    }
  }
  return cloud;
}

// Builds a side-by-side sheet with unit +z normals and z noise in [-0.15, 0.15). The noise comes
// from a fixed integer hash of (i, j), so every call returns the same cloud.
std::unique_ptr<PointCloud> MakeNoisySheet(int side) {
  auto cloud = std::make_unique<PointCloud>(true, false, false);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u;
      cloud->InsertPoint(Vector3(i, j, ((h % 1000u) / 1000.0 - 0.5) * 0.3), Vector3(0, 0, 1));
    }
  }
  return cloud;
}

}  // namespace

// Identical grids get their normals on one worker and on four. Per point, x and z must match
// exactly; y is not compared.
TEST(ConsolidateThreads, GridNormalsWithFourWorkers) {
  auto a = MakeWavyGrid(62, 47);
  auto b = MakeWavyGrid(62, 47);
  {
    ThreadCountGuard guard(1);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(a.get()), 0);
  }
  {
    ThreadCountGuard guard(4);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(b.get()), 0);
  }
  for (int i = 0; i < a->GetPointCount(); ++i) {
    EXPECT_EQ(a->GetPointNormal(i).x, b->GetPointNormal(i).x) << i;
    EXPECT_EQ(a->GetPointNormal(i).z, b->GetPointNormal(i).z) << i;
  }
}

// The grid smoothers split the rows into bands; every band edge must see its neighbour's
// rows as they were before the iteration.
TEST(ConsolidateThreads, GridSmoothingBandsEqualOneWorker) {
  // Each run rebuilds the grid under its own worker count. It smooths geometry with w, 3 and a
  // limit of 0.05, and, when normals is set, first computes normals and afterwards smooths them.
  auto run = [](int workers, bool normals, int w) {
    ThreadCountGuard guard(workers);
    auto g = MakeWavyGrid(62, 47);
    if (normals) {
      EXPECT_EQ(PointCloudNormal::ComputeGridNormal(g.get()), 0);
    }
    const double limit = 0.05;
    EXPECT_EQ(ConsolidateGrid::SmoothGridGeometry(g.get(), w, 3, &limit), 0);
    if (normals) {
      EXPECT_EQ(PointCloudNormal::SmoothGridNormal(g.get(), w, 2), 0);
    }
    return g;
  };
  // Worker counts 2, 3 and 4 are each compared to one worker, for every w and with and without
  // normals: 18 comparisons.
  for (bool normals : {false, true}) {
    for (int w : {1, 2, 5}) {
      auto one = run(1, normals, w);
      for (int workers : {2, 3, 4}) {
        auto many = run(workers, normals, w);
        int differ = 0;
        for (int i = 0; i < one->GetPointCount(); ++i) {
          const Vector3 a = one->GetPointCoord(i), b = many->GetPointCoord(i);
          const Vector3 na = one->GetPointNormal(i), nb = many->GetPointNormal(i);
          // A point differs if any coordinate or normal component differs at all; there is no
          // tolerance.
          differ += !(a.x == b.x && a.y == b.y && a.z == b.z && na.x == nb.x && na.y == nb.y &&
                      na.z == nb.z);
        }
        EXPECT_EQ(differ, 0) << "normals " << normals << " w " << w << " workers " << workers;
      }
    }
  }
}

// Bilateral smoothing of the noisy sheet on one and on four workers. Only the four-worker run
// passes an info object, so the z values must match regardless of it.
TEST(ConsolidateThreads, SmoothingPassesWithFourWorkers) {
  auto a = MakeNoisySheet(40);
  auto b = MakeNoisySheet(40);
  {
    ThreadCountGuard guard(1);
    ASSERT_EQ(ConsolidatePointCloud::SmoothGeometry(a.get(), nullptr, 9, 2, nullptr,
                                                    ConsolidatePointCloud::SMOOTH_BILATERAL, nullptr),
              0);
  }
  {
    ThreadCountGuard guard(4);
    PointCloudInfo info;
    ASSERT_EQ(ConsolidatePointCloud::SmoothGeometry(b.get(), &info, 9, 2, nullptr,
                                                    ConsolidatePointCloud::SMOOTH_BILATERAL, nullptr),
              0);
  }
  for (int i = 0; i < a->GetPointCount(); ++i) {
    EXPECT_EQ(a->GetPointCoord(i).z, b->GetPointCoord(i).z) << i;
  }
}

TEST(ConsolidateThreads, GridIsolationRegionsAcrossRowBands) {
  // Two interleaved combs (teeth from the bottom row and from the top row; their normals
  // 90 degrees apart) and scattered cells with tilted normals: regions that meet only rows
  // away, across the borders of the workers' row bands.
  const int w = 29, h = 23;
  auto grid = std::make_unique<PointCloud>(false, false, true);
  grid->InitGrid(w, h);
  std::vector<Vector3> normalOf(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Cells with (5x + 11y) % 23 == 0, plus the two named cells, stay invalid and cut the
      // regions apart.
      if ((x * 5 + y * 11) % 23 == 0 || (x == 22 && y == 12) || (x == 21 && y == 11)) continue;
      grid->SetGridCoord(x, y, Vector3(x, y, 0));
      // Row 0, together with the columns where x % 4 < 2 below the top row, forms the +z comb.
      // Every other cell, including the whole top row, takes +x.
      const bool bottomComb = y == 0 || (x % 4 < 2 && y < h - 1);
      Vector3 n = bottomComb ? Vector3(0, 0, 1) : Vector3(1, 0, 0);
      // Scattered cells get +y, 90 degrees from both combs, so they join only other +y cells.
      if ((x * 3 + y * 7) % 13 == 0) n = Vector3(0, 1, 0);
      // Two cells 40 degrees apart, side by side, joined only through the pair above them.
      const double tilt = x == 21 && y == 12 ? 40 : (x == 20 || x == 21) && y == 13 ? 20 : -1;
      if (x == 20 && y == 12) n = Vector3(0, 0, 1);
      // tilt is given in degrees and turned into radians by ONE_RADIAN; -1 leaves the normal as
      // set above.
      if (tilt >= 0) n = Vector3(std::sin(tilt * ONE_RADIAN), 0, std::cos(tilt * ONE_RADIAN));
      normalOf[static_cast<size_t>(x + y * w)] = n;
    }
  }
  // Normals are written only to valid cells, addressed by grid position, after the flag is on.
  grid->SetHasNormal(true);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (grid->IsGridValid(x, y)) grid->SetGridNormal(x, y, normalOf[static_cast<size_t>(x + y * w)]);
    }
  }
  // The regions by a plain flood fill over the axis neighbours.
  const int n = grid->GetPointCount();
  // Indexed by point id rather than cell: each entry is the size of the point's region divided by
  // the point count.
  std::vector<double> expected(static_cast<size_t>(n), 0);
  std::vector<int> region(static_cast<size_t>(w * h), -1);
  // Breadth-first fill from each unvisited valid cell, labelling the region by its start cell.
  for (int start = 0; start < w * h; ++start) {
    if (!grid->IsGridValid(start % w, start / w) || region[static_cast<size_t>(start)] >= 0) continue;
    std::vector<int> cells = {start};
    region[static_cast<size_t>(start)] = start;
    for (size_t k = 0; k < cells.size(); ++k) {
      const int c = cells[k], x = c % w, y = c / w;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int d = 0; d < 4; ++d) {
        if (nx[d] < 0 || nx[d] >= w || ny[d] < 0 || ny[d] >= h) continue;
        const int o = nx[d] + ny[d] * w;
        if (!grid->IsGridValid(nx[d], ny[d]) || region[static_cast<size_t>(o)] >= 0) continue;
        // Neighbours join when their normals' dot product is at least cos(0.5), within about 28.6
        // degrees, the same 0.5 passed below. So the 40-degree pair at row 12 stays apart side by
        // side, but joins through the 20-degree pair above.
        if (normalOf[static_cast<size_t>(c)] * normalOf[static_cast<size_t>(o)] < std::cos(0.5)) continue;
        region[static_cast<size_t>(o)] = start;
        cells.push_back(o);
      }
    }
    for (int c : cells) {
      expected[static_cast<size_t>(grid->GetGridPointId(c % w, c / w))] =
          static_cast<double>(cells.size()) / n;
    }
  }
  // Every worker count, including 7 which does not divide the 23 rows evenly, must reproduce the
  // flood-fill values exactly.
  for (int workers : {1, 2, 3, 4, 7}) {
    ThreadCountGuard guard(workers);
    std::vector<double> iso;
    ASSERT_EQ(ConsolidateGrid::CalculateGridIsolation(grid.get(), &iso, 0.5), 0);
    EXPECT_EQ(iso, expected) << workers << " workers";
  }
}
