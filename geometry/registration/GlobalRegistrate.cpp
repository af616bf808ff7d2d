// Multi-view rigid registration: public entries, checks, per-cloud preparation and the
// final re-anchoring on the fixed cloud. The iterations live in GlobalRelax.cpp.

#include <memory>
#include <string>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/detail/GlobalRegistrateInternal.h"
#include "geometry/registration/detail/UsableCloud.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

// Each slot of sampleAttrList holds either null or an array that PrepareCloud allocated with
// new[], and delete[] on a null pointer does nothing, so every slot can be freed the same way.
GlobalRegParms::~GlobalRegParms() {
  for (int* a : sampleAttrList) delete[] a;
}

namespace {

using Parm = RegistratePointCloud::GlobalRegistrateParm;

// Prepares cloud c in a fixed order: the nearest-neighbour query, its attributes, the samples,
// then the sample attributes or sample normals, the cloud's own distance tolerance and the feature
// query. Later steps read the query through info, so the query must be built first. Each step
// writes only slot c of lists that GlobalRegistrateInternal sized before any task started, so the
// tasks never resize shared vectors. Any failure sets prepareFailed and returns nonzero, either -3
// or the failing step's own code.
int PrepareCloud(GlobalRegParms& p, int c, bool hasNormalInfo) {
  const IPointCloud* cloud = p.pointCloudList->at(c);
  PointCloudInfo* info = p.infoList->at(c);
  PointCloudPointList list(cloud);
  int res = info->InitNNQuery(&list, p.neighborCount);
  if (res != 0) {
    RIR_LOG(1) << "PrepareGlobalRegMT NNQuery Init failed " << res << " cloudId=" << c;
    p.prepareFailed = true;
    return -3;
  }
  if (p.attrDim > 0) {
    res = info->GetNNQuery()->AddBinAttrs(p.attrList[c], p.attrDim);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalRegMT AddBinAttrs failed " << res << " cloudId=" << c;
      p.prepareFailed = true;
      return -3;
    }
  }
  std::vector<int>& samples = p.sampleIdList[c];
  if (hasNormalInfo)
    res = FastGeometrySample(cloud, p.sampleCount, samples, 200, 0.3, 9, true,
                             SAMPLE_QUALITY_HIGH, nullptr);
  else
    res = FastUniformSample(cloud, p.sampleCount, samples, 200, SAMPLE_QUALITY_HIGH);
  // A short sample list counts as a failure. Later code reads sample positions 0..sampleCount-1 of
  // every cloud, so each cloud must give exactly sampleCount ids. GlobalRegistrateInternal caps
  // sampleCount at the smallest cloud's point count.
  if (res != 0 || static_cast<int>(samples.size()) != p.sampleCount) {
    RIR_LOG(1) << "PrepareGlobalRegMT sample failed " << res << " cloudId=" << c;
    p.prepareFailed = true;
    return -3;
  }
  // The attribute rows of the samples are packed row-major into sampleCount × attrDim ints, with
  // row s holding the attributes of point samples[s]. For example, with attrDim 2, sample 3 fills
  // entries 6 and 7. The destructor frees the array.
  if (p.attrDim > 0) {
    int* attrs = new int[static_cast<size_t>(p.sampleCount) * p.attrDim];
    for (int s = 0; s < p.sampleCount; ++s)
      for (int j = 0; j < p.attrDim; ++j)
        attrs[static_cast<size_t>(s) * p.attrDim + j] = p.attrList[c][samples[s]][j];
    p.sampleAttrList[c] = attrs;
  } else if (!hasNormalInfo) {
    res = PointCloudNormal::ComputeSamplePointNormal(cloud, info, samples, p.sampleNormalList[c]);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalRegMT ComputePointCloudNormal failed " << res
                 << " cloudId=" << c;
      p.prepareFailed = true;
      return res;
    }
  }
  // A negative tolerance asks for an estimate. Each cloud stores its own value here, and
  // GlobalRegistrateInternal averages the values once every cloud is prepared.
  if (p.distanceTol < 0) {
    double tol = 0;
    res = FastCalculateDistanceTol(cloud, *info, p.neighborCount, 200, tol);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalRegMT FastCalculateDistanceTol failed " << res
                 << " cloudId=" << c;
      p.prepareFailed = true;
      return res;
    }
    p.distanceTolList[c] = tol;
  }
  // A feature query is built only on the feature points of this cloud. A null or empty feature
  // list skips this step for the cloud.
  if (p.featureIndexList != nullptr && !p.featureIndexList->at(c).empty()) {
    const std::vector<int>& ids = p.featureIndexList->at(c);
    SampledPointList featureList(cloud, &ids);
    res = p.featureQueryList[c].Init(&featureList, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalRegMT Init Feature nnQuery failed " << res << " cloudId=" << c;
      p.prepareFailed = true;
      return res;
    }
    std::vector<int>& featureSamples = p.featureSampleIdList[c];
    // When there are more feature ids than featureSampleCount, the uniform subsample returns
    // positions inside the feature list, and these are mapped back to point ids. For example,
    // positions 0 and 5 become ids[0] and ids[5]. A shorter list is used whole.
    if (static_cast<int>(ids.size()) > p.featureSampleCount) {
      std::vector<int> pos;
      res = SamplePointCloud::UniformSample(&featureList, p.featureSampleCount, pos, 0,
                                            SAMPLE_QUALITY_HIGH);
      if (res != 0) {
        RIR_LOG(1) << "PrepareGlobalRegMT UniformSamplePointList failed " << res
                   << " cloudId=" << c;
        p.prepareFailed = true;
        return res;
      }
      featureSamples.resize(pos.size());
      for (size_t k = 0; k < pos.size(); ++k) featureSamples[k] = ids.at(pos[k]);
    } else {
      featureSamples = ids;
    }
    RIR_LOG(0) << "  featureSampleIndex.size=" << featureSamples.size();
  }
  return 0;
}

