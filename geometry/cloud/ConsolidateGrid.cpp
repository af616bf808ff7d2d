#include "geometry/cloud/ConsolidateGrid.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "geometry/foundation/GridCellAccess.h"
#ifdef RIR_GRID_AVX2
#include <immintrin.h>
#endif

#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace RIR {

namespace {

using namespace grid_lanes;

// The vector part of SmoothRowTargets from cell x on, N cells at a time; returns the cells
// done. Written once with the compiler's vector types: the width of the code comes from the
// target of the function it is inlined into. Same operations in the same order as the scalar
// tail (no fused multiply-add), so every width gives the same results.
// The own positions are doubles or floats (widened as they are loaded).
template <int N, class P>
__attribute__((always_inline)) inline int SmoothRowTargetsLanes(
    double* sx, double* sy, double* sz, const double* count, const double* nx, const double* ny,
    const double* nz, double* move, const P* px, const P* py, const P* pz, int width, int x,
    bool withNormal) {
  typedef typename GridLanes<N>::V V;
  // Vectors pass by reference only: by value their ABI would depend on the target.
  auto load = [](V& v, const double* p) { std::memcpy(&v, p, sizeof(v)); };
  auto store = [](double* p, const V& v) { std::memcpy(p, &v, sizeof(v)); };
  for (; x + N <= width; x += N) {
    V c, sumX, sumY, sumZ, ax, ay, az;
    load(c, count + x);
    load(sumX, sx + x);
    load(sumY, sy + x);
    load(sumZ, sz + x);
    // Called directly: the wrappers' flatten does not reach into lambdas.
    WidenLanes(ax, px + x);
    WidenLanes(ay, py + x);
    WidenLanes(az, pz + x);
    const V mx = sumX / c;
    const V my = sumY / c;
    const V mz = sumZ / c;
    V tx = mx, ty = my, tz = mz;
    if (withNormal) {
      V vx, vy, vz;
      load(vx, nx + x);
      load(vy, ny + x);
      load(vz, nz + x);
      const V dot = (vx * (mx - ax) + vy * (my - ay)) + vz * (mz - az);
      tx = ax + vx * dot;
      ty = ay + vy * dot;
      tz = az + vz * dot;
    }
    const V ex = ax - tx;
    const V ey = ay - ty;
    const V ez = az - tz;
    const V moved = (ex * ex + ey * ey) + ez * ez;
    store(move + x, moved);
    store(sx + x, tx);
    store(sy + x, ty);
    store(sz + x, tz);
  }
  return x;
}

#ifdef RIR_GRID_AVX2
template <class P>
__attribute__((target("avx2"), flatten)) int SmoothRowTargetsAvx2(
    double* sx, double* sy, double* sz, const double* count, const double* nx, const double* ny,
    const double* nz, double* move, const P* px, const P* py, const P* pz, int width, int x,
    bool withNormal) {
  return SmoothRowTargetsLanes<4>(sx, sy, sz, count, nx, ny, nz, move, px, py, pz, width, x,
                                  withNormal);
}

template <class P>
__attribute__((target("avx512f"), flatten)) int SmoothRowTargetsAvx512(
    double* sx, double* sy, double* sz, const double* count, const double* nx, const double* ny,
    const double* nz, double* move, const P* px, const P* py, const P* pz, int width,
    bool withNormal) {
  return SmoothRowTargetsLanes<8>(sx, sy, sz, count, nx, ny, nz, move, px, py, pz, width, 0,
                                  withNormal);
}
#endif

// The vector part of NextSmoothRow from cell x on, N cells at a time; returns the cells done.
// Written once like SmoothRowTargetsLanes. A cell moves when it holds a movable point, has a
// window (!(count <= 0)) and does not move too far (!(move > limit)): the tests of the cell
// loop, which let NaN values through as it does.
template <int N, class T>
__attribute__((always_inline)) inline int NextSmoothRowLanes(
    const int* movable, const double* sums, const double* move, bool hasLimit, double limit,
    const T* own, T* next, int width, int x, bool withNormal) {
  typedef typename GridVector<double, N>::Type V;
  typedef typename GridVector<long long, N>::Type L;
  typedef typename GridVector<float, N>::Type F;
  typedef typename GridVector<T, N>::Type E;
  typedef typename GridVector<int, N>::Type I;
  // Lanes of the mask as wide as the row's values.
  typedef typename GridVector<std::conditional_t<sizeof(T) == 4, int, long long>, N>::Type M;
  const size_t W = static_cast<size_t>(width);
  const double* count = sums + 3 * W;
  const V zero = {};
  V limits = zero;
  limits += limit;
  for (; x + N <= width; x += N) {
    I id;
    std::memcpy(&id, movable + x, sizeof(id));
    V c;
    std::memcpy(&c, count + x, sizeof(c));
    L keep = ~(c <= zero);
    if (hasLimit) {
      V m;
      std::memcpy(&m, move + x, sizeof(m));
      keep &= ~(m > limits);
    }
    const M moved = __builtin_convertvector(id >= 0, M) & __builtin_convertvector(keep, M);
    auto pick = [&](int k) {
      const size_t i = static_cast<size_t>(k) * W + static_cast<size_t>(x);
      V target;
      E before;
      std::memcpy(&target, sums + i, sizeof(target));
      std::memcpy(&before, own + i, sizeof(before));
      // The target as the cloud's float lists hold it.
      const E after = __builtin_convertvector(__builtin_convertvector(target, F), E);
      const E result = moved ? after : before;
      std::memcpy(next + i, &result, sizeof(result));
    };
    pick(0);
    pick(1);
    pick(2);
    if (withNormal) {
      pick(4);
      pick(5);
      pick(6);
    }
  }
  return x;
}

#ifdef RIR_GRID_AVX2
template <class T>
__attribute__((target("avx2"))) int NextSmoothRowAvx2(const int* movable, const double* sums,
                                                      const double* move, bool hasLimit,
                                                      double limit, const T* own, T* next,
                                                      int width, int x, bool withNormal) {
  return NextSmoothRowLanes<4>(movable, sums, move, hasLimit, limit, own, next, width, x,
                               withNormal);
}

template <class T>
__attribute__((target("avx512f"))) int NextSmoothRowAvx512(const int* movable,
                                                          const double* sums, const double* move,
                                                          bool hasLimit, double limit,
                                                          const T* own, T* next, int width,
                                                          bool withNormal) {
  return NextSmoothRowLanes<8>(movable, sums, move, hasLimit, limit, own, next, width, 0,
                               withNormal);
}

static_assert(sizeof(Vector3f) == 3 * sizeof(float), "Vector3f lists are stored as floats");

// Writes the results of the four cells x .. x+3 of a row of SmoothGridGeometry when all four
// move and hold consecutive point ids (the usual case in a dense frame); false (nothing
// written) otherwise. Same tests and the same double-to-float conversions as the cell loop.
__attribute__((target("avx2"))) bool WriteMovedBlockAvx2(const int* ids, size_t x, size_t W,
                                                         const double* sums, const double* move,
                                                         const char* fixedRow, bool hasLimit,
                                                         double limit, Vector3f* coords,
                                                         Vector3f* normals) {
  const int id = ids[x];
  if (id < 0 || ids[x + 1] != id + 1 || ids[x + 2] != id + 2 || ids[x + 3] != id + 3) {
    return false;
  }
  if (fixedRow != nullptr) {
    std::uint32_t fixed;
    std::memcpy(&fixed, fixedRow + x, sizeof(fixed));
    if (fixed != 0) return false;
  }
  // The cell loop skips a cell when count <= 0 or move > limit.
  __m256d ok = _mm256_cmp_pd(_mm256_loadu_pd(sums + x + 3 * W), _mm256_setzero_pd(), _CMP_NLE_UQ);
  if (hasLimit) {
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_loadu_pd(move + x), _mm256_set1_pd(limit),
                                         _CMP_NGT_UQ));
  }
  if (_mm256_movemask_pd(ok) != 0xF) return false;
  if (normals != nullptr) {
    StoreInterleavedAvx2(reinterpret_cast<float*>(normals + id),
                     _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 4 * W)),
                     _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 5 * W)),
                     _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 6 * W)));
  }
  StoreInterleavedAvx2(reinterpret_cast<float*>(coords + id),
                   _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x)),
                   _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + W)),
                   _mm256_cvtpd_ps(_mm256_loadu_pd(sums + x + 2 * W)));
  return true;
}
#endif

