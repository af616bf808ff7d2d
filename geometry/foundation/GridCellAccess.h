#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/Vector.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace RIR {

// Read access to the cells of a grid cloud for the per-frame grid operations. A plain
// RIR::PointCloud (not a derived class) whose lists are consistent is read straight from its
// lists (no virtual call and no range check per cell); any other grid cloud is read through
// its interface. Both give the same
// values. Writes still go through the cloud's interface; they must not add or remove points
// while the access object is used.
class GridCellAccess {
 public:
  explicit GridCellAccess(const IGridPointCloud* cloud);

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  size_t CellCount() const { return mCellCount; }
  // Point id held by a cell index, -1 for an empty cell.
  int CellPoint(size_t cell) const { return mCellPoint[cell]; }
  int CellPoint(int x, int y) const {
    return mCellPoint[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(mWidth)];
  }
  // Cell index of a point.
  size_t PointCell(int id) const {
    return mPointCell != nullptr ? static_cast<size_t>(mPointCell[id]) : PointCellOfCloud(id);
  }
  Vector3 Coord(int id) const {
    return mCoords != nullptr ? mCoords[id].ToVector3() : mCloud->GetPointCoord(id);
  }
  // True when the cloud's lists are read directly: no access can throw.
  bool Direct() const { return mCoords != nullptr; }
  // The cloud's own lists on the direct path (null otherwise; normals also null without normals).
  const int* CellPointData() const { return mCellPoint; }
  const Vector3f* CoordData() const { return mCoords; }
  const Vector3f* NormalData() const { return mNormals; }
  // (0, 0, 0) while the cloud has no normals.
  Vector3 Normal(int id) const {
    if (!mHasNormal) return Vector3(0, 0, 0);
    return mNormals != nullptr ? mNormals[id].ToVector3() : mCloud->GetPointNormal(id);
  }

 private:
  size_t PointCellOfCloud(int id) const;

  const IGridPointCloud* mCloud;
  int mWidth;
  int mHeight;
  size_t mCellCount;
  bool mHasNormal;
  const int* mCellPoint;
  const int* mPointCell;
  const Vector3f* mCoords;
  const Vector3f* mNormals;
  std::vector<int> mOwnCellPoint;
};

// The hot loops of the grid operations have AVX2 variants, chosen at run time on x86-64 (the
// baseline build keeps SSE2). They do the same operations in the same order per cell (no
// fused multiply-add), so the results are the same either way.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define RIR_GRID_AVX2 1
#endif
// True when the AVX2 variants run on this machine (and ORVANE_GRID_NO_AVX2 is not set).
bool GridUseAvx2();

#ifdef RIR_GRID_AVX2
// a[i] * b[i] over cells i .. i + 3 of dense x, y, z rows, formed (ax bx + ay by) + az bz as
// the scalar dot product does.
__attribute__((target("avx2"))) inline __m256d DotRows4Avx2(const double* ax, const double* ay,
                                                             const double* az, const double* bx,
                                                             const double* by, const double* bz,
                                                             int i) {
  return _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(ax + i), _mm256_loadu_pd(bx + i)),
                    _mm256_mul_pd(_mm256_loadu_pd(ay + i), _mm256_loadu_pd(by + i))),
      _mm256_mul_pd(_mm256_loadu_pd(az + i), _mm256_loadu_pd(bz + i)));
}
#endif

// out[x] = (((0 + rows[0][x]) + rows[1][x]) + ...) + rows[count-1][x] for 0 <= x < n, each
// sum in that order; with a mask, out[x] = 0 where mask[x] == 0 (mask entries are 0 or ~0).
void SumGridRows(const double* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n);

// Vector3::Normalise on each (x[i], y[i], z[i]), in place; the measured lengths go into
// lengths[i] when given.
void NormaliseGridRows(double* x, double* y, double* z, int n, double* lengths = nullptr);

// Dense rows from a point list: x[i], y[i], z[i] = list[ids[i]] as doubles, +0 where
// ids[i] < 0; count[i] = 1 or 0 likewise when count is given.
void LoadGridRow(const int* ids, int n, const Vector3f* list, double* x, double* y, double* z,
                 double* count = nullptr);
// list[ids[i]] = (x[i], y[i], z[i]) as floats where ids[i] >= 0.
void StoreGridRow(const int* ids, int n, const double* x, const double* y, const double* z,
                  Vector3f* list);

