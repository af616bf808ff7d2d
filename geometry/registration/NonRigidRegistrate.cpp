/*
 * Deforms several point clouds in place so they fit one another, each cloud driven by its own set
 * of control nodes. GlobalNonRigidRegistrate validates the list, falls back to rigid global
 * registration when only one node per cloud is asked for, applies any initial transforms, then
 * runs one PrepareGlobalNonRigidRegMT per cloud on a thread pool to fill the shared
 * GlobalNonRigidRegParms. RelaxGlobalNonRigidRegistrate then iterates: FindCorrespondanceMT tasks
 * match every ordered pair of clouds into one MatchLists under a mutex, a solver turns the matches
 * into one transform per control node, and each cloud's points, normals and neighbour cache are
 * updated before the next round.
 */
#include "geometry/registration/NonRigidRegistrate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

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
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

namespace {

// State shared by the preparation tasks and the relaxation loop. Each per-cloud vector is sized
// before the tasks start and each task writes only its own index, so no vector is reallocated
// while tasks run.
struct GlobalNonRigidRegParms {
  // Owns the control infos and caches it lists; slots still null after a failed preparation are
  // harmless to delete.
  ~GlobalNonRigidRegParms() {
    for (DeformPointList::ControlInfo* c : controlInfoList) delete c;
    for (PointCloudInfo* i : infoList) delete i;
  }
  // Not owned; the clouds are modified in place.
  std::vector<IPointCloud*>* pointCloudList = nullptr;
  std::vector<DeformPointList::ControlInfo*> controlInfoList;
  // Sample ids per cloud; their coordinates are re-read every iteration because the clouds move.
  std::vector<std::vector<int>> sampleIdList;
  std::vector<PointCloudInfo*> infoList;
  // Empty when the clouds carry their own normals; otherwise estimated sample normals,
  // index-aligned with sampleIdList and updated with each deformation.
  std::vector<std::vector<Vector3>> sampleNormalList;
  // Filled only when the tolerance is to be estimated.
  std::vector<double> distanceTolList;
  // Pairing tolerance in the clouds' units; negative until estimated (the mean of
  // distanceTolList).
  double distanceTol = -1.0;
  // Samples taken per cloud.
  int sampleCount = 0;
  // Neighbours per point in each cloud's cache and in the tolerance estimate.
  int neighborCount = 3;
  // Control nodes per cloud: the option, at most the smallest cloud's point count.
  int nonRigidSize = 0;
  // Atomic because tasks on several threads may set it at once.
  std::atomic<bool> prepareFailed{false};
  // Cloud whose nodes are held still; negative or out of range: none.
  int fixId = -1;
};

// Prepares one cloud. The order matters: the neighbour cache is built first because normal
// estimation and the tolerance estimate both read it, and the control nodes are computed last. Any
// failure sets prepareFailed as well as returning an error, since a pooled task's return value is
// not seen by the caller.
class PrepareGlobalNonRigidRegMT : public TaskBase {
 public:
  PrepareGlobalNonRigidRegMT(GlobalNonRigidRegParms* parms, int cloudId, bool hasNormalInfo)
      : mpParms(parms), mCloudId(cloudId), mHasNormalInfo(hasNormalInfo) {}

  int Run() override {
    GlobalNonRigidRegParms& p = *mpParms;
    const int c = mCloudId;
    const IPointCloud* cloud = (*p.pointCloudList)[c];
    PointCloudPointList view(cloud);
    int res = p.infoList[c]->InitNNQuery(&view, p.neighborCount);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalNonRigidRegMT NNQuery Init failed " << c;
      p.prepareFailed = true;
      return -3;
    }
    res = FastUniformSample(cloud, p.sampleCount, p.sampleIdList[c], 200, SAMPLE_QUALITY_HIGH);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalNonRigidRegMT sample failed: " << res << " cloudId=" << c;
      p.prepareFailed = true;
      return -3;
    }
    if (!mHasNormalInfo) {
      res = PointCloudNormal::ComputeSamplePointNormal(cloud, p.infoList[c], p.sampleIdList[c],
                                                       p.sampleNormalList[c]);
      if (res != 0) {
        RIR_LOG(1) << "PrepareGlobalNonRigidRegMT: ComputePointCloudNormal failed: " << res
                   << " cloudId=" << c;
        p.prepareFailed = true;
        return res;
      }
    }
    // Read only here; the shared tolerance is written after all tasks finish.
    if (p.distanceTol < 0) {
      res = FastCalculateDistanceTol(cloud, *p.infoList[c], p.neighborCount, 200,
                                     p.distanceTolList[c]);
      if (res != 0) {
        RIR_LOG(1) << "PrepareGlobalNonRigidRegMT: FastCalculateDistanceTol failed " << res;
        p.prepareFailed = true;
        return res;
      }
    }
    p.controlInfoList[c] = new DeformPointList::ControlInfo();
    res = DeformPointList::ComputeControlInfo(&view, p.nonRigidSize, p.controlInfoList[c]);
    if (res != 0) {
      RIR_LOG(1) << "PrepareGlobalNonRigidRegMT ComputeControlInfo failed: " << res
                 << " cloudId=" << c;
      p.prepareFailed = true;
      return -3;
    }
    return 0;
  }

 private:
  GlobalNonRigidRegParms* mpParms;
  int mCloudId;
  bool mHasNormalInfo;
};

