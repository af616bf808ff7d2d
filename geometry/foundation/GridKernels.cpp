// The plain forms of the grid row kernels, and the dispatch to the vector forms.

#include "geometry/foundation/GridKernels.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/detail/GridKernelsAvx.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Defined only for GCC-compatible x86 builds, where __builtin_cpu_supports and the vector forms
// are available.
#define RIR_GRID_AVX 1
#endif

namespace RIR::grid {

namespace {

// Picks the widest path the CPU supports; either environment variable narrows it. The first
// disables AVX2 and with it AVX-512, the second only AVX-512, so an AVX-512 CPU with only the
// second set gets kAvx2.
GridPath BestPath() {
#ifdef RIR_GRID_AVX
  if (!__builtin_cpu_supports("avx2") || std::getenv("ORVANE_GRID_NO_AVX2") != nullptr) {
    return GridPath::kPlain;
  }
  if (!__builtin_cpu_supports("avx512f") || std::getenv("ORVANE_GRID_NO_AVX512") != nullptr) {
    return GridPath::kAvx2;
  }
  return GridPath::kAvx512;
#else
  return GridPath::kPlain;
#endif
}

// A function-local static is initialised once on first use, so the CPU probe runs once; afterwards
// only SetGridKernelPath changes it.
std::atomic<GridPath>& PathSetting() {
  static std::atomic<GridPath> path{BestPath()};
  return path;
}

// kAvx512 counts as AVX2 too, so kernels with only an AVX2 form still use it on AVX-512 machines.
bool UseAvx2() { return GridKernelPath() != GridPath::kPlain; }
bool UseAvx512() { return GridKernelPath() == GridPath::kAvx512; }

}  // namespace

// A relaxed load is enough: only the enum value is read, no other data is published with it.
GridPath GridKernelPath() { return PathSetting().load(std::memory_order_relaxed); }

GridPath SetGridKernelPath(GridPath path) {
#ifdef RIR_GRID_AVX
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
#else
  const bool avx2 = false, avx512 = false;
#endif
  // Requests step down to what the CPU runs: kAvx512 on an AVX2-only CPU becomes kAvx2, and
  // without AVX2 falls through both lines to kPlain. The previous setting is returned so a caller
  // can restore it.
  if (path == GridPath::kAvx512 && !avx512) path = GridPath::kAvx2;
  if (path == GridPath::kAvx2 && !avx2) path = GridPath::kPlain;
  return PathSetting().exchange(path);
}

// Each dispatcher lets the vector form in use do the first cells, then the plain loop does the
// rest from there.
#ifdef RIR_GRID_AVX
#define RIR_GRID_AVX2_FIRST(done, call) \
  if (UseAvx2()) done = avx::call
#else
// With no vector forms this expands to nothing, so the counter keeps its start value and the plain
// loop covers every element.
#define RIR_GRID_AVX2_FIRST(done, call)
#endif

// An empty array gives true; lo above hi makes any non-empty array fail.
bool AllInRange(const int* v, size_t n, int lo, int hi) {
  size_t i = 0;
  bool ok = true;
  RIR_GRID_AVX2_FIRST(i, AllInRangeAvx2(v, n, lo, hi, ok));
  for (; i < n; ++i) ok = ok && v[i] >= lo && v[i] <= hi;
  return ok;
}

namespace {

// Sums count rows element-wise in double; a null mask applies no masking, a zero mask entry forces
// 0 after summing, and count 0 gives zeros.
template <class T>
void SumRows(const T* const* rows, int count, const std::uint64_t* mask, double* out, int n) {
  int x = 0;
#ifdef RIR_GRID_AVX
  if (UseAvx512()) {
    x = avx::SumGridRowsAvx512(rows, count, mask, out, n);
  } else if (UseAvx2()) {
    x = avx::SumGridRowsAvx2(rows, count, mask, out, n);
  }
#endif
  for (; x < n; ++x) {
    double sum = 0;
    for (int j = 0; j < count; ++j) sum += static_cast<double>(rows[j][x]);
    out[x] = (mask != nullptr && mask[x] == 0) ? 0.0 : sum;
  }
}

}  // namespace

void SumGridRows(const double* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n) {
  SumRows(rows, count, mask, out, n);
}

void SumGridRows(const float* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n) {
  SumRows(rows, count, mask, out, n);
}

// Normalises each x/y/z triple in place, storing Normalise's return value in lengths when given.
void NormaliseGridRows(double* x, double* y, double* z, int n, double* lengths) {
  int i = 0;
#ifdef RIR_GRID_AVX
  if (UseAvx512()) {
    i = avx::NormaliseGridRowsAvx512(x, y, z, n, lengths);
  } else if (UseAvx2()) {
    i = avx::NormaliseGridRowsAvx2(x, y, z, n, lengths);
  }
#endif
  for (; i < n; ++i) {
    Vector3 v(x[i], y[i], z[i]);
    const double len = v.Normalise();
    if (lengths != nullptr) lengths[i] = len;
    x[i] = v.x;
    y[i] = v.y;
    z[i] = v.z;
  }
}

namespace {

// An empty cell (-1) loads a zero point and count 0, so summing loaded rows adds nothing for it;
// count may be null.
template <class T>
void LoadRow(const int* ids, int n, const Vector3f* list, T* x, T* y, T* z, T* count) {
  int i = 0;
  RIR_GRID_AVX2_FIRST(i, LoadGridRowAvx2(ids, n, list, x, y, z, count));
  for (; i < n; ++i) {
    const int id = ids[i];
    const Vector3f p = id >= 0 ? list[id] : Vector3f(0, 0, 0);
    x[i] = p.x;
    y[i] = p.y;
    z[i] = p.z;
    if (count != nullptr) count[i] = id >= 0 ? T(1) : T(0);
  }
}

// Narrows to float and skips empty cells, leaving their list entries untouched.
template <class T>
void StoreRow(const int* ids, int n, const T* x, const T* y, const T* z, Vector3f* list) {
  int i = 0;
  RIR_GRID_AVX2_FIRST(i, StoreGridRowAvx2(ids, n, x, y, z, list));
  for (; i < n; ++i) {
    if (ids[i] < 0) continue;
    list[ids[i]] =
        Vector3f(static_cast<float>(x[i]), static_cast<float>(y[i]), static_cast<float>(z[i]));
  }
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

void PrefetchGridRow(const int* ids, int n, const Vector3f* list) {
  int first = 0, last = n - 1;
  while (first < n && ids[first] < 0) ++first;
  while (last > first && ids[last] < 0) --last;
  // Gives up when the row is all empty, ids decrease, or the span passes 2*n points, e.g. n 100
  // with ids 5 and 400 spans 395 > 200, so nothing is fetched.
  if (first >= n || ids[last] < ids[first] || ids[last] - ids[first] > 2 * n) return;
  const char* begin = reinterpret_cast<const char*>(list + ids[first]);
  const char* end = reinterpret_cast<const char*>(list + ids[last] + 1);
  for (const char* p = begin; p < end; p += 64) __builtin_prefetch(p);
  // The 64-byte steps can jump over the span's last line, so its last byte is fetched separately.
  __builtin_prefetch(end - 1);
}

void StoreGridRow(const int* ids, int n, const double* x, const double* y, const double* z,
                  Vector3f* list) {
  StoreRow(ids, n, x, y, z, list);
}

void StoreGridRow(const int* ids, int n, const float* x, const float* y, const float* z,
                  Vector3f* list) {
  StoreRow(ids, n, x, y, z, list);
}

void PickGridRow(const std::uint64_t* pick, const double* a, const float* b, float* out, int n) {
  int i = 0;
  RIR_GRID_AVX2_FIRST(i, PickGridRowAvx2(pick, a, b, out, n));
  // A nonzero pick takes a narrowed to float, otherwise b.
  for (; i < n; ++i) out[i] = pick[i] != 0 ? static_cast<float>(a[i]) : b[i];
}

void GridRowMask(const int* ids, int n, std::uint64_t* mask) {
  int i = 0;
  RIR_GRID_AVX2_FIRST(i, GridRowMaskAvx2(ids, n, mask));
  // All ones for an occupied cell, zero for empty, the form SumGridRows and PickGridRow test.
  for (; i < n; ++i) mask[i] = ids[i] >= 0 ? ~0ULL : 0;
}

void MovableIds(const int* ids, const char* fixed, size_t n, int* movable) {
  size_t i = 0;
  RIR_GRID_AVX2_FIRST(i, MovableIdsAvx2(ids, fixed, n, movable));
  // A fixed point becomes -1, so later steps treat it like an empty cell.
  for (; i < n; ++i) movable[i] = fixed[i] ? -1 : ids[i];
}

// a and b hold x, y, z as planes stride apart. kNormalsApart splits when the dot product is below
// limit, e.g. (0,0,1) and (0,1,0) give 0 < 0.5; the other test compares the squared distance, so
// limit is squared. A pair with an empty side always splits.
void SplitPairRow(GridPairTest test, const int* aIds, const int* bIds, const double* a,
                  const double* b, size_t stride, int n, double limit, unsigned char* out) {
  int i = 0;
  RIR_GRID_AVX2_FIRST(i, SplitPairRowAvx2(test, aIds, bIds, a, b, stride, n, limit, out));
  const double* ax = a;
  const double* ay = a + stride;
  const double* az = a + 2 * stride;
  const double* bx = b;
  const double* by = b + stride;
  const double* bz = b + 2 * stride;
  for (; i < n; ++i) {
    bool split;
    if (test == GridPairTest::kNormalsApart) {
      split = ax[i] * bx[i] + ay[i] * by[i] + az[i] * bz[i] < limit;
    } else {
      const double dx = ax[i] - bx[i], dy = ay[i] - by[i], dz = az[i] - bz[i];
      split = dx * dx + dy * dy + dz * dz >= limit;
    }
    out[i] = aIds[i] < 0 || bIds[i] < 0 || split;
  }
}

void AbsDotRow(const double* a, const double* b, size_t stride, int n, double* d) {
  int i = 0;
  RIR_GRID_AVX2_FIRST(i, AbsDotRowAvx2(a, b, stride, n, d));
  for (; i < n; ++i) {
    // The absolute value makes opposite vectors count like parallel ones.
    d[i] = std::fabs(a[i] * b[i] + a[i + stride] * b[i + stride] +
                     a[i + 2 * stride] * b[i + 2 * stride]);
  }
}

namespace {

// FlatnessRow on cell x.
void FlatnessCell(const int* ids, const int* idsBelow, const int* idsUp, const double* below,
                  const double* across, const double* up, int n, int x, double* out) {
  // -1 marks an empty cell, which CountFlatness's flat test (above -REAL_TOL) never counts.
  if (ids[x] < 0) {
    out[x] = -1.0;
    return;
  }
  // below[x] and across[x] belong to pairs this cell starts, across[x-1] to the pair its left
  // neighbour starts.
  const bool inWalk = x + 1 < n && idsUp != nullptr;  // cells the walk starts pairs from
  double sum = 0;
  int count = 0;
  if (idsBelow != nullptr && x + 1 < n && idsBelow[x] >= 0) {
    sum += below[x];
    ++count;
  }
  if (x > 0 && idsUp != nullptr && ids[x - 1] >= 0) {
    sum += across[x - 1];
    ++count;
  }
  if (inWalk && ids[x + 1] >= 0) {
    sum += across[x];
    ++count;
  }
  if (inWalk && idsUp[x] >= 0) {
    sum += up[x];
    ++count;
  }
  // With no pairs the result is REAL_TOL; otherwise one minus the pair mean, clamped up to
  // REAL_TOL, e.g. values 0.9 and 0.7 give 0.2.
  if (count < 1) {
    out[x] = REAL_TOL;
  } else {
    const double v = 1 - sum / count;
    out[x] = v < REAL_TOL ? REAL_TOL : v;
  }
}

}  // namespace

// Takes an x-direction and a y-direction difference, each from the forward neighbour or else the
// backward one with the sign flipped so both point along +x or +y. Returns false, leaving n
// untouched, when a direction has no occupied neighbour. cellPoint[c] must be occupied, as its id
// indexes coords.
bool GridCellCross(const int* cellPoint, const Vector3f* coords, int width, int height, size_t c,
                   Vector3& n) {
  const int x = static_cast<int>(c % static_cast<size_t>(width));
  const int y = static_cast<int>(c / static_cast<size_t>(width));
  const size_t W = static_cast<size_t>(width);
  // Plain scalars: a Vector3 kept on the stack here was read back with a wider load than it
  // was written with, which stalled every cell.
  const Vector3 h = coords[cellPoint[c]].ToVector3();
  const double hx = h.x, hy = h.y, hz = h.z;
  double ax, ay, az, bx, by, bz;
  int id = -1;
  if (x < width - 1 && (id = cellPoint[c + 1]) >= 0) {
    const Vector3 o = coords[id].ToVector3();
    ax = o.x - hx;
    ay = o.y - hy;
    az = o.z - hz;
  } else if (x > 0 && (id = cellPoint[c - 1]) >= 0) {
    const Vector3 o = coords[id].ToVector3();
    ax = hx - o.x;
    ay = hy - o.y;
    az = hz - o.z;
  } else {
    return false;
  }
  // c + W is the cell one row up in row-major order.
  if (y < height - 1 && (id = cellPoint[c + W]) >= 0) {
    const Vector3 o = coords[id].ToVector3();
    bx = o.x - hx;
    by = o.y - hy;
    bz = o.z - hz;
  } else if (y > 0 && (id = cellPoint[c - W]) >= 0) {
    const Vector3 o = coords[id].ToVector3();
    bx = hx - o.x;
    by = hy - o.y;
    bz = hz - o.z;
  } else {
    return false;
  }
  // dx x dy, as Vector3::CrossProduct.
  n = Vector3(ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx);
  return true;
}

// Writes each cell's normal as three planes of width W; an empty or unresolved cell gets a zero
// normal and crossed 0.
void GridCrossRow(const int* cellPoint, const Vector3f* coords, int width, int height, int y,
                  const double* down, const double* here, const double* up, double* normal,
                  char* crossed) {
  const size_t W = static_cast<size_t>(width);
  const size_t row = static_cast<size_t>(y) * W;
  // The vector form does the cells [1, end), which have both row neighbours.
  int end = 1;
  RIR_GRID_AVX2_FIRST(
      end, GridCrossRowAvx2(cellPoint + row, up != nullptr ? cellPoint + row + W : nullptr,
                            down != nullptr ? cellPoint + row - W : nullptr, here, up, down, width,
                            normal, crossed));
  // The step jumps from cell 0 to end, so cell 0 and [end, width) run here, e.g. width 10 and end
  // 9 give cells 0 and 9.
  for (int x = 0; x < width; x = x == 0 ? end : x + 1) {
    Vector3 n(0, 0, 0);
    const size_t c = row + static_cast<size_t>(x);
    crossed[x] = cellPoint[c] >= 0 && GridCellCross(cellPoint, coords, width, height, c, n);
    normal[x] = n.x;
    normal[x + W] = n.y;
    normal[x + 2 * W] = n.z;
  }
}

void FlatnessRow(const int* ids, const int* idsBelow, const int* idsUp, const double* below,
                 const double* across, const double* up, int n, double* out) {
  int end = 1;
  RIR_GRID_AVX2_FIRST(end, FlatnessRowAvx2(ids, idsBelow, idsUp, below, across, up, n, out));
  // Same jump as in GridCrossRow: cell 0, then from end on.
  for (int x = 0; x < n; x = x == 0 ? end : x + 1) {
    FlatnessCell(ids, idsBelow, idsUp, below, across, up, n, x, out);
  }
}

void CountFlatness(const double* f, size_t n, double curved, double flatLimit, bool flat,
                   int& curvedCount, int& flatCount) {
  size_t i = 0;
  RIR_GRID_AVX2_FIRST(i, CountFlatnessAvx2(f, n, curved, flatLimit, flat, curvedCount, flatCount));
  // Counts add onto the caller's values, not reset; the curved test runs even when flat is false.
  for (; i < n; ++i) {
    if (f[i] > curved) ++curvedCount;
    if (flat && f[i] > -REAL_TOL && f[i] < flatLimit) ++flatCount;
  }
}

// s holds planes of width W: x, y, z sums, the neighbour count, then normal sums when withNormal,
// then the move plane at 7 or 4. With normals the target keeps only the mean's offset along the
// unit normal: p (0,0,0), mean (1,1,1), normal (0,0,1) give target (0,0,1) and move 1. A cell with
// count 0 is later kept still by CellMoves.
void SmoothRowTargets(double* s, const float* own, int width, bool withNormal) {
  const size_t W = static_cast<size_t>(width);
  double* sx = s;
  double* sy = s + W;
  double* sz = s + 2 * W;
  const double* count = s + 3 * W;
  double* nx = s + 4 * W;
  double* ny = s + 5 * W;
  double* nz = s + 6 * W;
  double* move = s + (withNormal ? 7 : 4) * W;
  if (withNormal) NormaliseGridRows(nx, ny, nz, width);
  int x = 0;
#ifdef RIR_GRID_AVX
  if (UseAvx512()) {
    x = avx::SmoothRowTargetsAvx512(s, own, width, withNormal);
  } else if (UseAvx2()) {
    x = avx::SmoothRowTargetsAvx2(s, own, width, withNormal);
  }
#endif
  for (; x < width; ++x) {
    const size_t i = static_cast<size_t>(x);
    const Vector3 mean = Vector3(sx[i], sy[i], sz[i]) / count[i];
    const Vector3 p(own[i], own[i + W], own[i + 2 * W]);
    Vector3 target = mean;
    if (withNormal) {
      const Vector3 nor(nx[i], ny[i], nz[i]);
      target = p + nor * (nor * (mean - p));
    }
    move[i] = p.DistanceSquared(target);
    sx[i] = target.x;
    sy[i] = target.y;
    sz[i] = target.z;
  }
}

namespace {

// True when cell x of the geometry smoothing moves (id: its movable point or -1).
inline bool CellMoves(int id, const double* sums, const double* move, bool hasLimit, double limit,
                      size_t W, size_t x) {
  // A cell stays put when empty or fixed, when no neighbours were summed, or when a limit is set
  // and its squared move exceeds it.
  return !(id < 0 || sums[x + 3 * W] <= 0 || (hasLimit && move[x] > limit));
}

}  // namespace

void NextSmoothRow(const int* movable, const double* sums, const double* move, bool hasLimit,
                   double limit, const float* own, float* next, int width, bool withNormal) {
  int x = 0;
#ifdef RIR_GRID_AVX
  if (UseAvx512()) {
    x = avx::NextSmoothRowAvx512(movable, sums, move, hasLimit, limit, own, next, width,
                                 withNormal);
  } else if (UseAvx2()) {
    x = avx::NextSmoothRowAvx2(movable, sums, move, hasLimit, limit, own, next, width, withNormal);
  }
#endif
  const size_t W = static_cast<size_t>(width);
  for (; x < width; ++x) {
    const bool moves = CellMoves(movable[x], sums, move, hasLimit, limit, W, x);
    // Plane 3 is the count, so it is skipped; without normals the loop stops after the
    // coordinates.
    for (int k : {0, 1, 2, 4, 5, 6}) {
      if (k > 3 && !withNormal) break;
      const size_t c = static_cast<size_t>(k) * W + static_cast<size_t>(x);
      next[c] = moves ? static_cast<float>(sums[c]) : own[c];
    }
  }
}

// Moved cells write their targets into coords, and their normal sums into normals when given, by
// point id; a null fixed means no point is fixed.
void StoreMovedRow(const int* ids, const char* fixed, const double* sums, const double* move,
                   bool hasLimit, double limit, int width, Vector3f* coords, Vector3f* normals) {
  const size_t W = static_cast<size_t>(width);
  // A cell: plain scalars, as a Vector3 built on the stack was read back with narrower loads
  // than it was written with, which stalled every cell.
  auto store = [&](size_t x) {
    const int id = fixed != nullptr && fixed[x] ? -1 : ids[x];
    if (!CellMoves(id, sums, move, hasLimit, limit, W, x)) return;
    if (normals != nullptr) {
      normals[id] =
          Vector3f(static_cast<float>(sums[x + 4 * W]), static_cast<float>(sums[x + 5 * W]),
                   static_cast<float>(sums[x + 6 * W]));
    }
    coords[id] = Vector3f(static_cast<float>(sums[x]), static_cast<float>(sums[x + W]),
                          static_cast<float>(sums[x + 2 * W]));
  };
  size_t x = 0;
#ifdef RIR_GRID_AVX
  if (UseAvx2()) {
    // Cells go in blocks of four; when the vector block returns false those four are stored one by
    // one, and the last W mod 4 cells by the loop below.
    for (; x + 4 <= W; x += 4) {
      if (avx::StoreMovedBlockAvx2(ids, fixed, sums, move, hasLimit, limit, W, x, coords,
                                   normals)) {
        continue;
      }
      for (size_t i = x; i < x + 4; ++i) store(i);
    }
  }
#endif
  for (; x < W; ++x) store(x);
}

}  // namespace RIR::grid
