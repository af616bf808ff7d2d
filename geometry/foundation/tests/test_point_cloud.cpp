/*
 * Exercises PointCloud, which holds coordinates, optional normals and colours switched on by
 * flags, and an optional width-by-height grid kept as two maps: cell to point id (-1 for an empty
 * cell) and point id to cell. Clouds are built either by inserting points (unorganised) or by
 * InitGrid then SetGridCoord (organised). The tests then check that removal, append, copy and crop
 * keep both maps in step, and that operations that cannot keep a grid drop it. LogCapture records
 * the log so that refused calls can be compared line for line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Colours are checked with a looser tolerance where they are passed in, e.g. 0.4 within 0.005,
// since they are not expected back exactly.
void ExpectVec(const Vector3& v, double x, double y, double z, double tol = 1e-6) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Every point's cell maps back to the point and every other cell is empty.
void ExpectGridConsistent(const PointCloud& c) {
  // The ASSERTs here leave only this helper, not the calling test.
  ASSERT_TRUE(c.HasGridTopology());
  const std::vector<int>& g2p = c.GetGrid2PointMap();
  const std::vector<int>& p2g = c.GetPoint2GridMap();
  ASSERT_EQ(static_cast<int>(p2g.size()), c.GetPointCount());
  ASSERT_EQ(static_cast<int>(g2p.size()), c.GetWidth() * c.GetHeight());
  // Each point has one entry in p2g, so two cells cannot both map back to the same point; with
  // filled equal to the point count, the two maps are exact inverses.
  int filled = 0;
  for (size_t cell = 0; cell < g2p.size(); ++cell) {
    if (g2p[cell] == -1) continue;
    ++filled;
    EXPECT_EQ(p2g.at(g2p[cell]), static_cast<int>(cell));
  }
  EXPECT_EQ(filled, c.GetPointCount());
}

// A 5 x 4 grid cloud with normals and colours; point i sits in cell cells[i] and has
// coordinate (i, 0, 0).
std::unique_ptr<PointCloud> MakeGrid(const std::vector<int>& cells) {
  std::unique_ptr<PointCloud> c(new PointCloud(true, true, false));
  c->InitGrid(5, 4);
  for (size_t i = 0; i < cells.size(); ++i) {
    // Cells are row-major with width 5: cell 12 is (2, 2) and cell 19 is (4, 3).
    int x = cells[i] % 5, y = cells[i] / 5;
    c->SetGridCoord(x, y, Vector3(static_cast<double>(i), 0, 0));
    c->SetGridNormal(x, y, Vector3(0, 0, 1));
    // A colour of i/10 lets later tests tell which original point ended up at an id.
    c->SetGridColor(x, y, Vector3(i / 10.0, 0, 0));
  }
  return c;
}

}  // namespace

TEST(PointCloud, FlagsAndNeutralValues) {
  PointCloud c;
  EXPECT_EQ(c.GetPointCount(), 0);
  EXPECT_FALSE(c.HasNormal());
  EXPECT_FALSE(c.HasColor());
  EXPECT_FALSE(c.HasGridTopology());
  // Without the flags no id is checked.
  ExpectVec(c.GetPointColor(5), 0.09, 0.48627, 0.69, 1e-12);
  ExpectVec(c.GetPointNormal(5), 0, 0, 0);
  EXPECT_THROW(c.GetPointCoord(0), std::out_of_range);
  EXPECT_THROW(c.GetPointCoord(-1), std::out_of_range);
  EXPECT_THROW(c.ReservePoint(-1), std::length_error);

  for (int i = 0; i < 3; ++i) c.InsertPoint(Vector3(i, 0, 0));
  // Switching the flag on after inserting fills the colour list to the point count with zeros.
  c.SetHasColor(true);
  EXPECT_EQ(c.GetColorList().size(), 3u);
  ExpectVec(c.GetPointColor(2), 0, 0, 0);
  EXPECT_THROW(c.GetPointColor(3), std::out_of_range);

  // Clear keeps the flags, so refilled points carry zero normals.
  c.SetHasNormal(true);
  c.Clear();
  EXPECT_TRUE(c.HasNormal());
  EXPECT_EQ(c.InsertPoint(Vector3(1, 2, 3)), 0);
  ExpectVec(c.GetPointNormal(0), 0, 0, 0);
  ExpectVec(c.GetPointCoord(0), 1, 2, 3);
}

TEST(PointCloud, ListConstructorAndInit) {
  std::vector<Vector3> coords = {{1, 0, 0}, {0, 1, 0}};
  std::vector<Vector3> normals = {{0, 0, 1}, {0, 0, -1}};
  std::vector<int> g2p = {1, -1, 0, -1};
  std::vector<int> p2g = {2, 0};
  // g2p is given without p2g, so no grid is built, yet the width of 2 is still stored.
  PointCloud c(coords, &normals, nullptr, &g2p, nullptr, 2, 2);
  EXPECT_TRUE(c.HasNormal());
  EXPECT_FALSE(c.HasColor());
  EXPECT_FALSE(c.HasGridTopology());  // one map alone is ignored
  EXPECT_EQ(c.GetWidth(), 2);
  ExpectVec(c.GetPointNormal(1), 0, 0, -1);

  c.SetDefaultColor(Vector3(1, 0, 0));
  std::vector<Color4> colors = {Color4(255, 0, 0, 255), Color4(0, 255, 0, 255)};
  // Init replaces the whole content: a null normal list clears the flag and the list.
  c.Init(coords, nullptr, &colors, &g2p, &p2g, 2, 2);
  EXPECT_FALSE(c.HasNormal());
  EXPECT_TRUE(c.GetNormalList().empty());
  EXPECT_TRUE(c.HasGridTopology());
  ExpectGridConsistent(c);
  // With width 2, cell 2 is (0, 1); g2p places point 0 there, and its Color4(255, 0, 0, 255) reads
  // back as (1, 0, 0).
  ExpectVec(c.GetGridColor(0, 1), 1, 0, 0);  // cell 2 holds point 0
  c.SetHasColor(false);
  ExpectVec(c.GetPointColor(0), 1, 0, 0);  // the changed default colour stays after Init
}

TEST(PointCloud, GridCellsAndPointIds) {
  PointCloud c;
  c.InitGrid(4, 3);
  c.SetGridCoord(1, 2, Vector3(1, 2, 3));
  // In a 4-wide grid, (1, 2) is cell 2 * 4 + 1 = 9.
  EXPECT_EQ(c.GetGridPointId(1, 2), 0);
  EXPECT_EQ(c.GetPoint2GridMap()[0], 9);
  int x = -1, y = -1;
  c.GetPointGridId(0, x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_TRUE(c.IsGridValid(1, 2));
  EXPECT_FALSE(c.IsGridValid(0, 0));
  EXPECT_THROW(c.GetGridCoord(0, 0), std::out_of_range);  // empty cell
  // (0, 3) is cell 12, past the 12 cells of a 4 x 3 grid.
  EXPECT_THROW(c.IsGridValid(0, 3), std::out_of_range);   // outside the map
  // Only the cell index is checked: x beyond the width reaches the next row.
  EXPECT_TRUE(c.IsGridValid(5, 1));
  c.SetGridCoord(1, 2, Vector3(4, 5, 6));  // overwrites, no new point
  EXPECT_EQ(c.GetPointCount(), 1);
  ExpectVec(c.GetGridCoord(1, 2), 4, 5, 6);

  // InsertPoint turns a grid cloud into an unorganised one.
  EXPECT_EQ(c.InsertPoint(Vector3(0, 0, 0)), 1);
  EXPECT_FALSE(c.HasGridTopology());
  EXPECT_EQ(c.GetWidth(), 0);
  EXPECT_EQ(c.GetHeight(), 0);
  EXPECT_TRUE(c.GetGrid2PointMap().empty());
}

TEST(PointCloud, InvalidateSwapsTheLastPointIntoTheHole) {
  // Point 1 is at cell 3 = (3, 0), and the last point, 4, is at cell 19 = (4, 3).
  std::unique_ptr<PointCloud> c = MakeGrid({0, 3, 7, 12, 19});
  c->InvalidateGrid(3, 0);  // point 1
  EXPECT_EQ(c->GetPointCount(), 4);
  EXPECT_EQ(c->GetGridPointId(3, 0), -1);
  EXPECT_EQ(c->GetGridPointId(4, 3), 1);  // former point 4
  ExpectVec(c->GetPointCoord(1), 4, 0, 0);
  // A colour of 0.4 shows that id 1 now holds what was point 4.
  ExpectVec(c->GetPointColor(1), 0.4, 0, 0, 0.005);
  ExpectGridConsistent(*c);
  c->InvalidateGrid(3, 0);  // empty cell: nothing
  EXPECT_EQ(c->GetPointCount(), 4);
  c->InvalidateGrid(4, 3);  // the point that is last... now id 1, swapped with 3
  EXPECT_EQ(c->GetPointCount(), 3);
  ExpectGridConsistent(*c);

  std::unique_ptr<PointCloud> d = MakeGrid({0, 3, 7, 12, 19});
  // Popping 2 removes ids 3 and 4, at cells 12 = (2, 2) and 19 = (4, 3); the grid keeps its size.
  d->PopbackPoints(2);
  EXPECT_EQ(d->GetPointCount(), 3);
  EXPECT_EQ(d->GetGridPointId(2, 2), -1);
  EXPECT_EQ(d->GetGridPointId(4, 3), -1);
  EXPECT_EQ(d->GetWidth(), 5);
  EXPECT_EQ(d->GetNormalList().size(), 3u);
  ExpectGridConsistent(*d);
}

TEST(PointCloud, PopbackOutsideTheCountIsClampedAndLogged) {
  LogCapture log;
  std::unique_ptr<PointCloud> c = MakeGrid({0, 3, 7});
  // A negative count removes nothing; a count above the point count removes all points; both are
  // logged with the count as given.
  c->PopbackPoints(-1);
  EXPECT_EQ(c->GetPointCount(), 3);
  ExpectGridConsistent(*c);
  c->PopbackPoints(7);
  EXPECT_EQ(c->GetPointCount(), 0);
  EXPECT_EQ(c->GetNormalList().size(), 0u);
  ExpectGridConsistent(*c);
  EXPECT_EQ(log.Text(),
            "PopbackPoints: invalid count -1 pointCount 3\n"
            "PopbackPoints: invalid count 7 pointCount 3\n");
}

TEST(PointCloud, RemoveOuterBlankGridsCropsTo640x480Content) {
  PointCloud c;
  c.InitGrid(640, 480);
  // Valid cells span x 100..199 and y 50..149; fill a sparse pattern with the corners.
  std::vector<std::pair<int, int>> cells = {{150, 60}, {100, 50}, {199, 149}, {120, 80}};
  // Each generated x lies in 100..199 and each y in 50..149, so the corner cells (100, 50) and
  // (199, 149) fix a 100 x 100 crop.
  for (int i = 0; i < 50; ++i) cells.push_back({100 + (i * 37) % 100, 50 + (i * 53) % 100});
  for (auto& xy : cells) c.SetGridCoord(xy.first, xy.second, Vector3(xy.first, xy.second, 0));
  // Repeated cells overwrite rather than add, so n is read back rather than taken from
  // cells.size().
  int n = c.GetPointCount();
  std::vector<Vector3f> before = c.GetCoordList();
  c.RemoveOuterBlankGrids();
  EXPECT_EQ(c.GetWidth(), 100);
  EXPECT_EQ(c.GetHeight(), 100);
  EXPECT_EQ(c.GetPointCount(), n);
  // In the 100-wide crop, (150, 60) moves to (50, 10), which is cell 10 * 100 + 50 = 1050.
  EXPECT_EQ(c.GetPoint2GridMap()[0], 1050);  // (150, 60) -> (50, 10)
  ExpectGridConsistent(c);
  for (int i = 0; i < n; ++i) {
    int x, y;
    c.GetPointGridId(i, x, y);
    // Each coordinate holds its original cell, so every new cell must be the original shifted by
    // (-100, -50).
    EXPECT_EQ(x + 100, static_cast<int>(before[i].x));
    EXPECT_EQ(y + 50, static_cast<int>(before[i].y));
  }

  PointCloud empty;
  empty.InitGrid(8, 8);
  // A grid with no valid cell crops to 0 x 0 with an empty map.
  empty.RemoveOuterBlankGrids();
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_EQ(empty.GetHeight(), 0);
  EXPECT_TRUE(empty.GetGrid2PointMap().empty());
}

TEST(PointCloud, AppendChecksBeforeChanging) {
  LogCapture log;
  PointCloud target(true, true, false);
  target.InsertPoint(Vector3(9, 9, 9), Vector3(0, 0, 1));
  PointCloud plain;
  plain.InsertPoint(Vector3(1, 0, 0));
  Vector3 red(1, 0, 0);
  PointCloud noColor(true, false, false);
  noColor.InsertPoint(Vector3(1, 0, 0), Vector3(1, 0, 0));

  // Each refusal returns -2, logs one line and leaves the target as it was, as the counts after
  // this block show.
  EXPECT_EQ(target.AppendPointCloud(nullptr, nullptr, nullptr), -2);
  // The target has normals but plain has none, so the normal sizes do not match.
  EXPECT_EQ(target.AppendPointCloud(&plain, nullptr, &red), -2);  // normals missing
  // noColor has no colours and no override colour is given.
  EXPECT_EQ(target.AppendPointCloud(&noColor, nullptr, nullptr), -2);
  PointCloud colorless;  // no colour flag on the target
  EXPECT_EQ(colorless.AppendPointCloud(&plain, nullptr, &red), -2);
  EXPECT_EQ(target.GetPointCount(), 1);
  EXPECT_EQ(target.GetColorList().size(), 1u);
  EXPECT_EQ(log.Text(),
            "AppendPointCloud: pointCloud == NULL\n"
            "AppendPointCloud: invalid input, normal size 0 != coord size 1\n"
            "AppendPointCloud: invalid input, color size 0 != coord size 1\n"
            "AppendPointCloud: invalid input curPointCloud has no color, but appendColor != "
            "NULL\n");

  // A 90-degree turn about z: rotated coordinates and rotated normals of unchanged length.
  Matrix4x4 rot;
  // Rows 0 and 1 turn (x, y) into (-y, x), and column 3 adds 5 to x: (1, 0, 0) becomes (0, 1, 0) +
  // (5, 0, 0) = (5, 1, 0).
  rot.InitIdentityTransform();
  rot.SetValue(0, 0, 0);
  rot.SetValue(0, 1, -1);
  rot.SetValue(1, 0, 1);
  rot.SetValue(1, 1, 0);
  rot.SetValue(0, 3, 5);
  noColor.SetPointNormal(0, Vector3(2, 0, 0));
  EXPECT_EQ(target.AppendPointCloud(&noColor, &rot, &red), 0);
  ASSERT_EQ(target.GetPointCount(), 2);
  ExpectVec(target.GetPointCoord(1), 5, 1, 0);
  // The normal (2, 0, 0) is rotated to (0, 2, 0) without the translation and without being
  // normalised.
  ExpectVec(target.GetPointNormal(1), 0, 2, 0);
  ExpectVec(target.GetPointColor(1), 1, 0, 0);

  // Appending a cloud to itself doubles it.
  EXPECT_EQ(target.AppendPointCloud(&target, nullptr, nullptr), 0);
  EXPECT_EQ(target.GetPointCount(), 4);
  ExpectVec(target.GetPointCoord(3), 5, 1, 0);
  EXPECT_EQ(target.GetNormalList().size(), 4u);
  EXPECT_EQ(target.GetColorList().size(), 4u);
}

TEST(PointCloud, AppendToAGridCloudDropsTheGrid) {
  std::unique_ptr<PointCloud> grid = MakeGrid({0, 3, 7});
  PointCloud other(true, true, false);
  other.InsertPoint(Vector3(5, 5, 5), Vector3(0, 1, 0));
  other.SetPointColor(0, Vector3(0, 1, 0));

  PointCloud none(true, true, false);
  // Appending an empty cloud leaves the grid in place.
  EXPECT_EQ(grid->AppendPointCloud(&none, nullptr, nullptr), 0);
  EXPECT_TRUE(grid->HasGridTopology());  // nothing appended, nothing lost

  ASSERT_EQ(grid->AppendPointCloud(&other, nullptr, nullptr), 0);
  EXPECT_FALSE(grid->HasGridTopology());
  EXPECT_EQ(grid->GetPointCount(), 4);
  // The appended point can be swapped and popped like any other.
  grid->SwapPoint(0, 3);
  grid->PopbackPoints(1);
  EXPECT_EQ(grid->GetPointCount(), 3);
  ExpectVec(grid->GetPointCoord(0), 5, 5, 5);
  ExpectVec(grid->GetPointColor(0), 0, 1, 0);
}

TEST(PointCloud, CopyOrientAndUnify) {
  std::unique_ptr<PointCloud> grid = MakeGrid({0, 3, 7});
  grid->SetDefaultColor(Vector3(1, 1, 1));
  // Flags are normals, colours and grid; without the grid the width is 0.
  std::unique_ptr<PointCloud> copy(grid->GetCopy(false, true, false));
  EXPECT_EQ(copy->GetPointCount(), 3);
  EXPECT_FALSE(copy->HasNormal());
  EXPECT_TRUE(copy->HasColor());
  EXPECT_FALSE(copy->HasGridTopology());
  EXPECT_EQ(copy->GetWidth(), 0);
  ExpectVec(copy->GetPointColor(2), 0.2, 0, 0, 0.005);
  copy->SetHasColor(false);
  // The copy does not keep the default colour set on the source: with its colour flag off it gives
  // the built-in default, not (1, 1, 1).
  ExpectVec(copy->GetPointColor(0), 0.09, 0.48627, 0.69, 1e-12);
  std::unique_ptr<PointCloud> full(grid->GetCopy(true, true, true));
  ExpectGridConsistent(*full);

  PointCloud c(true, false, false);
  c.InsertPoint(Vector3(1, 0, 0), Vector3(-1, 0, 0));
  c.InsertPoint(Vector3(-1, 0, 0), Vector3(-1, 0, 0));
  c.InsertPoint(Vector3(0, 3, 0), Vector3(0, 0, 1));
  // A normal is flipped when its dot product with (point - centre) is negative: point 0 has (1, 0,
  // 0)·(-1, 0, 0) = -1, so it turns to (1, 0, 0).
  c.OrientNormalByCenter(Vector3(0, 0, 0));
  ExpectVec(c.GetPointNormal(0), 1, 0, 0);
  ExpectVec(c.GetPointNormal(1), -1, 0, 0);
  ExpectVec(c.GetPointNormal(2), 0, 0, 1);  // product 0 keeps the normal
  // The same rule against a direction: normal 0 now gives -1 and flips, normal 1 gives 1 and
  // stays.
  c.OrientNormalByDir(Vector3(-1, 0, 0));
  ExpectVec(c.GetPointNormal(0), -1, 0, 0);
  ExpectVec(c.GetPointNormal(2), 0, 0, 1);
  c.FlipNormal();
  ExpectVec(c.GetPointNormal(2), 0, 0, -1);

  double scale = 0;
  Vector3 center;
  // The box spans x -1..1, y 0..3 and z 0, so its largest side is 3, the scale is 2/3 and the
  // centre is (0, 1.5, 0); (0, 3, 0) becomes (0, 1.5, 0) * 2/3 = (0, 1, 0).
  c.UnifyCoords(2.0, &scale, &center);
  EXPECT_NEAR(scale, 2.0 / 3.0, 1e-7);
  ExpectVec(center, 0, 1.5, 0);
  ExpectVec(c.GetPointCoord(2), 0, 1, 0);
  ExpectVec(c.GetPointCoord(0), 2.0 / 3.0, -1, 0);

  PointCloud one;
  one.InsertPoint(Vector3(1, 1, 1));
  scale = -7;
  // With zero extent, neither the scale nor the point is written.
  one.UnifyCoords(2.0, &scale, &center);  // zero extent: nothing happens
  EXPECT_EQ(scale, -7);
  ExpectVec(one.GetPointCoord(0), 1, 1, 1);
  // This form takes the scale and centre directly: ((1, 1, 1) - (1, 0, 1)) * 0.5 = (0, 0.5, 0).
  one.UnifyCoords(0.5, Vector3(1, 0, 1));
  ExpectVec(one.GetPointCoord(0), 0, 0.5, 0);
}