// The shared outputs of one iteration's matching.
struct MatchLists {
  std::vector<std::vector<Vector3>> targetPointList, sourceNormalList, sourcePointList;
  std::vector<std::vector<int>> targetIdList, sourceIdList;
  std::vector<int> pairList;
  std::vector<std::map<int, int>> useCountList;
  double largestMean = 0.0;
  double normalSum = 0.0;
};

// Matches the samples of one source cloud in one target cloud. Distinct from the rigid
// registration's matching task.
class FindCorrespondanceMT : public TaskBase {
 public:
  FindCorrespondanceMT(const GlobalNonRigidRegParms* parms, const NNQuery* targetQuery,
                       int target, int source, const std::vector<double>* queryCoords,
                       double sqRadius, MatchLists* out, std::mutex* lock,
                       const double* normalThreshold, std::vector<std::vector<char>>* pairValid)
      : mpParms(parms), mpQuery(targetQuery), mTarget(target), mSource(source),
        mpCoords(queryCoords), mSqRadius(sqRadius), mpOut(out), mpLock(lock),
        mpNormalThreshold(normalThreshold), mpPairValid(pairValid) {}

  // Finds each source sample's nearest target point; samples with no neighbour or a squared
  // distance beyond mSqRadius are skipped. The query buffer must hold sampleCount points in xyz
  // order.
  int Run() override {
    const GlobalNonRigidRegParms& p = *mpParms;
    const int count = p.sampleCount;
    std::vector<int> ids(count, -1);
    std::vector<double> d2(count, 0.0);
    if (!mpQuery || mpQuery->FindKNNSingleThread(mpCoords->data(), count, 1, ids.data(),
                                                 d2.data()) != 0) {
      return -3;
    }
    const IPointCloud* target = (*p.pointCloudList)[mTarget];
    const IPointCloud* source = (*p.pointCloudList)[mSource];
    const std::vector<int>& samples = p.sampleIdList[mSource];
    std::vector<Vector3> tPts, sNrms, sPts;
    std::vector<int> sIds, tIds;
    double distSum = 0.0, dotSum = 0.0;
    for (int q = 0; q < count; ++q) {
      if (ids[q] < 0 || d2[q] > mSqRadius) continue;
      Vector3 nrm;
      // With estimated normals no normal test is made and dotSum stays zero; with cloud normals a
      // pair is dropped when the dot of the two normals falls below the threshold.
      if (!p.sampleNormalList.empty()) {
        nrm = p.sampleNormalList[mSource][q];
      } else {
        nrm = source->GetPointNormal(samples[q]);
        if (mpNormalThreshold) {
          const double dot = target->GetPointNormal(ids[q]) * nrm;
          if (dot < *mpNormalThreshold) continue;
          dotSum += dot;
        }
      }
      distSum += d2[q];
      tPts.push_back(target->GetPointCoord(ids[q]));
      sNrms.push_back(nrm);
      sPts.push_back(source->GetPointCoord(samples[q]));
      sIds.push_back(samples[q]);
      tIds.push_back(ids[q]);
    }
    ScopedLock lock(*mpLock);
    // A pair with no matches is switched off for the rest of the run by clearing its flag.
    if (tPts.empty()) {
      (*mpPairValid)[mTarget][mSource] = 0;
      return 0;
    }
    const double m = static_cast<double>(tPts.size());
    for (int id : sIds) ++mpOut->useCountList[mSource][id];
    mpOut->targetPointList.push_back(std::move(tPts));
    mpOut->sourceNormalList.push_back(std::move(sNrms));
    mpOut->sourcePointList.push_back(std::move(sPts));
    mpOut->sourceIdList.push_back(std::move(sIds));
    mpOut->targetIdList.push_back(std::move(tIds));
    mpOut->pairList.push_back(mTarget);
    mpOut->pairList.push_back(mSource);
    mpOut->largestMean = std::max(mpOut->largestMean, distSum / m);
    mpOut->normalSum += dotSum / m;
    return 0;
  }

