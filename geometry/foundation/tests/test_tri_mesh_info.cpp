/*
 * Tests the mesh adjacency records and the TriMeshInfo caches built from a TriMesh: an edge list
 * with per-vertex maps, vertex-vertex and vertex-face neighbours, and face-face neighbours.
 * ConstructEdgeInfo builds edges in triangle order, stores each with its smaller vertex id first,
 * and lists the faces that use it. It also fills maps from each vertex to neighbour and edge
 * index, either only at the smaller end (one-way) or at both ends. TriMeshInfo reuses cached
 * results while the mesh's counts match, returns -3 when they differ and -2 for null or too small
 * input; CacheFaceFaceNeighbors builds the edge cache itself when needed. IsCurrent compares the
 * caches with the mesh contents.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Vertex i sits at (i, i*i, 0), so x and y differ and interpolation checks can tell them apart.
void MakeMesh(TriMesh& mesh, int vertexCount, const std::vector<std::vector<int>>& tris) {
  for (int i = 0; i < vertexCount; ++i) mesh.InsertVertex(Vector3(i, i * i, 0));
  for (const auto& t : tris) mesh.InsertTriangle(t[0], t[1], t[2]);
}

struct EdgeExpect {
  int a, b;
  std::vector<int> faces;
};

void ExpectEdges(const std::vector<EdgeInfo>& edges, const std::vector<EdgeExpect>& expected) {
  ASSERT_EQ(edges.size(), expected.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].mVertexIds[0], expected[i].a) << i;
    EXPECT_EQ(edges[i].mVertexIds[1], expected[i].b) << i;
    EXPECT_EQ(edges[i].mFaceIds, expected[i].faces) << i;
  }
}

}  // namespace

TEST(AdjacencyRecords, Defaults) {
  EdgeInfo e;
  EXPECT_EQ(e.mVertexIds[0], -1);
  EXPECT_EQ(e.mVertexIds[1], -1);
  // The two-id constructor stores the smaller id first, so (7,3) becomes 3 then 7; SetVertexIds
  // orders the same way and leaves the face ids alone.
  EdgeInfo f(7, 3);
  EXPECT_EQ(f.mVertexIds[0], 3);
  EXPECT_EQ(f.mVertexIds[1], 7);
  f.mFaceIds.push_back(4);
  f.SetVertexIds(9, 1);
  EXPECT_EQ(f.mVertexIds[0], 1);
  EXPECT_EQ(f.mFaceIds.size(), 1u);

  PointOnEdge p;
  EXPECT_EQ(p.mVertexIdStart, 0);
  EXPECT_EQ(p.mVertexIdEnd, 0);
  EXPECT_EQ(p.mWeight, 0.0);
  PointOnTriangle t;
  EXPECT_EQ(t.mFaceId, -1);
  t.Set(3, Vector3(0.2, 0.3, 0.5));
  EXPECT_EQ(t.mFaceId, 3);
  EXPECT_EQ(t.mWeights.z, 0.5);

  TriMesh mesh;
  for (int i = 0; i < 7; ++i) mesh.InsertVertex(Vector3(i, 2 * i, 0));
  // An end id of -1 makes GetCoord return the start vertex whatever the weight.
  const Vector3 v5 = PointOnEdge(5, -1, 0.3).GetCoord(&mesh);
  EXPECT_EQ(v5.x, 5.0);
  // The weight applies to the start vertex: 0.25 * v5 + 0.75 * v6 gives x 5.75 and y 11.5.
  const Vector3 mid = PointOnEdge(5, 6, 0.25).GetCoord(&mesh);
  EXPECT_DOUBLE_EQ(mid.x, 0.25 * 5 + 0.75 * 6);
  EXPECT_DOUBLE_EQ(mid.y, 0.25 * 10 + 0.75 * 12);
}

TEST(ConstructEdgeInfo, OneTriangleLayoutsAndCounts) {
  TriMesh mesh;
  MakeMesh(mesh, 3, {{0, 1, 2}});
  std::vector<EdgeInfo> edges;
  std::vector<VertexEdgeMap> maps;
  std::vector<int> counts;
  // Edges follow the corner order (0,1), (1,2), (2,0), the last stored as (0,2); in one-way mode
  // each edge goes only into its smaller vertex's map, so vertex 2 has none.
  ASSERT_EQ(ConstructEdgeInfo(&mesh, edges, &maps, true, &counts, nullptr), 0);
  ExpectEdges(edges, {{0, 1, {0}}, {1, 2, {0}}, {0, 2, {0}}});
  EXPECT_EQ(maps[0], (VertexEdgeMap{{1, 0}, {2, 2}}));
  EXPECT_EQ(maps[1], (VertexEdgeMap{{2, 1}}));
  EXPECT_TRUE(maps[2].empty());
  // Counts hold the number of edges at each vertex: two for each corner of a single triangle.
  EXPECT_EQ(counts, (std::vector<int>{2, 2, 2}));

  ASSERT_EQ(ConstructEdgeInfo(&mesh, edges, &maps, false, nullptr, nullptr), 0);
  EXPECT_EQ(maps[0], (VertexEdgeMap{{1, 0}, {2, 2}}));
  EXPECT_EQ(maps[1], (VertexEdgeMap{{0, 0}, {2, 1}}));
  EXPECT_EQ(maps[2], (VertexEdgeMap{{0, 2}, {1, 1}}));
}

TEST(ConstructEdgeInfo, SharedEdgeFilterAndInvalidInput) {
  TriMesh mesh;
  MakeMesh(mesh, 4, {{0, 1, 2}, {2, 1, 3}});
  std::vector<EdgeInfo> edges;
  ASSERT_EQ(ConstructEdgeInfo(&mesh, edges, nullptr, false, nullptr, nullptr), 0);
  // Triangle 1 names edge (1,2) as (2,1); that edge is found again instead of being appended, so
  // it lists faces 0 and 1.
  ExpectEdges(edges, {{0, 1, {0}}, {1, 2, {0, 1}}, {0, 2, {0}}, {1, 3, {1}}, {2, 3, {1}}});

  const std::vector<int> filter = {3};
  std::vector<int> counts;
  // The filter limits the build to triangle 3's... rather to the listed triangle ids, here
  // triangle 1, whose face id stays 1; vertex 0 touches no edge, so its count is zero.
  ASSERT_EQ(ConstructEdgeInfo(&mesh, edges, nullptr, false, &counts, &filter), 0);
  ExpectEdges(edges, {{1, 2, {1}}, {1, 3, {1}}, {2, 3, {1}}});
  EXPECT_EQ(counts, (std::vector<int>{0, 2, 2, 2}));
  // A triangle id past the mesh throws.
  const std::vector<int> badFilter = {4};
  EXPECT_THROW(ConstructEdgeInfo(&mesh, edges, nullptr, false, nullptr, &badFilter),
               std::out_of_range);

  LogCapture log;
  TriMesh small;
  MakeMesh(small, 2, {});
  TriMesh noTriangles;
  MakeMesh(noTriangles, 5, {});
  // On the -2 failures the outputs keep their prior contents: the edge list still holds the three
  // filtered edges, and the map vector keeps its one stray entry.
  std::vector<VertexEdgeMap> maps(1);
  maps[0][9] = 9;
  EXPECT_EQ(ConstructEdgeInfo(nullptr, edges, &maps, false, nullptr, nullptr), -2);
  EXPECT_EQ(ConstructEdgeInfo(&small, edges, &maps, false, nullptr, nullptr), -2);
  EXPECT_EQ(ConstructEdgeInfo(&noTriangles, edges, &maps, false, nullptr, nullptr), -2);
  EXPECT_EQ(edges.size(), 3u);  // untouched
  EXPECT_EQ(maps.size(), 1u);
  EXPECT_EQ(log.Text(),
            "ConstructEdgeInfo: input triMesh is NULL\n"
            "ConstructEdgeInfo: invalid input vertexCount < 3 || faceCount < 1\n"
            "ConstructEdgeInfo: invalid input vertexCount < 3 || faceCount < 1\n");
}

TEST(TriMeshInfo, EdgeCacheReuseLayoutsAndStaleSizes) {
  TriMesh mesh;
  MakeMesh(mesh, 4, {{0, 1, 2}, {2, 1, 3}});
  TriMeshInfo info;
  EXPECT_TRUE(info.GetEdgeInfoList().empty());
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, true), 0);
  EXPECT_TRUE(info.IsOneWayEdgeInfo());
  EXPECT_TRUE(info.GetVertexEdgeMaps()[3].empty());  // one-way: 3 is nobody's smaller end

  // One-way -> two-way rebuilds.
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, false), 0);
  EXPECT_FALSE(info.IsOneWayEdgeInfo());
  // Vertex 3 now maps neighbour 1 to edge 3 and neighbour 2 to edge 4, their indices in the
  // two-triangle edge order.
  EXPECT_EQ(info.GetVertexEdgeMaps()[3], (VertexEdgeMap{{1, 3}, {2, 4}}));

  // Two-way serves one-way requests; the cache is recognised by its sizes only, so changed
  // triangles with equal counts keep the old edges.
  mesh.SetTriangleVertexIds(1, 0, 3, 2);
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, true), 0);
  EXPECT_FALSE(info.IsOneWayEdgeInfo());
  // Edge 1 is still (1,2) with faces 0 and 1, although the edited triangle 1 no longer uses it.
  EXPECT_EQ(info.GetEdgeInfoList()[1].mFaceIds, (std::vector<int>{0, 1}));

  LogCapture log;
  mesh.InsertVertex(Vector3(9, 9, 9));
  // The added vertex makes the cached map count 4 differ from 5 vertices, so the call returns -3,
  // logs, and keeps the old list.
  EXPECT_EQ(info.CacheEdgeInfos(&mesh, false), -3);
  EXPECT_EQ(info.GetEdgeInfoList().size(), 5u);
  EXPECT_EQ(info.CacheEdgeInfos(nullptr, false), -2);
  EXPECT_EQ(log.Text(),
            "TriMeshInfo::CacheEdgeInfos: mVertexEdgeMap.size() != triMesh->GetVertexCount(): "
            "4 != 5\n"
            "TriMeshInfo::CacheEdgeInfos: triMesh == NULL\n");
  // Clearing drops the stale cache, so the next call rebuilds from the edited triangles, where
  // edge (1,2) belongs only to face 0.
  info.ClearEdgeInfos();
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, true), 0);
  EXPECT_EQ(info.GetEdgeInfoList()[1].mFaceIds, (std::vector<int>{0}));  // rebuilt
}

TEST(TriMeshInfo, NeighbourCaches) {
  TriMesh mesh;
  MakeMesh(mesh, 5, {{0, 1, 2}, {2, 1, 3}, {0, 0, 4}});
  TriMeshInfo info;
  ASSERT_EQ(info.CacheVertexVertexNeighbors(&mesh), 0);
  EXPECT_EQ(info.GetVertexVertexNeighbors()[1], (std::set<int>{0, 2, 3}));
  // Neighbour sets come from triangle corners, so triangle 2's repeated corner makes vertex 0 its
  // own neighbour.
  EXPECT_EQ(info.GetVertexVertexNeighbors()[0], (std::set<int>{0, 1, 2, 4}));
  ASSERT_EQ(info.CacheVertexFaceNeighbors(&mesh), 0);
  EXPECT_EQ(info.GetVertexFaceNeighbors()[2], (std::vector<int>{0, 1}));
  // A face is appended once per corner, so face 2 appears twice for vertex 0.
  EXPECT_EQ(info.GetVertexFaceNeighbors()[0], (std::vector<int>{0, 2, 2}));

  LogCapture log;
  ASSERT_EQ(info.CacheFaceFaceNeighbors(&mesh), 0);
  EXPECT_EQ(info.GetFaceFaceNeighbors()[0], (std::vector<int>{1}));
  EXPECT_EQ(info.GetFaceFaceNeighbors()[1], (std::vector<int>{0}));
  // Triangle 2 names vertex 0 twice: its edge {0, 0} is listed once with the face twice,
  // which makes it a "two-face" edge of the triangle with itself.
  EXPECT_EQ(info.GetFaceFaceNeighbors()[2], (std::vector<int>{2, 2}));
  // The face-face build made a one-way edge cache itself and logged a timing line for each step.
  EXPECT_TRUE(info.IsOneWayEdgeInfo());
  std::string text = log.Text();
  EXPECT_EQ(text.find("CacheEdgeInfos time: "), 0u);
  EXPECT_NE(text.find("\nCacheFaceFaceNeighbors time: "), std::string::npos);
  ASSERT_EQ(info.CacheFaceFaceNeighbors(&mesh), 0);  // reused: no further lines
  EXPECT_EQ(log.Text(), text);

  mesh.InsertVertex(Vector3(1, 1, 1));
  mesh.InsertTriangle(3, 4, 5);
  // The new triangle and vertex change the counts, so each cache reports -3 and keeps its old
  // contents, as the size of 5 shows.
  EXPECT_EQ(info.CacheVertexVertexNeighbors(&mesh), -3);
  EXPECT_EQ(info.CacheVertexFaceNeighbors(&mesh), -3);
  EXPECT_EQ(info.CacheFaceFaceNeighbors(&mesh), -3);
  EXPECT_EQ(info.GetVertexFaceNeighbors().size(), 5u);
  // Clear empties every cache and resets the one-way flag, so the next build matches the mesh's 6
  // vertices.
  info.Clear();
  EXPECT_TRUE(info.GetFaceFaceNeighbors().empty());
  EXPECT_TRUE(info.GetEdgeInfoList().empty());
  EXPECT_FALSE(info.IsOneWayEdgeInfo());
  ASSERT_EQ(info.CacheVertexFaceNeighbors(&mesh), 0);
  EXPECT_EQ(info.GetVertexFaceNeighbors().size(), 6u);

  // A failed edge build passes its code on.
  TriMesh tiny;
  MakeMesh(tiny, 2, {});
  TriMeshInfo other;
  // The -2 from the failed edge build is passed on unchanged.
  EXPECT_EQ(other.CacheFaceFaceNeighbors(&tiny), -2);
  EXPECT_EQ(other.CacheFaceFaceNeighbors(nullptr), -2);
  EXPECT_EQ(other.CacheVertexFaceNeighbors(nullptr), -2);
  EXPECT_EQ(other.CacheVertexVertexNeighbors(nullptr), -2);
}

TEST(TriMeshInfo, FaceFaceReusesTwoWayEdgeCache) {
  TriMesh mesh;
  MakeMesh(mesh, 4, {{0, 1, 2}, {2, 1, 3}});
  TriMeshInfo info;
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, false), 0);
  std::vector<EdgeInfo>* list = &info.GetEdgeInfoList();
  const EdgeInfo* first = list->data();
  LogCapture log;
  ASSERT_EQ(info.CacheFaceFaceNeighbors(&mesh), 0);
  // A two-way edge cache of the right size serves the face-face build, so the edge list's storage
  // stays where it was.
  EXPECT_EQ(info.GetEdgeInfoList().data(), first);  // not rebuilt
  EXPECT_FALSE(info.IsOneWayEdgeInfo());
  EXPECT_NE(log.Text().find("CacheFaceFaceNeighbors time: "), std::string::npos);
}

// The caches recognise themselves by sizes only; IsCurrent is the full check that callers
// editing a mesh assert in debug builds.
TEST(TriMeshInfo, IsCurrentSeesEditsThatKeepTheCounts) {
  TriMesh mesh;
  MakeMesh(mesh, 4, {{0, 1, 2}, {2, 1, 3}});
  TriMeshInfo info;
  // With nothing built, IsCurrent holds for a mesh; a null mesh gives false.
  EXPECT_TRUE(info.IsCurrent(&mesh));  // nothing built
  EXPECT_FALSE(info.IsCurrent(nullptr));
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, false), 0);
  ASSERT_EQ(info.CacheVertexVertexNeighbors(&mesh), 0);
  ASSERT_EQ(info.CacheVertexFaceNeighbors(&mesh), 0);
  {
    // Captures the timing lines so they stay out of the test output.
    LogCapture log;
    ASSERT_EQ(info.CacheFaceFaceNeighbors(&mesh), 0);
  }
  EXPECT_TRUE(info.IsCurrent(&mesh));

  // The same counts with a different triangle 1 fool the size checks but not IsCurrent.
  mesh.SetTriangleVertexIds(1, 0, 3, 2);
  EXPECT_EQ(info.CacheEdgeInfos(&mesh, false), 0);  // stale, as intended
  EXPECT_FALSE(info.IsCurrent(&mesh));
  info.Clear();
  ASSERT_EQ(info.CacheVertexFaceNeighbors(&mesh), 0);
  EXPECT_TRUE(info.IsCurrent(&mesh));
  // Vertex 0 leaves face 1 and vertex 1 joins it, so the vertex-face lists no longer match.
  mesh.SetTriangleVertexIds(1, 2, 1, 3);
  EXPECT_FALSE(info.IsCurrent(&mesh));
}
