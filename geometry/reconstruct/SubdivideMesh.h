#pragma once

#include <vector>

#include "geometry/foundation/TriMeshInfo.h"

namespace RIR {

class ITriMesh;

// Refinement of triangle meshes by inserting points.
class SubdivideMesh {
 public:
  // Inserts surface points as new vertices (appended; existing ids stay) and retriangulates
  // the triangles that receive them, keeping their winding.
  //   pointsOnFace: optional; the points of one face stand next to each other (taken in runs
  //     of equal face id). A run's face is replaced by the Delaunay triangulation of its
  //     points in a reference triangle: the first sub-triangle overwrites the face, the
  //     others are appended. A run that cannot be triangulated with every point leaves its
  //     face as it is and inserts none of its points.
  //   pointsOnEdge: optional; points at w * P(from) + (1 - w) * P(to) on edges of the mesh
  //     at entry, several on one edge given in the same direction in order from `from`. Every
  //     triangle holding such an edge (on either side) is split into a fan through the same
  //     new vertices.
  //   insertedFlags: optional; replaced by one entry per face point, then one per edge point:
  //     false for the points of a face run that was left as it was, true otherwise.
  // New vertices are numbered from the vertex count at entry: the points of the face runs that
  // succeeded in list order, then the edge points in list order. Returns 0 (also with no list
  // or no point); -2 for a null mesh, fewer than 3 vertices or no triangle, or a point whose
  // face or vertex ids are not in the mesh (after a log line; nothing is changed).
  static int MutualTessellation(ITriMesh* triMesh, const std::vector<PointOnTriangle>* pointsOnFace,
                                const std::vector<PointOnEdge>* pointsOnEdge,
                                std::vector<bool>* insertedFlags);
};

}  // namespace RIR
