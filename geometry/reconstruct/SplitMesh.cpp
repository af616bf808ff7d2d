/*
 * Cuts a triangle mesh open along vertex polylines, so the triangles on the two sides of each cut
 * edge stop sharing its vertices. SplitByFaceIds turns the borders between differently labelled
 * triangles into two-vertex lines and passes them to SplitByLines. SplitByLines builds a half-edge
 * mesh of only the triangles touching line vertices and marks the interior edges the lines follow.
 * It then turns around each line vertex and gives every fan of triangles entered after a cut edge
 * a new copy of that vertex. On request, the border polylines left by the cut are traced
 * afterwards on the triangles around the line vertices and their copies.
 */
#include "geometry/reconstruct/SplitMesh.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/detail/SplitMeshInternal.h"

namespace RIR {

namespace detail {

// Walks the border edges (exactly one face) of subMesh from start, appending line vertices. It
// stops when it comes back to start, which closes the line with start appended again, or when it
// steps onto an off-line vertex, which is only marked visited and leaves the line open. reversed
// is decided on the first step only. Returns 0, -2 for doubled edges, or -3 for a dead end or an
// endless walk.
int TraceImprintedLine(const std::vector<EdgeInfo>& edges,
                       const std::vector<VertexEdgeMap>& vertexEdgeMaps, const TriMesh* subMesh,
                       int start, const std::vector<bool>& onLine, std::vector<bool>& visited,
                       std::vector<int>& line, bool& reversed) {
  line.clear();
  reversed = false;
  int previous = -1;
  int current = start;
  const int vertexCount = subMesh->GetVertexCount();
  for (int steps = 0;; ++steps) {
    // A walk with more steps than there are vertices is circling without ever reaching start.
    if (steps > vertexCount) {
      RIR_LOG(1) << "TraceImprintedLine: the line does not close at vertex " << start;
      return -3;
    }
    visited[current] = true;
    if (!onLine[current]) return 0;
    line.push_back(current);
    int next = -1;
    if (previous == -1) {
      // Only the first step needs both ends on the line; later steps take any border neighbour,
      // which is how an open line ends at its first off-line vertex.
      for (const auto& [neighbour, edgeId] : vertexEdgeMaps[current]) {
        const EdgeInfo& edge = edges[edgeId];
        if (edge.mFaceIds.size() != 1 || !onLine[edge.mVertexIds[0]] ||
            !onLine[edge.mVertexIds[1]])
          continue;
        next = neighbour;
        int ids[3];
        subMesh->GetTriangleVertexIds(edge.mFaceIds[0], ids);
        for (int k = 0; k < 3; ++k)
          if (ids[k] == current && ids[(k + 1) % 3] == next) reversed = true;
        break;
      }
      if (next == -1) {
        RIR_LOG(1) << "TraceImprintedLine: unknown error that preVertexId == -1";
        return -3;
      }
    } else {
      // Two border edges back to previous mean duplicated edges between the same pair, so the
      // direction of the walk is ambiguous.
      int backCount = 0;
      for (const auto& [neighbour, edgeId] : vertexEdgeMaps[current]) {
        if (edges[edgeId].mFaceIds.size() != 1) continue;
        if (neighbour == previous) {
          if (++backCount > 1) {
            RIR_LOG(1) << "TraceImprintedLine: there is non-manifold structure";
            return -2;
          }
          continue;
        }
        next = neighbour;
        break;
      }
      if (next == -1) {
        RIR_LOG(1) << "TraceImprintedLine: dead end at vertex " << current;
        return -3;
      }
    }
    previous = current;
    if (next == start) {
      line.push_back(start);
      return 0;
    }
    current = next;
  }
}

}  // namespace detail

namespace {

using detail::TraceImprintedLine;


bool HasFace(const Edge3D* e) { return e != nullptr && e->GetFace() != nullptr; }

// One step of a turn around a vertex: the next outgoing half-edge, or null where a link
// is missing (a broken structure; the border is tested by the callers before turning).
Edge3D* Turn(Edge3D* e) {
  Edge3D* pair = e->GetPair();
  return pair == nullptr ? nullptr : pair->GetNext();
}

// Turns around the vertex from start while the pairs have faces, calling visit with every
// outgoing half-edge until visit returns true, the border is reached or the turn is back
// at start. False when the turn takes more than limit steps or meets a missing link.
template <class Visit>
bool TurnAround(Edge3D* start, int limit, Visit&& visit) {
  Edge3D* e = start;
  for (int steps = 0;; ++steps) {
    if (steps > limit) return false;
    if (visit(e)) return true;
    if (e->GetPair() == nullptr) return false;
    // A faceless pair marks the border: the turn ends there after e has been visited, and this
    // counts as success.
    if (e->GetPair()->GetFace() == nullptr) return true;
    e = Turn(e);
    if (e == nullptr) return false;
    if (e == start) return true;
  }
}

// The border polylines left by the cut, traced on the triangles around the line vertices
// and the appended copies (lineVertex flags the line vertices of the cut mesh).
int ComputeImprintedLines(const ITriMesh* triMesh, std::vector<char> lineVertex,
                          std::vector<std::vector<int>>& imprintedLines) {
  const int vertexCount = triMesh->GetVertexCount();
  lineVertex.resize(vertexCount, 1);  // every appended vertex counts as a line vertex
  std::vector<int> faceIds;
  int ids[3];
  for (int t = 0; t < triMesh->GetTriangleCount(); ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    if (lineVertex[ids[0]] || lineVertex[ids[1]] || lineVertex[ids[2]]) faceIds.push_back(t);
  }
  if (faceIds.empty()) return 0;
  std::vector<int> subToMesh;
  // subToMesh gives the mesh vertex of each sub-mesh vertex; after the cut, the cut edges are
  // border edges here because their two sides no longer share vertices.
  std::unique_ptr<TriMesh> subMesh(ConstructSubTriMesh(triMesh, faceIds, &subToMesh));
  std::vector<EdgeInfo> edges;
  std::vector<VertexEdgeMap> maps;
  if (subMesh == nullptr ||
      ConstructEdgeInfo(subMesh.get(), edges, &maps, false, nullptr, nullptr) != 0)
    return -3;
  const int subCount = subMesh->GetVertexCount();
  std::vector<bool> onLine(subCount), visited(subCount, false);
  for (int u = 0; u < subCount; ++u) onLine[u] = lineVertex[subToMesh[u]] != 0;
  std::vector<int> line;
  // A closed line through the interior yields two closed polylines, one of original vertices and
  // one of their copies.
  for (int u = 0; u < subCount; ++u) {
    if (!onLine[u] || visited[u]) continue;
    visited[u] = true;
    bool reversed = false;
    int code = TraceImprintedLine(edges, maps, subMesh.get(), u, onLine, visited, line, reversed);
    if (code != 0) {
      RIR_LOG(1) << "ComputeImprintedLines: TraceImprintedLine failed " << code;
      return -3;
    }
    // An open line stopped at one end; tracing again from that end clears line and walks the whole
    // polyline through to the other end.
    if (line.front() != line.back()) {
      code = TraceImprintedLine(edges, maps, subMesh.get(), line.back(), onLine, visited, line,
                                reversed);
      if (code != 0) {
        RIR_LOG(1) << "ComputeImprintedLines: ReTraceImprintedLine failed " << code;
        return -3;
      }
    }
    // After this, each polyline runs against the winding of the triangle on its first edge.
    if (reversed) std::reverse(line.begin(), line.end());
    for (int& id : line) id = subToMesh[id];
    imprintedLines.push_back(line);
  }
  return 0;
}

// The cut itself on the working half-edge mesh of the touched triangles (see SplitByLines).
// 0, or -2 when a turn around a line vertex cannot be completed.
int SplitTriMesh(ITriMesh* triMesh, const std::vector<std::vector<int>>& lines,
                 HalfMesh& halfMesh, const std::vector<int>& vertexMap,
                 const std::vector<int>& touched, std::vector<int>& insertedSources) {
  // Bounds every turn, so links that never lead back to start cannot loop forever.
  const int limit = halfMesh.GetVertexCount() + halfMesh.GetFaceCount();
  std::vector<char> cut(halfMesh.GetEdgeCount(), 0);
  auto isCut = [&](const Edge3D* e) { return cut[e->GetId()] != 0; };

  for (const std::vector<int>& line : lines) {
    if (line.size() < 2) {
      RIR_LOG(0) << "SplitTriMesh: invalid line detect, line segment count = "
                 << static_cast<int>(line.size()) - 1;
      continue;
    }
    // Each segment a-b is found by turning around a for the half-edge ending at b, and both halves
    // are marked. Only edges with faces on both sides are cut, so segments along the border, or
    // with no edge between them, are skipped silently.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const int a = vertexMap[line[i]], b = vertexMap[line[i + 1]];
      if (a < 0 || b < 0) continue;
      Edge3D* start = halfMesh.GetVertex(a)->GetEdge();
      if (start == nullptr) continue;
      const Vertex3D* target = halfMesh.GetVertex(b);
      const bool ok = TurnAround(start, limit, [&](Edge3D* e) {
        if (e->GetVertex() != target || !HasFace(e) || !HasFace(e->GetPair())) return false;
        cut[e->GetId()] = 1;
        cut[e->GetPair()->GetId()] = 1;
        return true;
      });
      if (!ok) return -2;
    }
  }

