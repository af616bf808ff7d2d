/*
 * Keeps a per-point pixel list, two ints per point, in step with its cloud. It checks the list's
 * size and rebuilds the list from the old ids of the points that survive a deletion.
 */
#include "scan/slam/detail/PixelList.h"

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"

namespace QN::detail {

bool PixelListFits(const std::vector<int>* pixels, int pointCount) {
  return pixels == nullptr || pixels->size() == 2 * static_cast<size_t>(pointCount);
}

int DeletePointsWithPixels(RIR::IPointCloud* cloud, const std::vector<int>& ids,
                           std::vector<int>* pixels) {
  std::vector<int> oldIds;
  // Old ids are requested only when a list must follow. A null list passes the size check and
  // skips the rebuild.
  const int code = RIR::DeletePointCloudElements(cloud, ids, pixels != nullptr ? &oldIds : nullptr);
  if (code != 0 || pixels == nullptr) return code;
  std::vector<int> kept;
  kept.reserve(2 * oldIds.size());
  for (int id : oldIds) {
    kept.push_back((*pixels)[2 * id]);
    kept.push_back((*pixels)[2 * id + 1]);
  }
  pixels->swap(kept);
  return 0;
}

}  // namespace QN::detail
