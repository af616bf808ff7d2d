/*
 * Builds and caches adjacency of an ITriMesh: the unique edge list with the triangles on each
 * edge, per-vertex maps from neighbour id to edge position, and vertex-vertex, vertex-face and
 * face-face neighbour lists. ConstructEdgeInfo does one pass over the triangles and uses
 * InsertEdgeId to tell new sides from known ones. CacheEdgeInfos stores that result, and
 * CacheFaceFaceNeighbors builds on it by pairing the two triangles of each edge. Each Cache method
 * treats a non-empty list as already built and only checks its size against the mesh, while
 * IsCurrent recomputes every built list into a scratch TriMeshInfo and compares.
 */
#include "geometry/foundation/TriMeshInfo.h"

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

namespace {

// A filled cache must have one entry per vertex (or triangle) of the mesh it is asked for;
// false (logged) when it was built for another mesh.
bool CacheFits(const char* op, const char* cacheName, const char* countName, size_t size,
               int count) {
  if (static_cast<int>(size) == count) return true;
  RIR_LOG(1) << "TriMeshInfo::" << op << ": " << cacheName << ".size() != triMesh->" << countName
             << "(): " << size << " != " << count;
  return false;
}

}  // namespace

Vector3 PointOnEdge::GetCoord(const ITriMesh* mesh) const {
  // Otherwise the result is a linear blend: weight 0.25 gives a quarter of the start coordinate
  // plus three quarters of the end.
  if (mVertexIdEnd == -1) return mesh->GetVertexCoord(mVertexIdStart);
  return mesh->GetVertexCoord(mVertexIdStart) * mWeight +
         mesh->GetVertexCoord(mVertexIdEnd) * (1 - mWeight);
}

bool InsertEdgeId(std::vector<VertexEdgeMap>& maps, int a, int b, int& edgeId, bool oneWay) {
  if (oneWay) {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    // try_emplace leaves an existing entry untouched, so the first id stored for an edge stays its
    // id.
    auto result = maps.at(lo).try_emplace(hi, edgeId);
    if (!result.second) {
      edgeId = result.first->second;
      return false;
    }
    return true;
  }
  VertexEdgeMap& mapA = maps.at(a);
  VertexEdgeMap& mapB = maps.at(b);
  // Only a's map is probed; the two maps are filled together below, so an edge is in both or in
  // neither.
  auto result = mapA.try_emplace(b, edgeId);
  if (!result.second) {
    edgeId = result.first->second;
    return false;
  }
  mapB[a] = edgeId;
  return true;
}

// Example: triangles (0,1,2) then (2,1,3) give edges 0 {0,1}, 1 {1,2} and 2 {0,2}. The side 2-1 of
// the second triangle then finds edge 1, whose faces become {0, 1}, and edges 3 {1,3} and 4 {2,3}
// are new.
int ConstructEdgeInfo(const ITriMesh* triMesh, std::vector<EdgeInfo>& edges,
                      std::vector<VertexEdgeMap>* maps, bool oneWay, std::vector<int>* edgeCounts,
                      const std::vector<int>* vertexFilter) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ConstructEdgeInfo: input triMesh is NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || triangleCount < 1) {
    RIR_LOG(1) << "ConstructEdgeInfo: invalid input vertexCount < 3 || faceCount < 1";
    return -2;
  }
  // Without a maps output the maps only detect duplicates, and the one-way form does that with
  // half the inserts.
  const bool useOneWay = (maps == nullptr) || oneWay;

  // A filter id outside the mesh throws before any output is touched.
  std::vector<char> marked;
  if (vertexFilter != nullptr) {
    marked.assign(vertexCount, 0);
    for (int v : *vertexFilter) marked.at(v) = 1;
  }
  if (edgeCounts != nullptr) edgeCounts->assign(vertexCount, 0);
  // The maps are built in a local vector and swapped into *maps at the end, so the caller's maps
  // are replaced wholesale, not merged.
  std::vector<VertexEdgeMap> newMaps(vertexCount);
  edges.clear();
  // A closed sphere-like mesh has E = V + F - 2 edges, so this reservation usually suffices.
  edges.reserve(static_cast<size_t>(vertexCount) + triangleCount);

  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    // A triangle is kept when any of its vertices is in the filter; it is skipped only when none
    // is.
    if (vertexFilter != nullptr && !marked.at(ids[0]) && !marked.at(ids[1]) &&
        !marked.at(ids[2])) {
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const int p = ids[k];
      // Next corner with wrap-around, so the sides are (0,1), (1,2) and (2,0).
      const int q = ids[k == 2 ? 0 : k + 1];
      int edgeId = static_cast<int>(edges.size());
      if (InsertEdgeId(newMaps, p, q, edgeId, useOneWay)) {
        edges.emplace_back(p, q);
        // Most edges have two triangles: one allocation instead of two.
        edges.back().mFaceIds.reserve(2);
        edges.back().mFaceIds.push_back(t);
        if (edgeCounts != nullptr) {
          // Counted only for new edges, so each entry ends as the number of distinct edges at that
          // vertex.
          ++(*edgeCounts)[p];
          ++(*edgeCounts)[q];
        }
      } else {
        // A third or later push means the edge is shared by more than two triangles.
        edges[edgeId].mFaceIds.push_back(t);
      }
    }
  }
  if (maps != nullptr) maps->swap(newMaps);
  return 0;
}

