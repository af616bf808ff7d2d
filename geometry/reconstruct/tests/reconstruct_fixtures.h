#pragma once

// Shared synthetic scenes of the reconstruct and unfold tests: oriented clouds and small
// meshes with known shape, orientation and boundary.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace fixtures {

using RIR::PointCloud;
using RIR::TriMesh;
using RIR::Vector3;

constexpr double kPi = 3.14159265358979323846;

// Oriented point clouds -------------------------------------------------------------------

// n points of a Fibonacci lattice on the sphere, outward unit normals. keep(direction) picks
// the points by their unit direction from the centre.
template <class Keep>
std::unique_ptr<PointCloud> FibonacciSphereIf(int n, double radius, const Vector3& center,
                                              Keep keep) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - (i + 0.5) * 2.0 / n;
    const double r = std::sqrt(1.0 - z * z);
    const Vector3 d(r * std::cos(golden * i), r * std::sin(golden * i), z);
    if (keep(d)) cloud->InsertPoint(center + d * radius, d);
  }
  return cloud;
}

inline std::unique_ptr<PointCloud> FibonacciSphere(int n, double radius, const Vector3& center) {
  return FibonacciSphereIf(n, radius, center, [](const Vector3&) { return true; });
}

// The upper half (z >= 0 from the centre) of an n-point Fibonacci sphere.
inline std::unique_ptr<PointCloud> Hemisphere(int n, double radius, const Vector3& center) {
  return FibonacciSphereIf(n, radius, center, [](const Vector3& d) { return d.z >= 0; });
}

// An n-point Fibonacci sphere without the cap around +z of the given half-angle (radians).
inline std::unique_ptr<PointCloud> SphereWithoutCap(int n, double radius, const Vector3& center,
                                                    double capAngle) {
  const double limit = std::cos(capAngle);
  return FibonacciSphereIf(n, radius, center, [limit](const Vector3& d) { return d.z < limit; });
}

// Mean distance of the points to their nearest other point (brute force: small clouds only).
inline double MeanSpacing(const RIR::IPointCloud& cloud) {
  const int n = cloud.GetPointCount();
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    double best = 1e300;
    for (int j = 0; j < n; ++j)
      if (j != i) best = std::min(best, cloud.GetPointCoord(i).DistanceSquared(cloud.GetPointCoord(j)));
    sum += std::sqrt(best);
  }
  return sum / n;
}

// Meshes (counter-clockwise seen from outside / from +z) ---------------------------------

// Flat disc in the z = 0 plane: a centre vertex and `rings` rings of `segments` vertices.
inline std::unique_ptr<TriMesh> GridDisc(double radius, int rings, int segments) {
  std::unique_ptr<TriMesh> m(new TriMesh());
  m->InsertVertex(Vector3(0, 0, 0));
  for (int r = 1; r <= rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double a = 2 * kPi * s / segments, rr = radius * r / rings;
      m->InsertVertex(Vector3(rr * std::cos(a), rr * std::sin(a), 0));
    }
  auto id = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) m->InsertTriangle(0, id(1, s), id(1, s + 1));
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      m->InsertTriangle(id(r, s), id(r + 1, s), id(r + 1, s + 1));
      m->InsertTriangle(id(r, s), id(r + 1, s + 1), id(r, s + 1));
    }
  return m;
}

// Icosahedron subdivided `levels` times, vertices pushed onto the sphere.
inline std::unique_ptr<TriMesh> Icosphere(int levels, double radius, const Vector3& center) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vector3> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                            {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                            {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (Vector3& p : v) p.Normalise();
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      Vector3 p = (v[a] + v[b]) * 0.5;
      p.Normalise();
      v.push_back(p);
      mid.emplace(key, static_cast<int>(v.size()) - 1);
      return static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> g;
    for (const auto& tri : f) {
      const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]),
                c = midpoint(tri[2], tri[0]);
      g.push_back({tri[0], a, c});
      g.push_back({tri[1], b, a});
      g.push_back({tri[2], c, b});
      g.push_back({a, b, c});
    }
    f.swap(g);
  }
  std::unique_ptr<TriMesh> m(new TriMesh());
  for (const Vector3& p : v) m->InsertVertex(center + p * radius);
  for (const auto& tri : f) m->InsertTriangle(tri[0], tri[1], tri[2]);
  return m;
}

