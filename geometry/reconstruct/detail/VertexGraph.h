#pragma once

// The vertex adjacency of a mesh in one flat array, shared by the curvature and the
// geodesic search.

#include <vector>

namespace RIR {

class ITriMesh;

namespace detail {

// Ascending neighbour ids of every vertex in one array: ids[offset[v] .. offset[v + 1]).
struct VertexGraph {
  std::vector<int> offset;
  std::vector<int> ids;

  template <class Fn>
  void ForEachNeighbour(int v, Fn&& fn) const {
    for (int k = offset[v]; k < offset[v + 1]; ++k) fn(ids[k]);
  }
};

// The vertex neighbour sets of a mesh (the same ids as TriMeshInfo's sets), built without
// a set per vertex.
void BuildVertexGraph(const ITriMesh* triMesh, VertexGraph& graph);

}  // namespace detail
}  // namespace RIR
