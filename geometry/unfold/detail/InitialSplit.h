#pragma once

// The first cut of a closed part before its atlas split lines.

#include <vector>

namespace RIR {

class ITriMesh;

namespace detail {

// Opens a part along a tree of approximate geodesic paths between up to markCount strongly
// curved vertices: 2 * markCount evenly spread vertices are sampled, those inside the
// surface with |K| of about 0.01 or more (key 1 / (|K| + 1) at most 1 / 1.01) are marked,
// largest |K| first, and the marks of every connected component are joined by Prim's tree
// on straight distances, each tree edge replaced by its geodesic path. The part is then
// cut along the paths (vertices on them are duplicated; triangle count and ids are kept).
// A part of fewer than 2 * markCount vertices, or with fewer than 2 marks, is left as it is.
// The caller silences progress around the call.
//   marks, cutLines (optional, for tests and measurements): the marks in the order they
//   were taken and the cut paths, one per tree edge.
// Returns 0; the sampler's, the curvature's (both after a line of their own here), the
// geodesic search's (part unchanged) or the cut's code.
int InitialSplitMesh(ITriMesh* partMesh, int markCount, std::vector<int>* marks = nullptr,
                     std::vector<std::vector<int>>* cutLines = nullptr);

}  // namespace detail
}  // namespace RIR
