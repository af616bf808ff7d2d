#include "geometry/foundation/GridWindow.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/GridFrame.h"
#include "geometry/foundation/GridKernels.h"

namespace RIR::grid {

namespace {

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
template <class T>
using GridLineVector = std::vector<T, GridLineAllocator<T>>;

// Row bands and buffers of a window pass (see GridWindowPass), T the rows' values.
template <class T>
class GridWindowBands {
 public:
  // maxDepth: the most iterations per run; runs of several stages need cloud writes that a
  // load reads back as written (the grid's float lists).
  GridWindowBands(const GridFrame& cells, int w, int channels, int constantChannel, int maxDepth,
                  int bandCount);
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
    int firstRow, endRow;     // output rows [firstRow, endRow)
    int haloBegin, haloEnd;   // rows of the current run's first stage
    GridLineVector<T> halo;   // dense rows read from beyond the band
    GridLineVector<T> input;  // per stage: ring of 2R+1 dense rows
    std::vector<const T*> inputRow;
    GridLineVector<double> constant;  // ring of the constant channel's sums
    GridLineVector<double> line;      // column sums along the window line: width + 2w
    std::vector<std::uint64_t> lineMask;
    GridLineVector<double> sums;   // (channels + 1) x width
    GridLineVector<T> next;        // the last stage's row after the iteration
    std::vector<const T*> rowPtr;  // input rows of a column sum
    std::vector<const double*> linePtr;
    std::vector<int> nextOut, avail;  // per stage: next output row, input rows present
  };
  template <class Finish>
  void Produce(Band& band, int depth, int k, int r, Finish& finish);
  const T* InputRow(const Band& band, int k, int y) const {
    return band.inputRow[static_cast<size_t>(k) * mRing + static_cast<size_t>(y % mRing)];
  }
  const GridFrame& mCells;
  int mW, mChannels, mConstant, mWidth, mHeight, mReach, mR, mRing, mDepth, mConstantRing;
  size_t mRowSize;
  std::vector<Band> mBands;
};

template <class T>
template <class Load>
void GridWindowBands<T>::LoadHalos(Load& load, int depth) {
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

template <class T>
template <class Finish>
void GridWindowBands<T>::Produce(Band& band, int depth, int k, int r, Finish& finish) {
  const int W = mWidth;
  const long long cellCount = static_cast<long long>(W) * mHeight;
  const size_t lineSize = static_cast<size_t>(W) + 2 * static_cast<size_t>(mW);
  const long long lineStart = static_cast<long long>(r) * W - mW;
  const int* cellPoint = mCells.CellPoint();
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
    // Only the constant channel has a ring; without one its data() is null, and an offset
    // added to null is undefined.
    double* constant = ch == mConstant
                           ? band.constant.data() + static_cast<size_t>(r % mConstantRing) * W
                           : nullptr;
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
    for (int d = 0; d <= 2 * mW; ++d) band.linePtr[static_cast<size_t>(d)] = line + d;
    SumGridRows(band.linePtr.data(), 2 * mW + 1, nullptr, sums, W);
    if (ch == mConstant) std::copy(sums, sums + W, constant);
  }
  const T* own = InputRow(band, k, r);
  if (k + 1 < depth) {
    // Row r of the next stage's input: the slot of a row that stage no longer reads.
    const size_t slot = static_cast<size_t>(k + 1) * mRing + static_cast<size_t>(r % mRing);
    T* next = band.input.data() + slot * mRowSize;
    finish(r, band.sums.data(), own, band.lineMask.data() + mW, next, false);
    band.inputRow[slot] = next;
    band.avail[static_cast<size_t>(k + 1)] = r + 1;
    return;
  }
  T* next = depth > 1 ? band.next.data() : nullptr;
  finish(r, band.sums.data(), own, band.lineMask.data() + mW, next, true);
}

template <class T>
template <class Load, class Finish>
void GridWindowBands<T>::RunBand(int b, int depth, Load& load, Finish& finish) {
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
      T* row = band.input.data() + slot * mRowSize;
      load(y, row);
      band.inputRow[slot] = row;
    } else {
      band.inputRow[slot] = band.halo.data() + static_cast<size_t>(haloSlot++) * mRowSize;
    }
    band.avail[0] = y + 1;
    pump(pump, 0);
  }
}

