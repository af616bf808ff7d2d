// The AVX2 and AVX-512 forms of the grid row kernels. The generic ones are written once with
// the compiler's vector types, N doubles a vector, and inlined into thin wrappers whose target
// gives the width of the code; the shuffles of point lists are written with intrinsics. Same
// operations in the same order per cell as the plain forms (no fused multiply-add).

#include "geometry/foundation/detail/GridKernelsAvx.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "geometry/foundation/Constants.h"

namespace RIR::grid::avx {

namespace {

// A GCC vector extension type: N elements of E in one value, so that +, *, / and comparisons act
// lane by lane.
template <class E, int N>
struct GridVector {
  typedef E Type __attribute__((vector_size(N * sizeof(E))));
};
// V holds N doubles and M holds N 64-bit integers of the same width, so a double vector can be
// cast to M and masked bitwise.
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
// Calls f(0) to f(K - 1) in order through a fold over the index pack. Each call gets k as an int
// argument, so the row offsets k * N are plain constants.
template <int K, class F>
__attribute__((always_inline)) inline void EachOf(F&& f) {
  EachOfImpl(f, std::make_integer_sequence<int, K>());
}

// Vectors pass by reference only: by value their ABI would depend on the target.
template <class V, class T>
__attribute__((always_inline)) inline void LoadLanes(V& v, const T* p) {
  // memcpy of the whole vector reads sizeof(v) bytes from p with no alignment needed. The p must
  // have that many readable values, N of type T.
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
__attribute__((target("avx2"))) inline void SqrtLanes(GridLanes<4>::V& v) { v = _mm256_sqrt_pd(v); }
// Four floats from p become the four double lanes, exactly, since every float is a double.
__attribute__((target("avx2"))) inline void WidenLanes(GridLanes<4>::V& v, const float* p) {
  v = _mm256_cvtps_pd(_mm_loadu_ps(p));
}
// maskz forms with every lane set: GCC 12's plain forms warn of undefined inputs.
__attribute__((target("avx512f"))) inline void SqrtLanes(GridLanes<8>::V& v) {
  // Unlike the float-to-double widening, rounding happens here. The root is correctly rounded, as
  // the scalar sqrt is, so each lane matches the plain form.
  v = _mm512_maskz_sqrt_pd(0xFF, v);
}
__attribute__((target("avx512f"))) inline void WidenLanes(GridLanes<8>::V& v, const float* p) {
  v = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p));
}
// Double rows need no widening. With this overload SumRowsLanes takes float or double rows through
// the one `add` lambda.
template <class V>
__attribute__((always_inline)) inline void WidenLanes(V& v, const double* p) {
  LoadLanes(v, p);
}

// SumGridRows from cell x on, K vectors of N cells at a time (so that K independent sums are
// in flight), then N cells at a time; returns the cells done.
template <int N, int K, class T>
__attribute__((always_inline)) inline int SumRowsLanes(const T* const* rows, int count,
                                                       const std::uint64_t* mask, double* out,
                                                       int n, int x) {
  typedef typename GridLanes<N>::V V;
  typedef typename GridLanes<N>::M M;
  // Adds the N values of one row at p into the running sums, widened first when T is float.
  auto add = [](V& a, const T* p) {
    V r;
    WidenLanes(r, p);
    a += r;
  };
  // a where the mask is set, +0 elsewhere.
  auto keep = [](V& a, const std::uint64_t* p) {
    M m;
    LoadLanes(m, p);
    // The double's bits are ANDed with the mask lane. A lane of all ones keeps the sum unchanged,
    // and a zero lane leaves all bits clear, which is +0.0. Masks such as those GridRowMaskAvx2
    // writes (all ones or zero per lane) are what make this a select.
    a = (V)((M)a & m);
  };
  // With N = 4 and K = 8 each pass covers 32 cells. For n = 70 this loop stops at x = 64, the next
  // loop adds 64..67, and 68 is returned. The caller must do the last two cells.
  for (; x + K * N <= n; x += K * N) {
    // The sums start at zero, so count == 0 stores zeros (then masked). Rows are added in j order,
    // the same order per cell as the plain form.
    V a[K] = {};
    for (int j = 0; j < count; ++j) {
      const T* r = rows[j] + x;
      EachOf<K>([&](int k) { add(a[k], r + k * N); });
    }
    // The mask is applied after all rows are summed, and only to the stored result.
    if (mask != nullptr) {
      const std::uint64_t* m = mask + x;
      EachOf<K>([&](int k) { keep(a[k], m + k * N); });
    }
    double* o = out + x;
    EachOf<K>([&](int k) { StoreLanes(o + k * N, a[k]); });
  }
  // A single vector per step for what is left after the K-wide loop. It needs at least N cells,
  // and fewer are returned undone.
  for (; x + N <= n; x += N) {
    V a = {};
    for (int j = 0; j < count; ++j) add(a, rows[j] + x);
    if (mask != nullptr) keep(a, mask + x);
    StoreLanes(out + x, a);
  }
  return x;
}

// NormaliseGridRows from cell i on, N at a time; returns the cells done.
template <int N>
__attribute__((always_inline)) inline int NormaliseRowsLanes(double* x, double* y, double* z, int n,
                                                             double* lengths, int i) {
  typedef typename GridLanes<N>::V V;
  // Only whole groups of N cells are done. i comes back as the first cell not done, and the cells
  // from there to n are left for the caller.
  for (; i + N <= n; i += N) {
    V vx, vy, vz;
    LoadLanes(vx, x + i);
    LoadLanes(vy, y + i);
    LoadLanes(vz, z + i);
    // The squared length is grouped as (x² + y²) + z², matching the scalar order so results agree
    // bit for bit.
    V len = (vx * vx + vy * vy) + vz * vz;
    SqrtLanes(len);
    // The length stored is the one before normalising. It goes into lengths when that pointer is
    // given.
    if (lengths != nullptr) StoreLanes(lengths + i, len);
    // This is a lane mask. Lengths at or below REAL_TOL, or NaN (the comparison is false), leave
    // the vector unchanged instead of dividing by a near-zero length.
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

// SmoothRowTargets from cell x on, N cells at a time; returns the cells done.
template <int N>
__attribute__((always_inline)) inline int SmoothRowTargetsLanes(double* s, const float* own,
                                                                int width, int x, bool withNormal) {
  typedef typename GridLanes<N>::V V;
  // s holds rows of width W: sums of x, y, z at rows 0 to 2 and the count at row 3. With
  // withNormal, normals sit at rows 4 to 6 and the move row at 7; without it the move row is row
  // 4. own holds three float rows of the cell's own position.
  const size_t W = static_cast<size_t>(width);
  double* sx = s;
  double* sy = s + W;
  double* sz = s + 2 * W;
  const double* count = s + 3 * W;
  const double* nx = s + 4 * W;
  const double* ny = s + 5 * W;
  const double* nz = s + 6 * W;
  double* move = s + (withNormal ? 7 : 4) * W;
  const float* px = own;
  const float* py = own + W;
  const float* pz = own + 2 * W;
  for (; x + N <= width; x += N) {
    V c, sumX, sumY, sumZ, ax, ay, az;
    LoadLanes(c, count + x);
    LoadLanes(sumX, sx + x);
    LoadLanes(sumY, sy + x);
    LoadLanes(sumZ, sz + x);
    WidenLanes(ax, px + x);
    WidenLanes(ay, py + x);
    WidenLanes(az, pz + x);
    // The mean of the summed neighbours. A count of zero gives infinity or NaN here, and
    // NextSmoothRow later skips cells whose count is not positive.
    const V mx = sumX / c;
    const V my = sumY / c;
    const V mz = sumZ / c;
    V tx = mx, ty = my, tz = mz;
    if (withNormal) {
      V vx, vy, vz;
      LoadLanes(vx, nx + x);
      LoadLanes(vy, ny + x);
      LoadLanes(vz, nz + x);
      // The dot product projects the offset from own position to mean onto the normal, so the
      // target moves only along the normal. Example: own (0,0,0), mean (1,2,3), normal (0,0,1)
      // give dot 3 and target (0,0,3).
      const V dot = (vx * (mx - ax) + vy * (my - ay)) + vz * (mz - az);
      tx = ax + vx * dot;
      ty = ay + vy * dot;
      tz = az + vz * dot;
    }
    const V ex = ax - tx;
    const V ey = ay - ty;
    const V ez = az - tz;
    // The squared distance from the own position to the target, stored in the move row for the
    // limit test of NextSmoothRow.
    const V moved = (ex * ex + ey * ey) + ez * ez;
    StoreLanes(move + x, moved);
    // The targets overwrite the sum rows 0 to 2. From here on those rows hold targets, not sums,
    // and NextSmoothRow reads them as such.
    StoreLanes(sx + x, tx);
    StoreLanes(sy + x, ty);
    StoreLanes(sz + x, tz);
  }
  return x;
}

// NextSmoothRow from cell x on, N cells at a time; returns the cells done. The tests let NaN
// values through as the plain form does.
template <int N>
__attribute__((always_inline)) inline int NextSmoothRowLanes(const int* movable, const double* sums,
                                                             const double* move, bool hasLimit,
                                                             double limit, const float* own,
                                                             float* next, int width, int x,
                                                             bool withNormal) {
  typedef typename GridVector<double, N>::Type V;
  typedef typename GridVector<long long, N>::Type L;
  typedef typename GridVector<float, N>::Type F;
  typedef typename GridVector<int, N>::Type I;
  const size_t W = static_cast<size_t>(width);
  const double* count = sums + 3 * W;
  const V zero = {};
  // limit is broadcast by adding the scalar to a zero vector, which gives every lane the value
  // limit.
  V limits = zero;
  limits += limit;
  for (; x + N <= width; x += N) {
    I id;
    LoadLanes(id, movable + x);
    V c;
    LoadLanes(c, count + x);
    // Lanes where the count is not positive are dropped. A NaN count compares false, so it is
    // kept.
    L keep = ~(c <= zero);
    if (hasLimit) {
      V m;
      LoadLanes(m, move + x);
      // Lanes where the move is over the limit are dropped. A NaN move compares false and is kept.
      keep &= ~(m > limits);
    }
    // The 64-bit keep lanes (0 or -1) narrow to 32-bit lanes with the same value. A cell moves
    // only when its movable id is not negative and it is kept.
    const I moved = (id >= 0) & __builtin_convertvector(keep, I);
    // Row k of sums and row k of own and next share one layout of width W, so the same index i
    // serves all three.
    auto pick = [&](int k) {
      const size_t i = static_cast<size_t>(k) * W + static_cast<size_t>(x);
      V target;
      F before;
      LoadLanes(target, sums + i);
      LoadLanes(before, own + i);
      // The target as the cloud's float lists hold it.
      const F after = __builtin_convertvector(target, F);
      // The vector ternary picks per lane: the narrowed target where moved is -1, the old float
      // value where it is 0.
      const F result = moved ? after : before;
      StoreLanes(next + i, result);
    };
    // The target rows 0 to 2 are written by SmoothRowTargets. Row 3 holds counts and is never
    // copied into next.
    pick(0);
    pick(1);
    pick(2);
    if (withNormal) {
      // The normal rows 4 to 6 move under the same mask as the position, so a cell's point and
      // normal change together.
      pick(4);
      pick(5);
      pick(6);
    }
  }
  return x;
}

// Four (x, y, z) floats written interleaved, as four Vector3f, from three rows of four.
__attribute__((target("avx2"))) inline void StoreInterleaved(float* out, __m128 x, __m128 y,
                                                             __m128 z) {
  // The result needs the layout x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3, which is twelve floats
  // from out on.
  const __m128 xy01 = _mm_unpacklo_ps(x, y);  // x0 y0 x1 y1
  const __m128 xy23 = _mm_unpackhi_ps(x, y);  // x2 y2 x3 y3
  // Gives z0 z0 x1 x1. The next lines build y1 y1 z1 z1, z2 z2 x3 x3 and y3 y3 z3 z3 the same way,
  // as halves for the final shuffles.
  const __m128 z0x1 = _mm_shuffle_ps(z, xy01, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 y1z1 = _mm_shuffle_ps(xy01, z, _MM_SHUFFLE(1, 1, 3, 3));
  const __m128 z2x3 = _mm_shuffle_ps(z, xy23, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 y3z3 = _mm_shuffle_ps(xy23, z, _MM_SHUFFLE(3, 3, 3, 3));
  // Takes x0 y0 from xy01 and z0 x1 from z0x1, giving the first Vector3f and the x of the second.
  _mm_storeu_ps(out, _mm_shuffle_ps(xy01, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));
  // Gives y1 z1 x2 y2. The last store gives z2 x3 y3 z3.
  _mm_storeu_ps(out + 4, _mm_shuffle_ps(y1z1, xy23, _MM_SHUFFLE(1, 0, 2, 0)));
  _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));
}

// a[i] . b[i] over cells i .. i + 3 of dense x, y, z rows `stride` apart, formed
// (ax bx + ay by) + az bz as the scalar dot product does.
__attribute__((target("avx2"))) inline __m256d DotRows4(const double* a, const double* b,
                                                        size_t stride, int i) {
  // The y row starts s doubles after a (or b), and the z row starts 2s after it. Each row needs
  // cells i to i + 3 readable.
  const size_t s = stride;
  return _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)),
                    _mm256_mul_pd(_mm256_loadu_pd(a + s + i), _mm256_loadu_pd(b + s + i))),
      _mm256_mul_pd(_mm256_loadu_pd(a + 2 * s + i), _mm256_loadu_pd(b + 2 * s + i)));
}

