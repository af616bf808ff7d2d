#pragma once

// The region growth of MeshCutCurve::GenerateAtlasSplitLines on its own, for tests.

#include <vector>

#include "geometry/foundation/TriMeshInfo.h"

namespace RIR {

class ITriMesh;

namespace detail {

// Grows the regions from the seed vertices (in order) over the triangles of triMesh, whose
// one-way edge list is edges, and gives per edge its cut flag after the growth: 1 where no
// region grew across. 0; -2 for an edge of three or more triangles; -3 when triangles are
// left unreached.
int GrowAtlasRegions(const ITriMesh* triMesh, const std::vector<EdgeInfo>& edges,
                     const std::vector<int>& seedVertices, std::vector<char>& cut);

}  // namespace detail
}  // namespace RIR
