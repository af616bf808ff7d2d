#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/SplitMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/MeshComponents.h"
#include "geometry/unfold/MeshCutCurve.h"
#include "geometry/unfold/detail/AtlasSplitLines.h"
#include "geometry/unfold/tests/cut_fixtures.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using namespace RIR;
using RIR::testsupport::ComponentCount;
using RIR::testsupport::LogCapture;

namespace {

using Lines = std::vector<std::vector<int>>;

// Every line is one interior edge, smaller id first, in ascending edge-list order.
void ExpectWellFormed(const ITriMesh& mesh, const Lines& lines) {
  TriMeshInfo info;
  ASSERT_EQ(info.CacheEdgeInfos(&mesh, true), 0);
  const auto& edges = info.GetEdgeInfoList();
  const auto& maps = info.GetVertexEdgeMaps();
  int previous = -1;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 2u);
    EXPECT_LT(line[0], line[1]);
    auto it = maps[line[0]].find(line[1]);
    ASSERT_NE(it, maps[line[0]].end());
    EXPECT_GT(it->second, previous);
    previous = it->second;
    EXPECT_EQ(edges[it->second].mFaceIds.size(), 2u);
  }
}

int HoleCount(const ITriMesh& mesh) {
  std::vector<std::vector<int>> holes;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &holes), 0);
  return static_cast<int>(holes.size());
}

bool SameTriangle(const ITriMesh& mesh, const Lines& lines) {
  std::set<int> vertices;
  for (const auto& l : lines) vertices.insert(l.begin(), l.end());
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    if (std::set<int>(ids, ids + 3) == vertices) return true;
  }
  return false;
}

}  // namespace

TEST(MeshCutCurve, DiscFromOneSeedHasNoCut) {
  TriMesh grid;
  unfold_test::MakeGrid(grid, 6, 1.0);
  Lines lines = {{7, 7}};
  ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&grid, nullptr, 1, lines), 0);
  EXPECT_TRUE(lines.empty());
}

TEST(MeshCutCurve, ClosedComponentFromOneSeed) {
  // The candidates of one region form a tree that prunes to one edge; the lone edge gets a
  // neighbour and, when both lie in one triangle, the third edge replaces them.
  std::vector<TriMesh> meshes(5);
  unfold_test::MakeTetrahedron(meshes[0]);
  unfold_test::MakeOctahedron(meshes[1]);
  cut_test::MakeSphere(meshes[2], 6, 8);
  cut_test::MakeSphere(meshes[3], 9, 13, 0.2);
  cut_test::MakeSphere(meshes[4], 4, 5);
  int single = 0, pairs = 0;
  for (TriMesh& mesh : meshes) {
    Lines lines;
    ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&mesh, nullptr, 1, lines), 0);
    ExpectWellFormed(mesh, lines);
    ASSERT_TRUE(lines.size() == 1 || lines.size() == 2) << lines.size();
    if (lines.size() == 2) {
      // Two edges at one vertex, not closing a triangle (else the flip would have run).
      std::set<int> ends = {lines[0][0], lines[0][1], lines[1][0], lines[1][1]};
      EXPECT_EQ(ends.size(), 3u);
      EXPECT_FALSE(SameTriangle(mesh, lines));
      ++pairs;
    } else {
      ++single;
    }
    // Two edges open a slit; a single interior edge cuts nothing.
    ASSERT_EQ(SplitMesh::SplitByLines(&mesh, lines, nullptr, nullptr), 0);
    EXPECT_EQ(HoleCount(mesh), lines.size() == 2 ? 1 : 0);
    EXPECT_EQ(ComponentCount(mesh), 1);
  }
  EXPECT_GT(single, 0);
  EXPECT_GT(pairs, 0);
}

TEST(MeshCutCurve, ManySeedsCutIntoCharts) {
  TriMesh sphere;
  cut_test::MakeSphere(sphere, 24, 32, 0.15);
  const int triangles = sphere.GetTriangleCount();
  TriMeshInfo info;
  Lines lines;
  ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&sphere, &info, 12, lines), 0);
  EXPECT_EQ(info.GetEdgeInfoList().size(), 3u * triangles / 2);  // the cache is kept
  ExpectWellFormed(sphere, lines);
  Lines again;
  ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&sphere, &info, 12, again), 0);
  EXPECT_EQ(again, lines);  // deterministic, and the kept cache gives the same result
  ASSERT_EQ(SplitMesh::SplitByLines(&sphere, lines, nullptr, nullptr), 0);
  EXPECT_GE(ComponentCount(sphere), 6);  // charts fall apart along closed cuts
  EXPECT_LE(ComponentCount(sphere), 12);
}

