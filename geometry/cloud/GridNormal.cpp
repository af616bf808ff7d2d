// Normals of grid clouds from their neighbouring cells, and their smoothing over the grid.
// Both operations are static members of PointCloudNormal.

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/GridCellAccess.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#ifdef RIR_GRID_AVX2
#include <immintrin.h>
#endif

namespace RIR {

namespace {

using CellList = std::vector<std::pair<int, int>>;

// Bands of rows per thread for ComputeGridNormal.
constexpr int kBandsPerThread = 4;

// Shared by the tasks of one ComputeGridNormal call; the completion count lets the call
// notice a task that ended by an exception (the pool swallows it).
struct GridNormalShared {
  CellList failedCells;
  std::mutex mutex;
  int completedTasks = 0;
};

// The unnormalised normal of the filled cell c = (x, y) from its grid neighbours: a forward
// difference where the next cell is filled, else a backward one. False when a direction has
// no filled neighbour.
inline bool GridCellCross(const GridCellAccess& cells, size_t c, int x, int y, Vector3& n) {
  const int width = cells.Width();
  // Plain scalars: a Vector3 kept on the stack here was read back with a wider load than it
  // was written with, which stalled every cell.
  const Vector3 h = cells.Coord(cells.CellPoint(c));
  const double hx = h.x, hy = h.y, hz = h.z;
  double ax, ay, az, bx, by, bz;
  int id = -1;
  if (x < width - 1 && (id = cells.CellPoint(c + 1)) >= 0) {
    const Vector3 o = cells.Coord(id);
    ax = o.x - hx;
    ay = o.y - hy;
    az = o.z - hz;
  } else if (x > 0 && (id = cells.CellPoint(c - 1)) >= 0) {
    const Vector3 o = cells.Coord(id);
    ax = hx - o.x;
    ay = hy - o.y;
    az = hz - o.z;
  } else {
    return false;
  }
  if (y < cells.Height() - 1 && (id = cells.CellPoint(c + width)) >= 0) {
    const Vector3 o = cells.Coord(id);
    bx = o.x - hx;
    by = o.y - hy;
    bz = o.z - hz;
  } else if (y > 0 && (id = cells.CellPoint(c - width)) >= 0) {
    const Vector3 o = cells.Coord(id);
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

#ifdef RIR_GRID_AVX2
// GridCellCross of the four cells x .. x+3 of a row from dense coordinate rows (here: row y;
// up / down: rows y + 1 / y - 1, null where absent), for 1 <= x and x + 4 < width: the
// unnormalised normals go to n[xyz], zero where crossed[i] is 0.
__attribute__((target("avx2"))) void GridCrossBlockAvx2(const int* ids, const int* idsUp,
                                                        const int* idsDown, const double* here,
                                                        const double* up, const double* down,
                                                        size_t W, size_t x, double* nx,
                                                        double* ny, double* nz, char* crossed) {
  auto filled = [](const int* row) {
    return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                           _mm_set1_epi32(-1));
  };
  const __m128i self = filled(ids + x);
  const __m128i right = filled(ids + x + 1);
  const __m128i left = filled(ids + x - 1);
  const __m128i upOk = idsUp != nullptr ? filled(idsUp + x) : _mm_setzero_si128();
  const __m128i downOk = idsDown != nullptr ? filled(idsDown + x) : _mm_setzero_si128();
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
    const __m256d fwd = up != nullptr ? _mm256_sub_pd(_mm256_loadu_pd(up + k * W + x), h) : h;
    const __m256d back =
        down != nullptr ? _mm256_sub_pd(h, _mm256_loadu_pd(down + k * W + x)) : h;
    b[k] = _mm256_blendv_pd(back, fwd, upLanes);
  }
  const __m256d cx = _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
  const __m256d cy = _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
  const __m256d cz = _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
  _mm256_storeu_pd(nx + x, _mm256_and_pd(cx, okLanes));
  _mm256_storeu_pd(ny + x, _mm256_and_pd(cy, okLanes));
  _mm256_storeu_pd(nz + x, _mm256_and_pd(cz, okLanes));
  const int bits = _mm_movemask_ps(_mm_castsi128_ps(ok));
  for (int i = 0; i < 4; ++i) crossed[x + i] = static_cast<char>((bits >> i) & 1);
}
#endif

// The normal of the filled cell c = (x, y); false where it has none.
bool GridCellNormal(const GridCellAccess& cells, size_t c, int x, int y, Vector3& n) {
  if (!GridCellCross(cells, c, x, y, n)) return false;
  return !(n.Normalise() <= REAL_TOL);
}

// The work rows of one band, sized by the caller (kept per calling thread between calls):
// a fresh worker's first allocations would fault in fresh pages every call.
struct GridNormalRows {
  std::vector<double> buffer;  // 4 rows: cross products and lengths
  std::vector<char> crossed;   // 1 row
  std::vector<double> dense;   // 9 rows: three dense coordinate rows
  CellList failed;
  void Size(size_t width) {
    buffer.resize(4 * width);
    crossed.resize(width);
    dense.resize(9 * width);
  }
};

// The normals of the rows [firstRow, endRow). Cells without a normal are collected for the
// fallback direction.
class CalculateGridNormalMT : public TaskBase {
 public:
  CalculateGridNormalMT(IGridPointCloud* pointCloud, const GridCellAccess* cells,
                        CellList* failedCells, int firstRow, int endRow, std::mutex* mutex,
                        int* completedTasks, GridNormalRows* rows)
      : TaskBase(TASK_WORK),
        mpPointCloud(pointCloud),
        mpCells(cells),
        mpFailedCells(failedCells),
        mFirstRow(firstRow),
        mEndRow(endRow),
        mpMutex(mutex),
        mpCompletedTasks(completedTasks),
        mpRows(rows) {}
  ~CalculateGridNormalMT() override {}

