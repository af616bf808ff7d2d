#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/unfold/TexPointList.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/PackAtlas.h"
#include "pack_fixtures.h"
#include "unfold_fixtures.h"

using namespace RIR;
using unfold_test::ChartSet;
using unfold_test::MakeFan;
using unfold_test::MakeGrid;
using unfold_test::MakeTube;
using unfold_test::UvArea;

namespace {

std::unique_ptr<TriMesh> Fan(int n, double radius) {
  auto mesh = std::make_unique<TriMesh>();
  MakeFan(*mesh, n, radius);
  return mesh;
}

std::unique_ptr<TriMesh> Grid(int k, double size, double bump = 0.0) {
  auto mesh = std::make_unique<TriMesh>();
  MakeGrid(*mesh, k, size, [&](double x, double y) { return bump * std::sin(x) * std::cos(y); });
  return mesh;
}

// k x l rectangle of squares, counter-clockwise.
std::unique_ptr<TriMesh> Rectangle(int k, int l, double w, double h) {
  auto mesh = std::make_unique<TriMesh>();
  for (int j = 0; j <= l; ++j)
    for (int i = 0; i <= k; ++i) mesh->InsertVertex(Vector3(w * i / k, h * j / l, 0));
  for (int j = 0; j < l; ++j)
    for (int i = 0; i < k; ++i) {
      int a = j * (k + 1) + i, b = a + 1, c = a + k + 1, d = c + 1;
      mesh->InsertTriangle(a, b, d);
      mesh->InsertTriangle(a, d, c);
    }
  return mesh;
}

// A 2 x 1 rectangle laid out on a line: each vertex at (du x, dv x), a layout of no area.
void AddCollinear(ChartSet& set, double du, double dv) {
  auto flat = Rectangle(2, 1, 1.0, 1.0);
  std::vector<double> line;
  for (int v = 0; v < flat->GetVertexCount(); ++v) {
    line.push_back(du * flat->GetVertexCoord(v).x);
    line.push_back(dv * flat->GetVertexCoord(v).x);
  }
  set.Add(std::move(flat), line);
}

struct Box {
  double minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
};

Box BoxOf(const std::vector<double>& uv) {
  Box b;
  for (size_t i = 0; i + 1 < uv.size(); i += 2) {
    b.minU = std::min(b.minU, uv[i]);
    b.maxU = std::max(b.maxU, uv[i]);
    b.minV = std::min(b.minV, uv[i + 1]);
    b.maxV = std::max(b.maxV, uv[i + 1]);
  }
  return b;
}

double Area3d(const ITriMesh& mesh) {
  double area = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    const Vector3 a = mesh.GetVertexCoord(ids[0]);
    area +=
        0.5 *
        (mesh.GetVertexCoord(ids[1]) - a).CrossProduct(mesh.GetVertexCoord(ids[2]) - a).Length();
  }
  return area;
}

// All charts as one layout with distinct vertex ids per chart, for the overlap test.
bool AnyChartsOverlap(const ChartSet& set) {
  std::vector<Vector2> points;
  std::vector<int> faces;
  for (size_t c = 0; c < set.meshes.size(); ++c) {
    const int offset = static_cast<int>(points.size());
    const auto& uv = set.uv[c];
    for (size_t i = 0; i + 1 < uv.size(); i += 2) points.emplace_back(uv[i], uv[i + 1]);
    for (int t = 0; t < set.meshes[c]->GetTriangleCount(); ++t) {
      int ids[3];
      set.meshes[c]->GetTriangleVertexIds(t, ids);
      for (int id : ids) faces.push_back(id + offset);
    }
  }
  return IsTriMesh2DOverlapped(points, faces, false, nullptr, nullptr);
}

}  // namespace

TEST(PackAtlasTexPointList, ReadsTheLayoutAsPlanarPoints) {
  const std::vector<double> uv = {1, 2, 3, 4, 5, 6};
  TexPointList list(3, &uv);
  EXPECT_EQ(list.GetPointCount(), 3);
  const Vector3 p = list.GetPointCoord(1);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  EXPECT_EQ(p.z, 0);
  EXPECT_EQ(list.GetPointNormal(0).z, 1);
  EXPECT_EQ(list.GetPointColor(2).LengthSquared(), 0);
  EXPECT_FALSE(list.HasNormal());
  EXPECT_FALSE(list.HasColor());
  EXPECT_THROW(list.GetPointCoord(3), std::out_of_range);
  EXPECT_THROW(list.GetPointCoord(-1), std::out_of_range);
}