  // Keeps a vertex that appears in several lines, or at both ends of a closed line, from being
  // split twice.
  std::vector<char> done(halfMesh.GetVertexCount(), 0);
  for (const std::vector<int>& line : lines) {
    for (int v : line) {
      const int h = vertexMap[v];
      if (h < 0 || done[h]) continue;
      done[h] = 1;
      Vertex3D* vertex = halfMesh.GetVertex(h);
      Edge3D* start = vertex->GetEdge();
      if (start == nullptr) continue;
      // Starting right after a cut edge lets the first fan keep the id v. A faceless start is a
      // border half-edge, and the turn from it already begins at one end of the fan.
      if (HasFace(start)) {
        Edge3D* firstCut = nullptr;
        if (!TurnAround(start, limit, [&](Edge3D* e) {
              if (isCut(e)) firstCut = e;
              return firstCut != nullptr;
            }))
          return -2;
        if (firstCut != nullptr) start = Turn(firstCut);
        if (start == nullptr) return -2;
      }
      const Vector3 coord = triMesh->GetVertexCoord(v);
      // Example: an interior vertex with two cut edges (a line passing through) gets one copy.
      // With one cut edge (a line ending inside) it gets none, because pending is then set only on
      // the last edge visited.
      int currentId = v;
      bool pending = false;
      const bool ok = TurnAround(start, limit, [&](Edge3D* e) {
        if (!HasFace(e)) return false;
        if (pending) {
          currentId = triMesh->InsertVertex(coord);
          // Entry i names the vertex that the i-th inserted vertex copies.
          insertedSources.push_back(v);
          pending = false;
        }
        // Face k of the half mesh is touched triangle k of triMesh.
        const int t = touched[e->GetFace()->GetId()];
        int ids[3];
        triMesh->GetTriangleVertexIds(t, ids);
        // Only the first occurrence of v is replaced; in the fan that keeps v the rewrite changes
        // nothing.
        for (int k = 0; k < 3; ++k) {
          if (ids[k] == v) {
            ids[k] = currentId;
            break;
          }
        }
        triMesh->SetTriangleVertexIds(t, ids[0], ids[1], ids[2]);
        if (isCut(e)) pending = true;
        return false;
      });
      if (!ok) return -2;
    }
  }
  return 0;
}

}  // namespace

