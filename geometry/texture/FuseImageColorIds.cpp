/*
 * Turns per-vertex candidate colour ids (an image index plus a local x, y) into one fused list,
 * with three fused-list indices per triangle corner. FuseImageColorIds checks the mesh and list
 * sizes, then takes one of two paths. The direct path labels each face with the lowest image
 * shared by its three vertices. The graph-cut path, OptimalFuse, validates the reference images,
 * gets camera directions and per-image factors, and hands everything to the optimiser. In the
 * direct path BuildImageMaps must run first, because LowestSharedImage and AssignCorners both read
 * its sorted per-vertex maps.
 */
#include <algorithm>
#include <memory>

#include "geometry/cloud/GeometryField.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/detail/ColorIdSelection.h"

namespace RIR {

namespace detail {

// Per vertex, a list of (image index, position in that vertex's candidate list), sorted by image
// with one entry per image. Example: candidates with images 4, 2, 4 give (2, 1), (4, 2); the
// stable sort keeps the two 4s in order and the loop below overwrites the first.
std::vector<ImageMap> BuildImageMaps(const std::vector<std::vector<ImageColorId>>& candidates) {
  std::vector<ImageMap> maps(candidates.size());
  for (size_t v = 0; v < candidates.size(); ++v) {
    ImageMap& map = maps[v];
    for (int k = 0; k < static_cast<int>(candidates[v].size()); ++k)
      map.emplace_back(candidates[v][k].GetImageIndex(), k);
    // Stable by image, then the later position of a repeated image wins.
    std::stable_sort(map.begin(), map.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ImageMap unique;
    for (const auto& e : map) {
      if (!unique.empty() && unique.back().first == e.first)
        unique.back() = e;
      else
        unique.push_back(e);
    }
    map.swap(unique);
  }
  return maps;
}

// Gives the position in the vertex's candidate list of the given image, or -1. The key (image, -1)
// sorts before every stored (image, k) since k >= 0, so lower_bound lands on the image's entry
// when there is one.
int FindImage(const ImageMap& map, int image) {
  auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(image, -1));
  return it != map.end() && it->first == image ? it->second : -1;
}

void AssignCorners(const ITriMesh* mesh, const std::vector<std::vector<ImageColorId>>& candidates,
                   const std::vector<ImageMap>& maps, const std::vector<int>& faceLabels,
                   std::vector<ImageColorId>& fusedColorIds, std::vector<int>& faceColorIds) {
  const int faceCount = mesh->GetTriangleCount();
  // Corners of faces skipped below stay -1.
  faceColorIds.assign(3 * static_cast<size_t>(faceCount), -1);
  // fusedColorIds is rebuilt from empty, so any earlier content is dropped.
  fusedColorIds.clear();
  // Pool index per (vertex, position in its map).
  std::vector<std::vector<int>> poolIndex(maps.size());
  // -1 marks a (vertex, image) whose fused entry has not been made yet.
  for (size_t v = 0; v < maps.size(); ++v) poolIndex[v].assign(maps[v].size(), -1);
  for (int f = 0; f < faceCount; ++f) {
    int tri[3];
    mesh->GetTriangleVertexIds(f, tri);
    // A face with a vertex that has no candidates gets no fused ids; its three corners keep -1.
    if (maps[tri[0]].empty() || maps[tri[1]].empty() || maps[tri[2]].empty()) continue;
    for (int k = 0; k < 3; ++k) {
      const int v = tri[k];
      const ImageMap& map = maps[v];
      int slot = 0;  // the vertex's smallest image
      // With a label, the slot is that image's entry in the vertex map; in the direct path the
      // label comes from LowestSharedImage, so each of the face's three maps holds it. A label of
      // -1 (no shared image) falls back to slot 0.
      if (faceLabels[f] >= 0) {
        auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(faceLabels[f], -1));
        slot = static_cast<int>(it - map.begin());
      }
      int& index = poolIndex[v][slot];
      // Corners of one vertex that pick the same image share one fused entry. Example: a vertex
      // used by three faces labelled 2 and one labelled 7 adds just two entries, in first-use
      // order.
      if (index < 0) {
        index = static_cast<int>(fusedColorIds.size());
        // The map entry's stored position selects the candidate itself, with its local x and y.
        fusedColorIds.push_back(candidates[v][map[slot].second]);
      }
      faceColorIds[3 * f + k] = index;
    }
  }
}

}  // namespace detail