// All-ones 32-bit lanes where row[0..3] >= 0.
__attribute__((target("avx2"))) inline __m128i Filled4(const int* row) {
  // Compares the id with -1, so 0 and up are filled and every negative id is empty.
  return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                         _mm_set1_epi32(-1));
}
// The same as 64-bit lanes of doubles.
__attribute__((target("avx2"))) inline __m256d FilledLanes(const int* row) {
  // Sign extension keeps an all-ones 32-bit lane all ones in 64 bits, so the mask can be ANDed
  // with or blended into doubles.
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(Filled4(row)));
}

// The flags of four pairs as bytes.
inline void StoreFlags(unsigned char* out, int bits) {
  // Bit k of a movemask becomes byte k, 0 or 1.
  out[0] = bits & 1;
  out[1] = (bits >> 1) & 1;
  out[2] = (bits >> 2) & 1;
  out[3] = (bits >> 3) & 1;
}

// LoadRow and StoreRow treat a Vector3f list as a flat float array with three floats per entry.
// This check holds them to that layout.
static_assert(sizeof(Vector3f) == 3 * sizeof(float), "Vector3f lists are stored as floats");

// True when ids[0..3] are id, id + 1, id + 2, id + 3 with id >= 0.
inline bool ConsecutiveIds(const int* ids) {
  // Four ids that run on address list[id] to list[id + 3], which is twelve consecutive floats that
  // one group of vector loads or stores can cover.
  const int id = ids[0];
  return id >= 0 && ids[1] == id + 1 && ids[2] == id + 2 && ids[3] == id + 3;
}

