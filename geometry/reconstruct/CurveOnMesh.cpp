/*
 * Finds edge paths on a triangle mesh that pass through a list of section vertices in order. Each
 * pair of consecutive section vertices is joined by its own best-first search over a vertex graph,
 * and the segments are concatenated into one path. GeodesicSearch::Select supplies the next open
 * vertex, either from a heap or from a flat list. ComputeApproximateGeodesics checks the mesh,
 * picks a graph built from the cache's neighbour sets or a local flat one, and hands it to the
 * shared template.
 */
#include "geometry/reconstruct/CurveOnMesh.h"

#include <algorithm>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/detail/GeodesicSearch.h"

namespace RIR {

// Length of the difference of the two vertex positions, so the result is never negative.
double EuclidDistance::GetEdgeLength(int vertexA, int vertexB) {
  return (mpTriangleList->GetVertexCoord(vertexA) - mpTriangleList->GetVertexCoord(vertexB))
      .Length();
}

namespace detail {

int GeodesicSearch::Select() {
  // Heap entries are never removed when a vertex is improved or closed, so outdated entries can
  // remain and are dropped here.
  if (mOpenList == OpenList::kHeap) {
    while (!mHeap.empty()) {
      const Entry top = mHeap.top();
      mHeap.pop();
      const State& s = Touch(top.vertex);
      // An entry is current only if the vertex is still open and its sequence and f match the
      // vertex's present state. Any other entry is a leftover and is discarded.
      if (!s.closed && s.sequence == top.sequence && s.f == top.f) return top.vertex;
    }
    return -1;
  }
  // Flat list: a linear scan for the smallest f, where ties keep the earlier entry. An entry whose
  // f is not below REAL_LARGE is never chosen, so a list holding only such entries yields -1.
  auto best = mLinear.end();
  double bestF = REAL_LARGE;
  for (auto it = mLinear.begin(); it != mLinear.end(); ++it) {
    const double f = Touch(*it).f;
    if (f < bestF) {
      bestF = f;
      best = it;
    }
  }
  if (best == mLinear.end()) return -1;
  const int v = *best;
  mLinear.erase(best);
  return v;
}

template <class Graph>
int ComputeGeodesicsOnGraph(const Graph& graph, const ITriMesh* triMesh,
                            const std::vector<int>& sectionVertexIds, bool isClosed,
                            std::vector<int>& path, double& distance,
                            IMeshDistance* meshDistance, OpenList openList, double startTime) {
  const int sectionCount = static_cast<int>(sectionVertexIds.size());
  // A closed path adds one more segment, from the last section vertex back to the first. For
  // example, three ids give two segments when open and three when closed; the last closed segment
  // uses index (2 + 1) % 3 = 0.
  const int segmentCount = isClosed ? sectionCount : sectionCount - 1;
  if (segmentCount < 1) {
    RIR_LOG(1) << "MeasureMesh::ComputeGeodesics section size = " << segmentCount;
    return -2;
  }
  distance = 0.0;
  const int vertexCount = triMesh->GetVertexCount();
  TriangleList points(triMesh);
  EuclidDistance euclid(&points);
  IMeshDistance* metric = meshDistance != nullptr ? meshDistance : &euclid;
  GeodesicSearch search(&points, metric, openList);
  ApiProgress* progress = ApiProgress::Get();
  for (int i = 0; i < segmentCount; ++i) {
    progress->SetLocalProgress(static_cast<double>(i) / segmentCount);
    const int a = sectionVertexIds[i];
    const int b = sectionVertexIds[(i + 1) % sectionCount];
    if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount) {
      RIR_LOG(1) << "MeasureMesh::ComputeGeodesics: invalid section vertex id: " << a << " "
                 << b;
      return -2;
    }
    // The vertex is not pushed here; the next segment pushes it as its own start, so equal
    // neighbours add nothing.
    if (a == b) continue;
    // Each segment contributes its start and its interior vertices but not its end. That end
    // arrives as the next segment's start, or at the line after the loop for an open path.
    path.push_back(a);
    // Backwards, from the segment's end: the parent links then run from a towards b.
    if (!search.Run(graph, b, a)) {
      RIR_LOG(1) << "MeasureMesh::ComputeGeodesics: internel failed";
      RIR_LOG(1) << "MeasureMesh::ComputeGeodesics failed";
      return -3;
    }
    int steps = 0;
    // The walk starts at a's parent, so a, already pushed, is not repeated. It stops before b.
    for (int v = search.Parent(a); v != b; v = search.Parent(v)) {
      // Never follow a broken parent chain for ever.
      if (v < 0 || ++steps > vertexCount) {
        RIR_LOG(1) << "MeasureMesh::ComputeGeodesics: internel failed";
        RIR_LOG(1) << "MeasureMesh::ComputeGeodesics failed";
        return -3;
      }
      path.push_back(v);
    }
    distance += search.Cost(a);
  }
  // A closed path ends back at the first id, which is already the path's first entry.
  if (!isClosed) path.push_back(sectionVertexIds.back());
  const double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "MeasureMesh::ComputeApproximateGeodesics time: total " << elapsed
               << " distance: " << distance;
  }
  progress->SetLocalProgress(1.0);
  return 0;
}

