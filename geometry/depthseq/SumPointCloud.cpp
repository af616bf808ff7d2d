/*
 * Merges a sequence of clouds into one through a SumMap, keeping from each new cloud only the
 * points farther than one grid interval from points of earlier clouds. Each UpdateSumFunction call
 * adds one cloud under the next cloud id and, when blending, stores per-point detail vectors
 * (point minus its smoothed position). ExtractPointCloud then smooths the points where clouds meet
 * and adds those details back, so seams are blended while fine shape is kept. Init must come
 * before updates; blending needs a neighbour count of at least 4 and a positive iteration count.
 * SumPointCloudList runs Init, one update per cloud and one extraction.
 */
#include "geometry/depthseq/SumPointCloud.h"

#include <memory>

#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/depthseq/SumMap.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

namespace RIR {

SumPointCloud::SumPointCloud()
    : mSumMap(nullptr), mFuseNormal(false), mFuseColor(false), mCloudCount(0),
      mBlendNeighborCount(0), mBlendIterationCount(0) {}

SumPointCloud::SumPointCloud(double interval, const Vector3& boxMin, const Vector3& boxMax,
                             bool fuseNormal, bool fuseColor, int blendNeighborCount,
                             int blendIterationCount)
    : SumPointCloud() {
  // Init's status is not returned; when the map's own Init fails its bucket count stays zero, and
  // UpdateSumFunction then reports -3.
  Init(interval, boxMin, boxMax, fuseNormal, fuseColor, blendNeighborCount, blendIterationCount);
}

SumPointCloud::~SumPointCloud() { delete mSumMap; }

void SumPointCloud::Clear() {
  delete mSumMap;
  mSumMap = nullptr;
  mFuseNormal = false;
  mFuseColor = false;
  mCloudCount = 0;
  mBlendNeighborCount = 0;
  mBlendIterationCount = 0;
}

int SumPointCloud::Init(double interval, const Vector3& boxMin, const Vector3& boxMax,
                        bool fuseNormal, bool fuseColor, int blendNeighborCount,
                        int blendIterationCount) {
  // An existing map is emptied and reused rather than reallocated.
  if (mSumMap) {
    mSumMap->Clear();
  } else {
    mSumMap = new SumMap();
  }
  // The map and fuse flags are set before the blend arguments are checked, so a -2 return leaves a
  // valid, empty map with the previous blend settings.
  if (!mSumMap->Init(interval, boxMin, boxMax)) return -3;
  mFuseNormal = fuseNormal;
  mFuseColor = fuseColor;
  if (blendNeighborCount >= 1 && blendNeighborCount <= 3) {
    RIR_LOG(1) << "SumPointCloud::Init: invalid blendNeighborCount=" << blendNeighborCount
               << " :if blendNeighborCount == 0: no blend of overlap; else blendNeighborCount "
                  "should >= 4";
    return -2;
  }
  mBlendNeighborCount = blendNeighborCount;
  // A negative count is only logged and stored; blending needs a positive count, so it turns
  // blending off.
  if (blendIterationCount < 0) {
    RIR_LOG(1) << "SumPointCloud::Init: invalid blendIterationCount=" << blendIterationCount;
  }
  mBlendIterationCount = blendIterationCount;
  return 0;
}

int SumPointCloud::UpdateSumFunction(const IPointCloud* pointCloud, const Matrix4x4* transform) {
  if (!pointCloud) {
    RIR_LOG(1) << "SumPointCloud::UpdateSumFunction: input pointCloud is NULL";
    return -2;
  }
  if (mFuseNormal && !pointCloud->HasNormal()) {
    RIR_LOG(1) << "SumPointCloud::UpdateSumFunction: input pointCloud should have normal "
                  "information";
    return -2;
  }
  if (mFuseColor && !pointCloud->HasColor()) {
    RIR_LOG(1) << "SumPointCloud::UpdateSumFunction: input pointCloud should have color "
                  "information";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  // An empty cloud returns before taking a cloud id, so the next cloud gets the same id.
  if (n == 0) {
    RIR_LOG(1) << "SumPointCloud::UpdateSumFunction: input pointCloud pointCount == 0";
    return 0;
  }
  // Without a map that Init accepted there are no buckets to hash into.
  if (!mSumMap || !mSumMap->IsValid()) {
    RIR_LOG(1) << "SumPointCloud::UpdateSumFunction: SumPointCloud is not initialised";
    return -3;
  }
  const double start = Profiler::GetTime();
  // Detail vectors are kept only when both blend settings allow blending.
  const bool blend = mBlendNeighborCount >= 4 && mBlendIterationCount > 0;
  mSumMap->ReserveSpace(static_cast<unsigned int>(n), blend, mFuseNormal);
  std::vector<SumMap::Entry> entries;
  entries.reserve(n);
  std::vector<int> added;
  SumMap::Entry entry;
  for (int i = 0; i < n; ++i) {
    Vector3 p = pointCloud->GetPointCoord(i);
    if (transform) p = transform->TransformPoint(p);
    Vector3 normal, color;
    if (mFuseNormal) {
      normal = pointCloud->GetPointNormal(i);
      // Points take the full transform but normals only its rotation, since they are directions.
      if (transform) normal = transform->RotateVector(normal);
    }
    if (mFuseColor) color = pointCloud->GetPointColor(i);
    if (mSumMap->AddPoint(p, mCloudCount, i, mFuseNormal ? &normal : nullptr,
                          mFuseColor ? &color : nullptr, entry)) {
      entries.push_back(entry);
      if (blend) added.push_back(i);
    }
  }
  // Because indexing follows the whole loop, points of this cloud closer than one interval to each
  // other are all kept.
  mSumMap->AddHashEntities(entries);
  if (!blend) {
    ++mCloudCount;
    return 0;
  }
  // The first cloud is stored whole and never starts a smoothing at extraction, so it gets zero
  // details, one per stored point.
  if (mCloudCount == 0) {
    for (size_t k = 0; k < added.size(); ++k) mSumMap->AddDetailCoord(Vector3());
    ++mCloudCount;
    return 0;
  }
  // Smoothing runs on a copy of the untransformed points, passing the accepted indices, so the
  // stored points are not moved.
  std::vector<Vector3> coords(n);
  for (int i = 0; i < n; ++i) coords[i] = pointCloud->GetPointCoord(i);
  PointCloud copy;
  copy.Init(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
  const int res = ConsolidatePointCloud::SmoothGeometry(
      &copy, nullptr, mBlendNeighborCount, mBlendIterationCount, &added,
      ConsolidatePointCloud::SMOOTH_PLANE_PROJECT, nullptr);
  if (res != 0) {
    // The points stay stored; zero details keep one detail vector per stored point, so a
    // later blending extraction leaves these points' own detail out instead of reading
    // past the list.
    for (size_t k = 0; k < added.size(); ++k) mSumMap->AddDetailCoord(Vector3());
    return res;
  }
  // Details are pushed in the order of added, which is the order AddPoint stored these points, so
  // detail k belongs to stored point k; each is rotated into the transformed frame like the
  // normals.
  for (int i : added) {
    Vector3 detail = coords[i] - copy.GetPointCoord(i);
    if (transform) detail = transform->RotateVector(detail);
    mSumMap->AddDetailCoord(detail);
  }
  ++mCloudCount;
  RIR_LOG(0) << "SumPointCloud::UpdateSumFunction time: " << Profiler::GetTime() - start;
  return 0;
}

int SumPointCloud::ExtractPointCloud(IPointCloud* pointCloud, std::vector<int>* pointIds,
                                     std::vector<int>* cloudIds) const {
  if (!mSumMap) {
    RIR_LOG(1) << "CombinePointCloud::ExtractPointCloud SumPointCloud is not initialised";
    return -3;
  }
  const double start = Profiler::GetTime();
  int res = mSumMap->ExtractPointCloud(pointCloud);
  if (res != 0) return res;
  std::vector<int> ids;
  mSumMap->GetCloudIds(ids);
  const int n = pointCloud->GetPointCount();
  if (mBlendIterationCount > 0 && mBlendNeighborCount >= 4 && n > 0) {
    const int k = mBlendNeighborCount;
    PointCloudInfo info;
    PointCloudPointList list(pointCloud);
    res = info.InitNNQuery(&list, k);
    if (res != 0) return res;
    std::vector<int> smoothIndex;
    std::vector<char> visited(n, 0);
    for (int d = 0; d < n; ++d) {
      // Points of cloud 0 never start a search, and each point starts one at most once.
      if (visited[d] || ids[d] == 0) continue;
      const int* nb = nullptr;
      res = info.GetNeighbor(d, k, &nb, nullptr, &list);
      if (res != 0) return res;
      visited[d] = 1;
      bool overlap = false;
      // A point lies in an overlap when any of its k neighbours (negative entries skipped) comes
      // from another cloud.
      for (int j = 0; j < k; ++j) {
        if (nb[j] >= 0 && ids[nb[j]] != ids[d]) {
          overlap = true;
          break;
        }
      }
      if (!overlap) continue;
      smoothIndex.push_back(d);
      // The overlap point and its unvisited neighbours outside cloud 0 are queued; marking them
      // visited keeps each index in smoothIndex once and stops them being tested as starting
      // points later.
      for (int j = 0; j < k; ++j) {
        const int q = nb[j];
        if (q < 0 || visited[q] || ids[q] == 0) continue;
        smoothIndex.push_back(q);
        visited[q] = 1;
      }
    }
    // The neighbour structure built on the extracted cloud is reused, with the queued indices
    // passed to the smoothing.
    res = ConsolidatePointCloud::SmoothGeometry(pointCloud, &info, k, mBlendIterationCount,
                                                &smoothIndex,
                                                ConsolidatePointCloud::SMOOTH_PLANE_PROJECT,
                                                nullptr);
    if (res != 0) return res;
    for (int q : smoothIndex) {
      // Each stored point has a detail vector once every added cloud has been smoothed.
      const Vector3 detail = static_cast<size_t>(q) < mSumMap->GetDetailCount()
                                 ? mSumMap->GetDetailCoord(q)
                                 : Vector3();
      // Adding the stored detail back restores the shape that smoothing the cloud alone took out,
      // while the smoothed base joins the neighbouring cloud.
      pointCloud->SetPointCoord(q, pointCloud->GetPointCoord(q) + detail);
    }
    RIR_LOG(0) << "smoothIndex size = " << smoothIndex.size() << " / " << n;
  }
  // Extraction keeps the stored order, so the id lists line up with the output points.
  if (pointIds) mSumMap->GetPointIds(*pointIds);
  if (cloudIds) *cloudIds = ids;
  RIR_LOG(0) << "SumPointCloud::ExtractPointCloud time: " << Profiler::GetTime() - start;
  return 0;
}

int SumPointCloudList(const std::vector<IPointCloud*>* pointCloudList,
                      const std::vector<Matrix4x4>* transformList, const double* density,
                      bool blend, IPointCloud* sumResult, std::vector<int>* pointIds,
                      std::vector<int>* cloudIds) {
  if (!pointCloudList || !sumResult) {
    RIR_LOG(1) << "SumPointCloudList: pointCloudList == NULL || sumResult == NULL";
    return -2;
  }
  if (pointCloudList->empty()) {
    RIR_LOG(1) << "SumPointCloudList: pointCloudList is empty";
    return -2;
  }
  if (sumResult->GetPointCount() > 0) {
    RIR_LOG(1) << "SumPointCloudList: sumResult should be blank";
    return -2;
  }
  const double start = Profiler::GetTime();
  Vector3 bmin, bmax;
  // The joint box, computed with transformList, sizes the SumMap grid.
  int res = CalculatePointCloudListBoundingBox(*pointCloudList, transformList, bmin, bmax);
  if (res != 0) {
    RIR_LOG(1) << "SumPointCloudList: CalculatePointCloudListBoundingBox failed " << res;
    return res;
  }
  const IPointCloud* first = (*pointCloudList)[0];
  double interval = 0.0;
  if (density) {
    interval = *density;
  } else {
    // Without a given density the grid interval is the first cloud's estimated density.
    res = CalculatePointCloudDensity(first, nullptr, 5, interval, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "SumPointCloudList: CalculatePointListDensity failed " << res;
      return res;
    }
  }
  // Normals and colours are fused only when the first cloud has them; a later cloud lacking one
  // that is fused makes UpdateSumFunction return -2 and the whole sum stop.
  const bool fuseNormal = first && first->HasNormal();
  const bool fuseColor = first && first->HasColor();
  SumPointCloud sum;
  // Blending uses 25 neighbours and 2 iterations; 0 and 0 turn it off.
  res = sum.Init(interval, bmin, bmax, fuseNormal, fuseColor, blend ? 25 : 0, blend ? 2 : 0);
  if (res != 0) return res;
  for (size_t i = 0; i < pointCloudList->size(); ++i) {
    res = sum.UpdateSumFunction((*pointCloudList)[i], transformList ? &(*transformList)[i]
                                                                    : nullptr);
    if (res != 0) {
      RIR_LOG(1) << "SumPointCloudList: UpdateSumFunction failed " << res
                 << " cloudId=" << i;
      return res;
    }
  }
  res = sum.ExtractPointCloud(sumResult, pointIds, cloudIds);
  if (res != 0) {
    RIR_LOG(1) << "SumPointCloudList: ExtractPointCloud failed " << res;
    return res;
  }
  const double elapsed = Profiler::GetTime() - start;
  // Elapsed time is logged only at or above gMinStatTime.
  if (elapsed >= gMinStatTime) {
    RIR_LOG(1) << "SumPointCloudList time " << elapsed;
  }
  return 0;
}

}  // namespace RIR
