/*
 * Tests ConsolidateMesh::SmoothGeometry on built meshes: bad arguments return -2 and log a line,
 * and an exception inside returns -3. Zero intensity changes nothing, and a noisy sphere gets
 * closer to the unit radius while keeping its topology. Flat, isolated and degenerate inputs stay
 * in place without NaN. A reference version written from the definition must give the same
 * coordinates to the bit. The helpers check finiteness and the RMS distance from the unit sphere,
 * and one test checks that UpdateCoordByTriangleNormal refuses a mesh without face normals.
 */
#include "geometry/reconstruct/ConsolidateMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace mesh_fixtures;

namespace {

// Returns false at the first non-finite vertex coordinate or triangle normal component, so it
// reads a normal for every triangle and expects the mesh to have them.
bool AllFinite(const ITriMesh& mesh) {
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    Vector3 p = mesh.GetVertexCoord(v);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    Vector3 n = mesh.GetTriangleNormal(t);
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
  }
  return true;
}

double RmsRadiusError(const ITriMesh& mesh) {
  double sum = 0;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    double e = mesh.GetVertexCoord(v).Length() - 1.0;
    sum += e * e;
  }
  return std::sqrt(sum / mesh.GetVertexCount());
}

}  // namespace

// Each bad case must return -2 and log its own line, and the sphere must stay as it was. The
// expected text for 1.0000001 shows "1", so the logged value is printed with few significant
// digits.
TEST(ConsolidateMeshSmoothGeometry, RejectsBadInputWithItsLine) {
  auto sphere = MakeIcosphere(1);
  TriMesh twoVertices;
  twoVertices.InsertVertex(Vector3(0, 0, 0));
  twoVertices.InsertVertex(Vector3(1, 0, 0));
  TriMesh noTriangles;
  for (int i = 0; i < 4; ++i) noTriangles.InsertVertex(Vector3(i, 0, 0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One rejected call: the mesh (may be null), the two arguments and the log text it must produce.
  struct Case {
    ITriMesh* mesh;
    int iterations;
    double intensity;
    const char* line;
  } cases[] = {
      {nullptr, 3, 0.5, "ConsolidateMesh::SmoothGeometry: triMesh is NULL"},
      {sphere.get(), 0, 0.5, "ConsolidateMesh::SmoothGeometry: invalid iterationCount 0"},
      {sphere.get(), 3, -0.0001, "ConsolidateMesh::SmoothGeometry: invalid smoothIntensity -0.0001"},
      {sphere.get(), 3, 1.0000001, "ConsolidateMesh::SmoothGeometry: invalid smoothIntensity 1"},
      {sphere.get(), 3, nan, "ConsolidateMesh::SmoothGeometry: invalid smoothIntensity nan"},
      {&twoVertices, 3, 0.5, "ConsolidateMesh::SmoothGeometry: vertexCount < 3 || faceCount < 1"},
      {&noTriangles, 3, 0.5, "ConsolidateMesh::SmoothGeometry: vertexCount < 3 || faceCount < 1"},
  };
  // Snapshot taken before the failing calls, to prove they leave the coordinates alone.
  const std::vector<Vector3> before = Coords(*sphere);
  for (const Case& c : cases) {
    // A fresh capture per case, so each case's line is searched only in its own output.
    LogCapture log;
    EXPECT_EQ(ConsolidateMesh::SmoothGeometry(c.mesh, c.iterations, c.intensity), -2) << c.line;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
  }
  // A rejected call must not compute normals either.
  EXPECT_FALSE(sphere->HasTriangleNormal());
  for (int v = 0; v < sphere->GetVertexCount(); ++v)
    EXPECT_EQ(sphere->GetVertexCoord(v).x, before[v].x);
  // The upper bound is inclusive: exactly 1.0 is accepted where 1.0000001 is not.
  EXPECT_EQ(ConsolidateMesh::SmoothGeometry(sphere.get(), 1, 1.0), 0);
}

// Intensity 0, and also 1e-16, must return 0 and keep coordinates and stored normals bit-equal. A
// mesh with no normals must not gain face or vertex normals.
TEST(ConsolidateMeshSmoothGeometry, ZeroIntensityTouchesNothing) {
  auto bare = MakeIcosphere(2);
  AddNormalNoise(*bare, 0.01, 3);
  auto withNormals = MakeIcosphere(2);
  AddNormalNoise(*withNormals, 0.01, 3);
  withNormals->SetTriangleNormal(5, Vector3(0, 0, 7));  // not a unit normal: must survive
  // Same vertices and corner triples copied into a fresh TriMesh, so this mesh carries no normals
  // at all.
  auto withoutNormals = std::make_unique<TriMesh>();
  for (const Vector3& p : Coords(*bare)) withoutNormals->InsertVertex(p);
  std::vector<int> ids = Corners(*bare);
  for (size_t i = 0; i < ids.size(); i += 3) withoutNormals->InsertTriangle(ids[i], ids[i + 1], ids[i + 2]);

  const std::vector<Vector3> coords = Coords(*withNormals);
  const std::vector<Vector3> normals = TriangleNormals(*withNormals);
  EXPECT_EQ(ConsolidateMesh::SmoothGeometry(withNormals.get(), 3, 0.0), 0);
  EXPECT_EQ(ConsolidateMesh::SmoothGeometry(withNormals.get(), 3, 1e-16), 0);
  for (size_t v = 0; v < coords.size(); ++v) {
    EXPECT_EQ(withNormals->GetVertexCoord(v).x, coords[v].x);
    EXPECT_EQ(withNormals->GetVertexCoord(v).z, coords[v].z);
  }
  for (size_t t = 0; t < normals.size(); ++t) EXPECT_EQ(withNormals->GetTriangleNormal(t).z, normals[t].z);

  EXPECT_EQ(ConsolidateMesh::SmoothGeometry(withoutNormals.get(), 3, 0.0), 0);
  EXPECT_FALSE(withoutNormals->HasTriangleNormal());
  EXPECT_FALSE(withoutNormals->HasVertexNormal());
}

// Three rounds at intensity 0.5 must cut the RMS radius error by more than 30 percent, with the
// same vertex count and the same corner list.
TEST(ConsolidateMeshSmoothGeometry, DenoisesASphereAndKeepsTopology) {
  auto mesh = MakeIcosphere(4);
  AddNormalNoise(*mesh, 0.01, 17);
  const double before = RmsRadiusError(*mesh);
  const std::vector<int> corners = Corners(*mesh);
  const int vertexCount = mesh->GetVertexCount();
  ASSERT_EQ(ConsolidateMesh::SmoothGeometry(mesh.get(), 3, 0.5), 0);
  const double after = RmsRadiusError(*mesh);
  EXPECT_LT(after, 0.7 * before) << before << " -> " << after;
  EXPECT_EQ(mesh->GetVertexCount(), vertexCount);
  EXPECT_EQ(Corners(*mesh), corners);

  // The stored normals are those of the new geometry, not the filtered ones.
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    // Recomputes each triangle's normal from its new corners; the stored one must match within
    // 1e-12.
    Vector3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = mesh->GetVertexCoord(corners[t * 3 + k]);
    Vector3 n = (p[1] - p[0]).CrossProduct(p[2] - p[0]);
    n.Normalise();
    EXPECT_NEAR((mesh->GetTriangleNormal(t) - n).Length(), 0.0, 1e-12) << t;
  }
}

// A grid under full intensity and five rounds must not move any vertex by more than 1e-12.
TEST(ConsolidateMeshSmoothGeometry, PlanarPatchStaysInPlace) {
  auto mesh = MakeGrid(12, 9, 0.1);
  // A tilted plane, so that nothing depends on the axes.
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    Vector3 p = mesh->GetVertexCoord(v);
    // Maps (x, y) to (x, 0.8y, 0.6y + 2); since 0.8² + 0.6² = 1, distances are kept and the plane
    // is only tilted and lifted.
    mesh->SetVertexCoord(v, Vector3(p.x, p.y * 0.8, p.y * 0.6 + 2.0));
  }
  const std::vector<Vector3> before = Coords(*mesh);
  ASSERT_EQ(ConsolidateMesh::SmoothGeometry(mesh.get(), 5, 1.0), 0);
  for (int v = 0; v < mesh->GetVertexCount(); ++v)
    EXPECT_NEAR(mesh->GetVertexCoord(v).Distance(before[v]), 0.0, 1e-12) << v;
}

