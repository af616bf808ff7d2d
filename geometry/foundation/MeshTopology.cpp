/*
 * Checks whether an indexed triangle mesh is an oriented manifold, traces its boundary loops,
 * groups its triangles into vertex-connected regions, and tests whether moving a half-edge vertex
 * would turn a face over. The manifold test builds its own edge tables from the triangles' vertex
 * ids. The hole and region searches read edge and neighbour tables from a TriMeshInfo, either the
 * caller's or a temporary one, so several passes can share one cache. Failures are logged with
 * RIR_LOG and returned as false, as -2, or as TriMeshInfo's own non-zero code.
 */
#include "geometry/foundation/MeshTopology.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"

namespace RIR {

namespace {

// One undirected edge while the manifold test runs; by then no edge has more than two faces.
struct MeshEdge {
  int vertexIds[2];
  int faceIds[2];
  // Counts every face on the edge, while faceIds keeps only the first two, with -1 in an unused
  // slot.
  int faceCount;
};

// Each id is cast to uint32 first, so a negative id cannot sign-extend into the high half. (a, b)
// and (b, a) give different keys, which the orientation test relies on. For example, (1, 2)
// becomes 0x0000000100000002.
uint64_t DirectedKey(int a, int b) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// Edges are stored under the lower vertex id. at throws std::out_of_range if the edge is absent,
// so callers only pass sides of existing triangles.
int EdgeIdOf(const std::vector<VertexEdgeMap>& maps, int a, int b) {
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  return maps[lo].at(hi);
}

}  // namespace

// On failure, *id receives the vertex at fault for bad orientation, an isolated vertex or a
// singular vertex. It stays -1 for bad indices, repeated corners or a double-sided pair.
bool ComputeMeshTopology::IsTriMeshManifold(const ITriMesh* triMesh, int* id) {
  if (id != nullptr) *id = -1;
  if (triMesh == nullptr) {
    RIR_LOG(1) << "IsTriMeshManifold: input triMesh is NULL";
    return false;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || triangleCount < 1) {
    RIR_LOG(1) << "IsTriMeshManifold: vertexCount < 3 || faceCount < 1";
    return false;
  }

  std::vector<char> used(vertexCount, 0);
  std::unordered_set<uint64_t> sides;
  sides.reserve(static_cast<size_t>(triangleCount) * 3);
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    const int a = ids[0], b = ids[1], c = ids[2];
    if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount || c < 0 || c >= vertexCount) {
      RIR_LOG(1) << "IsTriMeshManifold: vertex index is out of range, fid=" << t
                 << ", vertexIndex: " << a << " " << b << " " << c;
      return false;
    }
    if (b == c || a == b || a == c) {
      RIR_LOG(1) << "IsTriMeshManifold: duplicated vertices in triangle, fid=" << t
                 << ", vertexIndex: " << a << " " << b << " " << c;
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      const int p = ids[k];
      const int q = ids[k == 2 ? 0 : k + 1];
      // A directed side seen twice means two triangles run along the edge the same way. Three
      // faces on one edge always force such a repeat, so this check also rejects edges with more
      // than two faces.
      if (!sides.insert(DirectedKey(p, q)).second) {
        RIR_LOG(1) << "IsTriMeshMonifold: invalid orientation detected, fid=" << t;
        if (id != nullptr) *id = p;
        return false;
      }
    }
    used[a] = used[b] = used[c] = 1;
  }
  for (int v = 0; v < vertexCount; ++v) {
    if (!used[v]) {
      RIR_LOG(1) << "IsTriMeshManifold: Isolated vertex detected, vid=" << v;
      if (id != nullptr) *id = v;
      return false;
    }
  }
  // Swapping in an empty set frees the key table before the larger adjacency tables are built.
  sides = std::unordered_set<uint64_t>();

  // Each vertex's triangles and the undirected edges with their triangles.
  std::vector<std::vector<int>> vertexFaces(vertexCount);
  std::vector<VertexEdgeMap> maps(vertexCount);
  std::vector<MeshEdge> edges;
  edges.reserve(static_cast<size_t>(vertexCount) + triangleCount);
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      vertexFaces[ids[k]].push_back(t);
      const int p = ids[k];
      const int q = ids[k == 2 ? 0 : k + 1];
      int edgeId = static_cast<int>(edges.size());
      // When the call returns true, the edge is new and takes edgeId, the next index into edges.
      // Otherwise edgeId is read back as the index of the existing edge.
      if (InsertEdgeId(maps, p, q, edgeId, true)) {
        edges.push_back(MeshEdge{{std::min(p, q), std::max(p, q)}, {t, -1}, 1});
      } else {
        MeshEdge& e = edges[edgeId];
        if (e.faceCount < 2) e.faceIds[e.faceCount] = t;
        ++e.faceCount;
      }
    }
  }

  // Fan test: all triangles at a vertex must be reachable from its first one across edges
  // at the vertex.
  std::vector<int> visitStamp(triangleCount, -1);
  std::vector<int> seen;
  // For each vertex k, the walk starts from its first triangle and turns both ways around k. It
  // crosses each edge (k, y) into the other triangle and moves to that triangle's third vertex. It
  // stops at a boundary edge, a repeat, or stop. Stamping faces with k means the stamps never need
  // clearing between vertices. Two triangles that touch only at k fail the test, because the
  // second is never reached.
  for (int k = 0; k < vertexCount; ++k) {
    const std::vector<int>& faces = vertexFaces[k];
    if (faces.empty()) continue;
    const int f = faces[0];
    visitStamp[f] = k;
    triMesh->GetTriangleVertexIds(f, ids);
    int others[2], n = 0;
    for (int i = 0; i < 3; ++i) {
      if (ids[i] != k) others[n++] = ids[i];
    }
    // Reaching others[1] from the others[0] side means the fan has closed around k. The second
    // side then starts at a vertex already seen and is skipped.
    const int stop = others[1];
    seen.clear();
    auto isSeen = [&seen](int v) { return std::find(seen.begin(), seen.end(), v) != seen.end(); };
    for (int side = 0; side < 2; ++side) {
      int y = others[side];
      if (isSeen(y)) continue;
      seen.push_back(y);
      int g = f;
      while (true) {
        const MeshEdge& edge = edges[EdgeIdOf(maps, k, y)];
        if (edge.faceCount != 2) break;
        int h = -1;
        for (int i = 0; i < 2; ++i) {
          const int cand = edge.faceIds[i];
          // Excludes the triangle the walk came from and any triangle already stamped for k.
          if (cand != g && visitStamp[cand] != k) {
            h = cand;
            break;
          }
        }
        if (h < 0) break;
        int hIds[3];
        triMesh->GetTriangleVertexIds(h, hIds);
        int nextVertex = -1;
        for (int i = 0; i < 3; ++i) {
          if (hIds[i] != k && hIds[i] != y) nextVertex = hIds[i];
        }
        if (isSeen(nextVertex)) break;
        visitStamp[h] = k;
        seen.push_back(nextVertex);
        if (nextVertex == stop) break;
        g = h;
        y = nextVertex;
      }
    }
    for (size_t i = 1; i < faces.size(); ++i) {
      if (visitStamp[faces[i]] != k) {
        RIR_LOG(1) << "IsTriMeshManifold: singular vertex has more than 1 connected regions, vid="
                   << k;
        if (id != nullptr) *id = k;
        return false;
      }
    }
  }

  // Double-sided pair: two triangles sharing all three edges.
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    int other = -1;
    bool pair = true;
    // A triangle whose three edges each have exactly two faces, with the same other face on every
    // edge, shares all its corners with that face. Because orientation already passed, the two
    // triangles are wound oppositely, forming a closed surface of zero volume.
    for (int i = 0; i < 3 && pair; ++i) {
      const MeshEdge& edge = edges[EdgeIdOf(maps, ids[i], ids[i == 2 ? 0 : i + 1])];
      if (edge.faceCount != 2) {
        pair = false;
        break;
      }
      for (int j = 0; j < 2; ++j) {
        const int face = edge.faceIds[j];
        if (face == t) continue;
        if (other < 0) {
          other = face;
        } else if (face != other) {
          pair = false;
        }
      }
    }
    if (pair) {
      RIR_LOG(1) << "ManifoldTriMesh: neighborFaces.size() == 2, fid=" << t;
      return false;
    }
  }
  return true;
}

