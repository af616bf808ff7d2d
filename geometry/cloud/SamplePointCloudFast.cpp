// Per-frame sampling, distance tolerance, pruning by weight and outlier search.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/cloud/detail/CloudInternal.h"
#include "geometry/cloud/GeometryField.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

namespace {

// Counts, for the points first, first + step, ..., the cloud's points within radius.
class ComputeNeighborSizeTask : public TaskBase {
 public:
  // The task holds borrowed pointers only. It writes to counts at the indices it owns and touches
  // doneCount only under the mutex, so the caller must keep the cloud, query, vector, mutex and
  // counter alive until the pool has joined.
  ComputeNeighborSizeTask(const IPointCloud* cloud, const NNQuery* query, double radius,
                          std::vector<int>* counts, int first, int step, std::mutex* mutex,
                          int* doneCount)
      : TaskBase(TASK_WORK),
        mCloud(cloud),
        mQuery(query),
        mRadius(radius),
        mCounts(counts),
        mFirst(first),
        mStep(step),
        mMutex(mutex),
        mDoneCount(doneCount) {}

  // Strided walk. With step 4, the task with first 1 visits points 1, 5, 9 and so on, so each slot
  // of counts is written by exactly one task and no lock is needed for it. On the first query
  // error it returns that code at once, without counting itself done.
  int Run() override {
    const int n = mCloud->GetPointCount();
    const double sqRadius = mRadius * mRadius;
    for (int p = mFirst; p < n; p += mStep) {
      const Vector3 c = mCloud->GetPointCoord(p);
      int count = 0;
      // The query takes the squared radius computed above, not the radius itself.
      int result = mQuery->ComputeRadiusNNSize(c.x, c.y, c.z, sqRadius, count);
      if (result != 0) {
        RIR_LOG(1) << "ComputeNeighborSizeTask: NNQuery FindRadiusNNSize failed " << result;
        return result;
      }
      (*mCounts)[p] = count;
    }
    // Only complete tasks are counted: a failed or thrown task leaves the count short.
    ScopedLock lock(*mMutex);
    // Reached only after the whole stride succeeded; the caller compares this counter with the
    // task count after joining.
    ++*mDoneCount;
    return 0;
  }

 private:
  const IPointCloud* mCloud;
  const NNQuery* mQuery;
  double mRadius;
  std::vector<int>* mCounts;
  int mFirst;
  int mStep;
  std::mutex* mMutex;
  // Shared completion counter, guarded by mMutex.
  int* mDoneCount;
};

// Cell size of the grid reduction; false when the box cannot be measured or is a point.
int ReductionInterval(const IPointList* list, int resolution, double& interval) {
  Vector3 bboxMin, bboxMax;
  int result = CalculatePointListBoundingBox(list, nullptr, bboxMin, bboxMax);
  if (result != 0) return result;
  // Box diagonal over resolution. For a box from (0,0,0) to (3,4,0) at resolution 100 the diagonal
  // is 5 and the cell is 0.05. A zero or NaN result is not rejected here; callers test it against
  // REAL_TOL.
  interval = (bboxMax - bboxMin).Length() / static_cast<double>(resolution);
  return 0;
}

// Repeats the first h samples cyclically up to sampleCount, then maps them to input indices.
void CompleteAndMap(std::vector<int>& sampleIndex, const std::vector<int>& grid, int sampleCount) {
  // On entry sampleIndex holds indices into the reduced cloud, 0..h-1. It has exactly h of them
  // when h < sampleCount, because callers ask for min(sampleCount, h) samples.
  const int h = static_cast<int>(grid.size());
  if (h < sampleCount) {
    RIR_LOG(0) << "Warning: simplifiedSampleCount < sampleCount, " << h << " < " << sampleCount;
    sampleIndex.resize(sampleCount);
    // With h = 3 and sampleCount = 7, slots 3..6 copy slots 0, 1, 2, 0. h is never 0 here, since
    // the reduction fails on an empty sample.
    for (int i = h; i < sampleCount; ++i) sampleIndex[i] = sampleIndex[i % h];
  }
  // Maps to input ids: reduced point j came from input point grid[j]. at() throws on an index
  // outside grid.
  for (int& e : sampleIndex) e = grid.at(e);
}

// The input rules both grid-reduced samplers share; logs under the caller's name.
bool ValidSampleInput(const char* op, const IPointCloud* pointCloud, int sampleCount,
                      int resolution) {
  // A false result makes both callers return -2.
  if (!pointCloud) {
    RIR_LOG(1) << op << ": pointCloud is NULL";
    return false;
  }
  if (resolution <= 0) {
    RIR_LOG(1) << op << ": invalid resolution " << resolution;
    return false;
  }
  if (sampleCount < 1) {
    RIR_LOG(1) << op << ": invalid input, sampleCount=" << sampleCount
               << ", pointCount=" << pointCloud->GetPointCount();
    return false;
  }
  return true;
}

}  // namespace

