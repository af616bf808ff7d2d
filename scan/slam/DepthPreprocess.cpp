/*
 * Implements depth-frame preparation and fused-cloud clean-up as static steps over RIR geometry
 * calls. PreProcDepthData runs clip, boundary, normals, isolation, smoothing and sampling in that
 * order. The unorganised steps share one PointCloudInfo neighbour cache, which is cleared once a
 * deletion renumbers the points. The deleting helpers check the optional pixel list before
 * changing anything, then delete through detail::DeletePointsWithPixels so the list follows the
 * remaining points. Every failure passes through Fail, which writes the same text to the console
 * log and the geometry log and returns false.
 */
#include "scan/slam/DepthPreprocess.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SampleGrid.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/detail/PixelList.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/Constants.h"

namespace QN {

// Built at static initialisation; the anchor (-1, -1) puts it at the kernel's centre.
cv::Mat sErodeKernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5), cv::Point(-1, -1));

namespace {

// Clouds with more points than this get the flag set when grid normals are negated.
constexpr int kLargeCloud = 10000;
// Minimum number of live-frame feature samples; see the count formula in step 7.
constexpr int kMinFeatureSamples = 1024;

// A failed step: the console line and the same text in the geometry log.
template <typename... Args>
bool Fail(const char* format, Args... args) {
  // The text is formatted once so both logs carry the same message; the result is always false so
  // callers can return Fail(...).
  const std::string text = FormatText(format, args...);
  QN_LOG_ERROR("%s", text.c_str());
  RIR_LOG(1) << text;
  return false;
}

// True means refuse: a list was checked and does not fit n points. The check runs before any
// deletion, so a refused call leaves the cloud untouched.
bool RefuseShortPixelList(const char* step, const std::vector<int>* pixels, int n) {
  if (detail::PixelListFits(pixels, n)) return false;
  Fail("%s: pixel list holds %zu entries for %d points", step, pixels->size(), n);
  return true;
}

bool DeleteInStep(RIR::IPointCloud* cloud, const std::vector<int>& ids, std::vector<int>* pixels,
                  const char* error) {
  // An empty id list is a success that touches neither the cloud nor the list.
  if (ids.empty()) return true;
  if (detail::DeletePointsWithPixels(cloud, ids, pixels) != 0) return Fail("%s", error);
  return true;
}

// Maps the first `count` sampled cells to point ids through the grid, dropping any cells past
// count.
std::vector<int> CellIds(const RIR::IGridPointCloud* grid,
                         const std::vector<std::pair<int, int>>& cells, size_t count) {
  std::vector<int> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = grid->GetGridPointId(cells[i].first, cells[i].second);
  return ids;
}

}  // namespace