// Returns 0 and fills holes with one vertex loop per boundary cycle. It returns -2 if any edge has
// more than two faces or if a boundary vertex does not have exactly two boundary edges.
int ComputeMeshTopology::FindTriMeshHoles(const ITriMesh* triMesh, TriMeshInfo* info,
                                          const std::vector<int>* seeds,
                                          std::vector<std::vector<int>>* holes) {
  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  std::unique_ptr<TriMeshInfo> temporary;
  if (info == nullptr) {
    temporary = std::make_unique<TriMeshInfo>();
    info = temporary.get();
  }
  const int r = info->CacheEdgeInfos(triMesh, false);
  if (r != 0) {
    RIR_LOG(1) << "FindTriMeshHoles: ConstructEdgeInfo failed";
    return r;
  }
  const std::vector<EdgeInfo>& edges = info->GetEdgeInfoList();
  const std::vector<VertexEdgeMap>& maps = info->GetVertexEdgeMaps();
  const int vertexCount = triMesh->GetVertexCount();

  // Boundary edges per vertex; a manifold boundary vertex has exactly two.
  std::vector<int> boundaryEdgeCount(vertexCount, 0);
  long long boundaryEdges = 0;
  for (const EdgeInfo& edge : edges) {
    const size_t faces = edge.mFaceIds.size();
    if (faces == 1) {
      ++boundaryEdgeCount.at(edge.mVertexIds[0]);
      ++boundaryEdgeCount.at(edge.mVertexIds[1]);
      ++boundaryEdges;
    } else if (faces != 2) {
      RIR_LOG(1) << "FindTriMeshHoles: vertex " << edge.mVertexIds[0]
                 << " has non-manifold structure";
      return -2;
    }
  }

  std::vector<char> marked(vertexCount, 0);
  // With seeds, every other vertex starts out marked. A trace then begins only at a seed, so only
  // loops through at least one seed are returned. at throws on a seed that is out of range.
  if (seeds != nullptr && !seeds->empty()) {
    std::fill(marked.begin(), marked.end(), 1);
    for (int v : *seeds) marked.at(v) = 0;
  }

  // Built aside, so that a failed trace leaves the caller's list as it was.
  std::vector<std::vector<int>> loops;
  int ids[3];
  for (int j = 0; j < vertexCount; ++j) {
    if (boundaryEdgeCount[j] == 0 || marked[j]) continue;
    std::vector<int> loop;
    int prev = -1;
    int cur = j;
    // If the first boundary edge cur->next runs the same way as its triangle's winding, the loop
    // is reversed at the end. Returned loops therefore run against the winding of the faces along
    // the boundary.
    bool flip = false;
    while (true) {
      // Two holes touching at a vertex, or a broken boundary: the walk rule need not come
      // back to the seed, so each trace is bounded and such a vertex ends the search.
      if (boundaryEdgeCount[cur] != 2 || static_cast<long long>(loop.size()) >= boundaryEdges) {
        RIR_LOG(1) << "FindTriMeshHoles: input mesh is not manifold";
        return -2;
      }
      marked[cur] = 1;
      loop.push_back(cur);
      int next = -1;
      for (const auto& entry : maps[cur]) {
        const EdgeInfo& edge = edges[entry.second];
        if (edge.mFaceIds.size() != 1) continue;
        // The first step takes the first boundary edge in cur's map. Later steps take the boundary
        // edge that does not lead back to prev, and only one such edge exists because cur has
        // exactly two.
        if (prev < 0) {
          next = entry.first;
          triMesh->GetTriangleVertexIds(edge.mFaceIds[0], ids);
          for (int k = 0; k < 3; ++k) {
            if (ids[k] == cur && ids[k == 2 ? 0 : k + 1] == next) flip = true;
          }
          break;
        }
        if (entry.first != prev) {
          next = entry.first;
          break;
        }
      }
      if (next < 0 || next == cur) {
        RIR_LOG(1) << "FindTriMeshHoles: input mesh is not manifold";
        return -2;
      }
      prev = cur;
      cur = next;
      // The walk has come back to j, which is not pushed a second time.
      if (next == j) break;
    }
    if (flip) std::reverse(loop.begin(), loop.end());
    loops.push_back(std::move(loop));
  }
  // The caller's list is replaced only on success. Its old contents move into loops and are
  // dropped.
  if (holes != nullptr) holes->swap(loops);

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "FindTriMeshHoles time: " << elapsed;
    }
  }
  return 0;
}