// Row bands and buffers of the separable (2w+1)-cell window smoothers. A pass works on
// `channels` doubles per cell, kept as dense rows (channel k of a row at k * width):
//   load(y, double* row)   fills the dense row y from the cloud (zeros for empty cells);
//   finish(y, double* sums, const double* own)
//                          gets the window sums of row y (channels rows of width, then one
//                          more row of scratch; all free to overwrite) and the dense row y as it was at the
//                          start of the iteration, and writes row y's results into the cloud.
// The column sum of a cell adds the cells y-w .. y+w of its column (top to bottom; zero for an
// empty cell), the window sum of a cell adds the column sums at linear cell indices c-w .. c+w
// (left to right), so the window runs on into the neighbouring rows at the grid's sides.
// Bands stream their rows through a few buffered rows. A band reads the rows next to it as
// they were at the start of the iteration (copied before the bands start), so the bands give
// the same results as one band over the whole grid.
class GridWindowBands {
 public:
  GridWindowBands(const GridCellAccess& cells, int w, int channels, int bandCount);
  ~GridWindowBands();
  GridWindowBands(const GridWindowBands&) = delete;
  GridWindowBands& operator=(const GridWindowBands&) = delete;

  int BandCount() const { return static_cast<int>(mBands.size()); }
  // Copies the rows each band reads from its neighbours; call before every iteration.
  template <class Load>
  void LoadHalos(Load& load);
  // One iteration of band b.
  template <class Load, class Finish>
  void RunBand(int b, Load& load, Finish& finish);

 private:
  struct Band {
    int firstRow, endRow;             // output rows [firstRow, endRow)
    int haloBegin, haloEnd;           // rows read: [haloBegin, haloEnd)
    std::vector<double> halo;         // dense rows read from the neighbours
    std::vector<double> input;        // ring of 2w+1 dense rows
    std::vector<const double*> inputRow;
    std::vector<double> columns;      // ring of 2*reach+1 rows of column sums (as lines)
    std::vector<double> line;         // window line: channels x (width + 2w)
    std::vector<double> sums;         // (channels + 1) x width
    std::vector<std::uint64_t> mask;  // width
    std::vector<const double*> rowPtr;
  };
  // The band buffers of the last window pass on this thread, reused by the next one.
  static thread_local std::vector<Band> tCache;
  const GridCellAccess& mCells;
  int mW, mChannels, mWidth, mHeight, mReach;
  size_t mRowSize;
  std::vector<Band> mBands;
};

template <class Load>
void GridWindowBands::LoadHalos(Load& load) {
  for (Band& band : mBands) {
    int slot = 0;
    for (int y = band.haloBegin; y < band.haloEnd; ++y) {
      if (y >= band.firstRow && y < band.endRow) continue;
      load(y, band.halo.data() + static_cast<size_t>(slot++) * mRowSize);
    }
  }
}

