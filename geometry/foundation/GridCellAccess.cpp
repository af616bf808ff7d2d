/*
 * Gives the grid operations fast reads of a grid cloud's cells and the row kernels they run on.
 * GridCellAccess's constructor checks whether a plain PointCloud's cell map, point map and lists
 * agree in size and range (AllInRange). If they do, it reads those lists directly; otherwise it
 * builds its own cell-to-point table through the cloud's interface. Each row kernel picks its
 * widest enabled variant at run time (AVX-512, AVX2, SSE2 lanes). Every vector step returns the
 * index where it stopped, and the next narrower step, and finally a scalar loop, continues from
 * there. GridUseAvx2 and GridUseAvx512 settle their answers once, on the first call.
 */
#include "geometry/foundation/GridCellAccess.h"

#include "geometry/foundation/Constants.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef RIR_GRID_AVX2
#include <immintrin.h>
#endif

namespace RIR {

namespace {

#ifdef RIR_GRID_AVX2
// The AVX2 part of AllInRange: 16 values at a time; returns the values checked.
__attribute__((target("avx2"))) size_t AllInRangeAvx2(const int* v, size_t n, int lo, int hi,
                                                      bool& ok) {
  // A lane of bad0 or bad1 becomes all ones once any value loaded into it lies below lo or above
  // hi; the flags are only ORed, so no branch runs per group.
  const __m256i below = _mm256_set1_epi32(lo);
  const __m256i above = _mm256_set1_epi32(hi);
  __m256i bad0 = _mm256_setzero_si256(), bad1 = _mm256_setzero_si256();
  size_t i = 0;
  // Only whole groups of 16 are checked here; the caller checks the remaining 0 to 15 values from
  // the returned index.
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 8));
    bad0 = _mm256_or_si256(bad0, _mm256_or_si256(_mm256_cmpgt_epi32(below, a),
                                                 _mm256_cmpgt_epi32(a, above)));
    bad1 = _mm256_or_si256(bad1, _mm256_or_si256(_mm256_cmpgt_epi32(below, b),
                                                 _mm256_cmpgt_epi32(b, above)));
  }
  // testz gives 1 only when the OR of both accumulators is all zero, that is when no lane ever
  // failed.
  ok = _mm256_testz_si256(_mm256_or_si256(bad0, bad1), _mm256_set1_epi32(-1)) != 0;
  return i;
}
#endif

// True when lo <= v[i] <= hi for every i (several values at a time, no early exit). Every
// grid operation checks the maps once per call.
bool AllInRange(const int* v, size_t n, int lo, int hi) {
  size_t i = 0;
  bool ok = true;
#ifdef RIR_GRID_AVX2
  // The AVX2 part returns a multiple of 16; the SSE2 loop goes on from there. Example: n = 21
  // gives 16 values by AVX2, 4 by SSE2 and 1 by the scalar loop.
  if (GridUseAvx2()) i = AllInRangeAvx2(v, n, lo, hi, ok);
#endif
#ifdef __SSE2__
  const __m128i below = _mm_set1_epi32(lo);
  const __m128i above = _mm_set1_epi32(hi);
  __m128i bad = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi32(x, below), _mm_cmpgt_epi32(x, above)));
  }
  // Keeps a failure found by the AVX2 part; movemask is zero only when no lane was flagged.
  ok = ok && _mm_movemask_epi8(bad) == 0;
#endif
  // Finishes the 0 to 3 values left, or all of them in a build without SSE2.
  for (; i < n; ++i) ok = ok && v[i] >= lo && v[i] <= hi;
  return ok;
}

}  // namespace

