#include "geometry/cloud/FusePointCloud.h"

#include <algorithm>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace RIR {

FusePointCloud::FusePointCloud()
    : mpFuseMap(nullptr), mFuseNormal(false), mFuseColor(false), mCloudCount(0) {}

FusePointCloud::FusePointCloud(double interval, const Vector3& origin, bool fuseNormal,
                               bool fuseColor)
    : mpFuseMap(new FuseMap), mFuseNormal(false), mFuseColor(false), mCloudCount(0) {
  Init(interval, origin, fuseNormal, fuseColor);
}

FusePointCloud::~FusePointCloud() { delete mpFuseMap; }

void FusePointCloud::Init(double interval, const Vector3& origin, bool fuseNormal,
                          bool fuseColor) {
  if (!mpFuseMap) mpFuseMap = new FuseMap;
  // A rejected interval must not leave the previous content fusable under the old one.
  if (!mpFuseMap->Init(interval, origin)) mpFuseMap->Clear();
  mFuseNormal = fuseNormal;
  mFuseColor = fuseColor;
  mCloudCount = 0;
}

int FusePointCloud::CheckInput(const IPointCloud* pointCloud) const {
  if (!pointCloud) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: input pointCloud is NULL";
    return -2;
  }
  if (mFuseNormal && !pointCloud->HasNormal()) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: input pointCloud should have normal information";
    return -2;
  }
  // Without colours the cloud would report its default colour for every point.
  if (mFuseColor && !pointCloud->HasColor()) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: input pointCloud should have color information";
    return -2;
  }
  if (!mpFuseMap || !(mpFuseMap->GetInterval() >= REAL_TOL)) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: FusePointCloud is not initiallized";
    return -5;
  }
  return 0;
}

namespace {

// Fuses the points idAt(0) ... idAt(count - 1) of a cloud. Points go in blocks: their keys are
// formed and their table slots prefetched first, so the lookups of a block overlap.
template <typename IdAt>
void FusePoints(FuseMap& map, const IPointCloud* cloud, int count, IdAt idAt,
                const Matrix4x4* matrix, const std::vector<double>* weights, bool fuseNormal,
                bool fuseColor, int cloudId, bool colorLock) {
  const int kBlock = 32;
  struct Item {
    Vector3 coord, normal, color;
    double weight;
    uint64_t packed;
    bool valid;
  } items[kBlock];
  const long long skippedBefore = map.GetSkippedPointCount();
  for (int start = 0; start < count; start += kBlock) {
    const int end = std::min(count, start + kBlock);
    for (int j = start; j < end; ++j) {
      Item& item = items[j - start];
      const int id = idAt(j);
      item.coord = cloud->GetPointCoord(id);
      if (matrix) item.coord = matrix->TransformPoint(item.coord);
      if (fuseNormal) {
        item.normal = cloud->GetPointNormal(id);
        if (matrix) item.normal = matrix->RotateVector(item.normal);
      }
      if (fuseColor) item.color = cloud->GetPointColor(id);
      item.weight = weights ? weights->at(id) : 1.0;
      item.valid = map.PackedKey(item.coord, item.packed);
      if (item.valid) map.Prefetch(item.packed);
    }
    for (int j = start; j < end; ++j) {
      if (items[j - start].valid) map.PrefetchVoxel(items[j - start].packed);
    }
    for (int j = start; j < end; ++j) {
      const Item& item = items[j - start];
      if (!item.valid) {
        map.SkipPoint();
      } else if (fuseColor) {
        map.AddPacked(item.packed, item.coord, item.weight, fuseNormal ? &item.normal : nullptr,
                      &item.color, cloudId, colorLock);
      } else {
        map.AddPacked(item.packed, item.coord, item.weight, fuseNormal ? &item.normal : nullptr,
                      nullptr, 0, false);
      }
    }
  }
  const long long skipped = map.GetSkippedPointCount() - skippedBefore;
  if (skipped > 0) {
    RIR_LOG(0) << "FusePointCloud::UpdateFuseFunction: skipped points without voxel " << skipped;
  }
}

}  // namespace