int TriMeshInfo::CacheEdgeInfos(const ITriMesh* triMesh, bool oneWay) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "TriMeshInfo::CacheEdgeInfos: triMesh == NULL";
    return -2;
  }
  // A non-empty list counts as built; only the map count is checked against the mesh.
  if (!mEdgeInfoList.empty()) {
    if (!CacheFits("CacheEdgeInfos", "mVertexEdgeMap", "GetVertexCount", mVertexEdgeMap.size(),
                   triMesh->GetVertexCount())) {
      return -3;
    }
    // A two-way cache serves a one-way request as well.
    if (mIsOneWayEdgeInfo == oneWay || !mIsOneWayEdgeInfo) return 0;
  }
  // Reached with an empty cache, or with a one-way cache when two-way is requested; the rebuild
  // replaces the whole list and the maps.
  mIsOneWayEdgeInfo = oneWay;
  return ConstructEdgeInfo(triMesh, mEdgeInfoList, &mVertexEdgeMap, oneWay, nullptr, nullptr);
}

int TriMeshInfo::CacheVertexVertexNeighbors(const ITriMesh* triMesh) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "TriMeshInfo::CacheVertexVertexNeighbors: triMesh == NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  // An empty list is taken as unbuilt, so a mesh with no vertices is rebuilt on every call.
  if (!mVertexVertexNeighbor.empty()) {
    return CacheFits("CacheVertexVertexNeighbors", "mVertexVertexNeighbor", "GetVertexCount",
                     mVertexVertexNeighbor.size(), vertexCount)
               ? 0
               : -3;
  }
  // std::set keeps each vertex's neighbours sorted and unique, so a side shared by two triangles
  // adds its ends only once.
  std::vector<std::set<int>> sets(vertexCount);
  int ids[3];
  const int triangleCount = triMesh->GetTriangleCount();
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    sets.at(ids[0]).insert(ids[1]);
    sets.at(ids[0]).insert(ids[2]);
    sets.at(ids[1]).insert(ids[2]);
    sets.at(ids[1]).insert(ids[0]);
    sets.at(ids[2]).insert(ids[0]);
    sets.at(ids[2]).insert(ids[1]);
  }
  mVertexVertexNeighbor.swap(sets);
  return 0;
}

int TriMeshInfo::CacheVertexFaceNeighbors(const ITriMesh* triMesh) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "TriMeshInfo::CacheVertexFaceNeighbors: triMesh == NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  if (!mVertexFaceNeighbors.empty()) {
    return CacheFits("CacheVertexFaceNeighbors", "mVertexFaceNeighbors", "GetVertexCount",
                     mVertexFaceNeighbors.size(), vertexCount)
               ? 0
               : -3;
  }
  std::vector<std::vector<int>> lists(vertexCount);
  int ids[3];
  const int triangleCount = triMesh->GetTriangleCount();
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    // Triangle ids land in ascending order per vertex; a triangle that repeats a vertex id is
    // listed twice for it.
    for (int k = 0; k < 3; ++k) lists.at(ids[k]).push_back(t);
  }
  mVertexFaceNeighbors.swap(lists);
  return 0;
}