// A negative width or height counts as 0, so mCellCount is 0 and both paths build no cells.
GridCellAccess::GridCellAccess(const IGridPointCloud* cloud)
    : mCloud(cloud),
      mWidth(cloud->GetWidth()),
      mHeight(cloud->GetHeight()),
      mCellCount(static_cast<size_t>(mWidth > 0 ? mWidth : 0) *
                 static_cast<size_t>(mHeight > 0 ? mHeight : 0)),
      mHasNormal(cloud->HasNormal()),
      mCellPoint(nullptr),
      mPointCell(nullptr),
      mCoords(nullptr),
      mNormals(nullptr) {
  // Only a plain RIR::PointCloud: a derived cloud may override its accessors, so it is read
  // (and written) through its interface.
  const PointCloud* pc =
      typeid(*cloud) == typeid(PointCloud) ? static_cast<const PointCloud*>(cloud) : nullptr;
  if (pc != nullptr && pc->HasGridTopology()) {
    const std::vector<int>& cellMap = pc->GetGrid2PointMap();
    const std::vector<int>& pointMap = pc->GetPoint2GridMap();
    const size_t count = pc->GetCoordList().size();
    // The cell map needs one entry per cell (width * height), the point map one per coordinate,
    // and the normals, when present, one per coordinate as well.
    bool consistent = cellMap.size() == mCellCount && pointMap.size() == count &&
                      (!mHasNormal || pc->GetNormalList().size() == count);
    // The direct path skips range checks, so every stored id and cell must be in range.
    consistent = consistent && count <= static_cast<size_t>(INT_MAX) &&
                 mCellCount <= static_cast<size_t>(INT_MAX) &&
                 AllInRange(cellMap.data(), cellMap.size(), -1, static_cast<int>(count) - 1) &&
                 AllInRange(pointMap.data(), pointMap.size(), 0,
                            static_cast<int>(mCellCount) - 1);
    // Only here do the pointers refer into the cloud's own vectors. mOwnCellPoint stays empty, and
    // Direct() becomes true because mCoords is set. Example: with 10 points, every cell entry must
    // lie in -1 .. 9 and every point entry in 0 .. cellCount - 1.
    if (consistent) {
      mCellPoint = cellMap.data();
      mPointCell = pointMap.data();
      mCoords = pc->GetCoordList().data();
      mNormals = mHasNormal ? pc->GetNormalList().data() : nullptr;
      return;
    }
  }
  // The interface path fills only the cell-to-point table. mPointCell, mCoords and mNormals stay
  // null, so PointCell, Coord and Normal ask the cloud for each value.
  mOwnCellPoint.resize(mCellCount);
  for (int y = 0; y < mHeight; ++y) {
    for (int x = 0; x < mWidth; ++x) {
      // Cells are stored row by row at x + y * width; an invalid cell holds -1, the same value an
      // empty cell has on the direct path.
      mOwnCellPoint[static_cast<size_t>(x) + static_cast<size_t>(y) * mWidth] =
          cloud->IsGridValid(x, y) ? cloud->GetGridPointId(x, y) : -1;
    }
  }
  mCellPoint = mOwnCellPoint.data();
}

// The interface path of PointCell: asks the cloud for the point's grid x and y and turns them into
// the same row-major index the cell map uses.
size_t GridCellAccess::PointCellOfCloud(int id) const {
  int x = 0, y = 0;
  mCloud->GetPointGridId(id, x, y);
  return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(mWidth);
}