int FusePointCloud::UpdateFuseFunction(const IPointCloud* pointCloud, const Matrix4x4* matrix,
                                       const std::vector<double>* weights, int cloudId,
                                       bool colorLock) {
  int result = CheckInput(pointCloud);
  if (result != 0) return result;
  const int n = pointCloud->GetPointCount();
  if (n == 0) return 0;
  FusePoints(*mpFuseMap, pointCloud, n, [](int j) { return j; }, matrix, weights, mFuseNormal,
             mFuseColor, cloudId, colorLock);
  ++mCloudCount;
  return 0;
}

int FusePointCloud::UpdateFuseFunction(const IPointCloud* pointCloud, const Matrix4x4* matrix,
                                       const std::vector<int>* pointIds,
                                       const std::vector<double>* weights, int cloudId,
                                       bool colorLock) {
  if (!pointIds) return UpdateFuseFunction(pointCloud, matrix, weights, cloudId, colorLock);
  int result = CheckInput(pointCloud);
  if (result != 0) return result;
  if (pointIds->empty()) return 0;
  const std::vector<int>& ids = *pointIds;
  FusePoints(*mpFuseMap, pointCloud, static_cast<int>(ids.size()), [&ids](int j) { return ids[j]; },
             matrix, weights, mFuseNormal, mFuseColor, cloudId, colorLock);
  ++mCloudCount;
  return 0;
}

int FusePointCloud::ExtractPointCloud(IPointCloud* pointCloud, std::vector<double>* weights,
                                      std::vector<int>* cloudIds, double credibleRatio) const {
  if (!mpFuseMap) {
    RIR_LOG(1) << "FusePointCloud::ExtractPointCloud: mpFuseMap is NULL";
    return -5;
  }
  if (mCloudCount == 0) {
    RIR_LOG(1) << "FusePointCloud::ExtractPointCloud: no valid point cloud in fuse";
    return -3;
  }
  return mpFuseMap->ExtractPointCloud(pointCloud, weights, cloudIds, credibleRatio);
}

int FusePointCloud::Merge(const FusePointCloud& other, const Matrix4x4* matrix) {
  if (!mpFuseMap) {
    RIR_LOG(1) << "FusePointCloud::Merge: FuseMap is not initialised";
    return -3;
  }
  const FuseMap* map = other.GetFuseMap();
  if (!map) {
    RIR_LOG(0) << "FuseMap::Merge: input sdf is NULL";
    return -2;
  }
  // Only what the other map fused is passed on: its normal and colour arrays may be empty.
  const bool hasNormal = map->HasNormal();
  const bool hasColor = map->HasColor();
  const int n = map->GetVoxelCount();
  for (int i = 0; i < n; ++i) {
    // Copies: merging a map into itself may grow the arrays being read.
    Vector3 point = map->GetVoxelPoints()[i];
    if (matrix) point = matrix->TransformPoint(point);
    Vector3 normal;
    if (hasNormal) {
      normal = map->GetVoxelNormals()[i];
      normal.Normalise();
      if (matrix) normal = matrix->RotateVector(normal);
    }
    Vector3 color;
    int cloudId = 0;
    bool lock = false;
    if (hasColor) {
      color = map->GetVoxelColors()[i];
      cloudId = map->GetVoxelCloudIds()[i];
      lock = map->IsVoxelColorLocked(i);
    }
    mpFuseMap->AddPoint(point, map->GetVoxelWeights()[i], hasNormal ? &normal : nullptr,
                        hasColor ? &color : nullptr, cloudId, lock);
  }
  return 0;
}

void FusePointCloud::Clear() {
  delete mpFuseMap;
  mpFuseMap = nullptr;
  mCloudCount = 0;
}

}  // namespace RIR
