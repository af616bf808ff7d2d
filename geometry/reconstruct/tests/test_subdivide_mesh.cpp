/*
 * Exercises SubdivideMesh::MutualTessellation on a two-triangle unit square, feeding it points
 * given either as barycentric weights inside a face or as a position along an edge. Inserted
 * points become new vertices, numbered with all face points before all edge points. Each affected
 * triangle is re-triangulated, and an edge point splits both triangles that share its edge.
 * ExpectPlanarCover checks that the result still covers the square exactly once, with consistent
 * orientation. The flags output has one entry per input point and reports whether that point was
 * inserted.
 */
#include "geometry/reconstruct/SubdivideMesh.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "geometry/testsupport/LogCapture.h"

using namespace RIR;
using namespace mesh_fixtures;
using RIR::testsupport::LogCapture;

namespace {

// Unit square (0, 1, 2, 3) as triangles (0, 1, 2) and (0, 2, 3), counter-clockwise from +z.
std::unique_ptr<TriMesh> Square() {
  // Both triangles wind counter-clockwise, so every later cross-product z must stay positive.
  auto mesh = std::make_unique<TriMesh>();
  mesh->InsertVertex(Vector3(0, 0, 0));
  mesh->InsertVertex(Vector3(1, 0, 0));
  mesh->InsertVertex(Vector3(1, 1, 0));
  mesh->InsertVertex(Vector3(0, 1, 0));
  mesh->InsertTriangle(0, 1, 2);
  mesh->InsertTriangle(0, 2, 3);
  return mesh;
}

// Every triangle faces +z with positive area, no directed edge twice, areas add to `area`.
void ExpectPlanarCover(const ITriMesh& mesh, double area) {
  // Counts each directed edge. A second use of the same direction means an overlap or a flipped
  // triangle.
  std::map<std::pair<int, int>, int> directed;
  double sum = 0;
  int ids[3];
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, ids);
    const Vector3 a = mesh.GetVertexCoord(ids[0]);
    // The z of the cross product is twice the signed area of the triangle; for example,
    // (1,0,0)x(1,1,0) gives z = 1, so the triangle's area is 0.5.
    const double z = (mesh.GetVertexCoord(ids[1]) - a).CrossProduct(mesh.GetVertexCoord(ids[2]) - a).z;
    EXPECT_GT(z, 0) << "triangle " << t;
    sum += 0.5 * z;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(++directed[std::make_pair(ids[k], ids[(k + 1) % 3])], 1);
  }
  EXPECT_NEAR(sum, area, 1e-12);
}

TEST(MutualTessellation, CentrePointSplitsTheTriangleInThree) {
  auto mesh = Square();
  // Equal weights on face 0 = (0, 1, 2) give ((0+1+1)/3, (0+0+1)/3) = (2/3, 1/3), which is the
  // coordinate checked below.
  std::vector<PointOnTriangle> face = {{0, Vector3(1 / 3.0, 1 / 3.0, 1 / 3.0)}};
  std::vector<bool> flags;
  ASSERT_EQ(SubdivideMesh::MutualTessellation(mesh.get(), &face, nullptr, &flags), 0);
  EXPECT_EQ(mesh->GetVertexCount(), 5);
  EXPECT_EQ(mesh->GetTriangleCount(), 4);  // 3 from face 0, face 1 untouched
  EXPECT_LT(mesh->GetVertexCoord(4).Distance(Vector3(2 / 3.0, 1 / 3.0, 0)), 1e-15);
  EXPECT_EQ(flags, std::vector<bool>{true});
  ExpectPlanarCover(*mesh, 1.0);
}