// Four floats into a row of floats or (widened) of doubles; four ones likewise.
__attribute__((target("avx2"))) inline void StoreFour(float* p, __m128 v) { _mm_storeu_ps(p, v); }
__attribute__((target("avx2"))) inline void StoreFour(double* p, __m128 v) {
  // The four floats are widened exactly into four doubles.
  _mm256_storeu_pd(p, _mm256_cvtps_pd(v));
}
__attribute__((target("avx2"))) inline void StoreFourOnes(float* p) {
  _mm_storeu_ps(p, _mm_set1_ps(1.0f));
}
__attribute__((target("avx2"))) inline void StoreFourOnes(double* p) {
  _mm256_storeu_pd(p, _mm256_set1_pd(1.0));
}
// Four values of a float or double row as floats.
__attribute__((target("avx2"))) inline __m128 LoadFour(const float* p) { return _mm_loadu_ps(p); }
__attribute__((target("avx2"))) inline __m128 LoadFour(const double* p) {
  // The four doubles are narrowed to floats, as the scalar static_cast<float> of StoreRowCell
  // does.
  return _mm256_cvtpd_ps(_mm256_loadu_pd(p));
}

// LoadGridRow on cell k.
template <class T>
inline void LoadRowCell(const int* ids, int k, const Vector3f* list, T* x, T* y, T* z, T* count) {
  // An empty cell (negative id) reads as the origin with a count of 0, while a filled one counts
  // as 1.
  const int id = ids[k];
  const Vector3f p = id >= 0 ? list[id] : Vector3f(0, 0, 0);
  x[k] = p.x;
  y[k] = p.y;
  z[k] = p.z;
  if (count != nullptr) count[k] = id >= 0 ? T(1) : T(0);
}

