#pragma once

// Pieces of the global fusion shared with its tests.

#include <vector>

#include "geometry/foundation/Matrix4x4.h"

namespace RIR {

class IPointCloud;
class PointCloud;

namespace globalfuse {

// The fused cloud of FusePointCloudList (posed clouds merged, one voxel centre per cell of
// `density`, every centre then takes the mean of the points within half the voxel diagonal
// that no earlier centre took), found with a cell grid instead of a kd-tree over all points.
// Null with a log line on invalid input or failure. With `consumed` (the caller's own list of
// the same clouds, which it owns) every cloud is deleted and its slot nulled as soon as it is
// merged, so the frames and the merged copy are not held at once; invalid input consumes none.
PointCloud* FusePosedCloudList(const std::vector<IPointCloud*>& clouds,
                               const std::vector<Matrix4x4>* poses, double density,
                               bool fuseColor, std::vector<IPointCloud*>* consumed = nullptr);

}  // namespace globalfuse
}  // namespace RIR
