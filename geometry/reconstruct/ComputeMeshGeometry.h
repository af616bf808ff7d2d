#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class ITriMesh;

// Geometric checks and repairs of triangle meshes.
class ComputeMeshGeometry {
 public:
  // How FilterOutGeometry makes the selection fair.
  enum FilterOutType : int {
    // Membrane: every selected vertex at the mean of its neighbours, unit row weights.
    FilterOutFlat = 0,
    // The same rows scaled by the local edge length, plus rows asking the unselected ring
    // around the selection to lie at the mean of its neighbours, which carries the
    // surrounding curvature into the patch.
    FilterOutSmooth = 1,
  };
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
  // Moves the selected vertices (distinct ids in 0..V-1; variable k is selection[k]) so that
  // the patch they form becomes fair, by one sparse least-squares solve shared by x, y and z;
  // every other vertex stays.
  //   filterWeight: in [0, 1]. Below 1 - 1e-15 every selected vertex also gets a row pulling
  //     it to its old position, weighted 1 - filterWeight (scaled by the inverse mean edge
  //     length under the smooth filter); 1 adds no such row.
  // Returns 0 (at once, normals untouched, for an empty selection whatever the other
  // arguments), then with all normals recomputed; -2 (after a log line) for a null mesh, fewer
  // than 3 vertices or no triangle, a weight outside [0, 1] or NaN, an unknown type, a
  // selected vertex (or, smooth, a ring vertex) on the mesh boundary or with fewer than 3
  // neighbours; -3 when the matrix cannot be built; the solver's code when a factorisation or
  // solve fails (as for a selection covering a whole closed component without position
  // rows). A failed call leaves the mesh untouched.
  static int FilterOutGeometry(ITriMesh* triMesh, const std::vector<int>& selection,
                               FilterOutType filterType, double filterWeight);

  static int ConsolidateDegenerateAreas(const ITriMesh* triMesh,
                                        const std::vector<bool>* vertexFlags, double areaRatio,
                                        std::vector<Vector3>& positions);
};

}  // namespace RIR