// StoreGridRow on cell k.
template <class T>
inline void StoreRowCell(const int* ids, const T* x, const T* y, const T* z, Vector3f* list,
                         int k) {
  // Empty cells are not written, so their list entries keep what they had.
  if (ids[k] >= 0) {
    list[ids[k]] =
        Vector3f(static_cast<float>(x[k]), static_cast<float>(y[k]), static_cast<float>(z[k]));
  }
}

// LoadGridRow four cells at a time where their ids run on (three whole vectors of the list,
// shuffled into x, y and z), cell by cell elsewhere.
template <class T>
__attribute__((target("avx2"))) int LoadRow(const int* ids, int n, const Vector3f* list, T* x, T* y,
                                            T* z, T* count) {
  // i only grows by 4, so the tail of n % 4 cells is not done and i tells the caller where it
  // begins.
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // A group with any negative or non-consecutive id is loaded cell by cell. This also covers a
    // group whose ids run on but start below zero.
    if (!ConsecutiveIds(ids + i)) {
      for (int k = i; k < i + 4; ++k) LoadRowCell(ids, k, list, x, y, z, count);
      continue;
    }
    // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
    const float* f = reinterpret_cast<const float*>(list + ids[i]);
    const __m128 a = _mm_loadu_ps(f);
    const __m128 b = _mm_loadu_ps(f + 4);
    const __m128 c = _mm_loadu_ps(f + 8);
    const __m128 b2c1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
    // Gives y0 y0 y1 y1, and b3c2 gives y2 y2 y3 y3. Their even lanes form the y row.
    const __m128 a1b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
    const __m128 b3c2 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
    // Gives z0 z0 z1 z1, and the last shuffle adds z2 and z3 from c.
    const __m128 a2b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
    StoreFour(x + i, _mm_shuffle_ps(a, b2c1, _MM_SHUFFLE(2, 0, 3, 0)));
    StoreFour(y + i, _mm_shuffle_ps(a1b0, b3c2, _MM_SHUFFLE(2, 0, 2, 0)));
    StoreFour(z + i, _mm_shuffle_ps(a2b1, c, _MM_SHUFFLE(3, 0, 2, 0)));
    if (count != nullptr) StoreFourOnes(count + i);
  }
  return i;
}

// The counterpart of LoadRow: runs of four consecutive ids go out as twelve interleaved floats,
// other groups go cell by cell. It returns the first cell not done.
template <class T>
__attribute__((target("avx2"))) int StoreRow(const int* ids, int n, const T* x, const T* y,
                                             const T* z, Vector3f* list) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    if (!ConsecutiveIds(ids + i)) {
      for (int k = i; k < i + 4; ++k) StoreRowCell(ids, x, y, z, list, k);
      continue;
    }
    // The x, y and z values are narrowed to float (or loaded as float) and interleaved straight
    // into list[id] to list[id + 3].
    StoreInterleaved(reinterpret_cast<float*>(list + ids[i]), LoadFour(x + i), LoadFour(y + i),
                     LoadFour(z + i));
  }
  return i;
}

}  // namespace

