// Point fusion of the global fusion: the result of FusePointCloudList without its kd-tree.
// The ball of half a voxel diagonal around a point reaches only the point's cell of a grid of
// voxel size and the 26 cells around it, so a grid over the merged points replaces the tree
// (and its double copy of every point) at the same claims.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/cloud/FuseMap.h"
#include "geometry/cloud/SimplifyPointCloud.h"
#include "geometry/depthseq/detail/GlobalFuseDepthSeqsInternal.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {
namespace detail {

namespace {

// Points of the merged cloud bucketed by grid cell (cell size = voxel size): an open-addressing
// table from packed cell index to the cell's run of points, the points copied in cell order.
// The arrays keep their storage between builds.
class CellGrid {
 public:
  // False when a cell index leaves the packed key range (the caller then uses the tree).
  bool Build(const Vector3f* pts, size_t n, const Vector3& origin, double cell) {
    mOrigin = origin;
    mCell = cell;
    mCellOf.resize(n);
    Reserve(std::max<size_t>(1024, n / 4));
    mCounts.clear();
    for (size_t i = 0; i < n; ++i) {
      int64_t c[3];
      if (!CellOf(Vector3(pts[i].x, pts[i].y, pts[i].z), c)) return false;
      const uint64_t key = Pack(c[0], c[1], c[2]);
      size_t slot = Probe(key);
      if (mKeys[slot] == kEmpty) {
        if (2 * (mCounts.size() + 1) > mKeys.size()) {
          Grow();
          slot = Probe(key);
        }
        mKeys[slot] = key;
        mValues[slot] = static_cast<uint32_t>(mCounts.size());
        mCounts.push_back(0);
      }
      mCellOf[i] = mValues[slot];
      ++mCounts[mValues[slot]];
    }
    const size_t cells = mCounts.size();
    mStart.resize(cells + 1);
    mStart[0] = 0;
    for (size_t c = 0; c < cells; ++c) mStart[c + 1] = mStart[c] + mCounts[c];
    mIds.resize(n);
    mPts.resize(n);
    mLive.assign(mCounts.begin(), mCounts.end());
    // The counts become the fill positions.
    for (size_t c = 0; c < cells; ++c) mCounts[c] = mStart[c];
    for (size_t i = 0; i < n; ++i) {
      const uint32_t k = mCounts[mCellOf[i]]++;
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
    // A neighbour slab beyond the reach on its own rules out every cell on that side.
    int from[3], to[3];
    for (int a = 0; a < 3; ++a) {
      from[a] = lower[a] <= reach ? -1 : 0;
      to[a] = upper[a] <= reach ? 1 : 0;
    }
    for (int dz = from[2]; dz <= to[2]; ++dz) {
      const double tz = dz < 0 ? lower[2] : (dz > 0 ? upper[2] : 0.0);
      for (int dy = from[1]; dy <= to[1]; ++dy) {
        const double ty = dy < 0 ? lower[1] : (dy > 0 ? upper[1] : 0.0);
        for (int dx = from[0]; dx <= to[0]; ++dx) {
          const double tx = dx < 0 ? lower[0] : (dx > 0 ? upper[0] : 0.0);
          // Summed in axis order, as the bound of every cell is.
          const double bound = (tx + ty) + tz;
          if (bound > reach) continue;
          const size_t slot = Probe(Pack(c[0] + dx, c[1] + dy, c[2] + dz));
          if (mKeys[slot] == kEmpty) continue;
          const uint32_t cellId = mValues[slot];
          // A cell whose points are all taken has nothing to offer.
          if (mLive[cellId] == 0) continue;
          for (uint32_t k = mStart[cellId]; k < mStart[cellId + 1]; ++k) f(k);
        }
      }
    }
    return true;
  }

  const Vector3f& Point(uint32_t k) const { return mPts[k]; }
  uint32_t Id(uint32_t k) const { return mIds[k]; }
  // Counts a point (by position) as taken; the caller keeps it from being taken twice.
  void Take(uint32_t k) { --mLive[mCellOf[mIds[k]]]; }

 private:
  static constexpr int64_t kHalf = int64_t(1) << 20;
  static constexpr uint64_t kEmpty = ~uint64_t(0);

  bool CellOf(const Vector3& p, int64_t* c) const {
    for (int a = 0; a < 3; ++a) {
      const double v = (p[a] - mOrigin[a]) / mCell;
      // One cell of room on both sides for the neighbours.
      if (!(v > -kHalf + 2 && v < kHalf - 2)) return false;
      // floor(v): truncation, stepped down below zero (v is finite and small here).
      int64_t f = static_cast<int64_t>(v);
      if (static_cast<double>(f) > v) --f;
      c[a] = f;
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
    mValues.resize(cap);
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
  std::vector<uint32_t> mCellOf, mCounts, mStart, mIds;
  // Points of each cell not taken yet.
  std::vector<uint32_t> mLive;
  std::vector<Vector3f> mPts;
};

}  // namespace

struct FusionWorkspace {
  // The merged cloud in single precision, as the list fusion fuses it.
  std::vector<Vector3f> coords, normals;
  std::vector<Color4> colors;
  FuseMap voxels;
  CellGrid grid;
  std::vector<char> claimed;  // by position in cell order
  std::vector<uint32_t> found;
  std::vector<Vector3f> centres, outCoords, outNormals;
  std::vector<Vector3> outColors;
};

FusionWorkspacePool::FusionWorkspacePool() = default;
FusionWorkspacePool::~FusionWorkspacePool() = default;

std::unique_ptr<FusionWorkspace> FusionWorkspacePool::Take() {
  {
    ScopedLock lock(mMutex);
    if (!mFree.empty()) {
      std::unique_ptr<FusionWorkspace> w = std::move(mFree.back());
      mFree.pop_back();
      return w;
    }
  }
  return std::unique_ptr<FusionWorkspace>(new FusionWorkspace);
}

void FusionWorkspacePool::Give(std::unique_ptr<FusionWorkspace> workspace) {
  if (!workspace) return;
  ScopedLock lock(mMutex);
  mFree.push_back(std::move(workspace));
}

void FusionWorkspacePool::Clear() {
  std::vector<std::unique_ptr<FusionWorkspace>> gone;
  ScopedLock lock(mMutex);
  gone.swap(mFree);
}

namespace {

// Hands the workspace back to its pool however the fusion ends.
class WorkspaceLease {
 public:
  explicit WorkspaceLease(FusionWorkspacePool* pool)
      : mPool(pool), mWorkspace(pool ? pool->Take() : std::unique_ptr<FusionWorkspace>(
                                                          new FusionWorkspace)) {}
  ~WorkspaceLease() {
    if (mPool) mPool->Give(std::move(mWorkspace));
  }
  FusionWorkspace& operator*() { return *mWorkspace; }

 private:
  FusionWorkspacePool* mPool;
  std::unique_ptr<FusionWorkspace> mWorkspace;
};

// Appends a posed cloud to the merged lists at `at`, as PointCloud::InsertPoint stores the
// posed point: moved in double precision (TransformPoint / RotateVector), kept in single.
void AppendPosed(const IPointCloud* cloud, const Matrix4x4* matrix, bool hasNormal,
                 bool hasColor, FusionWorkspace& w, size_t at) {
  const int n = cloud->GetPointCount();
  // The cloud's own lists when it is a PointCloud with complete lists (no virtual call per
  // point).
  const PointCloud* plain = dynamic_cast<const PointCloud*>(cloud);
  const size_t count = static_cast<size_t>(n);
  const bool direct = plain != nullptr && plain->GetCoordList().size() == count &&
                      (!hasNormal || plain->GetNormalList().size() == count);
  double m[12];
  const bool move = matrix && !matrix->IsEmpty();
  if (move) {
    for (int k = 0; k < 12; ++k) m[k] = matrix->GetValue(k);
  }
  Vector3f* coords = w.coords.data() + at;
  Vector3f* normals = hasNormal ? w.normals.data() + at : nullptr;
  const Vector3f* coordList = direct ? plain->GetCoordList().data() : nullptr;
  const Vector3f* normalList = direct && hasNormal ? plain->GetNormalList().data() : nullptr;
  for (size_t i = 0; i < count; ++i) {
    const int id = static_cast<int>(i);
    Vector3 p = direct ? coordList[i].ToVector3() : cloud->GetPointCoord(id);
    if (move) {
      p = TransformPointByRows(m, p);
    } else if (matrix) {
      p = matrix->TransformPoint(p);
    }
    coords[i] = ToVector3f(p);
    if (hasNormal) {
      Vector3 q = direct ? normalList[i].ToVector3() : cloud->GetPointNormal(id);
      if (move) {
        q = RotateVectorByRows(m, q);
      } else if (matrix) {
        q = matrix->RotateVector(q);
      }
      normals[i] = ToVector3f(q);
    }
    if (hasColor) w.colors[at + i] = Color4::Vector3ToColor4(cloud->GetPointColor(id));
  }
}

// The merged lists fused into the workspace's voxel map, as FusePointCloud fuses the merged
// cloud: in point order, a block at a time.
void FuseVoxels(FusionWorkspace& w, size_t n, bool hasNormal, bool hasColor) {
  const size_t kBlock = 256;
  Vector3 coords[kBlock], normals[kBlock], colors[kBlock];
  FuseMap& map = w.voxels;
  const long long skippedBefore = map.GetSkippedPointCount();
  for (size_t start = 0; start < n; start += kBlock) {
    const size_t end = std::min(n, start + kBlock);
    for (size_t i = start; i < end; ++i) {
      coords[i - start] = w.coords[i].ToVector3();
      if (hasNormal) normals[i - start] = w.normals[i].ToVector3();
      if (hasColor) colors[i - start] = Color4::Color4ToVector3(w.colors[i]);
    }
    map.AddPoints(static_cast<int>(end - start), coords, hasNormal ? normals : nullptr,
                  hasColor ? colors : nullptr, nullptr, 0, false);
  }
  const long long skipped = map.GetSkippedPointCount() - skippedBefore;
  if (skipped > 0) {
    RIR_LOG(0) << "FusePointCloud::UpdateFuseFunction: skipped points without voxel " << skipped;
  }
}

// BallSampling of the merged points around the voxel centres (the voxel means as a cloud
// stores them); null when the grid cannot hold the data.
PointCloud* GridBallSampling(FusionWorkspace& w, size_t n, const Vector3& origin,
                             double density) {
  const double radius = density * 0.5 * 1.7320508075688772;
  const double sqRadius = radius * radius;
  const FuseMap& map = w.voxels;
  CellGrid& grid = w.grid;
  if (!grid.Build(w.coords.data(), n, origin, density)) return nullptr;
  const bool hasNormal = map.HasNormal();
  const bool hasColor = map.HasColor();
  w.claimed.assign(n, 0);
  char* claimed = w.claimed.data();
  w.outCoords.clear();
  w.outNormals.clear();
  w.outColors.clear();
  std::vector<uint32_t>& found = w.found;
  const int r = map.GetVoxelCount();
  // The centres in single precision, as a cloud of the voxels holds them. Stored first: GCC
  // 12 at -O2 drops the rounding of a double -> float -> double round trip in one expression
  // for the x and y lanes (seen in this loop).
  w.centres.resize(static_cast<size_t>(r));
  for (int j = 0; j < r; ++j) w.centres[j] = ToVector3f(map.GetVoxelPoint(j));
  for (int j = 0; j < r; ++j) {
    const Vector3 centre = w.centres[j].ToVector3();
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
      grid.Take(k);
      const Vector3f& q = grid.Point(k);
      sum += Vector3(q.x, q.y, q.z);
      const uint32_t id = grid.Id(k);
      if (hasNormal) normalSum += w.normals[id].ToVector3();
      if (hasColor) colorSum += Color4::Color4ToVector3(w.colors[id]);
    }
    const double count = static_cast<double>(found.size());
    w.outCoords.push_back(ToVector3f(sum / count));
    if (hasNormal) {
      normalSum.Normalise();
      w.outNormals.push_back(ToVector3f(normalSum));
    }
    if (hasColor) w.outColors.push_back(colorSum / count);
  }
  std::unique_ptr<PointCloud> out(new PointCloud());
  out->Init(w.outCoords, hasNormal ? &w.outNormals : nullptr, nullptr, nullptr, nullptr, 0, 0);
  if (hasColor) {
    out->SetHasColor(true);
    for (size_t i = 0; i < w.outColors.size(); ++i)
      out->SetPointColor(static_cast<int>(i), w.outColors[i]);
  }
  return out.release();
}

// The library's BallSampling over clouds made of the workspace (data beyond the grid's key
// range: the tree serves any extent).
PointCloud* TreeBallSampling(const FusionWorkspace& w, size_t n, bool hasNormal, bool hasColor,
                             double density) {
  PointCloud merged(hasNormal, hasColor, false);
  merged.ReservePoint(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    const int id = hasNormal ? merged.InsertPoint(w.coords[i].ToVector3(),
                                                  w.normals[i].ToVector3())
                             : merged.InsertPoint(w.coords[i].ToVector3());
    if (hasColor) merged.SetPointColor(id, Color4::Color4ToVector3(w.colors[i]));
  }
  PointCloud voxels;
  if (w.voxels.ExtractPointCloud(&voxels, nullptr, nullptr, 1.0) != 0) return nullptr;
  return BallSampling(&merged, &voxels, density * 0.5 * 1.7320508075688772);
}

}  // namespace

PointCloud* FusePosedCloudList(const std::vector<IPointCloud*>& input,
                               const std::vector<Matrix4x4>* poses, double density,
                               bool fuseColor, std::vector<IPointCloud*>* consumed,
                               FusionWorkspacePool* pool) {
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
  WorkspaceLease lease(pool);
  FusionWorkspace& w = *lease;
  const size_t n = static_cast<size_t>(total);
  // Every entry is written below: growing the lists only when they are too short keeps the
  // pages of earlier calls.
  if (w.coords.size() < n) w.coords.resize(n);
  if (hasNormal && w.normals.size() < n) w.normals.resize(n);
  if (hasColor && w.colors.size() < n) w.colors.resize(n);
  size_t at = 0;
  for (size_t c = 0; c < clouds.size(); ++c) {
    const IPointCloud* cloud = clouds[c];
    const Matrix4x4* matrix = poses ? &(*poses)[c] : nullptr;
    AppendPosed(cloud, matrix, hasNormal, hasColor, w, at);
    at += static_cast<size_t>(cloud->GetPointCount());
    if (consumed != nullptr) {
      delete (*consumed)[c];
      (*consumed)[c] = nullptr;
    }
  }
  // The simplification consumes a pending dump request, as the library's does.
  if (GetDumpOnce()) SetDumpOnce(false);
  Vector3 origin;
  for (size_t i = 0; i < n; ++i) origin += w.coords[i].ToVector3();
  origin /= static_cast<int>(n);
  // The voxel fusion of the library (FusePointCloud at the mean, weight 1 per point).
  if (!w.voxels.Init(density, origin)) {
    RIR_LOG(1) << "FusePointCloud::UpdateFuseFunction: FusePointCloud is not initiallized";
    RIR_LOG(1) << "FusePointCloudList: SimplifyPointCloudByDensity failed ";
    return nullptr;
  }
  FuseVoxels(w, n, hasNormal, hasColor);
  if (w.voxels.GetVoxelCount() == 0) {
    // The extraction reports the empty map.
    PointCloud none;
    w.voxels.ExtractPointCloud(&none, nullptr, nullptr, 1.0);
    RIR_LOG(1) << "FusePointCloudList: SimplifyPointCloudByDensity failed ";
    return nullptr;
  }
  PointCloud* result = GridBallSampling(w, n, origin, density);
  if (!result) result = TreeBallSampling(w, n, hasNormal, hasColor, density);
  if (!result) {
    RIR_LOG(1) << "FusePointCloudList: SimplifyPointCloudByDensity failed ";
  }
  return result;
}

}  // namespace detail
}  // namespace RIR