// A triangle far from the sphere shares no vertex with any other triangle, so it has no
// neighbours. Its normal must stay the geometric one and its checked corners must not move. A
// vertex used by no triangle must stay bit-exact.
TEST(ConsolidateMeshSmoothGeometry, IsolatedTriangleAndUnusedVertexStay) {
  auto mesh = MakeIcosphere(2);
  AddNormalNoise(*mesh, 0.02, 5);
  const int a = mesh->InsertVertex(Vector3(3, 0, 0));
  const int b = mesh->InsertVertex(Vector3(3.5, 0.1, 0.2));
  const int c = mesh->InsertVertex(Vector3(3.1, 0.7, -0.3));
  const int unused = mesh->InsertVertex(Vector3(-4, 1, 2));
  const int lone = mesh->InsertTriangle(a, b, c);
  Vector3 n = (mesh->GetVertexCoord(b) - mesh->GetVertexCoord(a))
                  .CrossProduct(mesh->GetVertexCoord(c) - mesh->GetVertexCoord(a));
  n.Normalise();
  ASSERT_EQ(ConsolidateMesh::SmoothGeometry(mesh.get(), 3, 0.5), 0);
  EXPECT_NEAR((mesh->GetTriangleNormal(lone) - n).Length(), 0.0, 1e-12);
  EXPECT_NEAR(mesh->GetVertexCoord(a).Distance(Vector3(3, 0, 0)), 0.0, 1e-12);
  EXPECT_NEAR(mesh->GetVertexCoord(c).Distance(Vector3(3.1, 0.7, -0.3)), 0.0, 1e-12);
  Vector3 u = mesh->GetVertexCoord(unused);
  EXPECT_EQ(u.x, -4.0);
  EXPECT_EQ(u.y, 1.0);
  EXPECT_EQ(u.z, 2.0);
}

