#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/headless/SurfaceAccuracy.h"
#include "geometry/foundation/PointCloud.h"

namespace {

// A wavy height field (no symmetry an alignment could slide along), mm.
double Height(double x, double y) { return 5 * std::sin(x / 9.0) * std::cos(y / 13.0) + 0.02 * x; }

RIR::Vector3 Normal(double x, double y) {
  const double dx = 5 / 9.0 * std::cos(x / 9.0) * std::cos(y / 13.0) + 0.02;
  const double dy = -5 / 13.0 * std::sin(x / 9.0) * std::sin(y / 13.0);
  RIR::Vector3 n(-dx, -dy, 1);
  return n * (1.0 / n.Length());
}

// True samples every 0.5 mm over [0, size) x [0, size).
RIR::PointCloud Surface(double size) {
  RIR::PointCloud cloud(true, false, false);
  for (double y = 0; y < size; y += 0.5)
    for (double x = 0; x < size; x += 0.5) cloud.InsertPoint(RIR::Vector3(x, y, Height(x, y)), Normal(x, y));
  return cloud;
}

// The field meshed every millimetre over [0, width) x [0, size), lifted by `lift` along z.
MeshData Mesh(double width, double size, double lift) {
  MeshData mesh;
  const int nx = static_cast<int>(width) + 1, ny = static_cast<int>(size) + 1;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) mesh.vertices.emplace_back(i, j, Height(i, j) + lift);
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      const int a = j * nx + i;
      mesh.triangles.insert(mesh.triangles.end(), {a, a + 1, a + nx, a + 1, a + nx + 1, a + nx});
    }
  return mesh;
}

// The field meshed every millimetre over [0, width) x [0, size), moved `offset` along its
// normal; beyond x = width, when `plateHeight` is given, a flat plate at that height closes
// the rest of [0, size) x [0, size) as a mesher closes a part no view saw.
MeshData OffsetMesh(double width, double size, double offset, double plateHeight = -1) {
  MeshData mesh;
  const int nx = static_cast<int>(width) + 1, ny = static_cast<int>(size) + 1;
  auto grid = [&mesh](int nx, int ny, const std::function<RIR::Vector3(int, int)>& at) {
    const int base = static_cast<int>(mesh.vertices.size());
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) mesh.vertices.push_back(at(i, j));
    for (int j = 0; j + 1 < ny; ++j)
      for (int i = 0; i + 1 < nx; ++i) {
        const int a = base + j * nx + i;
        mesh.triangles.insert(mesh.triangles.end(), {a, a + 1, a + nx, a + 1, a + nx + 1, a + nx});
      }
  };
  grid(nx, ny, [offset](int i, int j) { return RIR::Vector3(i, j, Height(i, j)) + Normal(i, j) * offset; });
  if (plateHeight > 0) {
    const int x0 = nx - 1, px = static_cast<int>(size) - x0 + 1;
    grid(px, ny, [x0, plateHeight](int i, int j) { return RIR::Vector3(x0 + i, j, plateHeight); });
  }
  return mesh;
}

RIR::Matrix4x4 Identity() {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  return m;
}

TEST(SurfaceAccuracy, DistancesAndCoverageOfAPlacedMesh) {
  const RIR::PointCloud surface = Surface(80);
  struct Case {
    double width, lift;
    double mean, coverage;  // expected
  } cases[] = {
      {79.5, 0.3, 0.28, 1.0},   // a lifted copy: every sample within 1 mm
      {79.5, 1.6, 1.55, 0.0},   // lifted too far: nothing covered
      {39.5, 0.0, 0.0, 0.5},    // half the field meshed
  };
  for (const Case& c : cases) {
    const SurfaceAccuracy a = ScoreMesh(Mesh(c.width, 79, c.lift), Identity(), surface, false);
    ASSERT_TRUE(a.valid);
    EXPECT_NEAR(a.mean, c.mean, 0.06) << c.lift;
    EXPECT_NEAR(a.rms, c.mean, 0.08) << c.lift;
    EXPECT_LE(a.mean, a.p95 + 1e-9);
    EXPECT_NEAR(a.coverage, c.coverage, 0.03) << c.width << " " << c.lift;
    EXPECT_EQ(a.correctionDeg, 0.0);
  }
  EXPECT_FALSE(ScoreMesh(MeshData(), Identity(), surface, false).valid);
}

