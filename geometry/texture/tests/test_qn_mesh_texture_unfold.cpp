/*
 * Tests MeshTextureUtils::UnfoldTriMesh on meshes built here: curved open grid patches, a closed
 * tetrahedron, a three-triangle non-manifold fan, and a patch with one zero-area triangle. Each
 * run goes through Unfold, which captures standard output around the call, so a test can check the
 * return value and the printed messages together. Refused meshes must leave the mesh and the
 * caller's lists untouched. Accepted meshes must gain vertex and triangle texture coordinates,
 * packed into the 0.05..0.95 band and, when both lists are given, copied into them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/QNMeshTexture.h"
#include "geometry/unfold/UVLayout.h"

using QN::MeshTextureUtils;

namespace {

// A gently curved n x n grid patch, shifted by (dx, 0).
void AddPatch(RIR::TriMesh& mesh, int n, double dx) {
  // The vertex count before insertion is the patch's first index, so a second patch refers only to
  // its own vertices; for n = 6 the first patch takes 0..48 and the next one starts at 49.
  const int base = mesh.GetVertexCount();
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      mesh.InsertVertex(RIR::Vector3(dx + x, y, 0.05 * (x - n / 2.0) * (x - n / 2.0)));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // a is the lower-left vertex of cell (x, y) in rows of n + 1 vertices, and a + n + 2 is the
      // opposite corner. For n = 4, cell (0, 0) gives triangles (0, 1, 6) and (0, 6, 5).
      const int a = base + y * (n + 1) + x;
      mesh.InsertTriangle(a, a + 1, a + n + 2);
      mesh.InsertTriangle(a, a + n + 2, a + n + 1);
    }
}

// Each of the six edges is shared by exactly two of the four faces, so the mesh has no boundary
// and is the closed case.
void MakeTetrahedron(RIR::TriMesh& mesh) {
  mesh.InsertVertex(RIR::Vector3(0, 0, 0));
  mesh.InsertVertex(RIR::Vector3(1, 0, 0));
  mesh.InsertVertex(RIR::Vector3(0, 1, 0));
  mesh.InsertVertex(RIR::Vector3(0, 0, 1));
  mesh.InsertTriangle(0, 2, 1);
  mesh.InsertTriangle(0, 1, 3);
  mesh.InsertTriangle(1, 2, 3);
  mesh.InsertTriangle(0, 3, 2);
}

struct Outcome {
  bool ok;
  std::string console;
};

// The iteration count is always 1, which the refusal test checks in the output as
// "iteratorCount:1".
Outcome Unfold(RIR::TriMesh& mesh, std::vector<double>* uv, std::vector<int>* ids, bool degenerate) {
  testing::internal::CaptureStdout();
  bool ok = MeshTextureUtils::UnfoldTriMesh(&mesh, uv, ids, 1, degenerate);
  return {ok, testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST(UnfoldTriMesh, RefusedMeshesLeaveMeshAndListsUnchanged) {
  struct Case {
    const char* name;
    void (*make)(RIR::TriMesh&);
    const char* message;
  };
  const Case cases[] = {
      {"closed", MakeTetrahedron, "UnfoldTriMesh Mesh is close"},
      {"non-manifold",
       [](RIR::TriMesh& m) {
         // Three triangles on one edge; also closed-free, so only the manifold test can stop it.
         for (auto p : {RIR::Vector3(0, 0, 0), RIR::Vector3(1, 0, 0), RIR::Vector3(0, 1, 0),
                        RIR::Vector3(0, -1, 0), RIR::Vector3(0, 0, 1)})
           m.InsertVertex(p);
         m.InsertTriangle(0, 1, 2);
         m.InsertTriangle(1, 0, 3);
         m.InsertTriangle(0, 1, 4);
       },
       "There is non - manifold structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RIR::TriMesh mesh;
    c.make(mesh);
    // Sentinel contents show that a refused call neither clears nor fills the lists.
    std::vector<double> uv = {7};
    std::vector<int> ids = {9};
    Outcome out = Unfold(mesh, &uv, &ids, true);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.console.find(c.message), std::string::npos) << out.console;
    EXPECT_NE(out.console.find("UnfoldTriMesh iteratorCount:1"), std::string::npos);
    EXPECT_EQ(uv, std::vector<double>{7});
    EXPECT_EQ(ids, std::vector<int>{9});
    EXPECT_FALSE(mesh.HasTriangleTexCoord());
    EXPECT_FALSE(mesh.HasVertexTexCoord());
  }
}

// A zero-area triangle inside an otherwise sound open mesh: refused without the switch,
// unfolded with it.
TEST(UnfoldTriMesh, DegenerateSwitch) {
  for (bool allow : {false, true}) {
    RIR::TriMesh mesh;
    AddPatch(mesh, 4, 0);
    // These three vertices form a row at y = -1 under patch vertices 0, 1 and 2, and the four
    // triangles below join them into a strip.
    const int a = mesh.InsertVertex(RIR::Vector3(0, -1, 0));
    const int b = mesh.InsertVertex(RIR::Vector3(1, -1, 0));
    const int c = mesh.InsertVertex(RIR::Vector3(2, -1, 0));
    // a, b, c are collinear: the triangle (a, c, b) has no area.
    mesh.InsertTriangle(a, b, 0);
    mesh.InsertTriangle(b, 1, 0);
    mesh.InsertTriangle(b, c, 1);
    mesh.InsertTriangle(c, 2, 1);
    mesh.InsertTriangle(a, c, b);
    Outcome out = Unfold(mesh, nullptr, nullptr, allow);
    EXPECT_NE(out.console.find("Warning: Mesh has degenerate geometry"), std::string::npos);
    // The warning is printed whether or not degenerate triangles are allowed; only the result and
    // the triangle coordinates depend on the switch.
    EXPECT_EQ(out.ok, allow);
    EXPECT_EQ(mesh.HasTriangleTexCoord(), allow);
  }
}

// Two disjoint patches are mapped apart and packed; the layout's longer side spans 0.05..0.95
// and every corner carries its vertex's coordinate.
TEST(UnfoldTriMesh, TwoPatchesArePackedIntoTheBand) {
  RIR::TriMesh mesh;
  AddPatch(mesh, 6, 0);
  // The offset of 20 keeps the 4 x 4 patch clear of the 6 x 6 one, so the unfolding should report
  // two regions.
  AddPatch(mesh, 4, 20);
  std::vector<double> uv;
  std::vector<int> ids;
  Outcome out = Unfold(mesh, &uv, &ids, true);
  ASSERT_TRUE(out.ok) << out.console;
  EXPECT_NE(out.console.find("UnfoldTriMesh Region size:2"), std::string::npos);
  const int V = mesh.GetVertexCount(), F = mesh.GetTriangleCount();
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (int v = 0; v < V; ++v) {
    RIR::Vector3 t = mesh.GetVertexTexcoord(v);
    for (int d = 0; d < 2; ++d) {
      lo[d] = std::min(lo[d], t[d]);
      hi[d] = std::max(hi[d], t[d]);
    }
  }
  // Only the axis with the larger extent is expected to span exactly 0.05..0.95; the other axis
  // only has to stay inside that band.
  const int longer = hi[0] - lo[0] >= hi[1] - lo[1] ? 0 : 1;
  EXPECT_NEAR(lo[longer], 0.05, 1e-9);
  EXPECT_NEAR(hi[longer], 0.95, 1e-9);
  EXPECT_GE(lo[1 - longer], 0.05 - 1e-9);
  EXPECT_LE(hi[1 - longer], 0.95 + 1e-9);
  // The two patches do not sit on one another: no triangle of the layout overlaps another.
  std::vector<RIR::Vector2> points;
  std::vector<int> faceVertexIds;
  for (int v = 0; v < V; ++v) points.emplace_back(mesh.GetVertexTexcoord(v)[0], mesh.GetVertexTexcoord(v)[1]);
  for (int f = 0; f < F; ++f) {
    int vid[3];
    mesh.GetTriangleVertexIds(f, vid);
    faceVertexIds.insert(faceVertexIds.end(), vid, vid + 3);
  }
  // The layout is rebuilt as 2D points plus a flat list of three vertex ids per triangle for the
  // overlap check.
  EXPECT_FALSE(RIR::IsTriMesh2DOverlapped(points, faceVertexIds, false, nullptr, nullptr));

  ASSERT_EQ(uv.size(), 6u * F);
  ASSERT_EQ(ids.size(), 3u * F);
  for (int f = 0; f < F; ++f) {
    int vid[3];
    mesh.GetTriangleVertexIds(f, vid);
    for (int k = 0; k < 3; ++k) {
      // Corner k of triangle f is expected to get id 3f + k, and uv holds two values per corner,
      // hence six per triangle.
      EXPECT_EQ(ids[3 * f + k], 3 * f + k);
      RIR::Vector3 t = mesh.GetVertexTexcoord(vid[k]);
      EXPECT_EQ(mesh.GetTriangleTexcoord(f, k)[0], t[0]);
      EXPECT_EQ(uv[6 * f + 2 * k], t[0]);
      EXPECT_EQ(uv[6 * f + 2 * k + 1], t[1]);
    }
  }
}

TEST(UnfoldTriMesh, NullListsWriteOnlyTheMesh) {
  RIR::TriMesh mesh;
  AddPatch(mesh, 5, 0);
  // ids is null here; uv keeps its contents, but the mesh still gains both kinds of texture
  // coordinates.
  std::vector<double> uv = {1, 2};
  Outcome out = Unfold(mesh, &uv, nullptr, true);
  ASSERT_TRUE(out.ok) << out.console;
  EXPECT_EQ(uv, (std::vector<double>{1, 2}));
  EXPECT_TRUE(mesh.HasVertexTexCoord());
  EXPECT_TRUE(mesh.HasTriangleTexCoord());
}
