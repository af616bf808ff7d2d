// Normals of grid clouds from their neighbouring cells, and their smoothing over the grid.
// Both operations are static members of PointCloudNormal.

#include <mutex>
#include <utility>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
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
  CalculateGridNormalMT(IGridPointCloud* pointCloud, CellList* failedCells, Vector3* fallbackSum,
                        int firstIndex, int step, std::mutex* mutex, int* completedTasks)
      : TaskBase(TASK_WORK),
        mpPointCloud(pointCloud),
        mpFailedCells(failedCells),
        mpFallbackSum(fallbackSum),
        mFirstIndex(firstIndex),
        mStep(step),
        mpMutex(mutex),
        mpCompletedTasks(completedTasks) {}
  ~CalculateGridNormalMT() override {}

  int Run() override {
    const int pointCount = mpPointCloud->GetPointCount();
    const int w1 = mpPointCloud->GetWidth() - 1;
    const int h1 = mpPointCloud->GetHeight() - 1;
    // Only the task starting at point 0 feeds the fallback, so no lock is taken per point.
    const bool feedsFallback = (mFirstIndex == 0);
    if (feedsFallback) *mpFallbackSum = Vector3(0, 0, 0);
    CellList localFailed;
    for (int p = mFirstIndex; p < pointCount; p += mStep) {
      int x = 0, y = 0;
      mpPointCloud->GetPointGridId(p, x, y);
      const Vector3 here = mpPointCloud->GetGridCoord(x, y);
      bool ok = true;
      Vector3 dx, dy;
      if (x < w1 && mpPointCloud->IsGridValid(x + 1, y)) {
        dx = mpPointCloud->GetGridCoord(x + 1, y) - here;
      } else if (x > 0 && mpPointCloud->IsGridValid(x - 1, y)) {
        dx = here - mpPointCloud->GetGridCoord(x - 1, y);
      } else {
        ok = false;
      }
      if (ok) {
        if (y < h1 && mpPointCloud->IsGridValid(x, y + 1)) {
          dy = mpPointCloud->GetGridCoord(x, y + 1) - here;
        } else if (y > 0 && mpPointCloud->IsGridValid(x, y - 1)) {
          dy = here - mpPointCloud->GetGridCoord(x, y - 1);
        } else {
          ok = false;
        }
      }
      if (ok) {
        Vector3 n = dx.CrossProduct(dy);
        if (n.Normalise() <= REAL_TOL) {
          ok = false;
        } else {
          mpPointCloud->SetGridNormal(x, y, n);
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
      int res = pool.InsertTask(new CalculateGridNormalMT(pointCloud, &shared.failedCells,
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
    CalculateGridNormalMT task(pointCloud, &shared.failedCells, &shared.fallbackSum, 0, 1,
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
    if (elapsed >= gMinStatTime) RIR_LOG(1) << "CalculateGridNormal time: " << elapsed;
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
  const int width = pointCloud->GetWidth();
  const int height = pointCloud->GetHeight();
  const int w = neighborWidth;
  const long long cellCount = static_cast<long long>(width) * height;
  std::vector<char> valid(static_cast<size_t>(cellCount));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) valid[x + static_cast<size_t>(y) * width] = pointCloud->IsGridValid(x, y);
  }
  std::vector<Vector3> normals(static_cast<size_t>(cellCount));
  std::vector<Vector3> columnSum(static_cast<size_t>(cellCount));

  for (int it = 0; it < iterationCount; ++it) {
    // The column pass reads the normals as they were before this iteration.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const size_t c = x + static_cast<size_t>(y) * width;
        if (valid[c]) normals[c] = pointCloud->GetGridNormal(x, y);
      }
    }
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) {
        const size_t c = x + static_cast<size_t>(y) * width;
        Vector3 sum(0, 0, 0);
        if (valid[c]) {
          const int y0 = y - w < 0 ? 0 : y - w;
          const int y1 = y + w >= height ? height - 1 : y + w;
          for (int yy = y0; yy <= y1; ++yy) {
            const size_t cc = x + static_cast<size_t>(yy) * width;
            if (valid[cc]) sum += normals[cc];
          }
        }
        columnSum[c] = sum;
      }
    }
    // The row window runs over the linear cell index, so near the left and right borders it
    // continues into the neighbouring row.
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) {
        const long long c = x + static_cast<long long>(y) * width;
        if (!valid[static_cast<size_t>(c)]) continue;
        const long long c0 = c - w < 0 ? 0 : c - w;
        const long long c1 = c + w >= cellCount ? cellCount - 1 : c + w;
        Vector3 s(0, 0, 0);
        for (long long cc = c0; cc <= c1; ++cc) s += columnSum[static_cast<size_t>(cc)];
        s.Normalise();
        pointCloud->SetGridNormal(x, y, s);
      }
    }
  }

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) RIR_LOG(1) << "SmoothGridNormal time: " << elapsed;
  }
  return 0;
}

}  // namespace RIR
