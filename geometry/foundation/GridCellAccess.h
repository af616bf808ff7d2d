#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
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
// True when the AVX-512 variants of some of them run (AVX2 in use, AVX-512F on this machine,
// ORVANE_GRID_NO_AVX512 not set); same operations in the same order again.
bool GridUseAvx512();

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
// Asks the caches for the points of a row (ids as for LoadGridRow) when they lie close
// together in the list, as the next row's points usually do: a row is loaded while others are
// being summed, too late for the hardware to find its stream on its own.
void PrefetchGridRow(const int* ids, int n, const Vector3f* list);
// list[ids[i]] = (x[i], y[i], z[i]) as floats where ids[i] >= 0.
void StoreGridRow(const int* ids, int n, const double* x, const double* y, const double* z,
                  Vector3f* list);

// out[i] = a[i] rounded to float (as the cloud's lists store it) where pick[i] != 0, b[i]
// elsewhere (pick entries 0 or ~0).
void PickGridRow(const std::uint64_t* pick, const double* a, const double* b, double* out, int n);

// Allocator of cache-line aligned arrays: rows that start on a line are read with whole-line
// loads.
template <class T>
struct GridLineAllocator {
  using value_type = T;
  GridLineAllocator() = default;
  template <class U>
  GridLineAllocator(const GridLineAllocator<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64)));
  }
  void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
  bool operator==(const GridLineAllocator&) const { return true; }
  bool operator!=(const GridLineAllocator&) const { return false; }
};
using GridLineVector = std::vector<double, GridLineAllocator<double>>;

// mask[i] = ~0 where ids[i] >= 0, 0 elsewhere.
void GridRowMask(const int* ids, int n, std::uint64_t* mask);

// Row bands and buffers of the separable (2w+1)-cell window smoothers. A pass works on
// `channels` doubles per cell, kept as dense rows (channel k of a row at k * width):
//   load(y, double* row)   fills the dense row y from the cloud (zeros for empty cells);
//   finish(y, double* sums, const double* own, const std::uint64_t* filled, double* next,
//          bool write)     gets the window sums of row y (channels rows of width, then one
//                          more row of scratch; all free to overwrite) and the dense row y as
//                          it was at the start of the iteration (filled: ~0 for the row's
//                          filled cells, 0 for the empty ones). With `next`, it writes there
//                          the dense row y as a load would give it after the iteration (every
//                          channel but the constant one); with `write`, it writes row y's
//                          results into the cloud: from `next` when given (every cell that
//                          may have changed in the run), else the cells the iteration moves.
// The column sum of a cell adds the cells y-w .. y+w of its column (top to bottom; zero for an
// empty cell), the window sum of a cell adds the column sums at linear cell indices c-w .. c+w
// (left to right), so the window runs on into the neighbouring rows at the grid's sides.
// A run does several iterations at once: each is a stage that takes its rows from the stage
// before as soon as they are done, so the cloud is read once and written once per run. A
// band's early stages also do the rows its later stages read from beyond the band, and every
// band reads the rows beyond it as they were at the start of the run (copied before the
// bands start), so the bands give the same results as one band over the whole grid. The
// constant channel (-1: none) does not change between iterations: its sums are taken once.
class GridWindowBands {
 public:
  // maxDepth: the most iterations per run; runs of several stages need cloud writes that a
  // load reads back as written (the float lists of a plain cloud).
  GridWindowBands(const GridCellAccess& cells, int w, int channels, int constantChannel,
                  int maxDepth, int bandCount);
  ~GridWindowBands();
  GridWindowBands(const GridWindowBands&) = delete;
  GridWindowBands& operator=(const GridWindowBands&) = delete;

  int BandCount() const { return static_cast<int>(mBands.size()); }
  int Depth() const { return mDepth; }
  // Copies the rows each band reads from beyond it for a run of `depth` stages; call before
  // every run.
  template <class Load>
  void LoadHalos(Load& load, int depth);
  // One run of `depth` stages (iterations) of band b.
  template <class Load, class Finish>
  void RunBand(int b, int depth, Load& load, Finish& finish);

