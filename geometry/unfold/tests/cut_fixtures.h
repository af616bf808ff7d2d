#pragma once

// Closed meshes for the tests of the cutting steps of the unfolding.

#include <cmath>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"

namespace cut_test {

// Closed sphere of `rings` latitude rows (rings - 1 vertex rings plus two poles) and
// `segments` vertices per ring, outward triangles; the radius is 1 + bump * sin(3 theta)
// cos(2 phi), so bump 0 gives a round sphere and a larger bump strongly curved lumps.
inline void MakeSphere(RIR::TriMesh& mesh, int rings, int segments, double bump = 0.0,
                       RIR::Vector3 centre = RIR::Vector3(0, 0, 0)) {
  const int base = mesh.GetVertexCount();
  auto point = [&](double theta, double phi) {
    const double r = 1.0 + bump * std::sin(3 * theta) * std::cos(2 * phi);
    return centre + RIR::Vector3(r * std::sin(theta) * std::cos(phi),
                                 r * std::sin(theta) * std::sin(phi), r * std::cos(theta));
  };
  mesh.InsertVertex(point(0, 0));  // north pole
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s)
      mesh.InsertVertex(point(RIR::RIR_PI * r / rings, 2 * RIR::RIR_PI * s / segments));
  const int south = mesh.InsertVertex(point(RIR::RIR_PI, 0));
  auto at = [&](int r, int s) { return base + 1 + (r - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) {
    mesh.InsertTriangle(base, at(1, s), at(1, s + 1));
    mesh.InsertTriangle(south, at(rings - 1, s + 1), at(rings - 1, s));
  }
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      mesh.InsertTriangle(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      mesh.InsertTriangle(at(r, s), at(r + 1, s + 1), at(r, s + 1));
    }
}

}  // namespace cut_test
