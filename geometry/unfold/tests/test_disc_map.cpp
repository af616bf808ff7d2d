#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/UnfoldInternal.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace RIR::detail;
using namespace unfold_test;

namespace {

std::vector<int> OnlyLoop(const ITriMesh& mesh) {
  std::vector<std::vector<int>> loops;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &loops), 0);
  EXPECT_EQ(loops.size(), 1u);
  return loops.empty() ? std::vector<int>() : loops[0];
}

double Snap(double x) { return RirRound(x / 1e-10) * 1e-10; }

}  // namespace

TEST(UnfoldConvexBoundaryMap, AllPinnedTriangleKeepsThePinsWithoutASolve) {
  TriMesh tri;
  tri.InsertVertex(Vector3(0, 0, 0));
  tri.InsertVertex(Vector3(1, 0, 0));
  tri.InsertVertex(Vector3(0, 1, 0));
  tri.InsertTriangle(0, 1, 2);
  std::vector<double> uv(11, 7.0);
  ASSERT_EQ(Map2ConvexBoundary(&tri, {}, {2, 0, 1}, {0.5, 0.5, 0.1, 0.2, 0.3, 0.4}, &uv), 0);
  EXPECT_EQ(uv, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.5}));
}

TEST(UnfoldConvexBoundaryMap, RegularFanCentreLandsAtTheCentre) {
  for (int n : {4, 6}) {
    TriMesh fan;
    MakeFan(fan, n, 2.5);
    std::vector<int> rim;
    std::vector<double> pins;
    for (int i = 0; i < n; ++i) {
      rim.push_back(1 + i);
      double a = 2.0 * RIR_PI * i / n;
      pins.push_back(std::cos(a));
      pins.push_back(std::sin(a));
    }
    std::vector<double> uv(1, 0.0);
    ASSERT_EQ(Map2ConvexBoundary(&fan, {}, rim, pins, &uv), 0) << n;
    ASSERT_EQ(uv.size(), 2u * (n + 1));
    EXPECT_NEAR(uv[0], 0.0, 1e-12) << n;
    EXPECT_NEAR(uv[1], 0.0, 1e-12) << n;
  }
}

TEST(UnfoldConvexBoundaryMap, ShortEdgeGivesUniformWeights) {
  // The centre sits almost on rim vertex 1, far below a hundredth of the mean edge length,
  // so it takes the plain mean of its neighbours instead of being pulled towards vertex 1.
  TriMesh fan;
  MakeFan(fan, 6);
  fan.SetVertexCoord(0, Vector3(1 - 1e-6, 0, 0));
  std::vector<int> rim = {1, 2, 3, 4, 5, 6};
  std::vector<double> pins = {0, 0, 4, 0, 4, 2, 2, 4, 0, 6, -1, 3};
  std::vector<double> uv;
  ASSERT_EQ(Map2ConvexBoundary(&fan, {}, rim, pins, &uv), 0);
  EXPECT_NEAR(uv[0], 9.0 / 6, 1e-12);
  EXPECT_NEAR(uv[1], 15.0 / 6, 1e-12);
  // The same fan with positions passed in place of the mesh's: mean-value centre again.
  std::vector<Vector3> regular;
  TriMesh reference;
  MakeFan(reference, 6);
  for (int i = 0; i < 7; ++i) regular.push_back(reference.GetVertexCoord(i));
  std::vector<double> pinsCircle;
  for (int i = 0; i < 6; ++i) {
    pinsCircle.push_back(std::cos(RIR_PI * i / 3));
    pinsCircle.push_back(std::sin(RIR_PI * i / 3));
  }
  ASSERT_EQ(Map2ConvexBoundary(&fan, regular, rim, pinsCircle, &uv), 0);
  EXPECT_NEAR(uv[0], 0.0, 1e-12);
  EXPECT_NEAR(uv[1], 0.0, 1e-12);
}

TEST(UnfoldVirtualDisc, RingCountBelowOneIsRefusedUntouched) {
  TriMesh fan;
  MakeFan(fan, 6);
  for (int rings : {0, -1}) {
    LogCapture log;
    std::vector<double> uv = {1, 2, 3};
    EXPECT_EQ(Map2VirtualDisc(&fan, {}, rings, {1, 2, 3, 4, 5, 6}, &uv), -2);
    EXPECT_EQ(uv, (std::vector<double>{1, 2, 3}));
    EXPECT_NE(
        log.Text().find("Map2VirtualDisc: invalid virtualBoundarySize " + std::to_string(rings)),
        std::string::npos);
  }
}

