#include "geometry/foundation/GridBoundary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/GridFrame.h"
#include "geometry/foundation/GridKernels.h"

namespace RIR {

namespace {

using grid::GridFrame;
using grid::LoadGridRow;

// visit[i] = 1 when cell a[i] or b[i] of two dense coordinate rows is empty or their points are
// at least sqrt(threshold) apart: the pairs the boundary passes have to look at. A pair of
// filled cells with visit 1 is a gap.
void GapRow(const int* aIds, const int* bIds, const double* a, const double* b, size_t stride,
            int n, double threshold, unsigned char* visit) {
  grid::SplitPairRow(grid::GridPairTest::kPointsApart, aIds, bIds, a, b, stride, n,
                       threshold, visit);
}

// The first i >= from with visit[i] != 0, or n; eight flags at a time.
int NextVisit(const unsigned char* visit, int from, int n) {
  int i = from;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, visit + i, sizeof(word));
    if (word != 0) break;
    i += 8;
  }
  while (i < n && visit[i] == 0) ++i;
  return i;
}

// The input checks of DetectGridBoundary.
int BoundaryChecks(const IGridPointCloud* pointCloud, int boundarySize) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "DetectGridBoundary: invalid input pointCloud == NULL";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount < 1) {
    RIR_LOG(1) << "DetectGridBoundary: there is no valid grid point " << pointCount;
    return -2;
  }
  if (boundarySize < 1) {
    RIR_LOG(1) << "DetectGridBoundary: invalid boundarySize " << boundarySize;
    return -2;
  }
  // Without grid maps every cell look-up below would throw.
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "DetectGridBoundary: pointCloud has no grid topology";
    return -2;
  }
  return 0;
}

// The density the gap test uses.
int BoundaryDensity(const IGridPointCloud* pointCloud, double& density) {
  const int res = CalculateGridDensity(pointCloud, density);
  if (res != 0) {
    RIR_LOG(1) << "DetectGridBoundary: CalculateGridDensity failed " << res;
  }
  return res;
}

void LogBoundaryTime(double startTime) {
  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "DetectGridBoundary time: " << elapsed;
    }
  }
}

// Rows [r0, r1) of DetectGridBoundaryCells and their work rows (sized by the caller: the
// workers do not allocate).
struct BoundaryBand {
  int r0 = 0, r1 = 0;
  std::vector<double> dense;         // 2 dense coordinate rows
  std::vector<unsigned char> visit;  // 1 row of pair flags
  std::vector<char> own, next;       // marks of the rows [r0 - rings, r1 + rings)
};

// The boundary cells of band.r0 .. band.r1 - 1 of a grid into marks: the cells
// of the rows up to `rings` rows beyond are marked first (a filled cell with an empty
// neighbour or a gap to one), then widened ring by ring through filled cells; the band's own
// rows are then exact. Same tests as DetectGridBoundary, so the same set.
// A band's two dense rows, by grid row parity: the row a band works on and the one it pairs
// with.
struct BandRows {
  const GridFrame& cells;
  double* dense;
  double* Row(int y) const {
    return dense + static_cast<size_t>(y & 1) * 3 * static_cast<size_t>(cells.Width());
  }
  void Load(int y) const {
    const size_t W = static_cast<size_t>(cells.Width());
    double* d = Row(y);
    LoadGridRow(cells.CellPoint() + static_cast<size_t>(y) * W, cells.Width(),
                cells.Coords(), d, d + W, d + 2 * W);
  }
};