TEST(PackAtlasInput, BadListsFailWithTheirLineAndLeaveLayoutsUntouched) {
  testsupport::LogCapture log;
  std::vector<std::vector<double>> none;
  EXPECT_EQ(UnfoldMesh::PackUVAtlas({}, true, none), -2);

  ChartSet set;
  set.AddFlat(Fan(6, 1.0));
  std::vector<std::vector<double>> two = {set.uv[0], set.uv[0]};
  EXPECT_EQ(UnfoldMesh::PackUVAtlas(set.List(), true, two), -2);
  EXPECT_NE(log.Text().find("PackUVAtlas: singleRegionList.empty() || "
                            "singleRegionList.size() != texCoordList.size()"),
            std::string::npos);

  // A chart without triangles after a good one: nothing is scaled yet.
  auto empty = std::make_unique<TriMesh>();
  for (int i = 0; i < 3; ++i) empty->InsertVertex(Vector3(i, 0, 0));
  set.Add(std::move(empty), {0, 0, 1, 0, 2, 0});
  const auto before = set.uv;
  EXPECT_EQ(set.Pack(true), -2);
  EXPECT_EQ(set.uv, before);
  EXPECT_NE(log.Text().find("PackUVAtlas: invalid regionFaceCount: 0"), std::string::npos);
}

TEST(PackAtlasInput, ALayoutOfTheWrongSizeIsCaught) {
  testsupport::LogCapture log;
  ChartSet set;
  set.AddFlat(Fan(6, 1.0));
  set.uv[0].resize(6);
  EXPECT_EQ(UnfoldMesh::PackUVAtlas(set.List(), true, set.uv), -3);
  EXPECT_NE(log.Text().find("PackUVAtlas: exception: "), std::string::npos);
}

TEST(PackAtlasInput, ASetWithoutAnyAreaIsRefusedBeforeTheRaster) {
  // No 3D area at all: the unmeasured collinear chart would be scaled far past any raster.
  testsupport::LogCapture log;
  ChartSet set;
  auto flat = std::make_unique<TriMesh>();
  for (int i = 0; i < 3; ++i) flat->InsertVertex(Vector3(i, 0, 0));
  flat->InsertTriangle(0, 1, 2);
  set.Add(std::move(flat), {0, 0, 1, 0, 2, 0});
  EXPECT_EQ(UnfoldMesh::PackUVAtlas(set.List(), false, set.uv), -3);
  EXPECT_NE(log.Text().find("PackUVAtlas: chart too large for the raster: 0"), std::string::npos);
}

TEST(PackAtlasPlacement, ASingleChartLandsAtTheLeftLiftedByOneUnit) {
  ChartSet set;
  set.AddFlat(Fan(6, 3.0), 0.3, 7.0);
  int side = 0;
  ASSERT_EQ(set.Pack(true, &side), 0);
  EXPECT_EQ(side, 512);
  const Box b = BoxOf(set.uv[0]);
  EXPECT_DOUBLE_EQ(b.minU, 0.0);
  EXPECT_NEAR(b.minV, 1.0 / side, 1e-12);
  // The widest reach runs along v: a regular hexagon's diameter joins opposite corners.
  EXPECT_NEAR(b.maxV - b.minV, 2.0 * (b.maxU - b.minU) / std::sqrt(3.0), 1e-9);
}

TEST(PackAtlasPlacement, EqualChartsArePlacedInChartOrder) {
  // Two identical widest charts among smaller ones: the first of them lands at the origin.
  ChartSet set;
  for (int c = 0; c < 12; ++c) set.AddFlat(Fan(8, 0.5), 0.1 * c);
  for (int c = 0; c < 2; ++c) set.AddFlat(Fan(8, 2.0), 0.4);
  int side = 0;
  ASSERT_EQ(set.Pack(true, &side), 0);
  const Box b0 = BoxOf(set.uv[12]), b1 = BoxOf(set.uv[13]);
  EXPECT_DOUBLE_EQ(b0.minU, 0.0);
  EXPECT_NEAR(b0.minV, 1.0 / side, 1e-12);
  EXPECT_TRUE(b1.minU > 0.0 || b1.minV > b0.minV);
}

