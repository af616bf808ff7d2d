#include "geometry/cloud/FusePointCloud.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "geometry/cloud/detail/FuseKernels.h"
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

int FusePointCloud::CheckInput(const IPointCloud* pointCloud, const Matrix4x4* matrix) const {
  if (!pointCloud) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: input pointCloud is NULL";
    return -2;
  }
  // An empty matrix moves nothing; a NaN one would move every point to NaN.
  if (matrix && !matrix->IsEmpty() && !matrix->IsFinite()) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: matrix holds a non-finite value";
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

// The ids of a whole cloud: 0, 1, 2, ...
struct EveryId {
  int operator()(int j) const { return j; }
};

// Fuses the points idAt(0) ... idAt(count - 1) of a cloud, a block at a time: the block's
// points are read, moved by the matrix and handed to the map together.
template <typename IdAt>
void FusePoints(FuseMap& map, const IPointCloud* cloud, int count, IdAt idAt,
                const Matrix4x4* matrix, const std::vector<double>* weights, bool fuseNormal,
                bool fuseColor, int cloudId, bool colorLock) {
  const int kBlock = 256;
  Vector3 coords[kBlock], normals[kBlock], colors[kBlock];
  double blockWeights[kBlock];
  // The cloud's own lists when it is a PointCloud (no virtual call per point); ids outside
  // them go through the interface, which reports them.
  const PointCloud* plain = dynamic_cast<const PointCloud*>(cloud);
  const Vector3f* coordList = plain ? plain->GetCoordList().data() : nullptr;
  const size_t coordCount = plain ? plain->GetCoordList().size() : 0;
  const Vector3f* normalList = plain ? plain->GetNormalList().data() : nullptr;
  const size_t normalCount = plain && plain->HasNormal() ? plain->GetNormalList().size() : 0;
  const Color4* colorList = plain ? plain->GetColorList().data() : nullptr;
  const size_t colorCount = plain && plain->HasColor() ? plain->GetColorList().size() : 0;
  // The matrix's values, applied as TransformPoint / RotateVector do.
  double m[12];
  detail::SplatRows splat;
  const bool move = matrix && !matrix->IsEmpty();
  if (move) {
    for (int k = 0; k < 12; ++k) m[k] = matrix->GetValue(k);
    splat.Set(m);
  }
  // Pairs of ids below this are moved straight from the lists, two at once (the common case).
  size_t direct = move ? coordCount : 0;
  if (fuseNormal) direct = std::min(direct, normalCount);
  if (fuseColor) direct = std::min(direct, colorCount);
  const long long skippedBefore = map.GetSkippedPointCount();
  // Hands the block's first n entries to the map, less those with a NaN or infinite normal
  // or weight: one of them would poison its voxel's sums for good. (The map itself skips
  // points that have no voxel, non-finite ones among them.)
  int nonFinite = 0;
  auto add = [&](int n) {
    int kept = 0;
    for (int k = 0; k < n; ++k) {
      bool good = true;
      if (fuseNormal) {
        const Vector3& q = normals[k];
        good = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
      }
      if (good && weights) good = std::isfinite(blockWeights[k]);
      if (!good) continue;
      if (kept != k) {
        coords[kept] = coords[k];
        if (fuseNormal) normals[kept] = normals[k];
        if (fuseColor) colors[kept] = colors[k];
        if (weights) blockWeights[kept] = blockWeights[k];
      }
      ++kept;
    }
    nonFinite += n - kept;
    if (kept > 0) {
      map.AddPoints(kept, coords, fuseNormal ? normals : nullptr, fuseColor ? colors : nullptr,
                    weights ? blockWeights : nullptr, cloudId, colorLock);
    }
  };
  for (int start = 0; start < count; start += kBlock) {
    const int end = std::min(count, start + kBlock);
    // A block of a whole cloud inside its lists: moved list by list.
    if (std::is_same<IdAt, EveryId>::value && static_cast<size_t>(end) <= direct) {
      const int n = end - start;
      detail::MoveFloatPoints<true>(splat, m, coordList + start, n, coords);
      if (fuseNormal) detail::MoveFloatPoints<false>(splat, m, normalList + start, n, normals);
      if (fuseColor) {
        for (int k = 0; k < n; ++k) colors[k] = Color4::Color4ToVector3(colorList[start + k]);
      }
      if (weights) {
        for (int k = 0; k < n; ++k) blockWeights[k] = weights->at(start + k);
      }
      add(n);
      continue;
    }
    for (int j = start; j < end; ++j) {
      const int id = idAt(j);
      const size_t at = static_cast<size_t>(id);
      if (j + 1 < end && at < direct) {
        const int id1 = idAt(j + 1);
        const size_t at1 = static_cast<size_t>(id1);
        if (at1 < direct) {
          const int k = j - start;
          detail::MoveFloatPointPair(splat, coordList[at], coordList[at1], true, coords[k], coords[k + 1]);
          if (fuseNormal) {
            detail::MoveFloatPointPair(splat, normalList[at], normalList[at1], false, normals[k], normals[k + 1]);
          }
          if (fuseColor) {
            colors[k] = Color4::Color4ToVector3(colorList[at]);
            colors[k + 1] = Color4::Color4ToVector3(colorList[at1]);
          }
          if (weights) {
            blockWeights[k] = weights->at(id);
            blockWeights[k + 1] = weights->at(id1);
          }
          ++j;
          continue;
        }
      }
      Vector3 p = id >= 0 && at < coordCount ? coordList[at].ToVector3() : cloud->GetPointCoord(id);
      if (move) {
        p = TransformPointByRows(m, p);
      } else if (matrix) {
        p = matrix->TransformPoint(p);
      }
      coords[j - start] = p;
      if (fuseNormal) {
        Vector3 q = id >= 0 && at < normalCount ? normalList[at].ToVector3()
                                                       : cloud->GetPointNormal(id);
        if (move) {
          q = RotateVectorByRows(m, q);
        } else if (matrix) {
          q = matrix->RotateVector(q);
        }
        normals[j - start] = q;
      }
      if (fuseColor) {
        colors[j - start] = id >= 0 && at < colorCount ? Color4::Color4ToVector3(colorList[at])
                                                       : cloud->GetPointColor(id);
      }
      if (weights) blockWeights[j - start] = weights->at(id);
    }
    add(end - start);
  }
  const long long skipped = map.GetSkippedPointCount() - skippedBefore + nonFinite;
  if (skipped > 0) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: skipped points without voxel or with a "
                  "non-finite normal or weight "
               << skipped << " / " << count;
  }
}

}  // namespace