// Every neighbour weighs 0 (tiny range scale, all neighbour normals differ): the filtered
// normals are zero vectors, which pull no vertex.
TEST(ConsolidateMeshSmoothGeometry, ZeroWeightNormalsMoveNothing) {
  TriMesh mesh;
  mesh.InsertVertex(Vector3(0, 0, 0));
  mesh.InsertVertex(Vector3(1, 0, 0));
  mesh.InsertVertex(Vector3(0, 1, 0));
  mesh.InsertVertex(Vector3(0.3, -0.2, 1));
  mesh.InsertTriangle(0, 1, 2);
  mesh.InsertTriangle(1, 0, 3);
  const std::vector<Vector3> before = Coords(mesh);
  // By the reference formula the range term divides by 2 * 1e-10 * 1e-10 = 2e-20, so exp overflows
  // for these differing normals and every weight is 0.
  ASSERT_EQ(ConsolidateMesh::SmoothGeometry(&mesh, 1, 1e-10), 0);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(mesh.GetVertexCoord(v).x, before[v].x);
    EXPECT_EQ(mesh.GetVertexCoord(v).y, before[v].y);
    EXPECT_EQ(mesh.GetVertexCoord(v).z, before[v].z);
  }
}

// The spatial scale comes out 0 when every sampled centroid coincides with its neighbours';
// the filter must not turn that into NaN.
TEST(ConsolidateMeshSmoothGeometry, ZeroSpatialScaleGivesNoNaN) {
  TriMesh twice;  // one triangle stored twice: two neighbours with the same centroid
  twice.InsertVertex(Vector3(0, 0, 0));
  twice.InsertVertex(Vector3(1, 0, 0));
  twice.InsertVertex(Vector3(0, 1, 0));
  twice.InsertTriangle(0, 1, 2);
  twice.InsertTriangle(0, 1, 2);
  TriMesh point;  // every vertex at one point
  for (int i = 0; i < 4; ++i) point.InsertVertex(Vector3(0.5, 0.5, 0.5));
  point.InsertTriangle(0, 1, 2);
  point.InsertTriangle(0, 2, 3);
  // Both meshes have a spatial scale of 0; every value must stay finite and every vertex within
  // 1e-12.
  for (TriMesh* mesh : {&twice, &point}) {
    const std::vector<Vector3> before = Coords(*mesh);
    ASSERT_EQ(ConsolidateMesh::SmoothGeometry(mesh, 3, 0.5), 0);
    EXPECT_TRUE(AllFinite(*mesh));
    for (int v = 0; v < mesh->GetVertexCount(); ++v)
      EXPECT_NEAR(mesh->GetVertexCoord(v).Distance(before[v]), 0.0, 1e-12);
  }
  // Triangle (0, 1, 2) runs counter-clockwise in the xy plane, so its normal must stay +z.
  EXPECT_NEAR(twice.GetTriangleNormal(0).z, 1.0, 1e-12);

  // Two crossing triangles with one centroid: without the spatial factor each takes the
  // other's normal, so the corners that only one of them uses move off their plane.
  TriMesh crossing;
  // Centroid of (0, 1, 2) is (1/3, 1/3, 0), and of (0, 3, 4) it is ((0 + 0.5 + 0.5) / 3, (0 + 0.5
  // + 0.5) / 3, (0 + 1 - 1) / 3), the same point.
  crossing.InsertVertex(Vector3(0, 0, 0));
  crossing.InsertVertex(Vector3(1, 0, 0));
  crossing.InsertVertex(Vector3(0, 1, 0));
  crossing.InsertVertex(Vector3(0.5, 0.5, 1));
  crossing.InsertVertex(Vector3(0.5, 0.5, -1));
  crossing.InsertTriangle(0, 1, 2);
  crossing.InsertTriangle(0, 3, 4);
  ASSERT_EQ(ConsolidateMesh::SmoothGeometry(&crossing, 1, 1.0), 0);
  EXPECT_TRUE(AllFinite(crossing));
  // Vertex 1 belongs only to the first triangle, so moving it shows the other triangle's normal
  // was weighed in.
  EXPECT_GT(crossing.GetVertexCoord(1).Distance(Vector3(1, 0, 0)), 1e-3);
}