TEST(PackAtlasPlacement, ChartsThatCannotBeOrientedOrMeasuredStayAtTheOrigin) {
  ChartSet set;
  set.AddFlat(Fan(10, 1.0));
  // Zero texture area (a collinear layout): turned and moved, but never placed.
  AddCollinear(set, 1.0, 2.0);
  // Zero 3D area: scale 0, the chart collapses onto one point.
  auto point = std::make_unique<TriMesh>();
  for (int i = 0; i < 3; ++i) point->InsertVertex(Vector3(1, 1, 1));
  point->InsertTriangle(0, 1, 2);
  set.Add(std::move(point), {0, 0, 5, 0, 0, 5});
  // Two vertices only.
  auto pair = std::make_unique<TriMesh>();
  pair->InsertVertex(Vector3(0, 0, 0));
  pair->InsertVertex(Vector3(1, 0, 0));
  pair->InsertTriangle(0, 1, 1);
  set.Add(std::move(pair), {0, 0, 1, 0});

  int side = 0;
  ASSERT_EQ(set.Pack(true, &side), 0);
  const Box placed = BoxOf(set.uv[0]);
  EXPECT_DOUBLE_EQ(placed.minU, 0.0);
  EXPECT_NEAR(placed.minV, 1.0 / side, 1e-12);
  const Box line2 = BoxOf(set.uv[1]);
  EXPECT_DOUBLE_EQ(line2.minU, 0.0);
  EXPECT_DOUBLE_EQ(line2.minV, 0.0);
  EXPECT_NEAR(line2.maxU, 0.0, 1e-9);  // turned onto the v axis
  EXPECT_GT(line2.maxV, 0.0);
  for (double x : set.uv[2]) EXPECT_EQ(x, 0.0);
  const Box pair2 = BoxOf(set.uv[3]);
  EXPECT_DOUBLE_EQ(pair2.minU, 0.0);
  EXPECT_DOUBLE_EQ(pair2.minV, 0.0);
}

TEST(PackAtlasPlacement, AnUnplacedChartTallerThanTheRasterStillEndsInsideIt) {
  // A collinear layout ten times as long as the fan is wide: never placed, turned onto the
  // v axis at the origin, about 1700 units tall with the fan's density.
  ChartSet set;
  set.AddFlat(Fan(10, 1.0));
  AddCollinear(set, 10.0, 0.0);
  int side = 0;
  ASSERT_EQ(set.Pack(true, &side), 0);
  EXPECT_GT(side, 1000);
  for (const auto& uv : set.uv) {
    const Box b = BoxOf(uv);
    EXPECT_GE(b.minU, 0.0);
    EXPECT_LT(b.maxU, 1.0);
    EXPECT_GE(b.minV, 0.0);
    EXPECT_LE(b.maxV, 1.0);
  }
  EXPECT_NEAR(BoxOf(set.uv[1]).maxV, 1.0, 1.0 / side);
}

TEST(PackAtlasRaster, AChartAtLeastAsWideAsTheRasterWidensItFirst) {
  // A thin ring: a wide reach for little area.
  auto ring = std::make_unique<TriMesh>();
  const int n = 64;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * RIR_PI * i / n;
    ring->InsertVertex(Vector3(9.5 * std::cos(a), 9.5 * std::sin(a), 0));
    ring->InsertVertex(Vector3(10.5 * std::cos(a), 10.5 * std::sin(a), 0));
  }
  for (int i = 0; i < n; ++i) {
    const int a = 2 * i, b = a + 1, c = (2 * i + 2) % (2 * n), d = c + 1;
    ring->InsertTriangle(a, c, d);
    ring->InsertTriangle(a, d, b);
  }
  ChartSet set;
  set.AddFlat(std::move(ring));
  int side = 0;
  ASSERT_EQ(set.Pack(true, &side), 0);
  const Box b = BoxOf(set.uv[0]);
  const double width = (b.maxU - b.minU) * side;
  ASSERT_GE(width, 512.0);
  EXPECT_EQ(side, static_cast<int>(std::floor(width + 1e-9)) + 9);
  EXPECT_DOUBLE_EQ(b.minU, 0.0);
  EXPECT_LE(b.maxV, 1.0);
}