  int Run() override {
    const GridCellAccess& cells = *mpCells;
    const size_t width = static_cast<size_t>(cells.Width());
    // The cloud's own list on the direct path (the cloud is not const here).
    Vector3f* normals = cells.Direct() ? const_cast<Vector3f*>(cells.NormalData()) : nullptr;
    CellList& localFailed = mpRows->failed;
    localFailed.clear();
    // A row's cross products first, then their normalisation several cells at a time.
    double* nx = mpRows->buffer.data();
    double* ny = nx + width;
    double* nz = ny + width;
    double* length = nz + width;
    char* crossed = mpRows->crossed.data();
#ifdef RIR_GRID_AVX2
    // Dense coordinate rows y - 1, y, y + 1 (a ring of three) for the four-cell blocks.
    const Vector3f* coordList = cells.Direct() ? cells.CoordData() : nullptr;
    const bool blocks = coordList != nullptr && GridUseAvx2() && width > 5;
    double* dense = mpRows->dense.data();
    const int height = cells.Height();
    auto denseRow = [&](int y) { return dense + static_cast<size_t>(y % 3) * 3 * width; };
    auto loadRow = [&](int y) {
      LoadGridRow(cells.CellPointData() + static_cast<size_t>(y) * width, static_cast<int>(width),
                  coordList, denseRow(y), denseRow(y) + width, denseRow(y) + 2 * width);
    };
    if (blocks) {
      for (int y = std::max(0, mFirstRow - 1); y < std::min(height, mFirstRow + 1); ++y) {
        loadRow(y);
      }
    }
#endif
    for (int y = mFirstRow; y < mEndRow; ++y) {
      const size_t row = static_cast<size_t>(y) * width;
      size_t blockFirst = width, blockEnd = width;  // cells [blockFirst, blockEnd) done below
#ifdef RIR_GRID_AVX2
      if (blocks) {
        if (y + 1 < height) loadRow(y + 1);
        const int* ids = cells.CellPointData() + row;
        const int* idsUp = y + 1 < height ? ids + width : nullptr;
        const int* idsDown = y > 0 ? ids - width : nullptr;
        blockFirst = 1;
        blockEnd = 1 + (width - 2) / 4 * 4;
        for (size_t x = blockFirst; x < blockEnd; x += 4) {
          GridCrossBlockAvx2(ids, idsUp, idsDown, denseRow(y), idsUp ? denseRow(y + 1) : nullptr,
                             idsDown ? denseRow(y - 1) : nullptr, width, x, nx, ny, nz,
                             crossed);
        }
      }
#endif
      for (size_t x = 0; x < width; ++x) {
        if (x == blockFirst) x = blockEnd;
        if (x >= width) break;
        Vector3 n(0, 0, 0);
        crossed[x] = cells.CellPoint(row + x) >= 0 &&
                     GridCellCross(cells, row + x, static_cast<int>(x), y, n);
        nx[x] = n.x;
        ny[x] = n.y;
        nz[x] = n.z;
      }
      NormaliseGridRows(nx, ny, nz, static_cast<int>(width), length);
      for (size_t x = 0; x < width; ++x) {
        const int id = cells.CellPoint(row + x);
        if (id < 0) continue;
        if (!crossed[x] || length[x] <= REAL_TOL) {
          localFailed.emplace_back(static_cast<int>(x), y);
          continue;
        }
        const Vector3 n(nx[x], ny[x], nz[x]);
        if (normals != nullptr) {
          normals[id] = ToVector3f(n);
        } else {
          mpPointCloud->SetPointNormal(id, n);
        }
      }
    }
    if (mpMutex != nullptr) {
      ScopedLock lock(*mpMutex);
      mpFailedCells->insert(mpFailedCells->end(), localFailed.begin(), localFailed.end());
      ++*mpCompletedTasks;
    } else {
      mpFailedCells->insert(mpFailedCells->end(), localFailed.begin(), localFailed.end());
      ++*mpCompletedTasks;
    }
    return 0;
  }

