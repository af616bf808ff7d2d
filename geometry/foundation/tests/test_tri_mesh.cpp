/*
 * Exercises the triangle and quad mesh containers and the point-list views that wrap them. The
 * meshes keep per-vertex and per-triangle attribute lists beside the coordinate and index lists.
 * The tests check that inserts, swaps and pops move those lists together, that getters on unset
 * attributes return defaults or throw std::out_of_range, and how the switches for optional
 * attributes behave. UpdateNormal, ExtractPointCloud and UnifyCoords are traced on small numeric
 * meshes. The views hold a cloud or mesh by pointer and forward counts, coordinates and normals;
 * colour queries on mesh views log an error that LogCapture records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "geometry/foundation/PointList.h"
#include "geometry/foundation/QuadMesh.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Compares each component separately within tol.
void ExpectVec(const Vector3& v, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Vertices are inserted in order, so their ids are their positions in v.
void AddTriangles(TriMesh& m, const std::vector<Vector3>& v, const std::vector<TriangleInfo>& t) {
  for (const Vector3& p : v) m.InsertVertex(p);
  for (const TriangleInfo& tri : t) m.InsertTriangle(tri[0], tri[1], tri[2]);
}

}  // namespace

TEST(TriMesh, EmptyMeshAndSwitches) {
  TriMesh m;
  EXPECT_EQ(m.GetVertexCount(), 0);
  EXPECT_EQ(m.GetTriangleCount(), 0);
  EXPECT_FALSE(m.HasVertexNormal() || m.HasTriangleNormal() || m.HasVertexColor() ||
               m.HasVertexTexCoord() || m.HasTriangleColor() || m.HasTriangleTexCoord());
  // A missing vertex colour falls back to the mesh's default colour, even on an empty mesh.
  ExpectVec(m.GetVertexColor(5), 0.86, 0.86, 0.86);
  // A missing normal throws instead of falling back.
  EXPECT_THROW(m.GetVertexNormal(0), std::out_of_range);

  for (int i = 0; i < 4; ++i) m.InsertVertex(Vector3(i, 0, 0));
  // Setting one normal turns the switch on and gives the other vertices zero normals, as vertex 3
  // shows.
  m.SetVertexNormal(2, Vector3(0, 1, 0));
  EXPECT_TRUE(m.HasVertexNormal());
  ExpectVec(m.GetVertexNormal(2), 0, 1, 0);
  ExpectVec(m.GetVertexNormal(3), 0, 0, 0);

  // Triangle colours: the list is not shortened while the switch is off.
  m.InsertTriangle(0, 1, 2);
  m.InsertTriangle(1, 2, 3);
  m.SetHasTriangleColor(true);
  m.SetHasTriangleTexCoord(true);
  m.SetHasTriangleColor(false);
  m.SetHasTriangleTexCoord(false);
  m.PopbackTriangles(1);
  m.SetHasTriangleColor(true);
  m.SetHasTriangleTexCoord(true);
  // After the pop the colour list is one entry longer than the triangle list, and HasTriangleColor
  // reports false, while the texture-coordinate switch reports true.
  EXPECT_FALSE(m.HasTriangleColor());
  EXPECT_TRUE(m.HasTriangleTexCoord());

  m.SetMeshType(1);
  m.SetDefaultColor(Vector3(1, 0, 0));
  // Clear empties vertices and triangles but keeps the mesh type and the default colour, and it
  // turns vertex normals off.
  m.Clear();
  EXPECT_EQ(m.GetMeshType(), 1);
  ExpectVec(m.GetVertexColor(0), 1, 0, 0);
  EXPECT_EQ(m.InsertVertex(Vector3(1, 1, 1)), 0);
  EXPECT_FALSE(m.HasVertexNormal());
  EXPECT_THROW(m.GetVertexNormal(0), std::out_of_range);  // no normal appended
}

TEST(TriMesh, SwapAndPopKeepAttributesInStep) {
  TriMesh m(true, false, false);
  AddTriangles(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {1, 2, 3}});
  m.SetVertexColor(3, Vector3(0, 0, 1));
  // The swap exchanges both coordinates and colours of vertices 0 and 3.
  m.SwapVertex(0, 3);
  int ids[3];
  m.GetTriangleVertexIds(0, ids);
  EXPECT_EQ(ids[0], 0);  // triangles are not touched
  ExpectVec(m.GetVertexCoord(0), 5, 5, 5);
  ExpectVec(m.GetVertexColor(0), 0, 0, 1);
  // Popping zero vertices is a no-op; popping one also drops that vertex's colour.
  m.PopbackVertices(0);
  EXPECT_EQ(m.GetVertexCount(), 4);
  m.PopbackVertices(1);
  EXPECT_EQ(m.GetVertexCount(), 3);
  EXPECT_THROW(m.GetVertexColor(3), std::out_of_range);

  m.SetTriangleNormal(1, Vector3(0, 0, 1));
  // Triangle indices and normals move together: the old triangle 1, (1,2,3), becomes triangle 0.
  m.SwapTriangles(0, 1);
  m.GetTriangleVertexIds(0, ids);
  EXPECT_EQ(ids[2], 3);
  ExpectVec(m.GetTriangleNormal(0), 0, 0, 1);
  m.PopbackTriangles(1);
  EXPECT_EQ(m.GetTriangleCount(), 1);
  EXPECT_THROW(m.GetTriangleNormal(1), std::out_of_range);
}

TEST(TriMesh, UpdateNormalWeightsByArea) {
  TriMesh one;
  AddTriangles(one, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  one.UpdateNormal();
  for (int v = 0; v < 3; ++v) ExpectVec(one.GetVertexNormal(v), 0, 0, 1);
  ExpectVec(one.GetTriangleNormal(0), 0, 0, 1);

  // Shared edge (0,0,0)-(0,1,0): one triangle of cross product (0,0,4), one of (2,0,0).
  TriMesh two;
  AddTriangles(two, {{0, 0, 0}, {0, 1, 0}, {4, 0, 0}, {0, 0, 2}}, {{0, 2, 1}, {0, 1, 3}});
  two.UpdateNormal();
  double s = std::sqrt(5.0);
  // The sum of the un-normalised cross products, (2,0,4), weights each face by its area and
  // normalises to (1,0,2)/sqrt 5; averaging unit normals would give (1,0,1)/sqrt 2.
  ExpectVec(two.GetVertexNormal(0), 1 / s, 0, 2 / s);
  ExpectVec(two.GetVertexNormal(1), 1 / s, 0, 2 / s);
  ExpectVec(two.GetVertexNormal(2), 0, 0, 1);
  ExpectVec(two.GetVertexNormal(3), 1, 0, 0);
  ExpectVec(two.GetTriangleNormal(0), 0, 0, 1);
}

TEST(TriMesh, UpdateNormalRepairsInvalidVertices) {
  // Vertex 3 is unused; vertex 4 is used only by degenerate triangles, one of which also
  // touches the valid vertex 2.
  TriMesh m;
  AddTriangles(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}, {2, 2, 2}},
               {{0, 1, 2}, {4, 4, 4}, {2, 4, 4}});
  m.UpdateNormal();
  // An unused vertex keeps a zero normal.
  ExpectVec(m.GetVertexNormal(3), 0, 0, 0);
  // Vertex 4 takes the normal of the last valid corner of triangle 2 (vertex 2).
  ExpectVec(m.GetVertexNormal(4), 0, 0, 1);
  // Degenerate triangles get the normalised sum of their corners' normals.
  ExpectVec(m.GetTriangleNormal(1), 0, 0, 1);
  ExpectVec(m.GetTriangleNormal(2), 0, 0, 1);
}

TEST(TriMesh, ExtractPointCloud) {
  TriMesh m(true, false, false);
  AddTriangles(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  m.SetVertexColor(1, Vector3(1, 0, 0));

  // Without normals on the mesh (an imported STL), the cloud gets computed normals instead
  // of a short list, and the mesh is left as it was.
  std::unique_ptr<PointCloud> c(m.ExtractPointCloud(true, true));
  EXPECT_FALSE(m.HasVertexNormal());
  ASSERT_TRUE(c->HasNormal());
  ASSERT_EQ(c->GetNormalList().size(), 3u);
  for (int i = 0; i < 3; ++i) ExpectVec(c->GetPointNormal(i), 0, 0, 1, 1e-6);
  ExpectVec(c->GetPointColor(1), 1, 0, 0, 1e-6);

  // A mesh without triangles and without normals gives a cloud without normals.
  TriMesh points;
  points.InsertVertex(Vector3(1, 2, 3));
  std::unique_ptr<PointCloud> p(points.ExtractPointCloud(true, false));
  EXPECT_FALSE(p->HasNormal());
  EXPECT_EQ(p->GetPointCount(), 1);

  // With its own normals the list is handed over as it is.
  m.UpdateNormal();
  // Editing vertex 0 after UpdateNormal shows that the cloud copies the mesh's own list rather
  // than recomputing it.
  m.SetVertexNormal(0, Vector3(0, 1, 0));
  std::unique_ptr<PointCloud> d(m.ExtractPointCloud(true, false));
  // The second flag asks for colours and the first for normals: this call asked for normals only.
  EXPECT_FALSE(d->HasColor());
  ExpectVec(d->GetPointNormal(0), 0, 1, 0, 1e-6);
  ExpectVec(d->GetPointCoord(2), 0, 1, 0, 1e-6);

  std::unique_ptr<PointCloud> none(m.ExtractPointCloud(false, false));
  EXPECT_FALSE(none->HasNormal());

  TriMesh shortColors;
  shortColors.InsertVertex(Vector3(0, 0, 0));
  // Asking for colours from a mesh that has no colour entries throws out_of_range rather than
  // padding the list.
  EXPECT_THROW(shortColors.ExtractPointCloud(false, true), std::out_of_range);
}

TEST(TriMesh, UnifyCoords) {
  TriMesh m;
  AddTriangles(m, {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  double scale = 0;
  Vector3 center;
  m.UnifyCoords(1.0, &scale, &center);
  // The bounding box spans 4 by 2 around (2,1,0), so the target size 1 over the largest extent 4
  // gives 0.25; vertex (4,0,0) becomes ((4-2)*0.25, (0-1)*0.25, 0).
  EXPECT_DOUBLE_EQ(scale, 0.25);
  ExpectVec(center, 2, 1, 0);
  ExpectVec(m.GetVertexCoord(1), 0.5, -0.25, 0);
  m.UnifyCoords(0, Vector3(1, 1, 1));  // scale not above the tolerance: nothing
  ExpectVec(m.GetVertexCoord(1), 0.5, -0.25, 0);
}

TEST(QuadMesh, VerticesQuadsAndNormals) {
  QuadMesh q;
  for (int i = 0; i < 4; ++i) q.InsertVertex(Vector3(i, 0, 0));
  EXPECT_EQ(q.InsertQuad(0, 1, 2, 3), 0);
  // A fourth id of -1 is stored as given, and the insert returns the new quad's index.
  EXPECT_EQ(q.InsertQuad(0, 1, 2, -1), 1);
  int ids[4];
  q.GetQuadVertexIds(1, ids);
  EXPECT_EQ(ids[3], -1);
  EXPECT_FALSE(q.HasVertexNormal());
  q.SetVertexNormal(1, Vector3(0, 0, 1));
  EXPECT_TRUE(q.HasVertexNormal());
  ExpectVec(q.GetVertexNormal(0), 0, 0, 0);
  q.InsertVertex(Vector3(9, 9, 9));
  // With the normal switch on, a new vertex gets a zero normal.
  ExpectVec(q.GetVertexNormal(4), 0, 0, 0);
  q.SetQuadNormal(0, Vector3(1, 0, 0));
  EXPECT_TRUE(q.HasQuadNormal());
  ExpectVec(q.GetQuadNormal(1), 0, 0, 0);
  // Only quads 0 and 1 exist.
  EXPECT_THROW(q.GetQuadVertexIds(2, ids), std::out_of_range);
  q.Clear();
  EXPECT_EQ(q.GetVertexCount(), 0);
  EXPECT_EQ(q.GetQuadCount(), 0);
  EXPECT_FALSE(q.HasVertexNormal() || q.HasQuadNormal());
}

TEST(PointListViews, SampledViewsComposeAndCheckTheirIds) {
  PointCloud c;
  for (int i = 0; i < 10; ++i) c.InsertPoint(Vector3(i, 0, 0));
  std::vector<int> ids = {7, 2, 7};
  // The view reads the cloud through the id list, and repeated ids are allowed; an index past the
  // id list throws.
  SampledPointList s(&c, &ids);
  EXPECT_EQ(s.GetPointCount(), 3);
  EXPECT_EQ(s.GetPointCoord(0).x, 7);
  EXPECT_EQ(s.GetPointCoord(2).x, 7);
  EXPECT_THROW(s.GetPointCoord(3), std::out_of_range);
  EXPECT_FALSE(s.HasColor());
  ExpectVec(s.GetPointColor(1), 0.09, 0.48627, 0.69);  // the cloud's default colour

  std::vector<int> outer = {1, 0};
  // Views compose: outer entry 0 is id 1 of s, which is cloud point 2.
  SampledPointList t(&s, &outer);
  EXPECT_EQ(t.GetPointCount(), 2);
  EXPECT_EQ(t.GetPointCoord(0).x, 2);
  EXPECT_EQ(t.GetPointCoord(1).x, 7);

  PointCloudPointList all(&c);
  EXPECT_EQ(all.GetPointCount(), 10);
  EXPECT_EQ(all.GetPointCoord(4).x, 4);
  EXPECT_THROW(all.GetPointCoord(10), std::out_of_range);
}

TEST(PointListViews, MeshViewsForwardAndHaveNoColour) {
  LogCapture log;
  TriMesh m;
  AddTriangles(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  m.UpdateNormal();
  TriMeshPointList v(&m);
  EXPECT_EQ(v.GetPointCount(), 3);
  EXPECT_TRUE(v.HasNormal());
  EXPECT_FALSE(v.HasColor());
  ExpectVec(v.GetPointNormal(2), 0, 0, 1);
  // Each colour query on a mesh view returns black and logs one error line, in call order.
  ExpectVec(v.GetPointColor(0), 0, 0, 0);
  ExpectVec(v.GetPointColor(1), 0, 0, 0);

  QuadMesh q;
  q.InsertVertex(Vector3(3, 2, 1));
  QuadMeshPointList qv(&q);
  EXPECT_EQ(qv.GetPointCount(), 1);
  ExpectVec(qv.GetPointCoord(0), 3, 2, 1);
  EXPECT_FALSE(qv.HasNormal());
  ExpectVec(qv.GetPointColor(0), 0, 0, 0);
  EXPECT_EQ(log.Text(),
            "Error: TriMeshPointList::GetPointColor has no implementation\n"
            "Error: TriMeshPointList::GetPointColor has no implementation\n"
            "Error: QuadMeshPointList::GetPointColor has no implementation\n");

  // The triangle view forwards counts, corner ids and triangle normals from the mesh.
  TriangleList tl(&m);
  EXPECT_EQ(tl.GetTriangleCount(), 1);
  EXPECT_EQ(tl.GetVertexCount(), 3);
  int ids[3];
  tl.GetTriangleVertexIds(0, ids);
  EXPECT_EQ(ids[1], 1);
  ExpectVec(tl.GetTriangleNormal(0), 0, 0, 1);
}