TEST(PackAtlasRaster, AChartTallerThanTheRasterGrowsItInSmallSteps) {
  ChartSet set;
  set.AddFlat(Rectangle(2, 100, 1.0, 100.0));
  int side = 0;
  ASSERT_EQ(set.Pack(true, &side), 0);
  const Box b = BoxOf(set.uv[0]);
  const double height = (b.maxV - b.minV) * side;
  EXPECT_GT(height, 512.0);
  EXPECT_LE(b.maxV, 1.0);
  // Growth by max(1, columns / 10) per retry stops within one step past the fit.
  const double columns = (b.maxU - b.minU) * side + 8;
  EXPECT_LT(side, height + 3 + std::max(1.0, columns / 10) + 1);
}

TEST(PackAtlasRaster, AChartPastSixteenRastersIsRefusedOneWithinIsPacked) {
  // A rectangle of aspect a is scaled to the whole raster area 117965 (0.45 of 512 x 512):
  // sqrt(117965 a) units tall. a = 500 reaches 7680, a = 800 reaches 9714, past 8192; a
  // million reaches 343000, whose raster the growth steps once walked for hours.
  for (double aspect : {500.0, 800.0, 1e6}) {
    testsupport::LogCapture log;
    ChartSet set;
    set.AddFlat(Rectangle(1, 4, 1.0, aspect));
    int side = 0;
    const int res = set.Pack(true, &side);
    if (aspect > 600) {
      EXPECT_EQ(res, -3) << aspect;
      EXPECT_NE(log.Text().find("PackUVAtlas: chart too large for the raster: 0"),
                std::string::npos)
          << aspect;
      continue;
    }
    ASSERT_EQ(res, 0);
    const Box b = BoxOf(set.uv[0]);
    const double height = (b.maxV - b.minV) * side;
    EXPECT_NEAR(height, std::sqrt(235929.6 / 2 * aspect), 1.0);
    EXPECT_LE(b.maxV, 1.0);
    // Columns of one unit: the growth steps are of one column and stop at the fit.
    EXPECT_LT(side, height + 3 + 1 + 1);
  }
}

TEST(PackAtlasRaster, ThePlacedTopIsTestedAfterTheDrop) {
  // Skyline 100, 0, 100, 0, ...: every two-column position drops the chart by 100, so the
  // column of top 500 would reach 600 on a raster of 512; each position is rejected.
  std::vector<int> heights(512, 0);
  for (size_t i = 0; i < heights.size(); i += 2) heights[i] = 100;
  const std::vector<int> top = {10, 500}, down = {0, 0};
  EXPECT_EQ(detail::FindPackPlacement(heights, top, down, 512).x, -1);
  // On a raster grown to 600 the first such position fits again.
  heights.assign(600, 0);
  for (size_t i = 0; i < heights.size(); i += 2) heights[i] = 100;
  detail::PackPlacement p = detail::FindPackPlacement(heights, top, down, 600);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.dy, 100);
  // A flat stretch is preferred when there is one.
  std::fill(heights.begin() + 301, heights.end(), 0);
  p = detail::FindPackPlacement(heights, top, down, 600);
  EXPECT_EQ(p.x, 301);
  EXPECT_EQ(p.dy, 0);
}

TEST(PackAtlasProfiles, AClosedChartNeedsAllVertices) {
  auto octa = std::make_unique<TriMesh>();
  unfold_test::MakeOctahedron(*octa);
  std::vector<ITriMesh*> list = {octa.get()};
  std::vector<std::vector<double>> uv = {{0, 0, 20, 0, 10, 10, 5, 20, 12, 3, 3, 12}};
  const std::vector<double> widths = {20.0};
  int side = 512;
  std::vector<int> top, down;
  EXPECT_FALSE(detail::PackSingleRegion(list, 0, widths, uv, 8, 2, side, top, down, false));
  ASSERT_TRUE(detail::PackSingleRegion(list, 0, widths, uv, 8, 2, side, top, down, true));
  ASSERT_EQ(top.size(), 24u);  // 20 + clamp(4, 2, 8)
  for (size_t i = 0; i < top.size(); ++i) EXPECT_GT(top[i], down[i]) << i;
  EXPECT_EQ(side, 512);
  // The whole packer takes the second try on its own.
  ChartSet set;
  set.Add(std::move(octa), uv[0]);
  EXPECT_EQ(set.Pack(true), 0);
}