TEST(UnfoldVirtualDisc, OneRingHexagonFanIsSymmetric) {
  TriMesh fan;
  MakeFan(fan, 6);
  std::vector<double> uv(40, 3.0);
  ASSERT_EQ(Map2VirtualDisc(&fan, {}, 1, OnlyLoop(fan), &uv), 0);
  ASSERT_EQ(uv.size(), 14u);
  EXPECT_NEAR(uv[0], 0.0, 1e-9);
  EXPECT_NEAR(uv[1], 0.0, 1e-9);
  const double r1 = std::hypot(uv[2], uv[3]);
  EXPECT_LT(r1, 1.0);
  EXPECT_GT(r1, 0.1);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(std::hypot(uv[2 * i], uv[2 * i + 1]), r1, 1e-9) << i;
  EXPECT_EQ(CountFlipped(fan, uv), 0);
}

TEST(UnfoldVirtualDisc, GridDiscStaysCounterClockwiseForAnyRingCount) {
  TriMesh grid;
  MakeGrid(grid, 8, 1.0, [](double x, double y) { return 0.3 * std::sin(3 * x) * y; });
  const std::vector<int> rim = OnlyLoop(grid);
  for (int rings : {1, 3, 10}) {
    std::vector<double> uv;
    ASSERT_EQ(Map2VirtualDisc(&grid, {}, rings, rim, &uv), 0) << rings;
    ASSERT_EQ(uv.size(), 2u * grid.GetVertexCount());
    EXPECT_EQ(CountFlipped(grid, uv), 0) << rings;
    for (int t = 0; t < grid.GetTriangleCount(); ++t) {
      int ids[3];
      grid.GetTriangleVertexIds(t, ids);
      EXPECT_GT(SignedArea(uv, ids[0], ids[1], ids[2]), 0) << rings << " " << t;
    }
  }
}

TEST(UnfoldDiscMap, RefusedInputs) {
  TriMesh tetra;
  MakeTetrahedron(tetra);
  std::vector<double> uv;
  {
    LogCapture log;
    EXPECT_EQ(UnfoldMesh::Map2Disc(&tetra, 10, &uv), -2);
    EXPECT_NE(log.Text().find("Map2DiscInternal: there is no boundary "), std::string::npos);
  }
  {
    LogCapture log;
    EXPECT_EQ(UnfoldMesh::Map2Disc(&tetra, -1, &uv), -2);
    EXPECT_NE(log.Text().find("Map2DiscInternal: invalid maxVirtualBoundarySize -1"),
              std::string::npos);
    EXPECT_EQ(log.Text().find("there is no boundary"), std::string::npos);
  }
  {
    LogCapture log;
    EXPECT_EQ(UnfoldMesh::Map2Disc(nullptr, 0, &uv), -2);
    EXPECT_EQ(UnfoldMesh::Map2Disc(&tetra, 0, nullptr), -2);
    EXPECT_NE(
        log.Text().find("Map2DiscInternal: invalid input triMesh == NULL || texCoords == NULL"),
        std::string::npos);
  }
}

TEST(UnfoldDiscMap, RingCountIsBoundedByVerticesPerRimVertex) {
  EXPECT_EQ(VirtualRingCount(100, 1000, 40), 25);
  EXPECT_EQ(VirtualRingCount(100, 200, 150), 1);
  EXPECT_EQ(VirtualRingCount(10, 1000, 40), 10);
  EXPECT_EQ(VirtualRingCount(0, 1000, 40), 0);
}

TEST(UnfoldDiscMap, ZeroLengthRimIsRefused) {
  TriMesh fan;
  MakeFan(fan, 5);
  for (int v = 0; v < fan.GetVertexCount(); ++v) fan.SetVertexCoord(v, Vector3(1, 1, 1));
  LogCapture log;
  std::vector<double> uv = {4};
  EXPECT_EQ(Map2DiscInternal(&fan, 0, &uv, false), -2);
  EXPECT_NE(log.Text().find("Map2DiscInternal: invalid boundary length"), std::string::npos);
  EXPECT_EQ(uv, std::vector<double>{4});
}

TEST(UnfoldDiscMap, ConvexRimSitsOnTheCircleByArcLength) {
  TriMesh grid;
  MakeGrid(grid, 3, 1.0);
  const std::vector<int> rim = OnlyLoop(grid);
  std::vector<double> uv;
  ASSERT_EQ(Map2DiscInternal(&grid, 0, &uv, false), 0);
  ASSERT_EQ(uv.size(), 32u);
  // Twelve rim edges of equal length: rim vertex k at angle 2 pi (k + 1) / 12.
  for (size_t k = 0; k < rim.size(); ++k) {
    double theta = 2 * RIR_PI * (k + 1) / 12.0;
    EXPECT_NEAR(uv[2 * rim[k]], Snap(std::sin(theta)), 1e-12) << k;
    EXPECT_NEAR(uv[2 * rim[k] + 1], Snap(std::cos(theta)), 1e-12) << k;
  }
  EXPECT_DOUBLE_EQ(uv[2 * rim.back()], 0.0);
  EXPECT_DOUBLE_EQ(uv[2 * rim.back() + 1], 1.0);
  EXPECT_EQ(CountFlipped(grid, uv), 0);
}

