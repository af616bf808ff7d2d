/*
 * Exercises SplitMesh::SplitByLines and SplitByFaceIds on small grid, icosphere and hand-built
 * meshes, checking each one's return code, log text and output lists. A line of vertex ids cuts
 * the mesh along its edges. Each vertex that has to be separated gets a copy, and the source of
 * each copy is reported in insertion order. Triangles keep their count and their corners, or
 * copies of those corners. Imprinted lines trace the two borders of each cut, and
 * detail::TraceImprintedLine is tested on its own for a dead end. The checks count components and
 * boundary holes, and they match coordinates and corner lists against the state before the split.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/SplitMesh.h"
#include "geometry/reconstruct/detail/SplitMeshInternal.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/MeshComponents.h"

using namespace RIR;
using namespace mesh_fixtures;
using RIR::testsupport::ComponentCount;
using RIR::testsupport::LogCapture;

namespace {

using Lines = std::vector<std::vector<int>>;

std::vector<std::vector<int>> Holes(const ITriMesh& mesh) {
  std::vector<std::vector<int>> holes;
  // The return code is checked inside the helper, so a failed hole search fails the calling test
  // without each caller repeating the check.
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &holes), 0);
  return holes;
}

// The link of vertex 0 of a closed mesh, in turning order.
std::vector<int> RingOfVertex(const ITriMesh& mesh, int center) {
  // Maps each neighbour of `center` to the next neighbour in the corner order of the triangle they
  // share. Following the map from the smallest neighbour id, which is the map's first key, walks
  // the ring once around. This relies on every neighbour having exactly one successor, which holds
  // for a vertex inside a closed manifold mesh.
  std::map<int, int> next;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k)
      if (ids[k] == center) next[ids[(k + 1) % 3]] = ids[(k + 2) % 3];
  }
  std::vector<int> ring = {next.begin()->first};
  while (next[ring.back()] != ring.front()) ring.push_back(next[ring.back()]);
  return ring;
}


}  // namespace

TEST(SplitMeshSplitByLines, CutsAlongInteriorEdges) {
  // 4 x 4 grid: vertex (i, j) = 5 j + i; 12 is the centre.
  struct Case {
    const char* name;
    Lines lines;
    std::vector<int> sources;  // inserted-vertex sources, in order
    int components;
  } cases[] = {
      {"single interior edge", {{11, 12}}, {}, 1},
      {"three vertices", {{11, 12, 13}}, {12}, 1},
      {"rim to rim", {{10, 11, 12, 13, 14}}, {10, 11, 12, 13, 14}, 2},
      {"crossing lines", {{11, 12, 13}, {2, 7, 12, 17, 22}}, {12, 12, 12, 2, 7, 17, 22}, 2},
      {"boundary edge and non-edge", {{0, 1, 2}, {6, 18}}, {}, 1},
      {"one vertex", {{12}}, {}, 1},
  };
  for (const Case& c : cases) {
    // A fresh 4 x 4-cell grid is made for each case: 25 vertices and 32 triangles, so any id of 25
    // or more is a copy.
    auto grid = MakeGrid(4, 4);
    const std::vector<int> before = Corners(*grid);
    // Seeded with a junk entry so the test shows that the output list is replaced rather than
    // appended to.
    std::vector<int> sources = {-5};
    ASSERT_EQ(SplitMesh::SplitByLines(grid.get(), c.lines, &sources, nullptr), 0) << c.name;
    EXPECT_EQ(sources, c.sources) << c.name;
    // Each reported source adds exactly one vertex. In "crossing lines" the centre 12 appears
    // three times, because four cut edges leave four sectors and three of them need a copy.
    EXPECT_EQ(grid->GetVertexCount(), 25 + static_cast<int>(c.sources.size())) << c.name;
    EXPECT_EQ(grid->GetTriangleCount(), 32);
    EXPECT_EQ(ComponentCount(*grid), c.components) << c.name;
    for (int v = 25; v < grid->GetVertexCount(); ++v)
      EXPECT_EQ(grid->GetVertexCoord(v), grid->GetVertexCoord(c.sources[v - 25]));
    if (c.sources.empty()) {
      EXPECT_EQ(Corners(*grid), before) << c.name;
    }
    // Each triangle keeps its corners or their copies.
    const std::vector<int> after = Corners(*grid);
    for (size_t k = 0; k < after.size(); ++k) {
      // Maps each corner back through `sources` to the original vertex it copies. For example, id
      // 25 in "rim to rim" maps to sources[0] = 10.
      const int source = after[k] < 25 ? after[k] : c.sources[after[k] - 25];
      EXPECT_EQ(source, before[k]);
    }
  }
  // The crossing: the centre's four cut edges leave four sectors, so four corners of its
  // six triangles meet in four distinct ids around it.
  auto grid = MakeGrid(4, 4);
  // Only the centre is inner to both lines, so the cross gives 25 + 3 copies of vertex 12 = 28
  // vertices.
  ASSERT_EQ(SplitMesh::SplitByLines(grid.get(), {{11, 12, 13}, {7, 12, 17}}, nullptr, nullptr),
            0);
  EXPECT_EQ(grid->GetVertexCount(), 28);
  EXPECT_EQ(Holes(*grid).size(), 2u);  // the outer rim and the cross-shaped slit
}

TEST(SplitMeshSplitByLines, ClosedLoopOnASphere) {
  // Run once with the loop closed by repeating its first vertex, and once left open at the closing
  // pair.
  for (bool repeatFirst : {true, false}) {
    auto sphere = MakeIcosphere(2);
    const int vertexCount = sphere->GetVertexCount();
    // On a closed sphere the ring around vertex 0 is a loop whose cut separates a cap from the
    // rest.
    std::vector<int> loop = RingOfVertex(*sphere, 0);
    const size_t ringSize = loop.size();
    if (repeatFirst) loop.push_back(loop.front());
    Lines imprinted;
    std::vector<int> sources;
    const int result = SplitMesh::SplitByLines(sphere.get(), {loop}, &sources, &imprinted);
    if (repeatFirst) {
      ASSERT_EQ(result, 0);
      // A closed cut duplicates every loop vertex once, leaving two components, each with one
      // hole.
      EXPECT_EQ(sources.size(), ringSize);  // one copy per loop vertex
      EXPECT_EQ(ComponentCount(*sphere), 2);
      EXPECT_EQ(Holes(*sphere).size(), 2u);
      // One closed imprinted line along each side.
      ASSERT_EQ(imprinted.size(), 2u);
      for (const auto& line : imprinted) {
        EXPECT_EQ(line.size(), ringSize + 1);
        EXPECT_EQ(line.front(), line.back());
      }
      // Concatenates both imprinted lines, dropping the repeated closing vertex of each
      // (imprinted[0][ringSize] and the last entry of imprinted[1]). The result must be exactly
      // the original loop vertices plus every new vertex.
      std::vector<int> all = imprinted[0];
      all.insert(all.end(), imprinted[1].begin(), imprinted[1].end() - 1);
      all.erase(all.begin() + ringSize);
      std::sort(all.begin(), all.end());
      std::vector<int> expected(loop.begin(), loop.end() - 1);
      for (int v = vertexCount; v < sphere->GetVertexCount(); ++v) expected.push_back(v);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(all, expected);
    } else {
      // The closing pair is missing: its two ends keep one vertex each and the mesh holds.
      EXPECT_EQ(ComponentCount(*sphere), 1);
      // In the open case both endpoints of the line stay single, so only the ringSize - 2 inner
      // vertices are copied. The slit is one hole whose border closes on itself.
      EXPECT_EQ(sources.size(), ringSize - 2);
      EXPECT_EQ(Holes(*sphere).size(), 1u);
      EXPECT_EQ(result, 0);
      ASSERT_EQ(imprinted.size(), 1u);
      EXPECT_EQ(imprinted[0].front(), imprinted[0].back());  // the slit's border is one loop
    }
  }
}

TEST(SplitMeshSplitByLines, ImprintedLinesOfAnOpenSlit) {
  auto grid = MakeGrid(4, 4);
  Lines imprinted;
  ASSERT_EQ(SplitMesh::SplitByLines(grid.get(), {{10, 11, 12, 13, 14}}, nullptr, &imprinted), 0);
  ASSERT_EQ(imprinted.size(), 2u);
  for (const auto& line : imprinted) {
    EXPECT_EQ(line.size(), 5u);
    EXPECT_NE(line.front(), line.back());
    // Each runs against the corner order of the triangles beside it.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      for (int t = 0; t < grid->GetTriangleCount(); ++t) {
        int ids[3];
        grid->GetTriangleVertexIds(t, ids);
        for (int k = 0; k < 3; ++k)
          EXPECT_FALSE(ids[k] == line[i] && ids[(k + 1) % 3] == line[i + 1]);
      }
    }
  }
}

TEST(SplitMeshSplitByLines, FailuresAndUnusedVertices) {
  // A 2 x 2-cell grid, which has 9 vertices.
  auto grid = MakeGrid(2, 2);
  TriMesh noTriangle;
  // Three vertices and no triangle fail the size check before any line is looked at.
  for (int i = 0; i < 3; ++i) noTriangle.InsertVertex(Vector3(i, 0, 0));
  struct Case {
    ITriMesh* mesh;
    Lines lines;
    int result;
    const char* line;
  } cases[] = {
      {nullptr, {{0, 1}}, -2, "SplitMesh::SplitByLines: input triMesh is null"},
      {&noTriangle, {{0, 1}}, -2, "SplitMesh::SplitByLines: vertexCount < 3 || faceCount < 1"},
      {grid.get(), {{3, 4, 9}}, -2, "SplitMesh::SplitByLines: input lines have invalid vertex ids. "},
      {grid.get(), {{3, 4}, {-1}}, -2, "SplitMesh::SplitByLines: input lines have invalid vertex ids. "},
      {grid.get(), {}, 0, "SplitTriMesh: empty split lines"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const std::vector<int> before = c.mesh ? Corners(*c.mesh) : std::vector<int>();
    // Both outputs are seeded non-empty. The last three cases, all on `grid`, expect them cleared
    // even when the line ids are then rejected, so clearing happens right after the mesh checks
    // and before the line ids are checked.
    std::vector<int> sources = {1};
    Lines imprinted = {{1}};
    EXPECT_EQ(SplitMesh::SplitByLines(c.mesh, c.lines, &sources, &imprinted), c.result);
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.line;
    if (c.mesh) {
      // Whether the call fails or cuts nothing, the mesh must come back with identical corners and
      // vertex count.
      EXPECT_EQ(Corners(*c.mesh), before);
      EXPECT_EQ(c.mesh->GetVertexCount(), c.mesh == grid.get() ? 9 : 3);
      // The outputs are emptied once the mesh is accepted.
      EXPECT_EQ(sources.empty(), c.mesh == grid.get());
      EXPECT_EQ(imprinted.empty(), c.mesh == grid.get());
    }
  }

  // A line vertex that no triangle uses is passed over; the rest of the line still cuts.
  auto withLoose = MakeGrid(4, 4);
  // The loose vertex has no triangle; it starts and ends the line yet is reported in no source.
  const int loose = withLoose->InsertVertex(Vector3(9, 9, 9));
  std::vector<int> sources;
  ASSERT_EQ(SplitMesh::SplitByLines(withLoose.get(), {{loose, 10, 11, 12, 13, 14, loose}},
                                    &sources, nullptr),
            0);
  EXPECT_EQ(sources, (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(ComponentCount(*withLoose), 2);

  // A line that cuts nothing leaves nothing to trace: -3 after the (empty) cut.
  auto single = MakeGrid(4, 4);
  LogCapture log;
  Lines imprinted;
  // The same single-edge line returns 0 in the first test, where no imprinted lines are requested.
  // When they are requested, tracing finds no border and the call returns -3 after the mesh has
  // already been processed.
  EXPECT_EQ(SplitMesh::SplitByLines(single.get(), {{11, 12}}, nullptr, &imprinted), -3);
  EXPECT_NE(log.Text().find("ComputeImprintedLines: TraceImprintedLine failed -3"),
            std::string::npos);
  EXPECT_NE(log.Text().find("SplitByLines: ComputeImprintedLines failed -3"), std::string::npos);
}

TEST(SplitMeshSplitByLines, NonManifoldInputEndsWithoutHanging) {
  // A fin: a third triangle on the interior edge 11-12 of the grid.
  auto grid = MakeGrid(4, 4);
  // The fin makes edge 11-12 shared by three triangles. The split refuses it with -2, and the loop
  // below checks that no corner points past the vertex list.
  const int top = grid->InsertVertex(Vector3(1.5, 2, 1));
  grid->InsertTriangle(11, 12, top);
  LogCapture log;
  const int result = SplitMesh::SplitByLines(grid.get(), {{10, 11, 12, 13, 14}}, nullptr, nullptr);
  EXPECT_EQ(result, -2);
  EXPECT_NE(log.Text().find("SplitMesh::SplitByLines: input mesh is non-manifold"),
              std::string::npos);
  for (int t = 0; t < grid->GetTriangleCount(); ++t) {
    int ids[3];
    grid->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) EXPECT_LT(ids[k], grid->GetVertexCount());
  }
}

TEST(SplitMeshTraceImprintedLine, DeadEndFails) {
  // Vertex 2's only one-triangle edge leads back to 1: 2-0 has three triangles and 2-3 two.
  TriMesh mesh;
  // Coordinates (i, i*i, 0) just keep the four vertices distinct; only the connectivity matters
  // here.
  for (int i = 0; i < 4; ++i) mesh.InsertVertex(Vector3(i, i * i, 0));
  mesh.InsertTriangle(0, 1, 2);
  mesh.InsertTriangle(0, 2, 3);
  mesh.InsertTriangle(0, 3, 2);
  std::vector<EdgeInfo> edges;
  std::vector<VertexEdgeMap> maps;
  ASSERT_EQ(ConstructEdgeInfo(&mesh, edges, &maps, false, nullptr, nullptr), 0);
  // Every vertex is marked on the line and none visited, so the trace is limited only by which
  // edges border one triangle.
  std::vector<bool> onLine(4, true), visited(4, false);
  std::vector<int> line;
  bool reversed = false;
  LogCapture log;
  EXPECT_EQ(detail::TraceImprintedLine(edges, maps, &mesh, 0, onLine, visited, line, reversed), -3);
  EXPECT_EQ(line, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(reversed);  // 0 -> 1 follows the corner order of triangle (0, 1, 2)
  EXPECT_NE(log.Text().find("TraceImprintedLine: dead end at vertex 2"), std::string::npos);
}

TEST(SplitMeshSplitByFaceIds, CutsBetweenLabels) {
  LogCapture log;
  auto grid = MakeGrid(4, 4);
  // With a single label everywhere there is no border between labels, so the call falls through to
  // the empty-lines path and the mesh keeps its 25 vertices.
  EXPECT_EQ(SplitMesh::SplitByFaceIds(grid.get(), std::vector<int>(32, 3), nullptr, nullptr), 0);
  EXPECT_NE(log.Text().find("SplitTriMesh: empty split lines"), std::string::npos);
  EXPECT_EQ(grid->GetVertexCount(), 25);
  // Lower two rows of cells against the upper two.
  std::vector<int> labels(32);
  for (int t = 0; t < 32; ++t) labels[t] = t < 16 ? 0 : 1;
  std::vector<int> sources;
  EXPECT_EQ(SplitMesh::SplitByFaceIds(grid.get(), labels, &sources, nullptr), 0);
  EXPECT_EQ(ComponentCount(*grid), 2);
  // The border between the two halves is the grid row of 5 vertices, so each of them gets one
  // copy.
  EXPECT_EQ(sources.size(), 5u);
  // The label list must hold exactly one entry per triangle: 31 against 32 fails with -2.
  EXPECT_EQ(SplitMesh::SplitByFaceIds(grid.get(), std::vector<int>(31, 0), nullptr, nullptr), -2);
  EXPECT_NE(log.Text().find("SplitByFaceIds: invalid faceIds.size=31 / 32"), std::string::npos);
  EXPECT_EQ(SplitMesh::SplitByFaceIds(nullptr, labels, nullptr, nullptr), -2);
  EXPECT_NE(log.Text().find("SplitByFaceIds: input triMesh is null"), std::string::npos);
}