TEST(PackAtlasProfiles, AProfileWiderThanTheRasterRaisesIt) {
  auto mesh = Rectangle(1, 1, 600, 10);
  std::vector<ITriMesh*> list = {mesh.get()};
  std::vector<std::vector<double>> uv = {{0, 0, 600, 0, 0, 10, 600, 10}};
  int side = 512;
  std::vector<int> top, down;
  ASSERT_TRUE(detail::PackSingleRegion(list, 0, {600.0}, uv, 8, 2, side, top, down, false));
  EXPECT_EQ(side, 608);
  ASSERT_EQ(top.size(), 608u);
  // The empty strip on the right repeats the last drawn column.
  EXPECT_EQ(top[607], top[600]);
  EXPECT_EQ(down[607], down[600]);
}

namespace {

// The profiles as first written: a set of neighbours per vertex, every edge drawn from both
// ends, each gap's right neighbour found by a scan.
bool ReferenceProfiles(const ITriMesh& mesh, const std::vector<double>& uv, double width, int& side,
                       std::vector<int>& top, std::vector<int>& down, bool all) {
  const int n = mesh.GetVertexCount();
  std::vector<std::set<int>> neighbours(n);
  std::vector<int> triangles(n, 0);
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int v[3];
    mesh.GetTriangleVertexIds(t, v);
    for (int c = 0; c < 3; ++c) {
      neighbours[v[c]].insert(v[(c + 1) % 3]);
      neighbours[v[c]].insert(v[(c + 2) % 3]);
      ++triangles[v[c]];
    }
  }
  std::vector<bool> flag(n);
  for (int v = 0; v < n; ++v)
    flag[v] = all || static_cast<int>(neighbours[v].size()) == triangles[v] + 1;
  const int w = static_cast<int>(width);
  const int m = w + std::min(std::max(w / 5, 2), 8);
  side = std::max(side, m);
  top.assign(m, -1);
  down.assign(m, INT_LARGE);
  auto record = [&](int j, int y) {
    if (top[j] < y) top[j] = y + 1;
    if (y < down[j]) down[j] = y - 1;
  };
  for (int t = 0; t < n; ++t) {
    if (!flag[t]) continue;
    const int x0 = static_cast<int>(std::floor(uv[2 * t])),
              y0 = static_cast<int>(std::floor(uv[2 * t + 1]));
    for (int p : neighbours[t]) {
      if (!flag[p]) continue;
      const int x1 = static_cast<int>(std::floor(uv[2 * p])),
                y1 = static_cast<int>(std::floor(uv[2 * p + 1]));
      if (x1 > x0) {
        for (int j = x0; j <= x1; ++j)
          record(j, ((x1 - x0) * y0 + (j - x0) * (y1 - y0)) / (x1 - x0));
      } else if (x1 < x0) {
        for (int j = x1; j <= x0; ++j)
          record(j, ((x0 - x1) * y1 + (j - x1) * (y0 - y1)) / (x0 - x1));
      } else {
        record(x0, y0);
        record(x0, y1);
      }
    }
  }
  auto fill = [&](std::vector<int>& values, int empty, int lift) {
    for (int i = 0; i < m; ++i) {
      if (values[i] != empty) continue;
      int left = -1, right = -1;
      for (int k = i - 1; k >= 0 && left < 0; --k)
        if (values[k] != empty) left = k;
      for (int k = i + 1; k < m && right < 0; ++k)
        if (values[k] != empty) right = k;
      if (left >= 0 && right >= 0)
        values[i] =
            (values[left] * (right - i) + values[right] * (i - left)) / (right - left) + lift;
      else if (left >= 0 || right >= 0)
        values[i] = values[left >= 0 ? left : right];
      else
        return false;
    }
    return true;
  };
  return fill(top, -1, 1) && fill(down, INT_LARGE, 0);
}

}  // namespace