// ok is assigned, not combined, and is true when no value in the first i cells is below lo or
// above hi. When n < 16 no cells are checked, ok is true and 0 is returned. The rest from i on is
// the caller's.
__attribute__((target("avx2"))) size_t AllInRangeAvx2(const int* v, size_t n, int lo, int hi,
                                                      bool& ok) {
  const __m256i below = _mm256_set1_epi32(lo);
  const __m256i above = _mm256_set1_epi32(hi);
  // Two separate accumulators take the two halves of each 16-value step. They are ORed once at the
  // end.
  __m256i bad0 = _mm256_setzero_si256(), bad1 = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 8));
    bad0 = _mm256_or_si256(
        bad0, _mm256_or_si256(_mm256_cmpgt_epi32(below, a), _mm256_cmpgt_epi32(a, above)));
    bad1 = _mm256_or_si256(
        bad1, _mm256_or_si256(_mm256_cmpgt_epi32(below, b), _mm256_cmpgt_epi32(b, above)));
  }
  // testz with all ones is nonzero only when every bit of the ORed masks is clear.
  ok = _mm256_testz_si256(_mm256_or_si256(bad0, bad1), _mm256_set1_epi32(-1)) != 0;
  return i;
}

__attribute__((target("avx2"), flatten)) int SumGridRowsAvx2(const double* const* rows, int count,
                                                             const std::uint64_t* mask, double* out,
                                                             int n) {
  // Eight vectors of four give 32 independent double sums per step.
  return SumRowsLanes<4, 8>(rows, count, mask, out, n, 0);
}

__attribute__((target("avx512f"), flatten)) int SumGridRowsAvx512(const double* const* rows,
                                                                  int count,
                                                                  const std::uint64_t* mask,
                                                                  double* out, int n) {
  // Eight vectors of eight cover 64 cells per step, then 8 at a time. Fewer than 8 cells are left
  // over.
  const int x = SumRowsLanes<8, 8>(rows, count, mask, out, n, 0);
  // The tail needs the row pointers copied with an offset into a stack array of 64. With more rows
  // than that, the tail stays undone and x is returned.
  if (x == n || count > 64) return x;
  // The last cells: the same sums from an offset.
  const double* tail[64];
  for (int j = 0; j < count; ++j) tail[j] = rows[j] + x;
  // The AVX2 form does four cells at a time from x on. For n = 70, x is 64 and the AVX2 pass adds
  // 4, giving 68.
  return x + SumGridRowsAvx2(tail, count, mask != nullptr ? mask + x : nullptr, out + x, n - x);
}

__attribute__((target("avx2"), flatten)) int SumGridRowsAvx2(const float* const* rows, int count,
                                                             const std::uint64_t* mask, double* out,
                                                             int n) {
  // Widening from float costs more per row than loading doubles, so four sums in flight are used
  // here instead of eight.
  return SumRowsLanes<4, 4>(rows, count, mask, out, n, 0);
}

namespace {
__attribute__((target("avx2"), flatten)) int SumFloatRowsAvx2From(const float* const* rows,
                                                                  int count,
                                                                  const std::uint64_t* mask,
                                                                  double* out, int n, int x) {
  // The same as SumGridRowsAvx2 for floats, but starting at cell x. That way the AVX-512 form
  // needs no pointer copies for its tail.
  return SumRowsLanes<4, 4>(rows, count, mask, out, n, x);
}
}  // namespace

__attribute__((target("avx512f"), flatten)) int SumGridRowsAvx512(const float* const* rows,
                                                                  int count,
                                                                  const std::uint64_t* mask,
                                                                  double* out, int n) {
  const int x = SumRowsLanes<8, 8>(rows, count, mask, out, n, 0);
  // The AVX2 pass takes the less than 8 cells left over, four at a time.
  return SumFloatRowsAvx2From(rows, count, mask, out, n, x);
}

__attribute__((target("avx2"), flatten)) int NormaliseGridRowsAvx2(double* x, double* y, double* z,
                                                                   int n, double* lengths) {
  return NormaliseRowsLanes<4>(x, y, z, n, lengths, 0);
}

__attribute__((target("avx512f"), flatten)) int NormaliseGridRowsAvx512(double* x, double* y,
                                                                        double* z, int n,
                                                                        double* lengths) {
  const int i = NormaliseRowsLanes<8>(x, y, z, n, lengths, 0);
  // The AVX2 pass below works on the pointers moved by i, and its count is added back to i.
  if (i == n) return i;
  return i + NormaliseGridRowsAvx2(x + i, y + i, z + i, n - i,
                                   lengths != nullptr ? lengths + i : nullptr);
}

int LoadGridRowAvx2(const int* ids, int n, const Vector3f* list, double* x, double* y, double* z,
                    double* count) {
  // These four wrappers pick the T of LoadRow and StoreRow by overload. Their work is done in the
  // avx2 template.
  return LoadRow(ids, n, list, x, y, z, count);
}

int LoadGridRowAvx2(const int* ids, int n, const Vector3f* list, float* x, float* y, float* z,
                    float* count) {
  return LoadRow(ids, n, list, x, y, z, count);
}

int StoreGridRowAvx2(const int* ids, int n, const double* x, const double* y, const double* z,
                     Vector3f* list) {
  return StoreRow(ids, n, x, y, z, list);
}

int StoreGridRowAvx2(const int* ids, int n, const float* x, const float* y, const float* z,
                     Vector3f* list) {
  return StoreRow(ids, n, x, y, z, list);
}