TEST(MutualTessellation, EdgePointsSplitBothSidesThroughSharedVertices) {
  struct Case {
    std::vector<PointOnEdge> points;
    int vertices, triangles;
  } cases[] = {
      {{{0, 2, 0.5}}, 5, 4},               // one point on the shared diagonal
      {{{0, 2, 0.75}, {0, 2, 0.25}}, 6, 6},  // two points: a fan of three on each side
      {{{2, 0, 0.5}}, 5, 4},               // given in the other direction
      {{{0, 1, 0.5}, {1, 2, 0.5}}, 6, 4},  // two sides of one triangle, split twice
  };
  for (const Case& c : cases) {
    auto mesh = Square();
    // The flags are seeded with the wrong length to show that the output is resized to one entry
    // per point.
    std::vector<bool> flags = {false, false, false, false, false};
    ASSERT_EQ(SubdivideMesh::MutualTessellation(mesh.get(), nullptr, &c.points, &flags), 0);
    EXPECT_EQ(mesh->GetVertexCount(), c.vertices);
    EXPECT_EQ(mesh->GetTriangleCount(), c.triangles);
    EXPECT_EQ(flags, std::vector<bool>(c.points.size(), true));
    ExpectPlanarCover(*mesh, 1.0);
  }
  // The points go in list order from the from vertex.
  auto mesh = Square();
  std::vector<PointOnEdge> two = {{0, 2, 0.75}, {0, 2, 0.25}};
  SubdivideMesh::MutualTessellation(mesh.get(), nullptr, &two, nullptr);
  // The coordinates show that the third value weights the from vertex: 0.75 * (0,0) + 0.25 * (1,1)
  // = (0.25, 0.25). The vertices also follow list order, so vertex 4 is the first point.
  EXPECT_LT(mesh->GetVertexCoord(4).Distance(Vector3(0.25, 0.25, 0)), 1e-15);
  EXPECT_LT(mesh->GetVertexCoord(5).Distance(Vector3(0.75, 0.75, 0)), 1e-15);
}

TEST(MutualTessellation, FailedFaceRunStaysAndNumberingPutsFacesFirst) {
  auto mesh = Square();
  // This point lies outside face 0, so its flag stays false and adds no vertex. The other points
  // are still inserted.
  std::vector<PointOnTriangle> face = {{0, Vector3(2, -1, 0)},  // outside: run left as it was
                                       {1, Vector3(0.2, 0.3, 0.5)},
                                       {1, Vector3(0.5, 0.3, 0.2)}};
  std::vector<PointOnEdge> edge = {{0, 1, 0.5}};
  std::vector<bool> flags;
  ASSERT_EQ(SubdivideMesh::MutualTessellation(mesh.get(), &face, &edge, &flags), 0);
  // The face points take the first three flags, in list order, and the edge point takes the last.
  EXPECT_EQ(flags, (std::vector<bool>{false, true, true, true}));
  ASSERT_EQ(mesh->GetVertexCount(), 7);
  // Face 1 = (0, 2, 3): its points are vertices 4 and 5, the edge point 6.
  EXPECT_LT(mesh->GetVertexCoord(4).Distance(Vector3(0.3, 0.8, 0)), 1e-15);
  EXPECT_LT(mesh->GetVertexCoord(6).Distance(Vector3(0.5, 0, 0)), 1e-15);
  // Face 0 is split only by the edge point on 0-1, giving 2 triangles. Face 1 with two interior
  // points becomes 5, as a triangle with p interior points gives 2p + 1.
  EXPECT_EQ(mesh->GetTriangleCount(), 1 + 1 + 5);  // face 0 split by the edge point, face 1 in 5
  ExpectPlanarCover(*mesh, 1.0);
}

TEST(MutualTessellation, EmptyListsAndBadInput) {
  auto mesh = Square();
  const std::vector<Vector3> before = Coords(*mesh);
  std::vector<PointOnTriangle> noFace;
  std::vector<PointOnEdge> noEdge;
  // Empty lists are accepted and change nothing. Passing both lists as null also returns 0, but
  // the call logs it.
  EXPECT_EQ(SubdivideMesh::MutualTessellation(mesh.get(), &noFace, &noEdge, nullptr), 0);
  EXPECT_EQ(Coords(*mesh).size(), before.size());
  EXPECT_EQ(mesh->GetTriangleCount(), 2);
  {
    LogCapture log;
    EXPECT_EQ(SubdivideMesh::MutualTessellation(mesh.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_NE(log.Text().find("MutualTessellation: pointsOnFace == NULL && pointsOnEdge == NULL"),
              std::string::npos);
  }
  EXPECT_EQ(SubdivideMesh::MutualTessellation(nullptr, &noFace, nullptr, nullptr), -2);
  TriMesh small;
  small.InsertVertex(Vector3(0, 0, 0));
  small.InsertVertex(Vector3(1, 0, 0));
  LogCapture log;
  EXPECT_EQ(SubdivideMesh::MutualTessellation(&small, &noFace, nullptr, nullptr), -2);
  EXPECT_NE(log.Text().find("MutualTessellation: invalid input: originVertexCount < 3 || "
                            "triMesh->GetTriangleCount() < 1"),
            std::string::npos);
  // Vertex 9 does not exist. The call rejects it with -2 before adding any vertex.
  std::vector<PointOnEdge> outside = {{0, 9, 0.5}};
  EXPECT_EQ(SubdivideMesh::MutualTessellation(mesh.get(), nullptr, &outside, nullptr), -2);
  EXPECT_EQ(mesh->GetVertexCount(), 4);
}

}  // namespace
