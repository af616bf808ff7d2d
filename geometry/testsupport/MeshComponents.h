#pragma once

// Counting the connected parts of a triangle mesh, for tests of operations that cut meshes.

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

}  // namespace testsupport
}  // namespace RIR
