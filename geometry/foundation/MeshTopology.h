#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class ITriMesh;
class TriMeshInfo;
class Vertex3D;

// Topological questions about an indexed triangle mesh.
class ComputeMeshTopology {
 public:
  ComputeMeshTopology() {}
  ~ComputeMeshTopology() {}

  // A clean, consistently oriented 2-manifold (with or without boundary)? id (optional)
  // receives -1 or the offending vertex.
  static bool IsTriMeshManifold(const ITriMesh* triMesh, int* id);
  // The boundary loops as vertex-id loops oriented like the mesh. info and seeds may be null.
  static int FindTriMeshHoles(const ITriMesh* triMesh, TriMeshInfo* info,
                              const std::vector<int>* seeds,
                              std::vector<std::vector<int>>* holes);
  // Connected regions (through shared vertices) and, per vertex, its region's share of all
  // triangles. info may be null; one of the two outputs may be null.
  static int CalculateIsolation(const ITriMesh* triMesh, TriMeshInfo* info,
                                std::vector<double>* isolation,
                                std::vector<std::vector<int>>* regionList);
};

// Would moving the vertex to newCoord turn one of its faces over (against the face normals
// last stored by HalfMesh::UpdateNormal)? False for a vertex without an edge.
bool DoesNormalFlip(const Vertex3D* vertex, const Vector3& newCoord);

}  // namespace RIR
