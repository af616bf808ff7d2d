#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class IGridPointCloud;
class PointCloudInfo;

// Normals of point clouds from local plane fits over the k nearest neighbours. Every
// operation that takes a PointCloudInfo* accepts null (a cache then lives for the call only);
// a cache must only ever serve the cloud it was first built for.
//
// Points with a NaN or infinite coordinate take no part: they are nobody's neighbour, Compute
// (and Update) and ComputeSamplePointNormal give them a zero normal, the other operations
// leave their normals as they were, and one line counts them. Such a call works on a copy of the other points with a
// cache of its own, so the caller's cache is left as it was.
class PointCloudNormal {
 public:
  PointCloudNormal() {}
  ~PointCloudNormal() {}

  // Raw normals (directly, or on a grid sample of spacing *sampleInterval handed to the
  // nearest points), then oriented toward a camera at the origin (z <= 0) or consistently by
  // propagation. A failing call leaves the cloud's normals as they were.
  static int Compute(IPointCloud* pointCloud, PointCloudInfo* info, bool orientToCamera,
                     int neighborCount, const double* sampleInterval);

  // Re-estimates existing normals, keeping each point's previous orientation.
  static int Update(IPointCloud* pointCloud, PointCloudInfo* info, int neighborCount);

  // Re-orients existing normals by propagation; the seed points' normals are kept.
  static int Orient(IPointCloud* pointCloud, PointCloudInfo* info, int neighborCount,
                    const std::vector<int>* seedIndex);

  // Blends each normal with the mean of its neighbours' normals, iterationCount times; the
  // fixed points keep their normals. Expects consistently oriented normals.
  static int Smooth(IPointCloud* pointCloud, PointCloudInfo* info, double smoothWeight,
                    int iterationCount, int neighborCount, const std::vector<int>* fixedIndex);

  // Re-estimates normals from all neighbours within the radius, on a pool, keeping each
  // point's orientation; points with fewer than 5 such neighbours keep their normal.
  static int UpdateByRadius(IPointCloud* pointCloud, double neighborRadius);

  // Unoriented unit normals of the listed points, in list order; the cloud is not changed.
  static int ComputeSamplePointNormal(const IPointCloud* pointCloud, PointCloudInfo* info,
                                      const std::vector<int>& sampleIndex,
                                      std::vector<Vector3>& normals);

  // Normals of a depth grid from its neighbouring cells, and their smoothing within the grid
  // (defined in GridNormal.cpp).
  static int ComputeGridNormal(IGridPointCloud* pointCloud);
  static int SmoothGridNormal(IGridPointCloud* pointCloud, int neighborWidth, int iterationCount);
};

}  // namespace RIR