namespace {

using namespace grid_lanes;

// out[x] for the cells from x on, K vectors of N cells at a time (so that K independent sums
// are in flight), then N cells at a time; returns the cells done. Float terms are widened
// before they are added.
template <int N, int K, class T>
__attribute__((always_inline)) inline int SumRowsLanes(const T* const* rows, int count,
                                                       const std::uint64_t* mask, double* out,
                                                       int n, int x) {
  // V holds N doubles; M holds N 64-bit integers of the same size, so a mask can be ANDed with the
  // bits of a sum.
  typedef typename GridLanes<N>::V V;
  typedef typename GridLanes<N>::M M;
  auto add = [](V& a, const T* p) {
    V r;
    WidenLanes(r, p);
    a += r;
  };
  // a where the mask is set, +0 elsewhere.
  auto keep = [](V& a, const std::uint64_t* p) {
    M m;
    LoadLanes(m, p);
    a = (V)((M)a & m);
  };
  // Example with N = 4 and K = 8: n = 45 gives one step of 32 cells, then three steps of 4 in the
  // loop below; 44 is returned and the scalar form does cell 44.
  for (; x + K * N <= n; x += K * N) {
    V a[K] = {};
    // Every accumulator starts at +0 and adds rows 0 .. count - 1 in order, the same order as
    // SumRowsRest, so each cell's sum comes out the same on every path.
    for (int j = 0; j < count; ++j) {
      const T* r = rows[j] + x;
      EachOf<K>([&](int k) { add(a[k], r + k * N); });
    }
    // The mask is applied after the sum, so a masked cell becomes +0 whatever its rows hold.
    if (mask != nullptr) {
      const std::uint64_t* m = mask + x;
      EachOf<K>([&](int k) { keep(a[k], m + k * N); });
    }
    double* o = out + x;
    EachOf<K>([&](int k) { StoreLanes(o + k * N, a[k]); });
  }
  for (; x + N <= n; x += N) {
    V a = {};
    for (int j = 0; j < count; ++j) add(a, rows[j] + x);
    if (mask != nullptr) keep(a, mask + x);
    StoreLanes(out + x, a);
  }
  return x;
}

// The scalar form of SumRowsLanes, for the last cells.
template <class T>
void SumRowsRest(const T* const* rows, int count, const std::uint64_t* mask, double* out, int n,
                 int x) {
  for (; x < n; ++x) {
    double sum = 0;
    for (int j = 0; j < count; ++j) sum += static_cast<double>(rows[j][x]);
    // The sum is still formed for a masked cell and then replaced by 0.0, matching the lane form's
    // AND with a zero mask.
    out[x] = (mask != nullptr && mask[x] == 0) ? 0.0 : sum;
  }
}

// Vector3::Normalise on the cells from i on, N at a time; returns the cells done.
template <int N>
__attribute__((always_inline)) inline int NormaliseRowsLanes(double* x, double* y, double* z,
                                                             int n, double* lengths, int i) {
  typedef typename GridLanes<N>::V V;
  for (; i + N <= n; i += N) {
    V vx, vy, vz;
    LoadLanes(vx, x + i);
    LoadLanes(vy, y + i);
    LoadLanes(vz, z + i);
    // The parentheses give (x² + y²) + z², the order the scalar form adds in.
    V len = (vx * vx + vy * vy) + vz * vz;
    SqrtLanes(len);
    if (lengths != nullptr) StoreLanes(lengths + i, len);
    // Lanes whose length is not above REAL_TOL keep their components unchanged; their length is
    // still written to lengths.
    const auto divide = len > REAL_TOL;
    const V nx = divide ? vx / len : vx;
    const V ny = divide ? vy / len : vy;
    const V nz = divide ? vz / len : vz;
    StoreLanes(x + i, nx);
    StoreLanes(y + i, ny);
    StoreLanes(z + i, nz);
  }
  return i;
}

// The scalar form of NormaliseRowsLanes, for the last cells.
void NormaliseRowsRest(double* x, double* y, double* z, int n, double* lengths, int i) {
  for (; i < n; ++i) {
    Vector3 v(x[i], y[i], z[i]);
    const double len = v.Normalise();
    if (lengths != nullptr) lengths[i] = len;
    x[i] = v.x;
    y[i] = v.y;
    z[i] = v.z;
  }
}

// LoadGridRow on cell k.
template <class T>
inline void LoadRowCell(const int* ids, int k, const Vector3f* list, T* x, T* y, T* z,
                        T* count) {
  const int id = ids[k];
  // An empty cell (id < 0) reads no list entry: zeros, and a count of 0.
  const Vector3f p = id >= 0 ? list[id] : Vector3f(0, 0, 0);
  x[k] = p.x;
  y[k] = p.y;
  z[k] = p.z;
  if (count != nullptr) count[k] = id >= 0 ? T(1) : T(0);
}

// StoreGridRow on cell k (doubles rounded to float).
template <class T>
inline void StoreRowCell(const int* ids, const T* x, const T* y, const T* z, Vector3f* list,
                         int k) {
  // Empty cells write nothing, so list entries without a cell here are left as they were.
  if (ids[k] >= 0) {
    list[ids[k]] =
        Vector3f(static_cast<float>(x[k]), static_cast<float>(y[k]), static_cast<float>(z[k]));
  }
}

// PickGridRow on the cells from i on, N at a time; returns the cells done.
template <int N>
__attribute__((always_inline)) inline int PickRowLanes(const std::uint64_t* pick, const double* a,
                                                       const double* b, double* out, int n,
                                                       int i) {
  typedef typename GridLanes<N>::V V;
  typedef typename GridLanes<N>::M M;
  for (; i + N <= n; i += N) {
    M m;
    V va, vb;
    LoadLanes(m, pick + i);
    LoadLanes(va, a + i);
    LoadLanes(vb, b + i);
    // a goes through float precision, as the scalar loop's
    // static_cast<double>(static_cast<float>(a[i])) does.
    RoundLanes(va);
    // Picks are 0 or ~0: the sign bit is the pick (one blend, as the scalar pick[i] != 0).
    const V o = m < 0 ? va : vb;
    StoreLanes(out + i, o);
  }
  return i;
}

#ifdef RIR_GRID_AVX2
__attribute__((target("avx2"), flatten)) void SumGridRowsAvx2(const double* const* rows,
                                                               int count,
                                                               const std::uint64_t* mask,
                                                               double* out, int n) {
  // Eight vectors of four cells, 32 cells per step, then four at a time; SumRowsRest does the last
  // 0 to 3.
  const int x = SumRowsLanes<4, 8>(rows, count, mask, out, n, 0);
  SumRowsRest(rows, count, mask, out, n, x);
}

// Eight cells a vector; returns the cells done.
template <class T>
__attribute__((target("avx512f"), flatten)) int SumRowsAvx512(const T* const* rows, int count,
                                                             const std::uint64_t* mask,
                                                             double* out, int n) {
  return SumRowsLanes<8, 8>(rows, count, mask, out, n, 0);
}

// SumRowsAvx512 over double rows; the rest goes to the AVX2 form.
__attribute__((target("avx512f"))) void SumGridRowsAvx512(const double* const* rows, int count,
                                                         const std::uint64_t* mask, double* out,
                                                         int n) {
  // Whole vectors of eight from cell 0; x is a multiple of 8 and at most 7 cells remain.
  int x = SumRowsAvx512(rows, count, mask, out, n);
  if (x == n) return;
  // The last cells: the same sums from an offset.
  const double* tail[64];
  const int c = std::min(count, 64);
  // SumGridRowsAvx2 indexes each row from cell 0, so the rows are passed shifted by x. The fixed
  // buffer holds 64 pointers; with more rows, the scalar form does the rest. Example: count 5, n
  // 70 gives 64 cells here, 4 in AVX2 lanes and 2 scalar.
  for (int j = 0; j < c; ++j) tail[j] = rows[j] + x;
  if (c == count) {
    SumGridRowsAvx2(tail, count, mask != nullptr ? mask + x : nullptr, out + x, n - x);
    return;
  }
  SumRowsRest(rows, count, mask, out, n, x);
}

__attribute__((target("avx2"), flatten)) void NormaliseGridRowsAvx2(double* x, double* y,
                                                                     double* z, int n,
                                                                     double* lengths) {
  const int i = NormaliseRowsLanes<4>(x, y, z, n, lengths, 0);
  NormaliseRowsRest(x, y, z, n, lengths, i);
}

// Eight cells at a time; the rest goes to the AVX2 form.
__attribute__((target("avx512f"), flatten)) void NormaliseGridRowsAvx512(double* x, double* y,
                                                                        double* z, int n,
                                                                        double* lengths) {
  const int i = NormaliseRowsLanes<8>(x, y, z, n, lengths, 0);
  if (i < n) {
    // The lengths pointer is shifted like the rows, or stays null.
    NormaliseGridRowsAvx2(x + i, y + i, z + i, n - i, lengths != nullptr ? lengths + i : nullptr);
  }
}

__attribute__((target("avx512f"), flatten)) int PickGridRowAvx512(const std::uint64_t* pick,
                                                                 const double* a,
                                                                 const double* b, double* out,
                                                                 int n) {
  return PickRowLanes<8>(pick, a, b, out, n, 0);
}

// SumRowsLanes over float rows, four cells a vector, from cell x on; returns the cells done.
__attribute__((target("avx2"), flatten)) int SumFloatRowsAvx2(const float* const* rows,
                                                              int count,
                                                              const std::uint64_t* mask,
                                                              double* out, int n, int x) {
  return SumRowsLanes<4, 4>(rows, count, mask, out, n, x);
}

__attribute__((target("avx2"))) int PickFloatRowAvx2(const std::uint64_t* pick, const double* a,
                                                     const float* b, float* out, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // Four 64-bit picks of 0 or ~0.
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + i));
    // The four 64-bit picks as four 32-bit lanes.
    const __m128 m32 = _mm256_castps256_ps128(_mm256_castsi256_ps(
        _mm256_permutevar8x32_epi32(m, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6))));
    // Rounds four doubles of a to float, matching the scalar static_cast<float>.
    const __m128 r = _mm256_cvtpd_ps(_mm256_loadu_pd(a + i));
    _mm_storeu_ps(out + i, _mm_blendv_ps(_mm_loadu_ps(b + i), r, m32));
  }
  return i;
}

