// The grid smoothers stream their window passes through a few rows, in row bands when there
// are several workers, several iterations at a time; this checks them against a plain
// whole-grid form of the same sums on shapes where the linear window reaches over several rows
// (narrow grids, wide windows, single rows) and on taller grids, with one worker and with three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/GridBoundary.h"
#include "geometry/testsupport/CloudScenes.h"

using namespace RIR;
using namespace gridtest;

namespace {

struct Shape {
  int width, height, w, iterations;
};

// The last two are tall enough for bands that run several iterations at once.
const Shape kShapes[] = {{1, 7, 1, 2}, {1, 5, 3, 1},  {2, 6, 3, 2},  {3, 4, 5, 1},
                         {9, 1, 2, 2}, {7, 6, 2, 3},  {13, 11, 1, 2}, {20, 90, 2, 3},
                         {11, 64, 1, 4}};

Vector3 Wavy(int x, int y) { return Vector3(x, y, std::sin(0.7 * x + 0.3) * std::cos(0.5 * y)); }
bool Holes(int x, int y) { return (x * 5 + y * 3) % 7 != 3; }
Vector3 NormalOf(int x, int y) {
  Vector3 n(0.2 * std::sin(1.3 * x + y), 0.3 * std::cos(0.4 * x * y), 1.0);
  n.Normalise();
  return n;
}

// Whole-grid column sums, then sums over the linear index window, per the plain definition.
template <class Entry, class ColumnFn>
std::vector<Entry> LinearWindowSums(int W, int H, int w, const std::vector<int>& cellPoint,
                                    ColumnFn columnOf) {
  const long long n = static_cast<long long>(W) * H;
  std::vector<Entry> column(n), window(n);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      Entry e{};
      if (cellPoint[x + y * W] >= 0) {
        for (int yy = std::max(0, y - w); yy <= std::min(H - 1, y + w); ++yy) {
          if (cellPoint[x + yy * W] >= 0) columnOf(e, cellPoint[x + yy * W]);
        }
      }
      column[x + y * W] = e;
    }
  }
  for (long long c = 0; c < n; ++c) {
    Entry e{};
    for (long long cc = std::max(0LL, c - w); cc <= std::min(n - 1, c + w); ++cc) e += column[cc];
    window[c] = e;
  }
  return window;
}

struct Sum {
  Vector3 pos, normal;
  int count = 0;
  Sum& operator+=(const Sum& o) {
    pos += o.pos;
    normal += o.normal;
    count += o.count;
    return *this;
  }
};

// The test normals on every filled cell.
void SetNormals(PointCloud& g, const Shape& s) {
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (Holes(x, y)) g.SetGridNormal(x, y, NormalOf(x, y));
    }
  }
}

std::vector<int> CellPoints(const PointCloud& g) {
  std::vector<int> m;
  for (int y = 0; y < g.GetHeight(); ++y) {
    for (int x = 0; x < g.GetWidth(); ++x) m.push_back(g.IsGridValid(x, y) ? g.GetGridPointId(x, y) : -1);
  }
  return m;
}

}  // namespace

TEST(GridWindow, NormalSmoothingMatchesWholeGridSums) {
  for (int workers : {1, 3})
  for (const Shape& s : kShapes) {
    ThreadCountGuard guard(workers);
    auto grid = MakeGrid(s.width, s.height, Wavy, Holes, true);
    auto reference = MakeGrid(s.width, s.height, Wavy, Holes, true);
    SetNormals(*grid, s);
    SetNormals(*reference, s);
    const std::vector<int> cellPoint = CellPoints(*reference);
    for (int it = 0; it < s.iterations; ++it) {
      auto sums = LinearWindowSums<Sum>(s.width, s.height, s.w, cellPoint, [&](Sum& e, int id) {
        e.normal += reference->GetPointNormal(id);
      });
      for (size_t c = 0; c < cellPoint.size(); ++c) {
        if (cellPoint[c] < 0) continue;
        Vector3 n = sums[c].normal;
        n.Normalise();
        reference->SetPointNormal(cellPoint[c], n);
      }
    }
    ASSERT_EQ(PointCloudNormal::SmoothGridNormal(grid.get(), s.w, s.iterations), 0);
    for (int i = 0; i < grid->GetPointCount(); ++i) {
      const Vector3 a = grid->GetPointNormal(i), b = reference->GetPointNormal(i);
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z)
          << s.width << "x" << s.height << " w=" << s.w << " workers " << workers << " point "
          << i;
    }
  }
}

