/*
 * Flips the shared edge of triangle pairs to improve a mesh in place, keeping its vertices and
 * triangle count. ConstructEdgeInfo builds the edge records, per-vertex maps from the larger end
 * id to an edge index, and the valences. Edges across sharp creases and along feature lines are
 * then fixed, and forbidden vertex pairs may never become edges. A first sweep flips towards the
 * Delaunay condition and an optional second towards valence 6. Every flip goes through
 * SwapOneEdge, which keeps triangles, edge records, maps and valences consistent for the passes
 * that follow.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"

namespace RIR {
namespace detail {

namespace {

Vector3 UnitDirection(const Vector3& from, const Vector3& to) {
  Vector3 d = to - from;
  d.Normalise();
  return d;
}

// Flip when the angles at q0 (in f0) and q2 (in f1) add up to more than pi.
bool DelaunayWantsFlip(const ITriMesh* mesh, const int* q) {
  const Vector3 p0 = mesh->GetVertexCoord(q[0]);
  const Vector3 p1 = mesh->GetVertexCoord(q[1]);
  const Vector3 p2 = mesh->GetVertexCoord(q[2]);
  const Vector3 p3 = mesh->GetVertexCoord(q[3]);
  // cosA is the cosine of the angle at q0 between q1 and q3, and cosB is the one at q2. Two angles
  // in [0, pi] have a negative cosine sum exactly when they add up to more than pi; e.g. 100
  // degrees each gives about -0.17 twice.
  const double cosA = UnitDirection(p0, p1) * UnitDirection(p0, p3);
  const double cosB = UnitDirection(p2, p1) * UnitDirection(p2, p3);
  return cosA + cosB < 0;
}

// Flip when the four valences move nearer to 6 and the two new triangles are neither slivers
// (under 1 % of the pair's area) nor folded onto each other.
bool ValenceWantsFlip(const ITriMesh* mesh, const std::vector<int>& valences, const int* q) {
  const int o = valences[q[0]];
  const int l = valences[q[1]];
  const int p = valences[q[2]];
  const int n = valences[q[3]];
  // The flip raises q0 and q2 by one and lowers q1 and q3 by one, so after is the distance from 6
  // once flipped; e.g. valences 5, 7, 5, 7 give before 4 and after 0.
  const int after = std::abs(o - 5) + std::abs(l - 7) + std::abs(p - 5) + std::abs(n - 7);
  const int before = std::abs(o - 6) + std::abs(l - 6) + std::abs(p - 6) + std::abs(n - 6);
  if (!(after < before)) return false;
  const Vector3 p0 = mesh->GetVertexCoord(q[0]);
  const Vector3 p2 = mesh->GetVertexCoord(q[2]);
  // These are the area vectors of the two triangles the flip would make, in the order SwapOneEdge
  // writes them. a and b are the lengths Normalise returns, and the floor on m avoids dividing by
  // zero.
  Vector3 areaA = TriangleAreaVector(p0, mesh->GetVertexCoord(q[1]), p2);
  Vector3 areaB = TriangleAreaVector(p0, p2, mesh->GetVertexCoord(q[3]));
  const double a = areaA.Normalise();
  const double b = areaB.Normalise();
  const double m = std::max(REAL_TOL, a + b);
  return a / m > 0.01 && b / m > 0.01 && areaA * areaB > 0;
}

// Whether the quad is a proper one: two different triangles without a repeated vertex, each
// with a vertex off the edge, and different ones. Other quads (left open by the algorithm)
// are never flipped: their flip would make a triangle repeat a vertex.
bool IsFlippableQuad(const ITriMesh* mesh, const EdgeInfo& edge, const int* q) {
  const int f0 = edge.mFaceIds[0];
  const int f1 = edge.mFaceIds[1];
  if (f0 == f1) return false;
  int ids[3];
  for (int f : {f0, f1}) {
    mesh->GetTriangleVertexIds(f, ids);
    if (ids[0] == ids[1] || ids[1] == ids[2] || ids[2] == ids[0]) return false;
  }
  for (int k = 0; k < 4; ++k) {
    if (q[k] < 0) return false;
  }
  return q[0] != q[2];
}

}  // namespace

// quad[0] is the vertex of the edge's first triangle that is off the edge, and quad[1] and quad[3]
// follow it in that triangle's order. quad[2] is the second triangle's off-edge vertex. The edge
// is thus q1-q3 and its flip makes q0-q2. Slots with no off-edge vertex keep the caller's value.
void ConstructQuadVertices(const ITriMesh* triMesh, int edgeIndex,
                           const std::vector<EdgeInfo>& edges, int* quad) {
  const EdgeInfo& edge = edges.at(edgeIndex);
  const int a = edge.mVertexIds[0];
  const int b = edge.mVertexIds[1];
  int ids[3];
  triMesh->GetTriangleVertexIds(edge.mFaceIds.at(0), ids);
  for (int k = 0; k < 3; ++k) {
    if (ids[k] != a && ids[k] != b) {
      quad[0] = ids[k];
      quad[1] = ids[(k + 1) % 3];
      quad[3] = ids[(k + 2) % 3];
      break;
    }
  }
  triMesh->GetTriangleVertexIds(edge.mFaceIds.at(1), ids);
  for (int k = 0; k < 3; ++k) {
    if (ids[k] != a && ids[k] != b) {
      quad[2] = ids[k];
      break;
    }
  }
}

// The maps are keyed by the smaller vertex id. A pair that already forms an edge is refused, since
// the flip would give the mesh two edges between the same vertices. An empty forbidden list skips
// the second check.
bool CanInsertEdge(const std::vector<VertexEdgeMap>& edgeMaps, int a, int b,
                   const std::vector<std::set<int>>& forbidden) {
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  const VertexEdgeMap& map = edgeMaps.at(lo);
  if (map.find(hi) != map.end()) return false;
  if (!forbidden.empty() && forbidden.at(lo).count(hi) != 0) {
    RIR_LOG(0) << " forbidden edge detected";
    return false;
  }
  return true;
}

// A missing edge, or a face list without oldFace, is left alone.
void ReplaceEdgeFace(std::vector<VertexEdgeMap>& edgeMaps, int a, int b, int oldFace,
                     int newFace, std::vector<EdgeInfo>& edges) {
  const VertexEdgeMap& map = edgeMaps.at(std::min(a, b));
  const auto it = map.find(std::max(a, b));
  if (it == map.end()) return;
  std::vector<int>& faces = edges.at(it->second).mFaceIds;
  const auto f = std::find(faces.begin(), faces.end(), oldFace);
  if (f != faces.end()) *f = newFace;
}

void SwapOneEdge(ITriMesh* triMesh, std::vector<EdgeInfo>& edges,
                 std::vector<VertexEdgeMap>& edgeMaps, std::vector<int>& revisitCounters,
                 std::vector<int>& valences, int edgeIndex, const int* quad) {
  EdgeInfo& edge = edges.at(edgeIndex);
  const int f0 = edge.mFaceIds.at(0);
  const int f1 = edge.mFaceIds.at(1);
  const int q0 = quad[0], q1 = quad[1], q2 = quad[2], q3 = quad[3];
  // Both triangles keep their indices. Edge q0-q3 moves from f0 to f1 and edge q1-q2 moves from f1
  // to f0.
  triMesh->SetTriangleVertexIds(f0, q0, q1, q2);
  triMesh->SetTriangleVertexIds(f1, q0, q2, q3);
  ReplaceEdgeFace(edgeMaps, q0, q3, f0, f1, edges);
  ReplaceEdgeFace(edgeMaps, q1, q2, f1, f0, edges);
  // A counter of 1 makes the following passes re-examine the edges of these two triangles, whose
  // angles and valences have changed.
  revisitCounters.at(f0) = 1;
  revisitCounters.at(f1) = 1;
  // The record keeps its index and triangle list; its ends are now the new diagonal's.
  edge.mVertexIds[0] = q0;
  edge.mVertexIds[1] = q2;
  // The old diagonal leaves the map and the new one enters with the same index, so CanInsertEdge
  // sees the current edge set.
  edgeMaps.at(std::min(q1, q3)).erase(std::max(q1, q3));
  edgeMaps.at(std::min(q0, q2))[std::max(q0, q2)] = edgeIndex;
  ++valences.at(q0);
  ++valences.at(q2);
  --valences.at(q1);
  --valences.at(q3);
}

int ConstrainedDelaunayOptimization(ITriMesh* triMesh, double* sharpAngle, bool optimiseValence,
                                    const std::vector<std::vector<int>>* featureLines,
                                    const std::vector<int>* forbiddenEdges, FlipStats* stats) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ConstrainedDelaunayOptimization: triMesh == NULL";
    return -2;
  }
  // Written so that NaN fails too.
  if (sharpAngle != nullptr && !(*sharpAngle >= 0 && *sharpAngle <= 180 * ONE_RADIAN)) {
    RIR_LOG(1) << "ConstrainedDelaunayOptimization: invalid sharpAngle, *sharpAngle > 180 * "
                  "ONE_RADIAN || (*sharpAngle) < 0";
    return -2;
  }
  if (forbiddenEdges != nullptr && forbiddenEdges->size() % 2 != 0) {
    RIR_LOG(1) << "ConstrainedDelaunayOptimization: forbiddenEdges->size() % 2 != 0";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "ConstrainedDelaunayOptimization: vertexCount < 3 || faceCount < 1";
    return -2;
  }

  const double start = Profiler::GetTime();
  std::vector<EdgeInfo> edges;
  std::vector<VertexEdgeMap> edgeMaps;
  std::vector<int> valences;
  int r = ConstructEdgeInfo(triMesh, edges, &edgeMaps, true, &valences, nullptr);
  if (r != 0) return r;
  const int edgeCount = static_cast<int>(edges.size());

  std::vector<char> fixed(edgeCount, 0);
  if (sharpAngle != nullptr) {
    triMesh->UpdateNormal();
    // std::cos takes radians. An edge is fixed when the dot product of its face normals is below
    // c; e.g. sharpAngle pi/3 gives c = 0.5, and faces at right angles (dot 0) fix their edge.
    const double c = std::cos(*sharpAngle);
    for (int i = 0; i < edgeCount; ++i) {
      const std::vector<int>& faces = edges[i].mFaceIds;
      if (faces.size() != 2) continue;
      if (c > triMesh->GetTriangleNormal(faces[0]) * triMesh->GetTriangleNormal(faces[1])) {
        fixed[i] = 1;
      }
    }
  }
  if (featureLines != nullptr) {
    for (const std::vector<int>& line : *featureLines) {
      for (size_t t = 1; t < line.size(); ++t) {
        const VertexEdgeMap& map = edgeMaps.at(std::min(line[t - 1], line[t]));
        const auto it = map.find(std::max(line[t - 1], line[t]));
        if (it != map.end()) fixed[it->second] = 1;
      }
    }
  }
  std::vector<std::set<int>> forbidden;
  if (forbiddenEdges != nullptr && !forbiddenEdges->empty()) {
    forbidden.resize(vertexCount);
    // Each pair is stored under both ends, so the lookup by the smaller id in CanInsertEdge finds
    // it.
    for (size_t k = 0; k + 1 < forbiddenEdges->size(); k += 2) {
      const int a = (*forbiddenEdges)[k];
      const int b = (*forbiddenEdges)[k + 1];
      forbidden.at(a).insert(b);
      forbidden.at(b).insert(a);
    }
  }

  std::vector<int> revisit(faceCount, 0);
  std::vector<char> examined(edgeCount, 0);
  // Counters and marks are cleared for each sweep, so each sweep examines every edge at least
  // once.
  for (int sweep = 0; sweep < (optimiseValence ? 2 : 1); ++sweep) {
    std::fill(revisit.begin(), revisit.end(), 0);
    std::fill(examined.begin(), examined.end(), 0);
    long long previous = static_cast<long long>(edgeCount) + 1;
    while (true) {
      long long flips = 0;
      for (int i = 0; i < edgeCount; ++i) {
        if (fixed[i]) continue;
        const std::vector<int>& faces = edges[i].mFaceIds;
        // Such an edge is never flipped, but it still advances its first triangle's counter as an
        // examined edge would.
        if (faces.size() != 2) {
          if (!faces.empty() && revisit[faces[0]] > 0) {
            revisit[faces[0]] = (revisit[faces[0]] + 1) % 3;
          }
          continue;
        }
        if (examined[i]) {
          // Examined again only next to a recent flip; each such triangle's counter runs
          // 1 -> 2 -> 0, so it re-opens two more of its edges.
          bool touched = false;
          for (int f : faces) {
            if (revisit[f] > 0) {
              revisit[f] = (revisit[f] + 1) % 3;
              touched = true;
            }
          }
          if (!touched) continue;
        }
        examined[i] = 1;
        if (stats != nullptr) ++stats->examined[sweep];
        int quad[4] = {-1, -1, -1, -1};
        ConstructQuadVertices(triMesh, i, edges, quad);
        if (!IsFlippableQuad(triMesh, edges[i], quad)) continue;
        const bool wants = sweep == 0 ? DelaunayWantsFlip(triMesh, quad)
                                      : ValenceWantsFlip(triMesh, valences, quad);
        if (wants && CanInsertEdge(edgeMaps, quad[0], quad[2], forbidden)) {
          SwapOneEdge(triMesh, edges, edgeMaps, revisit, valences, i, quad);
          ++flips;
        }
      }
      if (stats != nullptr) {
        ++stats->passes[sweep];
        stats->flips[sweep] += flips;
      }
      if (sweep == 0) {
        RIR_LOG(0) << " ConstrainedDelaunayOptimization: curInvalidEdgeCount=" << flips;
      } else {
        RIR_LOG(0) << " OptimiseVertexValence: curInvalidEdgeCount=" << flips;
      }
      // previous starts above any possible count, so the first pass continues whenever it flipped
      // anything. Passes repeat only while flips strictly fall; e.g. the counts 120, 40, 40 stop
      // after the third pass.
      if (!(flips > 0 && flips < previous)) break;
      previous = flips;
    }
  }

  progress->SetLocalProgress(1);
  const double elapsed = Profiler::GetTime() - start;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "OptimiseMesh::ConstrainedDelaunayOptimization time: " << elapsed;
  }
  return 0;
}

}  // namespace detail

// Runs the optimisation without collecting flip statistics.
int OptimiseMeshInternal::ConstrainedDelaunayOptimization(
    ITriMesh* triMesh, double* sharpAngle, bool optimiseValence,
    const std::vector<std::vector<int>>* featureLines, const std::vector<int>* forbiddenEdges) {
  return detail::ConstrainedDelaunayOptimization(triMesh, sharpAngle, optimiseValence,
                                                 featureLines, forbiddenEdges, nullptr);
}

}  // namespace RIR