// join[i] = 1 when cells a[i] and b[i] are both filled (ids >= 0) and their normals are not
// more than the angle apart: !(a . b < minCos), Vector3's dot product in its order.
void JoinRowScalar(const int* aIds, const int* bIds, const double* ax, const double* ay,
                   const double* az, const double* bx, const double* by, const double* bz, int n,
                   double minCos, unsigned char* join, int i) {
  for (; i < n; ++i) {
    join[i] = aIds[i] >= 0 && bIds[i] >= 0 &&
              !(ax[i] * bx[i] + ay[i] * by[i] + az[i] * bz[i] < minCos);
  }
}

#ifdef RIR_GRID_AVX2
__attribute__((target("avx2"))) void JoinRowAvx2(const int* aIds, const int* bIds,
                                                 const double* ax, const double* ay,
                                                 const double* az, const double* bx,
                                                 const double* by, const double* bz, int n,
                                                 double minCos, unsigned char* join) {
  const __m256d limit = _mm256_set1_pd(minCos);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d dot = DotRows4Avx2(ax, ay, az, bx, by, bz, i);
    const __m128i empty =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aIds + i)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(bIds + i)));
    const int bits = _mm256_movemask_pd(_mm256_cmp_pd(dot, limit, _CMP_NLT_UQ)) &
                     ~_mm_movemask_ps(_mm_castsi128_ps(empty));
    join[i] = bits & 1;
    join[i + 1] = (bits >> 1) & 1;
    join[i + 2] = (bits >> 2) & 1;
    join[i + 3] = (bits >> 3) & 1;
  }
  JoinRowScalar(aIds, bIds, ax, ay, az, bx, by, bz, n, minCos, join, i);
}
#endif

