/*
 * Exercises the ReconstructMesh pipeline: its input checks and their log lines, the
 * quality-to-depth rule with its optional extra point, and the CompositeCloud view that appends
 * points to a base cloud. It also covers whole reconstructions of spheres and hemispheres,
 * vertex-field transfer and the edge-manifold repair. Most cases call detail::ReconstructWith with
 * a lambda in place of the Poisson solve, so a test can see the cloud and depth handed to it, make
 * it fail, or return a chosen surface. Rejected input gives -2, a failed or empty solve gives -3,
 * and success gives 0. The output mesh and field stay untouched when input is rejected before the
 * solve or when the solve fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointList.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/PoissonReconstructionWrapper.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "geometry/reconstruct/detail/ReconstructMeshInternal.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"

using RIR::testsupport::LogCapture;

using RIR::PointCloud;
using RIR::ReconstructMesh;
using RIR::TriMesh;
using RIR::Vector3;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts the boundary loops of a mesh; a closed mesh gives 0, and the hole search itself must
// succeed.
int BoundaryLoops(const TriMesh& mesh) {
  std::vector<std::vector<int>> holes;
  EXPECT_EQ(RIR::ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &holes), 0);
  return static_cast<int>(holes.size());
}

// Largest distance of a mesh vertex to its nearest point.
double FarthestVertex(const TriMesh& mesh, const PointCloud& cloud) {
  RIR::PointCloudPointList points(&cloud);
  RIR::TriMeshPointList vertices(&mesh);
  RIR::NNQuery tree;
  EXPECT_EQ(tree.Init(&points, nullptr), 0);
  std::vector<double> d(mesh.GetVertexCount());
  // One nearest point per vertex; the sqrt below treats the returned values as squared distances.
  EXPECT_EQ(tree.FindKNN(&vertices, nullptr, 1, nullptr, d.data()), 0);
  double worst = 0;
  for (double v : d) worst = std::max(worst, std::sqrt(v));
  return worst;
}

}  // namespace

// Several cases carry more than one bad input, so the line that gets logged fixes the check order.
// A null cloud is reported before a null mesh, a null mesh before a bad quality, the quality
// before a ratio of 2, and a one-sided field pair before that ratio. Every rejection returns -2.
TEST(ReconstructMesh, InputChecksInOrderWithTheirLines) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(100, 1, Vector3());
  PointCloud noNormals(false, false, false);
  for (int i = 0; i < 10; ++i) noNormals.InsertPoint(Vector3(i, 0, 0));
  PointCloud two(true, false, false);
  two.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  two.InsertPoint(Vector3(1, 0, 0), Vector3(0, 0, 1));
  std::vector<double> fields(300, 0.5), field = {7.0};
  TriMesh out;
  out.InsertVertex(Vector3(1, 2, 3));

  struct Case {
    const char* name;
    const RIR::IPointCloud* cloud;
    RIR::ITriMesh* mesh;
    double quality;
    const std::vector<double>* pointFields;
    std::vector<double>* vertexField;
    double ratio;
    const char* line;
  };
  const Case cases[] = {
      {"null cloud (before the null mesh)", nullptr, nullptr, 4, nullptr, nullptr, 0.5,
       "ReconstructMesh: input point cloud is NULL"},
      {"no normals", &noNormals, &out, 4, nullptr, nullptr, 0.5,
       "ReconstructMesh: pointCloud should have normal first."},
      {"two points", &two, &out, 4, nullptr, nullptr, 0.5, "ReconstructMesh: pointCloud->GetPointCount() < 3"},
      {"null mesh", cloud.get(), nullptr, -1, nullptr, nullptr, 0.5,
       "ReconstructMesh: input recontructedMesh is NULL"},
      {"quality below 0", cloud.get(), &out, -0.01, nullptr, nullptr, 0.5,
       "ReconstructMesh: invalid quality parameter: -0.01"},
      {"quality above 7", cloud.get(), &out, 7.01, nullptr, nullptr, 2, "ReconstructMesh: invalid quality parameter: 7.01"},
      {"quality NaN", cloud.get(), &out, kNaN, nullptr, nullptr, 0.5, "ReconstructMesh: invalid quality parameter: nan"},
      {"fields on one side", cloud.get(), &out, 4, &fields, nullptr, 2,
       "ReconstructMesh: (pointFields == NULL && vertexField != NULL) || (pointFields != NULL && vertexField == NULL)"},
      {"vertex field alone", cloud.get(), &out, 4, nullptr, &field, 0.5,
       "ReconstructMesh: (pointFields == NULL && vertexField != NULL) || (pointFields != NULL && vertexField == NULL)"},
      {"ratio below 0", cloud.get(), &out, 4, nullptr, nullptr, -0.1, "ReconstructMesh: invalid maxHoleAreaRatio parameter: -0.1"},
      {"ratio above 1", cloud.get(), &out, 4, &fields, &field, 1.5, "ReconstructMesh: invalid maxHoleAreaRatio parameter: 1.5"},
      {"ratio NaN", cloud.get(), &out, 4, nullptr, nullptr, kNaN, "ReconstructMesh: invalid maxHoleAreaRatio parameter: nan"},
  };
  bool solved = false;
  auto closeMesh = [&](const RIR::IPointCloud*, int) -> TriMesh* {
    solved = true;
    return nullptr;
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, c.cloud, c.mesh, c.quality, true, c.pointFields,
                                           c.vertexField, c.ratio),
              -2)
        << c.name;
    const std::string text = log.Text();
    // Exactly that one line, with its newline, is logged and nothing else.
    EXPECT_EQ(text, std::string(c.line) + "\n") << c.name;
  }
  // No rejected input reaches the solve, and neither the output mesh nor the vertex field is
  // touched.
  EXPECT_FALSE(solved);
  EXPECT_EQ(out.GetVertexCount(), 1);
  EXPECT_EQ(field, std::vector<double>{7.0});

  // Exactly three points pass; the range ends are valid.
  PointCloud three(true, false, false);
  for (int i = 0; i < 3; ++i) three.InsertPoint(Vector3(i, i * i, 0), Vector3(0, 0, 1));
  // Quality 0 and 7 and ratio 0 and 1 are inclusive bounds, and three points are enough. Each
  // combination reaches the solve, whose null result gives -3 and the failure line.
  for (double quality : {0.0, 7.0}) {
    for (double ratio : {0.0, 1.0}) {
      LogCapture log;
      solved = false;
      EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, &three, &out, quality, true, nullptr, nullptr, ratio), -3);
      EXPECT_TRUE(solved);
      EXPECT_EQ(log.Text(), "ReconstructMesh: ReconstructCloseMesh failed: 0\n");
    }
  }
}

TEST(ReconstructMesh, DepthRule) {
  struct Case {
    double quality;
    int depth;
    bool extra;
  };
  const Case cases[] = {{0.0, 4, false}, {4.0, 8, false}, {4.02, 8, false}, {4.06, 9, true},
                        {4.5, 9, true},  {4.94, 9, true}, {4.97, 9, false}, {7.0, 11, false}};
  for (const Case& c : cases) {
    const RIR::detail::PoissonDepth d = RIR::detail::PoissonDepthOfQuality(c.quality);
    EXPECT_EQ(d.depth, c.depth) << c.quality;
    EXPECT_EQ(d.extraPoint, c.extra) << c.quality;
  }
  // At 4.5 the extra point sits 1.8 times the centre-to-maximum offset out from the centre.
  EXPECT_DOUBLE_EQ(RIR::detail::PoissonDepthOfQuality(4.5).extraScale, 1.8);
}

// CompositeCloud reads the base points first and then the appended ones, and it ignores every
// change. Inserts return -1, and set, pop and clear leave all four points as they were.
TEST(ReconstructMesh, CompositeCloudAndTheExtraPointOfAFractionalQuality) {
  PointCloud base(true, false, false);
  base.InsertPoint(Vector3(-1, 0, 2), Vector3(0, 0, 1));
  base.InsertPoint(Vector3(3, 4, -2), Vector3(0, 1, 0));
  base.InsertPoint(Vector3(1, 2, 0), Vector3(1, 0, 0));

  RIR::detail::CompositeCloud composite(&base, {Vector3(9, 9, 9)}, {Vector3(0, 0, -1)});
  EXPECT_EQ(composite.GetPointCount(), 4);
  EXPECT_EQ(composite.GetPointCoord(1).y, 4);
  EXPECT_EQ(composite.GetPointNormal(1).y, 1);
  EXPECT_EQ(composite.GetPointCoord(3).x, 9);
  EXPECT_EQ(composite.GetPointNormal(3).z, -1);
  EXPECT_TRUE(composite.HasNormal());
  EXPECT_FALSE(composite.HasColor());
  EXPECT_EQ(composite.InsertPoint(Vector3()), -1);
  EXPECT_EQ(composite.InsertPoint(Vector3(), Vector3()), -1);
  composite.SetPointCoord(0, Vector3(5, 5, 5));
  composite.PopbackPoints(2);
  composite.Clear();
  EXPECT_EQ(composite.GetPointCount(), 4);
  EXPECT_EQ(composite.GetPointCoord(0).x, -1);
  // Past the last index, both getters throw std::out_of_range.
  EXPECT_THROW(composite.GetPointCoord(4), std::out_of_range);
  EXPECT_THROW(composite.GetPointNormal(4), std::out_of_range);

  // Quality 4.5: depth 9 on the cloud plus c + 1.8 (max - c), normal (1, 0, 0).
  int depth = 0;
  std::vector<Vector3> seen, seenNormals;
  // This solve records the depth and every point and normal it is given, then fails with null.
  auto closeMesh = [&](const RIR::IPointCloud* cloud, int d) -> TriMesh* {
    depth = d;
    for (int i = 0; i < cloud->GetPointCount(); ++i) {
      seen.push_back(cloud->GetPointCoord(i));
      seenNormals.push_back(cloud->GetPointNormal(i));
    }
    return nullptr;
  };
  TriMesh out;
  EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, &base, &out, 4.5, true, nullptr, nullptr, 1.0), -3);
  EXPECT_EQ(depth, 9);
  ASSERT_EQ(seen.size(), 4u);
  // c is the centroid of the three points and max is their per-axis maximum, so the extra point is
  // (1, 2, 0) + 1.8 · (2, 2, 2) = (4.6, 5.6, 3.6).
  const Vector3 c(1, 2, 0), max(3, 4, 2);
  const Vector3 expected = c + (max - c) * 1.8;
  EXPECT_NEAR(seen[3].Distance(expected), 0, 1e-12);
  EXPECT_EQ(seenNormals[3].x, 1);
  EXPECT_EQ(seenNormals[3].y, 0);
  // The whole-depth quality solves the cloud itself.
  seen.clear();
  // Quality 4.0 gives depth 8 and no extra point, so the solve sees only the three base points.
  EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, &base, &out, 4.0, true, nullptr, nullptr, 1.0), -3);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(seen.size(), 3u);
}

// With hole filling and ratio 1, the result must be the depth-8 Poisson surface itself. Quality 4
// gives depth 8, so vertices and triangles must match the direct call index for index, with
// normals added and progress stopping at 0.9.
TEST(ReconstructMesh, ClosedSphereWithRatioOneIsThePoissonSurface) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(3000, 20, Vector3(5, 6, 7));
  std::unique_ptr<TriMesh> poisson(SPR::PoissonReconstructionWrapper::ReconstructCloseMesh(cloud.get(), 8));
  RIR::ResetApiProgress();
  TriMesh out;
  ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 4.0, true, nullptr, nullptr, 1.0), 0);
  EXPECT_DOUBLE_EQ(RIR::GetApiProgress(), 0.9);
  ASSERT_EQ(out.GetVertexCount(), poisson->GetVertexCount());
  ASSERT_EQ(out.GetTriangleCount(), poisson->GetTriangleCount());
  for (int v = 0; v < out.GetVertexCount(); ++v)
    ASSERT_EQ(out.GetVertexCoord(v), poisson->GetVertexCoord(v)) << v;
  for (int t = 0; t < out.GetTriangleCount(); ++t) {
    int a[3], b[3];
    out.GetTriangleVertexIds(t, a);
    poisson->GetTriangleVertexIds(t, b);
    ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << t;
  }
  EXPECT_TRUE(out.HasVertexNormal());
  EXPECT_TRUE(out.HasTriangleNormal());
  // Outward: the normals were recomputed from the windings.
  EXPECT_GT(out.GetVertexNormal(0) * (out.GetVertexCoord(0) - Vector3(5, 6, 7)), 0);
}

// Without hole filling, the surface is cut back to the sampled region. The result has one boundary
// loop along the rim, is manifold, keeps every vertex within three mean spacings of a point, and
// leaves progress at 1.0.
TEST(ReconstructMesh, HemisphereWithoutHoleFillingIsCutAlongItsRim) {
  std::unique_ptr<PointCloud> cloud = fixtures::Hemisphere(3000, 10, Vector3(-3, 2, 50));
  const double spacing = fixtures::MeanSpacing(*cloud);
  for (double ratio : {0.0, 1.0}) {  // without hole filling the ratio does not matter
    RIR::ResetApiProgress();
    TriMesh out;
    ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, false, nullptr, nullptr, ratio), 0);
    EXPECT_DOUBLE_EQ(RIR::GetApiProgress(), 1.0);
    EXPECT_EQ(BoundaryLoops(out), 1);
    EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(&out, nullptr));
    EXPECT_LT(FarthestVertex(out, *cloud), 3 * spacing);
    EXPECT_TRUE(out.HasVertexNormal());
  }
}

// The missing cap leaves a hole that ratio 0.5 keeps filled, while ratio 0 leaves it open as one
// manifold border. out is reused, and each call overwrites it.
TEST(ReconstructMesh, SmallHoleStaysClosedUnderTheRatioAndOpensAtZero) {
  std::unique_ptr<PointCloud> cloud = fixtures::SphereWithoutCap(4000, 10, Vector3(1, 1, 1), 0.4);
  TriMesh out;
  ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, true, nullptr, nullptr, 0.5), 0);
  EXPECT_EQ(BoundaryLoops(out), 0);
  ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, true, nullptr, nullptr, 0.0), 0);
  EXPECT_EQ(BoundaryLoops(out), 1);
  EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(&out, nullptr));
}

// An exception from the solve is caught and logged with its what() text. The call returns -3, and
// the output mesh and field keep their earlier contents.
TEST(ReconstructMesh, ExceptionInsideBecomesFailure) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(200, 1, Vector3());
  std::vector<double> fields(600, 1.0), field = {3.0};
  TriMesh out;
  out.InsertVertex(Vector3(1, 1, 1));
  LogCapture log;
  auto closeMesh = [](const RIR::IPointCloud*, int) -> TriMesh* { throw std::length_error("too long"); };
  int res = 0;
  ASSERT_NO_THROW(res = RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, 4.0, false, &fields, &field, 0.5));
  EXPECT_EQ(res, -3);
  EXPECT_NE(log.Text().find("ReconstructMesh: exception: too long"), std::string::npos) << log.Text();
  EXPECT_EQ(out.GetVertexCount(), 1);
  EXPECT_EQ(field, std::vector<double>{3.0});
}

TEST(ReconstructMesh, EmptyPoissonSurfaceIsAFailure) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(200, 1, Vector3());
  TriMesh out;
  LogCapture log;
  // A solve that returns an empty mesh counts as a failure, with its own log line.
  auto closeMesh = [](const RIR::IPointCloud*, int) { return new TriMesh(); };
  EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, 4.0, true, nullptr, nullptr, 0.5), -3);
  EXPECT_EQ(log.Text(), "ReconstructMesh: invalid reconstructed mesh: vertexCount < 3 || faceCount < 1\n");
}

// Each point carries three fields: two constants and z / 10. The constants must come back exact.
// The third must stay within three mean spacings, scaled by 1/10, of the vertex's own z / 10.
TEST(ReconstructMesh, VertexFields) {
  std::unique_ptr<PointCloud> cloud = fixtures::Hemisphere(3000, 10, Vector3(0, 0, 0));
  const int N = cloud->GetPointCount();
  // A constant colour comes out exact; a gradient along z close to the vertex's own height.
  std::vector<double> fields(3 * N);
  for (int i = 0; i < N; ++i) {
    fields[3 * i] = 0.25;
    fields[3 * i + 1] = 0.75;
    fields[3 * i + 2] = cloud->GetPointCoord(i).z / 10;
  }
  TriMesh out;
  std::vector<double> field;
  ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, false, &fields, &field, 0.0), 0);
  // The field dimension is the point-field size divided by the point count, here 3, so the output
  // holds 3 values per vertex.
  ASSERT_EQ(field.size(), 3u * out.GetVertexCount());
  const double spacing = fixtures::MeanSpacing(*cloud);
  for (int v = 0; v < out.GetVertexCount(); ++v) {
    ASSERT_EQ(field[3 * v], 0.25);
    ASSERT_EQ(field[3 * v + 1], 0.75);
    ASSERT_NEAR(field[3 * v + 2], out.GetVertexCoord(v).z / 10, 3 * spacing / 10) << v;
  }

  // A size that is not a multiple of the point count: mesh delivered, field untouched, -2.
  std::vector<double> bad(3 * N + 1, 0.0), untouched = {42.0};
  {
    LogCapture log;
    TriMesh mesh;
    // A size of 3N + 1 is not a multiple of N. The mesh is still written and matches the
    // successful run, the field stays {42}, and the call returns -2.
    EXPECT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &mesh, 3.0, false, &bad, &untouched, 0.0), -2);
    EXPECT_EQ(mesh.GetVertexCount(), out.GetVertexCount());
    EXPECT_EQ(untouched, std::vector<double>{42.0});
    EXPECT_NE(log.Text().find("ReconstructMesh: pointFields.size() != pointCloud->GetPointCount() * fieldDimention\n"),
              std::string::npos);
  }
  // Size 0: an empty field and success.
  std::vector<double> none, emptied = {1, 2, 3};
  // With no point fields the dimension is 0, so the vertex field is emptied and the call succeeds.
  EXPECT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, false, &none, &emptied, 0.0), 0);
  EXPECT_TRUE(emptied.empty());
}

TEST(ComputeVertexFields, MoreVerticesThanPointsOnATinyCloud) {
  // N = 3, V = 642: V / N + 1 neighbours would exceed the cloud; each vertex takes the mean
  // of all three points.
  PointCloud cloud(true, false, false);
  cloud.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  cloud.InsertPoint(Vector3(1, 0, 0), Vector3(0, 0, 1));
  cloud.InsertPoint(Vector3(0, 1, 0), Vector3(0, 0, 1));
  std::unique_ptr<TriMesh> mesh = fixtures::Icosphere(3, 1, Vector3());
  const std::vector<double> fields = {1, 10, 2, 20, 6, 60};
  std::vector<double> field;
  // Fields come in pairs per point, (1, 10), (2, 20) and (6, 60), so every vertex gets their mean,
  // (3, 30).
  ASSERT_EQ(RIR::detail::ComputeVertexFields(&cloud, mesh.get(), &fields, &field), 0);
  ASSERT_EQ(field.size(), 2u * mesh->GetVertexCount());
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    EXPECT_DOUBLE_EQ(field[2 * v], 3.0);
    EXPECT_DOUBLE_EQ(field[2 * v + 1], 30.0);
  }
}

namespace {

// One vertex per distinct position, triangles renumbered: meshes glued where they touch.
std::unique_ptr<TriMesh> Welded(const TriMesh& mesh) {
  std::unique_ptr<TriMesh> out(new TriMesh());
  std::vector<int> id(mesh.GetVertexCount());
  // Each vertex is matched against all kept ones by linear search, so the cost grows
  // quadratically. Positions within 1e-9 of each other (squared distance 1e-18) merge into the
  // first one kept, and triangles keep their order and winding.
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    id[v] = -1;
    for (int u = 0; u < out->GetVertexCount() && id[v] < 0; ++u)
      if (out->GetVertexCoord(u).DistanceSquared(mesh.GetVertexCoord(v)) < 1e-18) id[v] = u;
    if (id[v] < 0) id[v] = out->InsertVertex(mesh.GetVertexCoord(v));
  }
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int c[3];
    mesh.GetTriangleVertexIds(t, c);
    out->InsertTriangle(id[c[0]], id[c[1]], id[c[2]]);
  }
  return out;
}

// Moves every vertex by the same offset and hands the mesh back.
std::unique_ptr<TriMesh> Shifted(std::unique_ptr<TriMesh> mesh, const Vector3& by) {
  for (int v = 0; v < mesh->GetVertexCount(); ++v)
    mesh->SetVertexCoord(v, mesh->GetVertexCoord(v) + by);
  return mesh;
}

// A radius-10 icosphere with a small closed tetrahedron glued onto the edge of its first
// triangle from outside: that edge lies in four triangles.
std::unique_ptr<TriMesh> SphereWithBubble(bool flatFin) {
  std::unique_ptr<TriMesh> m = fixtures::Icosphere(3, 10, Vector3());
  int c[3];
  m->GetTriangleVertexIds(0, c);
  // The bubble sits on the edge between the first two corners of triangle 0.
  const int a = c[0], b = c[1];
  const Vector3 A = m->GetVertexCoord(a), B = m->GetVertexCoord(b);
  const double length = A.Distance(B);
  // The icosphere is centred at the origin, so the direction of the edge midpoint is the outward
  // normal there. The two apexes are placed half an edge length out, and 0.3 edge lengths to
  // either side across the edge.
  Vector3 out = (A + B) / 2, along = B - A;
  out.Normalise();
  along.Normalise();
  const Vector3 across = along.CrossProduct(out);
  const Vector3 mid = (A + B) / 2 + out * (0.5 * length);
  const int p = m->InsertVertex(mid + across * (0.3 * length));
  if (flatFin) {
    // Two coincident triangles of opposite winding: a bubble of no volume.
    m->InsertTriangle(a, b, p);
    // This is the opposite winding of the previous triangle, so the two faces enclose nothing.
    m->InsertTriangle(b, a, p);
    return m;
  }
  const int q = m->InsertVertex(mid - across * (0.3 * length));
  const int faces[4][3] = {{a, b, p}, {a, q, b}, {a, p, q}, {b, q, p}};
  const Vector3 centre = (A + B + m->GetVertexCoord(p) + m->GetVertexCoord(q)) / 4;
  for (const auto& f : faces) {
    const Vector3 P0 = m->GetVertexCoord(f[0]), P1 = m->GetVertexCoord(f[1]),
                  P2 = m->GetVertexCoord(f[2]);
    // Each face is wound so that its normal points away from the tetrahedron's centroid, which
    // makes the bubble closed and consistently outward. Edge ab belongs to the sphere's two
    // triangles and to two of these faces, so it lies in four triangles.
    const bool outward = (P1 - P0).CrossProduct(P2 - P0) * (P0 - centre) > 0;
    if (outward)
      m->InsertTriangle(f[0], f[1], f[2]);
    else
      m->InsertTriangle(f[0], f[2], f[1]);
  }
  return m;
}

// True only for equal counts, bit-equal coordinates, and the same corner ids in the same order in
// every triangle.
bool SameMesh(const TriMesh& a, const TriMesh& b) {
  if (a.GetVertexCount() != b.GetVertexCount() || a.GetTriangleCount() != b.GetTriangleCount())
    return false;
  for (int v = 0; v < a.GetVertexCount(); ++v)
    if (!(a.GetVertexCoord(v).DistanceSquared(b.GetVertexCoord(v)) == 0)) return false;
  for (int t = 0; t < a.GetTriangleCount(); ++t) {
    int x[3], y[3];
    a.GetTriangleVertexIds(t, x);
    b.GetTriangleVertexIds(t, y);
    if (x[0] != y[0] || x[1] != y[1] || x[2] != y[2]) return false;
  }
  return true;
}

}  // namespace

TEST(MakeEdgeManifold, RepairsEachNonManifoldConfiguration) {
  // Two meshes from Cube(2), the second shifted by offset and then welded, so coincident corners
  // become shared vertices where the cubes touch.
  auto twoCubes = [](const Vector3& offset) {
    std::unique_ptr<TriMesh> m = fixtures::Cube(2);
    fixtures::AppendMesh(m.get(), *Shifted(fixtures::Cube(2), offset));
    return Welded(*m);
  };
  std::unique_ptr<TriMesh> sphere = fixtures::Icosphere(3, 10, Vector3());
  std::unique_ptr<TriMesh> withJunk = fixtures::Icosphere(3, 10, Vector3());
  // Two degenerate triangles, each repeating a corner, tacked onto a closed sphere.
  withJunk->InsertTriangle(0, 0, 1);
  withJunk->InsertTriangle(5, 6, 6);
  std::unique_ptr<TriMesh> doubled = fixtures::Icosphere(3, 10, Vector3());
  {
    int c[3];
    doubled->GetTriangleVertexIds(7, c);
    // The corners are rotated by one, which gives the same triangle with the same winding a second
    // time.
    doubled->InsertTriangle(c[1], c[2], c[0]);  // a triangle again, same winding
  }

  // A closed sphere plus a small separate cube. At x = 11 the cube sits just off the radius-10
  // surface and is dropped; at x = 100 it is kept as a second part.
  auto sphereAndSpeck = [](const Vector3& at) {
    std::unique_ptr<TriMesh> m = fixtures::Icosphere(3, 10, Vector3());
    fixtures::AppendMesh(m.get(), *Shifted(fixtures::Cube(0.3), at));
    return m;
  };
  std::unique_ptr<TriMesh> farSpeck = sphereAndSpeck(Vector3(100, 0, 0));
  std::unique_ptr<TriMesh> farSpeckCopy = sphereAndSpeck(Vector3(100, 0, 0));

  struct Case {
    const char* name;
    std::unique_ptr<TriMesh> mesh;
    bool changes;
    int splitVertices;
    int droppedParts;
    int parts;
    const TriMesh* expected;  // the exact result, when known
  };
  Case cases[] = {
      // The cubes touch along one edge: the first pairing around it (across the empty
      // wedges) joins them into one fan at both ends, so the other pairing takes over.
      {"two cubes sharing an edge", twoCubes(Vector3(2, 2, 0)), true, 2, 0, 2, nullptr},
      {"two cubes sharing a vertex (bow-tie)", twoCubes(Vector3(2, 2, 2)), true, 1, 0, 2, nullptr},
      {"tiny closed bubble on a sphere's edge", SphereWithBubble(false), true, 2, 1, 1, sphere.get()},
      {"flat fin of two coincident triangles on an edge", SphereWithBubble(true), true, 0, 0, 1,
       sphere.get()},
      {"triangles with a repeated corner", std::move(withJunk), true, 0, 0, 1, sphere.get()},
      {"a triangle repeated with the same winding", std::move(doubled), true, 0, 0, 1, sphere.get()},
      {"a closed manifold mesh", fixtures::Icosphere(3, 10, Vector3()), false, 0, 0, 1,
       sphere.get()},
      {"a tiny separate bubble just off the surface", sphereAndSpeck(Vector3(11, 0, 0)), true, 0,
       1, 1, sphere.get()},
      {"a tiny separate object far from the surface", std::move(farSpeck), false, 0, 0, 2,
       farSpeckCopy.get()},
  };
  // For each case the test checks whether the mesh changed and how many vertices were split and
  // parts dropped. It then checks that the result has no non-manifold edges or holes, has the
  // expected part count and, where given, equals the expected mesh exactly.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RIR::detail::ManifoldRepair report;
    EXPECT_EQ(RIR::detail::MakeEdgeManifold(c.mesh.get(), &report), c.changes);
    EXPECT_EQ(report.splitVertices, c.splitVertices);
    EXPECT_EQ(report.droppedParts, c.droppedParts);
    const fixtures::MeshTally tally = fixtures::TallyMesh(*c.mesh);
    EXPECT_EQ(tally.nonManifoldEdges, 0);
    EXPECT_EQ(tally.holes, 0);
    EXPECT_EQ(tally.parts, c.parts);
    // -2 shows whether the manifold check wrote the value; it is printed on failure.
    int bad = -2;
    EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(c.mesh.get(), &bad)) << bad;
    if (c.expected != nullptr) {
      EXPECT_TRUE(SameMesh(*c.mesh, *c.expected));
    }
  }
}

TEST(ReconstructMesh, BubbleOnThePoissonSurfaceOpensNoHole) {
  // The closed surface the cut starts from carries a tiny bubble on one edge; the cloud
  // covers the whole sphere, so nothing may be cut.
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(3000, 10, Vector3());
  for (double ratio : {0.01, 1.0}) {
    auto closeMesh = [](const RIR::IPointCloud*, int) { return SphereWithBubble(false).release(); };
    TriMesh out;
    ASSERT_EQ(RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, 4.0, true, nullptr, nullptr, ratio), 0);
    const fixtures::MeshTally tally = fixtures::TallyMesh(out);
    EXPECT_EQ(tally.holes, 0) << ratio;
    EXPECT_EQ(tally.parts, 1) << ratio;
    EXPECT_EQ(out.GetTriangleCount(), fixtures::Icosphere(3, 10, Vector3())->GetTriangleCount());
  }
}

namespace {

// Sums, over all triangles, half the length of the cross product of the two edges from the first
// corner.
double Area(const TriMesh& mesh) {
  double area = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int c[3];
    mesh.GetTriangleVertexIds(t, c);
    const Vector3 p = mesh.GetVertexCoord(c[0]);
    area += (mesh.GetVertexCoord(c[1]) - p).CrossProduct(mesh.GetVertexCoord(c[2]) - p).Length() / 2;
  }
  return area;
}

// A noisy cloud over the whole object, meshed as the engine's fixed-quality caller does (fill
// holes, ratio 0.01): the Poisson surface has edges in three or more triangles (tiny
// bubbles), each of which used to open a hole in the cut result. 15 000 points at depth 7
// with noise of 0.5 % of the box diagonal along the normal: per cell of the solve the density
// and noise of 60 000 points at depth 8 with 0.25 %, where the fault showed, at a quarter of
// the cost.
void ExpectWholeSurface(fixtures::NoisyShape shape, double trueArea) {
  std::unique_ptr<PointCloud> cloud = fixtures::NoisyScan(shape, 15000, 0.005, 5);
  fixtures::MeshTally poisson;
  // Tallies the raw Poisson surface before ReconstructWith cuts it, so the test can show that the
  // fixture really has the fault.
  auto closeMesh = [&poisson](const RIR::IPointCloud* points, int depth) {
    TriMesh* m = SPR::PoissonReconstructionWrapper::ReconstructCloseMesh(points, depth);
    poisson = fixtures::TallyMesh(*m);
    return m;
  };
  TriMesh out;
  // Uses hole filling with ratio 0.01, as the fixed-quality caller does. The result must be a
  // single closed, edge-manifold part.
  ASSERT_EQ(RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, 3.0, true, nullptr, nullptr, 0.01), 0);
  EXPECT_GT(poisson.nonManifoldEdges, 0);  // the fixture shows the fault
  EXPECT_GT(poisson.parts, 1);
  const fixtures::MeshTally tally = fixtures::TallyMesh(out);
  EXPECT_EQ(tally.holes, 0);
  EXPECT_EQ(tally.parts, 1);
  EXPECT_EQ(tally.nonManifoldEdges, 0);
  EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(&out, nullptr));
  // Nothing of the sampled surface went with the bubbles.
  EXPECT_GT(Area(out), 0.97 * trueArea);
}

}  // namespace

TEST(ReconstructMesh, DenseNoisySphereComesBackWholeWithoutHoles) {
  // Area of the radius-50 sphere: 4π · 2500 ≈ 31 416.
  ExpectWholeSurface(fixtures::NoisyShape::kSphere, 4 * fixtures::kPi * 50 * 50);
}

TEST(ReconstructMesh, DenseNoisyCrateComesBackWholeWithoutHoles) {
  // Surface of an 80 × 60 × 40 box: 2 · (4800 + 3200 + 2400) = 20 800.
  ExpectWholeSurface(fixtures::NoisyShape::kCrate, 2 * (80 * 60 + 80 * 40 + 60 * 40));
}
