/*
 * Gives registration a cloud without the points FindUnusablePoints reports: if any exist, an owned
 * copy replaces the caller's cloud, and mCopyIds maps caller ids to copy ids for MapIds.
 */
#include "geometry/registration/detail/UsableCloud.h"

#include "geometry/foundation/PointCloudUtil.h"

namespace RIR {

void UsableCloud::Init(const IPointCloud* cloud, bool checkNormal) {
  mCloud = cloud;
  // Cleared first so that a repeated Init keeps no copy or map from an earlier cloud.
  mCopy.reset();
  mCopyIds.clear();
  mDropped = 0;
  std::vector<int> bad;
  FindUnusablePoints(cloud, checkNormal, bad);
  if (bad.empty()) return;
  mDropped = static_cast<int>(bad.size());
  mCopy.reset(CopyPointCloudWithout(cloud, bad, &mCopyIds));
  mCloud = mCopy.get();
}

std::vector<int> UsableCloud::MapIds(const std::vector<int>& ids) const {
  if (!mCopy) return ids;
  std::vector<int> out;
  out.reserve(ids.size());
  for (int id : ids) {
    // Kept as an invalid id, so that the caller's range check still refuses it.
    if (id < 0 || static_cast<size_t>(id) >= mCopyIds.size()) {
      out.push_back(-1);
      continue;
    }
    // A negative map entry marks a dropped point, which is left out, so the output can be shorter
    // than ids.
    if (mCopyIds[static_cast<size_t>(id)] >= 0) out.push_back(mCopyIds[static_cast<size_t>(id)]);
  }
  return out;
}

}  // namespace RIR
