#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;
class IPointCloud;
class IGridPointCloud;
class PointCloudInfo;

// Per-point fields computed from positions and normals.
class GeometryField {
 public:
  GeometryField() {}
  ~GeometryField() {}

  // Per point: 1 - mean |cos| between its normal and those of its k nearest neighbours (itself
  // included). 0 on a plane with identical normals.
  static int CalculateFlatness(const IPointList* pointList, PointCloudInfo* info,
                               int neighborCount, std::vector<double>& flatness);

  // The same measure over the grid neighbours of a depth frame, one value per cell
  // (x + y * width): -1 for invalid cells, at least REAL_TOL for valid ones.
  static int CalculateFlatness(const IGridPointCloud* pointCloud, std::vector<double>& flatness);

  // Local feature statistics histogram: 22 values per described point (12 depth bins, 4
  // tangential-distance bins, 6 normal-deviation bins) over the neighbours within radius.
  static int CalculateLFSH(const IPointList* pointList, double radius, bool keepSign,
                           std::vector<double>& descriptors, const std::vector<int>* index);
};

// The viewing direction of a depth cloud: the negated, normalised mean of its normal
// directions (one per 0.05 direction cell), pointing from the camera into the scene.
int EstimateCameraDirection(const IPointCloud* depthData, const std::vector<int>* index,
                            Vector3& direction);

}  // namespace RIR
