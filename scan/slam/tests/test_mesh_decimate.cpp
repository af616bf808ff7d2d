#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/MeshComponents.h"
#include "scan/slam/detail/MeshDecimate.h"

namespace {

// Triangles around each edge, and triangle fans around each vertex (fans: triangles joined
// through an edge at the vertex).
struct Topology {
  int maxTrianglesPerEdge = 0;
  int maxFansPerVertex = 0;
};

Topology Inspect(const RIR::TriMesh& mesh) {
  std::map<std::pair<int, int>, int> edges;
  std::vector<std::vector<int>> around(mesh.GetVertexCount());
  std::vector<std::vector<int>> tris(mesh.GetTriangleCount(), std::vector<int>(3));
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, tris[t].data());
    for (int k = 0; k < 3; ++k) {
      const int a = tris[t][k], b = tris[t][(k + 1) % 3];
      ++edges[{std::min(a, b), std::max(a, b)}];
      around[a].push_back(t);
    }
  }
  Topology out;
  for (const auto& [edge, count] : edges) out.maxTrianglesPerEdge = std::max(out.maxTrianglesPerEdge, count);
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    const std::vector<int>& ts = around[v];
    std::vector<int> fan(ts.size(), -1);
    int fans = 0;
    for (size_t s = 0; s < ts.size(); ++s) {
      if (fan[s] >= 0) continue;
      fan[s] = fans;
      for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < ts.size(); ++i)
          for (size_t j = 0; j < ts.size(); ++j) {
            if (fan[i] != fans || fan[j] >= 0) continue;
            for (int p : tris[ts[i]])
              for (int q : tris[ts[j]])
                if (p != v && p == q && fan[j] < 0) fan[j] = fans, grew = true;
          }
      }
      ++fans;
    }
    out.maxFansPerVertex = std::max(out.maxFansPerVertex, fans);
  }
  return out;
}

// Two cones meeting at their apex (a vertex with two fans) and a fin (an edge with three
// triangles): what quadric collapses leave behind. The decimation's result is manifold again.
TEST(MeshDecimate, ResultIsManifold) {
  RIR::TriMesh mesh;
  const int apex = mesh.InsertVertex(RIR::Vector3(0, 0, 0));
  for (const double z : {1.0, -1.0}) {
    const int first = mesh.GetVertexCount();
    for (int i = 0; i < 8; ++i)
      mesh.InsertVertex(RIR::Vector3(std::cos(i * M_PI / 4), std::sin(i * M_PI / 4), z));
    for (int i = 0; i < 8; ++i) mesh.InsertTriangle(apex, first + i, first + (i + 1) % 8);
  }
  // A fin on the upper cone's first edge.
  const int tip = mesh.InsertVertex(RIR::Vector3(0.3, -0.4, 2.0));
  mesh.InsertTriangle(apex, 1, tip);
  const Topology before = Inspect(mesh);
  ASSERT_EQ(before.maxTrianglesPerEdge, 3);
  ASSERT_EQ(before.maxFansPerVertex, 2);

  ASSERT_TRUE(QN::detail::DecimateMesh(&mesh, 1000));
  const Topology after = Inspect(mesh);
  EXPECT_LE(after.maxTrianglesPerEdge, 2);
  EXPECT_EQ(after.maxFansPerVertex, 1);
  EXPECT_EQ(mesh.GetTriangleCount(), 16);
  EXPECT_EQ(RIR::testsupport::SameWayEdgeCount(mesh), 0);

  // A strong decimation of a fine sphere stays manifold too.
  RIR::TriMesh sphere;
  const int rings = 60, segments = 120;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double theta = M_PI * r / rings, phi = 2 * M_PI * s / segments;
      const double bump = 1 + 0.05 * std::sin(7 * phi) * std::sin(5 * theta);
      sphere.InsertVertex(RIR::Vector3(bump * std::sin(theta) * std::cos(phi),
                                       bump * std::sin(theta) * std::sin(phi), bump * std::cos(theta)));
    }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const int a = r * segments + s, b = r * segments + (s + 1) % segments;
      sphere.InsertTriangle(a, a + segments, b);
      sphere.InsertTriangle(b, a + segments, b + segments);
    }
  ASSERT_TRUE(QN::detail::DecimateMesh(&sphere, 300));
  const Topology decimated = Inspect(sphere);
  EXPECT_LE(decimated.maxTrianglesPerEdge, 2);
  EXPECT_EQ(decimated.maxFansPerVertex, 1);
  EXPECT_GT(sphere.GetTriangleCount(), 100);
  EXPECT_EQ(RIR::testsupport::SameWayEdgeCount(sphere), 0);
}

