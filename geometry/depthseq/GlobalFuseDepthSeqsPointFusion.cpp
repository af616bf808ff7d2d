// Point fusion of the global fusion: the result of FusePointCloudList without its kd-tree.
// The ball of half a voxel diagonal around a point reaches only the point's cell of a grid of
// voxel size and the 26 cells around it, so a grid over the merged points replaces the tree
// (and its double copy of every point) at the same claims.

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/cloud/SimplifyPointCloud.h"
#include "geometry/depthseq/GlobalFuseDepthSeqsInternal.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace RIR {
namespace globalfuse {

namespace {

// Points of the merged cloud bucketed by grid cell (cell size = voxel size).
class CellGrid {
 public:
  // False when a cell index leaves the packed key range (the caller then uses the tree).
  bool Build(const std::vector<Vector3f>& pts, const Vector3& origin, double cell) {
    mOrigin = origin;
    mCell = cell;
    const size_t n = pts.size();
    std::vector<uint32_t> cellOf(n);
    mCells.reserve(n / 8 + 16);
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < n; ++i) {
      uint64_t key;
      if (!Key(Vector3(pts[i].x, pts[i].y, pts[i].z), 0, 0, 0, key)) return false;
      auto it = mCells.emplace(key, static_cast<uint32_t>(counts.size())).first;
      if (it->second == counts.size()) counts.push_back(0);
      cellOf[i] = it->second;
      ++counts[it->second];
    }
    mStart.assign(counts.size() + 1, 0);
    for (size_t c = 0; c < counts.size(); ++c) mStart[c + 1] = mStart[c] + counts[c];
    mIds.resize(n);
    std::vector<uint32_t> fill(mStart.begin(), mStart.end() - 1);
    // Ascending ids within a cell.
    for (size_t i = 0; i < n; ++i) mIds[fill[cellOf[i]]++] = static_cast<uint32_t>(i);
    return true;
  }

  // Calls f(id) for every point of the 27 cells around p.
  template <typename F>
  bool ForNeighbourCells(const Vector3& p, F&& f) const {
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          uint64_t key;
          if (!Key(p, dx, dy, dz, key)) return false;
          auto it = mCells.find(key);
          if (it == mCells.end()) continue;
          for (uint32_t k = mStart[it->second]; k < mStart[it->second + 1]; ++k) f(mIds[k]);
        }
    return true;
  }

 private:
  static constexpr int64_t kHalf = int64_t(1) << 20;

  bool Key(const Vector3& p, int dx, int dy, int dz, uint64_t& key) const {
    const double c[3] = {(p.x - mOrigin.x) / mCell, (p.y - mOrigin.y) / mCell,
                         (p.z - mOrigin.z) / mCell};
    const int d[3] = {dx, dy, dz};
    key = 0;
    for (int a = 0; a < 3; ++a) {
      if (!(c[a] > -kHalf + 2 && c[a] < kHalf - 2)) return false;
      const int64_t v = static_cast<int64_t>(std::floor(c[a])) + d[a] + kHalf;
      key = (key << 21) | static_cast<uint64_t>(v);
    }
    return true;
  }

  Vector3 mOrigin;
  double mCell = 1;
  std::unordered_map<uint64_t, uint32_t> mCells;
  std::vector<uint32_t> mStart, mIds;
};

// BallSampling of the merged cloud around the voxel centres; null when the grid cannot hold
// the data.
PointCloud* GridBallSampling(const PointCloud& merged, const PointCloud& voxels,
                             const Vector3& origin, double density) {
  const double radius = density * 0.5 * 1.7320508075688772;
  const double sqRadius = radius * radius;
  const std::vector<Vector3f>& pts = merged.GetCoordList();
  CellGrid grid;
  if (!grid.Build(pts, origin, density)) return nullptr;
  const bool hasNormal = voxels.HasNormal();
  const bool hasColor = voxels.HasColor();
  std::vector<char> claimed(pts.size(), 0);
  std::unique_ptr<PointCloud> out(new PointCloud());
  std::vector<Vector3> normals, colors;
  std::vector<uint32_t> found;
  const int r = voxels.GetPointCount();
  for (int j = 0; j < r; ++j) {
    const Vector3 centre = voxels.GetPointCoord(j);
    found.clear();
    const bool inside = grid.ForNeighbourCells(centre, [&](uint32_t id) {
      if (claimed[id]) return;
      const Vector3f& q = pts[id];
      const double ex = centre.x - q.x, ey = centre.y - q.y, ez = centre.z - q.z;
      if (ex * ex + ey * ey + ez * ez <= sqRadius) found.push_back(id);
    });
    if (!inside) return nullptr;
    if (found.empty()) continue;
    Vector3 sum, normalSum, colorSum;
    for (uint32_t id : found) {
      claimed[id] = 1;
      sum += merged.GetPointCoord(static_cast<int>(id));
      if (hasNormal) normalSum += merged.GetPointNormal(static_cast<int>(id));
      if (hasColor) colorSum += merged.GetPointColor(static_cast<int>(id));
    }
    const double count = static_cast<double>(found.size());
    out->InsertPoint(sum / count);
    if (hasNormal) {
      normalSum.Normalise();
      normals.push_back(normalSum);
    }
    if (hasColor) colors.push_back(colorSum / count);
  }
  if (hasNormal) {
    out->SetHasNormal(true);
    for (size_t i = 0; i < normals.size(); ++i)
      out->SetPointNormal(static_cast<int>(i), normals[i]);
  }
  if (hasColor) {
    out->SetHasColor(true);
    for (size_t i = 0; i < colors.size(); ++i) out->SetPointColor(static_cast<int>(i), colors[i]);
  }
  return out.release();
}

}  // namespace

