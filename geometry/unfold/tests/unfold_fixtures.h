#pragma once

// Small charts for the unfolding tests.

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/Parser.h"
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

// Charts of the kinds a scanned mesh is cut into, each small. Grid quad (i, j) of MakeGrid
// holds triangles 2 (j k + i) = (a, b, d) and 2 (j k + i) + 1 = (a, d, c), a = vertex
// j (k + 1) + i, b = a + 1, c = a + k + 1, d = c + 1.
inline int GridVertex(int k, int i, int j) { return j * (k + 1) + i; }

// The triangles of `from` except those listed, over the same vertices.
inline void CopyWithoutTriangles(const RIR::ITriMesh& from, const std::vector<int>& dropped,
                                 RIR::TriMesh& to) {
  for (int v = 0; v < from.GetVertexCount(); ++v) to.InsertVertex(from.GetVertexCoord(v));
  for (int t = 0; t < from.GetTriangleCount(); ++t) {
    bool drop = false;
    for (int d : dropped) drop = drop || d == t;
    if (drop) continue;
    int ids[3];
    from.GetTriangleVertexIds(t, ids);
    to.InsertTriangle(ids[0], ids[1], ids[2]);
  }
}

// An 8 x 8 bumpy grid with four holes: at quads (2, 2), (5, 2), (2, 5) and (5, 5) + (6, 5).
inline void MakeGridWithHoles(RIR::TriMesh& mesh) {
  RIR::TriMesh grid;
  MakeGrid(grid, 8, 2.0, [](double x, double y) { return 0.2 * std::sin(2 * x) * std::cos(y); });
  std::vector<int> dropped;
  for (int q : {2 * 8 + 2, 2 * 8 + 5, 5 * 8 + 2, 5 * 8 + 5, 5 * 8 + 6}) {
    dropped.push_back(2 * q);
    dropped.push_back(2 * q + 1);
  }
  CopyWithoutTriangles(grid, dropped, mesh);
}

// A 6 x 6 grid whose hole at quad (1, 1) touches the rim at vertex (1, 1): the corner
// triangle (a, b, d) of quad (0, 0) is left out, so one vertex lies on two loops.
inline void MakePinchedRim(RIR::TriMesh& mesh) {
  RIR::TriMesh grid;
  MakeGrid(grid, 6, 1.0);
  CopyWithoutTriangles(grid, {0, 2 * (6 + 1), 2 * (6 + 1) + 1}, mesh);
}

// A 6 x 6 grid slit from its left side to its middle along row 3: the triangles above the
// slit take copies of the slit's vertices, at the same positions.
inline void MakeSlitGrid(RIR::TriMesh& mesh) {
  const int k = 6;
  MakeGrid(mesh, k, 1.0);
  std::vector<int> copy(k + 1, -1);
  for (int i = 0; i < 3; ++i)
    copy[i] = mesh.InsertVertex(mesh.GetVertexCoord(GridVertex(k, i, 3)));
  for (int i = 0; i < 3; ++i)
    for (int t = 2 * (3 * k + i); t <= 2 * (3 * k + i) + 1; ++t) {
      int ids[3];
      mesh.GetTriangleVertexIds(t, ids);
      for (int& id : ids)
        for (int s = 0; s < 3; ++s)
          if (id == GridVertex(k, s, 3)) id = copy[s];
      mesh.SetTriangleVertexIds(t, ids[0], ids[1], ids[2]);
    }
}

// A strip over 1.3 turns round the z axis whose radius leans with the turn, so that its
// second pass cuts through its first along their middle line.
inline void MakeSelfCrossingStrip(RIR::TriMesh& mesh) {
  const int along = 40, across = 4;
  for (int i = 0; i <= along; ++i)
    for (int j = 0; j <= across; ++j) {
      const double t = 2.6 * RIR::RIR_PI * i / along, w = 1.0 * j / across;
      const double r = 1.0 + 0.3 * (t / (2 * RIR::RIR_PI)) * (w - 0.5);
      mesh.InsertVertex(RIR::Vector3(r * std::cos(t), r * std::sin(t), w));
    }
  for (int i = 0; i < along; ++i)
    for (int j = 0; j < across; ++j) {
      const int a = i * (across + 1) + j, b = a + across + 1, c = a + 1, d = b + 1;
      mesh.InsertTriangle(a, b, d);
      mesh.InsertTriangle(a, d, c);
    }
}

// A 4 x 4 grid with triangle 2 (j k + i) + 1 of quad (i, j) turned against its neighbours;
// with dropFirst the quad's other triangle is left out too, so that the turned one hangs
// over a hole by one edge, as in a scanned chart.
inline void MakeTurnedTriangle(RIR::TriMesh& mesh, int i, int j, bool dropFirst) {
  RIR::TriMesh grid;
  MakeGrid(grid, 4, 1.0);
  const int t = 2 * (j * 4 + i);
  CopyWithoutTriangles(grid, dropFirst ? std::vector<int>{t} : std::vector<int>{}, mesh);
  const int turned = dropFirst ? t : t + 1;
  int ids[3];
  mesh.GetTriangleVertexIds(turned, ids);
  mesh.SetTriangleVertexIds(turned, ids[0], ids[2], ids[1]);
}

// A triangle over one vertex twice, in a 3 x 3 grid.
inline void MakeRepeatedCorner(RIR::TriMesh& mesh) {
  MakeGrid(mesh, 3, 1.0);
  int ids[3];
  mesh.GetTriangleVertexIds(8, ids);
  mesh.SetTriangleVertexIds(8, ids[0], ids[0], ids[2]);
}

// The chart of a scanned mesh in testdata/unfold-chart (its README says where it comes
// from): triangle 5086 is turned against its neighbour 5085, both running edge 2676-2564 the
// same way, beside a hole of four vertices; 21 pairs of its rim vertices coincide.
inline std::unique_ptr<RIR::TriMesh> LoadScannedChart() {
  return std::unique_ptr<RIR::TriMesh>(
      RIR::Parser::ImportTriMesh(ORVANE_TEST_DATA_DIR "/unfold-chart/chart.ply"));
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
