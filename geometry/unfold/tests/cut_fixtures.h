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

// Closed flat pillow: two nx x ny grids over [0, 1]^2 (z = 0) sharing their rim, the top
// facing +z, the bottom -z. Only the four corners are curved (K = pi each). Top vertex
// (i, j) has id j * (nx + 1) + i, so vertex 0 is the corner (0, 0).
inline void MakePillow(RIR::TriMesh& mesh, int nx, int ny) {
  std::vector<int> top((nx + 1) * (ny + 1)), bottom(top.size());
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      top[j * (nx + 1) + i] = mesh.InsertVertex(RIR::Vector3(1.0 * i / nx, 1.0 * j / ny, 0));
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const int k = j * (nx + 1) + i;
      const bool rim = i == 0 || j == 0 || i == nx || j == ny;
      bottom[k] = rim ? top[k] : mesh.InsertVertex(RIR::Vector3(1.0 * i / nx, 1.0 * j / ny, 0));
    }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      // In the two corner cells whose diagonal a-d would join rim vertices only, the other
      // diagonal keeps top and bottom from sharing a triangle.
      const bool flip = (i == nx - 1 && j == 0) || (i == 0 && j == ny - 1);
      const int t0[3] = {a, b, flip ? c : d}, t1[3] = {flip ? b : a, d, c};
      mesh.InsertTriangle(top[t0[0]], top[t0[1]], top[t0[2]]);
      mesh.InsertTriangle(top[t1[0]], top[t1[1]], top[t1[2]]);
      mesh.InsertTriangle(bottom[t0[0]], bottom[t0[2]], bottom[t0[1]]);
      mesh.InsertTriangle(bottom[t1[0]], bottom[t1[2]], bottom[t1[1]]);
    }
}

}  // namespace cut_test
