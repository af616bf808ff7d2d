#pragma once

// Meshes and mesh checks for the tests of the edge flips and the relaxation.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace optimise_fixtures {

using Triangle = std::array<int, 3>;

inline std::unique_ptr<RIR::TriMesh> MakeMesh(const std::vector<RIR::Vector3>& vertices,
                                              const std::vector<Triangle>& triangles) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (const RIR::Vector3& v : vertices) mesh->InsertVertex(v);
  for (const Triangle& t : triangles) mesh->InsertTriangle(t[0], t[1], t[2]);
  return mesh;
}

inline std::vector<Triangle> Triangles(const RIR::ITriMesh& mesh) {
  std::vector<Triangle> out(mesh.GetTriangleCount());
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) mesh.GetTriangleVertexIds(t, out[t].data());
  return out;
}

inline std::vector<RIR::Vector3> Positions(const RIR::ITriMesh& mesh) {
  std::vector<RIR::Vector3> out(mesh.GetVertexCount());
  for (int v = 0; v < mesh.GetVertexCount(); ++v) out[v] = mesh.GetVertexCoord(v);
  return out;
}

// Undirected edge -> number of triangles using it.
inline std::map<std::pair<int, int>, int> EdgeUse(const RIR::ITriMesh& mesh) {
  std::map<std::pair<int, int>, int> use;
  for (const Triangle& t : Triangles(mesh)) {
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      ++use[{std::min(a, b), std::max(a, b)}];
    }
  }
  return use;
}

inline bool HasEdge(const RIR::ITriMesh& mesh, int a, int b) {
  return EdgeUse(mesh).count({std::min(a, b), std::max(a, b)}) != 0;
}

// Signed area of a triangle seen from +z.
inline double SignedAreaXY(const RIR::ITriMesh& mesh, const Triangle& t) {
  const RIR::Vector3 a = mesh.GetVertexCoord(t[0]), b = mesh.GetVertexCoord(t[1]),
                     c = mesh.GetVertexCoord(t[2]);
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Interior edges whose two opposite angles add up to more than pi (by more than tol).
inline int NonDelaunayEdges(const RIR::ITriMesh& mesh, double tol = 1e-9) {
  std::map<std::pair<int, int>, std::vector<int>> opposite;
  for (const Triangle& t : Triangles(mesh)) {
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      opposite[{std::min(a, b), std::max(a, b)}].push_back(t[(k + 2) % 3]);
    }
  }
  int count = 0;
  for (const auto& [edge, third] : opposite) {
    if (third.size() != 2) continue;
    double sum = 0;
    for (int o : third) {
      RIR::Vector3 u = mesh.GetVertexCoord(edge.first) - mesh.GetVertexCoord(o);
      RIR::Vector3 v = mesh.GetVertexCoord(edge.second) - mesh.GetVertexCoord(o);
      sum += std::acos(std::max(-1.0, std::min(1.0, (u * v) / (u.Length() * v.Length()))));
    }
    if (sum > RIR::RIR_PI + tol) ++count;
  }
  return count;
}

// Flat nx x ny grid of unit cells in z = 0, inner vertices moved by up to `jitter` cells in x
// and y, each cell split along a random diagonal; counter-clockwise from +z.
inline std::unique_ptr<RIR::TriMesh> JitteredGrid(int nx, int ny, double jitter, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> offset(-jitter, jitter);
  std::bernoulli_distribution coin(0.5);
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) {
      const bool inner = i > 0 && j > 0 && i < nx && j < ny;
      mesh->InsertVertex(RIR::Vector3(i + (inner ? offset(rng) : 0.0),
                                      j + (inner ? offset(rng) : 0.0), 0));
    }
  }
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      if (coin(rng)) {
        mesh->InsertTriangle(a, b, d);
        mesh->InsertTriangle(a, d, c);
      } else {
        mesh->InsertTriangle(a, b, c);
        mesh->InsertTriangle(b, d, c);
      }
    }
  }
  return mesh;
}

// Torus (radii 3 and 1) as a sheared lattice: every row shifted half a step, so that every
// vertex has six neighbours and every triangle is acute. m around the axis, n (even) around
// the tube.
inline std::unique_ptr<RIR::TriMesh> LatticeTorus(int m, int n) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      const double u = 2 * RIR::RIR_PI * (i + 0.5 * j) / m;
      const double v = 2 * RIR::RIR_PI * j / n;
      const double r = 3 + std::cos(v);
      mesh->InsertVertex(RIR::Vector3(r * std::cos(u), r * std::sin(u), std::sin(v)));
    }
  }
  // Row n is row 0 shifted by n / 2 steps.
  auto id = [&](int i, int j) {
    if (j == n) return ((i + n / 2) % m);
    return j * m + (i % m);
  };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      mesh->InsertTriangle(id(i, j), id(i + 1, j), id(i, j + 1));
      mesh->InsertTriangle(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
    }
  }
  return mesh;
}

// Cube [-1, 1]^3 with every face an n x n grid (shared vertices along the box edges), faces
// outward and counter-clockwise.
inline std::unique_ptr<RIR::TriMesh> SubdividedCube(int n) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  std::map<std::array<long long, 3>, int> ids;
  auto vertex = [&](const RIR::Vector3& p) {
    const std::array<long long, 3> key = {std::llround(p.x * 1e6), std::llround(p.y * 1e6),
                                          std::llround(p.z * 1e6)};
    auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    const int id = mesh->InsertVertex(p);
    ids[key] = id;
    return id;
  };
  // Each face: origin corner, two in-face axes (u x v = outward normal).
  const RIR::Vector3 faces[6][3] = {
      {{-1, -1, 1}, {2, 0, 0}, {0, 2, 0}},   {{-1, 1, -1}, {2, 0, 0}, {0, -2, 0}},
      {{1, -1, -1}, {0, 2, 0}, {0, 0, 2}},   {{-1, 1, -1}, {0, -2, 0}, {0, 0, 2}},
      {{-1, 1, -1}, {0, 0, 2}, {2, 0, 0}},   {{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
  };
  for (const auto& f : faces) {
    std::vector<int> grid((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        grid[j * (n + 1) + i] = vertex(f[0] + f[1] * (double(i) / n) + f[2] * (double(j) / n));
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int a = grid[j * (n + 1) + i], b = grid[j * (n + 1) + i + 1],
                  c = grid[(j + 1) * (n + 1) + i], d = grid[(j + 1) * (n + 1) + i + 1];
        mesh->InsertTriangle(a, b, d);
        mesh->InsertTriangle(a, d, c);
      }
    }
  }
  return mesh;
}

}  // namespace optimise_fixtures