static_assert(sizeof(Vector3f) == 3 * sizeof(float), "Vector3f lists are stored as floats");

// True when ids[0..3] are id, id + 1, id + 2, id + 3 with id >= 0.
inline bool ConsecutiveIds(const int* ids) {
  const int id = ids[0];
  return id >= 0 && ids[1] == id + 1 && ids[2] == id + 2 && ids[3] == id + 3;
}

// Four floats into a row of floats or (widened) of doubles; four ones likewise.
__attribute__((target("avx2"))) inline void StoreFour(float* p, __m128 v) { _mm_storeu_ps(p, v); }
__attribute__((target("avx2"))) inline void StoreFour(double* p, __m128 v) {
  _mm256_storeu_pd(p, _mm256_cvtps_pd(v));
}
__attribute__((target("avx2"))) inline void StoreFourOnes(float* p) {
  _mm_storeu_ps(p, _mm_set1_ps(1.0f));
}
__attribute__((target("avx2"))) inline void StoreFourOnes(double* p) {
  _mm256_storeu_pd(p, _mm256_set1_pd(1.0));
}

// LoadGridRow four cells at a time where their ids run on (three whole vectors of the list,
// shuffled into x, y and z), cell by cell elsewhere; returns the cells done.
template <class T>
__attribute__((target("avx2"))) int LoadRowAvx2(const int* ids, int n, const Vector3f* list, T* x,
                                                T* y, T* z, T* count) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    if (!ConsecutiveIds(ids + i)) {
      // A group with an empty cell or non-consecutive ids goes cell by cell, with the same results
      // as the scalar loop.
      for (int k = i; k < i + 4; ++k) LoadRowCell(ids, k, list, x, y, z, count);
      continue;
    }
    // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
    const float* f = reinterpret_cast<const float*>(list + ids[i]);
    const __m128 a = _mm_loadu_ps(f);
    const __m128 b = _mm_loadu_ps(f + 4);
    const __m128 c = _mm_loadu_ps(f + 8);
    const __m128 b2c1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
    const __m128 a1b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
    const __m128 b3c2 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
    const __m128 a2b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
    // For x: b2c1 is x2 x2 x3 x3, so taking a's lanes 0 and 3 and b2c1's lanes 0 and 2 gives x0 x1
    // x2 x3; y and z are gathered the same way.
    StoreFour(x + i, _mm_shuffle_ps(a, b2c1, _MM_SHUFFLE(2, 0, 3, 0)));
    StoreFour(y + i, _mm_shuffle_ps(a1b0, b3c2, _MM_SHUFFLE(2, 0, 2, 0)));
    StoreFour(z + i, _mm_shuffle_ps(a2b1, c, _MM_SHUFFLE(3, 0, 2, 0)));
    if (count != nullptr) StoreFourOnes(count + i);
  }
  return i;
}

