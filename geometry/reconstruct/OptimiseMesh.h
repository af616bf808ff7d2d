#pragma once

#include <vector>

#include "geometry/foundation/TriMeshInfo.h"

namespace RIR {

class ITriMesh;

// Connectivity and vertex-distribution improvement of triangle meshes, the refinement steps of
// the hole filling. Both operations keep the vertex count, the triangle count and every
// triangle id; both expect a consistently oriented manifold and never hang or corrupt the
// mesh on other input (the parts they cannot handle are left as they are).
class OptimiseMeshInternal {
 public:
  // Flips edges in place, vertices never move: first every interior edge whose two opposite
  // angles add up to more than pi (co-circular quads stay), then, with optimiseValence, edges
  // whose flip brings the four quad vertices' valences nearer to 6 (boundary vertices
  // included) without making a triangle under 1 % of the pair's area or a fold-over. Each
  // sweep repeats passes while the flip count drops; after the first pass only edges of
  // triangles a flip touched are examined again.
  //   sharpAngle: radians in [0, pi], or null for no sharp edges. An edge whose two triangle
  //     normals (recomputed at entry) enclose a larger angle never flips.
  //   featureLines: vertex polylines; an edge between consecutive entries never flips.
  //   forbiddenEdges: vertex-id pairs (entries 2k, 2k+1) that no flip may create.
  // Boundary edges, edges of three or more triangles and edges of a triangle that repeats a
  // vertex (or whose two triangles are the same vertex triple) never flip, and no flip creates
  // an edge that exists already. The normals of flipped triangles are not updated.
  // Returns 0; -2 (after a log line) for a null mesh, a sharpAngle outside [0, pi] or NaN, an
  // odd forbiddenEdges size, or fewer than 3 vertices or no triangle; the edge build's code.
  static int ConstrainedDelaunayOptimization(ITriMesh* triMesh, double* sharpAngle,
                                             bool optimiseValence,
                                             const std::vector<std::vector<int>>* featureLines,
                                             const std::vector<int>* forbiddenEdges);

  // Evens out the vertex distribution in place: the flips above (valence sweep on), then
  // optimiseCount iterations that move every free interior vertex to the mean of the
  // circumcentres (or centroids) of its flattened one-ring, placed on one of its own
  // triangles so that it stays on the surface. All moves of an iteration are computed from
  // the positions at its start. Between iterations the vertices of triangles under 5 % of the
  // mean area switch to centroids.
  //   sharpAngle: radians, or null. The end vertices of an edge whose dihedral normals'
  //     cosine lies in [cos 170 deg, cos sharpAngle] never move; the vertices opposite such an
  //     edge use centroids.
  //   optimiseCount: iterations, at least 1.
  //   forbiddenEdges, featureLines: passed to the flips only.
  //   fixedVertices: vertex ids that never move. Boundary vertices and vertices no triangle
  //     uses never move either.
  //   restrictOnMesh: project every moved vertex onto the reference surface: refMesh, or a
  //     copy of the input taken before the flips when refMesh is null.
  //   refMesh / refCoords: both or neither, and only with restrictOnMesh. refCoords holds per
  //     vertex its triangle on refMesh (only the face id is read); at least one entry per
  //     vertex. A vertex whose projection has no valid start triangle keeps its unprojected
  //     position.
  //   optimisedCoords: only with restrictOnMesh; receives per vertex its location on the
  //     reference surface (entries of vertices that never move keep their initial value: a
  //     copy of refCoords, or a corner of the last triangle using the vertex).
  // Vertex normals and triangle normals are not updated after the vertices move. Returns 0;
  // -2 (after a log line) for bad input; a failed step's code. After a failure in an
  // iteration the positions written by earlier iterations stay.
  static int CentroidVoronoiOptimization(ITriMesh* triMesh, double* sharpAngle, int optimiseCount,
                                         const std::vector<int>* forbiddenEdges,
                                         const std::vector<int>* fixedVertices,
                                         const std::vector<std::vector<int>>* featureLines,
                                         bool restrictOnMesh, const ITriMesh* refMesh,
                                         const std::vector<PointOnTriangle>* refCoords,
                                         std::vector<PointOnTriangle>* optimisedCoords);
};

}  // namespace RIR
