/*
 * Exercises the mesh utilities on small hand-built meshes: deleting TriMesh vertices with index
 * remapping, cutting sub-meshes out by triangle id, converting between TriMesh and HalfMesh,
 * copying triangle and quad meshes, and measuring boxes, normals and areas. Fill places each
 * vertex so its x coordinate equals its insertion id, and Triangles and Xs read a mesh back as
 * plain lists, so results are compared as whole vectors. Each test ends with null or empty input
 * and checks both the returned code (-2, nullptr or 0.0) and the exact lines caught by LogCapture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/QuadMesh.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// One vertex id triple per triangle, in triangle order, so whole meshes compare with a single
// EXPECT_EQ.
typedef std::vector<std::vector<int>> Tris;

// Vertex i goes to (i, 10 + i, 100 + 3i), so after vertices are moved or removed the x coordinate
// still names the former id; vertex 5, for instance, sits at (5, 15, 115).
void Fill(TriMesh& mesh, int vertexCount, const Tris& tris) {
  for (int i = 0; i < vertexCount; ++i) mesh.InsertVertex(Vector3(i, 10 + i, 100 + 3 * i));
  for (const auto& t : tris) mesh.InsertTriangle(t[0], t[1], t[2]);
}

// Takes any ITriMesh, so a TriMesh result and a mesh converted back from a HalfMesh are read the
// same way.
Tris Triangles(const ITriMesh& mesh) {
  Tris out;
  int ids[3];
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, ids);
    out.push_back({ids[0], ids[1], ids[2]});
  }
  return out;
}

std::vector<double> Xs(const ITriMesh& mesh) {
  std::vector<double> xs;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) xs.push_back(mesh.GetVertexCoord(v).x);
  return xs;
}

// Twelve triangles over the eight corners, two per side; the HalfMesh built from them is expected
// to hold 36 edges, three per triangle.
const Tris kCubeTris = {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                        {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}, {4, 5, 6}, {4, 6, 7}};

}  // namespace

TEST(MeshUtilDelete, SwapFromEndAndRemap) {
  struct Case {
    const char* name;
    std::vector<int> ids;
    std::vector<double> xs;  // former ids of the vertices left, in order
    Tris tris;
  };
  const Tris source = {{0, 2, 4}, {0, 1, 2}, {2, 4, 5}};
  // A deleted slot is filled by the current last vertex, and triangles touching a deleted vertex
  // are dropped. Trace of "1 and 3": removing 1 moves 5 into slot 1, giving [0,5,2,3,4]; removing
  // 3 moves 4 into slot 3, giving [0,5,2,4]; {0,1,2} is dropped, {0,2,4} becomes {0,2,3} and
  // {2,4,5} becomes {2,3,1}. In "2 twice" the repeat removes nothing more, so former vertex 5
  // stays in slot 2.
  const std::vector<Case> cases = {
      {"1 and 3", {1, 3}, {0, 5, 2, 4}, {{0, 2, 3}, {2, 3, 1}}},
      {"2 twice", {2, 2}, {0, 1, 5, 3, 4}, {}},
      {"all", {5, 4, 3, 2, 1, 0}, {}, {}},
      {"none", {}, {0, 1, 2, 3, 4, 5}, source},
      {"last", {5}, {0, 1, 2, 3, 4}, {{0, 2, 4}, {0, 1, 2}}},
  };
  for (const Case& c : cases) {
    TriMesh mesh;
    Fill(mesh, 6, source);
    ASSERT_EQ(DeleteTriMeshVertices(&mesh, c.ids), 0) << c.name;
    EXPECT_EQ(Xs(mesh), c.xs) << c.name;
    EXPECT_EQ(Triangles(mesh), c.tris) << c.name;
  }
  TriMesh mesh;
  Fill(mesh, 6, source);
  // Id 6 is past the last vertex; the throw comes before any change, since the valid id 1 in the
  // same call is not deleted either.
  EXPECT_THROW(DeleteTriMeshVertices(&mesh, {1, 6}), std::out_of_range);
  EXPECT_EQ(mesh.GetVertexCount(), 6);
  EXPECT_EQ(mesh.GetTriangleCount(), 3);
  LogCapture log;
  EXPECT_EQ(DeleteTriMeshVertices(nullptr, {1}), -2);
  EXPECT_EQ(log.Text(), "DeleteTriMeshVertices: input triMesh is null\n");
}

TEST(MeshUtilSubMesh, MapsInBothDirections) {
  TriMesh mesh;
  Fill(mesh, 9, {{0, 1, 2}, {2, 1, 3}, {3, 1, 4}, {4, 5, 3}, {5, 6, 4}, {8, 2, 6}, {6, 7, 8}});
  std::vector<int> vertexIds = {77};
  // Triangle 5 is {8, 2, 6}. The vector's old content is replaced by the used source ids in
  // ascending order, and local ids follow that order: 2 to 0, 6 to 1, 8 to 2, so the triangle
  // reads {2, 0, 1}.
  std::unique_ptr<TriMesh> sub(ConstructSubTriMesh(&mesh, {5}, &vertexIds));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(vertexIds, (std::vector<int>{2, 6, 8}));  // ascending, not corner order
  EXPECT_EQ(Triangles(*sub), (Tris{{2, 0, 1}}));
  EXPECT_TRUE(sub->HasVertexNormal());
  EXPECT_TRUE(sub->HasTriangleNormal());
  EXPECT_EQ(sub->GetVertexCoord(1).x, 6.0);

  std::vector<int> vertexMap;
  // Triangles 5 and 1 are {8, 2, 6} and {2, 1, 3}. The map has one entry per source vertex, -1
  // where unused, and numbers the used vertices 1, 2, 3, 6, 8 as 0 to 4.
  std::unique_ptr<HalfMesh> half(CreateHalfMeshFromSubTriMesh(&mesh, {5, 1}, &vertexMap));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(vertexMap, (std::vector<int>{-1, 0, 1, 2, -1, -1, 3, -1, 4}));
  EXPECT_EQ(half->GetVertexCount(), 5);
  EXPECT_EQ(half->GetFaceCount(), 2);
  int ids[3];
  // Face 0 comes from triangle 5, listed first, so faces follow the id list while vertices follow
  // ascending ids: {8, 2, 6} maps to {4, 1, 3}.
  half->GetTriangleVertexIds(0, ids);
  EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(half->GetVertex(4)->GetCoord().x, 8.0);

  // The mesh has seven triangles, ids 0 to 6, so 7 throws instead of logging.
  EXPECT_THROW(ConstructSubTriMesh(&mesh, {7}, nullptr), std::out_of_range);
  LogCapture log;
  EXPECT_EQ(ConstructSubTriMesh(nullptr, {0}, nullptr), nullptr);
  EXPECT_EQ(CreateHalfMeshFromSubTriMesh(nullptr, {0}, nullptr), nullptr);
  EXPECT_EQ(CreateHalfMeshFromITriMesh(nullptr), nullptr);
  EXPECT_EQ(log.Text(),
            "ConstructSubTriMesh: triMesh is NULL\n"
            "CreateHalfMeshFromSubTriMesh: input triMesh is null\n"
            "CreateHalfMeshFromITriMesh: input triMesh is null\n");
}

TEST(MeshUtilHalfMesh, RoundTripsAndPolygonFans) {
  TriMesh cube;
  Fill(cube, 8, kCubeTris);
  std::unique_ptr<HalfMesh> half(CreateHalfMeshFromITriMesh(&cube));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->GetEdgeCount(), 36);
  // HalfMesh vertex ids keep the TriMesh order, which lets the round trip below compare triangles
  // directly.
  for (int v = 0; v < 8; ++v) EXPECT_EQ(half->GetVertex(v)->GetId(), v);
  TriMesh back;
  // UpdateNormal is called on the empty target first; after conversion the target must still
  // report no vertex normals.
  back.UpdateNormal();
  ASSERT_EQ(ConvertHalfMeshToITriMesh(half.get(), &back), 0);
  EXPECT_EQ(Triangles(back), kCubeTris);
  EXPECT_EQ(Xs(back), Xs(cube));
  EXPECT_FALSE(back.HasVertexNormal());

  // An open strip: boundary vertices point at their outgoing boundary half-edge.
  TriMesh strip;
  // All four vertices lie on the boundary of the two-triangle strip; vertex 1 touches 0, 2 and 3,
  // hence degree 3.
  Fill(strip, 4, {{0, 1, 2}, {2, 1, 3}});
  half.reset(CreateHalfMeshFromITriMesh(&strip));
  for (int v = 0; v < 4; ++v) EXPECT_EQ(half->GetVertex(v)->GetEdge()->GetFace(), nullptr);
  EXPECT_EQ(half->GetVertex(1)->GetDegree(), 3);

  // A pentagon becomes a fan around its first vertex.
  HalfMesh polygon;
  std::vector<Vertex3D*> vs;
  for (int i = 0; i < 5; ++i) vs.push_back(polygon.InsertVertex(Vector3(i, 0, 0)));
  polygon.InsertFace(vs);
  // The same target is reused; its cube triangles are replaced by the three fan triangles of a
  // five-cornered face.
  ASSERT_EQ(ConvertHalfMeshToITriMesh(&polygon, &back), 0);
  EXPECT_EQ(Triangles(back), (Tris{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));

  LogCapture log;
  EXPECT_EQ(ConvertHalfMeshToITriMesh(nullptr, &back), -2);
  EXPECT_EQ(ConvertHalfMeshToITriMesh(&polygon, nullptr), -2);
  EXPECT_EQ(log.Text(),
            "ConvertHalfMeshToITriMesh: input halfMesh is null\n"
            "ConvertHalfMeshToITriMesh: input triMesh is null\n");
}

// Two triangles along one directed edge: the later face takes the half-edge over, and the
// earlier face's cycle never comes back. The conversion must stop and fail.
TEST(MeshUtilHalfMesh, BrokenFaceCycleFailsInsteadOfLooping) {
  TriMesh mesh;
  Fill(mesh, 5, {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}});
  std::unique_ptr<HalfMesh> half(CreateHalfMeshFromITriMesh(&mesh));
  ASSERT_NE(half, nullptr);
  // All three faces are still created although the second reuses directed edge 0 to 1; only the
  // conversion notices, naming face 0 whose cycle was taken over.
  EXPECT_EQ(half->GetFaceCount(), 3);
  TriMesh back;
  LogCapture log;
  EXPECT_EQ(ConvertHalfMeshToITriMesh(half.get(), &back), -2);
  EXPECT_EQ(log.Text(), "ConvertHalfMeshToITriMesh: face cycle does not close, fid=0\n");
}

TEST(MeshUtilCopy, TriMeshAttributesAndType) {
  TriMesh mesh(true, true, true);
  Fill(mesh, 4, {{0, 1, 2}, {2, 1, 3}});
  // Type 1 is set here but the copy reports 0, so CopyTriMesh does not carry the type over.
  mesh.SetMeshType(1);
  mesh.SetDefaultColor(Vector3(1, 0, 0));
  mesh.UpdateNormal();
  mesh.SetHasTriangleColor(true);
  for (int v = 0; v < 4; ++v) {
    mesh.SetVertexColor(v, Vector3(0.1 * v, 0, 0));
    mesh.SetVertexTexcoord(v, Vector3(0, 0.1 * v, 0));
  }
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < 3; ++k) {
      // Each corner gets its own value 0.1 * (3t + k), so a copy that mixed up corners fails the
      // checks below.
      mesh.SetTriangleColor(t, k, Vector3(0, 0, 0.1 * (3 * t + k)));
      mesh.SetTriangleTexcoord(t, k, Vector3(0.2 * (3 * t + k), 0, 0));
    }
  }
  std::unique_ptr<TriMesh> copy(CopyTriMesh(&mesh));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetMeshType(), 0);
  EXPECT_TRUE(copy->HasVertexNormal() && copy->HasTriangleNormal() && copy->HasVertexColor() &&
              copy->HasVertexTexCoord() && copy->HasTriangleColor() &&
              copy->HasTriangleTexCoord());
  EXPECT_EQ(Triangles(*copy), Triangles(mesh));
  EXPECT_EQ(copy->GetVertexColor(3).x, mesh.GetVertexColor(3).x);
  EXPECT_EQ(copy->GetVertexTexcoord(2).y, mesh.GetVertexTexcoord(2).y);
  EXPECT_EQ(copy->GetVertexNormal(1).z, mesh.GetVertexNormal(1).z);
  EXPECT_EQ(copy->GetTriangleColor(1, 2).z, mesh.GetTriangleColor(1, 2).z);
  EXPECT_EQ(copy->GetTriangleTexcoord(1, 1).x, mesh.GetTriangleTexcoord(1, 1).x);
  EXPECT_EQ(copy->GetTriangleNormal(0).z, mesh.GetTriangleNormal(0).z);
  copy->SetHasVertexColor(false);
  EXPECT_EQ(copy->GetVertexColor(0).x, 0.86);  // the grey default, not the source's red
  // Empty mesh, used below to show that converting zero vertices still returns 0.
  TriMesh plain;

  // Two-mesh copies: positions, normals and triangles only.
  TriMesh target(true, false, false);
  // The target starts with two vertices of its own; after the copy Xs equals the source's, so they
  // are replaced.
  Fill(target, 2, {});
  ASSERT_EQ(CopyTriMesh(&mesh, &target), 0);
  EXPECT_EQ(Xs(target), Xs(mesh));
  EXPECT_EQ(Triangles(target), Triangles(mesh));
  EXPECT_TRUE(target.HasVertexNormal() && target.HasTriangleNormal());
  EXPECT_FALSE(target.HasVertexColor());
  TriMesh converted;
  ASSERT_EQ(ConvertTriMeshToITriMesh(&plain, &converted), 0);
  EXPECT_EQ(converted.GetVertexCount(), 0);

  LogCapture log;
  // Four null calls yield three log lines, so one of the two CopyTriMesh calls fails without
  // logging.
  EXPECT_EQ(CopyTriMesh(nullptr), nullptr);
  EXPECT_EQ(CopyTriMesh(nullptr, &target), -2);
  EXPECT_EQ(ConvertTriMeshToITriMesh(nullptr, &target), -2);
  EXPECT_EQ(ConvertTriMeshToITriMesh(&mesh, nullptr), -2);
  EXPECT_EQ(log.Text(),
            "CopyTriMesh: triMesh == NULL || copyMesh == NULL\n"
            "ConvertTriMeshToITriMesh: input inputMesh is null\n"
            "ConvertTriMeshToITriMesh: convertedMesh is null\n");
}

TEST(MeshUtilQuad, CopyAndArea) {
  QuadMesh quad;
  quad.InsertVertex(Vector3(0, 0, 0));
  quad.InsertVertex(Vector3(1, 0, 0));
  quad.InsertVertex(Vector3(1, 1, 0));
  quad.InsertVertex(Vector3(0, 1, 0));
  quad.InsertQuad(0, 1, 2, 3);
  EXPECT_DOUBLE_EQ(ComputeQuadMeshArea(&quad), 1.0);
  quad.SetVertexNormal(2, Vector3(0, 0, 1));
  quad.SetQuadNormal(0, Vector3(0, 0, -1));

  QuadMesh copy;
  ASSERT_EQ(CopyQuadMesh(&quad, &copy), 0);
  EXPECT_EQ(copy.GetQuadCount(), 1);
  EXPECT_TRUE(copy.HasVertexNormal());
  EXPECT_EQ(copy.GetVertexNormal(2).z, 1.0);
  EXPECT_EQ(copy.GetQuadNormal(0).z, -1.0);
  EXPECT_DOUBLE_EQ(ComputeQuadMeshArea(&copy), 1.0);

  QuadMesh triangle;
  for (int v = 0; v < 4; ++v) triangle.InsertVertex(quad.GetVertexCoord(v));
  // A fourth id of -1 makes the quad a triangle, half the unit square: 0.5.
  triangle.InsertQuad(0, 1, 2, -1);
  EXPECT_DOUBLE_EQ(ComputeQuadMeshArea(&triangle), 0.5);

  LogCapture log;
  // Null input yields an area of 0.0 rather than an error code, besides the log line.
  EXPECT_EQ(ComputeQuadMeshArea(nullptr), 0.0);
  EXPECT_EQ(CopyQuadMesh(&quad, nullptr), -2);
  EXPECT_EQ(log.Text(),
            "ComputeQuadMeshArea input quadMesh is NULL\n"
            "CopyQuadMesh: quadMesh == NULL || copyMesh == NULL\n");
}

TEST(MeshUtilMeasure, BoxNormalsAndAreas) {
  TriMesh mesh;
  mesh.InsertVertex(Vector3(0, 0, 0));
  mesh.InsertVertex(Vector3(2, 0, -1));
  mesh.InsertVertex(Vector3(0, 3, 0));
  mesh.InsertVertex(Vector3(5, 5, 5));
  mesh.InsertTriangle(0, 1, 2);
  // A degenerate triangle on one repeated vertex; (5, 5, 5) is used only here, yet it sets hi.y
  // and hi.z of the box.
  mesh.InsertTriangle(3, 3, 3);
  Vector3 lo, hi;
  ASSERT_EQ(CalculateTriMeshBoundingBox(&mesh, lo, hi), 0);
  EXPECT_EQ(lo.x, 0.0);
  EXPECT_EQ(lo.z, -1.0);
  EXPECT_EQ(hi.y, 5.0);
  EXPECT_EQ(hi.z, 5.0);

  // Seven entries go in; the call leaves one normal per triangle, two.
  std::vector<Vector3> normals(7, Vector3(1, 1, 1));
  ASSERT_EQ(ComputeTriangleNormal(&mesh, normals), 0);
  ASSERT_EQ(normals.size(), 2u);
  // From vertex 0 the edges are (2, 0, -1) and (0, 3, 0); their cross product is (3, 0, 6) of
  // length sqrt(45), so the unit normal is (3, 0, 6) / sqrt(45).
  const Vector3 expected = Vector3(2, 0, -1).CrossProduct(Vector3(0, 3, 0)) / Vector3(3, 0, 6).Length();
  EXPECT_NEAR(normals[0].x, expected.x, 1e-15);
  EXPECT_NEAR(normals[0].z, expected.z, 1e-15);
  EXPECT_EQ(normals[1].Length(), 0.0);  // degenerate stays zero

  const double area = Vector3(3, 0, 6).Length() / 2;
  EXPECT_DOUBLE_EQ(ComputeTriMeshArea(&mesh), area);
  // Prefilled with 9.0 to show the output is resized and overwritten, with 0 for the degenerate
  // triangle.
  std::vector<double> areas(5, 9.0);
  ASSERT_EQ(ComputeTriangleAreas(&mesh, areas), 0);
  EXPECT_EQ(areas, (std::vector<double>{area, 0.0}));
  EXPECT_DOUBLE_EQ(TriangleArea(Vector3(0, 0, 0), Vector3(2, 0, -1), Vector3(0, 3, 0)), area);
  // Half the cross product: for the unit right triangle in the xy plane, (0, 0, 0.5).
  const Vector3 av = TriangleAreaVector(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0));
  EXPECT_EQ(av.z, 0.5);

  LogCapture log;
  // Six calls but five log lines: the area of an empty mesh is 0.0 with no line, while its
  // bounding box fails with -2.
  TriMesh empty;
  EXPECT_EQ(CalculateTriMeshBoundingBox(&empty, lo, hi), -2);
  EXPECT_EQ(CalculateTriMeshBoundingBox(nullptr, lo, hi), -2);
  EXPECT_EQ(ComputeTriangleNormal(nullptr, normals), -2);
  EXPECT_EQ(ComputeTriMeshArea(nullptr), 0.0);
  EXPECT_EQ(ComputeTriangleAreas(nullptr, areas), -2);
  EXPECT_EQ(ComputeTriMeshArea(&empty), 0.0);
  EXPECT_EQ(log.Text(),
            "CalculateTriMeshBoundingBox: invalid vertexCount 0\n"
            "CalculateTriMeshBoundingBox: triMesh is NULL\n"
            "ComputeTriangleNormal: triMesh == NULL\n"
            "ComputeTriMeshArea input triMesh is NULL\n"
            "ComputeTriangleAreas input triMesh is NULL\n");
}
