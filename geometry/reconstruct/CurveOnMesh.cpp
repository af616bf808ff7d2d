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

double EuclidDistance::GetEdgeLength(int vertexA, int vertexB) {
  return (mpTriangleList->GetVertexCoord(vertexA) - mpTriangleList->GetVertexCoord(vertexB))
      .Length();
}

namespace detail {

void BuildVertexGraph(const ITriMesh* triMesh, VertexGraph& graph) {
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  std::vector<int> corners(3 * static_cast<size_t>(triangleCount));
  std::vector<int> count(vertexCount + 1, 0);
  for (int t = 0; t < triangleCount; ++t) {
    int* ids = &corners[3 * static_cast<size_t>(t)];
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) count[ids[k] + 1] += 2;
  }
  std::vector<int> offset(vertexCount + 1, 0);
  for (int v = 0; v < vertexCount; ++v) offset[v + 1] = offset[v] + count[v + 1];
  std::vector<int> fill(offset.begin(), offset.end() - 1);
  std::vector<int> all(offset[vertexCount]);
  for (int t = 0; t < triangleCount; ++t) {
    const int* ids = &corners[3 * static_cast<size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      all[fill[ids[k]]++] = ids[(k + 1) % 3];
      all[fill[ids[k]]++] = ids[(k + 2) % 3];
    }
  }
  // Sort and deduplicate every run, packing the runs to the front as they shrink.
  graph.offset.assign(vertexCount + 1, 0);
  int packed = 0;
  for (int v = 0; v < vertexCount; ++v) {
    auto begin = all.begin() + offset[v], end = all.begin() + offset[v + 1];
    std::sort(begin, end);
    auto last = std::unique(begin, end);
    packed = static_cast<int>(std::copy(begin, last, all.begin() + packed) - all.begin());
    graph.offset[v + 1] = packed;
  }
  all.resize(packed);
  graph.ids.swap(all);
}

int GeodesicSearch::Select() {
  if (mOpenList == OpenList::kHeap) {
    while (!mHeap.empty()) {
      const Entry top = mHeap.top();
      mHeap.pop();
      const State& s = Touch(top.vertex);
      if (!s.closed && s.sequence == top.sequence && s.f == top.f) return top.vertex;
    }
    return -1;
  }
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
    if (a == b) continue;
    path.push_back(a);
    // Backwards, from the segment's end: the parent links then run from a towards b.
    if (!search.Run(graph, b, a)) {
      RIR_LOG(1) << "MeasureMesh::ComputeGeodesics: internel failed";
      RIR_LOG(1) << "MeasureMesh::ComputeGeodesics failed";
      return -3;
    }
    int steps = 0;
    for (int v = search.Parent(a); v != b; v = search.Parent(v)) {
      // A metric with negative lengths could close a parent cycle; never follow it forever.
      if (v < 0 || ++steps > vertexCount) {
        RIR_LOG(1) << "MeasureMesh::ComputeGeodesics: internel failed";
        RIR_LOG(1) << "MeasureMesh::ComputeGeodesics failed";
        return -3;
      }
      path.push_back(v);
    }
    distance += search.Cost(a);
  }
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
