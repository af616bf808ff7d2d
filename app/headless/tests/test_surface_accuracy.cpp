#include <gtest/gtest.h>

#include <cmath>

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
