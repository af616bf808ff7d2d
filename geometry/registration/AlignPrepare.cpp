/*
 * Builds the per-cloud cached data that coarse alignment needs, with one PrepareAlignFreeMT task
 * for each side. Each side first makes a working cloud, either voxel-fused or copied, and smooths
 * its normals. The reference side then indexes the points and a per-point field for
 * nearest-neighbour queries. The source side runs two SubPrepareAlignFreeMT parts, either in turn
 * or on two pool threads: part 0 samples point ids, and part 1 computes the field and a base of
 * point triples. Each step skips work already held in the cache, and every failure sets the shared
 * mpParms->failed flag, which the caller checks after both sides finish.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/cloud/GeometryField.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/detail/CoarseAlignInternal.h"

namespace RIR {

namespace {

// Voxel-fused copy; `name` prefixes the failure lines of the two callers.
PointCloud* FuseToVoxels(const IPointCloud* cloud, double resolution, const char* name) {
  PointCloudPointList list(cloud);
  Vector3 bmin, bmax;
  if (CalculatePointListBoundingBox(&list, nullptr, bmin, bmax) != 0) {
    RIR_LOG(1) << name << ": CalculatePointListBoundingBox failed";
    return nullptr;
  }
  // The fusion grid is centred on the bounding-box midpoint of the input cloud.
  FusePointCloud fuse(resolution, (bmin + bmax) / 2.0, true, false);
  if (fuse.UpdateFuseFunction(cloud, nullptr, static_cast<const std::vector<double>*>(nullptr),
                              0, false) != 0) {
    RIR_LOG(1) << name << ": UpdateFuseFunction failed";
    return nullptr;
  }
  // The caller owns the returned cloud; if extraction fails, the cloud is deleted here instead.
  PointCloud* out = new PointCloud(true, false, false);
  if (fuse.ExtractPointCloud(out, nullptr, nullptr, 1.0) != 0) {
    delete out;
    RIR_LOG(1) << (std::string(name) == "GetSimplifiedPointCloud" ? "GetSimplifiedPointClouds"
                                                                  : name)
               << ": ExtractPointCloud failed";
    return nullptr;
  }
  return out;
}

// Smoothing with nested progress silenced; a missing working cloud fails here too.
int SmoothWorkingNormals(IPointCloud* cloud) {
  // A null cloud, for example a failed fusion in RunFrom, surfaces as -2 through the callers'
  // SmoothNormal failure log.
  if (!cloud) return -2;
  ApiProgress::Get()->MakeDummy();
  const int res = PointCloudNormal::Smooth(cloud, nullptr, 0.5, 1, 9, nullptr);
  ApiProgress::Get()->MakeActive();
  return res;
}

int ComputeField(const IPointCloud* cloud, double radius, bool keepSign, AlignNoMarkInfo& info) {
  PointCloudPointList list(cloud);
  std::vector<double> values;
  const int res = GeometryField::CalculateLFSH(&list, radius, keepSign, values, nullptr);
  if (res != 0) return res;
  const int n = cloud->GetPointCount();
  // fieldDim is the number of values per point. For example, 3000 values for 1000 points gives 3,
  // and an empty cloud gives 0.
  info.fieldDim = n > 0 ? static_cast<int>(values.size()) / n : 0;
  info.fieldValues = std::move(values);
  return 0;
}

int ConstructTripleBase(AlignPointCloudParmsFree& parms) {
  const double start = Profiler::GetTime();
  const IPointCloud* cloud = parms.fromInfo.simplifiedCloud;
  const int n = cloud->GetPointCount();
  // The sample is capped at 3 × the triple budget plus 300 spare points. For example, a budget of
  // 700 and 5000 points gives min(5000, 2400) = 2400.
  const int f = std::min(n, 3 * parms.maxSampleTripleCount + 300);
  // Fewer than three points cannot form a single triple.
  if (f <= 2) {
    RIR_LOG(0) << "AlignPointCloud:ConstructTripleBase: point count is too small";
    return -2;
  }
  // The count is rounded down to a multiple of 3, so the sample splits evenly into triples; 2400
  // stays 2400, and 2401 becomes 2400.
  const int s = 3 * (f / 3);
  PointCloudPointList list(cloud);
  std::vector<int> ids;
  int res = parms.hasNormalInfo
                ? SamplePointCloud::GeometrySample(&list, s, ids, 0.3, 9, 0,
                                                   SAMPLE_QUALITY_NORMAL, nullptr)
                : SamplePointCloud::UniformSample(&list, s, ids, 0, SAMPLE_QUALITY_NORMAL);
  if (res != 0) {
    RIR_LOG(1) << "AlignPointCloud:ConstructTripleBase: UniformSample failed: " << res;
    return res;
  }
  // The sampler may return fewer ids than requested; consecutive ids are grouped in threes, and
  // any one or two left over are ignored.
  const int triCount = static_cast<int>(ids.size()) / 3;
  std::vector<std::pair<double, int>> keys(triCount);
  for (int i = 0; i < triCount; ++i) {
    const Vector3 a = cloud->GetPointCoord(ids[3 * i]);
    const Vector3 b = cloud->GetPointCoord(ids[3 * i + 1]);
    const Vector3 c = cloud->GetPointCoord(ids[3 * i + 2]);
    // Each triple's key is the sum of its squared side lengths.
    keys[i] = {(a - b).LengthSquared() + (b - c).LengthSquared() + (c - a).LengthSquared(), i};
  }
  // Triples with the smallest key come first; the stable sort keeps sampling order among equal
  // keys.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::pair<double, int>& l, const std::pair<double, int>& r) {
                     return l.first < r.first;
                   });
  // Only the first keep triples are stored. With 800 sampled triples and a budget of 700, the 100
  // with the largest keys are dropped.
  const int keep = std::min(triCount, parms.maxSampleTripleCount);
  parms.tripleBase.clear();
  parms.tripleBase.reserve(3 * keep);
  for (int t = 0; t < keep; ++t) {
    const int i = keys[t].second;
    parms.tripleBase.push_back(ids[3 * i]);
    parms.tripleBase.push_back(ids[3 * i + 1]);
    parms.tripleBase.push_back(ids[3 * i + 2]);
  }
  RIR_LOG(0) << "ConstructTripleBase time = " << Profiler::GetTime() - start;
  return 0;
}

}  // namespace

// Returns null for a null cloud or any fusion failure; on success the caller owns the result. The
// time is logged only on success.
PointCloud* GetSimplifiedPointCloud(const IPointCloud* cloud, double resolution) {
  const double start = Profiler::GetTime();
  if (!cloud) return nullptr;
  PointCloud* out = FuseToVoxels(cloud, resolution, "GetSimplifiedPointCloud");
  if (out) {
    RIR_LOG(0) << "GetSimplifiedPointCloud time = " << Profiler::GetTime() - start;
  }
  return out;
}

int PrepareAlignFreeMT::Run() {
  const double start = Profiler::GetTime();
  // Side 0 prepares the reference cache; any other value prepares the source cache.
  const int res = side == 0 ? RunRef() : RunFrom();
  if (res != 0) {
    // The shared flag lets the launching thread see a failure from either side.
    mpParms->failed = true;
    return res;
  }
  RIR_LOG(0) << "PrepareThread time = " << Profiler::GetTime() - start << ", tid=" << side;
  return 0;
}

int PrepareAlignFreeMT::RunRef() {
  AlignNoMarkInfo& info = mpParms->refInfo;
  // The working cloud is built only once per cache; later calls reuse the stored one.
  if (!info.simplifiedCloud) {
    PointCloud* work = nullptr;
    if (simplifyRef) {
      // Both branches fuse at spacing epsilon and differ only in their log lines. Clouds above
      // uniformLimit go through GetSimplifiedPointCloud, which also logs its time.
      work = pointCloudRef->GetPointCount() > uniformLimit
                 ? GetSimplifiedPointCloud(pointCloudRef, epsilon)
                 : FuseToVoxels(pointCloudRef, epsilon, "GetUniformPointCloud");
    } else {
      work = new PointCloud(true, false, false);
      const int res = CopyPointCloud(pointCloudRef, work);
      if (res != 0) {
        delete work;
        RIR_LOG(1) << "AlignPointCloud: CopyPointCloud failed " << res;
        return res;
      }
    }
    // The cloud is stored before smoothing, so the cache owns it even if smoothing fails, and
    // AlignNoMarkInfo::Clear or the destructor deletes it.
    info.simplifiedCloud = work;
    const int res = SmoothWorkingNormals(work);
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: SmoothNormal failed " << res;
      return res;
    }
  }
  if (info.prepared) return 0;
  // The cache counts as prepared only once every step below has succeeded, so that a failed
  // preparation is simply repeated by the next alignment.
  PointCloudPointList list(info.simplifiedCloud);
  int res = info.nnQuery.Init(&list, nullptr);
  if (res != 0) {
    RIR_LOG(1) << "PrepareAlignFreeMT: nnQuery init failed " << res;
    return res;
  }
  if (info.fieldValues.empty()) {
    res = ComputeField(info.simplifiedCloud, mpParms->lfshRadius, mpParms->hasNormalInfo, info);
    if (res != 0) {
      RIR_LOG(1) << "PrepareAlignFreeMT: Calculate scale field failed " << res;
      return res;
    }
  }
  // The field index covers fieldDim values for each point of the working cloud. Its failure is
  // reported as -3 rather than as the index's own code.
  res = info.nnQueryField.Init(info.fieldValues.data(), info.simplifiedCloud->GetPointCount(),
                               info.fieldDim);
  if (res != 0) {
    RIR_LOG(1) << "PrepareAlignFreeMT: field nnQuery init failed " << res;
    return -3;
  }
  info.prepared = true;
  return 0;
}

int PrepareAlignFreeMT::RunFrom() {
  AlignNoMarkInfo& info = mpParms->fromInfo;
  if (!info.simplifiedCloud) {
    // A failed simplification leaves a null cloud, which SmoothWorkingNormals rejects with -2.
    info.simplifiedCloud = GetSimplifiedPointCloud(pointCloudFrom, epsilon);
    const int res = SmoothWorkingNormals(info.simplifiedCloud);
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: SmoothNormal failed " << res;
      return res;
    }
  }
  // With two or fewer threads, both parts run here in order, and the first failure stops the
  // second.
  if (GetThreadCount() <= 2) {
    for (int part = 0; part < 2; ++part) {
      SubPrepareAlignFreeMT sub(mpParms, part);
      const int res = sub.Run();
      if (res != 0) {
        RIR_LOG(1) << "AlignPointCloud: SubPrepareAlignFreeMT Run failed " << res;
        return res;
      }
    }
    return 0;
  }
  ThreadPool pool;
  // The parts report back only through mpParms->failed, because the pool's per-task results are
  // not read.
  if (pool.Init(2) != 2) {
    RIR_LOG(1) << "AlignPointCloud: ThreadPool Init failed ";
    return -3;
  }
  for (int part = 0; part < 2; ++part) {
    const int res = pool.InsertTask(new SubPrepareAlignFreeMT(mpParms, part));
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloud: ThreadPool InsertTask failed " << res;
      // This waits for a part that was already inserted before returning its failure.
      pool.WaitUntilAllDone();
      return res;
    }
  }
  pool.WaitUntilAllDone();
  // failed is shared with the reference side, so a failure there also makes this return -3.
  return mpParms->failed ? -3 : 0;
}

int SubPrepareAlignFreeMT::Run() {
  AlignNoMarkInfo& info = mpParms->fromInfo;
  const IPointCloud* cloud = info.simplifiedCloud;
  int res = 0;
  if (part == 0) {
    // Part 0 does nothing when the cache already holds sample ids.
    if (!info.sampleIds.empty()) return 0;
    PointCloudPointList list(cloud);
    // At most 1000 ids are sampled, and fewer for a smaller working cloud.
    const int c = std::min(cloud->GetPointCount(), 1000);
    res = mpParms->hasNormalInfo
              ? SamplePointCloud::GeometrySample(&list, c, info.sampleIds, 0.3, 9, 0,
                                                 SAMPLE_QUALITY_HIGH, nullptr)
              : SamplePointCloud::UniformSample(&list, c, info.sampleIds, 0, SAMPLE_QUALITY_HIGH);
    if (res != 0) {
      // A partial sample is discarded so that the next run does not treat it as cached.
      info.sampleIds.clear();
      RIR_LOG(1) << "PrepareAlignFreeMT: GeometrySample failed " << res;
    }
  } else {
    if (info.fieldValues.empty()) {
      res = ComputeField(cloud, mpParms->lfshRadius, mpParms->hasNormalInfo, info);
      if (res != 0) {
        // A partial field is discarded for the same reason, and fieldDim is reset with it.
        info.fieldValues.clear();
        info.fieldDim = 0;
        RIR_LOG(1) << "PrepareAlignFreeMT: Calculate scale field failed " << res;
      }
    }
    // The triple base is built only when the field step succeeded or was already cached.
    if (res == 0) {
      res = ConstructTripleBase(*mpParms);
      if (res != 0) {
        RIR_LOG(1) << "PrepareAlignFreeMT: ConstructTripleBase failed " << res;
      }
    }
  }
  if (res != 0) mpParms->failed = true;
  return res;
}

}  // namespace RIR
