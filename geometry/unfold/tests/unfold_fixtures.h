#pragma once

// Small charts for the unfolding tests.

#include <cmath>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"

namespace unfold_test {

inline double SignedArea(const std::vector<double>& uv, int a, int b, int c) {
  return 0.5 * ((uv[2 * b] - uv[2 * a]) * (uv[2 * c + 1] - uv[2 * a + 1]) -
                (uv[2 * b + 1] - uv[2 * a + 1]) * (uv[2 * c] - uv[2 * a]));
}

inline int CountFlipped(const RIR::ITriMesh& mesh, const std::vector<double>& uv) {
  int flipped = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    if (SignedArea(uv, ids[0], ids[1], ids[2]) < 0) ++flipped;
  }
  return flipped;
}

// Regular fan in the plane z = 0: vertex 0 at the centre, rim vertices 1..n counter-clockwise.
inline void MakeFan(RIR::TriMesh& mesh, int n, double radius = 1.0) {
  mesh.InsertVertex(RIR::Vector3(0, 0, 0));
  for (int i = 0; i < n; ++i) {
    double a = 2.0 * RIR::RIR_PI * i / n;
    mesh.InsertVertex(RIR::Vector3(radius * std::cos(a), radius * std::sin(a), 0));
  }
  for (int i = 0; i < n; ++i) mesh.InsertTriangle(0, 1 + i, 1 + (i + 1) % n);
}

// k x k square grid over [0, size]^2, counter-clockwise triangles; z from the height function.
template <class Height>
void MakeGrid(RIR::TriMesh& mesh, int k, double size, Height height) {
  for (int j = 0; j <= k; ++j)
    for (int i = 0; i <= k; ++i) {
      double x = size * i / k, y = size * j / k;
      mesh.InsertVertex(RIR::Vector3(x, y, height(x, y)));
    }
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      int a = j * (k + 1) + i, b = a + 1, c = a + k + 1, d = c + 1;
      mesh.InsertTriangle(a, b, d);
      mesh.InsertTriangle(a, d, c);
    }
}

inline void MakeGrid(RIR::TriMesh& mesh, int k, double size) {
  MakeGrid(mesh, k, size, [](double, double) { return 0.0; });
}

// Tube around the z axis: `around` vertices per ring, `rings` rings, open at both ends. The
// angular span below 2 pi gives an open strip instead (a half cylinder with pi).
inline void MakeTube(RIR::TriMesh& mesh, int around, int rings, double radius, double height,
                     double span = 2.0 * RIR::RIR_PI) {
  const bool closed = span >= 2.0 * RIR::RIR_PI - 1e-12;
  const int columns = closed ? around : around + 1;
  for (int r = 0; r < rings; ++r)
    for (int i = 0; i < columns; ++i) {
      double a = span * i / around;
      mesh.InsertVertex(
          RIR::Vector3(radius * std::cos(a), radius * std::sin(a), height * r / (rings - 1)));
    }
  for (int r = 0; r + 1 < rings; ++r)
    for (int i = 0; i < around; ++i) {
      int i1 = closed ? (i + 1) % around : i + 1;
      int a = r * columns + i, b = r * columns + i1, c = a + columns, d = b + columns;
      mesh.InsertTriangle(a, b, d);
      mesh.InsertTriangle(a, d, c);
    }
}

inline void MakeTetrahedron(RIR::TriMesh& mesh) {
  mesh.InsertVertex(RIR::Vector3(0, 0, 0));
  mesh.InsertVertex(RIR::Vector3(1, 0, 0));
  mesh.InsertVertex(RIR::Vector3(0, 1, 0));
  mesh.InsertVertex(RIR::Vector3(0, 0, 1));
  mesh.InsertTriangle(0, 2, 1);
  mesh.InsertTriangle(0, 1, 3);
  mesh.InsertTriangle(1, 2, 3);
  mesh.InsertTriangle(0, 3, 2);
}

inline void MakeOctahedron(RIR::TriMesh& mesh) {
  const double p[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (auto& q : p) mesh.InsertVertex(RIR::Vector3(q[0], q[1], q[2]));
  const int t[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                       {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (auto& f : t) mesh.InsertTriangle(f[0], f[1], f[2]);
}

}  // namespace unfold_test
