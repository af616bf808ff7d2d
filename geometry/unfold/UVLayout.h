#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

// Centres a texture layout (u, v pairs; a trailing odd value is left alone) on (0.5, 0.5)
// and scales it so that the longer side of its box has length `scale`, keeping the aspect
// ratio. Unchanged when the box has no extent (above 1e-15) or the list holds fewer than two
// values.
void UnifyTextureCoords(std::vector<double>& texCoords, double scale);

// Finds the triangles of a planar layout (three point ids per triangle in faceVertexIds)
// that overlap another triangle of it: a corner strictly inside or on the border of the
// other, or crossing edges. Triangles whose boxes only touch never overlap. With fuseVertex
// ids at the same point count as one vertex. overlapFaces (optional) receives the
// overlapping triangles in the order found; one can appear twice. overlapRatio (optional)
// receives their area over the layout's area. True when a triangle overlaps. With fewer
// than two triangles: false, outputs untouched. Point ids must lie in uvPoints.
bool IsTriMesh2DOverlapped(const std::vector<Vector2>& uvPoints,
                           const std::vector<int>& faceVertexIds, bool fuseVertex,
                           std::vector<int>* overlapFaces, double* overlapRatio);

}  // namespace RIR