// Wraps PrepareCloud as a pool task. Exceptions are caught inside Run, so a throwing cloud never
// escapes into the pool. The failure reaches the caller through prepareFailed.
class PrepareGlobalRegMT : public TaskBase {
 public:
  PrepareGlobalRegMT(GlobalRegParms* parms, int cloudId, bool hasNormalInfo)
      : TaskBase(TASK_WORK), mParms(parms), mCloudId(cloudId), mHasNormalInfo(hasNormalInfo) {}
  int Run() override {
    try {
      return PrepareCloud(*mParms, mCloudId, mHasNormalInfo);
    } catch (const std::exception& e) {
      RIR_LOG(1) << "PrepareGlobalRegMT exception " << e.what() << " cloudId=" << mCloudId;
    } catch (...) {
      RIR_LOG(1) << "PrepareGlobalRegMT exception cloudId=" << mCloudId;
    }
    // Reached only after an exception was caught.
    mParms->prepareFailed = true;
    return -3;
  }

 private:
  GlobalRegParms* mParms;
  int mCloudId;
  bool mHasNormalInfo;
};

// Silences nested progress for a scope.
class DummyProgressScope {
 public:
  DummyProgressScope() { ApiProgress::Get()->MakeDummy(); }
  ~DummyProgressScope() { ApiProgress::Get()->MakeActive(); }
};

// Runs PrepareCloud for every cloud: in order on this thread when fewer than two threads are
// available, otherwise in a pool. The serial path stops at the first failing cloud. The pool path
// does not read task results, so the caller must also check prepareFailed.
int PrepareAll(GlobalRegParms& p, bool hasNormalInfo) {
  const int count = static_cast<int>(p.pointCloudList->size());
  const int threadCount = GetThreadCount();
  RIR_LOG(0) << "GlobalRegistration: processor count = " << threadCount;
  // Nested progress stays silent for the whole preparation. The destructor turns it back on at
  // every return, the early ones included.
  DummyProgressScope dummy;
  if (threadCount < 2) {
    for (int c = 0; c < count; ++c) {
      PrepareGlobalRegMT task(&p, c, hasNormalInfo);
      if (task.Run() != 0) {
        RIR_LOG(1) << "GlobalRegistration: Init ThreadPool InsertTask Failed ";
        return -3;
      }
    }
    return 0;
  }
  ThreadPool pool;
  // Preparation goes ahead only when the pool starts exactly the requested number of threads.
  if (pool.Init(threadCount) != threadCount) {
    RIR_LOG(1) << "GlobalRegistration init thread init failed";
    return -3;
  }
  for (int c = 0; c < count; ++c) {
    // On an insert failure the tasks already queued are waited for before returning, so that none
    // of them is still writing into p once the caller moves on.
    if (pool.InsertTask(new PrepareGlobalRegMT(&p, c, hasNormalInfo)) != 0) {
      pool.WaitUntilAllDone();
      RIR_LOG(1) << "GlobalRegistration: Init ThreadPool InsertTask Failed ";
      return -3;
    }
  }
  pool.WaitUntilAllDone();
  return 0;
}