 private:
  IGridPointCloud* mpPointCloud;
  const GridCellAccess* mpCells;
  CellList* mpFailedCells;
  int mFirstRow;
  int mEndRow;
  std::mutex* mpMutex;
  int* mpCompletedTasks;
  GridNormalRows* mpRows;
};

}  // namespace

int PointCloudNormal::ComputeGridNormal(IGridPointCloud* pointCloud) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "CalculateGridNormal input pointCloud is NULL";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount <= 0) {
    RIR_LOG(1) << "CalculateGridNormal: there is no valid grid point " << pointCount;
    return -2;
  }
  // The tasks address points by cell; without grid maps they would fail part-way.
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "CalculateGridNormal: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  // The workers start while the normal list grows. The caller takes a band as well, so one
  // worker fewer is started.
  const int threadCount = GetThreadCount();
  ThreadPool pool;
  const int started = threadCount > 1 ? pool.Init(threadCount - 1) : 0;
  pointCloud->SetHasNormal(true);
  // Built after SetHasNormal, which may grow the normal list.
  const GridCellAccess cells(pointCloud);
  GridNormalShared shared;

  // The threads (the workers and the caller) take bands of rows in turn, several each, so
  // that a worker that starts late takes fewer. The fallback direction for cells without a
  // normal is the sum of the normals of points 0, t, 2t, ... (t = those threads), as when
  // worker i takes the points i, i + t, ... and worker 0 sums its own; it is only needed when
  // some cell has no normal.
  int threads = 1;
  int bandCount = 1;
  static thread_local std::vector<GridNormalRows> rows;
  const int height = cells.Height();
  if (threadCount > 1) {
    threads = started < 1 ? started : started + 1;
    if (threads < 1) {
      RIR_LOG(1) << "CalculateGridNormal: invalid thread count = " << threads;
      return -3;
    }
    bandCount = std::min(kBandsPerThread * threads, std::max(threads, height / 8));
    if (rows.size() < static_cast<size_t>(bandCount)) rows.resize(static_cast<size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
      rows[static_cast<size_t>(i)].Size(static_cast<size_t>(cells.Width()));
      const int firstRow = static_cast<int>(static_cast<long long>(height) * i / bandCount);
      const int endRow = static_cast<int>(static_cast<long long>(height) * (i + 1) / bandCount);
      int res = pool.InsertTask(new CalculateGridNormalMT(pointCloud, &cells, &shared.failedCells,
                                                          firstRow, endRow, &shared.mutex,
                                                          &shared.completedTasks,
                                                          &rows[static_cast<size_t>(i)]));
      if (res != 0) {
        RIR_LOG(1) << "CalculateGridNormal: ThreadPool InsertTask CalculateGridNormalMT Failed "
                   << res;
        pool.WaitUntilAllDone();  // the queued tasks use `cells` and `shared`
        return res;
      }
    }
    pool.RunTasksAndJoin();
  } else {
    if (rows.empty()) rows.resize(1);
    rows[0].Size(static_cast<size_t>(cells.Width()));
    CalculateGridNormalMT task(pointCloud, &cells, &shared.failedCells, 0, height, nullptr,
                               &shared.completedTasks, &rows[0]);
    task.Run();
  }
  if (shared.completedTasks != bandCount) {
    RIR_LOG(1) << "CalculateGridNormal: " << bandCount - shared.completedTasks
               << " task(s) did not complete";
    return -3;
  }

  if (!shared.failedCells.empty()) {
    Vector3 fallbackSum(0, 0, 0);
    const size_t width = static_cast<size_t>(cells.Width());
    for (int p = 0; p < pointCount; p += threads) {
      const size_t c = cells.PointCell(p);
      Vector3 n;
      if (GridCellNormal(cells, c, static_cast<int>(c % width), static_cast<int>(c / width), n)) {
        fallbackSum += n;
      }
    }
    fallbackSum.Normalise();
    for (const auto& cell : shared.failedCells) {
      pointCloud->SetGridNormal(cell.first, cell.second, fallbackSum);
    }
  }

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "CalculateGridNormal time: " << elapsed;
    }
  }
  return 0;
}

