#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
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

namespace grid_lanes {

// Row kernels written once with the compiler's vector types, N doubles a vector (GridVector
// for other elements, through a class template so that the compiler checks its uses once N is
// known), and inlined into thin wrappers whose target gives the width of the code (SSE2, AVX2,
// AVX-512). Every width does the same operations in the same order per cell as the scalar
// loops (no fused multiply-add), so every path gives the same results. Vectors pass by
// reference only: by value their ABI would depend on the target.
template <class E, int N>
struct GridVector {
  typedef E Type __attribute__((vector_size(N * sizeof(E))));
};
template <int N>
struct GridLanes {
  typedef typename GridVector<double, N>::Type V;
  typedef typename GridVector<std::int64_t, N>::Type M;
};

// f(0), f(1), ..., f(K - 1), written out: a loop unrolled by the compiler would address the
// rows through one register per vector instead of one base and offsets.
template <class F, int... k>
__attribute__((always_inline)) inline void EachOfImpl(F& f, std::integer_sequence<int, k...>) {
  (f(k), ...);
}
template <int K, class F>
__attribute__((always_inline)) inline void EachOf(F&& f) {
  EachOfImpl(f, std::make_integer_sequence<int, K>());
}

template <class V, class T>
__attribute__((always_inline)) inline void LoadLanes(V& v, const T* p) {
  std::memcpy(&v, p, sizeof(v));
}
template <class V, class T>
__attribute__((always_inline)) inline void StoreLanes(T* p, const V& v) {
  std::memcpy(p, &v, sizeof(v));
}

// What GCC 12 makes no single instruction of in the generic vector forms (square roots, and
// float <-> double conversions, which it splits in halves), one function per width. They
// cannot be always_inline (the templates that call them have no target): the wrappers are
// flatten instead, which inlines them once the template sits in the wrapper.
//   SqrtLanes(v):          v = sqrt(v) lane by lane;
//   WidenLanes(v, p):      v = the N floats at p as doubles;
//   RoundLanes(v):         v = v rounded to float and back.
#ifdef __SSE2__
inline void SqrtLanes(GridLanes<2>::V& v) { v = _mm_sqrt_pd(v); }
inline void WidenLanes(GridLanes<2>::V& v, const float* p) {
  v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void RoundLanes(GridLanes<2>::V& v) { v = _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
#endif
#ifdef RIR_GRID_AVX2
__attribute__((target("avx2"))) inline void SqrtLanes(GridLanes<4>::V& v) {
  v = _mm256_sqrt_pd(v);
}
__attribute__((target("avx2"))) inline void WidenLanes(GridLanes<4>::V& v, const float* p) {
  v = _mm256_cvtps_pd(_mm_loadu_ps(p));
}
__attribute__((target("avx2"))) inline void RoundLanes(GridLanes<4>::V& v) {
  v = _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}
// maskz forms with every lane set: GCC 12's plain forms warn of undefined inputs.
__attribute__((target("avx512f"))) inline void SqrtLanes(GridLanes<8>::V& v) {
  v = _mm512_maskz_sqrt_pd(0xFF, v);
}
__attribute__((target("avx512f"))) inline void WidenLanes(GridLanes<8>::V& v, const float* p) {
  v = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p));
}
__attribute__((target("avx512f"))) inline void RoundLanes(GridLanes<8>::V& v) {
  v = _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, v));
}
#endif
template <class V>
__attribute__((always_inline)) inline void WidenLanes(V& v, const double* p) {
  LoadLanes(v, p);
}
// The generic form, for the widths without one of the above.
template <class V>
__attribute__((always_inline)) inline void WidenLanes(V& v, const float* p) {
  typedef float F __attribute__((vector_size(sizeof(V) / 2)));
  F f;
  LoadLanes(f, p);
  v = __builtin_convertvector(f, V);
}

}  // namespace grid_lanes

#ifdef RIR_GRID_AVX2
// Four (x, y, z) floats written interleaved, as four Vector3f, from three rows of four.
__attribute__((target("avx2"))) inline void StoreInterleavedAvx2(float* out, __m128 x, __m128 y,
                                                                 __m128 z) {
  const __m128 xy01 = _mm_unpacklo_ps(x, y);  // x0 y0 x1 y1
  const __m128 xy23 = _mm_unpackhi_ps(x, y);  // x2 y2 x3 y3
  const __m128 z0x1 = _mm_shuffle_ps(z, xy01, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 y1z1 = _mm_shuffle_ps(xy01, z, _MM_SHUFFLE(1, 1, 3, 3));
  const __m128 z2x3 = _mm_shuffle_ps(z, xy23, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 y3z3 = _mm_shuffle_ps(xy23, z, _MM_SHUFFLE(3, 3, 3, 3));
  _mm_storeu_ps(out, _mm_shuffle_ps(xy01, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));
  _mm_storeu_ps(out + 4, _mm_shuffle_ps(y1z1, xy23, _MM_SHUFFLE(1, 0, 2, 0)));
  _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));
}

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

// As above over float rows; the sums are doubles, formed in the same order.
void SumGridRows(const float* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n);

