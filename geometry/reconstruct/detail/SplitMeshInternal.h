#pragma once

// Internal step of SplitMesh::SplitByLines, apart for tests.

#include <vector>

#include "geometry/foundation/TriMeshInfo.h"

namespace RIR {

class TriMesh;

namespace detail {

// Traces one imprinted line on the sub-mesh around a cut: from start along edges of exactly
// one triangle (the first step also needs both ends on-line), neighbours in ascending id,
// appending every on-line vertex met and stopping at the first vertex that is not on-line
// or back at start (appended once more: a closed line). reversed is set when the first
// step follows the corner order of its triangle. 0; -2 for a second edge back to the
// previous vertex; -3 when no first step exists, at a dead end (the only such edge leads
// back) or when the walk does not close within one step per vertex.
int TraceImprintedLine(const std::vector<EdgeInfo>& edges,
                       const std::vector<VertexEdgeMap>& vertexEdgeMaps, const TriMesh* subMesh,
                       int start, const std::vector<bool>& onLine, std::vector<bool>& visited,
                       std::vector<int>& line, bool& reversed);

}  // namespace detail
}  // namespace RIR
