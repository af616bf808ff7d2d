// The facade's point-cloud utilities: small computations done here rather than by one
// geometry operation.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/foundation/EigenSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/detail/PixelList.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

// Negates normals that lie near the x-y plane and point away from the origin, that is, normals
// with |z| below limit whose dot product with the point's position is positive. Example: with
// limit 0.3, point (1, 0, 1) and normal (1, 0, 0.1), the dot product is 1.1 and 0.1 < 0.3, so the
// normal becomes (-1, 0, -0.1). A null cloud or one without normals returns false.
bool RIRWrapper::RedirectDeepImageNormal(RIR::PointCloud* cloud, float limit, bool /*largeCloud*/) {
  if (cloud == nullptr || !cloud->HasNormal()) return false;
  const std::vector<RIR::Vector3f>& coords = cloud->GetCoordList();
  const std::vector<RIR::Vector3f>& normals = cloud->GetNormalList();
  const int n = cloud->GetPointCount();
  for (int j = 0; j < n; ++j) {
    const RIR::Vector3f& p = coords[j];
    const RIR::Vector3f& nj = normals[j];
    const float facing = p.x * nj.x + p.y * nj.y + p.z * nj.z;
    if (std::fabs(nj.z) < limit && facing > 0.0f) cloud->SetPointNormal(j, (-nj).ToVector3());
  }
  return true;
}

// Takes each point's mean distance to its kk − 1 nearest other points, with kk being k clamped to
// the point count, and returns the lower median of those means over all points.
bool RIRWrapper::CalculatePointCloudDensity(const RIR::IPointCloud* cloud, int k, double& density) {
  const int n = cloud != nullptr ? cloud->GetPointCount() : 0;
  // k counts the point itself: k < 2 or a single point leaves nothing to average over.
  if (k < 2 || n < 2) {
    QN_LOG_ERROR("CalculatePointCloudDensity: %d points with k = %d leave no neighbour", n, k);
    return false;
  }
  const RIR::PointCloudPointList list(cloud);
  RIR::NNQuery query;
  if (query.Init(&list, nullptr) != 0) return false;
  const int kk = std::min(k, n);
  // The query's parallel pass over its own points: the per-point kd-tree searches of the
  // geometry kit's density ran on one thread and took twice Open3D's time on 300,000 points.
  std::vector<double> means(static_cast<size_t>(n));
  const int found = query.FindKNNOfTreePoints(
      kk, nullptr, [&](const int* points, int count, const int*, const double* sqDists) {
        for (int b = 0; b < count; ++b) {
          double sum = 0;
          // The query gives squared distances, so each is square-rooted. Entry 0 of each point's
          // block is the point itself and is skipped.
          for (int j = 1; j < kk; ++j) sum += std::sqrt(sqDists[b * kk + j]);
          means[points[b]] = sum / (kk - 1);
        }
        return 0;
      });
  if (found != 0) return false;
  // The lower median: index ceil(n / 2) - 1.
  const auto middle = means.begin() + ((n + 1) / 2 - 1);
  std::nth_element(means.begin(), middle, means.end());
  density = *middle;
  return true;
}

