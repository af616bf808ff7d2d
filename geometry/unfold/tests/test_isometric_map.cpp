/*
 * Tests the symmetric Dirichlet energy, the isometric optimiser OptimizeIsometricInternal, and the
 * full map UnfoldMesh::IsometricMap with its chart form IsometricMapInternal. For a layout that
 * copies a triangle exactly the energy is 4, and larger otherwise, so the tests measure how close
 * a layout comes by how near its energy is to 4. The optimiser is started from hand-made layouts
 * or from Map2DiscInternal, and must never raise the energy. Failures are checked by return code
 * (-2 refused, -3 exception) and by the log lines, including their order when one stage reports
 * after another. ThrowingMesh drives the exception path by throwing on every coordinate read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/testsupport/LogCapture.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/UnfoldInternal.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace RIR::detail;
using namespace unfold_test;

namespace {

// Legs of length 1 on the x and y axes, so the uv layout {0,0, 1,0, 0,1} is an exact isometric
// copy.
void MakeRightTriangle(TriMesh& tri) {
  tri.InsertVertex(Vector3(0, 0, 0));
  tri.InsertVertex(Vector3(1, 0, 0));
  tri.InsertVertex(Vector3(0, 1, 0));
  tri.InsertTriangle(0, 1, 2);
}

// The energy of the layout scaled to the chart's area: the unit-square normalisation scales
// by the box of a layout that may end up turned, which is not a distortion of its own.
double AreaMatchedEnergy(const ITriMesh& mesh, std::vector<double> uv) {
  double area3d = 0, areaUv = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    Vector3 p0 = mesh.GetVertexCoord(ids[0]);
    area3d +=
        0.5 *
        (mesh.GetVertexCoord(ids[1]) - p0).CrossProduct(mesh.GetVertexCoord(ids[2]) - p0).Length();
    // SignedArea is positive for this counter-clockwise order; a flipped triangle would subtract
    // from the total.
    areaUv += SignedArea(uv, ids[0], ids[1], ids[2]);
  }
  // Scaling every coordinate by k scales the area by k squared; for example a layout of a quarter
  // of the 3D area gets k = 2, bringing the total to match.
  const double k = std::sqrt(area3d / areaUv);
  for (double& x : uv) x *= k;
  return ComputeSymmetricDirichletEnergy(&mesh, uv);
}

// Every coordinate read throws, so any code path that touches the geometry raises an exception for
// the map to catch.
class ThrowingMesh : public TriMesh {
 public:
  Vector3 GetVertexCoord(int) const override { throw std::runtime_error("coordinate lost"); }
};

}  // namespace

TEST(UnfoldIsometricEnergy, IsometricTriangleIsFourAndEveryTryIsRejected) {
  TriMesh tri;
  MakeRightTriangle(tri);
  std::vector<double> uv = {0, 0, 1, 0, 0, 1};
  // With both singular values 1 the energy is 1 + 1 + 1 + 1 = 4.
  EXPECT_NEAR(ComputeSymmetricDirichletEnergy(&tri, uv), 4.0, 1e-12);
  const std::vector<double> before = uv;
  // Already at the minimum, five iterations find no step that lowers the energy and leave uv
  // unchanged bit for bit.
  ASSERT_EQ(OptimizeIsometricInternal(&tri, &uv, 5, nullptr, false), 0);
  EXPECT_EQ(uv, before);
}

TEST(UnfoldIsometricEnergy, DoubledTriangleIsAcceptedAtTheFullStep) {
  TriMesh tri;
  MakeRightTriangle(tri);
  std::vector<double> uv = {0, 0, 2, 0, 0, 2, 42};  // a trailing value rides along
  // Both singular values are 2: 4 + 4 + 1/4 + 1/4 = 8.5.
  EXPECT_NEAR(ComputeSymmetricDirichletEnergy(&tri, uv), 8.5, 1e-12);
  ASSERT_EQ(OptimizeIsometricInternal(&tri, &uv, 1, nullptr, false), 0);
  // One full step reaches the isometry (deltaRatio (8.5 - 4) / 4 = 1.125).
  EXPECT_NEAR(ComputeSymmetricDirichletEnergy(&tri, uv), 4.0, 1e-9);
  const std::vector<double> afterOne = uv;
  // Ten more iterations from the minimum change nothing.
  ASSERT_EQ(OptimizeIsometricInternal(&tri, &uv, 10, nullptr, false), 0);
  EXPECT_EQ(uv, afterOne);
  // The first corner stays exactly at the origin while the other two shrink back to 1 on their
  // axes.
  EXPECT_EQ(uv[0], 0.0);
  EXPECT_EQ(uv[1], 0.0);
  EXPECT_EQ(uv[6], 42.0);
  EXPECT_NEAR(uv[2], 1.0, 1e-9);
  EXPECT_NEAR(uv[5], 1.0, 1e-9);
}

TEST(UnfoldIsometricEnergy, ZeroAreaTriangleIsRestored) {
  TriMesh tri;
  MakeRightTriangle(tri);
  // The third corner lies on the line through the first two, so the triangle has zero area and the
  // energy blows up past 1e10.
  std::vector<double> uv = {0, 0, 1, 0, 2, 0};
  EXPECT_GT(ComputeSymmetricDirichletEnergy(&tri, uv), 1e10);
  ASSERT_EQ(OptimizeIsometricInternal(&tri, &uv, 3, nullptr, false), 0);
  EXPECT_LT(ComputeSymmetricDirichletEnergy(&tri, uv), 4.01);
  // The restored triangle must be unflipped with area near the isometric 0.5, not merely nonzero.
  EXPECT_GT(SignedArea(uv, 0, 1, 2), 0.4);
}

TEST(UnfoldIsometricOptimisation, HeldVertexStaysAndEnergyNeverRises) {
  TriMesh grid;
  MakeGrid(grid, 6, 1.0, [](double x, double y) { return 0.4 * x * x - 0.3 * y * y; });
  std::vector<double> uv;
  // The disc map gives a starting layout without flips for the optimiser to improve.
  ASSERT_EQ(Map2DiscInternal(&grid, 100, &uv, false), 0);
  int tri0[3];
  grid.GetTriangleVertexIds(0, tri0);
  const double u0 = uv[2 * tri0[0]], v0 = uv[2 * tri0[0] + 1];
  double energy = ComputeSymmetricDirichletEnergy(&grid, uv);
  for (int round = 0; round < 6; ++round) {
    // The last argument alternates false and true across rounds, so both settings must keep the
    // held vertex fixed and the energy from rising.
    ASSERT_EQ(OptimizeIsometricInternal(&grid, &uv, 1, nullptr, round % 2 == 1), 0);
    double next = ComputeSymmetricDirichletEnergy(&grid, uv);
    EXPECT_LE(next, energy) << round;
    energy = next;
    EXPECT_EQ(uv[2 * tri0[0]], u0);
    EXPECT_EQ(uv[2 * tri0[0] + 1], v0);
  }
  // Six single steps must bring the grid close to the isometric value of 4.
  EXPECT_LT(energy, 4.2);
  EXPECT_EQ(CountFlipped(grid, uv), 0);
}

TEST(UnfoldIsometricOptimisation, RefusedInputs) {
  TriMesh tri;
  MakeRightTriangle(tri);
  std::vector<double> uv = {0, 0, 1, 0, 0, 1};
  LogCapture log;
  EXPECT_EQ(OptimizeIsometricInternal(nullptr, &uv, 1, nullptr, false), -2);
  EXPECT_EQ(OptimizeIsometricInternal(&tri, &uv, 0, nullptr, false), -2);
  TriMesh two;
  two.InsertVertex(Vector3(0, 0, 0));
  two.InsertVertex(Vector3(1, 0, 0));
  // Two vertices and no triangle: the count check refuses it and logs both counts.
  EXPECT_EQ(OptimizeIsometricInternal(&two, &uv, 1, nullptr, false), -2);
  const std::string text = log.Text();
  EXPECT_NE(text.find("UnfoldMesh::Optimize2Isometric invalid input parameters"),
            std::string::npos);
  EXPECT_NE(text.find("UnfoldMesh::Optimize2Isometric invalid iterationCount: 0"),
            std::string::npos);
  EXPECT_NE(text.find("UnfoldMesh::Optimize2Isometric invalid vertexCount: 2 triangleCount: 0"),
            std::string::npos);
}

TEST(UnfoldIsometricMap, HalfCylinderUnrollsIntoTheUnitSquare) {
  // Unrolled, the strip is 1 long and 0.5 high.
  TriMesh strip;
  // Half a turn at radius 1/π has arc length π x 1/π = 1, giving the strip its length of 1.
  MakeTube(strip, 24, 8, 1.0 / RIR_PI, 0.5, RIR_PI);
  std::vector<double> uv;
  ASSERT_EQ(UnfoldMesh::IsometricMap(&strip, &uv, 10), 0);
  ASSERT_EQ(uv.size(), 2u * strip.GetVertexCount());
  // The map's output is scaled to the unit square, so the energy is compared only after matching
  // the area.
  EXPECT_LT(AreaMatchedEnergy(strip, uv), 4.05);
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (size_t i = 0; i < uv.size(); ++i) {
    EXPECT_GE(uv[i], -1e-12);
    EXPECT_LE(uv[i], 1.0 + 1e-12);
    lo[i % 2] = std::min(lo[i % 2], uv[i]);
    hi[i % 2] = std::max(hi[i % 2], uv[i]);
  }
  // The normalisation scales the longer side of the box, here the length of 1, to exactly 1.
  EXPECT_NEAR(std::max(hi[0] - lo[0], hi[1] - lo[1]), 1.0, 1e-12);
  EXPECT_EQ(CountFlipped(strip, uv), 0);
  // The chart path (no relaxation of the chart's own positions) gives the same quality.
  std::vector<double> chartUv;
  ASSERT_EQ(IsometricMapInternal(&strip, &chartUv, 10, false), 0);
  EXPECT_LT(AreaMatchedEnergy(strip, chartUv), 4.05);
}

TEST(UnfoldIsometricMap, FailuresAndTheirLines) {
  {
    TriMesh tetra;
    MakeTetrahedron(tetra);
    LogCapture log;
    std::vector<double> uv;
    // A closed tetrahedron has no boundary for the disc map; that stage logs first and
    // IsometricMapInternal then reports its -2.
    EXPECT_EQ(UnfoldMesh::IsometricMap(&tetra, &uv, 10), -2);
    const std::string text = log.Text();
    size_t first = text.find("Map2DiscInternal: there is no boundary ");
    size_t second = text.find("IsometricMapInternal MVCMap2Disc failed -2");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
  }
  {
    TriMesh two;
    two.InsertVertex(Vector3(0, 0, 0));
    two.InsertVertex(Vector3(1, 0, 0));
    LogCapture log;
    std::vector<double> uv;
    EXPECT_EQ(UnfoldMesh::IsometricMap(&two, &uv, 10), -2);
    EXPECT_NE(log.Text().find("IsometricMapInternal invalid vertexCount: 2 triangleCount: 0"),
              std::string::npos);
    // The vertex count is checked before the disc map runs, so no line from Map2DiscInternal
    // appears.
    EXPECT_EQ(log.Text().find("Map2DiscInternal"), std::string::npos);
  }
  {
    TriMesh fan;
    MakeFan(fan, 6);
    LogCapture log;
    std::vector<double> uv;
    // The disc map succeeds, then the optimiser refuses zero iterations; the failure passes up as
    // -2.
    EXPECT_EQ(UnfoldMesh::IsometricMap(&fan, &uv, 0), -2);
    EXPECT_NE(log.Text().find("UnfoldMesh::Optimize2Isometric invalid iterationCount: 0"),
              std::string::npos);
    EXPECT_NE(log.Text().find("IsometricMapInternal: failed -2"), std::string::npos);
    // A fan of 6 has a centre and 6 rim vertices: 2 x 7 = 14 values.
    EXPECT_EQ(uv.size(), 14u);  // the relaxed disc is left behind
  }
  {
    ThrowingMesh bad;
    MakeFan(bad, 6);
    LogCapture log;
    std::vector<double> uv;
    // The throw from GetVertexCoord is caught inside and turned into -3 with its message logged.
    EXPECT_EQ(UnfoldMesh::IsometricMap(&bad, &uv, 10), -3);
    EXPECT_NE(log.Text().find("IsometricMapInternal: exception: coordinate lost"),
              std::string::npos);
  }
  {
    LogCapture log;
    std::vector<double> uv;
    EXPECT_EQ(UnfoldMesh::IsometricMap(nullptr, &uv, 10), -2);
    EXPECT_NE(log.Text().find("IsometricMapInternal invalid input parameters, triMesh == NULL || "
                              "texCoords == NULL"),
              std::string::npos);
  }
}