 private:
  const GlobalNonRigidRegParms* mpParms;
  const NNQuery* mpQuery;
  int mTarget;
  int mSource;
  const std::vector<double>* mpCoords;
  double mSqRadius;
  MatchLists* mpOut;
  std::mutex* mpLock;
  const double* mpNormalThreshold;
  std::vector<std::vector<char>>* mpPairValid;
};

// Iterative non-rigid relaxation over all clouds. Each iteration pairs samples within a squared
// radius, solves for per-node transforms, applies them to every point and normal, and rebuilds the
// caches. When too few pairs are found the radius widens and the iteration count is extended;
// otherwise it shrinks back towards twice the worst mean squared distance.
int RelaxGlobalNonRigidRegistrate(GlobalNonRigidRegParms& parms, double maxDistTolCount,
                                  int maxIterationCount) {
  std::vector<IPointCloud*>& clouds = *parms.pointCloudList;
  const int n = static_cast<int>(clouds.size());
  const double tol = parms.distanceTol;
  // Flags per (target, source) pair; a cloud is never matched with itself.
  std::vector<std::vector<char>> pairValid(n, std::vector<char>(n, 1));
  for (int i = 0; i < n; ++i) pairValid[i][i] = 0;
  // One buffer per ordered pair, so tasks running at once never share a buffer; they stay alive
  // until the pool is drained.
  std::vector<std::vector<std::vector<double>>> queryBuffers(
      n, std::vector<std::vector<double>>(n));
  std::vector<std::vector<int>> nodeToFreeList(n), freeToNodeList(n);
  std::vector<int> freeCountList(n, 0);
  int relationRows = 0;
  for (int c = 0; c < n; ++c) {
    const DeformPointList::ControlInfo& info = *parms.controlInfoList[c];
    // Relation rows are counted with no node flagged; the sum is added to the data rows given to
    // the solver.
    relationRows += ComputeRelationRowCount(std::vector<bool>(info.controlPointIds.size(), false),
                                            info.controlNeighbors, nodeToFreeList[c],
                                            freeToNodeList[c], freeCountList[c]);
  }
  // Controls per point, taken from the first cloud and used for every cloud.
  const int k = static_cast<int>(parms.controlInfoList[0]->pointControlIds.size()) /
                std::max(1, clouds[0]->GetPointCount());
  double meanDiagonal = 0.0;
  for (int c = 0; c < n; ++c) meanDiagonal += parms.controlInfoList[c]->boxDiagonal;
  meanDiagonal /= n;
  ThreadPool pool;
  // Any positive thread count is accepted here; one thread means tasks run inline.
  const int threads = pool.Init(std::max(1, GetThreadCount()));
  if (threads <= 0) {
    RIR_LOG(1) << "RelaxGlobalNonRigidRegistrate: init thread init failed";
    return -3;
  }
  RIR_LOG(0) << "  distanceTol: " << tol;
  // Pairs whose normals differ by more than 20 degrees are rejected; the log below converts the
  // mean dot back to an angle the same way.
  const double normalThreshold = std::cos(20.0 * ONE_RADIAN);
  if (maxIterationCount <= 0) return 0;
  // The data term is scaled by the inverse mean box diagonal: a mean diagonal of 2 gives 10000 / 2
  // = 5000.
  const double dataWeight = 10000.0 / std::max(meanDiagonal, REAL_TOL);
  const double tolSq = tol * tol;
  const double stepTol = tol * 1e-10;
  // Radii are squared distances: tol 0.01 and maxDistTolCount 10 give 1e-4 x 100 = 0.01, a
  // distance of 0.1.
  const double firstRadius = tolSq * maxDistTolCount * maxDistTolCount;
  double radius = firstRadius;
  // Bounds how far the loop may be extended when matches are scarce.
  const int iterationCap = 2 * maxIterationCount + 10;
  int growth = 0;
  std::mutex lock;
  std::vector<std::vector<Matrix4x4>> controlTransformList(n);

  for (int iter = 0; iter < maxIterationCount; ++iter) {
    ApiProgress::Get()->SetLocalProgress(0.3 + 0.7 * iter / maxIterationCount);
    MatchLists lists;
    lists.useCountList.assign(n, std::map<int, int>());
    // growth is zero unless earlier iterations found too few pairs.
    radius += growth * tolSq;
    // Pairs cleared by a task take effect from the next iteration.
    const std::vector<std::vector<char>> valid = pairValid;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // valid is indexed [target][source]; here target j, source i.
        if (!valid[j][i]) continue;
        std::vector<double>& buf = queryBuffers[i][j];
        buf.resize(3 * static_cast<size_t>(parms.sampleCount));
        for (int s = 0; s < parms.sampleCount; ++s) {
          const Vector3 p = clouds[i]->GetPointCoord(parms.sampleIdList[i][s]);
          buf[3 * s] = p.x;
          buf[3 * s + 1] = p.y;
          buf[3 * s + 2] = p.z;
        }
        FindCorrespondanceMT* task = new FindCorrespondanceMT(
            &parms, parms.infoList[j]->GetNNQuery(), j, i, &buf, radius, &lists, &lock,
            &normalThreshold, &pairValid);
        if (threads > 1) {
          pool.InsertTask(task);
        } else {
          task->Run();
          delete task;
        }
      }
    }
    pool.WaitUntilAllDone();
    const double m = lists.largestMean;
    const int pairCount = static_cast<int>(lists.pairList.size() / 2);
    const double a = lists.normalSum / (pairCount + 1e-15);
    RIR_LOG(0) << "    avgDistance = " << m << " ratio = " << m / tolSq
               << " avgNormalDistance = " << a << " angle = "
               << std::acos(std::max(-1.0, std::min(1.0, a))) / ONE_RADIAN;
    long long total = 0;
    for (const auto& t : lists.targetPointList) total += static_cast<long long>(t.size());
    // Too few matches: fewer than 5% of sampleCount x n. With 3 clouds of 1024 samples, 153 or
    // fewer pairs count as too few. growth then goes 0, 1, 3, 7, and the loop bound rises by one
    // up to iterationCap, since the loop condition reads maxIterationCount.
    if (total * 100 < static_cast<long long>(parms.sampleCount) * 5 * n) {
      RIR_LOG(0) << "GlobalRegistrate refCoords size is small: " << total << " - "
                 << static_cast<long long>(parms.sampleCount) * 5 * n / 100 << " continue...";
      growth = 2 * growth + 1;
      maxIterationCount = std::min(maxIterationCount + 1, iterationCap);
    } else {
      for (int c = 0; c < n; ++c) {
        // Every node starts at the identity, so the solver returns each node's increment for this
        // iteration.
        controlTransformList[c].assign(parms.controlInfoList[c]->controlPointIds.size(),
                                       Matrix4x4());
        for (Matrix4x4& t : controlTransformList[c]) t.InitIdentityTransform();
      }
      bool converged = false;
      int res = SolveRigidPoint2PlaneTransformList(
          static_cast<int>(total) + relationRows, freeCountList, parms.controlInfoList,
          nodeToFreeList, freeToNodeList, lists.sourceIdList, lists.targetIdList,
          lists.sourcePointList, lists.sourceNormalList, lists.targetPointList, lists.pairList,
          lists.useCountList, k, dataWeight, stepTol, converged, controlTransformList,
          parms.fixId);
      if (res != 0) {
        RIR_LOG(1) << "RelaxGlobalNonRigidRegistrate:SolveRigidPoint2PlaneTransformList failed "
                   << res;
        return res;
      }
      for (int c = 0; c < n; ++c) {
        IPointCloud* cloud = clouds[c];
        const DeformPointList::ControlInfo& info = *parms.controlInfoList[c];
        const int count = cloud->GetPointCount();
        for (int p = 0; p < count; ++p) {
          // Each point blends its k controls' transforms with its weights.
          cloud->SetPointCoord(p, ComputeTranformedCoord(cloud->GetPointCoord(p), p,
                                                         info.pointControlIds,
                                                         info.pointControlWeights, k,
                                                         controlTransformList[c]));
        }
        // Cloud normals are transformed at every point; estimated normals exist only for samples
        // and are transformed at those alone.
        if (parms.sampleNormalList.empty()) {
          for (int p = 0; p < count; ++p) {
            cloud->SetPointNormal(p, ComputeTranformedNormal(cloud->GetPointNormal(p), p,
                                                             info.pointControlIds,
                                                             info.pointControlWeights, k,
                                                             controlTransformList[c]));
          }
        } else {
          std::vector<Vector3>& normals = parms.sampleNormalList[c];
          for (size_t s = 0; s < normals.size(); ++s) {
            normals[s] = ComputeTranformedNormal(normals[s], parms.sampleIdList[c][s],
                                                 info.pointControlIds, info.pointControlWeights,
                                                 k, controlTransformList[c]);
          }
        }
      }
      for (int c = 0; c < n; ++c) {
        // Points moved, so each cache is cleared and rebuilt before the next matching.
        parms.infoList[c]->Clear();
        PointCloudPointList view(clouds[c]);
        res = parms.infoList[c]->InitNNQuery(&view, parms.neighborCount);
        if (res != 0) {
          RIR_LOG(1) << "NNQuery Update Failed " << res << " cloudId=" << c;
          return res;
        }
      }
      // A successful solve halves the extra widening step by step.
      growth /= 2;
    }
    // The next radius is twice the worst mean squared distance, kept between tolSq and
    // firstRadius; any growth is added at the start of the next iteration.
    radius = std::min(firstRadius, std::max(tolSq, 2.0 * m));
  }
  return 0;
}

}  // namespace