// Sheets that a collapse joined at the edge a = (0, 0, 0), b = (1, 0, 0), each consistent in
// itself: a triangle over the edge toward a far corner (a, b, far) and one toward a near corner
// (b, a, near), the far ones the largest. Of the triangles running the edge one way the largest
// stays, so no two are left running it the same way, whichever the sizes.
TEST(MeshDecimate, TrianglesLeftAtAnEdgeRunItOppositeWays) {
  using Point = std::array<double, 3>;  // printed readably by a failing check
  const Point a{0, 0, 0}, b{1, 0, 0};
  struct Sheet {
    Point far, near;
    bool hasNear;  // false: the sheet ends at the edge (a flap)
  };
  const Sheet flat{{0.5, 1, 0}, {0.5, -0.3, 0}, true};               // areas 0.5, 0.15
  const Sheet upright{{0.5, 0, 0.8}, {0.5, 0, -0.2}, true};          // 0.4, 0.1
  const Sheet slanted{{0.5, -0.6, 0.6}, {0.5, 0.25, -0.25}, true};   // 0.42, 0.18
  const Sheet flatSmall{{0.5, 1, 0}, {0.5, -0.05, 0}, true};         // 0.5, 0.025
  const Sheet flap{{0.5, 0.3, 0.5}, {}, false};                       // 0.29
  const Sheet flatFlap{{0.5, 1, 0}, {}, false};                       // 0.5
  struct Case {
    const char* what;
    std::vector<Sheet> sheets;
    // The far corners of the triangles left over a -> b, and the near ones over b -> a.
    std::vector<Point> far, near;
  } cases[] = {
      {"two sheets crossing (four triangles)", {flat, upright}, {flat.far}, {flat.near}},
      {"the larger near triangle in the other sheet", {upright, flatSmall}, {flat.far}, {upright.near}},
      {"three sheets (six triangles)", {upright, slanted, flat}, {flat.far}, {slanted.near}},
      {"a sheet and a flap (three triangles)", {upright, flap}, {upright.far}, {upright.near}},
      {"two flaps ending at the edge (two triangles)", {flap, flatFlap}, {flat.far}, {}},
      {"one sheet (nothing to drop)", {slanted}, {slanted.far}, {slanted.near}},
  };
  auto vector = [](const Point& p) { return RIR::Vector3(p[0], p[1], p[2]); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RIR::TriMesh mesh;
    mesh.InsertVertex(vector(a));
    mesh.InsertVertex(vector(b));
    for (const Sheet& s : c.sheets) {
      mesh.InsertTriangle(0, 1, mesh.InsertVertex(vector(s.far)));
      if (s.hasNear) mesh.InsertTriangle(1, 0, mesh.InsertVertex(vector(s.near)));
    }
    // Far from enough to collapse anything: what follows the collapses acts alone.
    ASSERT_TRUE(QN::detail::DecimateMesh(&mesh, 1000));
    EXPECT_EQ(RIR::testsupport::SameWayEdgeCount(mesh), 0);
    std::vector<Point> far, near;
    for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
      int ids[3];
      mesh.GetTriangleVertexIds(t, ids);
      Point corner[3];
      for (int k = 0; k < 3; ++k) {
        const RIR::Vector3 v = mesh.GetVertexCoord(ids[k]);
        corner[k] = {v[0], v[1], v[2]};
      }
      ASSERT_TRUE((corner[0] == a && corner[1] == b) || (corner[0] == b && corner[1] == a)) << t;
      (corner[0] == a ? far : near).push_back(corner[2]);
    }
    EXPECT_EQ(far, c.far);
    EXPECT_EQ(near, c.near);
  }
}

// A decimation that yields nothing (every triangle repeats a vertex) leaves the mesh as it was,
// its normals, colours and texture coordinates included.
TEST(MeshDecimate, NothingLeftLeavesTheMeshAsItWas) {
  struct Case {
    const char* what;
    bool texCoords;
  } cases[] = {{"coordinates, colours and normals", false}, {"with texture coordinates", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RIR::TriMesh mesh;
    mesh.SetHasVertexColor(true);
    for (int v = 0; v < 4; ++v) {
      mesh.InsertVertex(RIR::Vector3(v, 0.5 * v * v, 1.0 - v));
      mesh.SetVertexColor(v, RIR::Vector3(0.1 * v, 0.2, 0.3));
    }
    mesh.InsertTriangle(0, 0, 1);
    mesh.InsertTriangle(2, 3, 3);
    for (int v = 0; v < 4; ++v) mesh.SetVertexNormal(v, RIR::Vector3(0, 0.6, 0.8 - 0.1 * v));
    for (int t = 0; t < 2; ++t) mesh.SetTriangleNormal(t, RIR::Vector3(1 - t, t, 0));
    if (c.texCoords) {
      mesh.SetHasVertexTexCoord(true);
      for (int v = 0; v < 4; ++v) mesh.SetVertexTexcoord(v, RIR::Vector3(0.25 * v, 0.5, 0));
    }

    EXPECT_FALSE(QN::detail::DecimateMesh(&mesh, 1));
    ASSERT_EQ(mesh.GetVertexCount(), 4);
    ASSERT_EQ(mesh.GetTriangleCount(), 2);
    ASSERT_TRUE(mesh.HasVertexColor());
    ASSERT_TRUE(mesh.HasVertexNormal());
    ASSERT_TRUE(mesh.HasTriangleNormal());
    EXPECT_EQ(mesh.HasVertexTexCoord(), c.texCoords);
    for (int v = 0; v < 4; ++v) {
      EXPECT_EQ(mesh.GetVertexCoord(v), RIR::Vector3(v, 0.5 * v * v, 1.0 - v)) << v;
      EXPECT_EQ(mesh.GetVertexColor(v), RIR::Vector3(0.1 * v, 0.2, 0.3)) << v;
      EXPECT_EQ(mesh.GetVertexNormal(v), RIR::Vector3(0, 0.6, 0.8 - 0.1 * v)) << v;
      if (c.texCoords) {
        EXPECT_EQ(mesh.GetVertexTexcoord(v), RIR::Vector3(0.25 * v, 0.5, 0)) << v;
      }
    }
    const int want[2][3] = {{0, 0, 1}, {2, 3, 3}};
    for (int t = 0; t < 2; ++t) {
      int ids[3];
      mesh.GetTriangleVertexIds(t, ids);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(ids[k], want[t][k]) << t;
      EXPECT_EQ(mesh.GetTriangleNormal(t), RIR::Vector3(1 - t, t, 0)) << t;
    }
  }
}

}  // namespace
