/*
 * Registers one point cloud onto another by ICP. ICPRegistrateInternal validates the inputs, drops
 * unusable points, builds the reference cloud's nearest-neighbour cache, samples the moving cloud,
 * estimates sample normals and the pairing tolerance when needed, and then hands the work to the
 * point-to-plane or point-to-point minimizer declared in ICPEnergy.h. The four public entries are
 * thin wrappers that pass null for the lists they don't use and, except the plain one, force the
 * energy type (and, for attributes, no normals) so the internal checks on those combinations pass.
 * Invalid input returns -2, a failed sample -3, and other failures the callee's code.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/registration/ICPEnergy.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/registration/detail/UsableCloud.h"

namespace RIR {

namespace {

// Silences the progress of a nested operation for the scope.
class DummyProgressScope {
 public:
  // Progress reports made while this object lives go nowhere; the destructor turns them back on,
  // so reporting resumes when the scope ends.
  DummyProgressScope() { ApiProgress::Get()->MakeDummy(); }
  ~DummyProgressScope() { ApiProgress::Get()->MakeActive(); }
};

}  // namespace

// The common routine of every point-cloud ICP variant.
int ICPRegistrateInternal(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                          const IPointCloud* pointCloudFrom, PointCloudInfo* fromInfo,
                          Matrix4x4* resultTransform, const Matrix4x4* initTransform,
                          const RegistratePointCloud::ICPParm* parm, double* overlapRatio,
                          int attrDim, int** refAttrs, int** fromAttrs, int maxAttrTryCount,
                          const std::vector<Vector3>* refDirs,
                          const std::vector<Vector3>* fromDirs,
                          const std::vector<Vector3>* refMarks,
                          const std::vector<Vector3>* fromMarks, double markWeight) {
  // Local progress runs from 0 to 1 over this routine, in the steps 0.2, 0.4, 0.5 and 0.6 set
  // below.
  ApiProgress::Get()->SetLocalProgress(0);
  // A copy, because fromSampleIndex and pointWeights may be repointed below at lists that follow
  // the usable copy of the moving cloud; the caller's parameters are never modified.
  RegistratePointCloud::ICPParm localParm = parm ? *parm : RegistratePointCloud::ICPParm();

  if (!pointCloudRef || !pointCloudFrom || !resultTransform) {
    RIR_LOG(1) << "ICPRegistrate: pointCloudRef == NULL || pointCloudFrom == NULL || "
                  "resultTransform == NULL";
    return -2;
  }
  if (localParm.hasNormalInfo && (!pointCloudRef->HasNormal() || !pointCloudFrom->HasNormal())) {
    RIR_LOG(1) << "ICPRegistrate: pointCloudRef or pointCloudFrom has no normal, but "
                  "parm.hasNormalInfo == true";
    return -2;
  }
  // The sum is taken in long long so two large ints cannot overflow. Callers without attributes
  // pass maxAttrTryCount 0, so for them maxTryCount alone must be at least 1.
  if (static_cast<long long>(localParm.maxTryCount) + maxAttrTryCount < 1 ||
      !(localParm.maxDistTolCount >= REAL_TOL)) {  // NaN fails too
    RIR_LOG(1) << "ICPRegistrate: invalid parameter (localParm.maxTryCount + maxAttrTryCount) < 1 "
                  "|| localParm.maxDistTolCount < REAL_TOL, maxTryCount="
               << localParm.maxTryCount << ", maxDistTolCount=" << localParm.maxDistTolCount;
    return -2;
  }
  // Attribute matching is accepted only with the point-to-point energy and without cloud normals;
  // ICPRegistrateWithAttr forces both, so these checks reject only direct callers of this routine.
  if (attrDim >= 1) {
    if (!refAttrs || !fromAttrs) {
      RIR_LOG(1) << "ICPRegistrate: hasAttr && (refAttrs == NULL || fromAttrs == NULL)";
      return -2;
    }
    if (localParm.regEnergy != RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT) {
      RIR_LOG(1) << "ICPRegistrate: hasAttr && localParm.regEnergy == "
                    "REGISTRATE_ENERGY_POINT2PLANE";
      return -2;
    }
    if (localParm.hasNormalInfo) {
      RIR_LOG(1) << "ICPRegistrate: if hasAttr, then hasNormalInfo should be false";
      return -2;
    }
    if (maxAttrTryCount < 1) {
      RIR_LOG(1) << "ICPRegistrate: if hasAttr, maxAttrTryCount is invalid " << maxAttrTryCount;
      return -2;
    }
  }
  // Direction lists come as a pair or not at all, and only with point-to-plane, the energy
  // ICPRegistrateWithDirs forces.
  if ((refDirs == nullptr) != (fromDirs == nullptr)) {
    RIR_LOG(1) << "ICPRegistrate: (refDirs == NULL && fromDirs != NULL) || (refDirs != NULL && "
                  "fromDirs == NULL)";
    return -2;
  }
  if (refDirs && fromDirs &&
      localParm.regEnergy != RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE) {
    RIR_LOG(1) << "ICPRegistrate: refDirs != NULL && fromDirs != NULL && localParm.regEnergy != "
                  "RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE";
    return -2;
  }
  const int fromCount = pointCloudFrom->GetPointCount();
  const int refCount = pointCloudRef->GetPointCount();
  // Both clouds need at least three points, so that a rigid pose can be fitted at all.
  if (fromCount < 3 || refCount < 3) {
    RIR_LOG(1) << "ICPRegistrate fromPointCount < 3 || refPointCount < 3: " << fromCount << " "
               << refCount;
    return -2;
  }
  // Inputs the callers are trusted with, checked anyway: out-of-range ids or weights would
  // read outside the clouds.
  size_t sampleLimit = static_cast<size_t>(fromCount);
  // Only the first min(list size, fromCount) ids are used: a list of 5000 ids for a 3000-point
  // cloud is cut to its first 3000. Every id kept must index the moving cloud.
  if (localParm.fromSampleIndex) {
    const std::vector<int>& list = *localParm.fromSampleIndex;
    sampleLimit = std::min(list.size(), sampleLimit);
    if (sampleLimit == 0) {
      RIR_LOG(1) << "ICPRegistrate: fromSampleIndex is empty";
      return -2;
    }
    for (size_t i = 0; i < sampleLimit; ++i) {
      if (list[i] < 0 || list[i] >= fromCount) {
        RIR_LOG(1) << "ICPRegistrate: invalid fromSampleIndex " << list[i] << " at " << i;
        return -2;
      }
    }
  }
  // Weights are indexed by point id, so with a sample list every listed id must be below the
  // weight count, and without one there must be a weight for each point.
  if (localParm.pointWeights) {
    const size_t weightCount = localParm.pointWeights->size();
    bool covered = true;
    if (localParm.fromSampleIndex) {
      for (size_t i = 0; i < sampleLimit && covered; ++i)
        covered = static_cast<size_t>((*localParm.fromSampleIndex)[i]) < weightCount;
    } else {
      covered = weightCount >= static_cast<size_t>(fromCount);
    }
    if (!covered) {
      RIR_LOG(1) << "ICPRegistrate: pointWeights does not cover the samples, size="
                 << weightCount;
      return -2;
    }
  }
  // An empty matrix cannot serve as a start pose; a null initTransform instead means the identity.
  if (initTransform && initTransform->IsEmpty()) {
    RIR_LOG(1) << "ICPRegistrate: initTransform is empty";
    return -2;
  }
  // A NaN start gives a NaN pose whatever the iterations do.
  if (initTransform && !initTransform->IsFinite()) {
    RIR_LOG(1) << "ICPRegistrate: initTransform holds a non-finite value";
    return -2;
  }
  // Points without coordinates, or with a NaN or zero normal where normals are used (a depth
  // camera's missing pixels), would pair as NaN or never: both clouds go without them. A
  // cloud that holds any is replaced by a copy of the others (the caller's cache of it, made
  // for the whole cloud, is not used), and the samples and weights follow the copy's ids.
  UsableCloud refUsable(pointCloudRef, localParm.hasNormalInfo);
  UsableCloud fromUsable(pointCloudFrom, localParm.hasNormalInfo);
  std::vector<int> listedSamples;
  std::vector<double> usableWeights;
  {
    if (refUsable.Copied() || fromUsable.Copied()) {
      RIR_LOG(1) << "ICPRegistrate: skipped unusable points " << refUsable.DroppedCount() << " / "
                 << refCount << " of pointCloudRef, " << fromUsable.DroppedCount() << " / "
                 << fromCount << " of pointCloudFrom";
    }
    if (refUsable.Copied()) {
      pointCloudRef = refUsable.Get();
      // The caller's cache indexes the original points, so a local cache is built below for the
      // copy.
      refInfo = nullptr;
    }
    if (fromUsable.Copied()) {
      pointCloudFrom = fromUsable.Get();
      // Likewise the moving cloud's cache is dropped, and normal estimation below then works
      // without one.
      fromInfo = nullptr;
      if (localParm.fromSampleIndex) {
        listedSamples.assign(localParm.fromSampleIndex->begin(),
                             localParm.fromSampleIndex->begin() + sampleLimit);
        // The mapped list can be shorter than the original, so sampleLimit is reset to its length
        // and checked below.
        listedSamples = fromUsable.MapIds(listedSamples);
        localParm.fromSampleIndex = &listedSamples;
        sampleLimit = listedSamples.size();
      }
      if (localParm.pointWeights) {
        usableWeights = fromUsable.MapValues(*localParm.pointWeights);
        // Resizing to the copy's point count keeps the rule that every point id has a weight.
        usableWeights.resize(pointCloudFrom->GetPointCount());
        localParm.pointWeights = &usableWeights;
      }
    }
    const int usableFrom = pointCloudFrom->GetPointCount();
    const int usableRef = pointCloudRef->GetPointCount();
    // The three-point rule is checked again on the usable copies, and a sample list that lost all
    // its ids is rejected.
    if (usableFrom < 3 || usableRef < 3 || (localParm.fromSampleIndex && sampleLimit == 0)) {
      RIR_LOG(1) << "ICPRegistrate: too few usable points, from " << usableFrom << " ref "
                 << usableRef;
      return -2;
    }
  }
  // Owns the cache only when the caller gave none (or it was dropped above); the caller's refInfo
  // otherwise gets the query built on it.
  std::unique_ptr<PointCloudInfo> localInfo;
  PointCloudInfo* info = refInfo;
  if (!info) {
    localInfo.reset(new PointCloudInfo());
    info = localInfo.get();
  }
  {
    PointCloudPointList refList(pointCloudRef);
    // The reference cloud's query uses three neighbours per point; the same count feeds the
    // tolerance estimate below.
    int res = info->InitNNQuery(&refList, 3);
    if (res != 0) {
      RIR_LOG(1) << "ICPRegistrate NNQuery initialize failed " << res;
      return res;
    }
  }
  NNQuery* refQuery = info->GetNNQuery();
  if (attrDim > 0) {
    // The reference attributes go into the query so the point-to-point search can match on them.
    int res = refQuery->AddBinAttrs(refAttrs, attrDim);
    if (res != 0) {
      RIR_LOG(1) << "ICPRegistrate NNQuery AddBinAttrs failed " << res;
      return res;
    }
  }
  ApiProgress::Get()->SetLocalProgress(0.2);

  std::vector<int> samples;
  if (localParm.fromSampleIndex) {
    samples.assign(localParm.fromSampleIndex->begin(),
                   localParm.fromSampleIndex->begin() + sampleLimit);
  } else {
    const int usable = pointCloudFrom->GetPointCount();
    // Samples are a thousandth of the usable points but never fewer than 1024, and never more than
    // the cloud has: 2,000,000 points give 2000 samples, 500 points give all 500.
    const int count = std::min(usable, std::max(1024, usable / 1000));
    int res;
    {
      DummyProgressScope dummy;
      // With normals the samples are spread by geometry, otherwise uniformly.
      if (localParm.hasNormalInfo)
        res = FastGeometrySample(pointCloudFrom, count, samples, 200, 0.3, 9, true,
                                 SAMPLE_QUALITY_HIGH, nullptr);
      else
        res = FastUniformSample(pointCloudFrom, count, samples, 200, SAMPLE_QUALITY_HIGH);
    }
    if (res != 0 || samples.empty()) {
      RIR_LOG(1) << "ICPRegistrate sample pointCloudFrom failed";
      return -3;
    }
  }
  ApiProgress::Get()->SetLocalProgress(0.4);

  std::vector<Vector3> sampleNormals;
  // Sample normals are estimated only for point-to-plane without cloud normals; otherwise the list
  // stays empty and the minimizer reads the clouds' own normals.
  if (localParm.regEnergy == RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE &&
      !localParm.hasNormalInfo) {
    int res = PointCloudNormal::ComputeSamplePointNormal(pointCloudFrom, fromInfo, samples,
                                                         sampleNormals);
    if (res != 0) {
      RIR_LOG(1) << "ICPRegistrate: ComputeSamplePointNormal failed " << res;
      return res;
    }
  }
  ApiProgress::Get()->SetLocalProgress(0.5);

  double distanceTol = localParm.distanceTol;
  // A negative tolerance asks for one estimated from the reference cloud's neighbour spacing.
  if (distanceTol < 0) {
    int res = FastCalculateDistanceTol(pointCloudRef, *info, 3, 200, distanceTol);
    if (res != 0) {
      RIR_LOG(1) << "ICPRegistrate: FastCalculateDistanceTol failed " << res;
      return res;
    }
  }
  // The floor keeps a zero or tiny tolerance from making every pair fail.
  distanceTol = std::max(REAL_TOL, distanceTol);
  ApiProgress::Get()->SetLocalProgress(0.6);

  // resultTransform starts at the identity and collects only the increments, while working starts
  // from the initial pose.
  resultTransform->InitIdentityTransform();
  Matrix4x4 working;
  if (initTransform)
    working = *initTransform;
  else
    working.InitIdentityTransform();

  if (localParm.regEnergy == RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE) {
    int res = MinimizeICPEnergybyPoint2Plane(
        pointCloudRef, pointCloudFrom, samples, sampleNormals, localParm.pointWeights,
        distanceTol, localParm.maxDistTolCount, localParm.maxTryCount, localParm.hasNormalInfo,
        refQuery, working, resultTransform, overlapRatio, refDirs, fromDirs, refMarks, fromMarks,
        markWeight);
    if (res != 0) {
      RIR_LOG(1) << "ICPRegistrate: MinimizeICPEnergybyPoint2Plane failed " << res;
      return res;
    }
  } else if (localParm.regEnergy == RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT) {
    MinimizeICPEnergybyPoint2Point(pointCloudRef, pointCloudFrom, samples,
                                   localParm.pointWeights, distanceTol,
                                   localParm.maxDistTolCount, localParm.maxTryCount,
                                   localParm.hasNormalInfo, refQuery, attrDim, fromAttrs,
                                   maxAttrTryCount, working, resultTransform, overlapRatio);
  } else {
    RIR_LOG(1) << "ICPRegistrate: invalid regEnergy " << static_cast<int>(localParm.regEnergy);
    return -2;
  }
  ApiProgress::Get()->SetLocalProgress(1);
  return 0;
}

// Plain ICP with no attributes, directions or marks.
int RegistratePointCloud::ICPRegistrate(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                                        const IPointCloud* pointCloudFrom,
                                        PointCloudInfo* fromInfo, Matrix4x4* resultTransform,
                                        const Matrix4x4* initTransform, const ICPParm* parm,
                                        double* overlapRatio) {
  return ICPRegistrateInternal(pointCloudRef, refInfo, pointCloudFrom, fromInfo, resultTransform,
                               initTransform, parm, overlapRatio, 0, nullptr, nullptr, 0, nullptr,
                               nullptr, nullptr, nullptr, 0.0);
}

int RegistratePointCloud::ICPRegistrateWithMarks(
    const IPointCloud* pointCloudRef, PointCloudInfo* refInfo, const IPointCloud* pointCloudFrom,
    PointCloudInfo* fromInfo, Matrix4x4* resultTransform, const Matrix4x4* initTransform,
    const ICPParm* parm, double* overlapRatio, const std::vector<Vector3>& refMarks,
    const std::vector<Vector3>& fromMarks, double markWeight) {
  // Marks are used only by the point-to-plane core, so that energy is forced whatever the
  // parameters say.
  ICPParm localParm = parm ? *parm : ICPParm();
  localParm.regEnergy = REGISTRATE_ENERGY_POINT2PLANE;
  return ICPRegistrateInternal(pointCloudRef, refInfo, pointCloudFrom, fromInfo, resultTransform,
                               initTransform, &localParm, overlapRatio, 0, nullptr, nullptr, 0,
                               nullptr, nullptr, &refMarks, &fromMarks, markWeight);
}

int RegistratePointCloudAdvanced::ICPRegistrateWithAttr(
    const IPointCloud* pointCloudRef, PointCloudInfo* refInfo, const IPointCloud* pointCloudFrom,
    PointCloudInfo* fromInfo, Matrix4x4* resultTransform, const Matrix4x4* initTransform,
    const RegistratePointCloud::ICPParm* parm, double* overlapRatio, int attrDim,
    int** refAttrs, int** fromAttrs, int maxAttrTryCount) {
  RegistratePointCloud::ICPParm localParm = parm ? *parm : RegistratePointCloud::ICPParm();
  // Both overrides are what the attribute checks in ICPRegistrateInternal demand.
  localParm.hasNormalInfo = false;
  localParm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
  return ICPRegistrateInternal(pointCloudRef, refInfo, pointCloudFrom, fromInfo, resultTransform,
                               initTransform, &localParm, overlapRatio, attrDim, refAttrs,
                               fromAttrs, maxAttrTryCount, nullptr, nullptr, nullptr, nullptr,
                               0.0);
}

int RegistratePointCloudAdvanced::ICPRegistrateWithDirs(
    const IPointCloud* pointCloudRef, PointCloudInfo* refInfo, const IPointCloud* pointCloudFrom,
    PointCloudInfo* fromInfo, Matrix4x4* resultTransform, const Matrix4x4* initTransform,
    const RegistratePointCloud::ICPParm* parm, double* overlapRatio,
    const std::vector<Vector3>& refDirs, const std::vector<Vector3>& fromDirs) {
  // Point-to-plane is forced so the direction check in ICPRegistrateInternal passes.
  RegistratePointCloud::ICPParm localParm = parm ? *parm : RegistratePointCloud::ICPParm();
  localParm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
  return ICPRegistrateInternal(pointCloudRef, refInfo, pointCloudFrom, fromInfo, resultTransform,
                               initTransform, &localParm, overlapRatio, 0, nullptr, nullptr, 0,
                               &refDirs, &fromDirs, nullptr, nullptr, 0.0);
}

}  // namespace RIR