// Deforms the clouds in place; on failure they may already hold initial transforms or partial
// deformation. Returns -2 for invalid input, -3 for a thread or preparation failure, else the
// failing callee's code.
int NonRigidRegistrateInternal::GlobalNonRigidRegistrate(
    std::vector<IPointCloud*>* pointCloudList, const std::vector<Matrix4x4>* initTransformList,
    const GlobalNonRigidRegistrateParm* parm) {
  ApiProgress::Get()->SetLocalProgress(0.0);
  const GlobalNonRigidRegistrateParm defaults;
  const GlobalNonRigidRegistrateParm& p = parm ? *parm : defaults;
  const double start = Profiler::GetTime();
  if (!pointCloudList) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate pointCloudList == NULL";
    return -2;
  }
  const int n = static_cast<int>(pointCloudList->size());
  if (n < 2) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate point cloud count is invalid " << n;
    return -2;
  }
  if (p.maxIterationCount < 1 || p.nonRigidSize < 1) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate: invalid input maxIterationCount < 1 || "
                  "nonRigidSize < 1, "
               << p.maxIterationCount << " " << p.nonRigidSize;
    return -2;
  }
  for (int i = 0; i < n; ++i) {
    if (!(*pointCloudList)[i]) {
      RIR_LOG(1) << "GlobalNonRigidRegistrate: pointCloudList->at(" << i << ") == NULL";
      return -2;
    }
  }
  if (p.hasNormalInfo) {
    for (int i = 0; i < n; ++i) {
      if (!(*pointCloudList)[i]->HasNormal()) {
        RIR_LOG(1) << "GlobalNonRigidRegistrate: pointCloud " << i
                   << " has no normal, but parm.hasNormalInfo == true";
        return -2;
      }
    }
  }
  // One node per cloud is a rigid motion, so rigid global registration is run with fixed settings
  // and its results are applied to the clouds.
  if (p.nonRigidSize == 1) {
    RegistratePointCloud::GlobalRegistrateParm rigid;
    // The rigid path always holds a cloud still, cloud 0 when fixId is negative.
    rigid.fixId = p.fixId >= 0 ? p.fixId : 0;
    rigid.maxTryCount = 1;
    rigid.maxIterationCount = p.maxIterationCount;
    rigid.distanceTol = -1.0;
    rigid.maxDistTolCount = 10.0;
    rigid.hasNormalInfo = p.hasNormalInfo;
    rigid.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
    rigid.cloudValueList = nullptr;
    rigid.regSpeed = 0.0;
    std::vector<Matrix4x4> results;
    const int res = RegistratePointCloud::GlobalRegistrate(pointCloudList, nullptr, &results,
                                                           initTransformList, &rigid, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "GlobalNonRigidRegistrate failed " << res;
      return res;
    }
    for (int i = 0; i < n; ++i) TransformPointCloud((*pointCloudList)[i], results[i]);
    return 0;
  }

  int nonRigidSize = p.nonRigidSize;
  long long sum = 0;
  int smallest = -1;
  for (int i = 0; i < n; ++i) {
    const int count = (*pointCloudList)[i]->GetPointCount();
    // Each cloud needs at least five points; the node count is clamped to the smallest cloud.
    if (count < 5) {
      RIR_LOG(1) << "GlobalNonRigidRegistrate point cloud " << i
                 << " have invalid point Count: " << count << " point count should >= 5";
      return -2;
    }
    nonRigidSize = std::min(nonRigidSize, count);
    smallest = smallest < 0 ? count : std::min(smallest, count);
    sum += count;
  }
  const long long mean = sum / n;
  if (initTransformList) {
    if (static_cast<int>(initTransformList->size()) != n) {
      RIR_LOG(1) << "GlobalNonRigidRegistrate initTransform size != pointCloudCount: "
                 << initTransformList->size() << " / " << n;
      return -2;
    }
    // Initial transforms are applied to the clouds themselves, normals included when present, so
    // later steps start from the posed data.
    for (int i = 0; i < n; ++i) {
      IPointCloud* cloud = (*pointCloudList)[i];
      const Matrix4x4& t = (*initTransformList)[i];
      const bool normals = cloud->HasNormal();
      for (int q = 0; q < cloud->GetPointCount(); ++q) {
        cloud->SetPointCoord(q, t.TransformPoint(cloud->GetPointCoord(q)));
        if (normals) cloud->SetPointNormal(q, t.RotateVector(cloud->GetPointNormal(q)));
      }
    }
  }
  ApiProgress::Get()->SetLocalProgress(0.1);

  GlobalNonRigidRegParms parms;
  parms.pointCloudList = pointCloudList;
  parms.distanceTol = p.distanceTol;
  // A thousandth of the mean point count, at least 1024, at most the smallest cloud: clouds of
  // 500k and 300k points give 1024 samples, and a smallest cloud of 800 points gives 800.
  parms.sampleCount =
      static_cast<int>(std::min<long long>(std::max<long long>(1024, mean / 1000), smallest));
  parms.neighborCount = 3;
  parms.nonRigidSize = nonRigidSize;
  parms.fixId = p.fixId;
  RIR_LOG(0) << "GlobalNonRigidRegistrate sampleCount = " << parms.sampleCount;
  parms.controlInfoList.assign(n, nullptr);
  for (int i = 0; i < n; ++i) parms.infoList.push_back(new PointCloudInfo());
  parms.sampleIdList.resize(n);
  // Sample normals are estimated only when the clouds' own normals are not used.
  if (!p.hasNormalInfo) parms.sampleNormalList.assign(n, std::vector<Vector3>());
  if (p.distanceTol < 0) parms.distanceTolList.assign(n, 0.0);

  {
    const int t = GetThreadCount();
    RIR_LOG(0) << "GlobalNonRigidRegistrate: processor count = " << t;
    ThreadPool pool;
    // Unlike the relaxation, preparation requires exactly the requested thread count.
    if (pool.Init(std::max(1, t)) != std::max(1, t)) {
      RIR_LOG(1) << "GlobalNonRigidRegistrate init thread init failed";
      return -3;
    }
    ApiProgress::Get()->MakeDummy();
    for (int i = 0; i < n; ++i) {
      PrepareGlobalNonRigidRegMT* task = new PrepareGlobalNonRigidRegMT(&parms, i, p.hasNormalInfo);
      int res = 0;
      if (t > 1) {
        res = pool.InsertTask(task);
      } else {
        res = task->Run();
        delete task;
      }
      // Only a failed insert or inline run ends here; a pooled task's failure shows in
      // prepareFailed.
      if (res != 0) {
        pool.WaitUntilAllDone();
        ApiProgress::Get()->MakeActive();
        RIR_LOG(1) << "GlobalNonRigidRegistrate: Init ThreadPool InsertTask Failed ";
        return -3;
      }
    }
    pool.WaitUntilAllDone();
    ApiProgress::Get()->MakeActive();
  }
  if (parms.prepareFailed) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate prepare failed ";
    return -3;
  }
  // The shared tolerance is the mean of the per-cloud estimates.
  if (parms.distanceTol < 0) {
    double s = 0.0;
    for (double d : parms.distanceTolList) s += d;
    parms.distanceTol = s / n;
  }
  ApiProgress::Get()->SetLocalProgress(0.2);
  RIR_LOG(0) << "GlobalNonRigidRegistrate time: prepare " << Profiler::GetTime() - start;

  const int res = RelaxGlobalNonRigidRegistrate(parms, p.maxDistTolCount, p.maxIterationCount);
  if (res != 0) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate: RelaxGlobalRegistrate Failed";
    return res;
  }
  if (gLogStat) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate time: total " << Profiler::GetTime() - start;
  }
  ApiProgress::Get()->SetLocalProgress(1.0);
  return 0;
}

}  // namespace RIR
