#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class SumMap;

// Merges registered clouds without averaging: the first cloud whole, each later one only
// where nothing is kept within one cell size. With blending (>= 4 neighbours, > 0 rounds)
// overlap borders are smoothed together on extraction and get back each point's own detail,
// measured against a smoothed copy of its cloud when the cloud was added.
class SumPointCloud {
 public:
  SumPointCloud();
  SumPointCloud(double interval, const Vector3& boxMin, const Vector3& boxMax, bool fuseNormal,
                bool fuseColor, int blendNeighborCount, int blendIterationCount);
  ~SumPointCloud();
  SumPointCloud(const SumPointCloud&) = delete;
  SumPointCloud& operator=(const SumPointCloud&) = delete;

  // 0; -2 blendNeighborCount of 1 to 3; -3 the grid cannot cover the box at this interval.
  int Init(double interval, const Vector3& boxMin, const Vector3& boxMax, bool fuseNormal,
           bool fuseColor, int blendNeighborCount, int blendIterationCount);
  // 0; -2 invalid cloud; -3 without a valid Init; else the smoothing's code.
  int UpdateSumFunction(const IPointCloud* pointCloud, const Matrix4x4* transform);
  // Into a blank cloud; pointIds / cloudIds (optional) get each output point's source ids.
  int ExtractPointCloud(IPointCloud* pointCloud, std::vector<int>* pointIds,
                        std::vector<int>* cloudIds) const;
  void Clear();

 private:
  SumMap* mSumMap;
  bool mFuseNormal;
  bool mFuseColor;
  int mCloudCount;
  int mBlendNeighborCount;
  int mBlendIterationCount;
};

// Sum of a list of clouds (with optional poses) into a blank result; cell size *density or
// the first cloud's point spacing. blend smooths overlap borders (25 neighbours, 2 rounds).
int SumPointCloudList(const std::vector<IPointCloud*>* pointCloudList,
                      const std::vector<Matrix4x4>* transformList, const double* density,
                      bool blend, IPointCloud* sumResult, std::vector<int>* pointIds,
                      std::vector<int>* cloudIds);

}  // namespace RIR