TEST(PackAtlasProfiles, MatchTheFirstWrittenFormOnRandomCharts) {
  // Random triangles over few vertices, repeated ids included, layouts with the box corner
  // at the origin.
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 30), faces = 1 + static_cast<int>(rng() % 40);
    auto mesh = std::make_unique<TriMesh>();
    std::vector<double> uv;
    std::uniform_real_distribution<double> coord(0.0, round % 3 == 0 ? 3.0 : 60.0);
    for (int v = 0; v < n; ++v) {
      mesh->InsertVertex(Vector3(v, 0, 0));
      uv.push_back(coord(rng));
      uv.push_back(coord(rng));
    }
    for (int f = 0; f < faces; ++f) mesh->InsertTriangle(rng() % n, rng() % n, rng() % n);
    double minU = uv[0], maxU = uv[0], minV = uv[1];
    for (int v = 0; v < n; ++v) {
      minU = std::min(minU, uv[2 * v]), maxU = std::max(maxU, uv[2 * v]);
      minV = std::min(minV, uv[2 * v + 1]);
    }
    for (int v = 0; v < n; ++v) uv[2 * v] -= minU, uv[2 * v + 1] -= minV;
    std::vector<ITriMesh*> list = {mesh.get()};
    const std::vector<std::vector<double>> layouts = {uv};
    for (bool all : {false, true}) {
      int side = round % 2 == 0 ? 512 : 4, refSide = side;
      std::vector<int> top, down, refTop, refDown;
      const bool built =
          detail::PackSingleRegion(list, 0, {maxU - minU}, layouts, 8, 2, side, top, down, all);
      const bool expected =
          ReferenceProfiles(*mesh, uv, maxU - minU, refSide, refTop, refDown, all);
      ASSERT_EQ(built, expected) << round;
      EXPECT_EQ(side, refSide) << round;
      if (!built) continue;
      EXPECT_EQ(top, refTop) << round;
      EXPECT_EQ(down, refDown) << round;
    }
  }
}

// Random sets of fold-free charts: grid pieces with bumps, discs, half-cylinder strips, each
// with its own turn and scale of its layout.
TEST(PackAtlasProperty, RandomChartsDoNotOverlapStayInsideAndShareOneDensity) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 6; ++round) {
    ChartSet set;
    const int count = 5 + round * 7;
    for (int c = 0; c < count; ++c) {
      const double angle = 2 * RIR_PI * unit(rng), scale = 0.1 + 10 * unit(rng);
      switch (c % 3) {
        case 0:
          set.AddFlat(Grid(2 + c % 5, 0.5 + 3 * unit(rng), 0.2), angle, scale);
          break;
        case 1:
          set.AddFlat(Fan(5 + c % 9, 0.3 + 2 * unit(rng)), angle, scale);
          break;
        default: {
          // Unrolled exactly: u = arc length, v = height.
          const int around = 4 + c % 6;
          const double radius = 0.5 + unit(rng), height = 0.5 + 3 * unit(rng);
          auto strip = std::make_unique<TriMesh>();
          MakeTube(*strip, around, 3, radius, height, RIR_PI);
          std::vector<double> uv;
          for (int r = 0; r < 3; ++r)
            for (int i = 0; i <= around; ++i) {
              uv.push_back(scale * radius * RIR_PI * i / around);
              uv.push_back(scale * height * r / 2);
            }
          set.Add(std::move(strip), uv);
        }
      }
    }
    const bool boundaryFirst = round % 2 == 0;
    int side = 0;
    ASSERT_EQ(set.Pack(boundaryFirst, &side), 0) << round;
    EXPECT_FALSE(AnyChartsOverlap(set)) << round;
    double density = -1;
    for (size_t c = 0; c < set.meshes.size(); ++c) {
      for (size_t i = 0; i < set.uv[c].size(); i += 2) {
        EXPECT_GE(set.uv[c][i], 0.0);
        EXPECT_LT(set.uv[c][i], 1.0);
        EXPECT_GE(set.uv[c][i + 1], 0.0);
        EXPECT_LE(set.uv[c][i + 1], 1.0);
      }
      const double d = UvArea(*set.meshes[c], set.uv[c]) / Area3d(*set.meshes[c]);
      if (density < 0) density = d;
      EXPECT_NEAR(d, density, 1e-6 * density) << round << " chart " << c;
    }
  }
}