void MarkBoundaryBand(const GridFrame& cells, double gapThreshold, int rings,
                      BoundaryBand& band, char* marks) {
  const int width = cells.Width();
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(width);
  const int w0 = std::max(0, band.r0 - rings);
  const int w1 = std::min(height, band.r1 + rings);
  const size_t rows = static_cast<size_t>(w1 - w0);
  std::fill(band.own.begin(), band.own.begin() + static_cast<std::ptrdiff_t>(rows * W), 0);
  const int* cellPoint = cells.CellPoint();
  unsigned char* visit = band.visit.data();
  const BandRows pair{cells, band.dense.data()};
  auto denseRow = [&pair](int y) { return pair.Row(y); };
  auto load = [&pair](int y) { pair.Load(y); };
  auto ownRow = [&](int y) {
    return y >= w0 && y < w1 ? band.own.data() + static_cast<size_t>(y - w0) * W : nullptr;
  };
  // Rows y in [w0 - 1, w1] with their pairs: both cells of a pair that needs a visit are
  // marked where filled.
  const int yFirst = std::max(0, w0 - 1);
  const int yEnd = std::min(height, w1 + 1);
  load(yFirst);
  for (int y = yFirst; y < yEnd; ++y) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    const double* here = denseRow(y);
    char* m = ownRow(y);
    if (m != nullptr) {
      GapRow(ids, ids + 1, here, here + 1, W, width - 1, gapThreshold, visit);
      for (size_t x = 0; x + 1 < W; ++x) {
        if (!visit[x]) continue;
        m[x] = static_cast<char>(m[x] | (ids[x] >= 0));
        m[x + 1] = static_cast<char>(m[x + 1] | (ids[x + 1] >= 0));
      }
    }
    if (y + 1 >= yEnd) break;
    load(y + 1);
    const double* up = denseRow(y + 1);
    GapRow(ids, ids + W, here, up, W, width, gapThreshold, visit);
    char* mUp = ownRow(y + 1);
    for (size_t x = 0; x < W; ++x) {
      if (!visit[x]) continue;
      if (m != nullptr) m[x] = static_cast<char>(m[x] | (ids[x] >= 0));
      if (mUp != nullptr) mUp[x] = static_cast<char>(mUp[x] | (ids[x + W] >= 0));
    }
  }
  // Rings: filled 4-neighbours of marked cells, one ring per pass.
  for (int r = 0; r < rings; ++r) {
    for (size_t y = 0; y < rows; ++y) {
      const char* m = band.own.data() + y * W;
      // The row below through a pointer of its own: m[x - W] adds a size_t offset that wrapped
      // round, which is undefined although the sum lands in the row.
      const char* below = y > 0 ? m - W : nullptr;
      const int* ids = cellPoint + (static_cast<size_t>(w0) + y) * W;
      char* n = band.next.data() + y * W;
      for (size_t x = 0; x < W; ++x) {
        char v = m[x];
        if (x > 0) v = static_cast<char>(v | m[x - 1]);
        if (x + 1 < W) v = static_cast<char>(v | m[x + 1]);
        if (below != nullptr) v = static_cast<char>(v | below[x]);
        if (y + 1 < rows) v = static_cast<char>(v | m[x + W]);
        n[x] = static_cast<char>(v & (ids[x] >= 0));
      }
    }
    band.own.swap(band.next);
  }
  std::copy(band.own.data() + static_cast<size_t>(band.r0 - w0) * W,
            band.own.data() + static_cast<size_t>(band.r1 - w0) * W,
            marks + static_cast<size_t>(band.r0) * W);
}

// The pair flags of DetectGridBoundary's two passes:
// across[x * column + y] for the pair (x, x + 1) of row y (0 in the last column; column:
// the height rounded up to whole cache lines),
// upward[y * width + x] for the pair of rows y, y + 1 at x (0 in the last row): 1 where the
// pair has an empty cell or a gap. marked: the cells the passes report.
struct BoundaryPairs {
  const GridFrame* cells;
  double gapThreshold;
  unsigned char* across;
  size_t column;
  unsigned char* upward;
  char* marked;
};

void BoundaryPairsBand(const BoundaryPairs& p, BoundaryBand& band) {
  const GridFrame& cells = *p.cells;
  const int width = cells.Width();
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(width);
  const size_t C = p.column;
  const int* cellPoint = cells.CellPoint();
  unsigned char* visit = band.visit.data();
  const BandRows pair{cells, band.dense.data()};
  auto denseRow = [&pair](int y) { return pair.Row(y); };
  auto load = [&pair](int y) { pair.Load(y); };
  if (band.r0 >= band.r1) return;
  load(band.r0);
  for (int y = band.r0; y < band.r1; ++y) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    const double* here = denseRow(y);
    GapRow(ids, ids + 1, here, here + 1, W, width - 1, p.gapThreshold, visit);
    visit[W - 1] = 0;
    for (size_t x = 0; x < W; ++x) p.across[x * C + static_cast<size_t>(y)] = visit[x];
    unsigned char* up = p.upward + static_cast<size_t>(y) * W;
    if (y + 1 < height) {
      load(y + 1);
      const double* above = denseRow(y + 1);
      GapRow(ids, ids + W, here, above, W, width, p.gapThreshold, up);
    } else {
      std::fill(up, up + W, 0);
    }
  }
  // The reported cells: filled cells with a flagged pair. The pairs below the band's first
  // row belong to the band before it; they are tested again here.
  if (band.r0 > 0) {
    const int y = band.r0 - 1;
    load(y);
    load(band.r0);
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    const double* low = denseRow(y);
    const double* high = denseRow(band.r0);
    GapRow(ids, ids + W, low, high, W, width, p.gapThreshold, visit);
  }
  for (int y = band.r0; y < band.r1; ++y) {
    const size_t row = static_cast<size_t>(y) * W;
    const unsigned char* up = p.upward + row;
    const unsigned char* down = y == band.r0 ? (y > 0 ? visit : nullptr) : up - W;
    for (size_t x = 0; x < W; ++x) {
      const bool flagged = p.across[x * C + static_cast<size_t>(y)] ||
                           (x > 0 && p.across[(x - 1) * C + static_cast<size_t>(y)]) || up[x] ||
                           (down != nullptr && down[x]);
      p.marked[row + x] = static_cast<char>(flagged && cellPoint[row + x] >= 0);
    }
  }
}

}  // namespace