PointCloud* FusePosedCloudList(const std::vector<IPointCloud*>& clouds,
                               const std::vector<Matrix4x4>* poses, double density,
                               bool fuseColor) {
  if (clouds.empty()) {
    RIR_LOG(1) << "FusePointCloudList: pointCloudList is empty";
    return nullptr;
  }
  if (poses && poses->size() != clouds.size()) {
    RIR_LOG(1) << "FusePointCloudList: transformList->size() != pointCloudList->size() "
               << poses->size() << " != " << clouds.size();
    return nullptr;
  }
  for (const IPointCloud* cloud : clouds) {
    if (!cloud) {
      RIR_LOG(1) << "FusePointCloudList: pointCloud is NULL";
      return nullptr;
    }
  }
  const bool hasNormal = clouds[0]->HasNormal();
  const bool hasColor = fuseColor && clouds[0]->HasColor();
  for (const IPointCloud* cloud : clouds) {
    if (hasNormal && !cloud->HasNormal()) {
      RIR_LOG(1) << "FusePointCloudList: first pointCloud has normal, but pointCloud has no "
                    "normal";
      return nullptr;
    }
    if (hasColor && !cloud->HasColor()) {
      RIR_LOG(1) << "FusePointCloudList: fuseColor is true, but pointCloud has no color";
      return nullptr;
    }
  }
  if (!(density >= REAL_TOL)) {
    RIR_LOG(1) << "SimplifyPointCloud: pointCloud == NULL || density < REAL_TOL";
    return nullptr;
  }
  long long total = 0;
  for (const IPointCloud* cloud : clouds) total += cloud->GetPointCount();
  if (total < 1) {
    RIR_LOG(1) << "SimplifyPointCloud: pointCount < 1";
    return nullptr;
  }
  // The merged cloud in single precision, as the list fusion fuses it.
  PointCloud merged(hasNormal, hasColor, false);
  merged.ReservePoint(static_cast<int>(total));
  for (size_t c = 0; c < clouds.size(); ++c) {
    const IPointCloud* cloud = clouds[c];
    const Matrix4x4* matrix = poses ? &(*poses)[c] : nullptr;
    const int n = cloud->GetPointCount();
    for (int i = 0; i < n; ++i) {
      Vector3 coord = cloud->GetPointCoord(i);
      if (matrix) coord = matrix->TransformPoint(coord);
      int id;
      if (hasNormal) {
        Vector3 normal = cloud->GetPointNormal(i);
        if (matrix) normal = matrix->RotateVector(normal);
        id = merged.InsertPoint(coord, normal);
      } else {
        id = merged.InsertPoint(coord);
      }
      if (hasColor) merged.SetPointColor(id, cloud->GetPointColor(i));
    }
  }
  // The simplification consumes a pending dump request, as the library's does.
  if (GetDumpOnce()) SetDumpOnce(false);
  const int n = merged.GetPointCount();
  Vector3 origin;
  for (int i = 0; i < n; ++i) origin += merged.GetPointCoord(i);
  origin /= n;
  PointCloud voxels;
  {
    FusePointCloud fuser(density, origin, merged.HasNormal(), merged.HasColor());
    if (fuser.UpdateFuseFunction(&merged, nullptr, nullptr, 0, false) != 0 ||
        fuser.ExtractPointCloud(&voxels, nullptr, nullptr, 1.0) != 0) {
      RIR_LOG(1) << "FusePointCloudList: SimplifyPointCloudByDensity failed ";
      return nullptr;
    }
  }
  PointCloud* result = GridBallSampling(merged, voxels, origin, density);
  // Data beyond the grid's key range: the tree serves any extent.
  if (!result) result = BallSampling(&merged, &voxels, density * 0.5 * 1.7320508075688772);
  if (!result) {
    RIR_LOG(1) << "FusePointCloudList: SimplifyPointCloudByDensity failed ";
  }
  return result;
}

}  // namespace globalfuse
}  // namespace RIR