int TriMeshInfo::CacheFaceFaceNeighbors(const ITriMesh* triMesh) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "TriMeshInfo::CacheFaceFaceNeighbors: triMesh == NULL";
    return -2;
  }
  const double start = gLogStat ? Profiler::GetTime() : 0;
  const int triangleCount = triMesh->GetTriangleCount();
  if (!mFaceFaceNeighbors.empty()) {
    return CacheFits("CacheFaceFaceNeighbors", "mFaceFaceNeighbors", "GetTriangleCount",
                     mFaceFaceNeighbors.size(), triangleCount)
               ? 0
               : -3;
  }
  // One-way is enough for face pairs, and an existing two-way edge cache is reused as it is.
  const int r = CacheEdgeInfos(triMesh, true);
  if (r != 0) {
    RIR_LOG(1) << "TriMeshInfo::CacheFaceFaceNeighbors: CacheEdgeInfos failed " << r;
    return r;
  }
  if (gLogStat) {
    RIR_LOG(1) << "CacheEdgeInfos time: " << Profiler::GetTime() - start;
  }
  std::vector<std::vector<int>> lists(triangleCount);
  for (const EdgeInfo& edge : mEdgeInfoList) {
    // Boundary edges (one face) and edges with three or more faces give no neighbours.
    if (edge.mFaceIds.size() != 2) continue;
    const int f0 = edge.mFaceIds[0];
    const int f1 = edge.mFaceIds[1];
    lists.at(f0).push_back(f1);
    lists.at(f1).push_back(f0);
  }
  mFaceFaceNeighbors.swap(lists);
  if (gLogStat) {
    RIR_LOG(1) << "CacheFaceFaceNeighbors time: " << Profiler::GetTime() - start;
  }
  return 0;
}

bool TriMeshInfo::IsCurrent(const ITriMesh* triMesh) const {
  if (triMesh == nullptr) return false;
  // Rebuilt into a scratch object so the cached lists are compared, not touched.
  TriMeshInfo fresh;
  if (!mEdgeInfoList.empty() || !mFaceFaceNeighbors.empty()) {
    // Vertex-edge maps are compared only when the edge list itself was cached; face pairs need
    // just the edges.
    std::vector<VertexEdgeMap>* maps = mEdgeInfoList.empty() ? nullptr : &fresh.mVertexEdgeMap;
    if (ConstructEdgeInfo(triMesh, fresh.mEdgeInfoList, maps, mIsOneWayEdgeInfo, nullptr,
                          nullptr) != 0) {
      return false;
    }
  }
  if (!mEdgeInfoList.empty()) {
    if (fresh.mEdgeInfoList.size() != mEdgeInfoList.size() ||
        fresh.mVertexEdgeMap != mVertexEdgeMap) {
      return false;
    }
    for (size_t i = 0; i < mEdgeInfoList.size(); ++i) {
      const EdgeInfo& a = mEdgeInfoList[i];
      const EdgeInfo& b = fresh.mEdgeInfoList[i];
      if (a.mVertexIds[0] != b.mVertexIds[0] || a.mVertexIds[1] != b.mVertexIds[1] ||
          a.mFaceIds != b.mFaceIds) {
        return false;
      }
    }
  }
  if (!mFaceFaceNeighbors.empty()) {
    // Built the same way as in CacheFaceFaceNeighbors, so neighbour order matches and == can
    // compare the lists.
    std::vector<std::vector<int>> lists(triMesh->GetTriangleCount());
    for (const EdgeInfo& edge : fresh.mEdgeInfoList) {
      if (edge.mFaceIds.size() != 2) continue;
      lists.at(edge.mFaceIds[0]).push_back(edge.mFaceIds[1]);
      lists.at(edge.mFaceIds[1]).push_back(edge.mFaceIds[0]);
    }
    if (lists != mFaceFaceNeighbors) return false;
  }
  if (!mVertexVertexNeighbor.empty()) {
    if (fresh.CacheVertexVertexNeighbors(triMesh) != 0 ||
        fresh.mVertexVertexNeighbor != mVertexVertexNeighbor) {
      return false;
    }
  }
  if (!mVertexFaceNeighbors.empty()) {
    if (fresh.CacheVertexFaceNeighbors(triMesh) != 0 ||
        fresh.mVertexFaceNeighbors != mVertexFaceNeighbors) {
      return false;
    }
  }
  return true;
}

void TriMeshInfo::ClearEdgeInfos() {
  mEdgeInfoList.clear();
  mVertexEdgeMap.clear();
  mIsOneWayEdgeInfo = false;
}

void TriMeshInfo::Clear() {
  ClearEdgeInfos();
  mVertexVertexNeighbor.clear();
  mVertexFaceNeighbors.clear();
  mFaceFaceNeighbors.clear();
}

}  // namespace RIR
