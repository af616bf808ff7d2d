/*
 * Provides the public entry points for aligning two clouds without marks, and
 * AlignPointCloudInternal, which both of them call. The entry points turn the accuracy into a
 * triple budget and use the caller's AlignNoMarkInfo caches or local ones. The driver validates
 * its inputs, drops unusable points and chooses a point spacing epsilon. It then prepares both
 * sides in parallel, hashes the reference working cloud and runs FindCongruent on every triple in
 * the base, either serially or through RunOnPool. Verification follows unless the search stopped
 * early, and the resulting miss counts are turned into scores. A cache keeps its working cloud,
 * indexes, field and samples between calls until Clear is called.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/detail/CoarseAlignInternal.h"
#include "geometry/registration/detail/UsableCloud.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

AlignNoMarkInfo::AlignNoMarkInfo()
    : prepared(false), simplifiedCloud(nullptr), distanceTol(0.0), fieldDim(0) {}

// The cache owns simplifiedCloud; both the destructor and Clear delete it.
AlignNoMarkInfo::~AlignNoMarkInfo() { delete simplifiedCloud; }

// Restores the constructed state, including distanceTol, so the next alignment recomputes epsilon
// and rebuilds everything.
void AlignNoMarkInfo::Clear() {
  prepared = false;
  nnQuery.Clear();
  nnQueryField.Clear();
  delete simplifiedCloud;
  simplifiedCloud = nullptr;
  distanceTol = 0.0;
  fieldDim = 0;
  fieldValues.clear();
  sampleIds.clear();
}

int RegistratePointCloud::AlignPointCloud(const IPointCloud* pointCloudRef,
                                          AlignNoMarkInfo* refInfo,
                                          const IPointCloud* pointCloudFrom,
                                          AlignNoMarkInfo* fromInfo, Matrix4x4* resultTransform,
                                          double* score, const AlignNoMarkParm* parm) {
  const AlignNoMarkParm defaults;
  const AlignNoMarkParm& p = parm ? *parm : defaults;
  // For example, accuracy 0.3 gives 0.3 × 400 + 300 = 420, and 1.0 gives 1000. Both formulas give
  // 500 at 0.5, so the budget has no jump there.
  const int maxSampleTripleCount = p.accuracy < 0.5
                                       ? static_cast<int>(p.accuracy * 400 + 300)
                                       : static_cast<int>(p.accuracy * 1000);
  // When the caller passes no cache, a local one is used and is discarded on return.
  AlignNoMarkInfo localRef, localFrom;
  return AlignPointCloudInternal(pointCloudRef, refInfo ? *refInfo : localRef, pointCloudFrom,
                                 fromInfo ? *fromInfo : localFrom, resultTransform, score,
                                 nullptr, maxSampleTripleCount, p.accuracy, 1, p.hasNormalInfo,
                                 p.overlapRatioMin, p.overlapRatioOK, p.simplifyRef,
                                 p.overlapDistRatio, p.overlapAngleRatio);
}

int RegistratePointCloudAdvanced::AlignMultiPose(
    const IPointCloud* pointCloudRef, const IPointCloud* pointCloudFrom,
    std::vector<std::pair<double, Matrix4x4>>* resultTransforms, int poseCount,
    const RegistratePointCloud::AlignNoMarkParm* parm) {
  const RegistratePointCloud::AlignNoMarkParm defaults;
  const RegistratePointCloud::AlignNoMarkParm& p = parm ? *parm : defaults;
  // For example, accuracy 0.5 gives 0.5 × 1500 + 500 = 1250 triples.
  const int maxSampleTripleCount = static_cast<int>(p.accuracy * 1500 + 500);
  AlignNoMarkInfo refInfo, fromInfo;
  // One pose goes through the single-transform path. The list then gets at most one entry, and
  // only when the score reaches overlapRatioMin. On failure the list is left unchanged.
  if (poseCount == 1) {
    if (!resultTransforms) {
      RIR_LOG(1) << "AlignMultiPose resultTransforms is NULL";
      return -2;
    }
    Matrix4x4 transform;
    double score = 0.0;
    const int res = AlignPointCloudInternal(
        pointCloudRef, refInfo, pointCloudFrom, fromInfo, &transform, &score, nullptr,
        maxSampleTripleCount, p.accuracy, 1, p.hasNormalInfo, p.overlapRatioMin,
        p.overlapRatioOK, p.simplifyRef, p.overlapDistRatio, p.overlapAngleRatio);
    if (res != 0) return res;
    resultTransforms->clear();
    if (score >= p.overlapRatioMin) resultTransforms->emplace_back(score, transform);
    return 0;
  }
  return AlignPointCloudInternal(pointCloudRef, refInfo, pointCloudFrom, fromInfo, nullptr,
                                 nullptr, resultTransforms, maxSampleTripleCount, p.accuracy,
                                 poseCount, p.hasNormalInfo, p.overlapRatioMin, p.overlapRatioOK,
                                 p.simplifyRef, p.overlapDistRatio, p.overlapAngleRatio);
}

namespace {

// Runs `count` tasks of type Task on a pool of GetThreadCount() threads; 0 or a failure code.
template <class Task>
int RunOnPool(AlignPointCloudParmsFree& parms) {
  ThreadPool pool;
  // Getting fewer threads than requested is logged but accepted. Each task receives its index i
  // and the total k.
  int k = pool.Init(std::max(1, GetThreadCount()));
  if (k != std::max(1, GetThreadCount())) {
    RIR_LOG(1) << "AlignPointCloud: threadCount != processorCount";
    if (k <= 0) {
      RIR_LOG(1) << "AlignPointCloud: invalid thread count = " << k;
      return -3;
    }
  }
  for (int i = 0; i < k; ++i) {
    const int res = pool.InsertTask(new Task(&parms, i, k));
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: ThreadPool InsertTask Failed " << res;
      // The failure is recorded in the shared parms, and the tasks already inserted are waited for
      // before returning.
      parms.failed = true;
      pool.WaitUntilAllDone();
      return res;
    }
  }
  pool.WaitUntilAllDone();
  return 0;
}

}  // namespace

int AlignPointCloudInternal(const IPointCloud* pointCloudRef, AlignNoMarkInfo& refInfo,
                            const IPointCloud* pointCloudFrom, AlignNoMarkInfo& fromInfo,
                            Matrix4x4* resultTransform, double* score,
                            std::vector<std::pair<double, Matrix4x4>>* resultTransforms,
                            int maxSampleTripleCount, double accuracy, int poseCount,
                            bool hasNormalInfo, double overlapRatioMin, double overlapRatioOK,
                            bool simplifyRef, double overlapDistRatio,
                            double overlapAngleRatio) {
  ApiProgress::Get()->SetLocalProgress(0.0);
  if (!pointCloudRef || !pointCloudFrom) {
    RIR_LOG(1) << "AlignPointCloud pointCloudRef == NULL || pointCloudFrom == NULL";
    return -2;
  }
  // A single pose needs resultTransform; two or more poses need the resultTransforms list.
  if ((poseCount <= 1 && !resultTransform) || (poseCount >= 2 && !resultTransforms)) {
    RIR_LOG(1) << "AlignPointCloud resultTransform is NULL";
    return -2;
  }
  // Points without coordinates or normals would poison the working clouds' averages. The
  // copies are made the same way on every call, so the caches stay valid for the cloud.
  UsableCloud refUsable(pointCloudRef, true), fromUsable(pointCloudFrom, true);
  if (refUsable.Copied() || fromUsable.Copied()) {
    RIR_LOG(1) << "AlignPointCloud: skipped unusable points " << refUsable.DroppedCount()
               << " of pointCloudRef, " << fromUsable.DroppedCount() << " of pointCloudFrom";
    pointCloudRef = refUsable.Get();
    pointCloudFrom = fromUsable.Get();
  }
  const int nRef = pointCloudRef->GetPointCount(), nFrom = pointCloudFrom->GetPointCount();
  // The counts are taken after unusable points have been dropped.
  if (nRef < 3 || nFrom < 3) {
    RIR_LOG(1) << "AlignPointCloud invalid pointCloud count " << nRef << " " << nFrom;
    return -2;
  }
  if (!pointCloudRef->HasNormal() || !pointCloudFrom->HasNormal()) {
    RIR_LOG(1) << "AlignPointCloud error: pointCloudRef and pointCloudFrom should have normal";
    return -2;
  }
  // The test is written as a negation so that a NaN accuracy is also rejected.
  if (!(accuracy >= 0.0 && accuracy <= 1.0)) {
    RIR_LOG(1) << "invalid accuracy: " << accuracy;
    return -2;
  }
  if (maxSampleTripleCount < 1) {
    RIR_LOG(1) << "AlignPointCloud invalid maxSampleTripleCount: " << maxSampleTripleCount;
    return -2;
  }
  // Both preparations write their cache at the same time.
  if (&refInfo == &fromInfo) {
    RIR_LOG(1) << "AlignPointCloud refInfo and fromInfo must be different caches";
    return -2;
  }
  if (poseCount < 1) {
    RIR_LOG(1) << "AlignPointCloud invalid poseCount: " << poseCount;
    return -2;
  }

  const double start = Profiler::GetTime();
  AlignPointCloudParmsFree parms(refInfo, fromInfo);
  parms.hasNormalInfo = hasNormalInfo;
  parms.maxSampleTripleCount = maxSampleTripleCount;
  parms.accuracy = accuracy;
  parms.poseCount = poseCount;
  parms.overlapDistRatio = overlapDistRatio;
  parms.overlapAngleRatio = overlapAngleRatio;
  if (poseCount == 1) {
    parms.resultTransform = resultTransform;
    // The identity transform and a zero score are written up front, so every later failure leaves
    // these values.
    resultTransform->InitIdentityTransform();
    if (score) *score = 0.0;
  }

  const int base = accuracy < 0.5 ? 150 : 100;
  const int step = accuracy < 0.5 ? 100 : 200;
  const int m = std::min(static_cast<int>(std::sqrt(static_cast<double>(nRef))),
                         static_cast<int>(std::sqrt(static_cast<double>(nFrom))));
  // For example, with accuracy 0.3, nRef = 40000 and nFrom = 10000: m = min(200, 100) = 100, and
  // the result is min(150 + 30, 71) = 71.
  const int resolution =
      std::min(base + static_cast<int>(std::ceil(accuracy * step)), 7 * m / 10 + 1);
  RIR_LOG(0) << "simplifiedResolution=" << resolution;

  double epsilon = 0.0;
  // A cache that already has a working cloud fixes epsilon at half its distanceTol, so the cloud
  // built earlier keeps its spacing. The reference cache is checked first.
  if (refInfo.simplifiedCloud) {
    epsilon = refInfo.distanceTol / 2.0;
  } else if (fromInfo.simplifiedCloud) {
    epsilon = fromInfo.distanceTol / 2.0;
  } else if (simplifyRef) {
    PointCloudPointList refList(pointCloudRef);
    Vector3 bmin, bmax;
    const int res = CalculatePointListBoundingBox(&refList, nullptr, bmin, bmax);
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: CalculatePointListBoundingBox failed";
      return res;
    }
    // Epsilon is the bounding-box diagonal divided by the resolution; for example, a diagonal of
    // 10 at resolution 200 gives 0.05.
    epsilon = (bmax - bmin).Length() / resolution;
    if (epsilon < REAL_TOL) {
      RIR_LOG(1) << "AlignPointCloud: pointCloudRef is a singular point";
      return -2;
    }
  } else {
    const int res = CalculatePointCloudDensity(pointCloudRef, nullptr, 5, epsilon, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: CalculatePointCloudDensity failed " << res;
      return res;
    }
  }
  // Both caches record 2ε, and the field radius is 4ε.
  refInfo.distanceTol = 2.0 * epsilon;
  fromInfo.distanceTol = 2.0 * epsilon;
  parms.lfshRadius = 4.0 * epsilon;
  RIR_LOG(0) << "AlignPointCloud time: epsilon =" << Profiler::GetTime() - start;
  ApiProgress::Get()->SetLocalProgress(0.05);

  {
    ThreadPool pool;
    if (pool.Init(2) != 2) {
      RIR_LOG(1) << "AlignPointCloud init thread init failed";
      return -3;
    }
    for (int side = 0; side < 2; ++side) {
      const int res = pool.InsertTask(new PrepareAlignFreeMT(&parms, pointCloudRef,
                                                             pointCloudFrom, epsilon,
                                                             simplifyRef, 10000, side));
      if (res != 0) {
        RIR_LOG(1) << "AlignPointCloud: Init ThreadPool InsertTask Failed " << res;
        pool.WaitUntilAllDone();
        return res;
      }
    }
    pool.WaitUntilAllDone();
  }
  // failed is shared by both sides, so this catches a failure from either preparation.
  if (parms.failed) {
    RIR_LOG(1) << "AlignPointCloud: PrepareAlignFreeMT failed";
    // A half-built cache (and the spacing it fixed) must not outlive the failure: the next
    // alignment with it prepares afresh.
    refInfo.Clear();
    fromInfo.Clear();
    return -3;
  }
  if (poseCount >= 2) {
    PointCloudPointList fromList(fromInfo.simplifiedCloud);
    Vector3 bmin, bmax;
    const int res = CalculatePointListBoundingBox(&fromList, nullptr, bmin, bmax);
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: CalculatePointListBoundingBox failed " << res;
      return res;
    }
    parms.poseCentre = (bmin + bmax) / 2.0;
    // The position tolerance is a tenth of the source working cloud's bounding-box diagonal; for
    // example, a diagonal of 5 gives 0.5.
    parms.posTol = 0.1 * (bmax - bmin).Length();
    parms.dirTol = std::cos(20.0 * ONE_RADIAN);
    RIR_LOG(0) << "    PoseInfo::mPosTol = " << parms.posTol << " / " << fromInfo.distanceTol;
  }
  RIR_LOG(0) << "AlignPointCloud time: PrepareAlignFreeMT =" << Profiler::GetTime() - start;
  ApiProgress::Get()->SetLocalProgress(0.15);

  // The hash cells are twice the reference distanceTol, that is 4ε. The unique_ptr frees the map
  // on every later return.
  std::unique_ptr<PointHashMap> hashMap(
      new PointHashMap(refInfo.simplifiedCloud, 2.0 * refInfo.distanceTol));
  parms.pointHashMap = hashMap.get();

  const int n = static_cast<int>(fromInfo.sampleIds.size());
  // For example, with n = 1000 samples, overlapRatioMin 0.3 gives minMissCount 700, and
  // overlapRatioOK 0.8 gives earlyStopMissCount 200. When nRef is at most 9999, the early-stop
  // count is 1, so stopping early needs zero misses.
  parms.minMissCount = static_cast<int>((1.0 - overlapRatioMin) * n);
  parms.earlyStopMissCount = nRef <= 9999 ? 1 : static_cast<int>((1.0 - overlapRatioOK) * n);
  // Below accuracy 0.5 the limit is one tighter, 699 in the example above.
  parms.giveUpMissCount =
      accuracy < 0.5 - REAL_TOL ? parms.minMissCount.load() - 1 : parms.minMissCount.load();
  RIR_LOG(0) << "AlignPointCloud time: PointHashMap " << Profiler::GetTime() - start;
  ApiProgress::Get()->SetLocalProgress(0.2);

  const int threads = GetThreadCount();
  const int count = static_cast<int>(parms.tripleBase.size()) / 3;
  if (threads < 2) {
    for (int j = 0; j < count; ++j) {
      // Progress moves from 0.2 to just under 0.85 across the triples.
      ApiProgress::Get()->SetLocalProgress(0.2 + 0.65 * j / (count + 1.0));
      if (FindCongruent(parms, parms.tripleBase[3 * j], parms.tripleBase[3 * j + 1],
                        parms.tripleBase[3 * j + 2]) != 0) {
        parms.failed = true;
        break;
      }
      // After each triple the shared minMissCount is compared, and the loop stops once it falls
      // below the early-stop count.
      if (parms.minMissCount < parms.earlyStopMissCount) {
        parms.earlyStop = true;
        RIR_LOG(0) << "AlignPointCloud: early stop" << parms.minMissCount.load() << " < "
                   << parms.earlyStopMissCount;
        break;
      }
    }
  } else {
    // An error returned by RunOnPool exits here, before the failed check below.
    const int res = RunOnPool<FindCongruentMT>(parms);
    if (res != 0) return res;
  }
  if (parms.failed) {
    RIR_LOG(1) << "AlignPointCloud FindCongruent Failed";
    if (score) *score = 0.0;
    return -3;
  }
  RIR_LOG(0) << "AlignPointCloud time: Find Congruent: " << Profiler::GetTime() - start;

  // Verification is skipped after an early stop. It runs as a single task inline or as k tasks on
  // the pool.
  if (!parms.earlyStop) {
    if (threads <= 1) {
      VerifyTriPairMapMT task(&parms, 0, 1);
      task.Run();
    } else {
      const int res = RunOnPool<VerifyTriPairMapMT>(parms);
      if (res != 0) return res;
    }
  }

  if (poseCount >= 2) {
    resultTransforms->clear();
    for (const auto& e : parms.poseMap) {
      // Keys of poseMap are taken as miss counts; for example, 250 misses out of 1000 samples
      // gives a score of 0.75.
      const double s = n > 0 ? static_cast<double>(n - e.first) / n : 0.0;
      RIR_LOG(0) << "Transform Score: " << s;
      resultTransforms->emplace_back(s, e.second.second);
    }
  } else if (score) {
    *score = n > 0 ? static_cast<double>(n - parms.minMissCount.load()) / n : 0.0;
  }
  // The total time is logged only when gLogStat is set.
  if (gLogStat) {
    RIR_LOG(1) << "AlignPointCloud time: total " << Profiler::GetTime() - start
               << ", parms.minMissCount=" << parms.minMissCount.load();
  }
  ApiProgress::Get()->SetLocalProgress(1.0);
  return 0;
}

}  // namespace RIR