// Temporary caches for a call without an info list.
struct InfoHolder {
  // owned keeps the infos created for this call alive until the holder goes out of scope, which is
  // after GlobalRegistrateInternal has returned. list is what is passed on. It mixes the caller's
  // non-null entries with owned ones.
  std::vector<std::unique_ptr<PointCloudInfo>> owned;
  std::vector<PointCloudInfo*> list;
};

// Returns false only when a given list has the wrong size. Null entries, or the whole list when it
// is null, are replaced by fresh infos. The caller's vector is copied and never changed.
bool PrepareInfoList(std::vector<PointCloudInfo*>* infoList, int count, const char* name,
                     InfoHolder& holder) {
  if (infoList != nullptr) {
    if (static_cast<int>(infoList->size()) != count) {
      RIR_LOG(1) << name << " invalid infoList.size=" << infoList->size() << " != " << count;
      return false;
    }
    holder.list = *infoList;
    for (int c = 0; c < count; ++c) {
      if (holder.list[c] == nullptr) {
        holder.owned.emplace_back(new PointCloudInfo);
        holder.list[c] = holder.owned.back().get();
      }
    }
    return true;
  }
  for (int c = 0; c < count; ++c) {
    holder.owned.emplace_back(new PointCloudInfo);
    holder.list.push_back(holder.owned.back().get());
  }
  return true;
}

// Checks 2 and 3 of every entry and the info list; the name prefixes the lines.
bool CheckEntry(const std::vector<IPointCloud*>* clouds,
                const std::vector<Matrix4x4>* results, const std::string& nullText,
                const std::string& countText) {
  // The public entries need at least two clouds, while GlobalRegistrateInternal itself accepts
  // one. The size is appended to countText when it is logged.
  if (clouds == nullptr || results == nullptr) {
    RIR_LOG(1) << nullText;
    return false;
  }
  if (clouds->size() < 2) {
    RIR_LOG(1) << countText << clouds->size();
    return false;
  }
  return true;
}

}  // namespace