 private:
  struct Band {
    int firstRow, endRow;             // output rows [firstRow, endRow)
    int haloBegin, haloEnd;           // rows of the current run's first stage
    GridLineVector halo;              // dense rows read from beyond the band
    GridLineVector input;             // per stage: ring of 2R+1 dense rows
    std::vector<const double*> inputRow;
    GridLineVector constant;          // ring of the constant channel's sums
    GridLineVector line;              // column sums along the window line: width + 2w
    std::vector<std::uint64_t> lineMask;
    GridLineVector sums;              // (channels + 1) x width
    GridLineVector next;              // the last stage's row after the iteration
    std::vector<const double*> rowPtr;
    std::vector<int> nextOut, avail;  // per stage: next output row, input rows present
  };
  template <class Finish>
  void Produce(Band& band, int depth, int k, int r, Finish& finish);
  const double* InputRow(const Band& band, int k, int y) const {
    return band.inputRow[static_cast<size_t>(k) * mRing + static_cast<size_t>(y % mRing)];
  }
  // The band buffers of the last window pass on this thread, reused by the next one.
  static thread_local std::vector<Band> tCache;
  const GridCellAccess& mCells;
  int mW, mChannels, mConstant, mWidth, mHeight, mReach, mR, mRing, mDepth, mConstantRing;
  size_t mRowSize;
  std::vector<Band> mBands;
};

template <class Load>
void GridWindowBands::LoadHalos(Load& load, int depth) {
  for (Band& band : mBands) {
    band.haloBegin = std::max(0, band.firstRow - depth * mR);
    band.haloEnd = std::min(mHeight, band.endRow + depth * mR);
    if (mBands.size() == 1) continue;
    int slot = 0;
    for (int y = band.haloBegin; y < band.haloEnd; ++y) {
      if (y >= band.firstRow && y < band.endRow) continue;
      load(y, band.halo.data() + static_cast<size_t>(slot++) * mRowSize);
    }
  }
}

template <class Finish>
void GridWindowBands::Produce(Band& band, int depth, int k, int r, Finish& finish) {
  const int W = mWidth;
  const long long cellCount = static_cast<long long>(W) * mHeight;
  const size_t lineSize = static_cast<size_t>(W) + 2 * static_cast<size_t>(mW);
  const long long lineStart = static_cast<long long>(r) * W - mW;
  const int* cellPoint = mCells.CellPointData();
  // The line holds the column sums at linear cells r*W - w .. r*W + W + w - 1.
  for (int j = 0; j < mW; ++j) {
    const long long c = lineStart + j;
    const long long e = lineStart + W + mW + j;
    band.lineMask[static_cast<size_t>(j)] = c >= 0 && cellPoint[c] >= 0 ? ~0ULL : 0;
    band.lineMask[static_cast<size_t>(W + mW + j)] = e < cellCount && cellPoint[e] >= 0 ? ~0ULL : 0;
  }
  GridRowMask(cellPoint + static_cast<size_t>(r) * W, W, band.lineMask.data() + mW);
  for (int ch = 0; ch < mChannels; ++ch) {
    double* sums = band.sums.data() + static_cast<size_t>(ch) * W;
    double* constant = band.constant.data() + static_cast<size_t>(r % mConstantRing) * W;
    if (ch == mConstant && k > 0) {
      std::copy(constant, constant + W, sums);
      continue;
    }
    double* line = band.line.data();
    size_t j = 0;
    while (j < lineSize) {
      const long long c = lineStart + static_cast<long long>(j);
      if (c < 0 || c >= cellCount) {
        line[j++] = 0;
        continue;
      }
      const int q = static_cast<int>(c / W);
      const size_t x = static_cast<size_t>(c - static_cast<long long>(q) * W);
      const size_t run = std::min(lineSize - j, static_cast<size_t>(W) - x);
      const int y0 = std::max(0, q - mW);
      const int y1 = std::min(mHeight - 1, q + mW);
      for (int y = y0; y <= y1; ++y) {
        band.rowPtr[static_cast<size_t>(y - y0)] =
            InputRow(band, k, y) + static_cast<size_t>(ch) * W + x;
      }
      SumGridRows(band.rowPtr.data(), y1 - y0 + 1, band.lineMask.data() + j, line + j,
                  static_cast<int>(run));
      j += run;
    }
    for (int d = 0; d <= 2 * mW; ++d) band.rowPtr[static_cast<size_t>(d)] = line + d;
    SumGridRows(band.rowPtr.data(), 2 * mW + 1, nullptr, sums, W);
    if (ch == mConstant) std::copy(sums, sums + W, constant);
  }
  const double* own = InputRow(band, k, r);
  if (k + 1 < depth) {
    // Row r of the next stage's input: the slot of a row that stage no longer reads.
    const size_t slot = static_cast<size_t>(k + 1) * mRing + static_cast<size_t>(r % mRing);
    double* next = band.input.data() + slot * mRowSize;
    finish(r, band.sums.data(), own, band.lineMask.data() + mW, next, false);
    band.inputRow[slot] = next;
    band.avail[static_cast<size_t>(k + 1)] = r + 1;
    return;
  }
  double* next = depth > 1 ? band.next.data() : nullptr;
  finish(r, band.sums.data(), own, band.lineMask.data() + mW, next, true);
}

