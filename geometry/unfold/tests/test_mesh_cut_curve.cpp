#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/SplitMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/MeshComponents.h"
#include "geometry/unfold/MeshCutCurve.h"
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