PointCloud* GetGridSampledPointCloud(const IPointCloud* pointCloud,
                                     std::vector<int>& gridSampleIndex, int resolution) {
  const int n = pointCloud ? pointCloud->GetPointCount() : 0;
  if (n < 1) {
    if (pointCloud) {
      // The library's box measure reports the empty cloud.
      PointCloudPointList list(pointCloud);
      double interval = 0;
      // The interval is discarded. The call runs only so the box measure sees and reports the
      // empty cloud before the generic failure is logged below.
      ReductionInterval(&list, resolution, interval);
    }
    RIR_LOG(1) << "GetGridSampledPointCloud: CalculatePointListBoundingBox failed";
    return nullptr;
  }
  // The coordinates are read once (the cloud's own list when it has one) for the box and
  // the reduction; the box is extended exactly as the library's box measure does.
  std::vector<Vector3> storage;
  // coords may point into storage, so storage must outlive every use of coords below.
  const detail::CoordSource coords = detail::CoordsOf(*pointCloud, storage);
  // Seeding both corners with the first point keeps lo[c] <= hi[c], which is why the else-if below
  // never misses an update.
  Vector3 lo = coords[0], hi = lo;
  for (int i = 1; i < n; ++i) {
    const Vector3 p = coords[i];
    for (int c = 0; c < 3; ++c) {
      // Comparisons with NaN are false. A NaN first point therefore leaves the box NaN, and the
      // interval check below rejects it.
      if (lo[c] > p[c]) {
        lo[c] = p[c];
      } else if (p[c] > hi[c]) {
        hi[c] = p[c];
      }
    }
  }
  const double interval = (hi - lo).Length() / static_cast<double>(resolution);
  // The negated test also rejects a NaN interval, not just one below REAL_TOL.
  if (!(interval >= REAL_TOL)) {
    RIR_LOG(1) << "GetGridSampledPointCloud: pointCloudRef is a singular point";
    return nullptr;
  }
  // An empty sample (every point non-finite) cannot be reduced either.
  if (detail::GridSampleCoords(coords, n, interval, gridSampleIndex) != 0 ||
      gridSampleIndex.empty()) {
    RIR_LOG(1) << "GetGridSampledPointCloud: Grid sample failed";
    return nullptr;
  }
  // Ownership passes to the caller; the two samplers here wrap it in unique_ptr.
  PointCloud* reduced = new PointCloud();
  reduced->SetHasNormal(true);
  reduced->ReservePoint(static_cast<int>(gridSampleIndex.size()));
  // The reduced cloud is marked as having normals, and each point takes the input point's normal.
  // Reduced point j corresponds to input point gridSampleIndex[j].
  for (int i : gridSampleIndex) reduced->InsertPoint(coords[i], pointCloud->GetPointNormal(i));
  return reduced;
}