int FusePointCloud::UpdateFuseFunction(const IPointCloud* pointCloud, const Matrix4x4* matrix,
                                       const std::vector<double>* weights, int cloudId,
                                       bool colorLock) {
  int result = CheckInput(pointCloud, matrix);
  if (result != 0) return result;
  const int n = pointCloud->GetPointCount();
  if (n == 0) return 0;
  FusePoints(*mpFuseMap, pointCloud, n, EveryId(), matrix, weights, mFuseNormal, mFuseColor,
             cloudId, colorLock);
  ++mCloudCount;
  return 0;
}

int FusePointCloud::UpdateFuseFunction(const IPointCloud* pointCloud, const Matrix4x4* matrix,
                                       const std::vector<int>* pointIds,
                                       const std::vector<double>* weights, int cloudId,
                                       bool colorLock) {
  if (!pointIds) return UpdateFuseFunction(pointCloud, matrix, weights, cloudId, colorLock);
  int result = CheckInput(pointCloud, matrix);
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
    Vector3 point = map->GetVoxelPoint(i);
    if (matrix) point = matrix->TransformPoint(point);
    Vector3 normal;
    if (hasNormal) {
      normal = map->GetVoxelNormal(i);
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
    mpFuseMap->AddPoint(point, map->GetVoxelWeight(i), hasNormal ? &normal : nullptr,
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
