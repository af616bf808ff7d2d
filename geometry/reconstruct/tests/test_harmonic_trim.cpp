#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/tests/test_log_capture.h"
#include "geometry/reconstruct/detail/ReconstructMeshInternal.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"

using RIR::PointCloud;
using RIR::TriMesh;
using RIR::Vector3;
using RIR::detail::TrimByHarmonicField;
using RIR::detail::VertexNeighbors;

namespace {

// Points on the listed mesh vertices, normals pointing away from the origin.
std::unique_ptr<PointCloud> PointsOn(const TriMesh& mesh, bool (*keep)(const Vector3&), int every) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  for (int v = 0; v < mesh.GetVertexCount(); v += every) {
    Vector3 p = mesh.GetVertexCoord(v), n = p;
    n.Normalise();
    if (keep(p)) cloud->InsertPoint(p, n);
  }
  return cloud;
}

int CountDistinctPositions(const TriMesh& mesh) {
  std::set<std::tuple<double, double, double>> seen;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    const Vector3 p = mesh.GetVertexCoord(v);
    seen.emplace(p.x, p.y, p.z);
  }
  return static_cast<int>(seen.size());
}

bool HasVertexAt(const TriMesh& mesh, const Vector3& p) {
  for (int v = 0; v < mesh.GetVertexCount(); ++v)
    if (mesh.GetVertexCoord(v).DistanceSquared(p) == 0) return true;
  return false;
}

}  // namespace

TEST(TrimByHarmonicField, CutsOneManifoldLoopKeepingDataAndOrientation) {
  // Unit icosphere; data on the upper part, the cap below z = -0.6 marked to go.
  std::unique_ptr<TriMesh> poisson = fixtures::Icosphere(4, 1, Vector3());
  std::unique_ptr<PointCloud> cloud =
      PointsOn(*poisson, [](const Vector3& p) { return p.z > -0.1; }, 3);
  VertexNeighbors neighbors;
  std::vector<bool> inner;
  RIR::detail::BuildVertexNeighbors(poisson.get(), &neighbors, &inner);
  for (int v = 0; v < poisson->GetVertexCount(); ++v)
    if (poisson->GetVertexCoord(v).z < -0.6) inner[v] = false;

  TriMesh out;
  ASSERT_EQ(TrimByHarmonicField(cloud.get(), poisson.get(), neighbors, inner, &out), 0);
  std::vector<std::vector<int>> holes;
  ASSERT_EQ(RIR::ComputeMeshTopology::FindTriMeshHoles(&out, nullptr, nullptr, &holes), 0);
  EXPECT_EQ(holes.size(), 1u);
  EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(&out, nullptr));
  // Cut vertices are shared by the triangles at their edge: no position twice.
  EXPECT_EQ(CountDistinctPositions(out), out.GetVertexCount());
  EXPECT_TRUE(out.HasVertexNormal());
  EXPECT_TRUE(out.HasTriangleNormal());
  for (int t = 0; t < out.GetTriangleCount(); ++t) {
    int c[3];
    out.GetTriangleVertexIds(t, c);
    const Vector3 centroid =
        (out.GetVertexCoord(c[0]) + out.GetVertexCoord(c[1]) + out.GetVertexCoord(c[2])) / 3;
    ASSERT_GT(out.GetTriangleNormal(t) * centroid, 0) << t;  // still facing outwards
  }
  // No hole in the data (the cut may take the ragged last ring of it, z > -0.1 sampled every
  // third vertex); nothing marked to go survives.
  for (int v = 0; v < poisson->GetVertexCount(); ++v) {
    const Vector3 p = poisson->GetVertexCoord(v);
    if (p.z > 0) {
      ASSERT_TRUE(HasVertexAt(out, p)) << v << " z " << p.z;
    }
  }
  for (int v = 0; v < out.GetVertexCount(); ++v) ASSERT_GT(out.GetVertexCoord(v).z, -0.6);
}

