#pragma once

#include <vector>

namespace RIR {

class ITriMesh;

// Per face of a part being unfolded: the chart that holds it (index into the chart list)
// and its face index in that chart's mesh; both -1 until the face's chart is accepted.
struct FaceMapInfo {
  int regionId = -1;
  int regionFaceId = -1;
};

class UnfoldMesh {
 public:
  // Maps a mesh with at least one boundary loop onto a disc: the loop of greatest 3D length
  // becomes the rim, the other holes are closed flat on a copy (triMesh is never changed).
  // maxVirtualBoundarySize 0 pins the rim on the unit circle by arc length; a positive value
  // lets the rim settle inside up to that many rings of virtual vertices (bounded by
  // vertex count / rim size). Degenerate areas are relaxed for the solve. texCoords gets
  // (u, v) per vertex. 0; -2 for a null argument, a negative ring bound, a mesh without
  // boundary or a rim of zero length; otherwise the failing step's code.
  static int Map2Disc(const ITriMesh* triMesh, int maxVirtualBoundarySize,
                      std::vector<double>* texCoords);

  // Low-distortion layout of one chart: a virtual-ring disc map, then iterationCount rounds
  // (at least 1) of local rotation fits and global cotangent solves with a line search on
  // the symmetric Dirichlet energy; the result fits the unit square with its longer side 1,
  // centred on (0.5, 0.5). 0; -2 for bad input (null, fewer than 3 vertices or no triangle,
  // a closed chart, iterationCount < 1); -3 for an exception inside; otherwise the failing
  // step's code. After a failure past the disc map texCoords holds the last finished step.
  static int IsometricMap(const ITriMesh* triMesh, std::vector<double>* texCoords,
                          int iterationCount);
};

}  // namespace RIR