void JoinRow(const int* aIds, const int* bIds, const double* ax, const double* ay,
             const double* az, const double* bx, const double* by, const double* bz, int n,
             double minCos, unsigned char* join) {
#ifdef RIR_GRID_AVX2
  if (GridUseAvx2()) return JoinRowAvx2(aIds, bIds, ax, ay, az, bx, by, bz, n, minCos, join);
#endif
  JoinRowScalar(aIds, bIds, ax, ay, az, bx, by, bz, n, minCos, join, 0);
}

// Region labels of CalculateGridIsolation on a plain cloud's lists. The rows are split into
// bands: each band finds its rows' joins and labels them (union-find; a region's root is its
// smallest cell), the caller merges the regions across the band borders and sizes them, and
// each band writes its cells' values. The regions are those of a breadth-first growth (the
// cells reachable through joins, which are symmetric), so the values are the same.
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
    JoinRow(ids, ids + 1, here, here + W, here + 2 * W, here + 1, here + W + 1, here + 2 * W + 1,
            s.width - 1, s.minCos, across);
    across[W - 1] = 0;
    unsigned char* link = s.link + row;
    if (y > 0) {
      const double* below = denseRow(y - 1);
      JoinRow(ids - W, ids, below, below + W, below + 2 * W, here, here + W, here + 2 * W,
              s.width, s.minCos, vertical);
      for (size_t x = 0; x < W; ++x) {
        link[x] = static_cast<unsigned char>(across[x] | vertical[x] * kLinkDown);
      }
    } else {
      for (size_t x = 0; x < W; ++x) link[x] = across[x];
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
      if (left && (link[x - 1] & kLinkDown) && (link[x - 1 - W] & kLinkRight)) continue;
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

class IsolationBandTask : public TaskBase {
 public:
  IsolationBandTask(const IsolationBands* bands, int band, bool label)
      : TaskBase(TASK_WORK), mBands(bands), mBand(band), mLabel(label) {}
  int Run() override {
    if (mLabel) {
      LabelIsolationBand(*mBands, mBand);
    } else {
      WriteIsolationBand(*mBands, mBand);
    }
    return 0;
  }

 private:
  const IsolationBands* mBands;
  int mBand;
  bool mLabel;
};

// Runs step `label` of every band, on the caller and the pool's workers when there is a
// pool; `last`: the pool's last step (its workers are joined).
void RunIsolationBands(const IsolationBands& s, ThreadPool* pool, bool label, bool last) {
  const int bandCount = static_cast<int>(s.first.size()) - 1;
  for (int b = 0; b < bandCount; ++b) {
    // A band the pool cannot take runs here; the bands of a step do not depend on each other.
    IsolationBandTask* task = pool != nullptr ? new IsolationBandTask(&s, b, label) : nullptr;
    if (task == nullptr || pool->InsertTask(task) != 0) {
      delete task;
      IsolationBandTask(&s, b, label).Run();
    }
  }
  if (pool == nullptr) return;
  if (last) {
    pool->RunTasksAndJoin();
  } else {
    pool->RunTasksAndWait();
  }
}

// CalculateGridIsolation on a plain cloud's lists (isolation already sized and zeroed).
void GridIsolationByBands(const GridCellAccess& cells, double minCos, int pointCount,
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
  // Kept per thread between calls (page faults of fresh arrays per frame).
  static thread_local std::vector<unsigned char> link, pairs;
  static thread_local std::vector<int> parent;
  static thread_local std::vector<double> size, dense;
  static thread_local std::vector<std::vector<int>> roots;
  link.resize(cells.CellCount());
  parent.resize(cells.CellCount());
  size.resize(cells.CellCount());
  dense.resize(static_cast<size_t>(bandCount) * 6 * W);
  pairs.resize(static_cast<size_t>(bandCount) * 2 * W);
  if (roots.size() < static_cast<size_t>(bandCount)) roots.resize(static_cast<size_t>(bandCount));
  IsolationBands s;
  s.cellPoint = cells.CellPointData();
  s.normals = cells.NormalData();
  s.width = width;
  s.height = height;
  s.minCos = minCos;
  s.link = link.data();
  s.parent = parent.data();
  s.size = size.data();
  s.roots = &roots;
  s.dense = dense.data();
  s.pairs = pairs.data();
  s.isolation = isolation.data();
  s.pointCount = pointCount;
  for (int b = 0; b <= bandCount; ++b) {
    s.first.push_back(static_cast<int>(static_cast<long long>(height) * b / bandCount));
  }
  // The workers do not allocate: every band may have a root per cell.
  for (int b = 0; b < bandCount; ++b) {
    roots[static_cast<size_t>(b)].reserve(static_cast<size_t>(s.first[b + 1] - s.first[b]) * W);
  }
  ThreadPool* workers = bandCount > 1 ? &pool : nullptr;
  RunIsolationBands(s, workers, true, false);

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
  RunIsolationBands(s, workers, false, true);
}

// The dense row of SmoothGridGeometry after the iteration, from the targets in its window
// sums (SmoothRowTargets) and the row before it: the cells it moves (holding a movable point
// (movable[x] >= 0: filled and not fixed), with a window, not moving too far: the tests of its
// cell loop) get their targets as floats, the others keep their values. Positions and, with
// normals, the normals.
template <class T>
void NextSmoothRow(const int* movable, const double* sums, const double* move, bool hasLimit,
                   double limit, const T* own, T* next, int width, bool withNormal) {
  int x = 0;
#ifdef RIR_GRID_AVX2
  if (GridUseAvx2()) {
    if (GridUseAvx512()) {
      x = NextSmoothRowAvx512(movable, sums, move, hasLimit, limit, own, next, width,
                              withNormal);
    }
    x = NextSmoothRowAvx2(movable, sums, move, hasLimit, limit, own, next, width, x,
                          withNormal);
  }
#endif
  x = NextSmoothRowLanes<2>(movable, sums, move, hasLimit, limit, own, next, width, x,
                            withNormal);
  const size_t W = static_cast<size_t>(width);
  for (; x < width; ++x) {
    const bool skip = movable[x] < 0 || sums[x + 3 * W] <= 0 || (hasLimit && move[x] > limit);
    for (int k : {0, 1, 2, 4, 5, 6}) {
      if (k > 3 && !withNormal) break;
      const size_t c = static_cast<size_t>(k) * W + static_cast<size_t>(x);
      next[c] = skip ? own[c] : static_cast<T>(static_cast<float>(sums[c]));
    }
  }
}

// Targets of one row of SmoothGridGeometry from its window sums s (position 0-2, count 3,
// normal 4-6 when withNormal) and the cells' own positions: the target goes into s[0-2], the
// normalised normal into s[4-6] and the squared move into s[7]. Same arithmetic per cell as
// the Vector3 expressions in the scalar tail, several cells at a time.
template <class P>
void SmoothRowTargets(double* s, const P* own, int width, bool withNormal) {
  const size_t W = static_cast<size_t>(width);
  double* sx = s;
  double* sy = s + W;
  double* sz = s + 2 * W;
  const double* count = s + 3 * W;
  double* nx = s + 4 * W;
  double* ny = s + 5 * W;
  double* nz = s + 6 * W;
  double* move = s + (withNormal ? 7 : 4) * W;
  const P* px = own;
  const P* py = own + W;
  const P* pz = own + 2 * W;
  if (withNormal) NormaliseGridRows(nx, ny, nz, width);
  int x = 0;
#ifdef RIR_GRID_AVX2
  if (GridUseAvx2()) {
    if (GridUseAvx512()) {
      x = SmoothRowTargetsAvx512(sx, sy, sz, count, nx, ny, nz, move, px, py, pz, width,
                                 withNormal);
    }
    x = SmoothRowTargetsAvx2(sx, sy, sz, count, nx, ny, nz, move, px, py, pz, width, x,
                             withNormal);
  }
#endif
  x = SmoothRowTargetsLanes<2>(sx, sy, sz, count, nx, ny, nz, move, px, py, pz, width, x,
                               withNormal);
  for (; x < width; ++x) {
    const Vector3 mean = Vector3(sx[x], sy[x], sz[x]) / count[x];
    const Vector3 p(px[x], py[x], pz[x]);
    Vector3 target = mean;
    if (withNormal) {
      const Vector3 nor(nx[x], ny[x], nz[x]);
      target = p + nor * (nor * (mean - p));
    }
    move[x] = p.DistanceSquared(target);
    sx[x] = target.x;
    sy[x] = target.y;
    sz[x] = target.z;
  }
}

#ifdef RIR_GRID_AVX2
__attribute__((target("avx2"))) size_t MovableIdsAvx2(const int* ids, const char* fixed, size_t n,
                                                      int* movable) {
  size_t i = 0;
  const __m256i none = _mm256_set1_epi32(-1);
  for (; i + 8 <= n; i += 8) {
    const __m256i f =
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fixed + i)));
    const __m256i free = _mm256_cmpeq_epi32(f, _mm256_setzero_si256());
    const __m256i id = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + i));
    // id where free, all bits set (-1) where fixed.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(movable + i),
                        _mm256_or_si256(id, _mm256_xor_si256(free, none)));
  }
  return i;
}
#endif