TEST(TrimByHarmonicField, GroupWithoutFixedOrOutsideNeighbourStaysWhole) {
  // A sphere cut as above plus a torus without data and without anything marked: its
  // variables touch nothing and become fixed, so it stays whole.
  std::unique_ptr<TriMesh> poisson = fixtures::Icosphere(3, 1, Vector3());
  const int sphereVertices = poisson->GetVertexCount();
  std::unique_ptr<PointCloud> cloud =
      PointsOn(*poisson, [](const Vector3& p) { return p.z > 0; }, 1);
  std::unique_ptr<TriMesh> torus = fixtures::Torus(1, 0.3, 24, 12, Vector3(5, 0, 0));
  fixtures::AppendMesh(poisson.get(), *torus);
  VertexNeighbors neighbors;
  std::vector<bool> inner;
  RIR::detail::BuildVertexNeighbors(poisson.get(), &neighbors, &inner);
  for (int v = 0; v < sphereVertices; ++v)
    if (poisson->GetVertexCoord(v).z < -0.5) inner[v] = false;

  TriMesh out;
  ASSERT_EQ(TrimByHarmonicField(cloud.get(), poisson.get(), neighbors, inner, &out), 0);
  for (int v = 0; v < torus->GetVertexCount(); ++v)
    ASSERT_TRUE(HasVertexAt(out, torus->GetVertexCoord(v))) << v;
  int torusTriangles = 0;
  for (int t = 0; t < out.GetTriangleCount(); ++t) {
    int c[3];
    out.GetTriangleVertexIds(t, c);
    torusTriangles += out.GetVertexCoord(c[0]).x > 3;
  }
  EXPECT_EQ(torusTriangles, torus->GetTriangleCount());
}

TEST(TrimByHarmonicField, EveryInnerVertexSupportedGivesTheWholeMesh) {
  std::unique_ptr<TriMesh> poisson = fixtures::Icosphere(2, 1, Vector3());
  std::unique_ptr<PointCloud> cloud = PointsOn(*poisson, [](const Vector3&) { return true; }, 1);
  VertexNeighbors neighbors;
  std::vector<bool> inner;
  RIR::detail::BuildVertexNeighbors(poisson.get(), &neighbors, &inner);
  inner[0] = false;  // one far vertex, yet nothing to solve: the far vertex stays too
  TriMesh out;
  ASSERT_EQ(TrimByHarmonicField(cloud.get(), poisson.get(), neighbors, inner, &out), 1);
  EXPECT_EQ(out.GetVertexCount(), poisson->GetVertexCount());
  EXPECT_EQ(out.GetTriangleCount(), poisson->GetTriangleCount());
  EXPECT_TRUE(out.HasVertexNormal());
}

TEST(ReconstructMesh, ClosedScanPlusFarBlobKeepsTheScan) {
  // The "Poisson" surface: a closed scanned sphere (data on every third vertex, so some
  // vertices are unsupported and solve to 1) and a spurious blob far from any point. Without
  // hole filling the blob goes and the scan stays whole; a threshold at 1 would keep nothing.
  std::unique_ptr<TriMesh> scan = fixtures::Icosphere(4, 10, Vector3());
  std::unique_ptr<PointCloud> cloud = PointsOn(*scan, [](const Vector3&) { return true; }, 3);
  std::unique_ptr<TriMesh> surface = fixtures::Icosphere(4, 10, Vector3());
  fixtures::AppendMesh(surface.get(), *fixtures::Icosphere(1, 2, Vector3(40, 0, 0)));
  auto closeMesh = [&](const RIR::IPointCloud*, int) { return RIR::CopyTriMesh(surface.get()); };
  TriMesh out;
  LogCapture log;
  ASSERT_EQ(RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, 4.0, false, nullptr, nullptr, 0.5), 0)
      << log.Text();
  EXPECT_EQ(out.GetVertexCount(), scan->GetVertexCount());
  EXPECT_EQ(out.GetTriangleCount(), scan->GetTriangleCount());
  for (int v = 0; v < out.GetVertexCount(); ++v) ASSERT_LT(out.GetVertexCoord(v).Length(), 10.5);
}