template <class Load, class Finish>
void GridWindowBands::RunBand(int b, int depth, Load& load, Finish& finish) {
  Band& band = mBands[static_cast<size_t>(b)];
  // Stage k does the rows [lo(k), hi(k)); its input is the rows [lo(k) - R, hi(k) + R), the
  // output of stage k - 1 (the cloud and the halo for the first stage).
  auto lo = [&](int k) { return std::max(0, band.firstRow - (depth - 1 - k) * mR); };
  auto hi = [&](int k) { return std::min(mHeight, band.endRow + (depth - 1 - k) * mR); };
  for (int k = 0; k < depth; ++k) {
    band.nextOut[static_cast<size_t>(k)] = lo(k);
    band.avail[static_cast<size_t>(k)] = std::max(0, lo(k) - mR);
  }
  // Each stage takes as many rows as its input allows, the next stage right after each row
  // (so a ring slot is only refilled once no stage reads its row).
  auto pump = [&](auto& self, int k) -> void {
    const size_t s = static_cast<size_t>(k);
    const int inEnd = std::min(mHeight, hi(k) + mR);
    while (band.nextOut[s] < hi(k) &&
           (band.nextOut[s] + mR < band.avail[s] || band.avail[s] == inEnd)) {
      Produce(band, depth, k, band.nextOut[s]++, finish);
      if (k + 1 < depth) self(self, k + 1);
    }
  };
  int haloSlot = 0;
  for (int y = band.haloBegin; y < band.haloEnd; ++y) {
    const size_t slot = static_cast<size_t>(y % mRing);
    if (y >= band.firstRow && y < band.endRow) {
      double* row = band.input.data() + slot * mRowSize;
      load(y, row);
      band.inputRow[slot] = row;
    } else {
      band.inputRow[slot] = band.halo.data() + static_cast<size_t>(haloSlot++) * mRowSize;
    }
    band.avail[0] = y + 1;
    pump(pump, 0);
  }
}

// Runs `iterations` iterations of a window pass over the row bands, one band per worker of a
// pool made by the caller (null or a single band: on the calling thread), in runs of at most
// the bands' depth. The bands of one run work side by side; the next run starts when all
// have finished.
template <class Load, class Finish>
void RunGridWindowIterations(GridWindowBands& bands, ThreadPool* pool, int iterations,
                             Load& load, Finish& finish) {
  class BandTask : public TaskBase {
   public:
    BandTask(GridWindowBands* bands, int band, int depth, Load* load, Finish* finish)
        : TaskBase(TASK_WORK), mBands(bands), mBand(band), mDepth(depth), mLoad(load),
          mFinish(finish) {}
    int Run() override {
      mBands->RunBand(mBand, mDepth, *mLoad, *mFinish);
      return 0;
    }

   private:
    GridWindowBands* mBands;
    int mBand, mDepth;
    Load* mLoad;
    Finish* mFinish;
  };
  for (int done = 0; done < iterations;) {
    const int depth = std::min(bands.Depth(), iterations - done);
    done += depth;
    bands.LoadHalos(load, depth);
    if (pool == nullptr || bands.BandCount() == 1) {
      for (int b = 0; b < bands.BandCount(); ++b) bands.RunBand(b, depth, load, finish);
      continue;
    }
    for (int b = 0; b < bands.BandCount(); ++b) {
      // A band the pool cannot take runs here; the bands do not depend on each other.
      BandTask* task = new BandTask(&bands, b, depth, &load, &finish);
      if (pool->InsertTask(task) != 0) {
        delete task;
        bands.RunBand(b, depth, load, finish);
      }
    }
    pool->WaitUntilAllDone();
  }
}

}  // namespace RIR
