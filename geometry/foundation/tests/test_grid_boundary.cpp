#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// A w x h grid with unit spacing in x and y; cells listed in `holes` stay empty.
std::unique_ptr<PointCloud> MakeGrid(int w, int h, const std::vector<std::pair<int, int>>& holes,
                                     double jumpFromColumn = -1, double jump = 0) {
  auto cloud = std::make_unique<PointCloud>(false, false, true);
  cloud->InitGrid(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool hole = false;
      for (const auto& c : holes) hole = hole || (c.first == x && c.second == y);
      if (hole) continue;
      const double z = (jumpFromColumn >= 0 && x >= jumpFromColumn) ? jump : 0.0;
      cloud->SetGridCoord(x, y, Vector3(x, y, z));
    }
  }
  return cloud;
}

// Read through its interface by the grid operations (not a plain PointCloud).
class InterfaceCloud : public PointCloud {
 public:
  InterfaceCloud() : PointCloud(false, false, true) {}
};

// Holes, a lone point, a jump across a few rows and a gap along a column: a 23 x 17 frame.
template <class Cloud>
void FillFrame(Cloud& cloud, int height = 17) {
  cloud.InitGrid(23, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 23; ++x) {
      const bool hole = (x * 7 + y * 3) % 19 == 0 || (x >= 9 && x <= 11 && y >= 5 && y <= 6) ||
                        (x == 16 && y != 12) || (x == 15 && y == 13) || (x == 17 && y == 11);
      if (hole) continue;
      double z = 0.1 * ((x * 13 + y * 5) % 7);
      if (x >= 4 && x <= 8 && y >= 2 && y <= 4) z += 40;  // a bump far above its neighbours
      if (y >= 14 && x < 6) z -= 25;
      if (x >= 2 && x <= 7 && y % 64 >= 62) z += 30;  // bumps over the borders of 64-row blocks
      cloud.SetGridCoord(x, y, Vector3(x, y, z));
    }
  }
}

std::vector<int> Ids(const PointCloud& cloud, const std::vector<std::pair<int, int>>& cells) {
  std::vector<int> ids;
  for (const auto& c : cells) ids.push_back(cloud.GetGridPointId(c.first, c.second));
  return ids;
}

// DetectGridBoundary written plainly, as the reference for its row bands: horizontal pairs
// reported column by column (the right cell, then the left one unless reported), then vertical
// pairs row by row (the upper cell, then the lower one, each unless reported), then the rings
// of 4-neighbours of the cells reported so far, ring by ring.
std::vector<int> OrderedBoundary(const PointCloud& cloud, int boundarySize) {
  double density = 0;
  EXPECT_EQ(CalculateGridDensity(&cloud, density), 0);
  const double gap = 8.0 * density;
  const int width = cloud.GetWidth();
  const int height = cloud.GetHeight();
  auto id = [&](int x, int y) { return cloud.IsGridValid(x, y) ? cloud.GetGridPointId(x, y) : -1; };
  auto isGap = [&](int a, int b) {
    return cloud.GetPointCoord(a).DistanceSquared(cloud.GetPointCoord(b)) >= gap * gap;
  };
  std::vector<char> marked(static_cast<size_t>(width) * height, 0);
  std::vector<int> ids;
  auto report = [&](int x, int y) {
    const size_t c = static_cast<size_t>(x) + static_cast<size_t>(y) * width;
    if (id(x, y) < 0 || marked[c]) return;
    marked[c] = 1;
    ids.push_back(id(x, y));
  };
  for (int x = 0; x + 1 < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const int a = id(x, y), b = id(x + 1, y);
      if (a >= 0 && b >= 0 && !isGap(a, b)) continue;
      report(x + 1, y);
      report(x, y);
    }
  }
  for (int y = 0; y + 1 < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int a = id(x, y), b = id(x, y + 1);
      if (a >= 0 && b >= 0 && !isGap(a, b)) continue;
      report(x, y + 1);
      report(x, y);
    }
  }
  std::vector<int> frontier = ids;
  for (int r = 1; r < boundarySize; ++r) {
    const size_t ringStart = ids.size();
    for (int p : frontier) {
      int x = 0, y = 0;
      cloud.GetPointGridId(p, x, y);
      const int offsets[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
      for (const auto& o : offsets) {
        if (x + o[0] >= 0 && x + o[0] < width && y + o[1] >= 0 && y + o[1] < height) {
          report(x + o[0], y + o[1]);
        }
      }
    }
    frontier.assign(ids.begin() + static_cast<std::ptrdiff_t>(ringStart), ids.end());
  }
  return ids;
}

}  // namespace

