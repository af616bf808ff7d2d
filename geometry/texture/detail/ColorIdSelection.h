#pragma once

// Internal to geometry/texture: what the direct fusion and the graph-cut selection share.

#include <utility>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/foundation/Vector.h"

namespace RIR::detail {

// Per vertex, (image, position of its candidate) sorted by image; a later candidate for the
// same image replaces the earlier.
using ImageMap = std::vector<std::pair<int, int>>;

std::vector<ImageMap> BuildImageMaps(const std::vector<std::vector<ImageColorId>>& candidates);

// Position of the vertex's candidate for the image, or -1.
int FindImage(const ImageMap& map, int image);

// The faces' corners from their labels: a face whose three vertices all have candidates uses,
// at each corner, the vertex's candidate for the face's label, or for the vertex's smallest
// image when the label is -1; other faces keep -1. Each (vertex, image) is stored once in
// fusedColorIds, in order of first use.
void AssignCorners(const ITriMesh* mesh, const std::vector<std::vector<ImageColorId>>& candidates,
                   const std::vector<ImageMap>& maps, const std::vector<int>& faceLabels,
                   std::vector<ImageColorId>& fusedColorIds, std::vector<int>& faceColorIds);

// The graph-cut selection of fusion types 1 and 2 (checked input, see FuseImageColorIds).
// Empties `edges` on success; on failure the outputs are untouched.
int OptimiseImageColorIds(const ITriMesh* mesh, std::vector<EdgeInfo>& edges,
                          const std::vector<std::vector<ImageColorId>>& candidates,
                          const std::vector<Vector3>& viewDirs,
                          const std::vector<double>& imageFactors,
                          const std::vector<std::vector<Color4>>& refImageList,
                          const std::vector<int>& refImageInfos,
                          std::vector<ImageColorId>& fusedColorIds, std::vector<int>& faceColorIds,
                          bool onePass);

// Pixels of the segment from (x0, y0) to (x1, y1), both included, stored flat x, y, ...
void RasterizeLine(int x0, int y0, int x1, int y1, std::vector<int>& out);

}  // namespace RIR::detail
