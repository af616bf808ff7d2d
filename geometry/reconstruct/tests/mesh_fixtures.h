#pragma once

// Small synthetic meshes shared by the tests of this folder.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace mesh_fixtures {

// Unit icosphere centred at the origin: 20 * 4^level outward, counter-clockwise triangles.
inline std::unique_ptr<RIR::TriMesh> MakeIcosphere(int level) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  const double p = (1.0 + std::sqrt(5.0)) / 2.0;
  const double base[12][3] = {{-1, p, 0}, {1, p, 0},  {-1, -p, 0}, {1, -p, 0},
                              {0, -1, p}, {0, 1, p},  {0, -1, -p}, {0, 1, -p},
                              {p, 0, -1}, {p, 0, 1},  {-p, 0, -1}, {-p, 0, 1}};
  std::vector<RIR::Vector3> verts;
  for (auto& b : base) {
    RIR::Vector3 v(b[0], b[1], b[2]);
    v.Normalise();
    verts.push_back(v);
  }
  std::vector<std::array<int, 3>> tris = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      RIR::Vector3 m = (verts[a] + verts[b]) * 0.5;
      m.Normalise();
      verts.push_back(m);
      mid[key] = static_cast<int>(verts.size()) - 1;
      return static_cast<int>(verts.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (auto& t : tris) {
      int a = midpoint(t[0], t[1]), b = midpoint(t[1], t[2]), c = midpoint(t[2], t[0]);
      next.push_back({t[0], a, c});
      next.push_back({t[1], b, a});
      next.push_back({t[2], c, b});
      next.push_back({a, b, c});
    }
    tris.swap(next);
  }
  for (auto& v : verts) mesh->InsertVertex(v);
  for (auto& t : tris) mesh->InsertTriangle(t[0], t[1], t[2]);
  return mesh;
}

// Flat nx x ny grid of square cells in the plane z = 0, two triangles per cell, counter-
// clockwise seen from +z; cells (i, j) for which skip(i, j) holds are left out (holes).
// Vertex (i, j) has id j * (nx + 1) + i.
inline std::unique_ptr<RIR::TriMesh> MakeGrid(int nx, int ny, double cell = 1.0,
                                              const std::function<bool(int, int)>& skip = {}) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) mesh->InsertVertex(RIR::Vector3(i * cell, j * cell, 0));
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      if (skip && skip(i, j)) continue;
      int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      mesh->InsertTriangle(a, b, d);
      mesh->InsertTriangle(a, d, c);
    }
  }
  return mesh;
}

// Closed axis-aligned cube [-1, 1]^3 with n x n cells per side (outward triangles).
inline std::unique_ptr<RIR::TriMesh> MakeCube(int n) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  std::map<std::array<long, 3>, int> ids;
  auto vertex = [&](const RIR::Vector3& p) {
    std::array<long, 3> key = {std::lround(p.x * n * 2), std::lround(p.y * n * 2),
                               std::lround(p.z * n * 2)};
    auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    int id = mesh->InsertVertex(p);
    ids[key] = id;
    return id;
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = -1; side <= 1; side += 2) {
      int u = (axis + 1) % 3, w = (axis + 2) % 3;
      if (side < 0) std::swap(u, w);  // keeps the triangles outward
      auto at = [&](int i, int j) {
        RIR::Vector3 p;
        p[axis] = side;
        p[u] = -1 + 2.0 * i / n;
        p[w] = -1 + 2.0 * j / n;
        return vertex(p);
      };
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          int a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
          mesh->InsertTriangle(a, b, d);
          mesh->InsertTriangle(a, d, c);
        }
      }
    }
  }
  return mesh;
}

// A band of `rings` - 1 rows of triangles around a round hole of radius 1 whose rim has n
// vertices (ids 0 .. n - 1), rows as far apart as rim vertices; z = height(x, y). Outward
// triangles are counter-clockwise seen from +z.
inline std::unique_ptr<RIR::TriMesh> MakeRingAroundHole(
    int n, int rings, const std::function<double(double, double)>& height) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  const double pi = 3.141592653589793, h = 2 * pi / n;
  for (int k = 0; k < rings; ++k) {
    for (int s = 0; s < n; ++s) {
      const double a = 2 * pi * s / n, r = 1.0 + k * h;
      const double x = r * std::cos(a), y = r * std::sin(a);
      mesh->InsertVertex(RIR::Vector3(x, y, height(x, y)));
    }
  }
  for (int k = 0; k + 1 < rings; ++k) {
    for (int s = 0; s < n; ++s) {
      const int a = k * n + s, b = k * n + (s + 1) % n, c = a + n, d = b + n;
      mesh->InsertTriangle(a, d, b);
      mesh->InsertTriangle(a, c, d);
    }
  }
  return mesh;
}

// Moves every vertex along its normal by Gaussian noise of deviation sigma (seeded).
inline void AddNormalNoise(RIR::TriMesh& mesh, double sigma, unsigned seed) {
  mesh.UpdateNormal();
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int v = 0; v < mesh.GetVertexCount(); ++v)
    mesh.SetVertexCoord(v, mesh.GetVertexCoord(v) + mesh.GetVertexNormal(v) * noise(rng));
}

inline std::vector<RIR::Vector3> Coords(const RIR::ITriMesh& mesh) {
  std::vector<RIR::Vector3> out(mesh.GetVertexCount());
  for (int v = 0; v < mesh.GetVertexCount(); ++v) out[v] = mesh.GetVertexCoord(v);
  return out;
}

inline std::vector<RIR::Vector3> TriangleNormals(const RIR::ITriMesh& mesh) {
  std::vector<RIR::Vector3> out(mesh.GetTriangleCount());
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) out[t] = mesh.GetTriangleNormal(t);
  return out;
}

inline std::vector<int> Corners(const RIR::ITriMesh& mesh) {
  std::vector<int> out(mesh.GetTriangleCount() * 3);
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) mesh.GetTriangleVertexIds(t, &out[t * 3]);
  return out;
}

}  // namespace mesh_fixtures