TEST(MeshCutCurve, UnseededComponentGrowsFromItsLowestTriangle) {
  // Two spheres; one seed lands in the first (the sampler starts at vertex 0). The second
  // is still reached as a region of its own and gets a cut of its own.
  TriMesh mesh;
  cut_test::MakeSphere(mesh, 6, 8);
  const int firstVertices = mesh.GetVertexCount();
  cut_test::MakeSphere(mesh, 6, 8, 0.0, Vector3(5, 0, 0));
  Lines lines;
  ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&mesh, nullptr, 1, lines), 0);
  ExpectWellFormed(mesh, lines);
  bool first = false, second = false;
  for (const auto& l : lines) (l[0] < firstVertices ? first : second) = true;
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST(MeshCutCurve, SmallClosedModelGetsItsLines) {
  // Fewer vertices (4) than the wanted charts (36): the seeds are capped by the vertex count.
  TriMesh tetrahedron;
  unfold_test::MakeTetrahedron(tetrahedron);
  Lines lines;
  ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&tetrahedron, nullptr, 36, lines), 0);
  EXPECT_FALSE(lines.empty());
  ExpectWellFormed(tetrahedron, lines);
  ASSERT_EQ(SplitMesh::SplitByLines(&tetrahedron, lines, nullptr, nullptr), 0);
  EXPECT_GE(HoleCount(tetrahedron), 1);
}