TEST(GridBoundary, InvalidInputKeepsOutput) {
  auto grid = MakeGrid(3, 3, {});
  PointCloud empty(false, false, true);
  empty.InitGrid(2, 2);
  PointCloud noGrid;
  noGrid.InsertPoint(Vector3(0, 0, 0));
  struct Case {
    const IGridPointCloud* cloud;
    int size;
    const char* line;
  } cases[] = {
      {nullptr, 1, "DetectGridBoundary: invalid input pointCloud == NULL\n"},
      {&empty, 1, "DetectGridBoundary: there is no valid grid point 0\n"},
      {grid.get(), 0, "DetectGridBoundary: invalid boundarySize 0\n"},
      {&noGrid, 1, "DetectGridBoundary: pointCloud has no grid topology\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::vector<int> out = {42};
    EXPECT_EQ(DetectGridBoundary(c.cloud, c.size, out), -2) << c.line;
    EXPECT_EQ(out, std::vector<int>({42}));
    EXPECT_EQ(log.Text(), c.line);
  }
  // The border as cell marks checks its input the same way, with the same lines.
  for (const auto& c : cases) {
    LogCapture log;
    std::vector<char> marks = {4};
    EXPECT_EQ(DetectGridBoundaryCells(c.cloud, c.size, nullptr, 1, marks), -2) << c.line;
    EXPECT_EQ(marks, std::vector<char>({4}));
    EXPECT_EQ(log.Text(), c.line);
  }
}

TEST(GridBoundary, FullGridHasNoBorder) {
  auto grid = MakeGrid(6, 5, {});
  std::vector<int> out = {7};
  ASSERT_EQ(DetectGridBoundary(grid.get(), 3, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(GridBoundary, HoleBorderAndRingOrder) {
  auto grid = MakeGrid(3, 3, {{1, 1}});
  std::vector<int> out;
  ASSERT_EQ(DetectGridBoundary(grid.get(), 1, out), 0);
  EXPECT_EQ(out, Ids(*grid, {{0, 1}, {2, 1}, {1, 0}, {1, 2}}));

  ASSERT_EQ(DetectGridBoundary(grid.get(), 2, out), 0);
  EXPECT_EQ(out, Ids(*grid, {{0, 1}, {2, 1}, {1, 0}, {1, 2}, {0, 2}, {0, 0}, {2, 2}, {2, 0}}));

  // Wider bands add nothing once the frontier is exhausted.
  ASSERT_EQ(DetectGridBoundary(grid.get(), 5, out), 0);
  EXPECT_EQ(out.size(), 8u);
}

TEST(GridBoundary, DepthJumpReportsBothSidesRightFirst) {
  // Columns 5.. lie 100 units deeper: far more than 8 spacings, even with the jump
  // pairs pulling the mean spacing up.
  auto grid = MakeGrid(10, 4, {}, 5, 100.0);
  std::vector<int> out;
  ASSERT_EQ(DetectGridBoundary(grid.get(), 1, out), 0);
  std::vector<std::pair<int, int>> expected;
  for (int y = 0; y < 4; ++y) {
    expected.push_back({5, y});
    expected.push_back({4, y});
  }
  EXPECT_EQ(out, Ids(*grid, expected));
}

TEST(GridBoundary, SinglePointAndSingleRow) {
  // One valid point: the spacing is 0, and the point borders empty cells.
  auto single = MakeGrid(2, 2, {{1, 0}, {0, 1}, {1, 1}});
  std::vector<int> out;
  ASSERT_EQ(DetectGridBoundary(single.get(), 1, out), 0);
  EXPECT_EQ(out, std::vector<int>({0}));

  // A grid one cell high: only horizontal pairs exist, so the hole's neighbours are the border.
  auto row = MakeGrid(5, 1, {{2, 0}});
  ASSERT_EQ(DetectGridBoundary(row.get(), 2, out), 0);
  EXPECT_EQ(out, Ids(*row, {{1, 0}, {3, 0}, {0, 0}, {4, 0}}));
}

TEST(GridBoundary, CellMarksAreTheReportedPointsForAnyBandCount) {
  PointCloud plain(false, false, true);
  FillFrame(plain);
  InterfaceCloud viaInterface;
  FillFrame(viaInterface);
  for (const PointCloud* cloud : {static_cast<const PointCloud*>(&plain),
                                  static_cast<const PointCloud*>(&viaInterface)}) {
    for (int size : {1, 2, 3, 5}) {
      std::vector<int> ids;
      ASSERT_EQ(DetectGridBoundary(cloud, size, ids), 0);
      std::vector<char> expected(23 * 17, 0);
      for (int id : ids) {
        int x = 0, y = 0;
        cloud->GetPointGridId(id, x, y);
        expected[static_cast<size_t>(x + 23 * y)] = 1;
      }
      ASSERT_FALSE(ids.empty());
      // Bands of 17 rows down to 3: the rings of size 5 reach over a neighbouring band.
      for (int bands : {1, 2, 3, 5}) {
        ThreadPool pool;
        const int workers = pool.Init(bands);
        std::vector<char> marks(3, 9);
        ASSERT_EQ(DetectGridBoundaryCells(cloud, size, bands > 1 ? &pool : nullptr, workers, marks),
                  0);
        EXPECT_EQ(marks, expected) << "size " << size << " bands " << bands;
      }
    }
  }
}

TEST(GridBoundary, RowBandsReportInTheOrderOfTheInterfaceReading) {
  // The plain cloud's pair tests run in row bands on workers; a derived cloud is read
  // through its interface in the two passes' order. Both lists must be the same. The tall
  // frame is cut into bands of whole 64-row blocks (2 and 3 threads), the short one into a
  // band per thread.
  for (int height : {17, 400}) {
    PointCloud plain(false, false, true);
    FillFrame(plain, height);
    InterfaceCloud viaInterface;
    FillFrame(viaInterface, height);
    for (int size : {1, 2, 3, 5}) {
      std::vector<int> expected;
      ASSERT_EQ(DetectGridBoundary(&viaInterface, size, expected), 0);
      for (int threads : {1, 2, 3, 5}) {
        SetThreadCount(threads);
        std::vector<int> ids = {42};
        ASSERT_EQ(DetectGridBoundary(&plain, size, ids), 0);
        EXPECT_EQ(ids, expected) << "height " << height << " size " << size << " threads "
                                 << threads;
      }
      SetThreadCount(0);
    }
  }
}

TEST(GridBoundary, RowBandsReportInTheOrderOfThePlainPasses) {
  for (int height : {17, 400}) {
    PointCloud plain(false, false, true);
    FillFrame(plain, height);
    InterfaceCloud viaInterface;
    FillFrame(viaInterface, height);
    for (int size : {1, 2, 3, 5}) {
      const std::vector<int> expected = OrderedBoundary(plain, size);
      for (int threads : {1, 2, 3, 5}) {
        SetThreadCount(threads);
        for (const PointCloud* cloud : {static_cast<const PointCloud*>(&plain),
                                        static_cast<const PointCloud*>(&viaInterface)}) {
          std::vector<int> ids = {42};
          ASSERT_EQ(DetectGridBoundary(cloud, size, ids), 0);
          EXPECT_EQ(ids, expected) << "height " << height << " size " << size << " threads "
                                   << threads;
        }
      }
      SetThreadCount(0);
    }
  }
}