template <class T>
GridWindowBands<T>::GridWindowBands(const GridFrame& cells, int w, int channels,
                                    int constantChannel, int maxDepth, int bandCount)
    : mCells(cells),
      mW(w),
      mChannels(channels),
      mConstant(constantChannel),
      mWidth(cells.Width()),
      mHeight(cells.Height()),
      mReach(static_cast<int>((static_cast<long long>(w) + cells.Width() - 1) / cells.Width())),
      mR(w + mReach),
      mRing(2 * mR + 1),
      mDepth(1),
      mConstantRing(1),
      mRowSize(static_cast<size_t>(channels) * static_cast<size_t>(cells.Width())) {
  const int n = std::max(1, std::min(bandCount, mHeight));
  // Deeper runs keep more rings in the caches; with several bands, a band's early stages
  // also do the rows its neighbours' later stages need, depth * R rows per side and stage.
  mDepth = std::max(1, std::min(maxDepth, 4));
  if (n > 1) mDepth = std::max(1, std::min(mDepth, (mHeight / n) / (4 * mR)));
  mConstantRing = mDepth * mR + 1;
  mBands.resize(static_cast<size_t>(n));
  const size_t lineSize = static_cast<size_t>(mWidth) + 2 * static_cast<size_t>(w);
  for (int b = 0; b < n; ++b) {
    Band& band = mBands[static_cast<size_t>(b)];
    band.firstRow = static_cast<int>(static_cast<long long>(mHeight) * b / n);
    band.endRow = static_cast<int>(static_cast<long long>(mHeight) * (b + 1) / n);
    band.haloBegin = band.firstRow;
    band.haloEnd = band.endRow;
    band.halo.resize(n > 1 ? static_cast<size_t>(2 * mDepth * mR) * mRowSize : 0);
    band.input.resize(static_cast<size_t>(mDepth) * mRing * mRowSize);
    band.inputRow.assign(static_cast<size_t>(mDepth) * mRing, nullptr);
    band.constant.resize(mConstant >= 0 ? static_cast<size_t>(mConstantRing) * mWidth : 0);
    band.line.resize(lineSize);
    band.lineMask.resize(lineSize);
    band.sums.resize(mRowSize + static_cast<size_t>(mWidth));
    band.next.resize(mDepth > 1 ? mRowSize : 0);
    band.rowPtr.resize(static_cast<size_t>(2 * w + 1));
    band.linePtr.resize(static_cast<size_t>(2 * w + 1));
    band.nextOut.resize(static_cast<size_t>(mDepth));
    band.avail.resize(static_cast<size_t>(mDepth));
  }
}

// The bands of one run go to whoever is free first: on a busy machine a woken worker may wait
// behind another thread for a while, and the caller, which is running anyway, takes its band
// meanwhile. The next run starts when all bands have finished.
template <class Bands, class Load, class Finish>
void RunIterations(Bands& bands, ThreadPool* pool, int iterations, Load& load, Finish& finish) {
  for (int done = 0; done < iterations;) {
    const int depth = std::min(bands.Depth(), iterations - done);
    done += depth;
    bands.LoadHalos(load, depth);
    if (pool == nullptr || bands.BandCount() == 1) {
      for (int b = 0; b < bands.BandCount(); ++b) bands.RunBand(b, depth, load, finish);
      continue;
    }
    ParallelFor(pool, bands.BandCount() - 1, bands.BandCount(), 1, [&](int b, int) {
      bands.RunBand(b, depth, load, finish);
      return 0;
    });
  }
}

}  // namespace

void RunGridWindowIterations(const GridFrame& grid, const GridWindowPass& pass, int iterations,
                             ThreadPool* pool, int bandCount) {
  GridWindowBands<float> bands(grid, pass.w, pass.channels, pass.constantChannel, iterations,
                               pool != nullptr ? bandCount : 1);
  auto load = [&](int y, float* row) { pass.load(y, row); };
  auto finish = [&](int y, double* sums, const float* own, const std::uint64_t* filled, float* next,
                    bool write) { pass.finish(y, sums, own, filled, next, write); };
  RunIterations(bands, pool, iterations, load, finish);
}

}  // namespace RIR::grid