// movable[c] = ids[c], or -1 where the cell is fixed.
void MovableIds(const int* ids, const char* fixed, size_t n, int* movable) {
  size_t i = 0;
#ifdef RIR_GRID_AVX2
  if (GridUseAvx2()) i = MovableIdsAvx2(ids, fixed, n, movable);
#endif
  for (; i < n; ++i) movable[i] = fixed[i] ? -1 : ids[i];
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
  const GridCellAccess cells(pointCloud);
  const int width = cells.Width();
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(width);
  const int* cellPoint = cells.CellPointData();

  if (cells.NormalData() != nullptr) {
    // Every point starts at 0; the bands clear their share of the points.
    isolation->resize(static_cast<size_t>(pointCount));
    GridIsolationByBands(cells, minCos, pointCount, *isolation);
    RIR_LOG(0) << "CalculateGridIsolation time: " << Profiler::GetTime() - startTime;
    return 0;
  }

  isolation->assign(static_cast<size_t>(pointCount), 0.0);
  // Which of a cell's four grid neighbours it may join: bit 0 left, 1 right, 2 down (y - 1),
  // 3 up (y + 1). The test is symmetric (the dot product's terms commute), so each edge is
  // tested once.
  enum : unsigned char { kLeft = 1, kRight = 2, kDown = 4, kUp = 8 };
  // Work arrays are kept per thread between calls: fresh ones per frame cost their page faults
  // every time.
  static thread_local std::vector<unsigned char> joins;
  joins.assign(cells.CellCount(), 0);
  std::vector<Vector3> rowNormals[2];
  rowNormals[0].resize(W);
  rowNormals[1].resize(W);
  for (int y = 0; y < height; ++y) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    std::vector<Vector3>& here = rowNormals[y & 1];
    const std::vector<Vector3>& below = rowNormals[(y + 1) & 1];
    const int* idsBelow = y > 0 ? ids - W : nullptr;
    unsigned char* j = joins.data() + static_cast<size_t>(y) * W;
    unsigned char* jBelow = y > 0 ? j - W : nullptr;
    for (size_t x = 0; x < W; ++x) {
      if (ids[x] < 0) continue;
      here[x] = cells.Normal(ids[x]);
      if (x > 0 && ids[x - 1] >= 0 && !(here[x - 1] * here[x] < minCos)) {
        j[x - 1] |= kRight;
        j[x] |= kLeft;
      }
      if (idsBelow != nullptr && idsBelow[x] >= 0 && !(below[x] * here[x] < minCos)) {
        jBelow[x] |= kUp;
        j[x] |= kDown;
      }
    }
  }

  // Regions grow breadth first from the points in id order, neighbours left, right, down, up.
  // A region's cells are queued one after the other in `order`, level by level, so the
  // queue visits them in the same order as a frontier list per level.
  // A cell's visited mark is one more bit of its join flags.
  constexpr unsigned char kVisited = 16;
  unsigned char* flags = joins.data();
  static thread_local std::vector<int> order;
  order.resize(static_cast<size_t>(pointCount));
  size_t queued = 0;
  for (int seed = 0; seed < pointCount; ++seed) {
    const size_t seedCell = cells.PointCell(seed);
    if (flags[seedCell] & kVisited) continue;
    flags[seedCell] |= kVisited;
    const size_t regionStart = queued;
    order[queued++] = static_cast<int>(seedCell);
    for (size_t head = regionStart; head < queued; ++head) {
      const size_t c = static_cast<size_t>(order[head]);
      const unsigned char j = flags[c];
      // A neighbour refused here stays unvisited, so another cell may still reach it.
      auto visit = [&](unsigned char bit, size_t nc) {
        if (!(j & bit) || (flags[nc] & kVisited)) return;
        flags[nc] |= kVisited;
        order[queued++] = static_cast<int>(nc);
      };
      visit(kLeft, c - 1);
      visit(kRight, c + 1);
      visit(kDown, c - W);
      visit(kUp, c + W);
    }
    const double value = static_cast<double>(queued - regionStart) / pointCount;
    for (size_t k = regionStart; k < queued; ++k) (*isolation)[cellPoint[order[k]]] = value;
  }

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
  const int w = neighborWidth;
  const int width = pointCloud->GetWidth();
  const int height = pointCloud->GetHeight();
  const bool hasLimit = maxMoveDist != nullptr;
  const double limit = hasLimit ? (*maxMoveDist) * (*maxMoveDist) : 0;
  const bool withNormal = pointCloud->HasNormal();

  // The workers (used on the direct path only, see below) start while the border is found.
  ThreadPool pool;
  const int workers = GetThreadCount() > 1 && height >= 2 * GetThreadCount()
                          ? pool.Init(GetThreadCount())
                          : 1;

  // The border band stays fixed: marks per cell. Kept per thread between calls (page faults
  // of a fresh array per frame). The row bands read it on the workers, so they get a
  // reference to this thread's array.
  static thread_local std::vector<char> fixedCellStore;
  std::vector<char>& fixedCell = fixedCellStore;
  if (withNormal) {
    int res = DetectGridBoundaryCells(pointCloud, neighborWidth, workers > 1 ? &pool : nullptr,
                                      workers, fixedCell);
    if (res != 0) {
      RIR_LOG(1) << "SmoothGridGeometry: DetectGridBoundary failed " << res;
      RIR_LOG(1) << "SmoothGridGeometry failed " << res;
      return res;
    }
  }

  const GridCellAccess cells(pointCloud);
  const int* cellPoint = cells.CellPointData();
  // On the direct path nothing can throw, so the rows may be split over workers.
  Vector3f* coords = cells.Direct() ? const_cast<Vector3f*>(cells.CoordData()) : nullptr;
  Vector3f* normals = cells.Direct() ? const_cast<Vector3f*>(cells.NormalData()) : nullptr;
  // The point ids of the cells that may move (-1 for empty and fixed cells), for the runs of
  // several iterations.
  const int* movable = cellPoint;
  if (withNormal && coords != nullptr && iterationCount > 1) {
    static thread_local std::vector<int> movableStore;
    movableStore.resize(cells.CellCount());
    MovableIds(cellPoint, fixedCell.data(), cells.CellCount(), movableStore.data());
    movable = movableStore.data();
  }
  const int bandCount = coords != nullptr ? workers : 1;
  // Per cell: position (3), count (1), normal (3, only with normals).
  const int channels = withNormal ? 7 : 4;
  // On the direct path an iteration's results are read back as written (floats), so the
  // iterations run as stages of one pass; the counts (channel 3) stay the same throughout.
  const int maxDepth = coords != nullptr ? iterationCount : 1;
  const size_t W = static_cast<size_t>(width);

  // Dense rows of the cloud as it was at the start of the iteration.
  const Vector3f* coordList = cells.CoordData();
  const Vector3f* normalList = withNormal ? cells.NormalData() : nullptr;
  auto load = [&](int y, auto* row) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    // Float rows only on the direct path.
    if (coordList != nullptr && (!withNormal || normalList != nullptr)) {
      // The cloud's own lists (same values as through the interface).
      LoadGridRow(ids, width, coordList, row, row + W, row + 2 * W, row + 3 * W);
      if (withNormal) LoadGridRow(ids, width, normalList, row + 4 * W, row + 5 * W, row + 6 * W);
      if (y + 1 < height) {
        PrefetchGridRow(ids + W, width, coordList);
        if (withNormal) PrefetchGridRow(ids + W, width, normalList);
      }
      return;
    }
    if constexpr (std::is_same_v<decltype(row), double*>) {
      for (size_t x = 0; x < W; ++x) {
        const int id = ids[x];
        if (id < 0) {
          for (int k = 0; k < channels; ++k) row[x + k * W] = 0;
          continue;
        }
        const Vector3 p = cells.Coord(id);
        row[x] = p.x;
        row[x + W] = p.y;
        row[x + 2 * W] = p.z;
        row[x + 3 * W] = 1;
        if (withNormal) {
          const Vector3 n = cells.Normal(id);
          row[x + 4 * W] = n.x;
          row[x + 5 * W] = n.y;
          row[x + 6 * W] = n.z;
        }
      }
    }
  };
  // One cell of a finished row: cells that are empty, fixed, without a window or moving
  // too far stay put.
  auto writeCell = [&](size_t x, int id, const double* sums, const double* move,
                       const char* fixedRow) {
    if (id < 0) return;
    if (withNormal && fixedRow[x]) return;
    if (sums[x + 3 * W] <= 0) return;
    if (hasLimit && move[x] > limit) return;
    // Plain scalars on the direct path: a Vector3 built on the stack here was read back
    // with narrower loads than it was written with, which stalled every cell.
    if (withNormal) {
      if (normals != nullptr) {
        normals[id] = Vector3f(static_cast<float>(sums[x + 4 * W]),
                               static_cast<float>(sums[x + 5 * W]),
                               static_cast<float>(sums[x + 6 * W]));
      } else {
        pointCloud->SetPointNormal(id, Vector3(sums[x + 4 * W], sums[x + 5 * W], sums[x + 6 * W]));
      }
    }
    if (coords != nullptr) {
      coords[id] = Vector3f(static_cast<float>(sums[x]), static_cast<float>(sums[x + W]),
                            static_cast<float>(sums[x + 2 * W]));
    } else {
      pointCloud->SetPointCoord(id, Vector3(sums[x], sums[x + W], sums[x + 2 * W]));
    }
  };
  auto finish = [&](int y, double* sums, const auto* own, const std::uint64_t*, auto* next,
                    bool write) {
    // Cells without a valid window (count 0, never for a valid cell) are skipped below.
    SmoothRowTargets(sums, own, width, withNormal);
    const double* move = sums + (withNormal ? 7 : 4) * W;
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    const char* fixedRow = withNormal ? fixedCell.data() + static_cast<size_t>(y) * W : nullptr;
    if (next != nullptr) {
      // The row as the cloud holds it after the iteration: the moved cells' targets as
      // floats, the others as they were.
      const int* movableRow = movable + static_cast<size_t>(y) * W;
      NextSmoothRow(movableRow, sums, move, hasLimit, limit, own, next, width, withNormal);
      if (!write) return;
      // The end of a run of iterations: every cell that may have moved in the run gets its
      // value (the fixed ones never move).
      if (withNormal) {
        StoreGridRow(movableRow, width, next + 4 * W, next + 5 * W, next + 6 * W, normals);
      }
      StoreGridRow(movableRow, width, next, next + W, next + 2 * W, coords);
      return;
    }
    size_t x = 0;
#ifdef RIR_GRID_AVX2
    if (coords != nullptr && (!withNormal || normals != nullptr) && GridUseAvx2()) {
      for (; x + 4 <= W; x += 4) {
        if (WriteMovedBlockAvx2(ids, x, W, sums, move, fixedRow, hasLimit, limit, coords,
                                withNormal ? normals : nullptr)) {
          continue;
        }
        for (size_t i = x; i < x + 4; ++i) writeCell(i, ids[i], sums, move, fixedRow);
      }
    }
#endif
    for (; x < W; ++x) writeCell(x, ids[x], sums, move, fixedRow);
  };
  if (coords != nullptr) {
    GridWindowBands<float> bands(cells, w, channels, 3, maxDepth, bandCount);
    RunGridWindowIterations(bands, bandCount > 1 ? &pool : nullptr, iterationCount, load, finish);
  } else {
    GridWindowBands<double> bands(cells, w, channels, 3, maxDepth, bandCount);
    RunGridWindowIterations(bands, bandCount > 1 ? &pool : nullptr, iterationCount, load, finish);
  }

  RIR_LOG(0) << "SmoothGridGeometry time: " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
