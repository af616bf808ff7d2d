/*
 * Builds small half-edge meshes and checks the structure HalfMesh keeps. This covers the creation
 * order and pairing of half-edges and which half-edge each vertex holds before and after
 * SetBoundaryVertexEdge. It also checks that invalid inserts create nothing, and covers coordinate
 * normalisation, face and vertex normals, and copying. Each half-edge stores its end vertex and
 * its pair, and the rotation around a vertex steps from a half-edge to its pair and then to that
 * pair's next. The last test shows that this rotation ends and counts each half-edge once, even on
 * broken topology.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "geometry/foundation/HalfMesh.h"

using namespace RIR;

namespace {

// Builds a half-edge mesh over the given points and faces, the way the mesh helpers do.
std::unique_ptr<HalfMesh> Build(const std::vector<Vector3>& points,
                                const std::vector<std::vector<int>>& faces,
                                bool setBoundary = true) {
  // Vertices go in first and in order, so each vertex id equals its index in points and faces can
  // name them by index.
  auto mesh = std::make_unique<HalfMesh>();
  for (const Vector3& p : points) mesh->InsertVertex(p);
  for (const auto& f : faces) {
    std::vector<Vertex3D*> vs;
    for (int id : f) vs.push_back(mesh->GetVertex(id));
    mesh->InsertFace(vs);
  }
  // With setBoundary false, tests can look at the vertex edges before the boundary pass.
  if (setBoundary) mesh->SetBoundaryVertexEdge(nullptr);
  return mesh;
}

// A half-edge stores only its end vertex, so its start is the end of its pair.
int StartId(const Edge3D* e) { return e->GetPair()->GetVertex()->GetId(); }
int EndId(const Edge3D* e) { return e->GetVertex()->GetId(); }

const std::vector<Vector3> kTetraPoints = {
    Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
// Outward-facing, consistently oriented.
const std::vector<std::vector<int>> kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

}  // namespace

TEST(HalfMesh, SingleTriangleHalfEdgeOrderAndBoundaryEdges) {
  // Each face edge is created together with its pair: even ids are the face's half-edges, odd ids
  // their faceless pairs.
  auto mesh = Build({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}, {{0, 1, 2}}, false);
  ASSERT_EQ(mesh->GetEdgeCount(), 6);
  const int expected[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}};
  for (int i = 0; i < 6; ++i) {
    const Edge3D* e = mesh->GetEdge(i);
    EXPECT_EQ(e->GetId(), i);
    EXPECT_EQ(StartId(e), expected[i][0]) << i;
    EXPECT_EQ(EndId(e), expected[i][1]) << i;
    EXPECT_EQ(e->GetPair()->GetPair(), e);
    const bool boundary = (i % 2 == 1);
    // A boundary half-edge has no face and no next or previous link.
    EXPECT_EQ(e->GetFace() == nullptr, boundary) << i;
    if (boundary) {
      EXPECT_EQ(e->GetNext(), nullptr);
      EXPECT_EQ(e->GetPre(), nullptr);
    }
  }
  // The face keeps the last of its three half-edges, 2->0 with id 4.
  EXPECT_EQ(mesh->GetFace(0)->GetEdge()->GetId(), 4);
  int ids[3];
  mesh->GetTriangleVertexIds(0, ids);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 2);

  // Before the boundary pass a's edge is a->b, and the rotation stops at once.
  EXPECT_EQ(EndId(mesh->GetVertex(0)->GetEdge()), 1);
  EXPECT_EQ(EndId(mesh->GetVertex(1)->GetEdge()), 0);
  // Vertex 0 starts on its face half-edge 0->1, so the rotation reaches the faceless side after
  // one half-edge and the degree is 1.
  EXPECT_EQ(mesh->GetVertex(0)->GetDegree(), 1);

  // The boundary pass moves each vertex onto its outgoing boundary half-edge (0->2, 1->0, 2->1).
  // The rotation then covers both of its half-edges, and every degree is 2.
  mesh->SetBoundaryVertexEdge(nullptr);
  EXPECT_EQ(EndId(mesh->GetVertex(0)->GetEdge()), 2);
  EXPECT_EQ(EndId(mesh->GetVertex(1)->GetEdge()), 0);
  EXPECT_EQ(EndId(mesh->GetVertex(2)->GetEdge()), 1);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(mesh->GetVertex(v)->GetDegree(), 2);
}

TEST(HalfMesh, ClosedTetrahedronAndSharedEdge) {
  auto tetra = Build(kTetraPoints, kTetraFaces, false);
  // A closed tetrahedron has 6 edges, so 12 half-edges, all with a face.
  ASSERT_EQ(tetra->GetEdgeCount(), 12);
  std::vector<const Edge3D*> before;
  for (int i = 0; i < 12; ++i) EXPECT_NE(tetra->GetEdge(i)->GetFace(), nullptr);
  for (int v = 0; v < 4; ++v) before.push_back(tetra->GetVertex(v)->GetEdge());
  // With no boundary half-edges, the pass leaves every vertex on the half-edge it already had.
  tetra->SetBoundaryVertexEdge(nullptr);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(tetra->GetVertex(v)->GetEdge(), before[v]);
    EXPECT_EQ(tetra->GetVertex(v)->GetDegree(), 3);
  }
  // Every face cycle closes in three steps both ways.
  for (int f = 0; f < 4; ++f) {
    const Edge3D* e = tetra->GetFace(f)->GetEdge();
    EXPECT_EQ(e->GetNext()->GetNext()->GetNext(), e);
    EXPECT_EQ(e->GetPre()->GetPre()->GetPre(), e);
    EXPECT_EQ(e->GetNext()->GetFace(), tetra->GetFace(f));
  }

  // Two triangles share edge 1-2, giving 5 edges and 10 half-edges.
  auto two = Build({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0)},
                   {{0, 1, 2}, {2, 1, 3}}, false);
  EXPECT_EQ(two->GetEdgeCount(), 10);
  // InsertEdge on an existing pair returns the stored half-edges, which keep their faces and their
  // pairing.
  Edge3D* bc = two->InsertEdge(two->GetVertex(1), two->GetVertex(2));
  Edge3D* cb = two->InsertEdge(two->GetVertex(2), two->GetVertex(1));
  EXPECT_EQ(two->GetEdgeCount(), 10);  // found, not created
  EXPECT_NE(bc->GetFace(), nullptr);
  EXPECT_NE(cb->GetFace(), nullptr);
  EXPECT_EQ(bc->GetPair(), cb);
  EXPECT_EQ(cb->GetPair(), bc);
  two->SetBoundaryVertexEdge(nullptr);
  // Vertex 1 touches 0, 2 and 3; vertex 0 touches only 1 and 2.
  EXPECT_EQ(two->GetVertex(1)->GetDegree(), 3);
  EXPECT_EQ(two->GetVertex(0)->GetDegree(), 2);
}

TEST(HalfMesh, InvalidInsertsCreateNothing) {
  HalfMesh mesh;
  Vertex3D* a = mesh.InsertVertex(Vector3(0, 0, 0));
  Vertex3D* b = mesh.InsertVertex(Vector3(1, 0, 0));
  Vertex3D* c = mesh.InsertVertex(Vector3(0, 1, 0));
  HalfMesh other;
  // The foreign vertex has id 0 in its own mesh, which is also a valid id here. InsertFace must
  // therefore reject it by identity rather than by id.
  Vertex3D* foreign = other.InsertVertex(Vector3(5, 5, 5));
  other.InsertVertex(Vector3(6, 5, 5));
  other.InsertVertex(Vector3(5, 6, 5));

  struct Case {
    const char* name;
    std::vector<Vertex3D*> vertices;
  };
  const std::vector<Case> cases = {
      {"two vertices", {a, b}},
      {"null first", {nullptr, b, c}},
      {"null last", {a, b, nullptr}},
      {"foreign vertex with an id of this mesh", {a, b, foreign}},
  };
  for (const Case& cs : cases) {
    EXPECT_EQ(mesh.InsertFace(cs.vertices), nullptr) << cs.name;
    // A rejected face leaves no half-edge, face or vertex link behind, even when its first
    // vertices were valid.
    EXPECT_EQ(mesh.GetEdgeCount(), 0) << cs.name;
    EXPECT_EQ(mesh.GetFaceCount(), 0) << cs.name;
    EXPECT_EQ(a->GetEdge(), nullptr) << cs.name;
  }
  EXPECT_EQ(mesh.InsertEdge(nullptr, a), nullptr);
  Vertex3D loose(Vector3(0, 0, 0));  // edge-map id -1
  EXPECT_EQ(mesh.InsertEdge(&loose, a), nullptr);
  EXPECT_EQ(mesh.GetEdgeCount(), 0);

  // A lone InsertEdge adds one half-edge. Repeating it returns the same half-edge without adding
  // another.
  Edge3D* ab = mesh.InsertEdge(a, b);
  EXPECT_EQ(mesh.InsertEdge(a, b), ab);
  EXPECT_EQ(mesh.GetEdgeCount(), 1);
  // The face reuses a->b and adds the remaining five half-edges, six in all.
  EXPECT_NE(mesh.InsertFace({a, b, c}), nullptr);
  EXPECT_EQ(mesh.GetEdgeCount(), 6);

  // Accessors range-check their ids and throw std::out_of_range.
  EXPECT_THROW(mesh.GetVertex(3), std::out_of_range);
  EXPECT_THROW(mesh.GetEdge(-1), std::out_of_range);
  EXPECT_THROW(mesh.GetFace(1), std::out_of_range);
  int ids[3];
  EXPECT_THROW(mesh.GetTriangleVertexIds(1, ids), std::out_of_range);
  EXPECT_THROW(mesh.ReserveEdge(-1), std::length_error);
}

TEST(HalfMesh, UnifyCoords) {
  auto mesh = Build({Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(0, 2, 0)}, {{0, 1, 2}});
  // The bounding box (0..4, 0..2) is centred on the origin and scaled so its longest side is 2, a
  // factor of 0.5. For example, (4,0,0) becomes ((4-2)·0.5, (0-1)·0.5, 0) = (1, -0.5, 0).
  mesh->UnifyCoords(2.0);
  const Vector3 expected[3] = {Vector3(-1, -0.5, 0), Vector3(1, -0.5, 0), Vector3(-1, 0.5, 0)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(mesh->GetVertex(i)->GetCoord().x, expected[i].x);
    EXPECT_DOUBLE_EQ(mesh->GetVertex(i)->GetCoord().y, expected[i].y);
    EXPECT_DOUBLE_EQ(mesh->GetVertex(i)->GetCoord().z, expected[i].z);
  }
  // All points coincide, so the box has no size; coordinates stay as they were. The empty mesh
  // below must simply not fail.
  auto same = Build({Vector3(3, 3, 3), Vector3(3, 3, 3), Vector3(3, 3, 3)}, {{0, 1, 2}});
  same->UnifyCoords(2.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(same->GetVertex(i)->GetCoord().x, 3.0);
  HalfMesh empty;
  empty.UnifyCoords(2.0);
}

TEST(HalfMesh, UpdateNormalFacesVerticesAndIsolatedVertex) {
  auto mesh = Build({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(9, 9, 9)},
                    {{0, 1, 2}});
  mesh->GetVertex(0)->SetNormal(Vector3(7, 7, 7));
  // UpdateNormal(true) computes face normals only; the triangle is counter-clockwise in the xy
  // plane, so its normal is +z.
  mesh->UpdateNormal(true);
  EXPECT_EQ(mesh->GetFace(0)->GetNormal().z, 1.0);
  EXPECT_EQ(mesh->GetVertex(0)->GetNormal().x, 7.0);  // face pass only

  mesh->GetVertex(3)->SetNormal(Vector3(7, 7, 7));
  // UpdateNormal(false) also sets vertex normals from the faces around each vertex.
  mesh->UpdateNormal(false);
  for (int v = 0; v < 3; ++v) {
    const Vector3& n = mesh->GetVertex(v)->GetNormal();
    EXPECT_EQ(n.x, 0.0);
    EXPECT_EQ(n.y, 0.0);
    EXPECT_EQ(n.z, 1.0);
  }
  // A vertex without an edge has no face around it.
  EXPECT_EQ(mesh->GetVertex(3)->GetNormal().Length(), 0.0);
  // Vertex 3 belongs to no face, so it has no half-edge. Its normal was reset from (7,7,7) to
  // zero, and its degree is 0.
  EXPECT_EQ(mesh->GetVertex(3)->GetDegree(), 0);

  // Tetrahedron: every vertex normal is the normalised sum of its three face normals.
  auto tetra = Build(kTetraPoints, kTetraFaces);
  // Vertex 0 lies on faces with normals -z, -y and -x. Their sum (-1,-1,-1) normalises to -1/√3
  // per component.
  tetra->UpdateNormal(false);
  const Vector3 n0 = tetra->GetVertex(0)->GetNormal();
  const double s = 1 / std::sqrt(3.0);
  EXPECT_NEAR(n0.x, -s, 1e-12);
  EXPECT_NEAR(n0.y, -s, 1e-12);
  EXPECT_NEAR(n0.z, -s, 1e-12);
}

TEST(HalfMesh, GetCopyKeepsIdsAndDropsNormals) {
  auto mesh = Build(kTetraPoints, kTetraFaces);
  mesh->UpdateNormal(false);
  // GetCopy returns a new mesh that the caller owns, held here in a unique_ptr.
  std::unique_ptr<HalfMesh> copy(mesh->GetCopy());
  ASSERT_EQ(copy->GetVertexCount(), 4);
  ASSERT_EQ(copy->GetFaceCount(), 4);
  EXPECT_EQ(copy->GetEdgeCount(), 12);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(copy->GetVertex(v)->GetId(), v);
    EXPECT_EQ(copy->GetVertex(v)->GetUniqueId(), v);
    EXPECT_EQ(copy->GetVertex(v)->GetNormal().Length(), 0.0);
    EXPECT_EQ(copy->GetVertex(v)->GetCoord().x, kTetraPoints[v].x);
  }
  for (int f = 0; f < 4; ++f) {
    int a[3], b[3];
    mesh->GetTriangleVertexIds(f, a);
    copy->GetTriangleVertexIds(f, b);
    EXPECT_EQ(std::vector<int>(a, a + 3), std::vector<int>(b, b + 3));
    EXPECT_EQ(copy->GetFace(f)->GetId(), f);
  }
}

// Faces that run twice along one directed edge take the half-edge over and break the earlier
// cycle; rotations around the vertices must still end, and count each half-edge once.
TEST(HalfMesh, RotationsEndOnBrokenStructures) {
  // Point 5 is used only by the fourth face of the mixed-orientation case. It is isolated in the
  // other meshes.
  const std::vector<Vector3> pts = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                                    Vector3(0, -1, 0), Vector3(1, 1, 1), Vector3(2, 0, 0)};
  const std::vector<std::vector<std::vector<int>>> meshes = {
      {{0, 1, 2}, {0, 1, 3}},                     // same direction twice
      {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}},          // three faces on an edge
      {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {2, 1, 5}},  // mixed orientations
      {{0, 1, 2}, {0, 3, 4}, {0, 2, 1}},          // bow-tie plus a double-sided face
  };
  for (size_t m = 0; m < meshes.size(); ++m) {
    auto mesh = Build(pts, meshes[m]);
    for (int v = 0; v < mesh->GetVertexCount(); ++v) {
      const int degree = mesh->GetVertex(v)->GetDegree();
      EXPECT_GE(degree, 0);
      // Each half-edge is counted at most once, so a degree can never exceed the mesh's half-edge
      // count.
      EXPECT_LE(degree, mesh->GetEdgeCount()) << "mesh " << m << " vertex " << v;
    }
    // Computing normals walks the same rotations and must also end on these meshes.
    mesh->UpdateNormal(false);
  }

  // Here the rotation around vertex 3 runs 3->0, 3->2, 3->4, 3->2, ... and never returns to
  // its start: an unbounded walk would never end.
  auto looping = Build(pts, {{3, 2, 0}, {3, 4, 2}, {2, 4, 3}, {2, 3, 4}});
  EXPECT_EQ(looping->GetVertex(3)->GetDegree(), 3);
  looping->UpdateNormal(false);
  const Vector3 n = looping->GetVertex(3)->GetNormal();
  EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));

  // A rotation that enters a cycle missing its start: e0 -> e1 -> e2 -> e1 -> ...
  Vertex3D v;
  // A hand-built rotation from e0: p0's next is e1, p1's next is e2, and p2's next leads back to
  // e1. This gives the cycle e1, e2, e1 that never returns to e0, and three distinct half-edges
  // are counted.
  Face3D face;
  Edge3D e[3], p[3];
  for (int i = 0; i < 3; ++i) {
    e[i].SetPair(&p[i]);
    p[i].SetPair(&e[i]);
    p[i].SetFace(&face);
    e[i].SetFace(&face);
  }
  p[0].SetNext(&e[1]);
  p[1].SetNext(&e[2]);
  p[2].SetNext(&e[1]);
  v.SetEdge(&e[0]);
  EXPECT_EQ(v.GetDegree(), 3);
  // e0, e1, e2, e2: the self-loop repeats e2, so the count stays 3.
  p[2].SetNext(&e[2]);  // a one-edge cycle
  EXPECT_EQ(v.GetDegree(), 3);
  // e0, e1, e0: the walk is back at its start after two half-edges.
  p[1].SetNext(&e[0]);  // closes at the start again
  EXPECT_EQ(v.GetDegree(), 2);
}