// Spreads outward level by level through shared vertices rather than shared edges. Each region's
// share of all triangles is assigned to its vertices: a 10-triangle island in a 100-triangle mesh
// gives 0.1. A vertex with no faces keeps 0 and adds an empty region to regionList.
int ComputeMeshTopology::CalculateIsolation(const ITriMesh* triMesh, TriMeshInfo* info,
                                            std::vector<double>* isolation,
                                            std::vector<std::vector<int>>* regionList) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (triMesh == nullptr) {
    RIR_LOG(1) << "CalculateIsolation: triMesh == NULL";
    return -2;
  }
  if (isolation == nullptr && regionList == nullptr) {
    RIR_LOG(1) << "CalculateIsolation: isolation == NULL && regionList == NULL";
    return -2;
  }
  std::unique_ptr<TriMeshInfo> temporary;
  if (info == nullptr) {
    temporary = std::make_unique<TriMeshInfo>();
    info = temporary.get();
  }
  const int r = info->CacheVertexFaceNeighbors(triMesh);
  if (r != 0) {
    RIR_LOG(1) << "CalculateIsolation failed " << r;
    return r;
  }
  const std::vector<std::vector<int>>& vertexFaces = info->GetVertexFaceNeighbors();
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  if (isolation != nullptr) isolation->assign(vertexCount, 0.0);
  if (regionList != nullptr) regionList->clear();

  std::vector<char> vertexMarked(vertexCount, 0);
  std::vector<char> faceMarked(triangleCount, 0);
  std::vector<int> level, nextLevel;
  int counted = 0;
  int ids[3];
  for (int i = 0; i < vertexCount; ++i) {
    if (vertexMarked[i]) continue;
    vertexMarked[i] = 1;
    level.assign(1, i);
    std::vector<int> region;
    while (!level.empty()) {
      nextLevel.clear();
      for (int q : level) {
        for (int t : vertexFaces[q]) {
          if (faceMarked[t]) continue;
          faceMarked[t] = 1;
          region.push_back(t);
          triMesh->GetTriangleVertexIds(t, ids);
          for (int k = 0; k < 3; ++k) {
            const int v = ids[k];
            if (vertexMarked[v]) continue;
            vertexMarked[v] = 1;
            nextLevel.push_back(v);
            ++counted;
            // The progress count covers only vertices reached through faces, not the seed
            // vertices, so the final call sets progress to 1.
            progress->SetLocalProgress(static_cast<double>(counted) / vertexCount);
          }
        }
      }
      level.swap(nextLevel);
    }
    if (isolation != nullptr && !region.empty()) {
      const double value = static_cast<double>(region.size()) / triangleCount;
      for (int t : region) {
        triMesh->GetTriangleVertexIds(t, ids);
        for (int k = 0; k < 3; ++k) (*isolation)[ids[k]] = value;
      }
    }
    if (regionList != nullptr) regionList->push_back(std::move(region));
  }
  progress->SetLocalProgress(1);
  return 0;
}

// Returns true if some face around the vertex would face the other way once the vertex moves to
// newCoord. The walk ends at a null edge, back at start, or when the guard reports a repeat.
bool DoesNormalFlip(const Vertex3D* vertex, const Vector3& newCoord) {
  const Edge3D* start = vertex->GetEdge();
  // Without an edge there is no face to turn over.
  if (start == nullptr) return false;
  RotationGuard guard(start);
  const Edge3D* e = start;
  while (true) {
    const Face3D* face = e->GetFace();
    if (face != nullptr && e->GetNext() != nullptr) {
      const Vector3& p1 = e->GetVertex()->GetCoord();
      const Vector3& p2 = e->GetNext()->GetVertex()->GetCoord();
      // The cross product is the normal of the triangle (newCoord, p1, p2). A negative dot product
      // with the face's normal means that triangle points the opposite way.
      if ((p1 - newCoord).CrossProduct(p2 - newCoord) * face->GetNormal() < 0) return true;
    }
    e = NextOutgoingEdge(e);
    if (e == nullptr || e == start || guard.Repeats(e)) return false;
  }
}

}  // namespace RIR
