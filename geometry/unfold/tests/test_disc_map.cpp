/*
 * Tests the calls that lay a chart flat on a disc: the public and internal disc maps, the two
 * isometric-map entries, the disc check IsDiscSolveMesh, the solvers Map2ConvexBoundary and
 * Map2VirtualDisc, and VirtualRingCount. A refused call returns -2 for bad input or -3 when a
 * solve meets a boundary vertex off the rim. It leaves the output vector exactly as it was passed
 * in and logs a line, which LogCapture lets the test find. A successful call writes two finite
 * coordinates per vertex, with no flipped triangle where that is checked. The helpers find the
 * boundary loops and close every loop but the longest on a copy, as the disc map does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/HoleFill.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/UnfoldInternal.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace RIR::detail;
using namespace unfold_test;

namespace {

// Records a failure unless the mesh has exactly one boundary loop. It returns an empty list when
// there is none, so that callers never index into an empty vector.
std::vector<int> OnlyLoop(const ITriMesh& mesh) {
  std::vector<std::vector<int>> loops;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &loops), 0);
  EXPECT_EQ(loops.size(), 1u);
  return loops.empty() ? std::vector<int>() : loops[0];
}

// The open tube of these tests and its two boundary loops.
std::vector<std::vector<int>> OpenTubeLoops(TriMesh& tube) {
  // Both tube tests build the tube from these arguments, so they see the same mesh and expect two
  // loops.
  MakeTube(tube, 12, 4, 1.0, 1.5);
  std::vector<std::vector<int>> loops;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&tube, nullptr, nullptr, &loops), 0);
  return loops;
}

// Rounds to a multiple of 1e-10, the grid the expected disc coordinates are compared on. For
// example sin(pi), about 1.2e-16, snaps to 0.
double Snap(double x) { return RirRound(x / 1e-10) * 1e-10; }

// The entries that lay a chart on a disc, each with the code it returned.
struct DiscEntry {
  const char* name;
  std::function<int(const ITriMesh&, std::vector<double>*)> run;
};

const std::vector<DiscEntry>& DiscEntries() {
  // Built once and reused by every case.
  static const std::vector<DiscEntry> entries = {
      {"Map2Disc on the circle",
       [](const ITriMesh& m, std::vector<double>* uv) { return UnfoldMesh::Map2Disc(&m, 0, uv); }},
      {"Map2Disc in rings",
       [](const ITriMesh& m, std::vector<double>* uv) {
         // The second argument is the largest virtual ring count; 0 keeps the rim pinned on the
         // circle.
         return UnfoldMesh::Map2Disc(&m, 100, uv);
       }},
      {"chart disc map",
       [](const ITriMesh& m, std::vector<double>* uv) {
         // The internal form of the disc map, called with its last flag false, as the other
         // internal calls in these tests are.
         return Map2DiscInternal(&m, 100, uv, false);
       }},
      {"IsometricMap",
       [](const ITriMesh& m, std::vector<double>* uv) {
         return UnfoldMesh::IsometricMap(&m, uv, 10);
       }},
      {"chart layout",
       [](const ITriMesh& m, std::vector<double>* uv) {
         return IsometricMapInternal(&m, uv, 10, false);
       }},
  };
  return entries;
}

// The holes but the longest closed on a copy, as the disc map closes them; the rim in rim.
std::unique_ptr<TriMesh> FilledCopy(const ITriMesh& mesh, std::vector<int>& rim) {
  std::vector<std::vector<int>> loops;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &loops), 0);
  size_t longest = 0;
  // Starting below zero lets the first loop win even if its length is 0.
  double best = -1;
  std::vector<int> seeds;
  for (size_t i = 0; i < loops.size(); ++i) {
    double length = 0;
    for (size_t j = 0; j < loops[i].size(); ++j)
      length += mesh.GetVertexCoord(loops[i][j])
                    .Distance(mesh.GetVertexCoord(loops[i][(j + 1) % loops[i].size()]));
    if (length > best) {
      best = length;
      longest = i;
    }
  }
  for (size_t i = 0; i < loops.size(); ++i)
    if (i != longest) seeds.push_back(loops[i][0]);
  std::unique_ptr<TriMesh> filled(new TriMesh());
  EXPECT_EQ(CopyTriMesh(&mesh, filled.get()), 0);
  EXPECT_EQ(FillMeshHoleInternal::FillHoles(filled.get(), &seeds, FILL_HOLE_FLAT, nullptr, nullptr),
            0);
  // With no loops the rim comes back empty, but the unfilled copy is still returned.
  rim = loops.empty() ? std::vector<int>() : loops[longest];
  return filled;
}

}  // namespace

// Every case runs through every entry. A case with a log line must be refused with -2, leave the
// sentinel output unchanged and log that line. Any other case must lay out finitely through all
// entries and then fold nothing on the circle map.
TEST(UnfoldDiscMap, OnlyChartsThatAreNoDiscAreRefusedThroughEveryEntry) {
  // Before the check, a triangle turned against its neighbour left the half-edge mesh an
  // opening inside the chart whose vertices were solved as inner ones, and the mean-value
  // weight read a corner that does not exist (SIGSEGV in the texture step). Discs of
  // awkward shapes still lay out: several holes closed on the copy, coincident vertices
  // along a slit, a strip cutting through itself, an open tube.
  struct Case {
    const char* name;
    std::function<void(TriMesh&)> make;
    // A case whose line is empty is expected to lay out.
    std::string line;  // empty: laid out
  };
  const std::vector<Case> cases = {
      {"turned triangle inside", [](TriMesh& m) { MakeTurnedTriangle(m, 1, 2, false); },
       "the same way (their orientations disagree)"},
      {"turned triangle over a hole", [](TriMesh& m) { MakeTurnedTriangle(m, 2, 1, true); },
       "the same way (their orientations disagree)"},
      {"scanned chart",
       [](TriMesh& m) {
         std::unique_ptr<TriMesh> chart = LoadScannedChart();
         ASSERT_TRUE(chart);
         ASSERT_EQ(CopyTriMesh(chart.get(), &m), 0);
       },
       "Map2DiscInternal: two triangles run edge 2676-2564 the same way"},
      {"corner named twice", MakeRepeatedCorner,
       "Map2DiscInternal: triangle 8 is not over three vertices of the mesh"},
      {"rim pinched by a hole", MakePinchedRim, "Map2DiscInternal: FindHoles failed -2"},
      {"four holes", MakeGridWithHoles, ""},
      {"slit with coincident sides", MakeSlitGrid, ""},
      {"strip through itself", MakeSelfCrossingStrip, ""},
      {"open tube", [](TriMesh& m) { MakeTube(m, 12, 4, 1.0, 1.5); }, ""},
  };
  for (const Case& c : cases) {
    TriMesh mesh;
    c.make(mesh);
    // An ASSERT inside a maker lambda returns only from the lambda, so an empty mesh is caught
    // here instead of passing silently.
    ASSERT_GT(mesh.GetTriangleCount(), 0) << c.name;
    for (const DiscEntry& entry : DiscEntries()) {
      SCOPED_TRACE(std::string(c.name) + " / " + entry.name);
      LogCapture log;
      // The single 5.0 is a sentinel that shows whether a refused call wrote anything.
      std::vector<double> uv = {5.0};
      const int res = entry.run(mesh, &uv);
      if (!c.line.empty()) {
        EXPECT_EQ(res, -2);
        EXPECT_EQ(uv, std::vector<double>{5.0});
        EXPECT_NE(log.Text().find(c.line), std::string::npos);
        continue;
      }
      ASSERT_EQ(res, 0);
      // Two coordinates per vertex.
      ASSERT_EQ(uv.size(), 2u * mesh.GetVertexCount());
      for (double x : uv) ASSERT_TRUE(std::isfinite(x));
    }
    // Refused shapes have no layout to check for flips.
    if (!c.line.empty()) continue;
    // A rim pinned on the circle with positive weights cannot fold.
    std::vector<double> uv;
    // 0 rings pins the rim on the circle, the case the comment above refers to.
    ASSERT_EQ(UnfoldMesh::Map2Disc(&mesh, 0, &uv), 0);
    EXPECT_EQ(CountFlipped(mesh, uv), 0) << c.name;
  }
}

// IsDiscSolveMesh returns true for an acceptable disc. A refusal logs the given tag, here "check:
// ", followed by the reason. The rim may be passed as nullptr.
TEST(UnfoldDiscMap, SolveMeshIsADiscWithTheRimAsItsOnlyBoundary) {
  TriMesh grid, tube, turned, corner;
  MakeGrid(grid, 3, 1.0);
  MakeTube(tube, 12, 4, 1.0, 1.5);
  MakeTurnedTriangle(turned, 1, 1, false);
  MakeRepeatedCorner(corner);
  const std::vector<int> loop = OnlyLoop(grid);
  std::vector<int> reversed(loop.rbegin(), loop.rend());
  // Dropping the first rim vertex joins the last and second vertices, which are not joined by a
  // boundary edge, so that shortened rim is refused.
  std::vector<int> shortcut(loop.begin() + 1, loop.end());
  std::vector<int> twice = loop;
  // The 3 x 3 grid has 12 boundary edges, so a rim walked twice has 24, as its log line says.
  twice.insert(twice.end(), loop.begin(), loop.end());
  std::vector<int> tubeRim;
  // Closes one tube end on a copy; the other loop is then the only boundary and a valid rim. Given
  // the open tube instead, the second loop lies off the rim.
  std::unique_ptr<TriMesh> filledTube = FilledCopy(tube, tubeRim);
  std::vector<int> turnedRim = OnlyLoop(turned);
  struct Case {
    const char* name;
    const ITriMesh* mesh;
    const std::vector<int>* rim;
    std::string line;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"grid and its loop", &grid, &loop, ""},
      {"grid and its loop run backwards", &grid, &reversed, ""},
      {"grid without a rim", &grid, nullptr, ""},
      {"tube closed at one end", filledTube.get(), &tubeRim, ""},
      {"tube open at both ends", &tube, &tubeRim, "is not on the rim"},
      {"rim cutting a corner", &grid, &shortcut, "is not on the rim"},
      {"rim round twice", &grid, &twice, "the rim has 24 edges but the mesh 12 boundary edges"},
      {"turned triangle", &turned, &turnedRim, "the same way (their orientations disagree)"},
      {"turned triangle without a rim", &turned, nullptr, "the same way"},
      {"corner named twice", &corner, nullptr, "triangle 8 is not over three vertices"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(IsDiscSolveMesh("check", c.mesh, c.rim), c.line.empty()) << c.name;
    if (c.line.empty()) continue;
    EXPECT_NE(log.Text().find("check: "), std::string::npos) << c.name;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.name;
  }
}

// When all vertices are pinned, the pins are copied without a solve. Rim {2, 0, 1} with pins (0.5,
// 0.5), (0.1, 0.2), (0.3, 0.4) gives vertex 0 (0.1, 0.2), vertex 1 (0.3, 0.4) and vertex 2 (0.5,
// 0.5).
TEST(UnfoldConvexBoundaryMap, AllPinnedTriangleKeepsThePinsWithoutASolve) {
  TriMesh tri;
  tri.InsertVertex(Vector3(0, 0, 0));
  tri.InsertVertex(Vector3(1, 0, 0));
  tri.InsertVertex(Vector3(0, 1, 0));
  tri.InsertTriangle(0, 1, 2);
  // Eleven entries of 7 check that the output is resized to 6 entries and fully overwritten.
  std::vector<double> uv(11, 7.0);
  ASSERT_EQ(Map2ConvexBoundary(&tri, {}, {2, 0, 1}, {0.5, 0.5, 0.1, 0.2, 0.3, 0.4}, &uv), 0);
  EXPECT_EQ(uv, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.5}));
}

// With rim vertices 1..n pinned evenly on the unit circle, symmetry puts the free centre vertex 0
// at the origin.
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
    // The one-entry output is resized to two per vertex.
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
  // Uniform weights average the pins: x = (0 + 4 + 4 + 2 + 0 - 1) / 6 = 9 / 6 and y = (0 + 0 + 2 +
  // 4 + 6 + 3) / 6 = 15 / 6.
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
  // The positions passed in replace the mesh's moved centre when the weights are computed. The
  // regular fan is then symmetric, and the centre lands at the origin.
  ASSERT_EQ(Map2ConvexBoundary(&fan, regular, rim, pinsCircle, &uv), 0);
  EXPECT_NEAR(uv[0], 0.0, 1e-12);
  EXPECT_NEAR(uv[1], 0.0, 1e-12);
}

// Ring counts 0 and -1 are refused with -2, the output is unchanged, and the log names the count.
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

// Each solver must stop with -3 on a boundary vertex that is not on the rim, with its own log
// line, instead of treating that vertex as free. The last part checks that rim vertices named
// twice or out of range are refused with -2.
TEST(UnfoldVirtualDisc, VertexOffTheRimOnABoundaryIsRefusedNotRead) {
  // The solves meet the meshes the disc map would have refused: a tube given one of its two
  // loops as the rim, and the scanned chart closed as the disc map closed it.
  TriMesh tube;
  const std::vector<std::vector<int>> loops = OpenTubeLoops(tube);
  ASSERT_EQ(loops.size(), 2u);
  std::unique_ptr<TriMesh> chart = LoadScannedChart();
  ASSERT_TRUE(chart);
  std::vector<int> chartRim;
  std::unique_ptr<TriMesh> filledChart = FilledCopy(*chart, chartRim);
  // The longest loop of the scanned chart has 212 vertices, which sets the ring count below.
  ASSERT_EQ(chartRim.size(), 212u);
  struct Case {
    const char* name;
    const ITriMesh* mesh;
    const std::vector<int>* rim;
    int rings;
  };
  for (const Case& c : {Case{"tube", &tube, &loops[0], 3},
                        Case{"scanned chart", filledChart.get(), &chartRim,
                             VirtualRingCount(100, chart->GetVertexCount(), 212)}}) {
    {
      LogCapture log;
      std::vector<double> uv = {5.0};
      // The sentinel must survive the -3 refusal, just as it survives the -2 refusals.
      EXPECT_EQ(Map2VirtualDisc(c.mesh, {}, c.rings, *c.rim, &uv), -3) << c.name;
      EXPECT_EQ(uv, std::vector<double>{5.0}) << c.name;
      EXPECT_NE(log.Text().find("off the rim is on a boundary"), std::string::npos) << c.name;
    }
    LogCapture log;
    std::vector<double> pins;
    // Pins spread evenly by index on the unit circle, enough for the solve to reach the vertex it
    // must refuse.
    for (size_t k = 0; k < c.rim->size(); ++k) {
      pins.push_back(std::cos(2 * RIR_PI * k / c.rim->size()));
      pins.push_back(std::sin(2 * RIR_PI * k / c.rim->size()));
    }
    std::vector<double> uv;
    EXPECT_EQ(Map2ConvexBoundary(c.mesh, {}, *c.rim, pins, &uv), -3) << c.name;
    EXPECT_NE(log.Text().find("Map2ConvexBoundary: free vertex "), std::string::npos) << c.name;
  }
  // A rim vertex named twice would leave another vertex without a row.
  TriMesh fan;
  MakeFan(fan, 6);
  // The first rim names vertex 3 twice. The second names vertex 7, which the 7-vertex fan (ids 0
  // to 6) lacks.
  for (const std::vector<int>& rim : {std::vector<int>{1, 2, 3, 3, 5, 6},
                                      std::vector<int>{1, 2, 3, 4, 5, 7}}) {
    LogCapture log;
    std::vector<double> uv = {5.0};
    EXPECT_EQ(Map2VirtualDisc(&fan, {}, 2, rim, &uv), -2);
    EXPECT_EQ(uv, std::vector<double>{5.0});
    // The log line names the offending entry at rim index 3 or 5: the repeated 3 or the missing 7.
    const int named = rim[3] == 3 ? 3 : 7;
    EXPECT_NE(log.Text().find("Map2VirtualDisc: invalid rim vertex " + std::to_string(named)),
              std::string::npos);
  }
}

// With one virtual ring the rim is not on the unit circle: all six rim vertices share one radius
// strictly between 0.1 and 1, around a centre at the origin. The 40-entry output shrinks to 14.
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

// The bumped 8 x 8 grid gives every triangle a positive signed area, so the layout stays
// counter-clockwise for 1, 3 and 10 rings.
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
    // A closed tetrahedron has no boundary to pin, so it is refused.
    EXPECT_EQ(UnfoldMesh::Map2Disc(&tetra, 10, &uv), -2);
    EXPECT_NE(log.Text().find("Map2DiscInternal: there is no boundary "), std::string::npos);
  }
  {
    LogCapture log;
    EXPECT_EQ(UnfoldMesh::Map2Disc(&tetra, -1, &uv), -2);
    EXPECT_NE(log.Text().find("Map2DiscInternal: invalid maxVirtualBoundarySize -1"),
              std::string::npos);
    // The negative ring bound is refused before any boundary search, so the no-boundary line never
    // appears.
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

// The ring count is the smaller of the bound and vertices per rim vertex, with integer division.
// 1000 / 40 = 25 is below 100. 200 / 150 gives 1, and the bound 10 caps 25. A bound of 0 gives 0.
TEST(UnfoldDiscMap, RingCountIsBoundedByVerticesPerRimVertex) {
  EXPECT_EQ(VirtualRingCount(100, 1000, 40), 25);
  EXPECT_EQ(VirtualRingCount(100, 200, 150), 1);
  EXPECT_EQ(VirtualRingCount(10, 1000, 40), 10);
  EXPECT_EQ(VirtualRingCount(0, 1000, 40), 0);
}

// All six vertices on one point give a rim of length 0, which cannot be spread over the circle.
// The call is refused with -2 and the output kept.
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
  // The 4 x 4 vertex grid yields 32 coordinates.
  ASSERT_EQ(Map2DiscInternal(&grid, 0, &uv, false), 0);
  ASSERT_EQ(uv.size(), 32u);
  // Twelve rim edges of equal length: rim vertex k at angle 2 pi (k + 1) / 12.
  for (size_t k = 0; k < rim.size(); ++k) {
    // Rim vertex k sits at arc length (k + 1) edges, with x = sin and y = cos of the angle. Vertex
    // 0 is at 30 degrees, vertex 2 at 90 degrees, which is (1, 0).
    double theta = 2 * RIR_PI * (k + 1) / 12.0;
    EXPECT_NEAR(uv[2 * rim[k]], Snap(std::sin(theta)), 1e-12) << k;
    EXPECT_NEAR(uv[2 * rim[k] + 1], Snap(std::cos(theta)), 1e-12) << k;
  }
  // The last rim vertex closes the full turn, at exactly (0, 1) after snapping.
  EXPECT_DOUBLE_EQ(uv[2 * rim.back()], 0.0);
  EXPECT_DOUBLE_EQ(uv[2 * rim.back() + 1], 1.0);
  EXPECT_EQ(CountFlipped(grid, uv), 0);
}

TEST(UnfoldDiscMap, SliversAreRelaxedButTheRimIsMeasuredOnTheMesh) {
  // Interior vertex (1, 1) pulled almost onto the bottom rim: slivers there. The solver uses
  // relaxed positions, yet the rim angles follow the mesh's own arc lengths.
  TriMesh grid;
  MakeGrid(grid, 3, 3.0);
  // In the 4-per-row grid vertex 5 is (1, 1). Moving it to (1, 1e-7) puts it nearly on rim vertex
  // 1 at (1, 0).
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
  // The relaxed positions are computed here only to show that the relaxation really moves rim
  // vertices.
  ASSERT_EQ(ComputeMeshGeometry::ConsolidateDegenerateAreas(&grid, nullptr, 0.001, relaxed), 0);
  double rimMove = 0;
  for (int v : rim) rimMove = std::max(rimMove, relaxed[v].Distance(grid.GetVertexCoord(v)));
  EXPECT_GT(rimMove, 1e-3);  // the relaxation does move the rim
  std::vector<double> uv;
  ASSERT_EQ(UnfoldMesh::Map2Disc(&grid, 0, &uv), 0);
  for (size_t k = 0; k < rim.size(); ++k) {
    // The expected angle is the mesh arc length up to and including edge k, over the mesh
    // perimeter, not over the relaxed one.
    double theta = 2 * RIR_PI * arc[k] / perimeter;
    EXPECT_NEAR(uv[2 * rim[k]], Snap(std::sin(theta)), 1e-12) << k;
    EXPECT_NEAR(uv[2 * rim[k] + 1], Snap(std::cos(theta)), 1e-12) << k;
  }
  EXPECT_EQ(CountFlipped(grid, uv), 0);
  // The disc map must relax a copy; the input coordinates stay exactly as they were.
  EXPECT_EQ(grid.GetVertexCoord(5), before[0]);
  EXPECT_EQ(grid.GetVertexCoord(1), before[1]);
}

TEST(UnfoldDiscMap, OpenCylinderTakesTheFirstLoopAndFillsTheOtherOnACopy) {
  TriMesh tube;
  const std::vector<std::vector<int>> loops = OpenTubeLoops(tube);
  ASSERT_EQ(loops.size(), 2u);
  std::vector<double> uv;
  ASSERT_EQ(Map2DiscInternal(&tube, 0, &uv, false), 0);
  EXPECT_EQ(uv.size(), 2u * tube.GetVertexCount());
  // 12 segments times 3 rows times 2 triangles is 72, so the filled end never reaches the input
  // mesh.
  EXPECT_EQ(tube.GetTriangleCount(), 2 * 12 * 3);
  for (int v : loops[0]) EXPECT_NEAR(std::hypot(uv[2 * v], uv[2 * v + 1]), 1.0, 1e-9);
  // The filled loop lies strictly inside the disc.
  for (int v : loops[1]) EXPECT_LT(std::hypot(uv[2 * v], uv[2 * v + 1]), 0.9);
  EXPECT_EQ(CountFlipped(tube, uv), 0);
  // The virtual-ring path on the same copy also lays it out without a flip.
  ASSERT_EQ(Map2DiscInternal(&tube, 100, &uv, false), 0);
  EXPECT_EQ(CountFlipped(tube, uv), 0);
}

// The outer perimeter is about 8 x 4 sin(pi / 8), roughly 12.2. The inner one is about 16 x sin(pi
// / 16), roughly 3.1. The outer loop is the rim even though it has half as many vertices.
TEST(UnfoldDiscMap, LongerLoopByLengthWinsOverMoreVertices) {
  // Flat annulus: an outer loop of 8 vertices (radius 2) and an inner one of 16 (radius 0.5).
  TriMesh ring;
  for (int i = 0; i < 8; ++i)
    ring.InsertVertex(Vector3(2 * std::cos(RIR_PI * i / 4), 2 * std::sin(RIR_PI * i / 4), 0));
  for (int j = 0; j < 16; ++j)
    ring.InsertVertex(Vector3(0.5 * std::cos(RIR_PI * j / 8), 0.5 * std::sin(RIR_PI * j / 8), 0));
  // j % 16 wraps index 16, reached by 2 x 7 + 2, back to inner vertex 8.
  auto inner = [](int j) { return 8 + j % 16; };
  // Each outer edge i fans to inner vertices 2i, 2i + 1 and 2i + 2 in three triangles, 24 in all,
  // closing the annulus.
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
