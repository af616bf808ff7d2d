#include "geometry/reconstruct/detail/VertexGraph.h"

#include <algorithm>

#include "geometry/foundation/TriMesh.h"

namespace RIR {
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

}  // namespace detail
}  // namespace RIR