int SplitMesh::SplitByLines(ITriMesh* triMesh, const std::vector<std::vector<int>>& lines,
                            std::vector<int>* insertedVertexSources,
                            std::vector<std::vector<int>>* imprintedLines) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "SplitMesh::SplitByLines: input triMesh is null";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || triangleCount < 1) {
    RIR_LOG(1) << "SplitMesh::SplitByLines: vertexCount < 3 || faceCount < 1";
    return -2;
  }
  // Outputs are cleared before the empty-lines and id checks, so they are also empty after those
  // returns.
  if (insertedVertexSources != nullptr) insertedVertexSources->clear();
  if (imprintedLines != nullptr) imprintedLines->clear();
  if (lines.empty()) {
    RIR_LOG(1) << "SplitTriMesh: empty split lines";
    return 0;
  }
  for (const std::vector<int>& line : lines) {
    for (int v : line) {
      if (v < 0 || v >= vertexCount) {
        RIR_LOG(1) << "SplitMesh::SplitByLines: input lines have invalid vertex ids. ";
        return -2;
      }
    }
  }
  const double startTime = Profiler::GetTime();

  std::vector<char> lineVertex(vertexCount, 0);
  for (const std::vector<int>& line : lines)
    for (int v : line) lineVertex[v] = 1;
  std::vector<int> touched;
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    if (lineVertex[ids[0]] || lineVertex[ids[1]] || lineVertex[ids[2]]) touched.push_back(t);
  }
  std::vector<int> vertexMap;
  // vertexMap holds the half-mesh vertex of each mesh vertex, or -1 for a vertex of no touched
  // triangle.
  std::unique_ptr<HalfMesh> halfMesh(CreateHalfMeshFromSubTriMesh(triMesh, touched, &vertexMap));
  // Face k must be touched triangle k, or the cut would rewrite the wrong triangles.
  if (halfMesh == nullptr || halfMesh->GetFaceCount() != static_cast<int>(touched.size())) {
    RIR_LOG(1) << "SplitTriMesh:  CreateHalfMeshFromITriMesh failed";
    return -3;
  }
  std::vector<int> insertedSources;
  // This failure can come after triangles were rewritten and vertices inserted, so the mesh may be
  // partly split on -2 while insertedVertexSources stays empty.
  if (SplitTriMesh(triMesh, lines, *halfMesh, vertexMap, touched, insertedSources) != 0) {
    RIR_LOG(1) << "SplitMesh::SplitByLines: input mesh is non-manifold";
    return -2;
  }
  // The half mesh is freed before tracing, which reads only triMesh.
  halfMesh.reset();

  if (imprintedLines != nullptr) {
    // lineVertex is indexed by the vertex ids before the cut; ComputeImprintedLines extends it to
    // flag the copies.
    const int code = ComputeImprintedLines(triMesh, std::move(lineVertex), *imprintedLines);
    if (code != 0) {
      RIR_LOG(1) << "SplitByLines: ComputeImprintedLines failed " << code;
      return code;
    }
  }
  // Sources are handed over only when every step succeeded, including the tracing.
  if (insertedVertexSources != nullptr) insertedVertexSources->swap(insertedSources);
  const double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "SplitMesh::SplitByLines time: " << elapsed;
  }
  return 0;
}