namespace {

// The lowest image in all three maps, or -1.
int LowestSharedImage(const detail::ImageMap& a, const detail::ImageMap& b,
                      const detail::ImageMap& c) {
  // A three-way merge over the sorted, duplicate-free maps: every pointer below the current
  // maximum steps forward. Example: {1, 3, 5}, {3, 5}, {2, 5}: top 3 advances the first and third,
  // top 5 advances the first and second, then all read 5. An empty map returns -1 at once.
  size_t i = 0, j = 0, k = 0;
  while (i < a.size() && j < b.size() && k < c.size()) {
    const int x = a[i].first, y = b[j].first, z = c[k].first;
    if (x == y && y == z) return x;
    const int top = std::max(x, std::max(y, z));
    if (x < top) ++i;
    if (y < top) ++j;
    if (z < top) ++k;
  }
  return -1;
}

// Per image, the direction from the surface towards its camera.
int ComputeCameraDirs(const ITriMesh* mesh, const std::vector<std::vector<ImageColorId>>& lists,
                      int imageCount, std::vector<Vector3>& dirs) {
  // seenBy[image] collects the vertices whose candidates include that image; image indices must
  // lie in [0, imageCount), which OptimalFuse checks before calling.
  std::vector<std::vector<int>> seenBy(imageCount);
  for (int v = 0; v < static_cast<int>(lists.size()); ++v) {
    int last = -1;
    for (const ImageColorId& id : lists[v]) {
      const int image = id.GetImageIndex();
      if (image == last) continue;
      // Repeats of an image within one list are dropped: adjacent ones by last, later ones by the
      // back() test, since vertices are visited in ascending order.
      if (seenBy[image].empty() || seenBy[image].back() != v) seenBy[image].push_back(v);
      last = image;
    }
  }
  dirs.assign(imageCount, Vector3(0, 0, 0));
  for (int i = 0; i < imageCount; ++i) {
    std::vector<int>& vs = seenBy[i];
    std::sort(vs.begin(), vs.end());
    vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
    std::vector<Vector3> coords, normals;
    for (int v : vs) {
      coords.push_back(mesh->GetVertexCoord(v));
      normals.push_back(mesh->GetVertexNormal(v));
    }
    PointCloud cloud(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
    cloud.SetHasNormal(true);
    Vector3 dir;
    int code = EstimateCameraDirection(&cloud, nullptr, dir);
    // One failing image aborts the whole computation with its code, leaving dirs only partly
    // filled.
    if (code != 0) {
      RIR_LOG(1) << "ComputeCameraDirs: EstimateCameraDirection Failed";
      return code;
    }
    // The estimate is negated; OptimalFuse negates caller-given directions the same way, so both
    // sources end up in one convention.
    dirs[i] = -dir;
  }
  return 0;
}

// The 5 most frontal candidates of every vertex with more; equal products keep the later
// position first.
std::vector<std::vector<ImageColorId>> PruneCandidates(
    const ITriMesh* mesh, const std::vector<std::vector<ImageColorId>>& lists,
    const std::vector<Vector3>& dirs) {
  constexpr int kKeep = 5;
  std::vector<std::vector<ImageColorId>> pruned(lists.size());
  std::vector<std::pair<double, int>> order;
  for (size_t v = 0; v < lists.size(); ++v) {
    // Lists of five or fewer are copied unchanged and keep their order.
    if (lists[v].size() <= kKeep) {
      pruned[v] = lists[v];
      continue;
    }
    const Vector3 n = mesh->GetVertexNormal(static_cast<int>(v));
    order.clear();
    for (int k = 0; k < static_cast<int>(lists[v].size()); ++k)
      order.emplace_back(n * dirs[lists[v][k].GetImageIndex()], k);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    // The kept five come in descending score order, not in their original list order.
    for (int k = 0; k < kKeep; ++k) pruned[v].push_back(lists[v][order[k].second]);
  }
  return pruned;
}

int OptimalFuse(const ITriMesh* mesh, const std::vector<std::vector<ImageColorId>>& lists,
                std::vector<ImageColorId>& fusedColorIds, std::vector<int>& faceColorIds,
                bool onePass, const std::vector<Vector3>* cameraDirs,
                const std::vector<std::vector<Color4>>* refImageList,
                const std::vector<int>* refImageInfos,
                const std::vector<double>* refImageWeights) {
  if (refImageList == nullptr || refImageInfos == nullptr) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: refImageList == NULL || refImageInfos == NULL";
    return -2;
  }
  const int imageCount = static_cast<int>(refImageList->size());
  // refImageInfos holds the width, then the height, of each image, so it must be exactly twice the
  // image count.
  if (refImageInfos->size() != 2 * refImageList->size()) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: refImageInfos->size() != refImageList->size() * 2: "
               << refImageInfos->size() << "/" << imageCount;
    return -2;
  }
  // Every candidate is checked before any work: its image must be a reference image and its x, y
  // inside that image's size. total counts all candidates for the pruning decision.
  size_t total = 0;
  for (const std::vector<ImageColorId>& list : lists) {
    for (const ImageColorId& id : list) {
      const int image = id.GetImageIndex();
      // An image beyond the reference list would be read out of range by the graph cut.
      if (image < 0 || image >= imageCount) {
        RIR_LOG(1) << "FuseImageColorIds: invalid ImageIndex: " << image;
        return -2;
      }
      const int width = (*refImageInfos)[2 * image], height = (*refImageInfos)[2 * image + 1];
      if (id.GetLocalX() < 0 || id.GetLocalX() >= width) {
        RIR_LOG(1) << "FuseImageColorIds: invalid x in imageColorIdList: " << id.GetLocalX()
                   << " / " << width;
        return -2;
      }
      if (id.GetLocalY() < 0 || id.GetLocalY() >= height) {
        RIR_LOG(1) << "FuseImageColorIds: invalid y in imageColorIdList: " << id.GetLocalY()
                   << " / " << height;
        return -2;
      }
    }
    total += list.size();
  }
  std::vector<Vector3> dirs;
  // Caller directions are used only when there is exactly one per image; any other count silently
  // falls back to estimating them from the mesh.
  if (cameraDirs != nullptr && static_cast<int>(cameraDirs->size()) == imageCount) {
    for (const Vector3& d : *cameraDirs) dirs.push_back(-d);
  } else {
    int code = ComputeCameraDirs(mesh, lists, imageCount, dirs);
    if (code != 0) {
      RIR_LOG(1) << "OptimalFuseImageColorIds: ComputeCameraDirs failed";
      return code;
    }
  }
  std::vector<EdgeInfo> edges;
  int code = ConstructEdgeInfo(mesh, edges, nullptr, true, nullptr, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: ConstructEdgeInfo Failed";
    return code;
  }
  // Each image's factor is the reciprocal of its weight, so a weight of 2 gives 0.5; without
  // weights every factor is 1.
  std::vector<double> factors(imageCount, 1.0);
  if (refImageWeights != nullptr && !refImageWeights->empty()) {
    if (static_cast<int>(refImageWeights->size()) != imageCount) {
      RIR_LOG(1) << "OptimalFuseImageColorIds: refImageWeights->size() != imageCount, "
                 << refImageWeights->size() << "/" << imageCount;
      return -2;
    }
    for (int i = 0; i < imageCount; ++i) {
      const double w = (*refImageWeights)[i];
      // The negated test also rejects NaN weights.
      if (!(w >= REAL_TOL)) {
        RIR_LOG(1) << "OptimalFuseImageColorIds: refImageWeights->at(" << i << ") == " << w
                   << " < REAL_TOL";
        return -2;
      }
      factors[i] = 1.0 / w;
    }
  }
  const int vertexCount = mesh->GetVertexCount();
  // Integer average; the caller guarantees at least three vertices, so there is no division by
  // zero. Example: 4000 candidates on 900 vertices give 4, below 5, so pruning is skipped.
  const int average = static_cast<int>(total / vertexCount);
  RIR_LOG(0) << "avgVertexColorIdSize=" << average;
  std::vector<std::vector<ImageColorId>> pruned;
  const bool prune = average >= 5;
  if (prune) pruned = PruneCandidates(mesh, lists, dirs);
  // onePass is true only for FUSE_GRAPH_CUT_FAST.
  code = detail::OptimiseImageColorIds(mesh, edges, prune ? pruned : lists, dirs, factors,
                                       *refImageList, *refImageInfos, fusedColorIds,
                                       faceColorIds, onePass);
  if (code != 0) {
    RIR_LOG(1) << "OptimiseImageColorIds failed " << code;
    return code;
  }
  return 0;
}

}  // namespace