// Four values of a float or double row as floats.
__attribute__((target("avx2"))) inline __m128 LoadFour(const float* p) { return _mm_loadu_ps(p); }
__attribute__((target("avx2"))) inline __m128 LoadFour(const double* p) {
  return _mm256_cvtpd_ps(_mm256_loadu_pd(p));
}

template <class T>
__attribute__((target("avx2"))) int StoreGridRowAvx2(const int* ids, int n, const T* x,
                                                     const T* y, const T* z, Vector3f* list) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    if (!ConsecutiveIds(ids + i)) {
      for (int k = i; k < i + 4; ++k) StoreRowCell(ids, x, y, z, list, k);
      continue;
    }
    // The doubles are rounded to float in LoadFour and written back as four interleaved Vector3f
    // starting at list[ids[i]].
    StoreInterleavedAvx2(reinterpret_cast<float*>(list + ids[i]), LoadFour(x + i),
                         LoadFour(y + i), LoadFour(z + i));
  }
  return i;
}

__attribute__((target("avx2"))) int GridRowMaskAvx2(const int* ids, int n, std::uint64_t* mask) {
  int i = 0;
  const __m256i none = _mm256_set1_epi64x(-1);
  for (; i + 4 <= n; i += 4) {
    // Ids are sign-extended to 64 bits, so -1 stays -1 and the compare against -1 gives ~0 for
    // every id >= 0 and 0 for every negative id.
    const __m256i id =
        _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), _mm256_cmpgt_epi64(id, none));
  }
  return i;
}

