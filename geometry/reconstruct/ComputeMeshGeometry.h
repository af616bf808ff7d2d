#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class ITriMesh;

// Geometric checks and repairs of triangle meshes.
class ComputeMeshGeometry {
 public:
  ComputeMeshGeometry() {}
  ~ComputeMeshGeometry() {}

  // True when NO triangle is degenerate: every triangle's edge cross product
  // |(Pb - Pa) x (Pc - Pa)| is at least 1e-15. False for a null mesh or one with fewer than
  // 3 vertices or no triangle (after a log line), and at the first degenerate triangle.
  static bool IsGeometryDegenerate(const ITriMesh* triMesh);

  // New positions (one per vertex; the mesh itself is not changed) that give slivers a
  // usable area. In each of up to 10 rounds, the corners of every triangle whose doubled
  // area is below max(1e-15, mean doubled area * areaRatio) become unknowns (only triangles
  // with a corner set in `vertexFlags`, when flags are given: one entry per vertex). An
  // interior unknown is placed at the mean of its neighbours, solved together with the
  // others by one sparse LU; an unknown on a boundary or non-manifold spot moves halfway to
  // the mean of its neighbours. Stops early when no vertex, or every vertex, is an unknown.
  // `triMesh` must not be null. Returns 0 (whether or not slivers remain); -3 when a sparse
  // step fails, `positions` then holding the last round that solved.
  static int ConsolidateDegenerateAreas(const ITriMesh* triMesh,
                                        const std::vector<bool>* vertexFlags, double areaRatio,
                                        std::vector<Vector3>& positions);
};

}  // namespace RIR