int PointCloudNormal::SmoothGridNormal(IGridPointCloud* pointCloud, int neighborWidth,
                                       int iterationCount) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "SmoothGridNormal: invalid input pointCloud == NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "SmoothGridNormal: pointCloud should have normal first";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount < 1) {
    RIR_LOG(1) << "SmoothGridNormal: there is no valid grid point " << pointCount;
    return -2;
  }
  if (neighborWidth < 1 || iterationCount < 1) {
    RIR_LOG(1) << "SmoothGridNormal: iterationCount < 1 || neighborWidth < 1 " << iterationCount
               << " / " << neighborWidth;
    return -2;
  }
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "SmoothGridNormal: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  const GridCellAccess cells(pointCloud);
  const int width = cells.Width();
  const int* cellPoint = cells.CellPointData();
  // On the direct path nothing can throw, so the rows may be split over workers.
  Vector3f* normals = cells.Direct() ? const_cast<Vector3f*>(cells.NormalData()) : nullptr;
  ThreadPool pool;
  int bandCount = 1;
  if (normals != nullptr && GetThreadCount() > 1 && cells.Height() >= 2 * GetThreadCount()) {
    bandCount = pool.Init(GetThreadCount());
  }
  // On the direct path an iteration's results are read back as written (floats), so the
  // iterations run as stages of one pass.
  const int maxDepth = normals != nullptr ? iterationCount : 1;

  // Sums of the normals from before the iteration (zero for empty cells).
  const Vector3f* normalList = cells.NormalData();
  auto load = [&](int y, auto* row) {
    const int* ids = cellPoint + static_cast<size_t>(y) * width;
    if (normalList != nullptr) {
      LoadGridRow(ids, width, normalList, row, row + width, row + 2 * width);
      if (y + 1 < cells.Height()) PrefetchGridRow(ids + width, width, normalList);
      return;
    }
    // Float rows only on the direct path.
    if constexpr (std::is_same_v<decltype(row), double*>) {
      for (int x = 0; x < width; ++x) {
        const Vector3 n = ids[x] < 0 ? Vector3(0, 0, 0) : cells.Normal(ids[x]);
        row[x] = n.x;
        row[x + width] = n.y;
        row[x + 2 * width] = n.z;
      }
    }
  };
  auto finish = [&](int y, double* sums, const auto* own, const std::uint64_t* filled,
                    auto* next, bool write) {
    NormaliseGridRows(sums, sums + width, sums + 2 * width, width);
    if (!write) {
      // Every filled cell is written: the next iteration reads its float value.
      for (int k = 0; k < 3; ++k) {
        PickGridRow(filled, sums + k * width, own + k * width, next + k * width, width);
      }
      return;
    }
    const int* ids = cellPoint + static_cast<size_t>(y) * width;
    if (normals != nullptr) {
      StoreGridRow(ids, width, sums, sums + width, sums + 2 * width, normals);
      return;
    }
    for (int x = 0; x < width; ++x) {
      const int id = ids[x];
      if (id < 0) continue;
      if (normals != nullptr) {
        normals[id] = Vector3f(static_cast<float>(sums[x]), static_cast<float>(sums[x + width]),
                               static_cast<float>(sums[x + 2 * width]));
      } else {
        pointCloud->SetPointNormal(id, Vector3(sums[x], sums[x + width], sums[x + 2 * width]));
      }
    }
  };
  // Float rows on the direct path, where the cloud's normals are floats.
  if (normals != nullptr) {
    GridWindowBands<float> bands(cells, neighborWidth, 3, -1, maxDepth, bandCount);
    RunGridWindowIterations(bands, bandCount > 1 ? &pool : nullptr, iterationCount, load, finish);
  } else {
    GridWindowBands<double> bands(cells, neighborWidth, 3, -1, maxDepth, bandCount);
    RunGridWindowIterations(bands, bandCount > 1 ? &pool : nullptr, iterationCount, load, finish);
  }

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "SmoothGridNormal time: " << elapsed;
    }
  }
  return 0;
}

}  // namespace RIR
