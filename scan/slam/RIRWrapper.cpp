/*
 * Implements the static facade's point-cloud steps. Each call hands its arguments, with fixed
 * parameters, to one or a few geometry routines and turns their nonzero codes into false, often
 * with a log line. LazyInit sets the geometry thread count from the processors this process may
 * use and resets progress; SetProgress stores the stage code and restarts the geometry progress.
 * Sampling and isolation removal keep an optional pixel list, two ints per point, aligned with the
 * cloud through the PixelList helpers. Registration steps chain coarse alignment, ICP and global
 * registration, composing each correction onto the start pose.
 */
#include "scan/slam/RIRWrapper.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>


#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SampleGrid.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/depthseq/SumPointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/slam/detail/PixelList.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/Constants.h"

namespace QN {

bool RIRWrapper::bInit = false;
int RIRWrapper::sCPUCount = 1;
int RIRWrapper::sDumpCount = 0;
std::atomic<RIRWrapper::ProgressCode> RIRWrapper::sProgress{0};

namespace {

// Point count above which transforms take the parallel path and normal flipping is told the cloud
// is large.
constexpr int kLargeCloud = 10000;

using detail::TimingLine;

// Grid point ids of the chosen cells, in order.
std::vector<int> CellIds(const RIR::PointCloud* grid,
                         const std::vector<std::pair<int, int>>& cells) {
  std::vector<int> ids;
  ids.reserve(cells.size());
  // Each cell maps to one grid point id, so the ids keep the sampler's cell order.
  for (const auto& c : cells) ids.push_back(grid->GetGridPointId(c.first, c.second));
  return ids;
}

// Mode 2 without grid: a voxel edge giving a cell count at or below the target and within
// 10 % of it. Cell counts of a surface fall with the square of the edge, so each try rescales
// the edge by the square root of count / target.
bool VoxelSample(const RIR::PointCloudPointList& list, int target, std::vector<int>& ids) {
  const int n = list.GetPointCount();
  double density = 0.0;
  if (RIR::CalculatePointListDensity(&list, 2, density) != 0 || !(density > 0.0)) return false;
  // Density is point spacing, so spreading n points over target cells scales it by sqrt(n /
  // target). For example, density 0.5 with 40000 points and target 10000 gives an edge of 1.0.
  double edge = density * std::sqrt(static_cast<double>(n) / target);
  std::vector<int> best;
  std::vector<int> cells;
  // Example: target 10000 and 12000 cells give the factor sqrt(12000 / 9500), about 1.12. That
  // cuts the count by about 1.26, to near 9500.
  for (int attempt = 0; attempt < 8; ++attempt) {
    cells.clear();
    if (RIR::SamplePointCloud::GridSample(&list, edge, cells) != 0) return false;
    const int count = static_cast<int>(cells.size());
    // Keeps the largest fitting result seen; it is what is returned when no try lands in the band.
    if (count <= target && count > static_cast<int>(best.size())) best = cells;
    // The accepted band is [0.9 x target, target]; target 10000 accepts 9000 to 10000 cells.
    if (count <= target && count >= 0.9 * target) break;
    // An empty grid would make the rescale factor zero, so the search gives up.
    if (count == 0) return false;
    // Aim at 95 % of the target, the middle of the accepted band.
    edge *= std::sqrt(static_cast<double>(count) / (0.95 * target));
  }
  // False when every try gave more cells than the target.
  if (best.empty()) return false;
  ids = std::move(best);
  return true;
}

// The processors this process may run on: pinned to two of eight cores, eight workers per
// step took turns on two cores (the post-scan steps' pools are sized by this count).
int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors the scheduler lets this process use. Without it
  // the hardware count is taken, at least 1 because hardware_concurrency may report 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

bool RIRWrapper::LazyInit(const char* logFileName) {
  // Later calls return at once, so a later call's log name is ignored.
  if (bInit) return true;
  QN_LOG_INFO("LazyInit");
  if (logFileName != nullptr && logFileName[0] != '\0') {
    RIR::LogSystem::SetLogFileName(logFileName);
  }
  sCPUCount = UsableCpuCount();
  QN_LOG_INFO("num_procs = %d", sCPUCount);
  // Geometry worker pools are sized by this count, so it is set before any step runs.
  RIR::SetThreadCount(sCPUCount);
  SetProgress(0);
  bInit = true;
  return true;
}

void RIRWrapper::SetProgress(ProgressCode code) {
  sProgress = code;
  // Restarting the geometry progress makes the new stage count from its own start, not from where
  // the previous stage's work left off.
  RIR::ResetApiProgress();
}

void RIRWrapper::TransformPointCloud(RIR::IPointCloud* cloud, const RIR::Matrix4x4* transform) {
  const int n = cloud->GetPointCount();
  // Points take the full transform; normals take only its rotation, so the translation never
  // shifts them.
  for (int i = 0; i < n; ++i)
    cloud->SetPointCoord(i, transform->TransformPoint(cloud->GetPointCoord(i)));
  if (!cloud->HasNormal()) return;
  for (int i = 0; i < n; ++i)
    cloud->SetPointNormal(i, transform->RotateVector(cloud->GetPointNormal(i)));
}

void RIRWrapper::TransformPointCloudEx(RIR::PointCloud* cloud, const RIR::Matrix4x4* transform) {
  // The flag asks for the parallel path only above kLargeCloud points.
  ModelProcess::Transform(cloud, transform, cloud->GetPointCount() > kLargeCloud);
}

bool RIRWrapper::SamplePointCloud(unsigned targetCount, int mode, const RIR::PointCloud* source,
                                  RIR::PointCloud* destination, const std::vector<int>* srcPixels,
                                  std::vector<int>* dstPixels) {
  const int n = source->GetPointCount();
  // Pixels follow only when both lists are given; one list alone is ignored.
  const bool withPixels = srcPixels != nullptr && dstPixels != nullptr;
  // Checked before anything is written, so a mismatched list leaves the destination blank.
  if (withPixels && !detail::PixelListFits(srcPixels, n)) {
    QN_LOG_ERROR("SamplePointCloud: pixel list holds %zu entries for %d points", srcPixels->size(),
                 n);
    return false;
  }
  // Counts beyond int cannot be met by any cloud: the whole cloud is taken.
  const int target = static_cast<int>(std::min<unsigned>(targetCount, 0x7fffffffu));
  std::vector<int> ids;
  // A source no larger than the target skips sampling and takes every id in order.
  if (n > target) {
    if (source->HasGridTopology()) {
      std::vector<std::pair<int, int>> cells;
      if (mode == 1) {
        double planeRatio = 0.0;
        if (RIR::SampleGrid::GeometrySample(source, target, 0.1, &cells, &planeRatio) != 0) {
          QN_LOG_ERROR("GeometrySample failed ");
          return false;
        }
      } else if (RIR::SampleGrid::UniformSample(source, target, &cells) != 0) {
        return false;
      }
      // Fewer cells than asked is an error; extra cells are cut to the target, keeping the first
      // ones.
      if (static_cast<int>(cells.size()) < target) {
        QN_LOG_ERROR("SamplePointCloud: grid sample gave %zu of %d cells", cells.size(), target);
        return false;
      }
      cells.resize(target);
      ids = CellIds(source, cells);
    } else {
      const RIR::PointCloudPointList list(source);
      int code = 0;
      if (mode == 2) {
        // -3 marks a failed voxel search; any nonzero code returns false below.
        code = VoxelSample(list, target, ids) ? 0 : -3;
      } else if (mode == 1) {
        double planeRatio = 0.0;
        code = RIR::SamplePointCloud::GeometrySample(&list, target, ids, 0.1, 9, 0,
                                                     RIR::SAMPLE_QUALITY_HIGH, &planeRatio);
      } else {
        code =
            RIR::SamplePointCloud::UniformSample(&list, target, ids, 0, RIR::SAMPLE_QUALITY_HIGH);
      }
      if (code != 0) return false;
    }
  } else {
    ids.resize(n);
    for (int i = 0; i < n; ++i) ids[i] = i;
  }

  // k caps the copy at the target whatever the sampler returned.
  const int k = std::min(static_cast<int>(ids.size()), target);
  destination->ReservePoint(k);
  for (int i = 0; i < k; ++i) destination->InsertPoint(source->GetPointCoord(ids[i]));
  if (source->HasNormal()) {
    destination->SetHasNormal(true);
    // Normals and colours are set by index after insertion, so index i matches the i-th inserted
    // point.
    for (int i = 0; i < k; ++i) destination->SetPointNormal(i, source->GetPointNormal(ids[i]));
  }
  if (source->HasColor()) {
    destination->SetHasColor(true);
    for (int i = 0; i < k; ++i) destination->SetPointColor(i, source->GetPointColor(ids[i]));
  }
  if (withPixels) {
    // Pairs are appended after any entries dstPixels already holds. For example, ids {4, 9} append
    // source entries 8, 9, 18 and 19.
    dstPixels->reserve(dstPixels->size() + 2 * static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
      dstPixels->push_back((*srcPixels)[2 * ids[i]]);
      dstPixels->push_back((*srcPixels)[2 * ids[i] + 1]);
    }
  }
  // An empty id list, as from an empty source, gives false with nothing copied.
  return !ids.empty();
}

void RIRWrapper::InversePointCloudNormal(RIR::PointCloud* cloud, bool /*largeCloud*/) {
  // The cloud's own flip negates the stored normals in one pass (a point-by-point rewrite
  // through the checked setter cost about 1 ms per 200,000 points).
  cloud->FlipNormal();
}

bool RIRWrapper::CalcPointCloudNormal(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                      bool orientToCamera, bool invert) {
  // Existing normals are kept as they are, and invert is not applied to them.
  if (cloud->HasNormal()) return true;
  if (!cloud->HasGridTopology()) {
    // Unorganised clouds never take invert; their orientation comes only from orientToCamera.
    return RIR::PointCloudNormal::Compute(cloud, info, orientToCamera, 9, nullptr) == 0;
  }
  if (RIR::PointCloudNormal::ComputeGridNormal(cloud) != 0) return false;
  if (invert) InversePointCloudNormal(cloud, cloud->GetPointCount() > kLargeCloud);
  return true;
}

bool RIRWrapper::RemoveIsolation(RIR::IPointCloud* cloud, RIR::PointCloudInfo* info,
                                 std::vector<int>* pixels, float threshold, int neighbourCount,
                                 int angleDegrees) {
  const int n = cloud->GetPointCount();
  // Checked before the isolation pass, so a mismatch leaves both cloud and list untouched.
  if (!detail::PixelListFits(pixels, n)) {
    QN_LOG_ERROR("RemoveIsolation: pixel list holds %zu entries for %d points", pixels->size(), n);
    return false;
  }
  std::vector<double> isolation;
  if (RIR::ConsolidatePointCloud::CalculateIsolation(cloud, info, &isolation, neighbourCount,
                                                     nullptr, angleDegrees * ONE_RADIAN,
                                                     nullptr) != 0) {
    return false;
  }
  std::vector<int> remove;
  for (int i = 0; i < static_cast<int>(isolation.size()); ++i) {
    // The comparison is strict, so a point exactly at the threshold stays.
    if (isolation[i] < static_cast<double>(threshold)) remove.push_back(i);
  }
  // With nothing to delete the call succeeds without touching the cloud.
  if (remove.empty()) return true;
  return detail::DeletePointsWithPixels(cloud, remove, pixels) == 0;
}

bool RIRWrapper::RemoveOverlap(RIR::IPointCloud* cloud, float distanceFactor, double density) {
  // A density of at most 1e-6 counts as not given and is measured here from 2 neighbours.
  if (density <= 1e-6) {
    const RIR::PointCloudPointList list(cloud);
    if (RIR::CalculatePointListDensity(&list, 2, density) != 0) return false;
  }
  std::vector<int> overlap;
  // The overlap distance scales with spacing: factor 0.5 at density 0.2 gives 0.1.
  if (RIR::ConsolidatePointCloud::DetectOverlap(
          cloud, static_cast<double>(distanceFactor) * density, overlap) != 0) {
    return false;
  }
  // This deletion carries no pixel list; only the cloud shrinks.
  return RIR::DeletePointCloudElements(cloud, overlap, nullptr) == 0;
}

bool RIRWrapper::CalcPointCloudDensity(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                       double& density, int neighbourCount) {
  // Grid clouds use their grid spacing, so neighbourCount and info are read only for unorganised
  // clouds.
  if (cloud->HasGridTopology()) {
    if (RIR::CalculateGridDensity(cloud, density) != 0) {
      // The grid failure also goes to the console, flushed so it shows at once.
      std::printf(" CalculateGridDensity failed\n");
      std::fflush(stdout);
      QN_LOG_ERROR(" CalculatePointCloudDensity failed");
      return false;
    }
  } else if (RIR::CalculatePointCloudDensity(cloud, info, neighbourCount, density, nullptr) != 0) {
    QN_LOG_ERROR(" CalculatePointCloudDensity failed");
    return false;
  }
  return true;
}

// One percent of the points, at least 512 and never more than n. So 200000 gives 2000, 30000 gives
// 512 and 300 gives 300.
int RIRWrapper::ICPGridSampleCount(int n) { return std::min(n, std::max(512, n / 100)); }

bool RIRWrapper::ICPGridFast(RIR::PointCloud* reference, RIR::PointCloudInfo* referenceInfo,
                             RIR::PointCloud* grid, RIR::PointCloudInfo* gridInfo,
                             RIR::Matrix4x4* startTransform, RIR::Matrix4x4* result) {
  double clock = RIR::Profiler::GetTime();
  const int n = grid->GetPointCount();
  const int sampleCount = ICPGridSampleCount(n);
  std::vector<std::pair<int, int>> cells;
  // The plane ratio is not wanted here, so null is passed for it.
  if (RIR::SampleGrid::GeometrySample(grid, sampleCount, 0.1, &cells, nullptr) != 0) {
    QN_LOG_ERROR("GeometrySample failed");
    return false;
  }
  const std::vector<int> sample = CellIds(grid, cells);
  TimingLine("|--GeometrySample", clock);

  double density = 0.0;
  if (RIR::CalculateGridDensity(grid, density) != 0) {
    QN_LOG_ERROR("CalculateGridDensity failed");
    return false;
  }
  TimingLine("|--CalculateGridDensity", clock);

  RIR::RegistratePointCloud::ICPParm parm;
  // The match distance tolerance is the grid's own measured spacing.
  parm.distanceTol = density;
  parm.maxTryCount = 2;
  parm.maxDistTolCount = 5.0;
  // Point-to-plane energy uses normals, hence hasNormalInfo.
  parm.hasNormalInfo = true;
  parm.regEnergy = RIR::RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
  // Points at the local sample, which lives until ICPRegistrate returns.
  parm.fromSampleIndex = &sample;
  parm.pointWeights = nullptr;
  if (RIR::RegistratePointCloud::ICPRegistrate(reference, referenceInfo, grid, gridInfo, result,
                                               startTransform, &parm, nullptr) != 0) {
    QN_LOG_ERROR("ICPRegistrate failed");
    return false;
  }
  TimingLine("|--ICPRegistrate", clock);
  return true;
}

bool RIRWrapper::Merge2PointCloud(RIR::PointCloud* a, RIR::PointCloud* b, RIR::PointCloud* result) {
  // Cloud a keeps the identity start pose and anchors the result frame; only b's start is
  // estimated.
  std::vector<RIR::IPointCloud*> clouds = {a, b};
  std::vector<RIR::Matrix4x4> start(2);
  start[0].InitIdentityTransform();
  start[1].InitIdentityTransform();
  std::vector<RIR::Matrix4x4> poses(2);

  // Coarse alignment writes b's start pose into start[1].
  int code = RIR::RegistratePointCloud::AlignPointCloud(a, nullptr, b, nullptr, &start[1], nullptr,
                                                        nullptr);
  if (code != 0) {
    QN_LOG_ERROR("AlignPointCloud failed  %d", code);
    return false;
  }
  // The refinement is best effort: the global registration below starts from whatever it
  // leaves, so its code is not checked. ICP returns a correction applied on the left of the
  // start pose (refined pose = refine x start).
  RIR::Matrix4x4 refine;
  refine.InitIdentityTransform();
  RIR::RegistratePointCloud::ICPRegistrate(a, nullptr, b, nullptr, &refine, &start[1], nullptr,
                                           nullptr);
  start[1] = refine * start[1];

  // Global registration turns the two starts into the final poses, which the sum then applies.
  code = RIR::RegistratePointCloud::GlobalRegistrate(&clouds, nullptr, &poses, &start, nullptr,
                                                     nullptr);
  if (code != 0) {
    QN_LOG_ERROR("GlobalRegistrate failed  %d", code);
    return false;
  }
  // Sums both clouds, each under its pose from the global step, into result.
  code = RIR::SumPointCloudList(&clouds, &poses, nullptr, true, result, nullptr, nullptr);
  if (code != 0) {
    QN_LOG_ERROR("SumPointCloudList failed  %d", code);
    return false;
  }
  return true;
}

int RIRWrapper::Dump() {
  // The count is returned before it is incremented, so the first call gives 0.
  RIR::SetDumpOnce(true);
  return sDumpCount++;
}

}  // namespace QN