int DetectGridBoundaryCells(const IGridPointCloud* pointCloud, int boundarySize,
                            ThreadPool* pool, int bandCount, std::vector<char>& cellMarks) {
  int res = BoundaryChecks(pointCloud, boundarySize);
  if (res != 0) return res;
  const GridFrame cells(pointCloud);
  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  double density = 0;
  res = BoundaryDensity(pointCloud, density);
  if (res != 0) return res;
  cellMarks.resize(cells.CellCount());
  const double gapDist = 8.0 * density;
  const double gapThreshold = gapDist * gapDist;
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(cells.Width());
  const int rings = boundarySize - 1;
  bandCount = pool != nullptr ? std::max(1, std::min(bandCount, height)) : 1;
  std::vector<BoundaryBand> bands;
  if (bands.size() < static_cast<size_t>(bandCount)) bands.resize(static_cast<size_t>(bandCount));
  for (int b = 0; b < bandCount; ++b) {
    BoundaryBand& band = bands[static_cast<size_t>(b)];
    band.r0 = static_cast<int>(static_cast<long long>(height) * b / bandCount);
    band.r1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / bandCount);
    const size_t rows = static_cast<size_t>(std::min(height, band.r1 + rings) -
                                            std::max(0, band.r0 - rings));
    band.dense.resize(6 * W);
    band.visit.resize(W);
    if (band.own.size() < rows * W) band.own.resize(rows * W);
    if (rings > 0 && band.next.size() < rows * W) band.next.resize(rows * W);
    // The ring passes swap the two; both are large enough for either role.
    if (rings > 0) band.own.resize(std::max(band.own.size(), band.next.size()));
    if (rings > 0) band.next.resize(band.own.size());
  }
  // The caller takes bands as well instead of waiting for the workers to wake.
  ParallelFor(pool, bandCount - 1, bandCount, 1, [&](int b, int) {
    MarkBoundaryBand(cells, gapThreshold, rings, bands[static_cast<size_t>(b)],
                     cellMarks.data());
    return 0;
  });
  LogBoundaryTime(startTime);
  return 0;
}