int SplitMesh::SplitByFaceIds(ITriMesh* triMesh, const std::vector<int>& faceIds,
                              std::vector<int>* insertedVertexSources,
                              std::vector<std::vector<int>>* imprintedLines) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "SplitByFaceIds: input triMesh is null";
    return -2;
  }
  const int triangleCount = triMesh->GetTriangleCount();
  if (triMesh->GetVertexCount() < 3 || triangleCount < 1) {
    RIR_LOG(1) << "SplitByFaceIds: vertexCount < 3 || faceCount < 1";
    return -2;
  }
  // faceIds holds one label per triangle, indexed by triangle id.
  if (static_cast<int>(faceIds.size()) != triangleCount) {
    RIR_LOG(1) << "SplitByFaceIds: invalid faceIds.size=" << faceIds.size() << " / "
               << triangleCount;
    return -2;
  }
  const double startTime = Profiler::GetTime();
  TriMeshInfo info;
  int code = info.CacheEdgeInfos(triMesh, true);
  if (code != 0) {
    RIR_LOG(1) << "SplitByFaceIds: CacheEdgeInfos failed " << code;
    return code;
  }
  std::vector<std::vector<int>> lines;
  // Each edge with exactly two faces carrying different labels becomes a two-vertex line. Border
  // edges and edges with three or more faces are ignored. Example: triangles 3 and 7, labelled 0
  // and 1 and sharing edge (4, 9), give the line {4, 9}.
  for (const EdgeInfo& edge : info.GetEdgeInfoList()) {
    if (edge.mFaceIds.size() == 2 && faceIds[edge.mFaceIds[0]] != faceIds[edge.mFaceIds[1]])
      lines.push_back({edge.mVertexIds[0], edge.mVertexIds[1]});
  }
  code = SplitByLines(triMesh, lines, insertedVertexSources, imprintedLines);
  if (code != 0) {
    RIR_LOG(1) << "SplitByFaceIds: SplitByLines failed " << code;
    return code;
  }
  RIR_LOG(1) << "SplitByFaceIds time: " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