int OptimiseTexture::FuseImageColorIds(
    const ITriMesh* triMesh, const std::vector<std::vector<ImageColorId>>& imageColorIdList,
    std::vector<ImageColorId>& fusedColorIds, std::vector<int>& faceColorIds,
    FuseImageColorIdType fuseType, const std::vector<Vector3>* cameraDirs,
    const std::vector<std::vector<Color4>>* refImageList, const std::vector<int>* refImageInfos,
    const std::vector<double>* refImageWeights) {
  const double startTime = Profiler::GetTime();
  if (triMesh == nullptr) {
    RIR_LOG(1) << "FuseImageColorIds: triMesh is NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "FuseImageColorIds: invalid vertexCount or faceCount: " << vertexCount << "/"
               << faceCount;
    return -2;
  }
  if (static_cast<int>(imageColorIdList.size()) != vertexCount) {
    RIR_LOG(1) << "FuseImageColorIds: imageColorIdList.size() != vertexCount: "
               << imageColorIdList.size() << "/" << vertexCount;
    return -2;
  }
  // Direct path: no image data is read and the reference arguments are ignored; a face with no
  // shared image gets label -1.
  if (fuseType == FUSE_DIRECT) {
    const std::vector<detail::ImageMap> maps = detail::BuildImageMaps(imageColorIdList);
    std::vector<int> labels(faceCount, -1);
    for (int f = 0; f < faceCount; ++f) {
      int tri[3];
      triMesh->GetTriangleVertexIds(f, tri);
      labels[f] = LowestSharedImage(maps[tri[0]], maps[tri[1]], maps[tri[2]]);
    }
    detail::AssignCorners(triMesh, imageColorIdList, maps, labels, fusedColorIds, faceColorIds);
  } else if (fuseType == FUSE_GRAPH_CUT || fuseType == FUSE_GRAPH_CUT_FAST) {
    int code = OptimalFuse(triMesh, imageColorIdList, fusedColorIds, faceColorIds,
                           fuseType == FUSE_GRAPH_CUT_FAST, cameraDirs, refImageList,
                           refImageInfos, refImageWeights);
    // Errors from the graph-cut path return before the timing log.
    if (code != 0) return code;
  } else {
    RIR_LOG(1) << "FuseImageColorIds: invalid fuseType: " << static_cast<int>(fuseType);
    return -2;
  }
  RIR_LOG(1) << "FuseImageColorIds time: total " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
