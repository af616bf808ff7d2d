// Point fusion of the global fusion: the result of FusePointCloudList without its kd-tree.
// The ball of half a voxel diagonal around a point reaches only the point's cell of a grid of
// voxel size and the 26 cells around it, so a grid over the merged points replaces the tree
// (and its double copy of every point) at the same claims.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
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

// Points of the merged cloud bucketed by grid cell (cell size = voxel size): an open-addressing
// table from packed cell index to the cell's run of points, the points copied in cell order.
class CellGrid {
 public:
  // False when a cell index leaves the packed key range (the caller then uses the tree).
  bool Build(const std::vector<Vector3f>& pts, const Vector3& origin, double cell) {
    mOrigin = origin;
    mCell = cell;
    const size_t n = pts.size();
    std::vector<uint32_t> cellOf(n);
    Reserve(std::max<size_t>(1024, n / 4));
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < n; ++i) {
      int64_t c[3];
      if (!CellOf(Vector3(pts[i].x, pts[i].y, pts[i].z), c)) return false;
      const uint64_t key = Pack(c[0], c[1], c[2]);
      size_t slot = Probe(key);
      if (mKeys[slot] == kEmpty) {
        if (2 * (counts.size() + 1) > mKeys.size()) {
          Grow();
          slot = Probe(key);
        }
        mKeys[slot] = key;
        mValues[slot] = static_cast<uint32_t>(counts.size());
        counts.push_back(0);
      }
      cellOf[i] = mValues[slot];
      ++counts[mValues[slot]];
    }
    mStart.assign(counts.size() + 1, 0);
    for (size_t c = 0; c < counts.size(); ++c) mStart[c + 1] = mStart[c] + counts[c];
    mIds.resize(n);
    mPts.resize(n);
    std::vector<uint32_t> fill(mStart.begin(), mStart.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t k = fill[cellOf[i]]++;
      mIds[k] = static_cast<uint32_t>(i);
      mPts[k] = pts[i];
    }
    return true;
  }

  // Calls f(position) for every point (by its position in cell order) of the cells around p
  // that the ball of squared radius sqRadius can reach (the radius is below one cell).
  template <typename F>
  bool ForBall(const Vector3& p, double sqRadius, F&& f) const {
    int64_t c[3];
    if (!CellOf(p, c)) return false;
    // Squared distances from p to the lower and upper neighbour slab on every axis.
    double lower[3], upper[3];
    for (int a = 0; a < 3; ++a) {
      const double t = (p[a] - mOrigin[a]) - static_cast<double>(c[a]) * mCell;
      lower[a] = t * t;
      upper[a] = (mCell - t) * (mCell - t);
    }
    // A margin keeps cells whose bound only rounding puts beyond the ball.
    const double reach = sqRadius * (1 + 1e-6) + 1e-12;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int d[3] = {dx, dy, dz};
          double bound = 0;
          for (int a = 0; a < 3; ++a) bound += d[a] < 0 ? lower[a] : (d[a] > 0 ? upper[a] : 0.0);
          if (bound > reach) continue;
          const size_t slot = Probe(Pack(c[0] + dx, c[1] + dy, c[2] + dz));
          if (mKeys[slot] == kEmpty) continue;
          const uint32_t cellId = mValues[slot];
          for (uint32_t k = mStart[cellId]; k < mStart[cellId + 1]; ++k) f(k);
        }
    return true;
  }

  const Vector3f& Point(uint32_t k) const { return mPts[k]; }
  uint32_t Id(uint32_t k) const { return mIds[k]; }

 private:
  static constexpr int64_t kHalf = int64_t(1) << 20;
  static constexpr uint64_t kEmpty = ~uint64_t(0);

  bool CellOf(const Vector3& p, int64_t* c) const {
    for (int a = 0; a < 3; ++a) {
      const double v = (p[a] - mOrigin[a]) / mCell;
      // One cell of room on both sides for the neighbours.
      if (!(v > -kHalf + 2 && v < kHalf - 2)) return false;
      c[a] = static_cast<int64_t>(std::floor(v));
    }
    return true;
  }
  static uint64_t Pack(int64_t x, int64_t y, int64_t z) {
    return (static_cast<uint64_t>(x + kHalf) << 42) | (static_cast<uint64_t>(y + kHalf) << 21) |
           static_cast<uint64_t>(z + kHalf);
  }
  size_t Probe(uint64_t key) const {
    const size_t mask = mKeys.size() - 1;
    // The top bits of the product depend on every bit of the key.
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> mShift);
    while (mKeys[slot] != kEmpty && mKeys[slot] != key) slot = (slot + 1) & mask;
    return slot;
  }
  void Reserve(size_t cells) {
    size_t cap = 1;
    int bits = 0;
    while (cap < 2 * cells) {
      cap <<= 1;
      ++bits;
    }
    mShift = 64 - bits;
    mKeys.assign(cap, kEmpty);
    mValues.assign(cap, 0);
  }
  void Grow() {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> values;
    keys.swap(mKeys);
    values.swap(mValues);
    mKeys.assign(2 * keys.size(), kEmpty);
    mValues.assign(2 * keys.size(), 0);
    --mShift;
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == kEmpty) continue;
      const size_t slot = Probe(keys[k]);
      mKeys[slot] = keys[k];
      mValues[slot] = values[k];
    }
  }

  Vector3 mOrigin;
  double mCell = 1;
  std::vector<uint64_t> mKeys;
  std::vector<uint32_t> mValues;
  int mShift = 64;
  std::vector<uint32_t> mStart, mIds;
  std::vector<Vector3f> mPts;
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
  std::vector<char> claimed(pts.size(), 0);  // by position in cell order
  std::unique_ptr<PointCloud> out(new PointCloud());
  std::vector<Vector3> normals, colors;
  std::vector<uint32_t> found;
  const int r = voxels.GetPointCount();
  for (int j = 0; j < r; ++j) {
    const Vector3 centre = voxels.GetPointCoord(j);
    found.clear();
    const bool inside = grid.ForBall(centre, sqRadius, [&](uint32_t k) {
      if (claimed[k]) return;
      const Vector3f& q = grid.Point(k);
      const double ex = centre.x - q.x, ey = centre.y - q.y, ez = centre.z - q.z;
      if (ex * ex + ey * ey + ez * ez <= sqRadius) found.push_back(k);
    });
    if (!inside) return nullptr;
    if (found.empty()) continue;
    Vector3 sum, normalSum, colorSum;
    for (uint32_t k : found) {
      claimed[k] = 1;
      const Vector3f& q = grid.Point(k);
      sum += Vector3(q.x, q.y, q.z);
      const int id = static_cast<int>(grid.Id(k));
      if (hasNormal) normalSum += merged.GetPointNormal(id);
      if (hasColor) colorSum += merged.GetPointColor(id);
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

PointCloud* FusePosedCloudList(const std::vector<IPointCloud*>& input,
                               const std::vector<Matrix4x4>* poses, double density,
                               bool fuseColor, std::vector<IPointCloud*>* consumed) {
  // A copy of the pointers: the consumed list may be the input list itself.
  const std::vector<IPointCloud*> clouds(input);
  if (consumed != nullptr && consumed->size() != clouds.size()) {
    RIR_LOG(1) << "FusePointCloudList: consumed list does not match the clouds";
    return nullptr;
  }
  bool hasNormal = false;
  bool hasColor = false;
  if (!CheckPointCloudList(clouds, poses, fuseColor, &hasNormal, &hasColor)) return nullptr;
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
    AppendPosedPointCloud(&merged, cloud, matrix, hasNormal, hasColor);
    if (consumed != nullptr) {
      delete (*consumed)[c];
      (*consumed)[c] = nullptr;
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