// Builds a covariance from the offsets between each point and its kk nearest points (k clamped to
// the point count), and the solver's eigenvector 0 becomes that point's normal. A null cloud, k ≤
// 0 or an empty cloud returns false.
bool RIRWrapper::CalculatePointCloudNormal(RIR::PointCloud* cloud, int k) {
  if (cloud == nullptr || k <= 0 || cloud->GetPointCount() == 0) return false;
  const int n = cloud->GetPointCount();
  const RIR::PointCloudPointList list(cloud);
  RIR::NNQuery query;
  if (query.Init(&list, nullptr) != 0) return false;
  const int kk = std::min(k, n);
  const double* coords = query.GetCoords();

  // Solved in parallel into a side list, then applied in point order so that a failed
  // solution stops at that point as a plain loop would.
  std::vector<RIR::Vector3> solved(static_cast<size_t>(n));
  std::vector<int> codes(static_cast<size_t>(n), 0);
  const int found = query.FindKNNOfTreePoints(
      kk, nullptr, [&](const int* points, int count, const int* ids, const double*) {
        RIR::SelfAdjointEigenSolver solver;
        std::vector<double> v;
        for (int b = 0; b < count; ++b) {
          const int i = points[b];
          const double* p = coords + 3 * i;
          RIR::GeneralMatrix3 c;
          for (int j = 0; j < kk; ++j) {
            const double* q = coords + 3 * ids[b * kk + j];
            c.AddWeightMatrix(1.0, RIR::Vector3(q[0] - p[0], q[1] - p[1], q[2] - p[2]));
          }
          codes[i] = solver.Compute(c);
          if (codes[i] == 0) codes[i] = solver.GetEigenVector(0, v);
          if (codes[i] == 0) solved[i] = RIR::Vector3(v[0], v[1], v[2]);
        }
        return 0;
      });
  if (found != 0) return false;

  // The flag is set before any normal is written, so after a failed point the normals before it
  // are already replaced and the ones after it are not.
  cloud->SetHasNormal(true);
  for (int i = 0; i < n; ++i) {
    if (codes[i] != 0) {
      RIR::LogSystem::WriteLine("EigenSolver Compute failed " + std::to_string(codes[i]));
      return false;
    }
    cloud->SetPointNormal(i, solved[i]);
  }
  return true;
}

// A null or empty cloud returns the start values, which form a box with lo above hi.
std::vector<RIR::Vector3> RIRWrapper::CalcPointCloudBox(RIR::IPointCloud* cloud) {
  constexpr double kStart = 999999999999.0;
  RIR::Vector3 lo(kStart, kStart, kStart);
  RIR::Vector3 hi(-kStart, -kStart, -kStart);
  if (cloud != nullptr && cloud->GetPointCount() > 0) {
    const RIR::PointCloudPointList list(cloud);
    RIR::CalculatePointListBoundingBox(&list, nullptr, lo, hi);
  }
  return {lo, hi};
}

// Returns the mean of the coordinates, summed in double. An empty or null cloud is logged and
// gives the origin.
RIR::Vector3 RIRWrapper::CalcPointCloudMedian(RIR::IPointCloud* cloud) {
  const int n = cloud != nullptr ? cloud->GetPointCount() : 0;
  if (n == 0) {
    QN_LOG_ERROR("CalcPointCloudMedian: the cloud has no points");
    return RIR::Vector3(0, 0, 0);
  }
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const RIR::Vector3 p = cloud->GetPointCoord(i);
    for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  return RIR::Vector3(sum[0] / n, sum[1] / n, sum[2] / n);
}

// Deletes every point whose y is strictly below height, together with its entry in pixels. A point
// at exactly height stays. A null or empty cloud, or one with no point below, returns true
// unchanged.
bool RIRWrapper::ClipPointCloudByY(float height, RIR::IPointCloud* cloud,
                                   std::vector<int>* pixels) {
  const int n = cloud != nullptr ? cloud->GetPointCount() : 0;
  if (n == 0) return true;
  if (!detail::PixelListFits(pixels, n)) {
    QN_LOG_ERROR("ClipPointCloudByY: pixel list holds %zu entries for %d points", pixels->size(),
                 n);
    return false;
  }
  const double limit = height;
  std::vector<int> below;
  for (int i = 0; i < n; ++i) {
    if (cloud->GetPointCoord(i)[1] < limit) below.push_back(i);
  }
  if (below.empty()) return true;
  return detail::DeletePointsWithPixels(cloud, below, pixels) == 0;
}

// Writes the rows with commas between values and ';' after each row, the last one included. The
// identity matrix gives matrix:{1,0,0,0;0,1,0,0;0,0,1,0;0,0,0,1;}.
std::string RIRWrapper::Serialize(const RIR::Matrix4x4& matrix) {
  std::ostringstream text;
  text << "matrix:{";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) text << (c > 0 ? "," : "") << matrix.GetValue(r, c);
    text << ';';
  }
  text << '}';
  return text.str();
}

}  // namespace QN