__attribute__((target("avx2"))) int PickGridRowAvx2(const std::uint64_t* pick, const double* a,
                                                    const float* b, float* out, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // Each pick is a 64-bit mask.
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + i));
    // The four 64-bit picks as four 32-bit lanes.
    const __m128 m32 = _mm256_castps256_ps128(_mm256_castsi256_ps(
        _mm256_permutevar8x32_epi32(m, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6))));
    const __m128 r = _mm256_cvtpd_ps(_mm256_loadu_pd(a + i));
    // blendv uses each lane's sign bit: a set pick takes a's double narrowed to float, a clear one
    // keeps b's value.
    _mm_storeu_ps(out + i, _mm_blendv_ps(_mm_loadu_ps(b + i), r, m32));
  }
  return i;
}

__attribute__((target("avx2"))) int GridRowMaskAvx2(const int* ids, int n, std::uint64_t* mask) {
  int i = 0;
  const __m256i none = _mm256_set1_epi64x(-1);
  for (; i + 4 <= n; i += 4) {
    const __m256i id =
        _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i)));
    // This is a 64-bit compare of the sign-extended id with -1. It gives all ones for ids of 0 and
    // up and zero for empty cells, the mask form SumRowsLanes ANDs with its sums.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), _mm256_cmpgt_epi64(id, none));
  }
  return i;
}

__attribute__((target("avx2"))) size_t MovableIdsAvx2(const int* ids, const char* fixed, size_t n,
                                                      int* movable) {
  size_t i = 0;
  const __m256i none = _mm256_set1_epi32(-1);
  for (; i + 8 <= n; i += 8) {
    // The eight fixed bytes are sign-extended to 32-bit lanes. Any nonzero byte, negative or not,
    // counts as fixed.
    const __m256i f =
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fixed + i)));
    // All ones where the byte is 0 (free), zero where fixed.
    const __m256i free = _mm256_cmpeq_epi32(f, _mm256_setzero_si256());
    const __m256i id = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + i));
    // id where free, all bits set (-1) where fixed.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(movable + i),
                        _mm256_or_si256(id, _mm256_xor_si256(free, none)));
  }
  return i;
}

__attribute__((target("avx2"))) int SplitPairRowAvx2(GridPairTest test, const int* aIds,
                                                     const int* bIds, const double* a,
                                                     const double* b, size_t stride, int n,
                                                     double limit, unsigned char* out) {
  // In a and b the x, y and z rows are stride doubles apart, as in DotRows4.
  const __m256d t = _mm256_set1_pd(limit);
  const size_t s = stride;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d split;
    if (test == GridPairTest::kNormalsApart) {
      // Normals split when their dot product is below limit. The ordered compare gives false for
      // NaN, so NaN alone does not split.
      split = _mm256_cmp_pd(DotRows4(a, b, s, i), t, _CMP_LT_OQ);
    } else {
      const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
      const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(a + s + i), _mm256_loadu_pd(b + s + i));
      const __m256d dz =
          _mm256_sub_pd(_mm256_loadu_pd(a + 2 * s + i), _mm256_loadu_pd(b + 2 * s + i));
      const __m256d d = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)),
                                      _mm256_mul_pd(dz, dz));
      // Points split when their squared distance reaches limit, so limit is compared with a
      // squared value. NaN gives false here as well.
      split = _mm256_cmp_pd(d, t, _CMP_GE_OQ);
    }
    // The sign bits of the ids: set for an empty cell.
    const __m128i empty = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aIds + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bIds + i)));
    // A pair is flagged 1 when it splits or when either cell's id is negative. This holds whatever
    // the lane holds in a and b.
    StoreFlags(out + i, _mm256_movemask_pd(split) | _mm_movemask_ps(_mm_castsi128_ps(empty)));
  }
  return i;
}

__attribute__((target("avx2"))) int AbsDotRowAvx2(const double* a, const double* b, size_t stride,
                                                  int n, double* d) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // andnot with -0.0 clears only the sign bit, giving |a · b| for each cell.
    _mm256_storeu_pd(d + i, _mm256_andnot_pd(sign, DotRows4(a, b, stride, i)));
  }
  return i;
}

