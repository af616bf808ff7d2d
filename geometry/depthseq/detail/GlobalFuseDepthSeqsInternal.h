#pragma once

// Pieces of the global fusion shared with its tests.

#include <memory>
#include <mutex>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"

namespace RIR {

class IPointCloud;
class PointCloud;

namespace detail {

struct FusionWorkspace;

// Working memory of the point fusion kept between calls: a group's merged points, cell grid
// and voxel map run to a hundred megabytes, and fresh pages for every group cost more than
// the work on them. Tasks take a workspace and give it back; Clear frees them all.
class FusionWorkspacePool {
 public:
  FusionWorkspacePool();
  ~FusionWorkspacePool();
  FusionWorkspacePool(const FusionWorkspacePool&) = delete;
  FusionWorkspacePool& operator=(const FusionWorkspacePool&) = delete;
  std::unique_ptr<FusionWorkspace> Take();
  void Give(std::unique_ptr<FusionWorkspace> workspace);
  void Clear();

 private:
  std::mutex mMutex;
  std::vector<std::unique_ptr<FusionWorkspace>> mFree;
};

// The fused cloud of FusePointCloudList (posed clouds merged, one voxel centre per cell of
// `density`, every centre then takes the mean of the points within half the voxel diagonal
// that no earlier centre took), found with a cell grid instead of a kd-tree over all points.
// Null with a log line on invalid input or failure. With `consumed` (the caller's own list of
// the same clouds, which it owns) every cloud is deleted and its slot nulled as soon as it is
// merged, so the frames and the merged copy are not held at once; invalid input consumes none.
// With `pool` the working memory is taken from it and given back.
PointCloud* FusePosedCloudList(const std::vector<IPointCloud*>& clouds,
                               const std::vector<Matrix4x4>* poses, double density,
                               bool fuseColor, std::vector<IPointCloud*>* consumed = nullptr,
                               FusionWorkspacePool* pool = nullptr);

}  // namespace detail
}  // namespace RIR
