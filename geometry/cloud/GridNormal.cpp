// Normals of grid clouds from their neighbouring cells, and their smoothing over the grid.
// Both operations are static members of PointCloudNormal.

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/GridFrame.h"
#include "geometry/foundation/GridKernels.h"
#include "geometry/foundation/GridWindow.h"

namespace RIR {

namespace {

using grid::GridFrame;
using CellList = std::vector<std::pair<int, int>>;

// Bands of rows per thread for ComputeGridNormal.
constexpr int kBandsPerThread = 4;

// The work rows of one band, sized by the caller: the workers do not allocate.
struct GridNormalRows {
  std::vector<double> buffer;  // 4 rows: cross products and lengths
  std::vector<char> crossed;   // 1 row
  std::vector<double> dense;   // 9 rows: three dense coordinate rows
  CellList failed;             // cells without a normal
  void Size(size_t width) {
    buffer.resize(4 * width);
    crossed.resize(width);
    dense.resize(9 * width);
  }
};

// The normals of the rows [firstRow, endRow) into the grid's normals; the cells without one
// go to rows.failed.
void GridNormalBand(const GridFrame& cells, int firstRow, int endRow, GridNormalRows& rows) {
  const int width = cells.Width();
  const int height = cells.Height();
  const size_t W = static_cast<size_t>(width);
  const int* cellPoint = cells.CellPoint();
  const Vector3f* coords = cells.Coords();
  Vector3f* normals = cells.Normals();
  rows.failed.clear();
  // A row's cross products first, then their normalisation several cells at a time.
  double* normal = rows.buffer.data();
  double* length = normal + 3 * W;
  char* crossed = rows.crossed.data();
  // Dense coordinate rows y - 1, y, y + 1: a ring of three.
  auto denseRow = [&](int y) { return rows.dense.data() + static_cast<size_t>(y % 3) * 3 * W; };
  auto loadRow = [&](int y) {
    double* d = denseRow(y);
    grid::LoadGridRow(cellPoint + static_cast<size_t>(y) * W, width, coords, d, d + W, d + 2 * W);
  };
  for (int y = std::max(0, firstRow - 1); y < std::min(height, firstRow + 1); ++y) loadRow(y);
  for (int y = firstRow; y < endRow; ++y) {
    if (y + 1 < height) loadRow(y + 1);
    grid::GridCrossRow(cellPoint, coords, width, height, y, y > 0 ? denseRow(y - 1) : nullptr,
                         denseRow(y), y + 1 < height ? denseRow(y + 1) : nullptr, normal, crossed);
    grid::NormaliseGridRows(normal, normal + W, normal + 2 * W, width, length);
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    for (size_t x = 0; x < W; ++x) {
      const int id = ids[x];
      if (id < 0) continue;
      if (!crossed[x] || length[x] <= REAL_TOL) {
        rows.failed.emplace_back(static_cast<int>(x), y);
        continue;
      }
      normals[id] = ToVector3f(Vector3(normal[x], normal[x + W], normal[x + 2 * W]));
    }
  }
}

// The normals of the rows [firstRow, endRow); the cells without one are appended to the
// failed-cell list (under the mutex when there is one), and the completed-task count grows
// (the pool swallows an exception, which the call notices by the count).
class CalculateGridNormalMT : public TaskBase {
 public:
  CalculateGridNormalMT(const GridFrame* cells, CellList* failedCells, int firstRow, int endRow,
                        std::mutex* mutex, int* completedTasks, GridNormalRows* rows)
      : TaskBase(TASK_WORK),
        mpCells(cells),
        mpFailedCells(failedCells),
        mFirstRow(firstRow),
        mEndRow(endRow),
        mpMutex(mutex),
        mpCompletedTasks(completedTasks),
        mpRows(rows) {}
  ~CalculateGridNormalMT() override {}

  int Run() override {
    GridNormalBand(*mpCells, mFirstRow, mEndRow, *mpRows);
    std::unique_lock<std::mutex> lock;
    if (mpMutex != nullptr) lock = std::unique_lock<std::mutex>(*mpMutex);
    mpFailedCells->insert(mpFailedCells->end(), mpRows->failed.begin(), mpRows->failed.end());
    ++*mpCompletedTasks;
    return 0;
  }