__attribute__((target("avx2"))) int GridCrossRowAvx2(const int* ids, const int* idsUp,
                                                     const int* idsDown, const double* here,
                                                     const double* up, const double* down, int n,
                                                     double* normal, char* crossed) {
  // Only interior cells 1 to n - 2 are handled. For n of 5 or less, 1 is returned and the caller
  // does them all.
  if (n <= 5) return 1;
  const size_t W = static_cast<size_t>(n);
  double* nx = normal;
  double* ny = normal + W;
  double* nz = normal + 2 * W;
  // end is the first cell not done. Example: n = 11 gives end = 1 + 9 / 4 * 4 = 9, so cells 1 to 8
  // are done here, and the loads of x + 1 reach index 9 at most, inside the row.
  const int end = 1 + (n - 2) / 4 * 4;
  for (int x = 1; x < end; x += 4) {
    const __m128i self = Filled4(ids + x);
    const __m128i right = Filled4(ids + x + 1);
    const __m128i left = Filled4(ids + x - 1);
    const __m128i upOk = idsUp != nullptr ? Filled4(idsUp + x) : _mm_setzero_si128();
    const __m128i downOk = idsDown != nullptr ? Filled4(idsDown + x) : _mm_setzero_si128();
    // A cell gets a normal only when it is filled and has at least one filled horizontal neighbour
    // and at least one filled vertical neighbour.
    const __m128i ok =
        _mm_and_si128(self, _mm_and_si128(_mm_or_si128(right, left), _mm_or_si128(upOk, downOk)));
    const __m256d okLanes = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(ok));
    const __m256d rightLanes = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(right));
    const __m256d upLanes = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(upOk));
    __m256d a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      const double* p = here + k * W + x;
      const __m256d h = _mm256_loadu_pd(p);
      // Forward where the next cell is filled, else backward.
      a[k] = _mm256_blendv_pd(_mm256_sub_pd(h, _mm256_loadu_pd(p - 1)),
                              _mm256_sub_pd(_mm256_loadu_pd(p + 1), h), rightLanes);
      // With no up row the value h is only a placeholder. upLanes is zero then, so the blend takes
      // the down difference.
      const __m256d fwd = up != nullptr ? _mm256_sub_pd(_mm256_loadu_pd(up + k * W + x), h) : h;
      const __m256d back =
          down != nullptr ? _mm256_sub_pd(h, _mm256_loadu_pd(down + k * W + x)) : h;
      // The vertical difference is up minus here where the up cell is filled, else here minus
      // down.
      b[k] = _mm256_blendv_pd(back, fwd, upLanes);
    }
    // These are the lanes of a × b, the cross product of the horizontal and vertical differences.
    // It is not normalised here.
    const __m256d cx = _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
    const __m256d cy = _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
    const __m256d cz = _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
    // Cells that are not ok get +0 in all three normal rows.
    _mm256_storeu_pd(nx + x, _mm256_and_pd(cx, okLanes));
    _mm256_storeu_pd(ny + x, _mm256_and_pd(cy, okLanes));
    _mm256_storeu_pd(nz + x, _mm256_and_pd(cz, okLanes));
    const int bits = _mm_movemask_ps(_mm_castsi128_ps(ok));
    // crossed gets 1 for each cell given a normal, 0 for each cell not given one.
    for (int i = 0; i < 4; ++i) crossed[x + i] = static_cast<char>((bits >> i) & 1);
  }
  return end;
}

__attribute__((target("avx2"))) int FlatnessRowAvx2(const int* ids, const int* idsBelow,
                                                    const int* idsUp, const double* below,
                                                    const double* across, const double* up, int n,
                                                    double* out) {
  if (n <= 5) return 1;
  // The same interior range and end as GridCrossRowAvx2. For n = 11 the cells are 1 to 8 and 9 is
  // returned.
  const int end = 1 + (n - 2) / 4 * 4;
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d tol = _mm256_set1_pd(REAL_TOL);
  for (int x = 1; x < end; x += 4) {
    const __m256d valid = FilledLanes(ids + x);
    const __m256d d = idsBelow != nullptr ? FilledLanes(idsBelow + x) : zero;
    const __m256d l = idsUp != nullptr ? FilledLanes(ids + x - 1) : zero;
    const __m256d r = idsUp != nullptr ? FilledLanes(ids + x + 1) : zero;
    const __m256d u = idsUp != nullptr ? FilledLanes(idsUp + x) : zero;
    // A missing pair adds +0, as skipping it.
    __m256d sum = _mm256_add_pd(zero, _mm256_and_pd(d, _mm256_loadu_pd(below + x)));
    sum = _mm256_add_pd(sum, _mm256_and_pd(l, _mm256_loadu_pd(across + x - 1)));
    sum = _mm256_add_pd(sum, _mm256_and_pd(r, _mm256_loadu_pd(across + x)));
    sum = _mm256_add_pd(sum, _mm256_and_pd(u, _mm256_loadu_pd(up + x)));
    // count is the number of pairs that were added, from 0 to 4.
    const __m256d count =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_and_pd(d, one), _mm256_and_pd(l, one)),
                                    _mm256_and_pd(r, one)),
                      _mm256_and_pd(u, one));
    // One minus the mean pair value. Example: pairs 0.9 and 0.8 with count 2 give 1 - 0.85 = 0.15.
    const __m256d v = _mm256_sub_pd(one, _mm256_div_pd(sum, count));
    // Values below REAL_TOL are raised to it. A NaN from 0 / 0 compares false and passes here.
    __m256d result = _mm256_blendv_pd(v, tol, _mm256_cmp_pd(v, tol, _CMP_LT_OQ));
    // A cell with no pairs (count 0, where v may be NaN) gets REAL_TOL.
    result = _mm256_blendv_pd(result, tol, _mm256_cmp_pd(count, one, _CMP_LT_OQ));
    // Empty cells get -1 whatever was computed.
    result = _mm256_blendv_pd(_mm256_set1_pd(-1.0), result, valid);
    _mm256_storeu_pd(out + x, result);
  }
  return end;
}