// Corner 7 is past the three vertices; the call must return -3 and log the exception prefix
// instead of letting the exception escape.
TEST(ConsolidateMeshSmoothGeometry, ExceptionBecomesAFailureCode) {
  TriMesh broken;
  for (int i = 0; i < 3; ++i) broken.InsertVertex(Vector3(i, i * i, 0));
  broken.InsertTriangle(0, 1, 2);
  broken.InsertTriangle(0, 2, 7);  // corner outside the mesh
  LogCapture log;
  EXPECT_EQ(ConsolidateMesh::SmoothGeometry(&broken, 2, 0.5), -3);
  EXPECT_NE(log.Text().find("ConsolidateMesh::SmoothGeometry: exception: "), std::string::npos)
      << log.Text();
}

// MakeIcosphere gives no triangle normals (see the first test), so the call must return -2 and log
// why.
TEST(ConsolidateMeshUpdateCoordByTriangleNormal, NeedsFaceNormals) {
  auto mesh = MakeIcosphere(1);
  TriMeshInfo info;
  LogCapture log;
  EXPECT_EQ(ConsolidateMesh::UpdateCoordByTriangleNormal(mesh.get(), &info, 10), -2);
  EXPECT_NE(log.Text().find("UpdateCoordByTriangleNormal: triMesh should have face normal"),
            std::string::npos);
}

