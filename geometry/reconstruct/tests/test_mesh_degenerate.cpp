#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace mesh_fixtures;

TEST(MeshDegenerateIsGeometryDegenerate, TrueOnlyWithoutDegenerateTriangles) {
  auto single = [](double y) {
    auto mesh = std::make_unique<TriMesh>();
    mesh->InsertVertex(Vector3(0, 0, 0));
    mesh->InsertVertex(Vector3(1, 0, 0));
    mesh->InsertVertex(Vector3(0, y, 0));
    mesh->InsertTriangle(0, 1, 2);
    return mesh;
  };
  EXPECT_TRUE(ComputeMeshGeometry::IsGeometryDegenerate(single(1e-15).get()));
  EXPECT_FALSE(ComputeMeshGeometry::IsGeometryDegenerate(single(std::nextafter(1e-15, 0.0)).get()));
  auto grid = MakeGrid(3, 3);
  EXPECT_TRUE(ComputeMeshGeometry::IsGeometryDegenerate(grid.get()));
  grid->SetVertexCoord(5, grid->GetVertexCoord(6));  // two corners of a triangle meet
  EXPECT_FALSE(ComputeMeshGeometry::IsGeometryDegenerate(grid.get()));

  TriMesh twoVertices;
  twoVertices.InsertVertex(Vector3(0, 0, 0));
  twoVertices.InsertVertex(Vector3(1, 0, 0));
  struct Case {
    const ITriMesh* mesh;
    const char* line;
  } cases[] = {{nullptr, "IsGeometryDegenerate: input triMesh is NULL"},
               {&twoVertices, "IsGeometryDegenerate: vertexCount < 3 || faceCount < 1"}};
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(ComputeMeshGeometry::IsGeometryDegenerate(c.mesh));
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
  }
}

// An interior sliver in a flat grid: its corners are solved together at the mean of their
// neighbours, which for this grid is where they started.
TEST(MeshDegenerateConsolidateDegenerateAreas, InteriorSliverReturnsToTheCoupledSolution) {
  auto grid = MakeGrid(8, 8);
  const std::vector<Vector3> regular = Coords(*grid);
  const int d = 4 * 9 + 4;
  grid->SetVertexCoord(d, Vector3(3.5, 3.0, 0));  // onto the edge (3,3)-(4,3)
  std::vector<Vector3> positions = {Vector3(9, 9, 9)};
  ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(grid.get(), nullptr, 0.001, positions), 0);
  ASSERT_EQ(positions.size(), regular.size());
  for (size_t v = 0; v < regular.size(); ++v) {
    EXPECT_NEAR(positions[v].Distance(regular[v]), 0.0, 1e-12) << v;
    EXPECT_EQ(positions[v].z, 0.0);
  }
  EXPECT_EQ(grid->GetVertexCoord(d).x, 3.5);  // the mesh itself is not changed

  // Flags: the sliver's corners unflagged, so it is left alone; flagged, it is repaired.
  std::vector<bool> flags(grid->GetVertexCount(), false);
  flags[0] = true;
  ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(grid.get(), &flags, 0.001, positions), 0);
  EXPECT_EQ(positions[d].x, 3.5);
  flags[d] = true;
  ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(grid.get(), &flags, 0.001, positions), 0);
  EXPECT_NEAR(positions[d].Distance(Vector3(4, 4, 0)), 0.0, 1e-12);
}

// Corners on the boundary move halfway towards the mean of their neighbours in every round
// in which the sliver is still one; a plain replay of that rule gives the same positions.
TEST(MeshDegenerateConsolidateDegenerateAreas, BoundarySliverMovesHalfwayEachRound) {
  // A large ratio keeps the triangle a sliver for several rounds.
  const double kRatio = 0.5;
  TriMesh mesh;
  mesh.InsertVertex(Vector3(0, 0, 0));
  mesh.InsertVertex(Vector3(2, 0, 0));
  mesh.InsertVertex(Vector3(1, 1e-5, 0));
  mesh.InsertVertex(Vector3(1, -1, 0));
  mesh.InsertTriangle(0, 1, 2);
  mesh.InsertTriangle(1, 0, 3);
  std::vector<Vector3> expected = Coords(mesh);
  const std::vector<std::vector<int>> neighbours = {{1, 2, 3}, {0, 2, 3}, {0, 1}, {0, 1}};
  int rounds = 0;
  for (; rounds < 10; ++rounds) {
    auto doubled = [&](int a, int b, int c) {
      return (expected[b] - expected[a]).CrossProduct(expected[c] - expected[a]).Length();
    };
    double sliver = doubled(0, 1, 2), other = doubled(1, 0, 3);
    double threshold = std::max(1e-15, (sliver + other) / 2 * kRatio);
    // No sliver, or every vertex in one: the call stops.
    if ((sliver < threshold) == (other < threshold)) break;
    std::vector<int> moving = sliver < threshold ? std::vector<int>{0, 1, 2} : std::vector<int>{1, 0, 3};
    std::vector<Vector3> next = expected;
    for (int v : moving) {
      Vector3 sum;
      for (int u : neighbours[v]) sum += expected[u];
      next[v] = (expected[v] + sum / static_cast<double>(neighbours[v].size())) * 0.5;
    }
    expected = next;
  }
  EXPECT_GE(rounds, 2);  // the sliver outlives the first round
  std::vector<Vector3> positions;
  ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(&mesh, nullptr, kRatio, positions), 0);
  for (int v = 0; v < 4; ++v) {
    EXPECT_NEAR(positions[v].Distance(expected[v]), 0.0, 1e-12) << v;
    EXPECT_EQ(positions[v].z, 0.0);
  }
}

TEST(MeshDegenerateConsolidateDegenerateAreas, NothingToDoKeepsTheCoordinates) {
  auto sphere = MakeIcosphere(2);
  TriMesh collapsed;  // every vertex belongs to a sliver
  for (int i = 0; i < 4; ++i) collapsed.InsertVertex(Vector3(1, 2, 3));
  collapsed.InsertTriangle(0, 1, 2);
  collapsed.InsertTriangle(0, 2, 3);
  TriMesh noTriangles;
  for (int i = 0; i < 3; ++i) noTriangles.InsertVertex(Vector3(i, 2 * i, 0));
  for (const ITriMesh* mesh : {static_cast<const ITriMesh*>(sphere.get()),
                               static_cast<const ITriMesh*>(&collapsed),
                               static_cast<const ITriMesh*>(&noTriangles)}) {
    std::vector<Vector3> positions;
    ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(mesh, nullptr, 0.001, positions), 0);
    const std::vector<Vector3> coords = Coords(*mesh);
    ASSERT_EQ(positions.size(), coords.size());
    for (size_t v = 0; v < coords.size(); ++v) {
      EXPECT_EQ(positions[v].x, coords[v].x);
      EXPECT_EQ(positions[v].y, coords[v].y);
      EXPECT_EQ(positions[v].z, coords[v].z);
    }
  }
}
