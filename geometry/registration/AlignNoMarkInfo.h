#pragma once

#include <utility>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/NNQuery.h"

namespace RIR {

class IPointCloud;
class PointCloud;

// Per-cloud cache of marker-free alignment. As reference it keeps the working cloud, both
// trees and the descriptors; as from cloud the working cloud, descriptors and verification
// samples. Its owner clears it whenever the cloud changes. One alignment at a time.
class AlignNoMarkInfo {
 public:
  AlignNoMarkInfo();
  ~AlignNoMarkInfo();
  AlignNoMarkInfo(const AlignNoMarkInfo&) = delete;
  AlignNoMarkInfo& operator=(const AlignNoMarkInfo&) = delete;

  void Clear();

  // Set only once the reference preparation has completed.
  bool prepared;
  NNQuery nnQuery;
  NNQuery nnQueryField;
  IPointCloud* simplifiedCloud;
  double distanceTol;
  int fieldDim;
  std::vector<double> fieldValues;
  std::vector<int> sampleIds;
};

// The common body of the single- and multi-pose alignment.
int AlignPointCloudInternal(const IPointCloud* pointCloudRef, AlignNoMarkInfo& refInfo,
                            const IPointCloud* pointCloudFrom, AlignNoMarkInfo& fromInfo,
                            Matrix4x4* resultTransform, double* score,
                            std::vector<std::pair<double, Matrix4x4>>* resultTransforms,
                            int maxSampleTripleCount, double accuracy, int poseCount,
                            bool hasNormalInfo, double overlapRatioMin, double overlapRatioOK,
                            bool simplifyRef, double overlapDistRatio, double overlapAngleRatio);

// One averaged point (with averaged normal) per occupied voxel of edge `resolution`; a new
// cloud owned by the caller, null on failure.
PointCloud* GetSimplifiedPointCloud(const IPointCloud* cloud, double resolution);

}  // namespace RIR