__attribute__((target("avx2"), flatten)) int PickGridRowAvx2(const std::uint64_t* pick,
                                                             const double* a, const double* b,
                                                             double* out, int n) {
  return PickRowLanes<4>(pick, a, b, out, n, 0);
}
#endif

}  // namespace

namespace {

template <class T>
void LoadRow(const int* ids, int n, const Vector3f* list, T* x, T* y, T* z, T* count) {
  int i = 0;
#ifdef RIR_GRID_AVX2
  // Only whole groups of four are done here; the scalar loop finishes from the returned index.
  if (GridUseAvx2()) i = LoadRowAvx2(ids, n, list, x, y, z, count);
#endif
  for (; i < n; ++i) LoadRowCell(ids, i, list, x, y, z, count);
}

}  // namespace

void LoadGridRow(const int* ids, int n, const Vector3f* list, double* x, double* y, double* z,
                 double* count) {
  LoadRow(ids, n, list, x, y, z, count);
}

void LoadGridRow(const int* ids, int n, const Vector3f* list, float* x, float* y, float* z,
                 float* count) {
  LoadRow(ids, n, list, x, y, z, count);
}

void PickGridRow(const std::uint64_t* pick, const double* a, const float* b, float* out, int n) {
  int i = 0;
#ifdef RIR_GRID_AVX2
  if (GridUseAvx2()) i = PickFloatRowAvx2(pick, a, b, out, n);
#endif
  // The scalar form; it also covers everything when AVX2 is not in use.
  for (; i < n; ++i) out[i] = pick[i] != 0 ? static_cast<float>(a[i]) : b[i];
}

void SumGridRows(const float* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n) {
  int x = 0;
#ifdef RIR_GRID_AVX2
  // AVX-512 is only reported while AVX2 is in use. Its returned cell index then becomes the AVX2
  // step's start, and the scalar form finishes from wherever the last step stopped.
  if (GridUseAvx512()) x = SumRowsAvx512(rows, count, mask, out, n);
  if (GridUseAvx2()) x = SumFloatRowsAvx2(rows, count, mask, out, n, x);
#endif
  SumRowsRest(rows, count, mask, out, n, x);
}

void PrefetchGridRow(const int* ids, int n, const Vector3f* list) {
  // Skips empty cells at both ends to find the first and last point of the row.
  int first = 0, last = n - 1;
  while (first < n && ids[first] < 0) ++first;
  while (last > first && ids[last] < 0) --last;
  // No prefetch when the row has no point, when ids run backwards, or when the points span more
  // than 2n list entries. Example: n = 100 with ids 500 .. 620 spans 120 entries, within 200, so
  // it goes ahead.
  if (first >= n || ids[last] < ids[first] || ids[last] - ids[first] > 2 * n) return;
  const char* begin = reinterpret_cast<const char*>(list + ids[first]);
  const char* end = reinterpret_cast<const char*>(list + ids[last] + 1);
  // One request per 64-byte step from the first point to just past the last; the extra request
  // covers the last line when the span is not a whole number of steps.
  for (const char* p = begin; p < end; p += 64) __builtin_prefetch(p);
  __builtin_prefetch(end - 1);
}