int FastGeometrySample(const IPointCloud* pointCloud, int sampleCount,
                       std::vector<int>& sampleIndex, int resolution, double uniformWeight,
                       int neighborCount, bool smoothNormal, SampleQuality quality,
                       double* planeRatio) {
  if (!ValidSampleInput("FastGeometrySample", pointCloud, sampleCount, resolution)) return -2;
  std::vector<int> grid;
  // The unique_ptr frees the reduced cloud on every return path, including the early -3 below.
  std::unique_ptr<PointCloud> reduced(GetGridSampledPointCloud(pointCloud, grid, resolution));
  if (!reduced) return -3;
  // One neighbour cache for the smoothing and the flatness: both ask for the same lists of
  // the same points (the smoothing moves normals only), so they are searched once.
  PointCloudInfo info;
  if (smoothNormal &&
      PointCloudNormal::Smooth(reduced.get(), &info, 0.5, 1, neighborCount, nullptr) != 0) {
    return -3;
  }
  const int h = static_cast<int>(grid.size());
  PointCloudPointList list(reduced.get());
  // The reduced cloud has only h points, so at most h samples are requested, always starting from
  // index 0. CompleteAndMap pads the rest.
  int result = GeometrySampleWithCache(&list, &info, std::min(sampleCount, h), sampleIndex,
                                       uniformWeight, neighborCount, 0, quality, planeRatio);
  if (result != 0) return result;
  CompleteAndMap(sampleIndex, grid, sampleCount);
  return 0;
}

int FastUniformSample(const IPointCloud* pointCloud, int sampleCount,
                      std::vector<int>& sampleIndex, int resolution, SampleQuality quality) {
  // The clock is read only when statistics logging is on.
  const double start = gLogStat ? Profiler::GetTime() : 0;
  if (!ValidSampleInput("FastUniformSample", pointCloud, sampleCount, resolution)) return -2;
  std::vector<int> grid;
  std::unique_ptr<PointCloud> reduced(GetGridSampledPointCloud(pointCloud, grid, resolution));
  if (!reduced) return -3;
  const int h = static_cast<int>(grid.size());
  PointCloudPointList list(reduced.get());
  int result = SamplePointCloud::UniformSample(&list, std::min(sampleCount, h), sampleIndex, 0,
                                               quality);
  if (result != 0) return result;
  CompleteAndMap(sampleIndex, grid, sampleCount);
  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - start;
    // Only runs lasting at least gMinStatTime are logged.
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "FastUniformSample time " << elapsed;
    }
  }
  return 0;
}

int FastCalculateDistanceTol(const IPointCloud* pointCloud, PointCloudInfo& info,
                             int neighborCount, int resolution, double& distanceTol) {
  if (!pointCloud) {
    RIR_LOG(1) << "FastCalculateDistanceTol: pointCloud is NULL";
    return -2;
  }
  // neighborCount must be at least 1 because entry k-1 of the distance list is read below.
  if (resolution <= 0 || neighborCount < 1) {
    RIR_LOG(1) << "FastCalculateDistanceTol: invalid input, resolution=" << resolution
               << ", neighborCount=" << neighborCount;
    return -2;
  }
  PointCloudPointList list(pointCloud);
  double interval = 0;
  int result = ReductionInterval(&list, resolution, interval);
  if (result != 0) {
    RIR_LOG(1) << "FastCalculateDistanceTol: CalculatePointListBoundingBox failed " << result;
    return result;
  }
  // The negated test catches a NaN interval as well as a box that is a single point.
  if (!(interval >= REAL_TOL)) {
    RIR_LOG(1) << "FastCalculateDistanceTol: pointCloud is a singular point";
    return -2;
  }
  std::vector<int> samples;
  // The grid sample runs on the full input list, so the sample ids are input point ids and can be
  // used directly with the neighbour cache.
  result = SamplePointCloud::GridSample(&list, interval, samples);
  if (result != 0) {
    RIR_LOG(1) << "FastCalculateDistanceTol: SamplePointCloud::GridSample Failed: " << result;
    return result;
  }
  if (samples.empty()) {
    RIR_LOG(1) << "FastCalculateDistanceTol: SamplePointCloud::GridSample Failed: " << -3;
    return -3;
  }
  // With fewer points than neighbours the missing entries have no distance.
  const int k = std::min(neighborCount, pointCloud->GetPointCount());
  // k is capped at the point count. With 2 points and neighborCount 5, for example, lists of 2 are
  // built and read.
  result = info.InitNNQuery(&list, k);
  if (result != 0) {
    RIR_LOG(1) << "FastCalculateDistanceTol: info InitNNQuery failed " << result;
    return result;
  }
  // The sampled points' lists in one pass (through the cell search) rather than one tree
  // query each; lists the cache already holds are kept.
  result = info.ComputeNeighbors(k, &list, &samples);
  if (result != 0) {
    RIR_LOG(1) << "FastCalculateDistanceTol: info ComputeNeighbors failed " << result;
    return result;
  }
  double sum = 0;
  for (int s : samples) {
    const double* sqDists = nullptr;
    // sqDists holds k squared distances in the order the cache returns them; entry k-1 is the last
    // one.
    result = info.GetNeighbor(s, k, nullptr, &sqDists, &list);
    if (result != 0) {
      RIR_LOG(1) << "FastCalculateDistanceTol: info GetNeighbor failed " << result;
      return result;
    }
    // With k = 3 and sqDists {0, 1, 4}, this adds 2.
    sum += std::sqrt(sqDists[k - 1]);
  }
  // samples is non-empty here, so the mean is defined.
  distanceTol = sum / static_cast<double>(samples.size());
  RIR_LOG(0) << "CalculateDistanceTol: distanceTol=" << distanceTol << " / " << samples.size();
  return 0;
}