bool DepthPreprocess::PreProcDepthData(int frameId, RIR::PointCloud* cloud,
                                       std::vector<int>* sampleIndices, double* planeRatio,
                                       const RegDepthParams& params, bool global) {
  // 1. Range clip, in the camera's frame.
  if (params.needClip) {
    std::vector<int> outside;
    const std::vector<RIR::Vector3f>& coords = cloud->GetCoordList();
    // Squared radius, so there is no square root per point. A point is kept when nearZ <= z <=
    // farZ and x^2 + y^2 <= r^2. For example, with radius 2 the point (1.5, 1.5, z) gives 4.5 > 4
    // and is clipped.
    const double r2 = params.radius * params.radius;
    for (int i = 0; i < static_cast<int>(coords.size()); ++i) {
      const double x = coords[i][0], y = coords[i][1], z = coords[i][2];
      if (z < params.nearZ || z > params.farZ || x * x + y * y > r2) outside.push_back(i);
    }
    if (!outside.empty() && RIR::DeletePointCloudElements(cloud, outside, nullptr) != 0) {
      return Fail("PreProcDepthData %d: DeletePointCloudElements failed", frameId);
    }
  }
  // Read once after the clip, and used to choose the grid or unorganised branch in every later
  // step.
  const bool grid = cloud->HasGridTopology();

  // 2. Boundary.
  const int boundary = global ? params.globalDeleteBoundarySize : params.deleteBoundarySize;
  // Global frames use the global boundary width; no pixel list is kept here.
  if (boundary > 0 && !DeleteGridBoundary(cloud, static_cast<unsigned>(boundary), nullptr)) {
    return Fail("PreProcDepthData %d: DetectGridBoundary failed ", frameId);
  }

  // 3. Normals. One neighbour cache serves the unorganised steps below.
  RIR::PointCloudInfo info;
  if (cloud->HasNormal()) {
    // With normals present, grid clouds keep theirs, and unorganised clouds have them updated from
    // 16 neighbours, which also fills info.
    if (!grid && RIR::PointCloudNormal::Update(cloud, &info, 16) != 0) {
      return Fail("PreProcDepthData %d : CalculatePointCloudNormal failed ", frameId);
    }
  } else if (grid) {
    if (RIR::PointCloudNormal::ComputeGridNormal(cloud) != 0) {
      return Fail("PreProcDepthData %d : CalculateGridNormal failed ", frameId);
    }
    // Normals computed from the grid are negated to face the camera.
    RIRWrapper::InversePointCloudNormal(cloud, cloud->GetPointCount() > kLargeCloud);
  } else if (RIR::PointCloudNormal::Compute(cloud, &info, true, 16, nullptr) != 0) {
    return Fail("PreProcDepthData %d : CalculatePointCloudNormal failed ", frameId);
  }

  // 4. Isolated patches.
  const double rate = global ? params.globalIsolationRate : params.isolationRate;
  if (rate > 0.001) {
    const int before = cloud->GetPointCount();
    // DeleteIsolation already logs its own failures, so this just returns false.
    if (!DeleteIsolation(cloud, rate, nullptr)) return false;
    // Point ids changed: the cached neighbours no longer describe this cloud.
    if (cloud->GetPointCount() != before) info.Clear();
  }

  // 5. Geometric smoothing.
  const int geoPasses = global ? params.globalGeometrySmoothCount : params.geometrySmoothCount;
  const int geoSize = global ? params.globalGeometrySmoothRadius : params.geometrySmoothRadius;
  if (geoPasses > 0 && geoSize > 0) {
    if (grid) {
      // Caps each point's move at four times baseDensity; for example, a density of 0.5 allows
      // 2.0.
      const double maxMove = 4.0 * params.baseDensity;
      if (RIR::ConsolidateGrid::SmoothGridGeometry(cloud, geoSize, geoPasses, &maxMove) != 0) {
        return Fail("PreProcDepthData %d : SmoothGridGeometry failed ", frameId);
      }
    } else if (RIR::ConsolidatePointCloud::SmoothGeometry(
                   cloud, &info, geoSize, geoPasses, nullptr,
                   RIR::ConsolidatePointCloud::SMOOTH_PLANE_PROJECT, nullptr) != 0) {
      return Fail("PreProcDepthData %d : SmoothGeometry failed ", frameId);
    }
  }

  // 6. Normal smoothing.
  const int nPasses = global ? params.globalNormalSmoothCount : params.normalSmoothCount;
  const int nSize = global ? params.globalNormalSmoothRadius : params.normalSmoothRadius;
  if (nPasses > 0 && nSize > 0) {
    if (grid) {
      if (RIR::PointCloudNormal::SmoothGridNormal(cloud, nSize, nPasses) != 0) {
        return Fail("PreProcDepthData %d : SmoothGridNormal failed ", frameId);
      }
    } else if (RIR::PointCloudNormal::Smooth(cloud, &info, 0.5, nPasses, nSize, nullptr) != 0) {
      return Fail("PreProcDepthData %d : SmoothNormal failed ", frameId);
    }
  }

  // 7. Sampling.
  const int n = cloud->GetPointCount();
  if (!global) {
    if (sampleIndices != nullptr && params.preSampling > 0) {
      // count = min(n, max(1024, n / preSampling)) with integer division. n 200000 and preSampling
      // 50 give 4000. n 30000 gives 600, raised to 1024. n 800 gives 800, capped at all points.
      const int count = std::min(n, std::max(kMinFeatureSamples, n / params.preSampling));
      if (grid) {
        std::vector<std::pair<int, int>> cells;
        // Fewer cells than requested is a failure, so CellIds never reads past the cells returned.
        if (RIR::SampleGrid::GeometrySample(cloud, count, 0.1, &cells, planeRatio) != 0 ||
            static_cast<int>(cells.size()) < count) {
          return Fail("PreProcDepthData %d : GeometrySample failed ", frameId);
        }
        *sampleIndices = CellIds(cloud, cells, static_cast<size_t>(count));
      } else if (RIR::FastGeometrySample(cloud, count, *sampleIndices, 200, 0.3, 9, false,
                                         RIR::SAMPLE_QUALITY_NORMAL, planeRatio) != 0) {
        return Fail("PreProcDepthData %d : FastGeometrySample failed ", frameId);
      }
    }
  } else if (params.maxPointCount >= 1 && n > params.maxPointCount) {
    // Ids to retain; a maxPointCount below 1 never reaches this branch.
    std::vector<int> keep;
    if (grid) {
      std::vector<std::pair<int, int>> cells;
      if (RIR::SampleGrid::UniformSample(cloud, params.maxPointCount, &cells) != 0 ||
          static_cast<int>(cells.size()) < params.maxPointCount) {
        return Fail("PreProcDepthData %d : SampleGrid::UniformSample failed", frameId);
      }
      keep = CellIds(cloud, cells, static_cast<size_t>(params.maxPointCount));
    } else {
      // A point-list view over the cloud for the unorganised sampler.
      const RIR::PointCloudPointList list(cloud);
      if (RIR::SamplePointCloud::UniformSample(&list, params.maxPointCount, keep, 0,
                                               RIR::SAMPLE_QUALITY_HIGH) != 0) {
        return Fail("PreProcDepthData %d : SamplePointCloud::UniformSample failed", frameId);
      }
    }
    // Everything not in keep is deleted, leaving maxPointCount points.
    if (RIR::KeepPointCloudElements(cloud, keep, nullptr) != 0) {
      return Fail("PreProcDepthData %d : KeepPointCloudElements failed ", frameId);
    }
  }
  return true;
}

