#include "geometry/reconstruct/detail/VertexGraph.h"

#include <algorithm>

#include "geometry/foundation/TriMesh.h"

namespace RIR {
namespace detail {

void BuildVertexGraph(const ITriMesh* triMesh, VertexGraph& graph) {
  // Two passes over the triangles (counting, then filling) instead of a stored copy of
  // them: on a large mesh the fresh memory costs more than the second read.
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  std::vector<int> offset(vertexCount + 1, 0);
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) offset[ids[k] + 1] += 2;
  }
  for (int v = 0; v < vertexCount; ++v) offset[v + 1] += offset[v];
  std::vector<int> fill(offset.begin(), offset.end() - 1);
  std::vector<int> all(offset[vertexCount]);
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      all[fill[ids[k]]++] = ids[(k + 1) % 3];
      all[fill[ids[k]]++] = ids[(k + 2) % 3];
    }
  }
  // Sort and deduplicate every run, packing the runs to the front as they shrink.
  int packed = 0;
  int start = 0;
  for (int v = 0; v < vertexCount; ++v) {
    const int end = offset[v + 1];
    std::sort(all.begin() + start, all.begin() + end);
    auto last = std::unique(all.begin() + start, all.begin() + end);
    packed = static_cast<int>(std::copy(all.begin() + start, last, all.begin() + packed) -
                              all.begin());
    offset[v + 1] = packed;
    start = end;
  }
  all.resize(packed);
  graph.ids.swap(all);
  graph.offset.swap(offset);
}

}  // namespace detail
}  // namespace RIR