int ExtractCloudByWeight(IPointCloud* pointCloud, const std::vector<double>& weights,
                         double credibleRatio, const double* minWeight,
                         std::vector<int>* indexMap) {
  if (!pointCloud) {
    RIR_LOG(1) << "ExtractCloudByWeight: input pointCloud is NULL";
    return -2;
  }
  // The negated test also rejects a NaN ratio.
  if (!(credibleRatio >= 0 && credibleRatio <= 1)) {
    RIR_LOG(1) << "ExtractCloudByWeight: invalid credibleRatio " << credibleRatio;
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  // Weights past the first n are ignored.
  if (static_cast<int>(weights.size()) < n) {
    RIR_LOG(1) << "ExtractCloudByWeight: weight count " << weights.size() << " < pointCount " << n;
    return -2;
  }
  // m is the index of the cut. With n = 10 and credibleRatio 0.5, ceil(5) - 1 gives 4. When (1 -
  // credibleRatio) * n is at most 1, nothing is deleted and minWeight is not applied either.
  const int m = static_cast<int>(std::ceil((1 - credibleRatio) * n) - 1);
  if (m < 1) return 0;
  std::vector<double> sorted(weights.begin(), weights.begin() + n);
  // nth_element only needs the m-th smallest weight, not a full sort.
  std::nth_element(sorted.begin(), sorted.begin() + m, sorted.end());
  // Subtracting REAL_TOL keeps weights equal to the m-th value. In the example, the fifth-smallest
  // weight survives, so at most 4 of the 10 points are deleted.
  double threshold = sorted[m] - REAL_TOL;
  if (minWeight) {
    RIR_LOG(0) << " ratioValue=" << threshold << " / " << *minWeight;
    // minWeight can only raise the threshold, so it deletes more points, never fewer.
    threshold = std::max(threshold, *minWeight);
  }
  std::vector<int> deleteIds;
  for (int i = 0; i < n; ++i) {
    if (weights[i] < threshold) deleteIds.push_back(i);
  }
  // indexMap, when given, receives the new-to-old id map.
  int result = DeletePointCloudElements(pointCloud, deleteIds, indexMap);
  if (result != 0) {
    RIR_LOG(1) << "ExtractCloudByWeight: DeletePointCloudElements failed " << result;
  }
  return result;
}

int ComputeOutlierByRadiusDensity(const IPointCloud* pointCloud, double radius,
                                  double densityRatio, std::vector<int>& outlierIndex) {
  const double start = Profiler::GetTime();
  if (!pointCloud) {
    RIR_LOG(1) << "ComputeOutlierByRadiusDensity: pointCloud is NULL";
    return -2;
  }
  // The negated test rejects NaN as well as negative radii; a zero radius passes.
  if (!(radius >= 0)) {
    RIR_LOG(1) << "ComputeOutlierByRadiusDensity: invalid radius " << radius;
    return -2;
  }
  PointCloudPointList list(pointCloud);
  NNQuery query;
  int result = query.Init(&list, nullptr);
  if (result != 0) {
    RIR_LOG(1) << "ComputeOutlierByRadiusDensity: NNQuery init failed " << result;
    return result;
  }
  const int n = pointCloud->GetPointCount();
  std::vector<int> counts(n, 0);
  std::mutex mutex;
  int doneCount = 0;
  int m = 0;
  {
    // Declared after everything its tasks use, so it is joined before they go.
    ThreadPool pool;
    // One task per pool thread. m is also the number of completions expected below.
    m = pool.Init(std::max(1, GetThreadCount()));
    if (m < 1) {
      RIR_LOG(1) << "ComputeOutlierByRadiusDensity: init thread init failed";
      return -3;
    }
    for (int i = 0; i < m; ++i) {
      // Task i handles points i, i + m, i + 2m and so on, so together the tasks cover every point
      // once.
      result = pool.InsertTask(new ComputeNeighborSizeTask(pointCloud, &query, radius, &counts,
                                                           i, m, &mutex, &doneCount));
      if (result != 0) {
        RIR_LOG(1) << "ComputeOutlierByRadiusDensity: Insert task ComputeNeighborSizeTask failed "
                   << result;
        return result;
      }
    }
    pool.WaitUntilAllDone();
  }
  // Read after the pool scope has closed, so every task has finished writing.
  if (doneCount != m) {
    RIR_LOG(1) << "ComputeOutlierByRadiusDensity: ComputeNeighborSizeTask failed "
               << m - doneCount << " of " << m;
    return -3;
  }
  std::vector<int> sorted(counts);
  // Median by partial selection at n / 2. For counts {1, 8, 9, 10, 12} the median is 9.
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
  // With a median of 9 and densityRatio 0.5 the limit is 4.5, so only the point with count 1 is an
  // outlier.
  const double limit = sorted[n / 2] * densityRatio;
  outlierIndex.clear();
  for (int p = 0; p < n; ++p) {
    if (counts[p] < limit) outlierIndex.push_back(p);
  }
  RIR_LOG(0) << "ComputeOutlierByRadiusDensity time: total " << Profiler::GetTime() - start;
  return 0;
}

int DetectBoundaryPointByZAngle(IPointCloud* pointCloud, double maxZAngle,
                                const Vector3* viewDirection, std::vector<int>& boundaryIndex) {
  // maxZAngle goes to std::cos, so it is in radians. The negated test rejects NaN.
  if (!pointCloud || !pointCloud->HasNormal() || !(maxZAngle >= 0) ||
      maxZAngle > 90.0 * ONE_RADIAN) {
    RIR_LOG(1) << "RemoveBoundaryPoint invalid input: pointCloud == NULL || "
                  "(!pointCloud->HasNormal()) || maxZAngle < 0 || maxZAngle > 90.0 * ONE_RADIAN";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  // With fewer than 3 points it returns success and leaves boundaryIndex as the caller passed it.
  if (n < 3) return 0;
  Vector3 direction;
  if (viewDirection) {
    direction = *viewDirection;
  } else {
    int result = EstimateCameraDirection(pointCloud, nullptr, direction);
    if (result != 0) return result;
  }
  boundaryIndex.clear();
  // A point is a boundary when |direction · normal| < cos(maxZAngle). With cos 0.5, a dot of 0.3
  // counts and 0.8 does not. fabs makes the test ignore which way the normal faces.
  const double c = std::cos(maxZAngle);
  for (int i = 0; i < n; ++i) {
    if (std::fabs(direction * pointCloud->GetPointNormal(i)) < c) boundaryIndex.push_back(i);
  }
  return 0;
}

}  // namespace RIR