TEST(UnfoldDiscMap, SliversAreRelaxedButTheRimIsMeasuredOnTheMesh) {
  // Interior vertex (1, 1) pulled almost onto the bottom rim: slivers there. The solver uses
  // relaxed positions, yet the rim angles follow the mesh's own arc lengths.
  TriMesh grid;
  MakeGrid(grid, 3, 3.0);
  grid.SetVertexCoord(5, Vector3(1.0, 1e-7, 0));
  const std::vector<int> rim = OnlyLoop(grid);
  double perimeter = 0;
  std::vector<double> arc;
  for (size_t k = 0; k < rim.size(); ++k) {
    perimeter +=
        grid.GetVertexCoord(rim[k]).Distance(grid.GetVertexCoord(rim[(k + 1) % rim.size()]));
    arc.push_back(perimeter);
  }
  const std::vector<Vector3> before = {grid.GetVertexCoord(5), grid.GetVertexCoord(1)};
  std::vector<Vector3> relaxed;
  ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(&grid, nullptr, 0.001, relaxed), 0);
  double rimMove = 0;
  for (int v : rim) rimMove = std::max(rimMove, relaxed[v].Distance(grid.GetVertexCoord(v)));
  EXPECT_GT(rimMove, 1e-3);  // the relaxation does move the rim
  std::vector<double> uv;
  ASSERT_EQ(UnfoldMesh::Map2Disc(&grid, 0, &uv), 0);
  for (size_t k = 0; k < rim.size(); ++k) {
    double theta = 2 * RIR_PI * arc[k] / perimeter;
    EXPECT_NEAR(uv[2 * rim[k]], Snap(std::sin(theta)), 1e-12) << k;
    EXPECT_NEAR(uv[2 * rim[k] + 1], Snap(std::cos(theta)), 1e-12) << k;
  }
  EXPECT_EQ(CountFlipped(grid, uv), 0);
  EXPECT_EQ(grid.GetVertexCoord(5), before[0]);
  EXPECT_EQ(grid.GetVertexCoord(1), before[1]);
}

TEST(UnfoldDiscMap, OpenCylinderTakesTheFirstLoopAndFillsTheOtherOnACopy) {
  TriMesh tube;
  MakeTube(tube, 12, 4, 1.0, 1.5);
  std::vector<std::vector<int>> loops;
  ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(&tube, nullptr, nullptr, &loops), 0);
  ASSERT_EQ(loops.size(), 2u);
  std::vector<double> uv;
  ASSERT_EQ(Map2DiscInternal(&tube, 0, &uv, false), 0);
  EXPECT_EQ(uv.size(), 2u * tube.GetVertexCount());
  EXPECT_EQ(tube.GetTriangleCount(), 2 * 12 * 3);
  for (int v : loops[0]) EXPECT_NEAR(std::hypot(uv[2 * v], uv[2 * v + 1]), 1.0, 1e-9);
  for (int v : loops[1]) EXPECT_LT(std::hypot(uv[2 * v], uv[2 * v + 1]), 0.9);
  EXPECT_EQ(CountFlipped(tube, uv), 0);
  // The virtual-ring path on the same copy also lays it out without a flip.
  ASSERT_EQ(Map2DiscInternal(&tube, 100, &uv, false), 0);
  EXPECT_EQ(CountFlipped(tube, uv), 0);
}

TEST(UnfoldDiscMap, LongerLoopByLengthWinsOverMoreVertices) {
  // Flat annulus: an outer loop of 8 vertices (radius 2) and an inner one of 16 (radius 0.5).
  TriMesh ring;
  for (int i = 0; i < 8; ++i)
    ring.InsertVertex(Vector3(2 * std::cos(RIR_PI * i / 4), 2 * std::sin(RIR_PI * i / 4), 0));
  for (int j = 0; j < 16; ++j)
    ring.InsertVertex(Vector3(0.5 * std::cos(RIR_PI * j / 8), 0.5 * std::sin(RIR_PI * j / 8), 0));
  auto inner = [](int j) { return 8 + j % 16; };
  for (int i = 0; i < 8; ++i) {
    ring.InsertTriangle(i, (i + 1) % 8, inner(2 * i + 2));
    ring.InsertTriangle(i, inner(2 * i + 2), inner(2 * i + 1));
    ring.InsertTriangle(i, inner(2 * i + 1), inner(2 * i));
  }
  std::vector<double> uv;
  ASSERT_EQ(Map2DiscInternal(&ring, 0, &uv, false), 0);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(std::hypot(uv[2 * i], uv[2 * i + 1]), 1.0, 1e-9) << i;
  for (int j = 0; j < 16; ++j) EXPECT_LT(std::hypot(uv[2 * inner(j)], uv[2 * inner(j) + 1]), 0.9);
  EXPECT_EQ(CountFlipped(ring, uv), 0);
}