// Checks every input (-2 on failure), swaps in copies of clouds that have unusable points and
// remaps their per-point inputs, and sets the start poses. It then fills GlobalRegParms, prepares
// each cloud, runs the relaxation and re-anchors the result on fixId. Returns 0, -2, -3, -9 on
// abort, or a failing step's code.
int GlobalRegistrateInternal(const std::vector<IPointCloud*>* pointCloudList,
                             std::vector<PointCloudInfo*>& infoList,
                             std::vector<Matrix4x4>* resultTransformList,
                             const std::vector<Matrix4x4>* initTransformList,
                             const RegistratePointCloud::GlobalRegistrateParm& parm,
                             const std::vector<std::vector<int>>* featureIndexList, int attrDim,
                             const std::vector<int**>* attrList, int maxAttrTryCount,
                             const std::vector<std::vector<Vector3>>* dirList,
                             const std::vector<std::vector<Vector3>>* markList,
                             double markWeight, BglAbort* abort) {
  ApiProgress::Get()->SetLocalProgress(0);
  if (parm.maxIterationCount < 1) {
    RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate: error maxIterationCount < 1 "
               << parm.maxIterationCount;
    return -2;
  }
  if (pointCloudList == nullptr || resultTransformList == nullptr) {
    RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate: pointCloudList == NULL || "
                  "resultTransformList == NULL";
    return -2;
  }
  const int count = static_cast<int>(pointCloudList->size());
  if (count < 1) {
    RIR_LOG(1) << "GlobalRegistrate: pointCloudCount < 1" << count;
    return -2;
  }
  for (int i = 0; i < count; ++i) {
    if (pointCloudList->at(i) == nullptr) {
      RIR_LOG(1) << "GlobalRegistrate: pointCloudList->at(" << i << ") == NULL";
      return -2;
    }
  }
  // The range is written negated, so a NaN regSpeed fails as well: every comparison with NaN is
  // false.
  if (!(parm.regSpeed >= 0 && parm.regSpeed <= 1)) {
    RIR_LOG(1) << "GlobalRegistrate: invalid regSpeed " << parm.regSpeed;
    return -2;
  }
  if (parm.fixId >= count || parm.fixId < 0) {
    RIR_LOG(1) << "GlobalRegistrate: parm.fixId >= pointCloudCount || parm.fixId < 0, "
               << parm.fixId;
    return -2;
  }
  if (parm.hasNormalInfo) {
    for (int i = 0; i < count; ++i) {
      if (!pointCloudList->at(i)->HasNormal()) {
        RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate point cloud should have normal "
                      "first";
        return -2;
      }
    }
  }
  // The negated comparison rejects a NaN maxDistTolCount too.
  if (parm.maxTryCount < 1 || parm.maxIterationCount < 1 ||
      !(parm.maxDistTolCount >= REAL_TOL)) {
    RIR_LOG(1) << "GlobalRegistrate: invalid parameter, regParm.maxTryCount < 1 || "
                  "regParm.maxIterationCount < 1 || regParm.maxDistTolCount < REAL_TOL, "
                  "maxTryCount="
               << parm.maxTryCount << " maxIterationCount=" << parm.maxIterationCount
               << " maxDistTolCount=" << parm.maxDistTolCount;
    return -2;
  }
  // A zero attrDim with a positive try count is rejected, and so is a positive attrDim with a zero
  // try count.
  if ((attrDim == 0 && maxAttrTryCount > 0) || (attrDim > 0 && maxAttrTryCount == 0)) {
    RIR_LOG(1) << "GlobalRegistrate: invalid input, attrDim=" << attrDim
               << ", maxAttrTryCount=" << maxAttrTryCount;
    return -2;
  }
  for (int i = 0; i < count; ++i) {
    const int n = pointCloudList->at(i)->GetPointCount();
    // The minimum of five points is checked here on the input clouds, and again after unusable
    // points have been removed.
    if (n < 5) {
      RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate point cloud " << i
                 << " have invalid point Count: " << n << " point count should >= 5";
      return -2;
    }
  }
  if (attrDim > 0 && parm.hasNormalInfo) {
    RIR_LOG(1) << "GlobalRegistrate: if has attr, hasNormalInfo should be false";
    return -2;
  }
  if (attrDim > 0 && parm.regEnergy == RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE) {
    RIR_LOG(1) << "GlobalRegistrate: if has attr, regEnergy should not be "
                  "REGISTRATE_ENERGY_POINT2PLANE";
    return -2;
  }
  if (dirList != nullptr && static_cast<int>(dirList->size()) != count) {
    RIR_LOG(1) << "GlobalRegistrate: dirList != NULL && dirList->size() != pointCloudCount, "
               << dirList->size() << " / " << count;
    return -2;
  }
  // The remaining input checks come before the poses are touched.
  if (initTransformList != nullptr && static_cast<int>(initTransformList->size()) != count) {
    RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate initTransform size != "
                  "pointCloudCount: "
               << initTransformList->size() << " / " << count;
    return -2;
  }
  // An empty feature list is accepted and means no features. A non-empty one needs one entry per
  // cloud.
  if (featureIndexList != nullptr && !featureIndexList->empty() &&
      static_cast<int>(featureIndexList->size()) != count) {
    RIR_LOG(1) << "GlobalRegistrate: invalid input, parm.featureIndexList.size="
               << featureIndexList->size() << " != pointCloudSize " << count;
    return -2;
  }
  if (markList != nullptr && !markList->empty() && static_cast<int>(markList->size()) != count) {
    RIR_LOG(1) << "GlobalRegistrate: invalid input, parm.markList.size=" << markList->size()
               << " != pointCloudSize " << count;
    return -2;
  }
  if (attrDim > 0 && (attrList == nullptr || static_cast<int>(attrList->size()) != count)) {
    RIR_LOG(1) << "GlobalRegistrate: invalid input, attrDim=" << attrDim
               << ", attrList == NULL || attrList->size() != pointCloudCount";
    return -2;
  }
  // Feature ids are checked against the input point counts, before any remapping to usable points.
  if (featureIndexList != nullptr && static_cast<int>(featureIndexList->size()) == count) {
    for (int c = 0; c < count; ++c) {
      const int n = pointCloudList->at(c)->GetPointCount();
      for (int id : featureIndexList->at(c)) {
        if (id < 0 || id >= n) {
          RIR_LOG(1) << "GlobalRegistrate: invalid input, feature index " << id
                     << " out of range, cloudId=" << c;
          return -2;
        }
      }
    }
  }

  // Points without coordinates (or without normals, where normals are used) would pair as
  // NaN: each cloud goes without them, its per-point inputs follow, and the caller's cache
  // is not filled from a copy.
  std::vector<UsableCloud> usable(static_cast<size_t>(count));
  // Starts as the caller's pointers. Only the entries of copied clouds are replaced below.
  std::vector<IPointCloud*> usableList(*pointCloudList);
  std::vector<PointCloudInfo*> usableInfos(infoList);
  // Owns the fresh infos given to copied clouds for the length of this call.
  std::vector<std::unique_ptr<PointCloudInfo>> copyInfos(static_cast<size_t>(count));
  const std::vector<std::vector<double>>* cloudValues = parm.cloudValueList;
  std::vector<std::vector<double>> usableValues;
  std::vector<std::vector<int>> usableFeatures;
  std::vector<std::vector<int*>> usableAttrRows;
  std::vector<int**> usableAttrs;
  {
    long long dropped = 0;
    for (int c = 0; c < count; ++c) {
      // When Copied() is false the cloud has nothing to drop and the input cloud is used as it is.
      usable[c].Init(pointCloudList->at(c), parm.hasNormalInfo);
      if (!usable[c].Copied()) continue;
      dropped += usable[c].DroppedCount();
      // The copy lives in `usable` and is only read, as the caller's clouds are.
      usableList[c] = const_cast<IPointCloud*>(usable[c].Get());
      copyInfos[c].reset(new PointCloudInfo());
      usableInfos[c] = copyInfos[c].get();
    }
    // The per-point value lists, feature ids and attribute rows are remapped only when the copies
    // together dropped at least one point. The remapped versions replace the input pointers.
    if (dropped > 0) {
      RIR_LOG(1) << "GlobalRegistrate: skipped unusable points " << dropped;
      if (cloudValues != nullptr && static_cast<int>(cloudValues->size()) == count) {
        for (int c = 0; c < count; ++c)
          usableValues.push_back(usable[c].MapValues(cloudValues->at(c)));
        cloudValues = &usableValues;
      }
      if (featureIndexList != nullptr && static_cast<int>(featureIndexList->size()) == count) {
        for (int c = 0; c < count; ++c)
          usableFeatures.push_back(usable[c].MapIds(featureIndexList->at(c)));
        featureIndexList = &usableFeatures;
      }
      // For each cloud, the attribute row pointers of the points that are kept (MapId(i) >= 0) are
      // collected in input order. The int** entries point into usableAttrRows, which lives until
      // the function returns and is not resized after this loop.
      if (attrDim > 0) {
        usableAttrRows.resize(static_cast<size_t>(count));
        for (int c = 0; c < count; ++c) {
          const int n = pointCloudList->at(c)->GetPointCount();
          for (int i = 0; i < n; ++i) {
            if (usable[c].MapId(i) >= 0) usableAttrRows[c].push_back(attrList->at(c)[i]);
          }
          usableAttrs.push_back(usableAttrRows[c].data());
        }
        attrList = &usableAttrs;
      }
      // From here on every read of pointCloudList goes to the usable clouds.
      pointCloudList = &usableList;
    }
  }
  // 64-bit sum: large clouds would overflow 32 bits.
  long long pointSum = 0;
  // -1 means no cloud has been seen yet.
  int minPointCount = -1;
  for (int i = 0; i < count; ++i) {
    const int n = pointCloudList->at(i)->GetPointCount();
    if (n < 5) {
      RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate point cloud " << i
                 << " has too few usable points: " << n;
      return -2;
    }
    pointSum += n;
    if (minPointCount < 0 || n < minPointCount) minPointCount = n;
  }
  // count is at least 1 here, so the division is defined.
  const long long meanPointCount = pointSum / count;

  const double startTime = Profiler::GetTime();
  // Poses start from the given initial transforms, or from the identity for every cloud. The
  // relaxation updates them in place.
  if (initTransformList != nullptr) {
    *resultTransformList = *initTransformList;
  } else {
    resultTransformList->assign(count, Matrix4x4());
    for (Matrix4x4& m : *resultTransformList) m.InitIdentityTransform();
  }
  ApiProgress::Get()->SetLocalProgress(0.1);

  GlobalRegParms p;
  p.pointCloudList = pointCloudList;
  p.cloudValueList = cloudValues;
  p.resultTransformList = resultTransformList;
  p.infoList = &usableInfos;
  p.distanceTol = parm.distanceTol;
  p.neighborCount = 3;
  // Sample count is mean/1000, at least 1024 and at most the smallest cloud. For example, a mean
  // of 3,000,000 gives 3000, a mean of 200,000 gives 1024, and a smallest cloud of 800 points caps
  // it at 800.
  long long sampleCount = meanPointCount / 1000;
  if (sampleCount < 1024) sampleCount = 1024;
  if (sampleCount > minPointCount) sampleCount = minPointCount;
  p.sampleCount = static_cast<int>(sampleCount);
  RIR_LOG(0) << "GlobalRegistrate sampleCount = " << p.sampleCount;
  p.sampleIdList.assign(count, std::vector<int>());
  // Sample normal slots are made only in the case where PrepareCloud computes them. An empty list
  // tells the search code to read normals from the clouds.
  if (!parm.hasNormalInfo && attrDim < 1)
    p.sampleNormalList.assign(count, std::vector<Vector3>(p.sampleCount));
  if (p.distanceTol < 0) p.distanceTolList.assign(count, 0.0);
  if (featureIndexList != nullptr && static_cast<int>(featureIndexList->size()) == count) {
    p.featureIndexList = featureIndexList;
    p.featureQueryList.resize(count);
    p.featureSampleIdList.assign(count, std::vector<int>());
    // Feature samples are a fifth of the point samples, with 100 as the floor. For example, 3000
    // samples give 600 and 1024 give 204, so 100 applies only below 500 samples.
    p.featureSampleCount = std::max(100, p.sampleCount / 5);
  }
  // Marks are used only with one list per cloud. markWeight later scales distanceTol to give the
  // mark search radius.
  if (markList != nullptr && static_cast<int>(markList->size()) == count) {
    p.markList = markList;
    p.markWeight = markWeight;
  }
  if (attrDim > 0) {
    p.attrDim = attrDim;
    p.attrList = *attrList;
    p.sampleAttrList.assign(count, nullptr);
    p.maxAttrTryCount = maxAttrTryCount;
  }

  // Both checks are needed. The serial path returns an error code, while pool tasks only set
  // prepareFailed.
  int res = PrepareAll(p, parm.hasNormalInfo);
  if (res != 0) return res;
  if (p.prepareFailed) {
    RIR_LOG(1) << "GlobalRegistration prepare failed ";
    return -3;
  }
  if (p.distanceTol < 0) {
    double sum = 0;
    for (double t : p.distanceTolList) sum += t;
    // The mean of the per-cloud estimates becomes the common tolerance.
    p.distanceTol = sum / count;
    RIR_LOG(0) << "RegistratePointCloud::GlobalRegistrate distanceTol=" << p.distanceTol;
  }
  p.dirList = dirList;
  if (abort != nullptr && abort->isCommandAbort()) return -9;

  res = RelaxGlobalRegistrate(p, parm.maxTryCount, parm.maxIterationCount, parm.maxDistTolCount,
                              parm.regEnergy, parm.regSpeed, abort);
  if (res != 0) {
    RIR_LOG(1) << "GlobalRegistrate: RelaxGlobalRegistrate Failed";
    return res;
  }

  // Every pose is composed with the inverse of fixId's result, so fixId ends at the identity, or
  // at its initial pose when one was given, and the relative poses stay the same. For example,
  // with result T and initial pose I, the anchor is I·T⁻¹ and fixId becomes I·T⁻¹·T = I.
  Matrix4x4 anchor = resultTransformList->at(parm.fixId).AffineInverse();
  if (initTransformList != nullptr) anchor = initTransformList->at(parm.fixId) * anchor;
  for (Matrix4x4& pose : *resultTransformList) pose = anchor * pose;

  if (gLogStat) {
    RIR_LOG(1) << "RegistratePointCloud::GlobalRegistrate time: total "
               << Profiler::GetTime() - startTime;
  }
  ApiProgress::Get()->SetLocalProgress(1);
  return 0;
}

