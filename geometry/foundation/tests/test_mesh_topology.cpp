/*
 * Tests the mesh topology queries: the manifold check with its reported id and log line, hole
 * loops traced along boundary edges, connected regions with each vertex's share of the triangles,
 * and the normal-flip test on half-edge meshes. Meshes are built from point and triangle lists by
 * MakeMesh. Each query may take an optional TriMeshInfo cache, which it fills when given and
 * rejects with -3 once its size no longer matches the mesh. Failures leave the caller's output
 * lists untouched and write their lines to a log captured around each call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

typedef std::vector<std::vector<int>> Tris;

// Inserts all vertices before any triangle so indices refer to them; indices are passed as given,
// so out-of-range ones reach the queries.
std::unique_ptr<TriMesh> MakeMesh(const std::vector<Vector3>& pts, const Tris& tris) {
  auto mesh = std::make_unique<TriMesh>();
  for (const Vector3& p : pts) mesh->InsertVertex(p);
  for (const auto& t : tris) mesh->InsertTriangle(t[0], t[1], t[2]);
  return mesh;
}

// Places vertex i at (i mod 3, i / 3, 7i mod 5), so vertex 4 is at (1, 1, 3); no two indices share
// a position.
std::vector<Vector3> Points(int n) {
  std::vector<Vector3> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(i % 3, i / 3, (i * 7) % 5);
  return pts;
}

// Unit cube: vertices 0 to 3 are the bottom face at z = 0, vertices 4 to 7 the top at z = 1.
const std::vector<Vector3> kCube = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0),
                                    Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(1, 0, 1),
                                    Vector3(1, 1, 1), Vector3(0, 1, 1)};
// Outward oriented; the last two triangles are the top.
const Tris kCubeTris = {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                        {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}, {4, 5, 6}, {4, 6, 7}};

// Drops the two top triangles, leaving the square 4, 5, 6, 7 as the one hole.
Tris OpenCube() { return Tris(kCubeTris.begin(), kCubeTris.end() - 2); }

// A strip of 2n triangles along x, starting at vertex offset.
void AddStrip(std::vector<Vector3>& pts, Tris& tris, int n, double y0) {
  const int base = static_cast<int>(pts.size());
  for (int i = 0; i <= n; ++i) {
    pts.emplace_back(i, y0, 0);
    pts.emplace_back(i, y0 + 1, 0);
  }
  for (int i = 0; i < n; ++i) {
    const int a = base + 2 * i;
    tris.push_back({a, a + 2, a + 1});
    tris.push_back({a + 1, a + 2, a + 3});
  }
}

}  // namespace

TEST(TopologyManifold, Cases) {
  struct Case {
    const char* name;
    int vertexCount;
    Tris tris;
    bool manifold;
    int id;
    std::string line;
  };
  // Each case gives the vertex count, the triangles, the expected result, the id written through
  // the out parameter and the exact log text; a manifold mesh logs nothing.
  const std::vector<Case> cases = {
      {"triangle", 3, {{0, 1, 2}}, true, -1, ""},
      {"tetrahedron", 4, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}, true, -1, ""},
      {"closed cube", 8, kCubeTris, true, -1, ""},
      {"open cube", 8, OpenCube(), true, -1, ""},
      {"double-sided pair", 3, {{0, 1, 2}, {0, 2, 1}}, false, -1,
       "ManifoldTriMesh: neighborFaces.size() == 2, fid=0\n"},
      {"same side twice", 4, {{0, 1, 2}, {0, 1, 3}}, false, 0,
       "IsTriMeshMonifold: invalid orientation detected, fid=1\n"},
      {"duplicated corner", 3, {{0, 0, 1}}, false, -1,
       "IsTriMeshManifold: duplicated vertices in triangle, fid=0, vertexIndex: 0 0 1\n"},
      {"isolated vertex", 6, {{0, 1, 2}, {2, 1, 3}, {3, 1, 4}}, false, 5,
       "IsTriMeshManifold: Isolated vertex detected, vid=5\n"},
      {"bow-tie", 5, {{0, 1, 2}, {0, 3, 4}}, false, 0,
       "IsTriMeshManifold: singular vertex has more than 1 connected regions, vid=0\n"},
      {"index out of range", 3, {{0, 1, 2}, {2, 1, 3}}, false, -1,
       "IsTriMeshManifold: vertex index is out of range, fid=1, vertexIndex: 2 1 3\n"},
      {"too small", 2, {{0, 1, 1}}, false, -1,
       "IsTriMeshManifold: vertexCount < 3 || faceCount < 1\n"},
  };
  for (const Case& c : cases) {
    const std::vector<Vector3> pts =
        (c.vertexCount == 8) ? kCube : Points(c.vertexCount);
    auto mesh = MakeMesh(pts, c.tris);
    // A fresh capture per case, so the log text holds only this case's line.
    LogCapture log;
    // Starts at 42 so each case shows the call overwrites id, with -1 when no vertex or face is
    // reported.
    int id = 42;
    EXPECT_EQ(ComputeMeshTopology::IsTriMeshManifold(mesh.get(), &id), c.manifold) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(log.Text(), c.line) << c.name;
  }
  LogCapture log;
  // With a null mesh the id pointer may be null too.
  EXPECT_FALSE(ComputeMeshTopology::IsTriMeshManifold(nullptr, nullptr));
  EXPECT_EQ(log.Text(), "IsTriMeshManifold: input triMesh is NULL\n");
}

TEST(TopologyHoles, LoopsOrderAndOrientation) {
  auto triangle = MakeMesh(Points(3), {{0, 1, 2}});
  // Pre-filled with {99} so each call shows the list is replaced, not appended to.
  std::vector<std::vector<int>> holes = {{99}};
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(triangle.get(), nullptr, nullptr, &holes), 0);
  // The loop runs against the triangle's own winding, so 0, 1, 2 comes back as 2, 1, 0.
  EXPECT_EQ(holes, (std::vector<std::vector<int>>{{2, 1, 0}}));

  auto openCube = MakeMesh(kCube, OpenCube());
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(openCube.get(), nullptr, nullptr, &holes), 0);
  // The side triangles run the top edges backwards, for example (0, 5, 4) has 5 -> 4, so the loop
  // against them reads 4, 5, 6, 7.
  EXPECT_EQ(holes, (std::vector<std::vector<int>>{{4, 5, 6, 7}}));

  auto closed = MakeMesh(kCube, kCubeTris);
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(closed.get(), nullptr, nullptr, &holes), 0);
  EXPECT_TRUE(holes.empty());

  // Cube open at top and bottom: two loops, listed by their smallest vertex, each against the
  // triangles along it. The given cache keeps its two-way edges.
  Tris tube(kCubeTris.begin() + 2, kCubeTris.end() - 2);
  // Keeps only the eight side triangles, dropping the bottom pair and the top pair.
  auto tubeMesh = MakeMesh(kCube, tube);
  TriMeshInfo info;
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(tubeMesh.get(), &info, nullptr, &holes), 0);
  EXPECT_EQ(holes, (std::vector<std::vector<int>>{{3, 2, 1, 0}, {4, 5, 6, 7}}));
  EXPECT_FALSE(info.IsOneWayEdgeInfo());
  EXPECT_FALSE(info.GetEdgeInfoList().empty());

  // Seeds: only loops through a listed vertex; interior-only seeds give none; an empty list
  // reports every loop.
  // The seed of a loop is then its smallest listed vertex: from 6 the walk goes to 5 and is
  // flipped, since the triangle (1, 6, 5) runs 6 -> 5.
  const std::vector<int> top = {6};
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(tubeMesh.get(), &info, &top, &holes), 0);
  EXPECT_EQ(holes, (std::vector<std::vector<int>>{{7, 4, 5, 6}}));
  const std::vector<int> interior = {0};
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(openCube.get(), nullptr, &interior, &holes), 0);
  EXPECT_TRUE(holes.empty());
  const std::vector<int> none;
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(tubeMesh.get(), &info, &none, &holes), 0);
  EXPECT_EQ(holes.size(), 2u);
}

// Two holes touching at a vertex, and edges on three triangles: the search must end, fail
// with -2, and leave the caller's list alone.
TEST(TopologyHoles, NonManifoldBoundariesFailAndTerminate) {
  struct Case {
    const char* name;
    int vertexCount;
    Tris tris;
    std::vector<int> seeds;
    int result;
    std::string line;
  };
  const std::string notManifold = "FindTriMeshHoles: input mesh is not manifold\n";
  const std::vector<Case> cases = {
      {"bow-tie", 5, {{0, 1, 2}, {0, 3, 4}}, {}, -2, notManifold},
      {"bow-tie traced from a manifold vertex", 5, {{0, 1, 2}, {0, 3, 4}}, {3}, -2,
       notManifold},
      {"strips touching at a corner", 7, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {4, 5, 6}}, {}, -2,
       notManifold},
      {"degenerate triangle", 3, {{0, 0, 1}}, {}, -2, notManifold},
      {"three triangles on an edge", 5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {}, -2,
       "FindTriMeshHoles: vertex 0 has non-manifold structure\n"},
  };
  for (const Case& c : cases) {
    auto mesh = MakeMesh(Points(c.vertexCount), c.tris);
    std::vector<std::vector<int>> holes = {{99}};
    LogCapture log;
    EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(mesh.get(), nullptr,
                                                    c.seeds.empty() ? nullptr : &c.seeds, &holes),
              c.result)
        << c.name;
    // Only the FindTriMeshHoles line appears, so whatever check rejects the mesh does so without
    // logging its own line.
    EXPECT_EQ(log.Text(), c.line) << c.name;
    EXPECT_EQ(holes, (std::vector<std::vector<int>>{{99}})) << c.name;
  }

  LogCapture log;
  auto tiny = MakeMesh(Points(2), {});
  // Two vertices and no triangles fail the edge construction with -2, logging the first two lines
  // below.
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(tiny.get(), nullptr, nullptr, nullptr), -2);
  auto mesh = MakeMesh(Points(3), {{0, 1, 2}});
  TriMeshInfo info;
  // Caches edges while the mesh has 3 vertices; the fourth vertex makes the cache stale, so the
  // call fails with -3 and logs the 3 != 4 mismatch.
  ASSERT_EQ(info.CacheEdgeInfos(mesh.get(), false), 0);
  mesh->InsertVertex(Vector3(5, 5, 5));
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(mesh.get(), &info, nullptr, nullptr), -3);
  EXPECT_EQ(log.Text(),
            "ConstructEdgeInfo: invalid input vertexCount < 3 || faceCount < 1\n"
            "FindTriMeshHoles: ConstructEdgeInfo failed\n"
            "TriMeshInfo::CacheEdgeInfos: mVertexEdgeMap.size() != triMesh->GetVertexCount(): "
            "3 != 4\n"
            "FindTriMeshHoles: ConstructEdgeInfo failed\n");
}

TEST(TopologyIsolation, RegionsAndShares) {
  std::vector<Vector3> pts;
  Tris tris;
  // Five squares give 12 vertices and 10 triangles; the second strip's fifteen squares give 32
  // vertices and 30 triangles, 40 triangles in all.
  AddStrip(pts, tris, 5, 0);   // 10 triangles, vertices 0..11
  AddStrip(pts, tris, 15, 5);  // 30 triangles, vertices 12..43
  pts.emplace_back(9, 9, 9);   // vertex 44, no triangle
  auto mesh = MakeMesh(pts, tris);
  std::vector<double> isolation;
  std::vector<std::vector<int>> regions;
  ASSERT_EQ(ComputeMeshTopology::CalculateIsolation(mesh.get(), nullptr, &isolation, &regions),
            0);
  ASSERT_EQ(isolation.size(), 45u);
  // A vertex's isolation is its region's share of all triangles: 10 / 40 = 0.25 for the first
  // strip, 30 / 40 = 0.75 for the second, and 0 for vertex 44, which is in no triangle.
  for (int v = 0; v < 12; ++v) EXPECT_EQ(isolation[v], 0.25) << v;
  for (int v = 12; v < 44; ++v) EXPECT_EQ(isolation[v], 0.75) << v;
  EXPECT_EQ(isolation[44], 0.0);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].size(), 10u);
  EXPECT_EQ(regions[1].size(), 30u);
  // The third entry is empty, matching the triangle-less vertex 44.
  EXPECT_TRUE(regions[2].empty());
  // Breadth-first from vertex 0: its own triangle first, then the next ring.
  EXPECT_EQ(regions[0][0], 0);
  // Region 1 begins at triangle 10, the first triangle of the second strip.
  EXPECT_EQ(regions[1][0], 10);

  // Touching at a single vertex is still one region; only one output may be asked for.
  auto bowTie = MakeMesh(Points(5), {{0, 1, 2}, {0, 3, 4}});
  ASSERT_EQ(ComputeMeshTopology::CalculateIsolation(bowTie.get(), nullptr, nullptr, &regions), 0);
  EXPECT_EQ(regions, (std::vector<std::vector<int>>{{0, 1}}));
  TriMeshInfo info;
  ASSERT_EQ(ComputeMeshTopology::CalculateIsolation(bowTie.get(), &info, &isolation, nullptr), 0);
  // With a single region every vertex gets the share 2 / 2 = 1.
  EXPECT_EQ(isolation, (std::vector<double>(5, 1.0)));
  // The given cache is filled with one face-neighbour list per vertex.
  EXPECT_EQ(info.GetVertexFaceNeighbors().size(), 5u);

  LogCapture log;
  EXPECT_EQ(ComputeMeshTopology::CalculateIsolation(nullptr, nullptr, &isolation, nullptr), -2);
  // Asking for neither output is an error, -2, as logged below.
  EXPECT_EQ(ComputeMeshTopology::CalculateIsolation(bowTie.get(), nullptr, nullptr, nullptr), -2);
  bowTie->InsertVertex(Vector3(1, 1, 1));
  // The cache still holds 5 lists while the mesh now has 6 vertices, so the call fails with -3 and
  // isolation keeps its old values.
  EXPECT_EQ(ComputeMeshTopology::CalculateIsolation(bowTie.get(), &info, &isolation, nullptr), -3);
  EXPECT_EQ(isolation, (std::vector<double>(5, 1.0)));
  EXPECT_EQ(log.Text(),
            "CalculateIsolation: triMesh == NULL\n"
            "CalculateIsolation: isolation == NULL && regionList == NULL\n"
            "TriMeshInfo::CacheVertexFaceNeighbors: mVertexFaceNeighbors.size() != "
            "triMesh->GetVertexCount(): 5 != 6\n"
            "CalculateIsolation failed -3\n");
}

TEST(TopologyNormalFlip, SingleTriangleAndEdgelessVertex) {
  HalfMesh mesh;
  std::vector<Vertex3D*> v = {mesh.InsertVertex(Vector3(0, 0, 0)),
                              mesh.InsertVertex(Vector3(1, 0, 0)),
                              mesh.InsertVertex(Vector3(0, 1, 0))};
  // No face uses this vertex, so it has no edge.
  Vertex3D* loose = mesh.InsertVertex(Vector3(5, 5, 5));
  mesh.InsertFace(v);
  mesh.SetBoundaryVertexEdge(nullptr);
  mesh.UpdateNormal(false);
  // Moving v[0] to (0, 0, 3) gives the triangle normal (3, 3, 1), which still has a positive
  // product with (0, 0, 1); only a move past the line x + y = 1 through v[1] and v[2] turns it
  // over.
  EXPECT_FALSE(DoesNormalFlip(v[0], Vector3(0, 0, 0)));
  EXPECT_FALSE(DoesNormalFlip(v[0], Vector3(0, 0, 3)));
  EXPECT_FALSE(DoesNormalFlip(v[0], Vector3(0.4, 0.4, 0)));
  EXPECT_FALSE(DoesNormalFlip(v[0], Vector3(0.5, 0.5, 0)));  // on the line: zero product
  EXPECT_TRUE(DoesNormalFlip(v[0], Vector3(0.6, 0.6, 0)));
  // v[1] moved to x = -0.1 crosses the line x = 0 through v[0] and v[2].
  EXPECT_TRUE(DoesNormalFlip(v[1], Vector3(-0.1, 0.5, 0)));
  // A vertex with no edge has no faces, so nothing can flip.
  EXPECT_FALSE(DoesNormalFlip(loose, Vector3(0, 0, 0)));

  // Two faces on one directed edge break the rotation; the test must still end.
  HalfMesh broken;
  std::vector<Vertex3D*> w;
  for (int i = 0; i < 5; ++i) w.push_back(broken.InsertVertex(Vector3(i, i % 2, 0)));
  broken.InsertFace({w[0], w[1], w[2]});
  broken.InsertFace({w[0], w[1], w[3]});
  broken.InsertFace({w[0], w[1], w[4]});
  broken.SetBoundaryVertexEdge(nullptr);
  broken.UpdateNormal(false);
  // The results are not checked; the loop passes only if every call returns.
  for (Vertex3D* x : w) DoesNormalFlip(x, Vector3(9, 9, 9));

  // A rotation that never comes back to its start (see the half-edge tests).
  HalfMesh looping;
  std::vector<Vertex3D*> u;
  for (int i = 0; i < 5; ++i) u.push_back(looping.InsertVertex(Vector3(i, i % 2, i % 3)));
  // The second and fourth faces are the same triangle with the same winding and the third is it
  // reversed, so the edges among u[2], u[3] and u[4] are shared in conflicting ways.
  looping.InsertFace({u[3], u[2], u[0]});
  looping.InsertFace({u[3], u[4], u[2]});
  looping.InsertFace({u[2], u[4], u[3]});
  looping.InsertFace({u[2], u[3], u[4]});
  looping.SetBoundaryVertexEdge(nullptr);
  looping.UpdateNormal(false);
  // The result is ignored; the test passes if the call returns.
  DoesNormalFlip(u[3], Vector3(0, 0, 0));
}