// Cylinder about z from 0 to height, open at both ends: `rows` + 1 rings of `segments`.
inline std::unique_ptr<TriMesh> OpenCylinder(double radius, double height, int rows, int segments) {
  std::unique_ptr<TriMesh> m(new TriMesh());
  for (int r = 0; r <= rows; ++r)
    for (int s = 0; s < segments; ++s) {
      const double a = 2 * kPi * s / segments;
      m->InsertVertex(Vector3(radius * std::cos(a), radius * std::sin(a), height * r / rows));
    }
  auto id = [&](int r, int s) { return r * segments + (s % segments); };
  for (int r = 0; r < rows; ++r)
    for (int s = 0; s < segments; ++s) {
      m->InsertTriangle(id(r, s), id(r, s + 1), id(r + 1, s + 1));
      m->InsertTriangle(id(r, s), id(r + 1, s + 1), id(r + 1, s));
    }
  return m;
}

// Closed axis-aligned cube of the given edge centred at the origin: 8 vertices, 12 triangles.
inline std::unique_ptr<TriMesh> Cube(double edge) {
  std::unique_ptr<TriMesh> m(new TriMesh());
  const double h = edge / 2;
  for (int i = 0; i < 8; ++i) m->InsertVertex(Vector3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    m->InsertTriangle(q[0], q[1], q[2]);
    m->InsertTriangle(q[0], q[2], q[3]);
  }
  return m;
}

// Torus about z: tube radius r around the circle of radius R; nu x nv quads.
inline std::unique_ptr<TriMesh> Torus(double R, double r, int nu, int nv, const Vector3& center) {
  std::unique_ptr<TriMesh> m(new TriMesh());
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * kPi * i / nu, w = 2 * kPi * j / nv;
      m->InsertVertex(center + Vector3((R + r * std::cos(w)) * std::cos(u),
                                       (R + r * std::cos(w)) * std::sin(u), r * std::sin(w)));
    }
  auto id = [&](int i, int j) { return (i % nu) * nv + (j % nv); };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      m->InsertTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      m->InsertTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1));
    }
  return m;
}

// Appends the vertices and triangles of b to a.
inline void AppendMesh(TriMesh* a, const TriMesh& b) {
  const int base = a->GetVertexCount();
  for (int v = 0; v < b.GetVertexCount(); ++v) a->InsertVertex(b.GetVertexCoord(v));
  for (int t = 0; t < b.GetTriangleCount(); ++t) {
    int c[3];
    b.GetTriangleVertexIds(t, c);
    a->InsertTriangle(base + c[0], base + c[1], base + c[2]);
  }
}

// Dense noisy scans of whole objects ------------------------------------------------------

// The objects the noisy-cloud fixtures sample, each covered all over.
enum class NoisyShape { kSphere, kKnot, kCrate };

inline const char* NoisyShapeName(NoisyShape shape) {
  return shape == NoisyShape::kSphere ? "sphere" : shape == NoisyShape::kKnot ? "knot" : "crate";
}

