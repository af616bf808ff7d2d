/*
 * Tests the chart stage that either unfolds a list of a part's faces into one chart with a layout,
 * or refuses the list and hands pieces back for a later pass. PartState holds the per-part lists
 * that stage writes: vertex and face maps preset to -7, the accepted charts and layouts, and the
 * pieces sent back. Tests either go through TryUnfoldSingleRegion, or build the chart with
 * BuildChartMesh, turn it into a HalfMesh and call DivideRegion with a layout they supply.
 * EdgeConnected checks that every piece sent back is still joined by shared edges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/UnfoldInternal.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using namespace RIR;
using namespace RIR::detail;
using namespace unfold_test;

namespace {

// The shared lists of one part, as the chart stage holds them.
struct PartState {
  // Sizes one entry per part vertex and one per part triangle, all set to -7, so a test can tell
  // the entries the stage left alone from the ids it wrote, which are zero or more.
  explicit PartState(const ITriMesh& part)
      : regionVertexIds(part.GetVertexCount(), -7), faceMapInfo(part.GetTriangleCount()) {
    for (FaceMapInfo& info : faceMapInfo) info.regionId = info.regionFaceId = -7;
  }
  // The charts list owns the accepted meshes as raw pointers, so every one is deleted here.
  ~PartState() {
    for (ITriMesh* m : charts) delete m;
  }
  // Passes depth and the half flag through and returns the stage's status, which every test
  // expects to be 0, even when the whole list is refused and only pieces come back.
  int Unfold(const ITriMesh& part, const std::vector<int>& faces, int depth, bool half = false) {
    return TryUnfoldSingleRegion(&part, faces, regionVertexIds, charts, layouts, faceMapInfo, depth,
                                 &mutex, half, false, back);
  }
  std::vector<int> regionVertexIds;
  std::vector<FaceMapInfo> faceMapInfo;
  std::vector<ITriMesh*> charts;
  std::vector<std::vector<double>> layouts;
  std::vector<std::vector<int>> back;
  std::mutex mutex;
};

// Lists ids 0 to n-1, i.e. every face of the mesh in its own order.
std::vector<int> AllFaces(const ITriMesh& mesh) {
  std::vector<int> faces(mesh.GetTriangleCount());
  for (int f = 0; f < mesh.GetTriangleCount(); ++f) faces[f] = f;
  return faces;
}

// Runs a depth-first search over the listed faces, where two faces are neighbours when they share
// an edge. Each step scans every face, which is quadratic but fine for test sizes. It starts at
// the first entry, so the list must not be empty.
bool EdgeConnected(const ITriMesh& part, const std::vector<int>& faces) {
  std::vector<std::vector<int>> corners;
  for (int f : faces) {
    int ids[3];
    part.GetTriangleVertexIds(f, ids);
    corners.push_back({ids[0], ids[1], ids[2]});
  }
  // Counts equal ids over the 3 x 3 corner pairs. For example, (0, 1, 2) and (1, 3, 2) share 1 and
  // 2 and are neighbours, while two faces meeting only at one vertex are not. The vertex-joined
  // test relies on that.
  auto shareEdge = [&](size_t a, size_t b) {
    int shared = 0;
    for (int x : corners[a])
      for (int y : corners[b]) shared += x == y;
    return shared >= 2;
  };
  std::vector<char> seen(faces.size(), 0);
  std::vector<size_t> stack = {0};
  seen[0] = 1;
  while (!stack.empty()) {
    size_t a = stack.back();
    stack.pop_back();
    for (size_t b = 0; b < faces.size(); ++b)
      if (!seen[b] && shareEdge(a, b)) {
        seen[b] = 1;
        stack.push_back(b);
      }
  }
  // True only when the search reached every listed face.
  return std::all_of(seen.begin(), seen.end(), [](char c) { return c != 0; });
}

// A band of quads around an annulus that wraps past a full turn, so its last quad lies over
// its first in the plane; in 3D it climbs like a ramp and does not touch itself.
void MakeOverwrappedBand(TriMesh& band, std::vector<double>& uv, int quads, double turns) {
  // Ring i has an inner vertex 2i at radius 1 and an outer vertex 2i + 1 at radius 2, and rises
  // 0.3 per ring. The uv is just the vertex's x and y. For example, with 12 quads and 1.15 turns,
  // each step is 34.5 degrees and the last ring sits at 414 degrees, so about the last 1.5 quads
  // lie over the first ones in the plane.
  for (int i = 0; i <= quads; ++i) {
    double a = 2 * RIR_PI * turns * i / quads;
    for (double r : {1.0, 2.0}) {
      band.InsertVertex(Vector3(r * std::cos(a), r * std::sin(a), 0.3 * i));
      uv.push_back(r * std::cos(a));
      uv.push_back(r * std::sin(a));
    }
  }
  for (int i = 0; i < quads; ++i) {
    // c and d are the next ring's inner and outer vertices. Both triangles of a quad wind
    // clockwise in the uv plane.
    int a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    band.InsertTriangle(a, c, b);
    band.InsertTriangle(b, c, d);
  }
}

}  // namespace

// Face 5 of a 2 x 2 grid (8 triangles) is unfolded alone. Its layout holds 6 values, a u and a v
// for each of its three vertices. Only face 5 and its own vertices may leave -7.
TEST(UnfoldSingleRegion, OneTriangleIsAcceptedAndOnlyItsEntriesAreWritten) {
  TriMesh part;
  MakeGrid(part, 2, 1.0);
  PartState state(part);
  ASSERT_EQ(state.Unfold(part, {5}, 0), 0);
  ASSERT_EQ(state.charts.size(), 1u);
  EXPECT_EQ(state.layouts[0].size(), 6u);
  EXPECT_TRUE(state.back.empty());
  int ids[3];
  part.GetTriangleVertexIds(5, ids);
  for (int f = 0; f < part.GetTriangleCount(); ++f) {
    EXPECT_EQ(state.faceMapInfo[f].regionId, f == 5 ? 0 : -7) << f;
    EXPECT_EQ(state.faceMapInfo[f].regionFaceId, f == 5 ? 0 : -7) << f;
  }
  for (int v = 0; v < part.GetVertexCount(); ++v) {
    bool own = v == ids[0] || v == ids[1] || v == ids[2];
    if (!own) { EXPECT_EQ(state.regionVertexIds[v], -7) << v; }
    if (own) { EXPECT_GE(state.regionVertexIds[v], 0) << v; }
  }

  // A triangle without area is accepted all the same.
  TriMesh flat;
  // Three copies of one point make a triangle of zero area. It is still accepted with a 6-value
  // layout.
  for (int i = 0; i < 3; ++i) flat.InsertVertex(Vector3(1, 2, 3));
  flat.InsertTriangle(0, 1, 2);
  PartState degenerate(flat);
  ASSERT_EQ(degenerate.Unfold(flat, {0}, 0), 0);
  ASSERT_EQ(degenerate.charts.size(), 1u);
  EXPECT_EQ(degenerate.layouts[0].size(), 6u);
  EXPECT_EQ(degenerate.faceMapInfo[0].regionId, 0);
}

// The faces are given in reverse. The test checks that chart face l is the part face at position l
// in the given list, so part face 31 becomes chart face 0.
TEST(UnfoldSingleRegion, GoodChartIsAcceptedWhole) {
  TriMesh part;
  MakeGrid(part, 4, 1.0, [](double x, double y) { return 0.2 * std::sin(4 * x) * y; });
  PartState state(part);
  std::vector<int> faces = AllFaces(part);
  std::reverse(faces.begin(), faces.end());
  ASSERT_EQ(state.Unfold(part, faces, 0), 0);
  ASSERT_EQ(state.charts.size(), 1u);
  EXPECT_TRUE(state.back.empty());
  EXPECT_EQ(state.charts[0]->GetTriangleCount(), part.GetTriangleCount());
  EXPECT_EQ(CountFlipped(*state.charts[0], state.layouts[0]), 0);
  for (size_t l = 0; l < faces.size(); ++l) {
    EXPECT_EQ(state.faceMapInfo[faces[l]].regionFaceId, static_cast<int>(l));
    EXPECT_EQ(state.faceMapInfo[faces[l]].regionId, 0);
  }
}

// A closed octahedron cannot be laid out as one disc. At depth 0 it comes back in edge-joined
// pieces that hold each of the 8 faces once, and no face map entry is written.
TEST(UnfoldSingleRegion, FailedMapSplitsInHalvesThenFacePerPiece) {
  TriMesh octa;
  MakeOctahedron(octa);
  {
    PartState state(octa);
    ASSERT_EQ(state.Unfold(octa, AllFaces(octa), 0), 0);  // closed: the map fails
    EXPECT_TRUE(state.charts.empty());
    ASSERT_GE(state.back.size(), 2u);
    std::multiset<int> all;
    for (const auto& piece : state.back) {
      EXPECT_TRUE(EdgeConnected(octa, piece));
      all.insert(piece.begin(), piece.end());
    }
    EXPECT_EQ(all, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (const FaceMapInfo& info : state.faceMapInfo) EXPECT_EQ(info.regionId, -7);
  }
  {
    PartState state(octa);
    // At depth 33 each face comes back as its own piece, in the order it was given.
    ASSERT_EQ(state.Unfold(octa, {7, 2, 5, 0, 1, 3, 4, 6}, 33), 0);
    EXPECT_TRUE(state.charts.empty());
    EXPECT_EQ(state.back, (std::vector<std::vector<int>>{{7}, {2}, {5}, {0}, {1}, {3}, {4}, {6}}));
  }
}

// The band's own planar uv is used as its layout. Only the faces where the two ends lie over each
// other overlap, fewer than 10 of its 24 triangles.
TEST(UnfoldSingleRegion, CutOutSendsOverlapsBackAndAcceptsTheRest) {
  TriMesh band;
  std::vector<double> uv;
  MakeOverwrappedBand(band, uv, 12, 1.15);
  std::vector<Vector2> points;
  for (size_t i = 0; i < uv.size(); i += 2) points.emplace_back(uv[i], uv[i + 1]);
  std::vector<int> corners;
  for (int f = 0; f < band.GetTriangleCount(); ++f) {
    int ids[3];
    band.GetTriangleVertexIds(f, ids);
    corners.insert(corners.end(), ids, ids + 3);
  }
  std::vector<int> overlapFaces;
  ASSERT_TRUE(IsTriMesh2DOverlapped(points, corners, false, &overlapFaces, nullptr));
  std::set<int> overlapping(overlapFaces.begin(), overlapFaces.end());
  ASSERT_LT(overlapping.size(), 10u);
  EXPECT_FALSE(IsChartLayoutGood(&band, uv));  // its outer rim crosses itself

  // Without halves, the overlapping faces are cut out and sent back, and the rest is kept as one
  // chart. With halves, nothing is kept and every face goes back.
  for (bool halves : {false, true}) {
    PartState state(band);
    std::vector<int> chartVertices;
    std::unique_ptr<TriMesh> chart(BuildChartMesh(&band, AllFaces(band), state.regionVertexIds,
                                                  state.faceMapInfo, &chartVertices));
    std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(chart.get()));
    DivideRegion(&band, AllFaces(band), chartVertices, *mesh, uv, halves, 0, state.regionVertexIds,
                 state.charts, state.layouts, state.faceMapInfo, &state.mutex, state.back);
    std::set<int> back;
    for (const auto& piece : state.back) {
      EXPECT_TRUE(EdgeConnected(band, piece));
      back.insert(piece.begin(), piece.end());
    }
    if (halves) {
      EXPECT_TRUE(state.charts.empty());
      EXPECT_EQ(back.size(), static_cast<size_t>(band.GetTriangleCount()));
      continue;
    }
    // The faces sent back are exactly the ones the overlap test listed.
    EXPECT_EQ(back, overlapping);
    ASSERT_EQ(state.charts.size(), 1u);
    const ITriMesh& kept = *state.charts[0];
    EXPECT_EQ(kept.GetTriangleCount(),
              band.GetTriangleCount() - static_cast<int>(overlapping.size()));
    // For each kept face, regionVertexIds maps each part corner to the matching chart corner, and
    // the layout value is copied exactly from the given uv, not recomputed.
    for (int f = 0; f < band.GetTriangleCount(); ++f) {
      const FaceMapInfo& info = state.faceMapInfo[f];
      if (overlapping.count(f)) {
        EXPECT_EQ(info.regionId, -7) << f;
        continue;
      }
      ASSERT_EQ(info.regionId, 0) << f;
      int partIds[3], keptIds[3];
      band.GetTriangleVertexIds(f, partIds);
      kept.GetTriangleVertexIds(info.regionFaceId, keptIds);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(state.regionVertexIds[partIds[c]], keptIds[c]);
        EXPECT_EQ(state.layouts[0][2 * keptIds[c]], uv[2 * partIds[c]]);
        EXPECT_EQ(state.layouts[0][2 * keptIds[c] + 1], uv[2 * partIds[c] + 1]);
      }
    }
  }
}

// The extra triangle (0, b, a) lies outside the 3 x 3 grid and shares only vertex 0 with it. It is
// joined by a vertex, not an edge.
TEST(UnfoldSingleRegion, HalvesLeaveAFaceJoinedByAVertexOnItsOwn) {
  TriMesh part;
  MakeGrid(part, 3, 3.0);
  int a = part.InsertVertex(Vector3(-1.0, -0.3, 0));
  int b = part.InsertVertex(Vector3(-0.3, -1.0, 0));
  const int extra = part.InsertTriangle(0, b, a);
  PartState state(part);
  std::vector<int> chartVertices;
  std::unique_ptr<TriMesh> chart(BuildChartMesh(&part, AllFaces(part), state.regionVertexIds,
                                                state.faceMapInfo, &chartVertices));
  std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(chart.get()));
  ASSERT_TRUE(mesh);
  // An all-zero layout gives every triangle zero area.
  std::vector<double> uv(2 * part.GetVertexCount(), 0.0);
  DivideRegion(&part, AllFaces(part), chartVertices, *mesh, uv, true, 2, state.regionVertexIds,
               state.charts, state.layouts, state.faceMapInfo, &state.mutex, state.back);
  EXPECT_TRUE(state.charts.empty());
  // The vertex-joined triangle must come back as a piece on its own.
  EXPECT_NE(std::find(state.back.begin(), state.back.end(), std::vector<int>{extra}),
            state.back.end());
  size_t total = 0;
  for (const auto& piece : state.back) {
    total += piece.size();
    EXPECT_TRUE(EdgeConnected(part, piece));
  }
  // The piece sizes add up to the part's triangle count.
  EXPECT_EQ(total, static_cast<size_t>(part.GetTriangleCount()));
  EXPECT_GE(state.back.size(), 2u);
}

TEST(UnfoldSingleRegion, ScannedChartIsSplitUntilEveryPieceLaysOut) {
  // Its two triangles that disagree on orientation cannot share a disc: the chart is
  // refused, split, and the pieces are taken pass after pass as the chart stage takes them.
  std::unique_ptr<TriMesh> chart = LoadScannedChart();
  ASSERT_TRUE(chart);
  PartState state(*chart);
  // The first pass refuses the whole chart and returns at least two pieces.
  ASSERT_EQ(state.Unfold(*chart, AllFaces(*chart), 0), 0);
  EXPECT_TRUE(state.charts.empty());
  ASSERT_GE(state.back.size(), 2u);
  int depth = 0;
  while (!state.back.empty()) {
    // Each pass raises depth, and the cap of 40 makes a split that never settles fail instead of
    // looping.
    ASSERT_LT(++depth, 40);
    std::vector<std::vector<int>> pieces;
    // Swapping the pieces out first means that pieces sent back during this pass go into a fresh
    // list for the next pass.
    pieces.swap(state.back);
    for (const std::vector<int>& piece : pieces) ASSERT_EQ(state.Unfold(*chart, piece, depth), 0);
  }
  // Once the loop ends, every face must sit in some accepted chart with a valid face id there.
  for (int f = 0; f < chart->GetTriangleCount(); ++f) {
    const FaceMapInfo& info = state.faceMapInfo[f];
    ASSERT_TRUE(info.regionId >= 0 && info.regionId < static_cast<int>(state.charts.size())) << f;
    ASSERT_TRUE(info.regionFaceId >= 0 &&
                info.regionFaceId < state.charts[info.regionId]->GetTriangleCount())
        << f;
  }
  // The two faces that disagree on orientation must end up in different charts.
  EXPECT_NE(state.faceMapInfo[5085].regionId, state.faceMapInfo[5086].regionId);
  for (size_t r = 0; r < state.charts.size(); ++r) {
    // Each layout holds a u and a v per chart vertex. Single-triangle charts are left out of the
    // layout check.
    EXPECT_EQ(state.layouts[r].size(), 2u * state.charts[r]->GetVertexCount()) << r;
    if (state.charts[r]->GetTriangleCount() > 1) {
      EXPECT_TRUE(IsChartLayoutGood(state.charts[r], state.layouts[r])) << r;
    }
  }
}

TEST(UnfoldSingleRegion, LayoutChecks) {
  TriMesh strip;  // two triangles: (0, 1, 2) and (1, 3, 2)
  for (auto p : {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0)})
    strip.InsertVertex(p);
  strip.InsertTriangle(0, 1, 2);
  strip.InsertTriangle(1, 3, 2);
  // The layout is a flat list, x then y, for vertices 0 to 3.
  EXPECT_TRUE(IsChartLayoutGood(&strip, {0, 0, 1, 0, 0, 1, 1, 1}));
  // Vertex 3 at (-1, -1) gives triangle (1, 3, 2) a signed area of -1.5.
  EXPECT_FALSE(IsChartLayoutGood(&strip, {0, 0, 1, 0, 0, 1, -1, -1}));   // second flipped
  // The point (0.5, 0.5) lies on edge 1-2, so triangle (1, 3, 2) has zero area.
  EXPECT_TRUE(IsChartLayoutGood(&strip, {0, 0, 1, 0, 0, 1, 0.5, 0.5}));  // zero area passes

  // Rim of a fan touching itself at a point: two non-adjacent rim edges meet at an end.
  TriMesh fan;
  // Seven vertices give 14 values. The centre stays at (0, 0) and the rim forms a regular hexagon
  // of radius 1.
  MakeFan(fan, 6);
  std::vector<double> uv(14, 0.0);
  for (int i = 0; i < 6; ++i) {
    uv[2 * (1 + i)] = std::cos(RIR_PI * i / 3);
    uv[2 * (1 + i) + 1] = std::sin(RIR_PI * i / 3);
  }
  EXPECT_TRUE(IsChartLayoutGood(&fan, uv));
  std::vector<double> touching = uv;
  // Rim vertex 4 pulled onto rim edge (1, 2): its edges end on that edge.
  touching[8] = 0.75;
  touching[9] = std::sin(RIR_PI / 3) / 2;
  EXPECT_FALSE(IsChartLayoutGood(&fan, touching));
}
