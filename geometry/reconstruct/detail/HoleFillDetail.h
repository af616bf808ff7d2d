#pragma once

// Internal to geometry/reconstruct; not part of its interface.

#include <vector>

#include "geometry/foundation/Vector.h"
#include "geometry/reconstruct/HoleFill.h"

namespace RIR {
namespace detail {

// FillMeshHoleInternal::TrianglateOneHole. With diagonalsInTable every diagonal of the fold
// rows is written to and read from the cross-edge table, as in the plain form of the
// algorithm (and as loops that meet a vertex twice always do); without it they are taken
// from the span table, with the same result in patch and table.
int TrianglateOneHole(const std::vector<int>& loop, const std::vector<Vector3>& coords,
                      double meshArea, const TriMeshInfo& info, CrossEdgeTable& table,
                      TriMesh& patch, bool diagonalsInTable);

}  // namespace detail
}  // namespace RIR