template <class Load, class Finish>
void GridWindowBands::RunBand(int b, Load& load, Finish& finish) {
  Band& band = mBands[static_cast<size_t>(b)];
  const int W = mWidth;
  const int ring = 2 * mW + 1;
  const int columnRows = 2 * mReach + 1;
  const long long cellCount = static_cast<long long>(W) * mHeight;
  const size_t lineSize = static_cast<size_t>(W) + 2 * static_cast<size_t>(mW);
  const int sFirst = std::max(0, band.firstRow - mReach);
  const int sLast = std::min(mHeight - 1, band.endRow - 1 + mReach);
  int loadedEnd = std::max(0, sFirst - mW);
  int nextRow = band.firstRow;
  const int* cellPoint = mCells.CellPointData();
  for (int s = sFirst; s <= sLast; ++s) {
    // Column sums of row s, from the input rows s-w .. s+w.
    const int y0 = std::max(0, s - mW);
    const int y1 = std::min(mHeight - 1, s + mW);
    while (loadedEnd <= y1) {
      const int y = loadedEnd++;
      double* slot = band.input.data() + static_cast<size_t>(y % ring) * mRowSize;
      if (y >= band.firstRow && y < band.endRow) {
        load(y, slot);
        band.inputRow[static_cast<size_t>(y % ring)] = slot;
      } else {
        int index = 0;
        for (int h = band.haloBegin; h < y; ++h) {
          if (h < band.firstRow || h >= band.endRow) ++index;
        }
        band.inputRow[static_cast<size_t>(y % ring)] =
            band.halo.data() + static_cast<size_t>(index) * mRowSize;
      }
    }
    const int* cellRow = cellPoint + static_cast<size_t>(s) * W;
    for (int x = 0; x < W; ++x) band.mask[static_cast<size_t>(x)] = cellRow[x] >= 0 ? ~0ULL : 0;
    // Column sums are kept as window lines: channel k of ring row q at
    // columns + q * slot + k * lineSize, the cells from offset w on.
    const size_t slot = static_cast<size_t>(mChannels) * lineSize;
    double* colRow = band.columns.data() + static_cast<size_t>(s % columnRows) * slot + mW;
    const int count = y1 - y0 + 1;
    for (int k = 0; k < mChannels; ++k) {
      for (int j = 0; j < count; ++j) {
        band.rowPtr[static_cast<size_t>(j)] =
            band.inputRow[static_cast<size_t>((y0 + j) % ring)] + static_cast<size_t>(k) * W;
      }
      SumGridRows(band.rowPtr.data(), count, band.mask.data(), colRow + static_cast<size_t>(k) * lineSize,
                  W);
    }
    // Rows whose window reaches no further than the column rows computed so far.
    while (nextRow < band.endRow && (nextRow + mReach <= s || s == sLast)) {
      const int r = nextRow++;
      if (mReach == 1) {
        // The window runs into the neighbouring rows by at most a row: the line of row r is
        // its own column sums with the last w of row r - 1 before and the first w of row
        // r + 1 after them (zero beyond the grid).
        for (int k = 0; k < mChannels; ++k) {
          const size_t channel = static_cast<size_t>(k) * lineSize;
          double* line = band.columns.data() + static_cast<size_t>(r % columnRows) * slot + channel;
          if (r > 0) {
            const double* before =
                band.columns.data() + static_cast<size_t>((r - 1) % columnRows) * slot + channel;
            std::copy(before + W, before + W + mW, line);
          } else {
            std::fill(line, line + mW, 0.0);
          }
          if (r + 1 < mHeight) {
            const double* after =
                band.columns.data() + static_cast<size_t>((r + 1) % columnRows) * slot + channel;
            std::copy(after + mW, after + 2 * mW, line + mW + W);
          } else {
            std::fill(line + mW + W, line + 2 * mW + W, 0.0);
          }
          for (int d = 0; d <= 2 * mW; ++d) band.rowPtr[static_cast<size_t>(d)] = line + d;
          SumGridRows(band.rowPtr.data(), 2 * mW + 1, nullptr,
                      band.sums.data() + static_cast<size_t>(k) * W, W);
        }
        finish(r, band.sums.data(), band.inputRow[static_cast<size_t>(r % ring)]);
        continue;
      }
      const long long lineStart = static_cast<long long>(r) * W - mW;
      for (int k = 0; k < mChannels; ++k) {
        double* line = band.line.data() + static_cast<size_t>(k) * lineSize;
        size_t j = 0;
        while (j < lineSize) {
          const long long c = lineStart + static_cast<long long>(j);
          if (c < 0 || c >= cellCount) {
            line[j++] = 0;
            continue;
          }
          const long long q = c / W;
          const size_t x = static_cast<size_t>(c - q * W);
          const size_t run = std::min(lineSize - j, static_cast<size_t>(W) - x);
          const double* src = band.columns.data() + static_cast<size_t>(q % columnRows) * slot +
                              static_cast<size_t>(k) * lineSize + mW + x;
          std::copy(src, src + run, line + j);
          j += run;
        }
        for (int d = 0; d <= 2 * mW; ++d) band.rowPtr[static_cast<size_t>(d)] = line + d;
        SumGridRows(band.rowPtr.data(), 2 * mW + 1, nullptr,
                    band.sums.data() + static_cast<size_t>(k) * W, W);
      }
      finish(r, band.sums.data(), band.inputRow[static_cast<size_t>(r % ring)]);
    }
  }
}

// Runs `iterations` iterations of a window pass over the row bands, one band per worker of a
// pool made by the caller (null or a single band: on the calling thread). The bands of one
// iteration run side by side; the next iteration starts when all have finished.
template <class Load, class Finish>
void RunGridWindowIterations(GridWindowBands& bands, ThreadPool* pool, int iterations,
                             Load& load, Finish& finish) {
  class BandTask : public TaskBase {
   public:
    BandTask(GridWindowBands* bands, int band, Load* load, Finish* finish)
        : TaskBase(TASK_WORK), mBands(bands), mBand(band), mLoad(load), mFinish(finish) {}
    int Run() override {
      mBands->RunBand(mBand, *mLoad, *mFinish);
      return 0;
    }

   private:
    GridWindowBands* mBands;
    int mBand;
    Load* mLoad;
    Finish* mFinish;
  };
  for (int it = 0; it < iterations; ++it) {
    bands.LoadHalos(load);
    if (pool == nullptr || bands.BandCount() == 1) {
      for (int b = 0; b < bands.BandCount(); ++b) bands.RunBand(b, load, finish);
      continue;
    }
    for (int b = 0; b < bands.BandCount(); ++b) {
      // A band the pool cannot take runs here; the bands do not depend on each other.
      BandTask* task = new BandTask(&bands, b, &load, &finish);
      if (pool->InsertTask(task) != 0) {
        delete task;
        bands.RunBand(b, load, finish);
      }
    }
    pool->WaitUntilAllDone();
  }
}

}  // namespace RIR