namespace {

template <class T>
void StoreRow(const int* ids, int n, const T* x, const T* y, const T* z, Vector3f* list) {
  int i = 0;
#ifdef RIR_GRID_AVX2
  // Groups of four as in LoadRow; the scalar loop finishes.
  if (GridUseAvx2()) i = StoreGridRowAvx2(ids, n, x, y, z, list);
#endif
  for (; i < n; ++i) StoreRowCell(ids, x, y, z, list, i);
}

}  // namespace

void StoreGridRow(const int* ids, int n, const double* x, const double* y, const double* z,
                  Vector3f* list) {
  StoreRow(ids, n, x, y, z, list);
}

void StoreGridRow(const int* ids, int n, const float* x, const float* y, const float* z,
                  Vector3f* list) {
  StoreRow(ids, n, x, y, z, list);
}

void PickGridRow(const std::uint64_t* pick, const double* a, const double* b, double* out,
                 int n) {
  int i = 0;
#ifdef RIR_GRID_AVX2
  if (GridUseAvx512()) i = PickGridRowAvx512(pick, a, b, out, n);
  // The AVX2 step gets pointers shifted by i and returns a count relative to them, hence the +=.
  if (GridUseAvx2()) i += PickGridRowAvx2(pick + i, a + i, b + i, out + i, n - i);
#endif
#ifdef __SSE2__
  // The SSE2 lanes take absolute indices and continue from i.
  i = PickRowLanes<2>(pick, a, b, out, n, i);
#endif
  // The scalar rounding matches RoundLanes, so every cell gets the same value on every path.
  for (; i < n; ++i) out[i] = pick[i] != 0 ? static_cast<double>(static_cast<float>(a[i])) : b[i];
}

void GridRowMask(const int* ids, int n, std::uint64_t* mask) {
  int i = 0;
#ifdef RIR_GRID_AVX2
  if (GridUseAvx2()) i = GridRowMaskAvx2(ids, n, mask);
#endif
  // Matches GridRowMaskAvx2: ~0 for a filled cell, 0 for an empty one.
  for (; i < n; ++i) mask[i] = ids[i] >= 0 ? ~0ULL : 0;
}

bool GridUseAvx2() {
#ifdef RIR_GRID_AVX2
  // ORVANE_GRID_NO_AVX2 in the environment keeps the baseline paths (to compare them).
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && std::getenv("ORVANE_GRID_NO_AVX2") == nullptr;
  return avx2;
#else
  return false;
#endif
}

bool GridUseAvx512() {
#ifdef RIR_GRID_AVX2
  // ORVANE_GRID_NO_AVX512 keeps the AVX2 paths (to compare them).
  static const bool avx512 = GridUseAvx2() && __builtin_cpu_supports("avx512f") &&
                             std::getenv("ORVANE_GRID_NO_AVX512") == nullptr;
  return avx512;
#else
  return false;
#endif
}

void SumGridRows(const double* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n) {
#ifdef RIR_GRID_AVX2
  // Both wide variants finish every cell themselves, so these calls return at once.
  if (GridUseAvx512()) return SumGridRowsAvx512(rows, count, mask, out, n);
  if (GridUseAvx2()) return SumGridRowsAvx2(rows, count, mask, out, n);
#endif
  int x = 0;
#ifdef __SSE2__
  // SSE2: eight vectors of two cells per step; the scalar form does what remains.
  x = SumRowsLanes<2, 8>(rows, count, mask, out, n, x);
#endif
  SumRowsRest(rows, count, mask, out, n, x);
}

void NormaliseGridRows(double* x, double* y, double* z, int n, double* lengths) {
#ifdef RIR_GRID_AVX2
  // As for SumGridRows, the wide variants finish every cell themselves.
  if (GridUseAvx512()) return NormaliseGridRowsAvx512(x, y, z, n, lengths);
  if (GridUseAvx2()) return NormaliseGridRowsAvx2(x, y, z, n, lengths);
#endif
  int i = 0;
#ifdef __SSE2__
  i = NormaliseRowsLanes<2>(x, y, z, n, lengths, i);
#endif
  NormaliseRowsRest(x, y, z, n, lengths, i);
}

}  // namespace RIR
