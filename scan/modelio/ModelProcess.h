#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"

namespace QN {

// In-place changes of a point cloud. `parallel` lets a call spread its loop over the geometry
// thread count (callers set it above 10000 points); the result is the same either way.
class ModelProcess {
 public:
  // Negate x (y, z) of every point, and of every normal when the cloud has normals. Always 0.
  static int FlipX(RIR::PointCloud* cloud, bool parallel);
  static int FlipY(RIR::PointCloud* cloud, bool parallel);
  static int FlipZ(RIR::PointCloud* cloud, bool parallel);
  // Points through matrix->TransformPoint, normals through RotateVector (not renormalised).
  static void Transform(RIR::PointCloud* cloud, const RIR::Matrix4x4* matrix, bool parallel);
  // Deletes the points whose nearest point of `reference`, after moving them by `matrix`
  // (null: none), is strictly closer than |distance|. The survivors' order changes (gaps are
  // filled from the end); `pairs`, two entries per point, follows them. False, with nothing
  // changed, for a missing or empty cloud or reference, a pair list shorter than two entries
  // per point, or a failed search or deletion (the last two print an error line).
  static bool RemoveOverlap(RIR::PointCloud* cloud, const RIR::Matrix4x4* matrix,
                            const RIR::PointCloud* reference, double distance,
                            std::vector<int>* pairs);
};

}  // namespace QN
