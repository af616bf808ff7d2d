#pragma once

#include <vector>

#include "geometry/cloud/FuseMap.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;

// Fuses whole clouds (transformed, weighted, or a listed subset) into one voxel map and
// extracts the fused cloud. Owns its map. One thread at a time.
class FusePointCloud {
 public:
  FusePointCloud();
  FusePointCloud(double interval, const Vector3& origin, bool fuseNormal, bool fuseColor);
  ~FusePointCloud();
  FusePointCloud(const FusePointCloud&) = delete;
  FusePointCloud& operator=(const FusePointCloud&) = delete;

  // Creates the map when there is none and initialises it. An invalid interval leaves the
  // map cleared and unusable, so fusion reports -5 until a valid Init.
  void Init(double interval, const Vector3& origin, bool fuseNormal, bool fuseColor);
  // 0; -2 for a null cloud, a cloud missing the fused normals or colours, or a matrix with a
  // NaN or infinite value; -5 without a usable map. Points with a NaN or infinite
  // coordinate, fused normal or weight are skipped (one line counts them; the map counts
  // the points it found no voxel for).
  int UpdateFuseFunction(const IPointCloud* pointCloud, const Matrix4x4* matrix,
                         const std::vector<double>* weights, int cloudId, bool colorLock);
  // The listed points only; the weights are indexed by point id. A null list fuses all.
  int UpdateFuseFunction(const IPointCloud* pointCloud, const Matrix4x4* matrix,
                         const std::vector<int>* pointIds, const std::vector<double>* weights,
                         int cloudId, bool colorLock);
  int ExtractPointCloud(IPointCloud* pointCloud, std::vector<double>* weights,
                        std::vector<int>* cloudIds, double credibleRatio) const;
  // Adds every voxel of other (transformed when a matrix is given).
  int Merge(const FusePointCloud& other, const Matrix4x4* matrix);
  // Deletes the map; the flags stay. Init must come before the next fusion.
  void Clear();

  int GetCloudCount() const { return mCloudCount; }
  FuseMap* GetFuseMap() { return mpFuseMap; }
  const FuseMap* GetFuseMap() const { return mpFuseMap; }

 private:
  int CheckInput(const IPointCloud* pointCloud, const Matrix4x4* matrix) const;

  FuseMap* mpFuseMap;
  bool mFuseNormal;
  bool mFuseColor;
  int mCloudCount;
};

}  // namespace RIR
