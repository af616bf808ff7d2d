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
#include "geometry/foundation/tests/test_log_capture.h"
#include "geometry/reconstruct/PoissonReconstructionWrapper.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "geometry/reconstruct/detail/ReconstructMeshInternal.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"

using RIR::PointCloud;
using RIR::ReconstructMesh;
using RIR::TriMesh;
using RIR::Vector3;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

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
  EXPECT_EQ(tree.FindKNN(&vertices, nullptr, 1, nullptr, d.data()), 0);
  double worst = 0;
  for (double v : d) worst = std::max(worst, std::sqrt(v));
  return worst;
}

}  // namespace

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
    EXPECT_EQ(text, std::string(c.line) + "\n") << c.name;
  }
  EXPECT_FALSE(solved);
  EXPECT_EQ(out.GetVertexCount(), 1);
  EXPECT_EQ(field, std::vector<double>{7.0});

  // Exactly three points pass; the range ends are valid.
  PointCloud three(true, false, false);
  for (int i = 0; i < 3; ++i) three.InsertPoint(Vector3(i, i * i, 0), Vector3(0, 0, 1));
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
  EXPECT_DOUBLE_EQ(RIR::detail::PoissonDepthOfQuality(4.5).extraScale, 1.8);
}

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
  EXPECT_THROW(composite.GetPointCoord(4), std::out_of_range);
  EXPECT_THROW(composite.GetPointNormal(4), std::out_of_range);

  // Quality 4.5: depth 9 on the cloud plus c + 1.8 (max - c), normal (1, 0, 0).
  int depth = 0;
  std::vector<Vector3> seen, seenNormals;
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
  const Vector3 c(1, 2, 0), max(3, 4, 2);
  const Vector3 expected = c + (max - c) * 1.8;
  EXPECT_NEAR(seen[3].Distance(expected), 0, 1e-12);
  EXPECT_EQ(seenNormals[3].x, 1);
  EXPECT_EQ(seenNormals[3].y, 0);
  // The whole-depth quality solves the cloud itself.
  seen.clear();
  EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, &base, &out, 4.0, true, nullptr, nullptr, 1.0), -3);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(seen.size(), 3u);
}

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

TEST(ReconstructMesh, SmallHoleStaysClosedUnderTheRatioAndOpensAtZero) {
  std::unique_ptr<PointCloud> cloud = fixtures::SphereWithoutCap(4000, 10, Vector3(1, 1, 1), 0.4);
  TriMesh out;
  ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, true, nullptr, nullptr, 0.5), 0);
  EXPECT_EQ(BoundaryLoops(out), 0);
  ASSERT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &out, 3.0, true, nullptr, nullptr, 0.0), 0);
  EXPECT_EQ(BoundaryLoops(out), 1);
  EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(&out, nullptr));
}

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
  auto closeMesh = [](const RIR::IPointCloud*, int) { return new TriMesh(); };
  EXPECT_EQ(RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, 4.0, true, nullptr, nullptr, 0.5), -3);
  EXPECT_EQ(log.Text(), "ReconstructMesh: invalid reconstructed mesh: vertexCount < 3 || faceCount < 1\n");
}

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
    EXPECT_EQ(ReconstructMesh::Reconstruct(cloud.get(), &mesh, 3.0, false, &bad, &untouched, 0.0), -2);
    EXPECT_EQ(mesh.GetVertexCount(), out.GetVertexCount());
    EXPECT_EQ(untouched, std::vector<double>{42.0});
    EXPECT_NE(log.Text().find("ReconstructMesh: pointFields.size() != pointCloud->GetPointCount() * fieldDimention\n"),
              std::string::npos);
  }
  // Size 0: an empty field and success.
  std::vector<double> none, emptied = {1, 2, 3};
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
  ASSERT_EQ(RIR::detail::ComputeVertexFields(&cloud, mesh.get(), &fields, &field), 0);
  ASSERT_EQ(field.size(), 2u * mesh->GetVertexCount());
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    EXPECT_DOUBLE_EQ(field[2 * v], 3.0);
    EXPECT_DOUBLE_EQ(field[2 * v + 1], 30.0);
  }
}