// Plain registration: no features, attributes, directions or marks, and the abort is passed on.
int RegistratePointCloud::GlobalRegistrate(const std::vector<IPointCloud*>* pointCloudList,
                                           std::vector<PointCloudInfo*>* infoList,
                                           std::vector<Matrix4x4>* resultTransformList,
                                           const std::vector<Matrix4x4>* initTransformList,
                                           const GlobalRegistrateParm* parm, BglAbort* abort) {
  // A null parm means default parameters.
  const Parm p = parm ? *parm : Parm();
  if (!CheckEntry(pointCloudList, resultTransformList,
                  "RegistratePointCloud::GlobalRegistrate pointCloudList == NULL || "
                  "resultTransformList == NULL",
                  "RegistratePointCloud::GlobalRegistrate point cloud count is invalid "))
    return -2;
  const int count = static_cast<int>(pointCloudList->size());
  InfoHolder holder;
  if (!PrepareInfoList(infoList, count, "RegistratePointCloud::GlobalRegistrate", holder))
    return -2;
  return GlobalRegistrateInternal(pointCloudList, holder.list, resultTransformList,
                                  initTransformList, p, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                  0.0, abort);
}

// Needs exactly one mark list per cloud. Empty lists inside it are allowed, and markWeight and
// abort are passed on.
int RegistratePointCloudAdvanced::GlobalRegistrateWithMarks(
    const std::vector<IPointCloud*>* pointCloudList, std::vector<PointCloudInfo*>* infoList,
    std::vector<Matrix4x4>* resultTransformList, const std::vector<Matrix4x4>* initTransformList,
    const RegistratePointCloud::GlobalRegistrateParm* parm,
    const std::vector<std::vector<Vector3>>& markList, double markWeight, BglAbort* abort) {
  const Parm p = parm ? *parm : Parm();
  if (!CheckEntry(pointCloudList, resultTransformList,
                  "RegistratePointCloud::GlobalRegistrateWithMarks pointCloudList == NULL || "
                  "resultTransformList == NULL",
                  "RegistratePointCloud::GlobalRegistrateWithMarks point cloud count is "
                  "invalid "))
    return -2;
  const int count = static_cast<int>(pointCloudList->size());
  if (static_cast<int>(markList.size()) != count) {
    RIR_LOG(1) << "GlobalRegistrateWithMarks: markList.size() != pointCloudCount, "
               << markList.size() << " " << count;
    return -2;
  }
  InfoHolder holder;
  if (!PrepareInfoList(infoList, count, "RegistratePointCloud::GlobalRegistrateWithMarks",
                       holder))
    return -2;
  return GlobalRegistrateInternal(pointCloudList, holder.list, resultTransformList,
                                  initTransformList, p, nullptr, 0, nullptr, 0, nullptr,
                                  &markList, markWeight, abort);
}

