#pragma once

// Counting the connected parts of a triangle mesh, for tests of operations that cut meshes,
// and the edges whose triangles disagree on orientation, for tests of operations that change
// a mesh's triangles.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "geometry/foundation/TriMesh.h"

namespace RIR {
namespace testsupport {

// Connected components of the triangles, joined through shared vertex ids (vertices no
// triangle uses are not counted).
inline int ComponentCount(const ITriMesh& mesh) {
  std::vector<int> parent(mesh.GetVertexCount());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::vector<char> used(mesh.GetVertexCount(), 0);
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      used[ids[k]] = 1;
      parent[find(ids[k])] = find(ids[0]);
    }
  }
  int count = 0;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) count += used[v] && find(v) == v;
  return count;
}

// Edges run the same way (from the same vertex id to the same vertex id) by two or more
// triangles: where neighbouring triangles disagree on orientation. 0 on a consistently
// oriented mesh, whatever its holes.
inline int SameWayEdgeCount(const ITriMesh& mesh) {
  std::vector<uint64_t> halfEdges;
  halfEdges.reserve(3 * static_cast<size_t>(mesh.GetTriangleCount()));
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k)
      halfEdges.push_back(static_cast<uint64_t>(static_cast<uint32_t>(ids[k])) << 32 |
                          static_cast<uint32_t>(ids[(k + 1) % 3]));
  }
  std::sort(halfEdges.begin(), halfEdges.end());
  int count = 0;
  for (size_t i = 1; i < halfEdges.size(); ++i)
    count += halfEdges[i] == halfEdges[i - 1] && (i == 1 || halfEdges[i - 1] != halfEdges[i - 2]);
  return count;
}

}  // namespace testsupport
}  // namespace RIR
