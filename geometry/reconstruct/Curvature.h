#pragma once

#include <vector>

namespace RIR {

class ITriMesh;

// Per-vertex curvature measures of a triangle mesh.
class Curvature {
 public:
  // Discrete Gaussian curvature as the angle defect, in radians and not divided by any area:
  // the full angle around the vertex (2 pi inside the surface, pi on its boundary) minus
  // the corner angles of its triangles. A vertex counts as inside when it has as many
  // distinct neighbours as triangles; a vertex no triangle uses gets 2 pi. Corner cosines
  // and the results are snapped to multiples of 1e-10.
  // curvatures is replaced by one value per vertex. 0; -2 for a null mesh or one with fewer
  // than 3 vertices or no triangle (curvatures is then left as it was).
  static int ComputeGaussCurvature(const ITriMesh* triMesh, std::vector<double>& curvatures);
};

}  // namespace RIR