TEST(MeshCutCurve, Failures) {
  // A fin: the grid's interior edge 7-8 gets a third triangle.
  TriMesh fin;
  unfold_test::MakeGrid(fin, 4, 1.0);
  const int top = fin.InsertVertex(Vector3(0.5, 0.5, 1));
  fin.InsertTriangle(7, 8, top);
  TriMesh grid;
  unfold_test::MakeGrid(grid, 2, 1.0);
  TriMesh twoVertices;
  twoVertices.InsertVertex(Vector3(0, 0, 0));
  twoVertices.InsertVertex(Vector3(1, 0, 0));
  TriMeshInfo stale;
  TriMesh other;
  unfold_test::MakeGrid(other, 3, 1.0);
  ASSERT_EQ(stale.CacheEdgeInfos(&other, true), 0);
  struct Case {
    const ITriMesh* mesh;
    TriMeshInfo* info;
    int count;
    int result;
    std::vector<const char*> lines;
  } cases[] = {
      {nullptr, nullptr, 4, -2, {"GenerateAtlasSplitLines: invalid input triMesh == NULL"}},
      {&grid, nullptr, 0, -2, {"GenerateAtlasSplitLines: invalid initSplitCount = 0"}},
      {&twoVertices, nullptr, 4, -2, {"GenerateAtlasSplitLines: CacheEdgeInfos failed -2"}},
      {&grid, &stale, 4, -3, {"GenerateAtlasSplitLines: CacheEdgeInfos failed -3"}},
      {&fin, nullptr, 1000, -2, {"Non manifold structure detected: face edge count=3"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Lines lines = {{1, 2}};
    EXPECT_EQ(MeshCutCurve::GenerateAtlasSplitLines(c.mesh, c.info, c.count, lines), c.result);
    EXPECT_EQ(lines, (Lines{{1, 2}}));
    for (const char* line : c.lines) EXPECT_NE(log.Text().find(line), std::string::npos) << line;
  }
}

namespace {

// The growth as first written: an ordered multimap (equal keys in insertion order), stale
// entries dropped at the front, and every restart scanning the triangles from 0.
std::vector<char> ReferenceGrowth(const ITriMesh& mesh, const std::vector<EdgeInfo>& edges,
                                  const std::vector<int>& seeds) {
  const int faceCount = mesh.GetTriangleCount();
  std::vector<std::vector<int>> vertexEdges(mesh.GetVertexCount());
  std::vector<std::vector<int>> faceEdges(faceCount);
  for (int e = 0; e < static_cast<int>(edges.size()); ++e) {
    vertexEdges[edges[e].mVertexIds[0]].push_back(e);
    vertexEdges[edges[e].mVertexIds[1]].push_back(e);
    for (int f : edges[e].mFaceIds) faceEdges[f].push_back(e);
  }
  std::vector<Vector3> centre(faceCount);
  for (int t = 0; t < faceCount; ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    centre[t] = (mesh.GetVertexCoord(ids[0]) + mesh.GetVertexCoord(ids[1]) +
                 mesh.GetVertexCoord(ids[2])) / 3.0;
  }
  std::vector<bool> marked(faceCount, false);
  int count = 0;
  std::multimap<double, int> queue;
  auto unmarked = [&](int e) {
    for (int f : edges[e].mFaceIds)
      if (!marked[f]) return f;
    return -1;
  };
  auto take = [&](int t, double base) {
    marked[t] = true;
    ++count;
    for (int e : faceEdges[t]) {
      const int u = unmarked(e);
      if (u >= 0) queue.insert({base + (centre[t] - centre[u]).LengthSquared(), e});
    }
  };
  for (int s : seeds) {
    int seed = -1;
    for (int e : vertexEdges[s])
      for (int f : edges[e].mFaceIds)
        if (seed < 0 && !marked[f]) seed = f;
    if (seed >= 0) take(seed, 0.0);
  }
  std::vector<char> cut(edges.size(), 1);
  while (count < faceCount) {
    bool grown = false;
    while (!queue.empty() && !grown) {
      const auto [key, e] = *queue.begin();
      queue.erase(queue.begin());
      const int g = unmarked(e);
      if (g < 0) continue;
      cut[e] = 0;
      take(g, key);
      grown = true;
    }
    if (grown) continue;
    bool restarted = false;
    for (int t = 0; t < faceCount && !restarted; ++t) {
      if (marked[t]) continue;
      take(t, 0.0);
      restarted = !queue.empty();
    }
    if (!restarted) break;
  }
  return cut;
}

}  // namespace

TEST(MeshCutCurve, GrowthMatchesThePlainQueue) {
  // Regular grids give many equal keys; separate parts and isolated triangles need restarts.
  std::vector<TriMesh> meshes(4);
  unfold_test::MakeGrid(meshes[0], 9, 1.0);
  cut_test::MakeSphere(meshes[1], 12, 16, 0.2);
  cut_test::MakeSphere(meshes[2], 6, 8);
  cut_test::MakeSphere(meshes[2], 6, 8, 0.0, Vector3(4, 0, 0));
  unfold_test::MakeGrid(meshes[3], 4, 1.0);
  for (int i = 0; i < 3; ++i) {  // lone triangles behind the grid
    const int a = meshes[3].InsertVertex(Vector3(10 + 2 * i, 0, 0));
    const int b = meshes[3].InsertVertex(Vector3(11 + 2 * i, 0, 0));
    const int c = meshes[3].InsertVertex(Vector3(10 + 2 * i, 1, 0));
    meshes[3].InsertTriangle(a, b, c);
  }
  for (TriMesh& mesh : meshes) {
    TriMeshInfo info;
    ASSERT_EQ(info.CacheEdgeInfos(&mesh, true), 0);
    const auto& edges = info.GetEdgeInfoList();
    for (int seedCount : {1, 3, 8}) {
      TriMeshPointList points(&mesh);
      std::vector<int> seeds;
      ASSERT_EQ(SamplePointCloud::UniformSample(&points, seedCount, seeds, 0,
                                                SAMPLE_QUALITY_NORMAL),
                0);
      std::vector<char> cut;
      ASSERT_EQ(detail::GrowAtlasRegions(&mesh, edges, seeds, cut), 0);
      EXPECT_EQ(cut, ReferenceGrowth(mesh, edges, seeds)) << seedCount;
    }
  }
  // A sampled vertex whose triangles are all taken adds no region: the grid corner (9, 0)
  // lies in one triangle only, which the first seed already took.
  TriMeshInfo info;
  ASSERT_EQ(info.CacheEdgeInfos(&meshes[0], true), 0);
  std::vector<char> once, twice;
  ASSERT_EQ(detail::GrowAtlasRegions(&meshes[0], info.GetEdgeInfoList(), {9}, once), 0);
  ASSERT_EQ(detail::GrowAtlasRegions(&meshes[0], info.GetEdgeInfoList(), {9, 9}, twice), 0);
  EXPECT_EQ(once, twice);
}

TEST(MeshCutCurve, LoneEdgeBetweenTwoRims) {
  // A strip of 6 cells, every vertex on the boundary (bottom row 0..6, top row 7..13). The
  // regions of two seeds meet along one interior edge between the rims; alone, it gets the
  // first interior edge at its smaller vertex as neighbour, and the two, lying in one
  // triangle around a vertex of valence 2, are replaced by that triangle's third edge: a rim
  // edge, which SplitByLines leaves uncut.
  TriMesh strip;
  for (int j = 0; j <= 1; ++j)
    for (int i = 0; i <= 6; ++i) strip.InsertVertex(Vector3(i, j, 0));
  for (int i = 0; i < 6; ++i) {
    strip.InsertTriangle(i, i + 1, i + 8);
    strip.InsertTriangle(i, i + 8, i + 7);
  }
  struct Case {
    int seeds;
    Lines lines;
  } cases[] = {{2, {{10, 11}}}, {3, {{8, 9}, {11, 12}}}, {4, {{8, 9}, {10, 11}, {12, 13}}}};
  for (const Case& c : cases) {
    Lines lines;
    ASSERT_EQ(MeshCutCurve::GenerateAtlasSplitLines(&strip, nullptr, c.seeds, lines), 0);
    EXPECT_EQ(lines, c.lines) << c.seeds;
  }
}
