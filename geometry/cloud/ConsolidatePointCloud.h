#pragma once

#include <mutex>
#include <vector>

#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloudInfo;

// Clean-up of scanned clouds with normals: plane-projection smoothing, isolation values of
// normal-coherent regions and removal of doubled surface layers.
class ConsolidatePointCloud {
 public:
  enum SmoothQuality {
    // Project onto the plane through the neighbourhood centroid.
    SMOOTH_PLANE_PROJECT = 0,
    // Move along the plane normal by a bilateral-weighted mean offset (needs the density).
    SMOOTH_BILATERAL = 1
  };

  ConsolidatePointCloud() {}
  ~ConsolidatePointCloud() {}

  // Moves the listed points (all when moveIds is null) onto locally fitted planes, in
  // iterationCount passes; smoothWeights (one per point, may be null) scales each step.
  static int SmoothGeometry(IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo,
                            int neighborCount, int iterationCount,
                            const std::vector<int>* moveIds, SmoothQuality quality,
                            const std::vector<double>* smoothWeights);
  // Isolation value per point from normal-coherent, mutually-neighbouring regions. With
  // cloudIds, points of different clouds never share a region. regionIds may be null.
  static int CalculateIsolation(const IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo,
                                std::vector<double>* isolation, int neighborCount,
                                const std::vector<int>* cloudIds, double maxNormalAngle,
                                std::vector<int>* regionIds);
  // Ids of the points that have a parallel layer above them, along their normal, within
  // maxOverlapDist; in detection order, without duplicates.
  static int DetectOverlap(const IPointCloud* pointCloud, double maxOverlapDist,
                           std::vector<int>& overlapIndex);
};

// Normal re-estimation alternated with weighted smoothing until the normals settle, then
// maxSmoothIterationCount passes with the fixed weight smoothWeight.
int SmoothPointCloudGeometry(IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo,
                             int normalNeighborCount, int smoothNeighborCount,
                             int maxConsolidationIterationCount, int maxSmoothIterationCount,
                             double smoothWeight);

// State shared by the PlaneProjectMT tasks of one pass: the first failure code and the number
// of tasks that ran to their end (a task ended by an exception is not counted).
struct PlaneProjectStatus {
  std::mutex mutex;
  int failureCode = 0;
  int completedTasks = 0;
};

// One strided share of a smoothing pass: writes the new positions of its points.
class PlaneProjectMT : public TaskBase {
 public:
  PlaneProjectMT(const IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo, double density,
                 int neighborCount, const std::vector<char>* moveMask,
                 std::vector<Vector3>* outputPositions, int firstIndex, int stride,
                 ConsolidatePointCloud::SmoothQuality quality,
                 const std::vector<double>* smoothWeights, PlaneProjectStatus* status);
  ~PlaneProjectMT() override {}
  // 0, or the code of the first failure (also recorded in the shared status).
  int Run() override;

 private:
  int RunShare();

  const IPointCloud* mpPointCloud;
  PointCloudInfo* mpPointCloudInfo;
  double mDensity;
  int mNeighborCount;
  const std::vector<char>* mpMoveMask;
  std::vector<Vector3>* mpOutputPositions;
  int mFirstIndex;
  int mStride;
  ConsolidatePointCloud::SmoothQuality mQuality;
  const std::vector<double>* mpSmoothWeights;
  PlaneProjectStatus* mpStatus;
};

}  // namespace RIR