template int ComputeGeodesicsOnGraph<VertexGraph>(const VertexGraph&, const ITriMesh*,
                                                  const std::vector<int>&, bool,
                                                  std::vector<int>&, double&, IMeshDistance*,
                                                  OpenList, double);
template int ComputeGeodesicsOnGraph<SetGraph>(const SetGraph&, const ITriMesh*,
                                               const std::vector<int>&, bool,
                                               std::vector<int>&, double&, IMeshDistance*,
                                               OpenList, double);

}  // namespace detail

int CurveOnMesh::ComputeApproximateGeodesics(const ITriMesh* triMesh, TriMeshInfo* meshInfo,
                                             const std::vector<int>& sectionVertexIds,
                                             bool isClosed, std::vector<int>& path,
                                             double& distance, IMeshDistance* meshDistance) {
  // The progress indicator is reset before any input is checked, so a rejected call also leaves it
  // at 0.
  ApiProgress::Get()->SetLocalProgress(0.0);
  if (triMesh == nullptr) {
    RIR_LOG(1) << "MeasureMesh::ComputeGeodesics input triangles is NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || triangleCount < 1) {
    RIR_LOG(1) << "MeasureMesh::ComputeGeodesics invalid vertexCount: " << vertexCount
               << " triangleCount: " << triangleCount;
    return -2;
  }
  const double startTime = Profiler::GetTime();
  if (meshInfo != nullptr) {
    const int code = meshInfo->CacheVertexVertexNeighbors(triMesh);
    if (code != 0) {
      RIR_LOG(1) << "MeasureMesh::ComputeApproximateGeodesics: build vertex neighbor info "
                    "failed. ";
      return code;
    }
    // The path is cleared only after the mesh and the cache have been accepted, so an earlier
    // failure leaves the caller's path as it was.
    path.clear();
    detail::SetGraph graph{&meshInfo->GetVertexVertexNeighbors()};
    return detail::ComputeGeodesicsOnGraph(graph, triMesh, sectionVertexIds, isClosed, path,
                                           distance, meshDistance, detail::OpenList::kHeap,
                                           startTime);
  }
  // Without a cache the sets would be thrown away at the end: one flat array is cheaper.
  detail::VertexGraph graph;
  detail::BuildVertexGraph(triMesh, graph);
  path.clear();
  return detail::ComputeGeodesicsOnGraph(graph, triMesh, sectionVertexIds, isClosed, path,
                                         distance, meshDistance, detail::OpenList::kHeap,
                                         startTime);
}

}  // namespace RIR