namespace {

// The denoising written plainly from its definition, on the mesh's own getters: one list of
// neighbour triangles per triangle (every other triangle sharing a vertex, in order of first
// appearance over the corners), the bilateral filter, then 10 rounds of vertex update.
void ReferenceSmooth(TriMesh& mesh, int iterations, double intensity) {
  // The reference starts from normals computed from the geometry; the fast call keeps normals it
  // is given, so the caller must set them first.
  mesh.UpdateNormal();
  const int v = mesh.GetVertexCount(), f = mesh.GetTriangleCount();
  // Triangles per vertex, in increasing triangle id; a triangle repeating a vertex is listed once
  // per repeat.
  std::vector<std::vector<int>> vertexFaces(v);
  std::vector<int> c = Corners(mesh);
  for (int t = 0; t < f; ++t)
    for (int k = 0; k < 3; ++k) vertexFaces[c[t * 3 + k]].push_back(t);
  std::vector<std::vector<int>> nb(f);
  std::vector<Vector3> centroid(f);
  std::vector<double> area(f);
  for (int t = 0; t < f; ++t) {
    for (int k = 0; k < 3; ++k)
      for (int g : vertexFaces[c[t * 3 + k]])
        if (g != t && std::find(nb[t].begin(), nb[t].end(), g) == nb[t].end()) nb[t].push_back(g);
    Vector3 p0 = mesh.GetVertexCoord(c[t * 3]), p1 = mesh.GetVertexCoord(c[t * 3 + 1]),
            p2 = mesh.GetVertexCoord(c[t * 3 + 2]);
    centroid[t] = (p0 + p1 + p2) / 3.0;
    area[t] = (p1 - p0).CrossProduct(p2 - p0).Length() * 0.5;
  }
  double sum = 0;
  long count = 0;
  // Spatial scale is the mean centroid distance to neighbours over sampled triangles. The stride
  // is 1 below 200000 triangles; for example 250000 triangles gives a stride of 2.
  for (int t = 0; t < f; t += std::max(1, f / 100000)) {
    for (int g : nb[t]) sum += (centroid[t] - centroid[g]).Length();
    count += static_cast<long>(nb[t].size());
  }
  // The spatial scale comes from the geometry and the range scale is the intensity itself.
  const double sc = sum / count, ss = intensity;
  // Each round builds all filtered normals from the previous round's normals, then stores them, so
  // triangle order does not matter. Centroids and areas stay those of the input geometry.
  for (int i = 0; i < iterations; ++i) {
    std::vector<Vector3> filtered(f);
    for (int t = 0; t < f; ++t) {
      Vector3 nt = mesh.GetTriangleNormal(t), m;
      if (nb[t].empty()) {
        filtered[t] = nt;
        continue;
      }
      for (int g : nb[t]) {
        Vector3 ng = mesh.GetTriangleNormal(g);
        // Written as a division by exp, not a multiplication by exp of the negative, because the
        // result must match the fast code bit for bit.
        double w = area[g] / std::exp((nt - ng).LengthSquared() / ((ss + ss) * ss));
        w = w / std::exp((centroid[t] - centroid[g]).LengthSquared() / ((sc + sc) * sc));
        m += ng * w;
      }
      m.Normalise();
      filtered[t] = m;
    }
    for (int t = 0; t < f; ++t) mesh.SetTriangleNormal(t, filtered[t]);
  }
  std::vector<Vector3> q = Coords(mesh), next(v), cf(f);
  // Ten rounds of vertex update. Centroids are recomputed from the current positions each round,
  // the filtered normals stay fixed, and q and next are swapped so every vertex reads the same
  // round.
  for (int k = 0; k < 10; ++k) {
    for (int t = 0; t < f; ++t) cf[t] = (q[c[t * 3]] + q[c[t * 3 + 1]] + q[c[t * 3 + 2]]) / 3.0;
    for (int i = 0; i < v; ++i) {
      if (vertexFaces[i].empty()) {
        next[i] = q[i];
        continue;
      }
      Vector3 s;
      for (int g : vertexFaces[i]) {
        Vector3 n = mesh.GetTriangleNormal(g);
        s += n * ((cf[g] - q[i]) * n);
      }
      // The average divides by the list size, so a vertex repeated in a triangle counts that
      // triangle twice.
      next[i] = q[i] + s / static_cast<double>(vertexFaces[i].size());
    }
    q.swap(next);
  }
  for (int i = 0; i < v; ++i) mesh.SetVertexCoord(i, q[i]);
  // The final stored normals are the new geometry's, as the denoising test expects of the fast
  // call.
  mesh.UpdateNormal();
}

}  // namespace

// Two sphere levels with seeded noise, plus one extra triangle. Both copies start from the same
// computed normals, and every coordinate must be exactly equal; ASSERT_EQ stops at the first
// mismatch.
TEST(ConsolidateMeshSmoothGeometry, EqualsThePlainDefinitionBitForBit) {
  for (int level : {1, 3}) {
    auto fast = MakeIcosphere(level);
    AddNormalNoise(*fast, 0.03, 21 + level);
    fast->InsertTriangle(0, 1, fast->InsertVertex(Vector3(2, 2, 2)));  // a fan that pokes out
    fast->UpdateNormal();  // the call keeps normals it is given; the reference computes them
    auto plain = std::make_unique<TriMesh>();
    CopyTriMesh(fast.get(), plain.get());
    ASSERT_EQ(ConsolidateMesh::SmoothGeometry(fast.get(), 2, 0.35), 0);
    ReferenceSmooth(*plain, 2, 0.35);
    for (int v = 0; v < fast->GetVertexCount(); ++v) {
      ASSERT_EQ(fast->GetVertexCoord(v).x, plain->GetVertexCoord(v).x) << level << " " << v;
      ASSERT_EQ(fast->GetVertexCoord(v).y, plain->GetVertexCoord(v).y) << level << " " << v;
      ASSERT_EQ(fast->GetVertexCoord(v).z, plain->GetVertexCoord(v).z) << level << " " << v;
    }
  }
}