// The counts are added to, not reset, so the caller sets them before the first call. Only whole
// groups of four are counted, and the return value is where the uncounted tail begins.
__attribute__((target("avx2"))) size_t CountFlatnessAvx2(const double* f, size_t n, double curved,
                                                         double flatLimit, bool flat,
                                                         int& curvedCount, int& flatCount) {
  const __m256d c = _mm256_set1_pd(curved);
  const __m256d lo = _mm256_set1_pd(-REAL_TOL);
  const __m256d hi = _mm256_set1_pd(flatLimit);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(f + i);
    // Values strictly above curved are counted. Ordered compares leave NaN out of both counts.
    curvedCount += __builtin_popcount(_mm256_movemask_pd(_mm256_cmp_pd(v, c, _CMP_GT_OQ)));
    if (flat) {
      // Flat values lie strictly between -REAL_TOL and flatLimit.
      const __m256d in =
          _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GT_OQ), _mm256_cmp_pd(v, hi, _CMP_LT_OQ));
      flatCount += __builtin_popcount(_mm256_movemask_pd(in));
    }
  }
  return i;
}

__attribute__((target("avx2"), flatten)) int SmoothRowTargetsAvx2(double* s, const float* own,
                                                                  int width, bool withNormal) {
  return SmoothRowTargetsLanes<4>(s, own, width, 0, withNormal);
}

namespace {
__attribute__((target("avx2"), flatten)) int SmoothRowTargetsAvx2From(double* s, const float* own,
                                                                      int width, int x,
                                                                      bool withNormal) {
  return SmoothRowTargetsLanes<4>(s, own, width, x, withNormal);
}
__attribute__((target("avx2"), flatten)) int NextSmoothRowAvx2From(
    const int* movable, const double* sums, const double* move, bool hasLimit, double limit,
    const float* own, float* next, int width, int x, bool withNormal) {
  return NextSmoothRowLanes<4>(movable, sums, move, hasLimit, limit, own, next, width, x,
                               withNormal);
}
}  // namespace

__attribute__((target("avx512f"), flatten)) int SmoothRowTargetsAvx512(double* s, const float* own,
                                                                       int width, bool withNormal) {
  // Eight cells at a time first, then the AVX2 pass from x on does four at a time. The result is a
  // multiple of four no more than width.
  const int x = SmoothRowTargetsLanes<8>(s, own, width, 0, withNormal);
  return SmoothRowTargetsAvx2From(s, own, width, x, withNormal);
}

int NextSmoothRowAvx2(const int* movable, const double* sums, const double* move, bool hasLimit,
                      double limit, const float* own, float* next, int width, bool withNormal) {
  // Starts at cell 0 through the AVX2-targeted form, since this wrapper has no target attribute of
  // its own.
  return NextSmoothRowAvx2From(movable, sums, move, hasLimit, limit, own, next, width, 0,
                               withNormal);
}

__attribute__((target("avx512f"))) int NextSmoothRowAvx512(const int* movable, const double* sums,
                                                           const double* move, bool hasLimit,
                                                           double limit, const float* own,
                                                           float* next, int width,
                                                           bool withNormal) {
  // As with SmoothRowTargetsAvx512, fewer than 8 cells are left for the AVX2 pass, and up to three
  // can stay undone.
  const int x =
      NextSmoothRowLanes<8>(movable, sums, move, hasLimit, limit, own, next, width, 0, withNormal);
  return NextSmoothRowAvx2From(movable, sums, move, hasLimit, limit, own, next, width, x,
                               withNormal);
}

__attribute__((target("avx2"))) bool StoreMovedBlockAvx2(const int* ids, const char* fixed,
                                                         const double* sums, const double* move,
                                                         bool hasLimit, double limit, size_t W,
                                                         size_t x, Vector3f* coords,
                                                         Vector3f* normals) {
  // Only cells x to x + 3 with consecutive ids from id >= 0 can be written as whole Vector3f
  // groups. For any other group false is returned and nothing is written.
  if (!ConsecutiveIds(ids + x)) return false;
  const int id = ids[x];
  if (fixed != nullptr) {
    std::uint32_t four;
    // The four fixed bytes are read as one 32-bit word, which is nonzero when any of them is set.
    std::memcpy(&four, fixed + x, sizeof(four));
    if (four != 0) return false;
  }
  // The plain test skips a cell when count <= 0 or move > limit.
  __m256d ok = _mm256_cmp_pd(_mm256_loadu_pd(sums + x + 3 * W), _mm256_setzero_pd(), _CMP_NLE_UQ);
  if (hasLimit) {
    // NGT_UQ is "not move > limit", so a NaN move passes too.
    ok = _mm256_and_pd(
        ok, _mm256_cmp_pd(_mm256_loadu_pd(move + x), _mm256_set1_pd(limit), _CMP_NGT_UQ));
  }
  // All four cells must pass. Otherwise false is returned, nothing is written and the caller goes
  // cell by cell.
  if (_mm256_movemask_pd(ok) != 0xF) return false;
  if (normals != nullptr) {
    // Rows 4 to 6 of sums hold the normals and rows 0 to 2 the targets written by
    // SmoothRowTargets. All are narrowed to float and interleaved into the lists at id to id + 3.
    StoreInterleaved(reinterpret_cast<float*>(normals + id),
                     _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 4 * W)),
                     _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 5 * W)),
                     _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 6 * W)));
  }
  StoreInterleaved(reinterpret_cast<float*>(coords + id),
                   _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x)),
                   _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + W)),
                   _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 2 * W)));
  return true;
}

}  // namespace RIR::grid::avx

#endif