 private:
  const GridFrame* mpCells;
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
  // Read after SetHasNormal, which may grow the normal list.
  const GridFrame cells(pointCloud);

  // The threads (the workers and the caller) take bands of rows in turn, several each, so
  // that a worker that starts late takes fewer. The fallback direction for cells without a
  // normal is the sum of the normals of points 0, t, 2t, ... (t = those threads), as when
  // worker i takes the points i, i + t, ... and worker 0 sums its own; it is only needed when
  // some cell has no normal.
  const int height = cells.Height();
  CellList failedCells;
  std::mutex mutex;
  int completedTasks = 0;
  int threads = 1;
  int bandCount = 1;
  std::vector<GridNormalRows> rows;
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
      int res = pool.InsertTask(new CalculateGridNormalMT(&cells, &failedCells, firstRow, endRow,
                                                          &mutex, &completedTasks,
                                                          &rows[static_cast<size_t>(i)]));
      if (res != 0) {
        RIR_LOG(1) << "CalculateGridNormal: ThreadPool InsertTask CalculateGridNormalMT Failed "
                   << res;
        pool.WaitUntilAllDone();  // the queued tasks use `cells` and the lists
        return res;
      }
    }
    // The caller takes bands as well.
    pool.RunTasksAndJoin();
  } else {
    if (rows.empty()) rows.resize(1);
    rows[0].Size(static_cast<size_t>(cells.Width()));
    CalculateGridNormalMT task(&cells, &failedCells, 0, height, nullptr, &completedTasks, &rows[0]);
    task.Run();
  }
  if (completedTasks != bandCount) {
    RIR_LOG(1) << "CalculateGridNormal: " << bandCount - completedTasks
               << " task(s) did not complete";
    return -3;
  }

  if (!failedCells.empty()) {
    Vector3 fallbackSum(0, 0, 0);
    for (int p = 0; p < cells.PointCount(); p += threads) {
      Vector3 n;
      if (grid::GridCellCross(cells.CellPoint(), cells.Coords(), cells.Width(), height,
                                cells.PointCell(p), n) &&
          !(n.Normalise() <= REAL_TOL)) {
        fallbackSum += n;
      }
    }
    fallbackSum.Normalise();
    const Vector3f fallback = ToVector3f(fallbackSum);
    Vector3f* normals = cells.Normals();
    for (const auto& cell : failedCells) {
      normals[cells.CellPoint(static_cast<size_t>(cell.first) +
                              static_cast<size_t>(cell.second) * cells.Width())] = fallback;
    }
  }
  cells.WriteNormals(pointCloud);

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
  const GridFrame cells(pointCloud);
  const int width = cells.Width();
  const size_t W = static_cast<size_t>(width);
  const int* cellPoint = cells.CellPoint();
  Vector3f* normals = cells.Normals();
  ThreadPool pool;
  int bandCount = 1;
  if (GetThreadCount() > 1 && cells.Height() >= 2 * GetThreadCount()) {
    bandCount = pool.Init(GetThreadCount());
  }

  grid::GridWindowPass pass;
  pass.w = neighborWidth;
  pass.channels = 3;
  // Sums of the normals from before the iteration (zero for empty cells).
  pass.load = [&](int y, float* row) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    grid::LoadGridRow(ids, width, normals, row, row + W, row + 2 * W);
    if (y + 1 < cells.Height()) grid::PrefetchGridRow(ids + W, width, normals);
  };
  pass.finish = [&](int y, double* sums, const float* own, const std::uint64_t* filled, float* next,
                    bool write) {
    grid::NormaliseGridRows(sums, sums + W, sums + 2 * W, width);
    if (!write) {
      // Every filled cell is written: the next iteration reads its float value.
      for (size_t k = 0; k < 3; ++k) {
        grid::PickGridRow(filled, sums + k * W, own + k * W, next + k * W, width);
      }
      return;
    }
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    grid::StoreGridRow(ids, width, sums, sums + W, sums + 2 * W, normals);
  };
  grid::RunGridWindowIterations(cells, pass, iterationCount, bandCount > 1 ? &pool : nullptr,
                                  bandCount);
  cells.WriteNormals(pointCloud);

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "SmoothGridNormal time: " << elapsed;
    }
  }
  return 0;
}

}  // namespace RIR
