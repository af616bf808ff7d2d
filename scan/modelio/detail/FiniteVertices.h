#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace QN::detail {

// Internal to scan/modelio: the readers' rule for vertices without a place in space.
//
// A vertex with a NaN or infinite coordinate ("nan", "inf", "1e999" in a file) poisons every
// box, normal and distance computed over the model, so the readers drop it with the faces
// that use it, as the geometry reader does. coordOf(i) gives vertex i of n. newId receives the
// vertex's index among the kept ones, -1 for a dropped one; the result is the number dropped.
template <typename CoordOf>
size_t FiniteVertexIds(size_t n, CoordOf coordOf, std::vector<int>& newId) {
  newId.assign(n, -1);
  int kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const RIR::Vector3 p = coordOf(i);
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) newId[i] = kept++;
  }
  return n - static_cast<size_t>(kept);
}

}  // namespace QN::detail
