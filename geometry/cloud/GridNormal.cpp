// Normals of grid clouds from their neighbouring cells, and their smoothing over the grid.
// Both operations are static members of PointCloudNormal.

#include <mutex>
#include <utility>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/GridCellAccess.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

namespace {

using CellList = std::vector<std::pair<int, int>>;

// Shared by the tasks of one ComputeGridNormal call; the completion count lets the call
// notice a task that ended by an exception (the pool swallows it).
struct GridNormalShared {
  CellList failedCells;
  Vector3 fallbackSum;
  std::mutex mutex;
  int completedTasks = 0;
};

class CalculateGridNormalMT : public TaskBase {
 public:
  CalculateGridNormalMT(IGridPointCloud* pointCloud, const GridCellAccess* cells,
                        CellList* failedCells, Vector3* fallbackSum, int firstIndex, int step,
                        std::mutex* mutex, int* completedTasks)
      : TaskBase(TASK_WORK),
        mpPointCloud(pointCloud),
        mpCells(cells),
        mpFailedCells(failedCells),
        mpFallbackSum(fallbackSum),
        mFirstIndex(firstIndex),
        mStep(step),
        mpMutex(mutex),
        mpCompletedTasks(completedTasks) {}
  ~CalculateGridNormalMT() override {}

  int Run() override {
    const GridCellAccess& cells = *mpCells;
    const int pointCount = mpPointCloud->GetPointCount();
    const int width = cells.Width();
    const int w1 = width - 1;
    const int h1 = cells.Height() - 1;
    // Only the task starting at point 0 feeds the fallback, so no lock is taken per point.
    const bool feedsFallback = (mFirstIndex == 0);
    if (feedsFallback) *mpFallbackSum = Vector3(0, 0, 0);
    CellList localFailed;
    for (int p = mFirstIndex; p < pointCount; p += mStep) {
      const size_t c = cells.PointCell(p);
      const int x = static_cast<int>(c % width);
      const int y = static_cast<int>(c / width);
      const Vector3 here = cells.Coord(p);
      bool ok = true;
      Vector3 dx, dy;
      int id = -1;
      if (x < w1 && (id = cells.CellPoint(c + 1)) >= 0) {
        dx = cells.Coord(id) - here;
      } else if (x > 0 && (id = cells.CellPoint(c - 1)) >= 0) {
        dx = here - cells.Coord(id);
      } else {
        ok = false;
      }
      if (ok) {
        if (y < h1 && (id = cells.CellPoint(c + width)) >= 0) {
          dy = cells.Coord(id) - here;
        } else if (y > 0 && (id = cells.CellPoint(c - width)) >= 0) {
          dy = here - cells.Coord(id);
        } else {
          ok = false;
        }
      }
      if (ok) {
        Vector3 n = dx.CrossProduct(dy);
        if (n.Normalise() <= REAL_TOL) {
          ok = false;
        } else {
          mpPointCloud->SetPointNormal(p, n);
          if (feedsFallback) *mpFallbackSum += n;
        }
      }
      if (!ok) localFailed.emplace_back(x, y);
    }
    // Appending a task's failures in one go keeps each task's cells in its own order.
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
  Vector3* mpFallbackSum;
  int mFirstIndex;
  int mStep;
  std::mutex* mpMutex;
  int* mpCompletedTasks;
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
  pointCloud->SetHasNormal(true);
  // Built after SetHasNormal, which may grow the normal list.
  const GridCellAccess cells(pointCloud);
  GridNormalShared shared;

  int taskCount = 1;
  const int threadCount = GetThreadCount();
  if (threadCount > 1) {
    ThreadPool pool;
    taskCount = pool.Init(threadCount);
    if (taskCount < 1) {
      RIR_LOG(1) << "CalculateGridNormal: invalid thread count = " << taskCount;
      return -3;
    }
    for (int i = 0; i < taskCount; ++i) {
      int res = pool.InsertTask(new CalculateGridNormalMT(pointCloud, &cells, &shared.failedCells,
                                                          &shared.fallbackSum, i, taskCount,
                                                          &shared.mutex, &shared.completedTasks));
      if (res != 0) {
        RIR_LOG(1) << "CalculateGridNormal: ThreadPool InsertTask CalculateGridNormalMT Failed "
                   << res;
        return res;
      }
    }
    pool.WaitUntilAllDone();
  } else {
    CalculateGridNormalMT task(pointCloud, &cells, &shared.failedCells, &shared.fallbackSum, 0, 1,
                               nullptr, &shared.completedTasks);
    task.Run();
  }
  if (shared.completedTasks != taskCount) {
    RIR_LOG(1) << "CalculateGridNormal: " << taskCount - shared.completedTasks
               << " task(s) did not complete";
    return -3;
  }

  shared.fallbackSum.Normalise();
  for (const auto& cell : shared.failedCells) {
    pointCloud->SetGridNormal(cell.first, cell.second, shared.fallbackSum);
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
  GridWindowBands bands(cells, neighborWidth, 3, bandCount);

  // Sums of the normals from before the iteration (zero for empty cells).
  auto load = [&](int y, double* row) {
    const int* ids = cellPoint + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const Vector3 n = ids[x] >= 0 ? cells.Normal(ids[x]) : Vector3(0, 0, 0);
      row[x] = n.x;
      row[x + width] = n.y;
      row[x + 2 * width] = n.z;
    }
  };
  auto finish = [&](int y, double* sums, const double*) {
    NormaliseGridRows(sums, sums + width, sums + 2 * width, width);
    const int* ids = cellPoint + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int id = ids[x];
      if (id < 0) continue;
      const Vector3 sum(sums[x], sums[x + width], sums[x + 2 * width]);
      if (normals != nullptr) {
        normals[id] = ToVector3f(sum);
      } else {
        pointCloud->SetPointNormal(id, sum);
      }
    }
  };
  RunGridWindowIterations(bands, bandCount > 1 ? &pool : nullptr, iterationCount, load, finish);

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "SmoothGridNormal time: " << elapsed;
    }
  }
  return 0;
}

}  // namespace RIR