// Vector3::Normalise on each (x[i], y[i], z[i]), in place; the measured lengths go into
// lengths[i] when given.
void NormaliseGridRows(double* x, double* y, double* z, int n, double* lengths = nullptr);

// Dense rows from a point list: x[i], y[i], z[i] = list[ids[i]] as doubles, +0 where
// ids[i] < 0; count[i] = 1 or 0 likewise when count is given.
void LoadGridRow(const int* ids, int n, const Vector3f* list, double* x, double* y, double* z,
                 double* count = nullptr);
// As above into float rows (no conversion).
void LoadGridRow(const int* ids, int n, const Vector3f* list, float* x, float* y, float* z,
                 float* count = nullptr);
// Asks the caches for the points of a row (ids as for LoadGridRow) when they lie close
// together in the list, as the next row's points usually do: a row is loaded while others are
// being summed, too late for the hardware to find its stream on its own.
void PrefetchGridRow(const int* ids, int n, const Vector3f* list);
// list[ids[i]] = (x[i], y[i], z[i]) as floats where ids[i] >= 0.
void StoreGridRow(const int* ids, int n, const double* x, const double* y, const double* z,
                  Vector3f* list);
// As above from float rows.
void StoreGridRow(const int* ids, int n, const float* x, const float* y, const float* z,
                  Vector3f* list);

// out[i] = a[i] rounded to float (as the cloud's lists store it) where pick[i] != 0, b[i]
// elsewhere (pick entries 0 or ~0).
void PickGridRow(const std::uint64_t* pick, const double* a, const double* b, double* out, int n);
void PickGridRow(const std::uint64_t* pick, const double* a, const float* b, float* out, int n);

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

// mask[i] = ~0 where ids[i] >= 0, 0 elsewhere.
void GridRowMask(const int* ids, int n, std::uint64_t* mask);

// Row bands and buffers of the separable (2w+1)-cell window smoothers. A pass works on
// `channels` values per cell, kept as dense rows of T (channel k of a row at k * width):
// floats where the cloud's values are floats (half the cache space of doubles), else doubles;
// the sums are doubles either way.
//   load(y, T* row)        fills the dense row y from the cloud (zeros for empty cells);
//   finish(y, double* sums, const T* own, const std::uint64_t* filled, T* next, bool write)
//                          gets the window sums of row y (channels rows of width, then one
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
template <class T>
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
    GridLineVector<T> halo;              // dense rows read from beyond the band
    GridLineVector<T> input;             // per stage: ring of 2R+1 dense rows
    std::vector<const T*> inputRow;
    GridLineVector<double> constant;          // ring of the constant channel's sums
    GridLineVector<double> line;              // column sums along the window line: width + 2w
    std::vector<std::uint64_t> lineMask;
    GridLineVector<double> sums;              // (channels + 1) x width
    GridLineVector<T> next;              // the last stage's row after the iteration
    std::vector<const T*> rowPtr;    // input rows of a column sum
    std::vector<const double*> linePtr;
    std::vector<int> nextOut, avail;  // per stage: next output row, input rows present
  };
  template <class Finish>
  void Produce(Band& band, int depth, int k, int r, Finish& finish);
  const T* InputRow(const Band& band, int k, int y) const {
    return band.inputRow[static_cast<size_t>(k) * mRing + static_cast<size_t>(y % mRing)];
  }
  // The band buffers of the last window pass on this thread, reused by the next one.
  static thread_local std::vector<Band> tCache;
  const GridCellAccess& mCells;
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
GridWindowBands<T>::GridWindowBands(const GridCellAccess& cells, int w, int channels,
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
  // Buffers of the previous pass on this thread: reused without new page faults.
  mBands.swap(tCache);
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

template <class T>
GridWindowBands<T>::~GridWindowBands() {
  if (tCache.size() < mBands.size()) mBands.swap(tCache);
}

template <class T>
thread_local std::vector<typename GridWindowBands<T>::Band> GridWindowBands<T>::tCache;

// Runs `iterations` iterations of a window pass over the row bands, in runs of at most the
// bands' depth, on the workers of a pool made by the caller and on the caller itself (null
// pool or a single band: on the caller alone). The bands of one run go to whoever is free
// first: on a busy machine a woken worker may wait behind another thread for a while, and
// the caller, which is running anyway, takes its band meanwhile. The next run starts when all
// bands have finished.
template <class Bands, class Load, class Finish>
void RunGridWindowIterations(Bands& bands, ThreadPool* pool, int iterations, Load& load,
                             Finish& finish) {
  for (int done = 0; done < iterations;) {
    const int depth = std::min(bands.Depth(), iterations - done);
    done += depth;
    bands.LoadHalos(load, depth);
    if (pool == nullptr || bands.BandCount() == 1) {
      for (int b = 0; b < bands.BandCount(); ++b) bands.RunBand(b, depth, load, finish);
      continue;
    }
    // Several bands run only on the direct path, where nothing throws.
    ParallelFor(pool, bands.BandCount() - 1, bands.BandCount(), 1, [&](int b, int) {
      bands.RunBand(b, depth, load, finish);
      return 0;
    });
  }
}

}  // namespace RIR