// Needs one feature id list per cloud. No abort is passed, so this entry cannot be cancelled.
int RegistratePointCloudAdvanced::GlobalRegistrateWithFeature(
    const std::vector<IPointCloud*>* pointCloudList, std::vector<PointCloudInfo*>* infoList,
    std::vector<Matrix4x4>* resultTransformList, const std::vector<Matrix4x4>* initTransformList,
    const RegistratePointCloud::GlobalRegistrateParm* parm,
    const std::vector<std::vector<int>>& featureIndexList) {
  const Parm p = parm ? *parm : Parm();
  if (!CheckEntry(pointCloudList, resultTransformList,
                  "GlobalRegistrateWithFeature pointCloudList == NULL || resultTransformList == "
                  "NULL",
                  "GlobalRegistrateWithFeature point cloud count is invalid "))
    return -2;
  const int count = static_cast<int>(pointCloudList->size());
  if (static_cast<int>(featureIndexList.size()) != count) {
    RIR_LOG(1) << "GlobalRegistrateWithFeature: featureIndexList.size() != pointCloudCount, "
               << featureIndexList.size() << " " << count;
    return -2;
  }
  InfoHolder holder;
  if (!PrepareInfoList(infoList, count, "GlobalRegistrateWithFeature", holder)) return -2;
  return GlobalRegistrateInternal(pointCloudList, holder.list, resultTransformList,
                                  initTransformList, p, &featureIndexList, 0, nullptr, 0,
                                  nullptr, nullptr, 0.0, nullptr);
}