int DetectGridBoundary(const IGridPointCloud* pointCloud, int boundarySize,
                       std::vector<int>& boundaryIds) {
  int res = BoundaryChecks(pointCloud, boundarySize);
  if (res != 0) return res;
  const GridFrame cells(pointCloud);
  // The pair tests run in row bands on workers, started here so that they wake while the
  // density is measured, and on the caller, which takes bands as well
  // (one worker fewer to start).
  ThreadPool pool;
  const int threads = GetThreadCount();
  const int participants = threads > 1 && cells.Height() >= 2 * threads
                               ? pool.Init(threads - 1) + 1
                               : 1;
  // On tall grids several bands per thread, taken in turn, so that a worker that starts late
  // takes fewer; their rows are whole blocks of 64, so that no cache line of the
  // column-major pair flags is written by two bands. Else one band per thread.
  int bandCount = participants;
  int bandRows = 0;
  if (participants > 1 && cells.Height() >= 128 * participants) {
    const int share = (cells.Height() + 4 * participants - 1) / (4 * participants);
    bandRows = (share + 63) / 64 * 64;
    bandCount = (cells.Height() + bandRows - 1) / bandRows;
  }
  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  double density = 0;
  res = BoundaryDensity(pointCloud, density);
  if (res != 0) return res;

  boundaryIds.clear();
  const int width = cells.Width();
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(width);
  const size_t H = static_cast<size_t>(height);
  const size_t C = (H + 63) / 64 * 64;  // the across column: whole cache lines
  // Work arrays of the call, each written before it is read (no zero fill).
  std::unique_ptr<char[]> marked(new char[cells.CellCount()]);
  const double gapDist = 8.0 * density;
  const double gapThreshold = gapDist * gapDist;
  const int* cellPoint = cells.CellPoint();
  // The pairs that need a visit (an empty cell or a gap) and the cells the two passes
  // report, from the bands; then the reports in the passes' order.
  std::unique_ptr<unsigned char[]> acrossStore(new unsigned char[W * C + 64]);
  std::unique_ptr<unsigned char[]> upward(new unsigned char[cells.CellCount()]);
  std::vector<BoundaryBand> bands;
  // The across columns start on cache lines.
  unsigned char* across =
      acrossStore.get() + (64 - reinterpret_cast<std::uintptr_t>(acrossStore.get()) % 64) % 64;
  if (bands.size() < static_cast<size_t>(bandCount)) bands.resize(static_cast<size_t>(bandCount));
  BoundaryPairs pairs{&cells, gapThreshold, across, C, upward.get(), marked.get()};
  for (int b = 0; b < bandCount; ++b) {
    BoundaryBand& band = bands[static_cast<size_t>(b)];
    if (bandRows > 0) {
      band.r0 = b * bandRows;
      band.r1 = std::min(height, band.r0 + bandRows);
    } else {
      band.r0 = static_cast<int>(static_cast<long long>(height) * b / bandCount);
      band.r1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / bandCount);
    }
    band.dense.resize(6 * W);
    band.visit.resize(W);
  }
  // Bands of rows on the workers and the caller.
  ParallelFor(&pool, participants - 1, bandCount, 1, [&](int b, int) {
    BoundaryPairsBand(pairs, bands[static_cast<size_t>(b)]);
    return 0;
  });
  // Horizontal pairs, reported column by column (x outer, y inner): the right cell, then
  // the left one unless the pair before it in the row reported it already.
  for (size_t x = 0; x + 1 < W; ++x) {
    const unsigned char* column = across + x * C;
    const unsigned char* before = x > 0 ? column - C : nullptr;
    for (int y = NextVisit(column, 0, height); y < height; y = NextVisit(column, y + 1, height)) {
      const size_t left = static_cast<size_t>(y) * W + x;
      if (cellPoint[left + 1] >= 0) boundaryIds.push_back(cellPoint[left + 1]);
      if (cellPoint[left] >= 0 && !(before != nullptr && before[y])) {
        boundaryIds.push_back(cellPoint[left]);
      }
    }
  }
  // Vertical pairs row by row: the upper cell, then the lower one, each unless reported
  // already (by a horizontal pair, or as the upper cell of the pair below).
  auto reportedAcross = [&](size_t c, size_t x) {
    const size_t y = c / W;
    return across[x * C + y] != 0 || (x > 0 && across[(x - 1) * C + y] != 0);
  };
  for (size_t y = 0; y + 1 < H; ++y) {
    const unsigned char* up = upward.get() + y * W;
    const unsigned char* down = y > 0 ? up - W : nullptr;
    for (int xi = NextVisit(up, 0, width); xi < width; xi = NextVisit(up, xi + 1, width)) {
      const size_t x = static_cast<size_t>(xi);
      const size_t low = y * W + x;
      const size_t high = low + W;
      if (cellPoint[high] >= 0 && !reportedAcross(high, x)) boundaryIds.push_back(cellPoint[high]);
      if (cellPoint[low] >= 0 && !reportedAcross(low, x) && !(down != nullptr && down[x])) {
        boundaryIds.push_back(cellPoint[low]);
      }
    }
  }

  if (boundarySize > 1) {
    std::vector<int> frontier = boundaryIds;
    std::vector<int> ring;
    static const int kOffsets[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    for (int r = 1; r < boundarySize && !frontier.empty(); ++r) {
      ring.clear();
      for (int id : frontier) {
        const size_t cell = cells.PointCell(id);
        const int x = static_cast<int>(cell % width);
        const int y = static_cast<int>(cell / width);
        for (const auto& o : kOffsets) {
          const int nx = x + o[0];
          const int ny = y + o[1];
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
          const size_t nc = static_cast<size_t>(nx) + static_cast<size_t>(ny) * width;
          const int nid = cells.CellPoint(nc);
          if (nid < 0 || marked[nc]) continue;
          marked[nc] = 1;
          ring.push_back(nid);
        }
      }
      boundaryIds.insert(boundaryIds.end(), ring.begin(), ring.end());
      frontier.swap(ring);
    }
  }

  LogBoundaryTime(startTime);
  return 0;
}

}  // namespace RIR