bool DepthPreprocess::DeleteGridBoundary(RIR::IGridPointCloud* cloud, unsigned width,
                                         std::vector<int>* pixels) {
  // Width 0 returns before the list check, so even a mismatched list passes.
  if (width == 0) return true;
  if (RefuseShortPixelList("DeleteGridBoundary", pixels, cloud->GetPointCount())) return false;
  std::vector<int> ids;
  if (RIR::DetectGridBoundary(cloud, static_cast<int>(width), ids) != 0) {
    return Fail("DeleteGridBoundary failed ");
  }
  return DeleteInStep(cloud, ids, pixels, "DeletePointCloudElements failed ");
}

bool DepthPreprocess::DeleteIsolation(RIR::IGridPointCloud* cloud, double rate,
                                      std::vector<int>* pixels) {
  if (RefuseShortPixelList("DeleteIsolation", pixels, cloud->GetPointCount())) return false;
  std::vector<double> isolation;
  // Isolation per point, using a 90-degree normal angle for region growth.
  if (RIR::ConsolidateGrid::CalculateGridIsolation(cloud, &isolation, 90 * ONE_RADIAN) != 0) {
    return Fail("CalculateGridIsolation failed ");
  }
  std::vector<int> ids;
  for (int i = 0; i < static_cast<int>(isolation.size()); ++i) {
    // Strict comparison: a point whose isolation equals rate stays.
    if (rate > isolation[i]) ids.push_back(i);
  }
  return DeleteInStep(cloud, ids, pixels, "Isolation DeletePointCloudElements failed ");
}

bool DepthPreprocess::FilterNormalViewAngle(RIR::PointCloud* cloud, double maxAngle,
                                            std::vector<int>* pixels) {
  const int n = cloud->GetPointCount();
  if (RefuseShortPixelList("FilterNormalViewAngle", pixels, n)) return false;
  // Without normals there is nothing to judge, so the call succeeds with the cloud unchanged; the
  // list was checked first.
  if (!cloud->HasNormal()) return true;
  // For maxAngle 60, threshold = cos 60 degrees = 0.5, and a point stays when facing >= 0.5.
  const float threshold = static_cast<float>(std::cos(maxAngle * ONE_RADIAN));
  const std::vector<RIR::Vector3f>& coords = cloud->GetCoordList();
  const std::vector<RIR::Vector3f>& normals = cloud->GetNormalList();
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    float v[3] = {coords[i][0], coords[i][1], coords[i][2]};
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A point at the origin is not normalised, so facing is near 0 and it is deleted for any
    // maxAngle below 90.
    if (len > 1e-10f) {
      for (float& c : v) c /= len;
    }
    // Negated because the ray from the camera points toward the point, away from the camera. A
    // normal turned toward the camera gives facing near 1.
    const float facing = -(normals[i][0] * v[0] + normals[i][1] * v[1] + normals[i][2] * v[2]);
    if (threshold > facing) ids.push_back(i);
  }
  return DeleteInStep(cloud, ids, pixels, "Isolation DeletePointCloudElements failed ");
}

bool DepthPreprocess::PostProcPointCloud(RIR::PointCloud* cloud, float density,
                                         float isolationRatio, float overlapDistance,
                                         int smoothNeighborCount, int smoothIterationCount,
                                         bool magicSmooth) {
  if (cloud == nullptr) return false;
  if (isolationRatio > 1e-5f &&
      !RIRWrapper::RemoveIsolation(cloud, nullptr, nullptr, isolationRatio, 20, 90)) {
    return false;
  }
  if (overlapDistance > 1e-5f && !RIRWrapper::RemoveOverlap(cloud, overlapDistance, density)) {
    return false;
  }
  if (smoothNeighborCount > 0 && smoothIterationCount > 0) {
    RIR::PointCloudInfo info;
    // Bilateral smoothing with its own fresh neighbour cache.
    const int code = RIR::ConsolidatePointCloud::SmoothGeometry(
        cloud, &info, smoothNeighborCount, smoothIterationCount, nullptr,
        RIR::ConsolidatePointCloud::SMOOTH_BILATERAL, nullptr);
    if (code != 0) return Fail("ConsolidatePointCloud::SmoothGeometry failed %d", code);
  }
  // Runs after the other steps, on the already cleaned cloud.
  if (magicSmooth) {
    const int code = RIR::SmoothPointCloudGeometry(cloud, nullptr, 9, 25, 10, 1, 1.0);
    if (code != 0) return Fail("ConsolidatePointCloud::SmoothGeometry failed %d", code);
  }
  return true;
}

void DepthPreprocess::SetDepthErodeInfo(int shape, int size) {
  // Replaces the module kernel; every later erosion uses the new one.
  sErodeKernel = cv::getStructuringElement(shape, cv::Size(size, size), cv::Point(-1, -1));
}

int DepthPreprocess::GetThreadCount(int reserved, int /*unused*/) {
  // For example, 8 CPUs with reserved 10 clamps to 1 thread, and 8 with reserved 2 gives 6.
  return std::max(1, RIRWrapper::sCPUCount - reserved);
}

}  // namespace QN