// Here attrDim and maxAttrTryCount must both be positive, which is stricter than the internal
// check, and attrList needs one entry per cloud.
int RegistratePointCloudAdvanced::GlobalRegistrateWithAttr(
    const std::vector<IPointCloud*>* pointCloudList, std::vector<PointCloudInfo*>* infoList,
    std::vector<Matrix4x4>* resultTransformList, const std::vector<Matrix4x4>* initTransformList,
    const RegistratePointCloud::GlobalRegistrateParm* parm, int attrDim,
    const std::vector<int**>* attrList, int maxAttrTryCount) {
  const Parm p = parm ? *parm : Parm();
  if (!CheckEntry(pointCloudList, resultTransformList,
                  "GlobalRegistrateWithAttr pointCloudList == NULL || resultTransformList == NULL",
                  "GlobalRegistrateWithAttr point cloud count is invalid "))
    return -2;
  const int count = static_cast<int>(pointCloudList->size());
  if (attrDim <= 0 || maxAttrTryCount <= 0) {
    RIR_LOG(1) << "GlobalRegistrateWithAttr: invalid input, attrDim=" << attrDim
               << ", maxAttrTryCount=" << maxAttrTryCount;
    return -2;
  }
  if (attrList == nullptr || static_cast<int>(attrList->size()) != count) {
    RIR_LOG(1) << "GlobalRegistrateWithAttr attrList == NULL || attrList->size() != "
                  "pointCloudCount ";
    return -2;
  }
  InfoHolder holder;
  if (!PrepareInfoList(infoList, count, "GlobalRegistrateWithAttr", holder)) return -2;
  return GlobalRegistrateInternal(pointCloudList, holder.list, resultTransformList,
                                  initTransformList, p, nullptr, attrDim, attrList,
                                  maxAttrTryCount, nullptr, nullptr, 0.0, nullptr);
}

