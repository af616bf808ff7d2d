#pragma once

// Shared state of the multi-view rigid registration: the prepared per-cloud inputs, the
// relaxation and the pieces of its iteration (correspondence store, relation graph, groups).
// Private to the registration library and its tests.

#include <atomic>
#include <cstdint>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/Vector.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

class IPointCloud;
class PointCloudInfo;
class BglAbort;

struct GlobalRegParms {
  GlobalRegParms() = default;
  ~GlobalRegParms();
  GlobalRegParms(const GlobalRegParms&) = delete;
  GlobalRegParms& operator=(const GlobalRegParms&) = delete;

  const std::vector<IPointCloud*>* pointCloudList = nullptr;
  const std::vector<std::vector<double>>* cloudValueList = nullptr;
  std::vector<Matrix4x4>* resultTransformList = nullptr;
  std::vector<std::vector<int>> sampleIdList;
  std::vector<PointCloudInfo*>* infoList = nullptr;
  std::vector<std::vector<Vector3>> sampleNormalList;
  std::vector<double> distanceTolList;
  // Pairing tolerance in the clouds' units; negative until estimated (the mean of
  // distanceTolList).
  double distanceTol = -1.0;
  // Samples taken per cloud (the relaxation may lower it).
  int sampleCount = 0;
  // Neighbours per point in each cloud's cache and in the tolerance estimate.
  int neighborCount = 3;
  std::atomic<bool> prepareFailed{false};
  const std::vector<std::vector<int>>* featureIndexList = nullptr;
  std::vector<NNQuery> featureQueryList;
  std::vector<std::vector<int>> featureSampleIdList;
  // Samples per cloud drawn from its feature points; 0 without feature lists.
  int featureSampleCount = 0;
  // Words of binary attributes per point; 0: no attributes and no attribute tries.
  int attrDim = 0;
  std::vector<int**> attrList;
  std::vector<int*> sampleAttrList;  // owned arrays
  // Tries that pair by attributes before the plain ones; 0: none.
  int maxAttrTryCount = 0;
  const std::vector<std::vector<Vector3>>* dirList = nullptr;
  const std::vector<std::vector<Vector3>>* markList = nullptr;
  // Mark pairs count within distanceTol x markWeight; 0: no mark term.
  double markWeight = 0.0;
};

int GlobalRegistrateInternal(const std::vector<IPointCloud*>* pointCloudList,
                             std::vector<PointCloudInfo*>& infoList,
                             std::vector<Matrix4x4>* resultTransformList,
                             const std::vector<Matrix4x4>* initTransformList,
                             const RegistratePointCloud::GlobalRegistrateParm& parm,
                             const std::vector<std::vector<int>>* featureIndexList, int attrDim,
                             const std::vector<int**>* attrList, int maxAttrTryCount,
                             const std::vector<std::vector<Vector3>>* dirList,
                             const std::vector<std::vector<Vector3>>* markList,
                             double markWeight, BglAbort* abort);

// 0; -3 no worker; -9 aborted; the code of a failed marker tree or bounding box.
int RelaxGlobalRegistrate(GlobalRegParms& parms, int maxTryCount, int maxIterationCount,
                          double maxDistTolCount, RegistratePointCloud::RegistrateEnergy regEnergy,
                          double regSpeed, BglAbort* abort);

namespace detail {

// relation[ref][from]: the from cloud's samples are searched in the reference cloud's tree.
using RelationMatrix = std::vector<std::vector<bool>>;

RelationMatrix FullRelations(int n);

// The correspondences of one iteration; entry k of the per-pair lists belongs to pair
// (pairIds[2k], pairIds[2k + 1]) = (ref, from).
struct CorrespondStore {
  std::vector<std::vector<Vector3>> refCoords;
  std::vector<std::vector<Vector3>> fromNormals;
  std::vector<std::vector<Vector3>> fromCoords;
  std::vector<std::vector<double>> correspondWeights;
  std::vector<std::vector<int>> sampleIndices;
  std::vector<int> pairIds;
  // Per cloud, per sample position: recorded pairs that matched it as from cloud.
  std::vector<std::vector<int>> sampleHitCounts;
  double curAvgDist = 0.0;
  double normalDistanceSum = 0.0;
  std::vector<std::vector<Vector3>> featureRefCoords, featureFromCoords;
  std::vector<int> featurePairIds;
  std::vector<std::vector<Vector3>> markRefCoords, markFromCoords;
  std::vector<int> markPairIds;

  void Reset(int cloudCount, int sampleCount);
  int PairCount() const { return static_cast<int>(pairIds.size() / 2); }
  // Orders the recorded pairs (and the feature and marker entries) by (ref, from), so the
  // result does not depend on the order in which the tasks finished.
  void SortByPair(int cloudCount);
};

// Drops the pairs whose boxes (under the current poses) are farther apart than
// distanceTol x maxDistTolCount. 0 or the failing bounding-box code.
int CheckValidRelations(const std::vector<IPointCloud*>& clouds,
                        const std::vector<Matrix4x4>& poses, double distanceTol,
                        double maxDistTolCount, RelationMatrix& relation);

// One-time thinning by regSpeed plus a spanning tree; removes the pairs no longer related
// from the store (normals too when collectNormals).
void OptimiseGraph(CorrespondStore& store, double regSpeed, RelationMatrix& relation,
                   bool collectNormals);

// Of each pair covering more than 40 % of the samples in both directions, one direction is
// no longer searched.
void DropMutualStrongPairs(const CorrespondStore& store, int sampleCount,
                           RelationMatrix& relation);

// Connected components of the clouds under the (ref, from) pairs, listed by first member;
// every cloud not in a pair forms its own group.
std::vector<std::vector<int>> ComputePointCloudGroups(const std::vector<std::pair<int, int>>& pairs,
                                                      int cloudCount);

// Sample count after an oversized system of `size` entries: about 2^31 bytes at the same
// correspondence density, at least 512, never above oldCount.
int ShrinkSampleCount(int oldCount, double size);
// Applies it: entry s of every sample list (and normal and attribute list) becomes entry
// trunc(s x old / new); the lists keep their length.
void ShrinkSamples(GlobalRegParms& parms, double size);

// The increment Rz(g) Ry(b) Rx(a) with translation (tx, ty, tz) from x[0..5] = (a, b, g, tx,
// ty, tz).
Matrix4x4 IncrementFromParams(const double* x);

}  // namespace detail
}  // namespace RIR
