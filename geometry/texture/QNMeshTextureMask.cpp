/*
 * Removes, from each frame's cloud, the points that fall within a radius of another frame's masked
 * points in world space. MaskedWorldPoints turns one frame's mask into world coordinates for a
 * nearest-neighbour index. ProcessImageMask tests every other frame against that index, deletes
 * the hits and keeps that frame's pixel list in step. RemapMask then rewrites the masks of later
 * frames to the ids that remain. Frames are handled in list order, so a later frame's mask must be
 * remapped before it is used.
 */
#include <cstdio>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/texture/QNMeshTexture.h"

namespace QN {

namespace {

// The world positions of a frame's masked points; indices outside the cloud are skipped.
std::vector<double> MaskedWorldPoints(const RIR::IPointCloud* cloud, const RIR::Matrix4x4& pose,
                                      const std::vector<int>& mask) {
  // Three doubles per kept id, in mask order; the result is empty when no id lies inside the
  // cloud.
  std::vector<double> coords;
  coords.reserve(3 * mask.size());
  int count = cloud->GetPointCount();
  for (int id : mask) {
    if (id < 0 || id >= count) continue;
    RIR::Vector3 p = pose.TransformPoint(cloud->GetPointCoord(id));
    coords.push_back(p[0]);
    coords.push_back(p[1]);
    coords.push_back(p[2]);
  }
  return coords;
}

// Carries a mask list over a deletion: oldIds holds, per surviving point, its id before.
void RemapMask(const std::vector<int>& oldIds, int oldCount, std::vector<int>& mask) {
  // newOf maps an old id to its new id, or to -1 for a deleted point. Example: oldCount 5 with
  // points 1 and 3 deleted gives oldIds {0, 2, 4} and newOf {0, -1, 1, -1, 2}, so a mask {3, 4}
  // becomes {2}.
  std::vector<int> newOf(oldCount, -1);
  for (int newId = 0; newId < static_cast<int>(oldIds.size()); ++newId) newOf[oldIds[newId]] = newId;
  std::vector<int> remapped;
  remapped.reserve(mask.size());
  for (int id : mask) {
    if (id >= 0 && id < oldCount && newOf[id] >= 0) remapped.push_back(newOf[id]);
  }
  mask.swap(remapped);
}

}  // namespace

bool MeshTextureUtils::ProcessImageMask(std::vector<RIR::IPointCloud*>& frameClouds,
                                        std::vector<std::vector<int>>& framePixelLists,
                                        std::vector<std::vector<int>>& frameMaskLists,
                                        const std::vector<RIR::Matrix4x4>& framePoses,
                                        double radius) {
  // No masks at all means nothing to remove, and that counts as success.
  if (frameMaskLists.empty()) return true;
  const double sqRadius = radius * radius;
  const int cloudCount = static_cast<int>(frameClouds.size());
  for (int i = 0; i < static_cast<int>(frameMaskLists.size()); ++i) {
    if (frameMaskLists[i].empty() || i >= cloudCount || frameClouds[i] == nullptr ||
        i >= static_cast<int>(framePoses.size())) {
      continue;
    }
    std::vector<double> masked = MaskedWorldPoints(frameClouds[i], framePoses[i], frameMaskLists[i]);
    // Every index was stale: nothing of this frame is masked any more.
    if (masked.empty()) continue;
    RIR::NNQuery query;
    // An Init failure ends the whole call, and frames cleaned before it keep their deletions.
    if (query.Init(masked.data(), static_cast<int>(masked.size() / 3), 3) != 0) return false;

    // The masking frame itself (k == i) is never cleaned by its own mask.
    for (int k = 0; k < cloudCount; ++k) {
      RIR::IPointCloud* cloud = frameClouds[k];
      if (k == i || cloud == nullptr || k >= static_cast<int>(framePoses.size())) continue;
      const int count = cloud->GetPointCount();
      if (count == 0) continue;
      std::vector<double> world(3 * static_cast<size_t>(count));
      for (int j = 0; j < count; ++j) {
        RIR::Vector3 p = framePoses[k].TransformPoint(cloud->GetPointCoord(j));
        world[3 * j] = p[0];
        world[3 * j + 1] = p[1];
        world[3 * j + 2] = p[2];
      }
      std::vector<double> sqDists(count);
      // One neighbour per point: only the squared distance to the nearest masked point is wanted,
      // so no index list is asked for. The distances come back squared, which is why they are
      // compared against sqRadius.
      if (query.FindKNN(world.data(), count, 1, nullptr, sqDists.data()) != 0) {
        std::printf("NNQuery FindKNN Failed\n");
        continue;
      }
      std::vector<int> deleteIds;
      for (int j = 0; j < count; ++j) {
        // Strictly closer: a point exactly at the radius survives.
        if (sqDists[j] < sqRadius) deleteIds.push_back(j);
      }
      if (deleteIds.empty()) continue;
      std::vector<int> oldIds;
      int code = -3;
      try {
        // oldIds receives, per surviving point, its id before the deletion; it drives both the
        // pixel rebuild and the mask remap below.
        code = RIR::DeletePointCloudElements(cloud, deleteIds, &oldIds);
      } catch (const std::exception&) {
        code = -3;
      }
      if (code != 0) {
        std::printf("DeletePointCloudElements Failed\n");
        continue;
      }
      if (k < static_cast<int>(framePixelLists.size())) {
        std::vector<int>& pixels = framePixelLists[k];
        // Only a list holding at least two ints per old point is rebuilt; a shorter one is left as
        // it is.
        if (pixels.size() >= 2 * static_cast<size_t>(count)) {
          std::vector<int> rebuilt(2 * oldIds.size());
          for (size_t j = 0; j < oldIds.size(); ++j) {
            rebuilt[2 * j] = pixels[2 * oldIds[j]];
            rebuilt[2 * j + 1] = pixels[2 * oldIds[j] + 1];
          }
          pixels.swap(rebuilt);
        }
      }
      // A frame still to come names its masked points by the ids they had before.
      if (k > i && k < static_cast<int>(frameMaskLists.size())) {
        RemapMask(oldIds, count, frameMaskLists[k]);
      }
    }
  }
  return true;
}

}  // namespace QN
