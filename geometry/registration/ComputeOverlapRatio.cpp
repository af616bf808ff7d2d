/*
 * Measures how much of one point cloud lands on another. Each sampled point of the from cloud is
 * moved by an optional transform and matched to its nearest reference point. It counts when that
 * neighbour lies within a distance and the two normals lie within an angle. The public method
 * first swaps in UsableCloud views, remaps the sample ids to match, and takes the distance from
 * the reference density when none is given. The anonymous worker builds the reference
 * nearest-neighbour query inside the PointCloudInfo it receives, so a caller's info object keeps
 * that query for later calls.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/registration/detail/UsableCloud.h"

namespace RIR {

namespace {

// Returns 0 and sets overlapRatio to the matched fraction of fromSampleIndex. Returns -2 for null
// clouds, an empty sample list or an id outside the from cloud, or the query's own error code;
// overlapRatio is left untouched on every failure.
int _ComputeOverlapRatio(const IPointCloud* pointCloudRef, PointCloudInfo& refInfo,
                         double distance, const IPointCloud* pointCloudFrom,
                         const std::vector<int>& fromSampleIndex, const Matrix4x4* transform,
                         double maxNormalAngle, double& overlapRatio) {
  const double start = Profiler::GetTime();
  if (!pointCloudRef || !pointCloudFrom) {
    RIR_LOG(1) << "ComputeOverlapRatio: invalid input pointCloudRef == NULL || pointCloudFrom == "
                  "NULL";
    return -2;
  }
  // The query is built only once per refInfo and later calls reuse it, so refInfo must describe
  // this same reference cloud.
  if (refInfo.GetNNQuery() == nullptr) {
    PointCloudPointList refList(pointCloudRef);
    int res = refInfo.InitNNQuery(&refList, 1);
    if (res != 0) {
      RIR_LOG(1) << "ComputeOverlapRatio: InitNNQuery failed " << res;
      return res;
    }
  }
  const size_t n = fromSampleIndex.size();
  if (n == 0) {
    RIR_LOG(1) << "ComputeOverlapRatio: invalid input, fromSampleIndex is empty ";
    return -2;
  }
  const int fromCount = pointCloudFrom->GetPointCount();
  for (int id : fromSampleIndex) {
    if (id < 0 || id >= fromCount) {
      RIR_LOG(1) << "ComputeOverlapRatio: invalid input, fromSampleIndex out of range " << id;
      return -2;
    }
  }
  const NNQuery* query = refInfo.GetNNQuery();
  // A sample passes the normal test when the dot product of the two normals is at least
  // cos(maxNormalAngle); for example pi/3 gives 0.5, so a dot of 0.4 is rejected.
  const double cosLimit = std::cos(maxNormalAngle);
  const double d2Max = distance * distance;
  // A bound that admits everything (NaN) is searched without a cut: the same counts.
  const double cut = d2Max >= 0 ? d2Max : std::numeric_limits<double>::infinity();
  long long counted = 0;
  for (int id : fromSampleIndex) {
    Vector3 p = pointCloudFrom->GetPointCoord(id);
    if (transform) p = transform->TransformPoint(p);
    const double q[3] = {p.x, p.y, p.z};
    int refId = -1;
    double d2 = 0;
    // Only a nearest point within the distance counts.
    int res = query->FindNearestSingleThread(q, 1, cut, nullptr, &refId, &d2);
    if (res != 0) {
      RIR_LOG(1) << "ComputeOverlapRatio: nnQueryRef FindNearestNeighbors failed " << res;
      return res;
    }
    if (refId < 0 || d2 > d2Max) continue;
    const Vector3 nRef = pointCloudRef->GetPointNormal(refId);
    Vector3 nFrom = pointCloudFrom->GetPointNormal(id);
    if (transform) nFrom = transform->RotateVector(nFrom);
    if (cosLimit > nRef * nFrom) continue;
    ++counted;
  }
  // The denominator is every requested sample, not only the matched ones: 30 hits over 40 samples
  // give 0.75.
  overlapRatio = static_cast<double>(counted) / static_cast<double>(n);
  RIR_LOG(0) << "ComputeOverlapRatio: time = " << Profiler::GetTime() - start;
  return 0;
}

}  // namespace

// With refDensity null the distance is the reference density from CalculatePointCloudDensity; with
// refInfo null a temporary PointCloudInfo is made, so its query is rebuilt on every call.
int RegistratePointCloud::ComputeOverlapRatio(const IPointCloud* pointCloudRef,
                                              PointCloudInfo* refInfo, const double* refDensity,
                                              const IPointCloud* pointCloudFrom,
                                              const std::vector<int>& fromSampleIndex,
                                              const Matrix4x4* transform, double maxNormalAngle,
                                              double& overlapRatio) {
  // Points without coordinates or normals can never land on the reference: the ratio is
  // taken over the usable ones only, and the caller's cache (built for the whole cloud) is
  // not used with a copy.
  UsableCloud refUsable(pointCloudRef, true), fromUsable(pointCloudFrom, true);
  std::vector<int> usableSamples;
  const std::vector<int>* samples = &fromSampleIndex;
  if (refUsable.Copied() || fromUsable.Copied()) {
    RIR_LOG(1) << "ComputeOverlapRatio: skipped unusable points " << refUsable.DroppedCount()
               << " of pointCloudRef, " << fromUsable.DroppedCount() << " of pointCloudFrom";
    pointCloudRef = refUsable.Get();
    pointCloudFrom = fromUsable.Get();
    // Clearing refInfo also makes the density step below run on the copy without any cache.
    if (refUsable.Copied()) refInfo = nullptr;
    if (fromUsable.Copied()) {
      // Sample ids index the original from cloud and must be translated to ids in the copy before
      // the worker checks their range.
      usableSamples = fromUsable.MapIds(fromSampleIndex);
      samples = &usableSamples;
    }
  }
  // Stays 0 only when pointCloudRef is null and no density is given; the worker then returns -2.
  double distance = 0;
  if (refDensity) {
    distance = *refDensity;
  } else if (pointCloudRef) {  // a null cloud is reported by the worker
    int res = CalculatePointCloudDensity(pointCloudRef, refInfo, 5, distance, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "ComputeOverlapRatio: CalculatePointCloudDensity failed " << res;
      return res;
    }
  }
  // Owns the temporary info, so the query built inside it is freed when this method returns.
  std::unique_ptr<PointCloudInfo> localInfo;
  PointCloudInfo* info = refInfo;
  if (!info) {
    localInfo.reset(new PointCloudInfo());
    info = localInfo.get();
  }
  int res = _ComputeOverlapRatio(pointCloudRef, *info, distance, pointCloudFrom, *samples,
                                 transform, maxNormalAngle, overlapRatio);
  if (res != 0) {
    RIR_LOG(1) << "ComputeOverlapRatio failed " << res;
    return res;
  }
  return 0;
}

}  // namespace RIR