// The mesh scored by its vertices and by uniform samples of its area, against a true surface
// the path saw over x < seenWidth and an object (the whole field) beyond it. A flat plate
// closing the unseen half counts as closure (no registered point near it) and lies far
// from the object; the part the scan saw keeps its small distances.
TEST(SurfaceAccuracy, AreaFiguresClosureAndObjectCoverage) {
  constexpr double kSize = 80;
  // The object: uniform samples of the whole field; the path saw the half x < 40.
  MeshData field = Mesh(kSize - 1, kSize - 1, 0);
  std::vector<RIR::Vector3> points, normals;
  SampleMeshArea(field, 60000, 3, points, normals);
  RIR::PointCloud object(true, false, false);
  ScoreExtras extras;
  for (size_t i = 0; i < points.size(); ++i) {
    object.InsertPoint(points[i], Normal(points[i].x, points[i].y));
    extras.objectSeen.push_back(points[i].x < 40);
  }
  extras.object = &object;
  extras.areaSamples = 50000;
  RIR::PointCloud seenSurface(true, false, false);
  for (double y = 0; y < kSize; y += 0.5)
    for (double x = 0; x < 40; x += 0.5) seenSurface.InsertPoint(RIR::Vector3(x, y, Height(x, y)), Normal(x, y));

  struct Case {
    const char* name;
    double width, offset, plate;
    // expected: area mean and p95 over what the scan saw; shares of area beyond 1 and 10 mm
    // (all of it); closure; object coverage of the seen part and of the whole.
    double mean, p95, over1, over10, closure, objectCoverage, objectWhole;
  } cases[] = {
      {"equal to the truth", 39, 0.0, -1, 0.0, 0.05, 0.0, 0.0, 0.0, 1.0, 0.5},
      {"half a millimetre off", 39, 0.5, -1, 0.5, 0.55, 0.0, 0.0, 0.0, 1.0, 0.5},
      {"a millimetre and a half off", 39, 1.5, -1, 1.5, 1.55, 1.0, 0.0, 0.0, 0.0, 0.0},
      {"a flat closure over the unseen half", 39, 0.0, 20, 0.0, 0.05, 0.49, 0.49, 0.49, 1.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshData mesh = OffsetMesh(c.width, kSize - 1, c.offset, c.plate);
    // The scan registered points where it looked: the mesh over the seen half.
    const size_t fieldVertices = (static_cast<size_t>(c.width) + 1) * static_cast<size_t>(kSize);
    extras.registered.assign(mesh.vertices.begin(), mesh.vertices.begin() + fieldVertices);
    const SurfaceAccuracy a = ScoreMesh(mesh, Identity(), seenSurface, false, extras);
    ASSERT_TRUE(a.valid);
    EXPECT_NEAR(a.byAreaSeen.mean, c.mean, 0.03);
    EXPECT_LE(a.byAreaSeen.p95, c.p95);
    EXPECT_NEAR(a.byArea.over1mm, c.over1, 0.03);
    EXPECT_NEAR(a.byArea.over10mm, c.over10, 0.03);
    EXPECT_NEAR(a.closure, c.closure, 0.03);
    EXPECT_NEAR(a.objectSeen, 0.5, 0.02);
    EXPECT_NEAR(a.objectCoverage, c.objectCoverage, 0.03);
    EXPECT_NEAR(a.objectCoverageWhole, c.objectWhole, 0.03);
    // The vertices agree with the area where the mesh is even.
    if (c.plate < 0) {
      EXPECT_NEAR(a.byVertex.mean, a.byArea.mean, 0.03);
    }
    EXPECT_EQ(a.byVertex.mean, a.mean);
    EXPECT_LE(a.byArea.p95, a.byArea.p99);
  }

  // A mesh reaching 19 mm past the end of all truth, along the field's own slope: the tangent
  // plane of the last sample would call it on the surface; it lies as far off as it reaches.
  const MeshData beyond = OffsetMesh(39, 98, 0.0);
  extras.registered = beyond.vertices;
  const SurfaceAccuracy a = ScoreMesh(beyond, Identity(), seenSurface, false, extras);
  ASSERT_TRUE(a.valid);
  EXPECT_NEAR(a.byArea.over1mm, 17.5 / 98, 0.02);
  EXPECT_NEAR(a.byArea.over10mm, 8.5 / 98, 0.02);
  EXPECT_EQ(a.closure, 0.0);
}

// A misplaced mesh (1.5 degrees and a millimetre off): the ICP finds it again and reports
// the correction it made.
TEST(SurfaceAccuracy, IcpAbsorbsAMisplacementAndReportsIt) {
  const RIR::PointCloud surface = Surface(80);
  const MeshData mesh = Mesh(79.5, 79, 0.0);
  RIR::Matrix4x4 misplaced = Identity();
  const double a = 1.5 * M_PI / 180;
  misplaced.SetValue(0, 0, std::cos(a));
  misplaced.SetValue(0, 1, -std::sin(a));
  misplaced.SetValue(1, 0, std::sin(a));
  misplaced.SetValue(1, 1, std::cos(a));
  misplaced.SetValue(0, 3, 0.7);
  misplaced.SetValue(2, 3, 0.7);

  const SurfaceAccuracy off = ScoreMesh(mesh, misplaced, surface, false);
  const SurfaceAccuracy aligned = ScoreMesh(mesh, misplaced, surface, true);
  ASSERT_TRUE(aligned.valid);
  EXPECT_GT(off.mean, 0.4);
  EXPECT_LT(aligned.mean, 0.05);
  EXPECT_GT(aligned.coverage, 0.97);
  EXPECT_NEAR(aligned.correctionDeg, 1.5, 0.2);
  EXPECT_GT(aligned.correctionMm, 0.5);
  EXPECT_GT(aligned.icpOverlap, 0.5);
}

}  // namespace