// count points spread uniformly over the surface of the shape (sphere of radius 50 mm, trefoil
// tube of radius 6 mm about a knot some 120 mm across, closed 80 x 60 x 40 mm box), with the
// true unit outward normals and Gaussian noise along the normal whose sigma is noiseShare
// times the diagonal of the shape's box. The same seed gives the same cloud.
inline std::unique_ptr<PointCloud> NoisyScan(NoisyShape shape, int count, double noiseShare,
                                             unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uni(0, 1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<Vector3> points, normals;
  points.reserve(count);
  normals.reserve(count);
  if (shape == NoisyShape::kSphere) {
    while (static_cast<int>(points.size()) < count) {
      Vector3 d(gauss(rng), gauss(rng), gauss(rng));
      if (d.Length() < 1e-9) continue;
      d.Normalise();
      points.push_back(d * 50.0);
      normals.push_back(d);
    }
  } else if (shape == NoisyShape::kKnot) {
    // Trefoil centre line c(t) scaled by 20 mm; the tube point at angle a around it in the
    // curve's Frenet frame. Uniform over the area by rejection on the area element.
    const double scale = 20, tube = 6;
    auto curve = [scale](double t) {
      return Vector3(std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t),
                     -std::sin(3 * t)) * scale;
    };
    auto frame = [&](double t, Vector3* c, Vector3* n, Vector3* b, double* speed, double* kappa) {
      const double h = 1e-4;
      const Vector3 p0 = curve(t - h), p1 = curve(t), p2 = curve(t + h);
      const Vector3 d1 = (p2 - p0) / (2 * h), d2 = (p2 - p1 * 2 + p0) / (h * h);
      *c = p1;
      *speed = d1.Length();
      Vector3 tangent = d1 / *speed;
      Vector3 normal = d2 - tangent * (d2 * tangent);
      *kappa = normal.Length() / (*speed * *speed);
      normal.Normalise();
      *n = normal;
      *b = tangent.CrossProduct(normal);
    };
    double maxWeight = 0;
    for (int i = 0; i < 2000; ++i) {
      Vector3 c, n, b;
      double speed, kappa;
      frame(2 * kPi * i / 2000, &c, &n, &b, &speed, &kappa);
      maxWeight = std::max(maxWeight, speed * (1 + kappa * tube));
    }
    maxWeight *= 1.05;
    while (static_cast<int>(points.size()) < count) {
      const double t = 2 * kPi * uni(rng), a = 2 * kPi * uni(rng);
      Vector3 c, n, b;
      double speed, kappa;
      frame(t, &c, &n, &b, &speed, &kappa);
      if (uni(rng) * maxWeight > speed * (1 - kappa * tube * std::cos(a))) continue;
      const Vector3 d = n * std::cos(a) + b * std::sin(a);
      points.push_back(c + d * tube);
      normals.push_back(d);
    }
  } else {
    const double half[3] = {40, 30, 20};
    double area[3];
    for (int k = 0; k < 3; ++k) area[k] = half[(k + 1) % 3] * half[(k + 2) % 3];
    const double total = area[0] + area[1] + area[2];
    while (static_cast<int>(points.size()) < count) {
      const double pick = uni(rng) * total;
      const int k = pick < area[0] ? 0 : pick < area[0] + area[1] ? 1 : 2;
      const double side = uni(rng) < 0.5 ? -1 : 1;
      double p[3], n[3] = {0, 0, 0};
      p[k] = side * half[k];
      n[k] = side;
      for (int j = 1; j < 3; ++j) {
        const int axis = (k + j) % 3;
        p[axis] = (2 * uni(rng) - 1) * half[axis];
      }
      points.push_back(Vector3(p[0], p[1], p[2]));
      normals.push_back(Vector3(n[0], n[1], n[2]));
    }
  }
  Vector3 lo = points[0], hi = points[0];
  for (const Vector3& p : points)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  const double sigma = noiseShare * (hi - lo).Length();
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  cloud->ReservePoint(count);
  for (size_t i = 0; i < points.size(); ++i)
    cloud->InsertPoint(points[i] + normals[i] * (sigma * gauss(rng)), normals[i]);
  return cloud;
}

// Topology of a triangle mesh, read off its edges without assuming a manifold.
struct MeshTally {
  int holes = 0;               // loops of one-triangle edges (connected groups of them)
  int parts = 0;               // groups of triangles connected through shared vertices
  int nonManifoldEdges = 0;    // edges in three or more triangles
};

inline MeshTally TallyMesh(const RIR::ITriMesh& mesh) {
  const int V = mesh.GetVertexCount();
  std::vector<int> root(V);
  for (int v = 0; v < V; ++v) root[v] = v;
  std::function<int(int)> find = [&](int v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  auto join = [&](int a, int b) { root[find(a)] = find(b); };
  std::map<std::pair<int, int>, int> edgeUse;
  std::vector<bool> used(V, false);
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int c[3];
    mesh.GetTriangleVertexIds(t, c);
    for (int k = 0; k < 3; ++k) {
      used[c[k]] = true;
      join(c[k], c[(k + 1) % 3]);
      ++edgeUse[std::make_pair(std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3]))];
    }
  }
  MeshTally tally;
  for (int v = 0; v < V; ++v)
    if (used[v] && find(v) == v) ++tally.parts;
  // Border edges joined into loops by their shared vertices.
  for (int v = 0; v < V; ++v) root[v] = v;
  std::vector<bool> onBorder(V, false);
  for (const auto& e : edgeUse) {
    if (e.second >= 3) ++tally.nonManifoldEdges;
    if (e.second != 1) continue;
    onBorder[e.first.first] = onBorder[e.first.second] = true;
    join(e.first.first, e.first.second);
  }
  for (int v = 0; v < V; ++v)
    if (onBorder[v] && find(v) == v) ++tally.holes;
  return tally;
}

}  // namespace fixtures