TEST(GridWindow, GeometrySmoothingMatchesWholeGridSums) {
  const double limit = 0.3;
  for (int workers : {1, 3})
  for (bool withNormal : {false, true}) {
    ThreadCountGuard guard(workers);
    int moved = 0;
    for (const Shape& s : kShapes) {
      auto grid = MakeGrid(s.width, s.height, Wavy, Holes, withNormal);
      auto reference = MakeGrid(s.width, s.height, Wavy, Holes, withNormal);
      if (withNormal) {
        SetNormals(*grid, s);
        SetNormals(*reference, s);
      }
      const std::vector<int> cellPoint = CellPoints(*reference);
      std::vector<char> fixed(reference->GetPointCount(), 0);
      if (withNormal) {
        std::vector<int> band;
        ASSERT_EQ(DetectGridBoundary(reference.get(), s.w, band), 0);
        for (int id : band) fixed[id] = 1;
      }
      for (int it = 0; it < s.iterations; ++it) {
        auto sums = LinearWindowSums<Sum>(s.width, s.height, s.w, cellPoint, [&](Sum& e, int id) {
          e.pos += reference->GetPointCoord(id);
          if (withNormal) e.normal += reference->GetPointNormal(id);
          ++e.count;
        });
        for (size_t c = 0; c < cellPoint.size(); ++c) {
          const int id = cellPoint[c];
          if (id < 0 || fixed[id] || sums[c].count <= 0) continue;
          const Vector3 mean = sums[c].pos / sums[c].count;
          const Vector3 p = reference->GetPointCoord(id);
          if (withNormal) {
            Vector3 n = sums[c].normal;
            n.Normalise();
            const Vector3 moved = p + n * (n * (mean - p));
            if (p.DistanceSquared(moved) > limit * limit) continue;
            reference->SetPointNormal(id, n);
            reference->SetPointCoord(id, moved);
          } else {
            if (p.DistanceSquared(mean) > limit * limit) continue;
            reference->SetPointCoord(id, mean);
          }
        }
      }
      ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(grid.get(), s.w, s.iterations, &limit), 0);
      for (int i = 0; i < grid->GetPointCount(); ++i) {
        const Vector3 a = grid->GetPointCoord(i), b = reference->GetPointCoord(i);
        const Vector3 na = grid->GetPointNormal(i), nb = reference->GetPointNormal(i);
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && na.x == nb.x && na.z == nb.z)
            << s.width << "x" << s.height << " w=" << s.w << " normals " << withNormal
            << " workers " << workers << " point " << i;
        const Vector3 start = Wavy(static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)));
        moved += std::fabs(b.z - start.z) > 1e-6;
      }
    }
    // Both the limit and the window decide somewhere.
    EXPECT_GT(moved, 10) << withNormal;
  }
}

namespace {

// A cloud class of its own: its writes must reach its overrides, not the base lists.
class CountingCloud : public PointCloud {
 public:
  explicit CountingCloud(const PointCloud& c) : PointCloud(c) {}
  void SetPointCoord(int id, const Vector3& coord) override {
    ++coordWrites;
    PointCloud::SetPointCoord(id, coord);
  }
  void SetPointNormal(int id, const Vector3& normal) override {
    ++normalWrites;
    PointCloud::SetPointNormal(id, normal);
  }
  int coordWrites = 0;
  int normalWrites = 0;
};

}  // namespace

TEST(GridWindow, DerivedCloudsAreWrittenThroughTheirInterface) {
  for (int workers : {1, 3}) {
    ThreadCountGuard guard(workers);
    auto plain = MakeGrid(13, 11, Wavy);
    CountingCloud derived(*plain);
    const double limit = 0.3;
    for (IGridPointCloud* g : {static_cast<IGridPointCloud*>(plain.get()),
                               static_cast<IGridPointCloud*>(&derived)}) {
      ASSERT_EQ(PointCloudNormal::ComputeGridNormal(g), 0);
      ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(g, 2, 2, &limit), 0);
      ASSERT_EQ(PointCloudNormal::SmoothGridNormal(g, 2, 2), 0);
    }
    EXPECT_GT(derived.coordWrites, 0) << workers;
    EXPECT_GT(derived.normalWrites, 0) << workers;
    for (int i = 0; i < plain->GetPointCount(); ++i) {
      const Vector3 a = plain->GetPointCoord(i), b = derived.GetPointCoord(i);
      const Vector3 na = plain->GetPointNormal(i), nb = derived.GetPointNormal(i);
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && na.x == nb.x && na.y == nb.y &&
                  na.z == nb.z)
          << "workers " << workers << " point " << i;
    }
  }
}

// Rows are read and written several cells at a time where the cells hold consecutive point
// ids; a cloud whose points were added in another order must give the same cell values.
TEST(GridWindow, PointOrderDoesNotChangeTheSmoothing) {
  const int width = 14, height = 9;
  auto rowMajor = MakeGrid(width, height, Wavy, Holes, true);
  auto scrambled = std::make_unique<PointCloud>(true, false, true);
  scrambled->InitGrid(width, height);
  // Column by column, every other column first: no two neighbours in a row get consecutive
  // ids, so only the row-major cloud takes the four-cell path.
  for (int start : {1, 0}) {
    for (int x = start; x < width; x += 2) {
      for (int y = 0; y < height; ++y) {
        if (Holes(x, y)) scrambled->SetGridCoord(x, y, Wavy(x, y));
      }
    }
  }
  const Shape s{width, height, 2, 2};
  SetNormals(*rowMajor, s);
  SetNormals(*scrambled, s);
  const double limit = 0.3;
  for (PointCloud* g : {rowMajor.get(), scrambled.get()}) {
    ASSERT_EQ(ConsolidateGrid::SmoothGridGeometry(g, 2, 2, &limit), 0);
    ASSERT_EQ(PointCloudNormal::SmoothGridNormal(g, 1, 2), 0);
  }
  int moved = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!Holes(x, y)) continue;
      const Vector3 a = rowMajor->GetGridCoord(x, y), b = scrambled->GetGridCoord(x, y);
      const Vector3 na = rowMajor->GetGridNormal(x, y), nb = scrambled->GetGridNormal(x, y);
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && na.x == nb.x && na.y == nb.y &&
                  na.z == nb.z)
          << "cell " << x << ", " << y;
      moved += a.z != Wavy(x, y).z;
    }
  }
  EXPECT_GT(moved, 5);
}
