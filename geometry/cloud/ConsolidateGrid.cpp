#include "geometry/cloud/ConsolidateGrid.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/GridFrame.h"
#include "geometry/foundation/GridKernels.h"
#include "geometry/foundation/GridWindow.h"

namespace RIR {

namespace {

using grid::GridFrame;
using grid::LoadGridRow;
using grid::SplitPairRow;
constexpr grid::GridPairTest kNormalsApart = grid::GridPairTest::kNormalsApart;

// Region labels of CalculateGridIsolation. The rows are split into bands: each band finds its rows'
// joins and labels them (union-find; a region's root is its smallest cell), the caller merges the
// regions across the band borders and sizes them, and each band writes its cells' values. The
// regions are those of a breadth-first growth (the cells reachable through joins, which are
// symmetric), so the values are the same.
enum : unsigned char { kLinkRight = 1, kLinkDown = 2 };

struct IsolationBands {
  const int* cellPoint;
  const Vector3f* normals;
  int width;
  int height;
  double minCos;
  unsigned char* link;  // per cell: kLinkRight (joins x + 1), kLinkDown (joins y - 1)
  int* parent;          // per filled cell: its region's root (through the band's roots)
  double* size;         // per root: the cells of its region, then the value
  std::vector<int> first;  // band b holds rows [first[b], first[b + 1])
  std::vector<std::vector<int>>* roots;  // per band: the roots of its regions
  double* dense;                         // per band: 6 dense rows
  unsigned char* pairs;                  // per band: 2 rows of pair flags
  double* isolation;
  int pointCount;
};

inline int FindRegion(int* parent, int c) {
  while (parent[c] != c) {
    parent[c] = parent[parent[c]];
    c = parent[c];
  }
  return c;
}

// Joins and labels of band b. Regions only join through the band's own rows here.
void LabelIsolationBand(const IsolationBands& s, int b) {
  const size_t W = static_cast<size_t>(s.width);
  const int r0 = s.first[static_cast<size_t>(b)];
  const int r1 = s.first[static_cast<size_t>(b) + 1];
  // This band's share of the points starts at 0 (the values are written after all bands).
  const size_t bands = s.first.size() - 1;
  const size_t points = static_cast<size_t>(s.pointCount);
  std::fill(s.isolation + points * static_cast<size_t>(b) / bands,
            s.isolation + points * (static_cast<size_t>(b) + 1) / bands, 0.0);
  double* dense = s.dense + static_cast<size_t>(b) * 6 * W;
  unsigned char* across = s.pairs + static_cast<size_t>(b) * 2 * W;
  unsigned char* vertical = across + W;
  auto denseRow = [&](int y) { return dense + static_cast<size_t>(y & 1) * 3 * W; };
  auto load = [&](int y) {
    double* d = denseRow(y);
    LoadGridRow(s.cellPoint + static_cast<size_t>(y) * W, s.width, s.normals, d, d + W, d + 2 * W);
  };
  if (r0 > 0) load(r0 - 1);
  int* parent = s.parent;
  std::vector<int>& roots = (*s.roots)[static_cast<size_t>(b)];
  roots.clear();
  for (int y = r0; y < r1; ++y) {
    const size_t row = static_cast<size_t>(y) * W;
    const int* ids = s.cellPoint + row;
    load(y);
    const double* here = denseRow(y);
    SplitPairRow(kNormalsApart, ids, ids + 1, here, here + 1, W, s.width - 1, s.minCos, across);
    across[W - 1] = 1;
    unsigned char* link = s.link + row;
    // The row below has a pointer of its own: an index x - 1 - W wraps round in size_t, and
    // adding a wrapped offset to a pointer is undefined even where the sum lands in the row.
    const unsigned char* linkBelow = y > 0 ? link - W : nullptr;
    if (y > 0) {
      const double* below = denseRow(y - 1);
      SplitPairRow(kNormalsApart, ids - W, ids, below, here, W, s.width, s.minCos, vertical);
      for (size_t x = 0; x < W; ++x) {
        link[x] = static_cast<unsigned char>((across[x] ^ 1) | (vertical[x] ^ 1) * kLinkDown);
      }
    } else {
      for (size_t x = 0; x < W; ++x) link[x] = across[x] ^ 1;
    }
    int run = -1;  // root of the region of the run of joined cells that x belongs to
    for (size_t x = 0; x < W; ++x) {
      if (ids[x] < 0) continue;
      const int c = static_cast<int>(row + x);
      const bool left = x > 0 && (link[x - 1] & kLinkRight);
      if (left) {
        parent[c] = run;
      } else {
        parent[c] = c;
        run = c;
      }
      if (y == r0 || !(link[x] & kLinkDown)) continue;
      // Joined already when the left neighbour joins both this cell and the one below it.
      if (left && (link[x - 1] & kLinkDown) && (linkBelow[x - 1] & kLinkRight)) continue;
      const int below = FindRegion(parent, c - static_cast<int>(W));
      if (below < run) {
        parent[run] = below;
        run = below;
      } else if (below > run) {
        parent[below] = run;
      }
    }
  }
  // Every cell straight to its root (the smallest cell of its region, so met first) and the
  // region sizes; neighbours mostly share a parent, and a size is added once per run of cells.
  int lastParent = -1, root = -1, run = 0;
  for (size_t c = static_cast<size_t>(r0) * W; c < static_cast<size_t>(r1) * W; ++c) {
    if (s.cellPoint[c] < 0) continue;
    const int q = parent[c];
    int r = root;
    if (q != lastParent) {
      r = FindRegion(parent, q);
      lastParent = q;
    }
    parent[c] = r;
    if (r != root) {
      if (root >= 0) s.size[root] += run;
      if (r == static_cast<int>(c)) {
        s.size[c] = 0;
        roots.push_back(r);
      }
      root = r;
      run = 0;
    }
    ++run;
  }
  if (root >= 0) s.size[root] += run;
}

// Values of band b's cells from their roots (after the caller's merge).
void WriteIsolationBand(const IsolationBands& s, int b) {
  const size_t begin = static_cast<size_t>(s.first[static_cast<size_t>(b)]) * s.width;
  const size_t end = static_cast<size_t>(s.first[static_cast<size_t>(b) + 1]) * s.width;
  for (size_t c = begin; c < end; ++c) {
    const int id = s.cellPoint[c];
    if (id >= 0) s.isolation[id] = s.size[s.parent[c]];
  }
}

// Runs step `label` (else the writes) of every band, on the caller and `helpers` workers of
// the pool; the bands of a step do not depend on each other.
void RunIsolationBands(const IsolationBands& s, ThreadPool* pool, int helpers, bool label) {
  const int bandCount = static_cast<int>(s.first.size()) - 1;
  ParallelFor(pool, helpers, bandCount, 1, [&](int b, int) {
    if (label) {
      LabelIsolationBand(s, b);
    } else {
      WriteIsolationBand(s, b);
    }
    return 0;
  });
}

// CalculateGridIsolation on a grid (isolation already sized).
void GridIsolationByBands(const GridFrame& cells, double minCos, int pointCount,
                          std::vector<double>& isolation) {
  const int width = cells.Width();
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(width);
  // The caller takes a band as well, so one worker fewer is started.
  ThreadPool pool;
  const int threads = GetThreadCount();
  const int participants =
      threads > 1 && height >= 2 * threads ? pool.Init(threads - 1) + 1 : 1;
  // Several bands per thread, taken in turn: a worker that starts late takes fewer.
  const int bandCount =
      participants > 1 ? std::min(4 * participants, std::max(participants, height / 8)) : 1;
  // Work arrays of the call, each written before it is read (no zero fill).
  const size_t cellCount = cells.CellCount();
  std::unique_ptr<unsigned char[]> link(new unsigned char[cellCount]);
  std::unique_ptr<int[]> parent(new int[cellCount]);
  std::unique_ptr<double[]> size(new double[cellCount]);
  std::unique_ptr<double[]> dense(new double[static_cast<size_t>(bandCount) * 6 * W]);
  std::unique_ptr<unsigned char[]> pairs(new unsigned char[static_cast<size_t>(bandCount) * 2 * W]);
  std::vector<std::vector<int>> roots(static_cast<size_t>(bandCount));
  IsolationBands s;
  s.cellPoint = cells.CellPoint();
  s.normals = cells.Normals();
  s.width = width;
  s.height = height;
  s.minCos = minCos;
  s.link = link.get();
  s.parent = parent.get();
  s.size = size.get();
  s.roots = &roots;
  s.dense = dense.get();
  s.pairs = pairs.get();
  s.isolation = isolation.data();
  s.pointCount = pointCount;
  for (int b = 0; b <= bandCount; ++b) {
    s.first.push_back(static_cast<int>(static_cast<long long>(height) * b / bandCount));
  }
  // The workers do not allocate: every band may have a root per cell.
  for (int b = 0; b < bandCount; ++b) {
    roots[static_cast<size_t>(b)].reserve(static_cast<size_t>(s.first[b + 1] - s.first[b]) * W);
  }
  const int helpers = bandCount > 1 ? participants - 1 : 0;
  RunIsolationBands(s, &pool, helpers, true);

  // Regions joined across the band borders.
  int* p = s.parent;
  for (int b = 1; b < bandCount; ++b) {
    const size_t row = static_cast<size_t>(s.first[static_cast<size_t>(b)]) * W;
    for (size_t x = 0; x < W; ++x) {
      const size_t c = row + x;
      if (s.cellPoint[c] < 0 || !(s.link[c] & kLinkDown)) continue;
      const int a = FindRegion(p, static_cast<int>(c));
      const int d = FindRegion(p, static_cast<int>(c - W));
      if (a < d) {
        p[d] = a;
      } else if (d < a) {
        p[a] = d;
      }
    }
  }
  // Sizes gathered in the final roots (whole numbers: exact in any order), then every root's
  // value: size / point count.
  for (int b = 0; b < bandCount; ++b) {
    for (const int r : roots[static_cast<size_t>(b)]) {
      const int f = FindRegion(p, r);
      if (f != r) s.size[f] += s.size[r];
    }
  }
  for (int b = 0; b < bandCount; ++b) {
    for (const int r : roots[static_cast<size_t>(b)]) {
      const int f = FindRegion(p, r);
      if (f != r) s.size[r] = s.size[f] / pointCount;
    }
  }
  for (int b = 0; b < bandCount; ++b) {
    for (const int r : roots[static_cast<size_t>(b)]) {
      if (p[r] == r) s.size[r] = s.size[r] / pointCount;
    }
  }
  RunIsolationBands(s, &pool, helpers, false);
}

}  // namespace

int ConsolidateGrid::CalculateGridIsolation(const IGridPointCloud* pointCloud,
                                            std::vector<double>* isolation, double angle) {
  if (pointCloud == nullptr || isolation == nullptr) {
    RIR_LOG(1) << "CalculateGridIsolation: invalid input pointCloud == NULL || isolation == NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "CalculateGridIsolation: pointCloud should have normal first";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount <= 0) {
    RIR_LOG(1) << "CalculateGridIsolation: there is no valid grid point " << pointCount;
    return -2;
  }
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "CalculateGridIsolation: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  const double minCos = std::cos(angle);
  const GridFrame cells(pointCloud);
  // Every point starts at 0; the bands clear their share of the points.
  isolation->resize(static_cast<size_t>(pointCount));
  GridIsolationByBands(cells, minCos, pointCount, *isolation);
  RIR_LOG(0) << "CalculateGridIsolation time: " << Profiler::GetTime() - startTime;
  return 0;
}

int ConsolidateGrid::SmoothGridGeometry(IGridPointCloud* pointCloud, int neighborWidth,
                                        int iterationCount, const double* maxMoveDist) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "SmoothGridGeometry: invalid input pointCloud == NULL";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount < 1) {
    RIR_LOG(1) << "SmoothGridGeometry: there is no valid grid point " << pointCount;
    return -2;
  }
  if (neighborWidth < 1 || iterationCount < 1) {
    RIR_LOG(1) << "SmoothGridGeometry: iterationCount < 1 || neighborWidth < 1 "
               << iterationCount << " / " << neighborWidth;
    return -2;
  }
  if (maxMoveDist != nullptr && *maxMoveDist < 0) {
    RIR_LOG(1) << "SmoothGridGeometry: invalid input *maxMoveDist < 0";
    return -2;
  }
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "SmoothGridGeometry: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  const int width = pointCloud->GetWidth();
  const int height = pointCloud->GetHeight();
  const bool hasLimit = maxMoveDist != nullptr;
  const double limit = hasLimit ? (*maxMoveDist) * (*maxMoveDist) : 0;
  const bool withNormal = pointCloud->HasNormal();

  // The workers start while the border is found.
  ThreadPool pool;
  const int workers = GetThreadCount() > 1 && height >= 2 * GetThreadCount()
                          ? pool.Init(GetThreadCount())
                          : 1;

  // The border band stays fixed: marks per cell.
  std::vector<char> fixedCell;
  if (withNormal) {
    int res = DetectGridBoundaryCells(pointCloud, neighborWidth, workers > 1 ? &pool : nullptr,
                                      workers, fixedCell);
    if (res != 0) {
      RIR_LOG(1) << "SmoothGridGeometry: DetectGridBoundary failed " << res;
      RIR_LOG(1) << "SmoothGridGeometry failed " << res;
      return res;
    }
  }

  const GridFrame cells(pointCloud);
  const size_t W = static_cast<size_t>(width);
  const int* cellPoint = cells.CellPoint();
  Vector3f* coords = cells.Coords();
  Vector3f* normals = withNormal ? cells.Normals() : nullptr;
  const char* fixed = withNormal ? fixedCell.data() : nullptr;
  // The point ids of the cells that may move (-1 for empty and fixed cells), for the runs of
  // several iterations.
  const int* movable = cellPoint;
  std::unique_ptr<int[]> movableIds;
  if (withNormal && iterationCount > 1) {
    movableIds.reset(new int[cells.CellCount()]);
    grid::MovableIds(cellPoint, fixed, cells.CellCount(), movableIds.get());
    movable = movableIds.get();
  }

  // Per cell: position (3), count (1, the constant channel), normal (3, only with normals).
  grid::GridWindowPass pass;
  pass.w = neighborWidth;
  pass.channels = withNormal ? 7 : 4;
  pass.constantChannel = 3;
  // Dense rows of the grid as it was at the start of the iteration.
  pass.load = [&](int y, float* row) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    LoadGridRow(ids, width, coords, row, row + W, row + 2 * W, row + 3 * W);
    if (withNormal) LoadGridRow(ids, width, normals, row + 4 * W, row + 5 * W, row + 6 * W);
    if (y + 1 < height) {
      grid::PrefetchGridRow(ids + W, width, coords);
      if (withNormal) grid::PrefetchGridRow(ids + W, width, normals);
    }
  };
  pass.finish = [&](int y, double* sums, const float* own, const std::uint64_t*, float* next,
                    bool write) {
    // Cells without a valid window (count 0, never for a valid cell) do not move.
    grid::SmoothRowTargets(sums, own, width, withNormal);
    const double* move = sums + (withNormal ? 7 : 4) * W;
    const size_t row = static_cast<size_t>(y) * W;
    if (next == nullptr) {
      grid::StoreMovedRow(cellPoint + row, fixed != nullptr ? fixed + row : nullptr, sums,
                            move, hasLimit, limit, width, coords, normals);
      return;
    }
    // The row as the grid holds it after the iteration: the moved cells' targets as floats,
    // the others as they were.
    const int* movableRow = movable + row;
    grid::NextSmoothRow(movableRow, sums, move, hasLimit, limit, own, next, width, withNormal);
    if (!write) return;
    // The end of a run of iterations: every cell that may have moved in the run gets its
    // value (the fixed ones never move).
    if (withNormal) {
      grid::StoreGridRow(movableRow, width, next + 4 * W, next + 5 * W, next + 6 * W, normals);
    }
    grid::StoreGridRow(movableRow, width, next, next + W, next + 2 * W, coords);
  };
  grid::RunGridWindowIterations(cells, pass, iterationCount, workers > 1 ? &pool : nullptr,
                                  workers);
  if (withNormal) cells.WriteNormals(pointCloud);
  cells.WriteCoords(pointCloud);

  RIR_LOG(0) << "SmoothGridGeometry time: " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