// Needs one direction list per cloud. It runs with no abort.
int RegistratePointCloudAdvanced::GlobalRegistrateWithDirs(
    const std::vector<IPointCloud*>* pointCloudList, std::vector<PointCloudInfo*>* infoList,
    std::vector<Matrix4x4>* resultTransformList, const std::vector<Matrix4x4>* initTransformList,
    const RegistratePointCloud::GlobalRegistrateParm* parm,
    const std::vector<std::vector<Vector3>>& dirList) {
  const Parm p = parm ? *parm : Parm();
  if (!CheckEntry(pointCloudList, resultTransformList,
                  "GlobalRegistrateWithDirs pointCloudList == NULL || resultTransformList == NULL",
                  "GlobalRegistrateWithDirs point cloud count is invalid "))
    return -2;
  const int count = static_cast<int>(pointCloudList->size());
  if (static_cast<int>(dirList.size()) != count) {
    RIR_LOG(1) << "GlobalRegistrateWithDirs: dirList.size() != pointCloudCount "
               << dirList.size() << " != " << count;
    return -2;
  }
  InfoHolder holder;
  if (!PrepareInfoList(infoList, count, "GlobalRegistrateWithDirs", holder)) return -2;
  return GlobalRegistrateInternal(pointCloudList, holder.list, resultTransformList,
                                  initTransformList, p, nullptr, 0, nullptr, 0, &dirList,
                                  nullptr, 0.0, nullptr);
}

// Both lists must hold one entry per cloud. Features and directions are then used together.
int RegistratePointCloudAdvanced::GlobalRegistrateWithFeatureAndDirs(
    const std::vector<IPointCloud*>* pointCloudList, std::vector<PointCloudInfo*>* infoList,
    std::vector<Matrix4x4>* resultTransformList, const std::vector<Matrix4x4>* initTransformList,
    const RegistratePointCloud::GlobalRegistrateParm* parm,
    const std::vector<std::vector<int>>& featureIndexList,
    const std::vector<std::vector<Vector3>>& dirList) {
  const Parm p = parm ? *parm : Parm();
  if (!CheckEntry(pointCloudList, resultTransformList,
                  "GlobalRegistrateWithFeatureAndDirs pointCloudList == NULL || "
                  "resultTransformList == NULL",
                  "GlobalRegistrateWithFeatureAndDirs point cloud count is invalid "))
    return -2;
  const int count = static_cast<int>(pointCloudList->size());
  if (static_cast<int>(dirList.size()) != count) {
    RIR_LOG(1) << "GlobalRegistrateWithFeatureAndDirs: dirList.size() != pointCloudCount "
               << dirList.size() << " != " << count;
    return -2;
  }
  if (static_cast<int>(featureIndexList.size()) != count) {
    RIR_LOG(1) << "GlobalRegistrateWithFeatureAndDirs: featureIndexList.size() != "
                  "pointCloudCount, "
               << featureIndexList.size() << " " << count;
    return -2;
  }
  InfoHolder holder;
  if (!PrepareInfoList(infoList, count, "GlobalRegistrateWithFeatureAndDirs", holder))
    return -2;
  return GlobalRegistrateInternal(pointCloudList, holder.list, resultTransformList,
                                  initTransformList, p, &featureIndexList, 0, nullptr, 0,
                                  &dirList, nullptr, 0.0, nullptr);
}

}  // namespace RIR
