#pragma once

#include <memory>
#include <vector>

#include "geometry/foundation/PointCloud.h"

namespace RIR {

// A cloud as the registration sees it: without the points no geometric step can use (see
// FindUnusablePoints). When every point is usable it is the caller's cloud itself; else an
// owned copy of the others, with the map from the caller's ids to the copy's.
class UsableCloud {
 public:
  UsableCloud() = default;
  UsableCloud(const IPointCloud* cloud, bool checkNormal) { Init(cloud, checkNormal); }

  void Init(const IPointCloud* cloud, bool checkNormal);

  const IPointCloud* Get() const { return mCloud; }
  bool Copied() const { return mCopy != nullptr; }
  int DroppedCount() const { return mDropped; }
  // The caller's point id in the copy; -1 when dropped. Only for ids within the original.
  int MapId(int id) const { return mCopy ? mCopyIds[static_cast<size_t>(id)] : id; }
  // The listed ids in the copy's numbering, dropped ones left out; ids outside the original
  // become -1.
  std::vector<int> MapIds(const std::vector<int>& ids) const;
  // Per-point values following the copy's numbering (values past the list's end are 0).
  template <class T>
  std::vector<T> MapValues(const std::vector<T>& values) const {
    if (!mCopy) return values;
    std::vector<T> out(static_cast<size_t>(mCopy->GetPointCount()));
    for (size_t i = 0; i < mCopyIds.size() && i < values.size(); ++i) {
      if (mCopyIds[i] >= 0) out[static_cast<size_t>(mCopyIds[i])] = values[i];
    }
    return out;
  }

 private:
  const IPointCloud* mCloud = nullptr;
  std::unique_ptr<PointCloud> mCopy;
  std::vector<int> mCopyIds;
  int mDropped = 0;
};

}  // namespace RIR
