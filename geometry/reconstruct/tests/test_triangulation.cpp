#include "geometry/reconstruct/Triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace RIR;

namespace {

using Tris = std::vector<std::array<int, 3>>;

double Cross(const Vector2& a, const Vector2& b, const Vector2& c) {
  return (b - a).CrossProduct(c - a);
}

double PolygonArea(const std::vector<Vector2>& p, const std::vector<int>& outline) {
  double a = 0;
  for (size_t k = 1; k + 1 < outline.size(); ++k) a += Cross(p[outline[0]], p[outline[k]], p[outline[k + 1]]);
  return 0.5 * a;
}

// A valid triangulation of the outline: counter-clockwise triangles, every directed edge at
// most once, each outline side once in its direction (maybe split at points on it), every
// other edge twice in opposite directions, areas adding up to the outline's.
void ExpectCovers(const std::vector<Vector2>& p, const std::vector<int>& outline, const Tris& tris) {
  std::map<std::pair<int, int>, int> directed;
  double area = 0;
  for (const auto& t : tris) {
    EXPECT_GE(Cross(p[t[0]], p[t[1]], p[t[2]]), 0.0);
    area += 0.5 * Cross(p[t[0]], p[t[1]], p[t[2]]);
    for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
  }
  EXPECT_NEAR(area, PolygonArea(p, outline), 1e-12 * std::fabs(PolygonArea(p, outline)));
  int open = 0;
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1);
    if (!directed.count({edge.second, edge.first})) {
      ++open;
      // An open edge lies on an outline side.
      bool onSide = false;
      for (size_t k = 0; k < outline.size(); ++k) {
        const Vector2& a = p[outline[k]];
        const Vector2& b = p[outline[(k + 1) % outline.size()]];
        onSide = onSide || (Cross(a, b, p[edge.first]) == 0 && Cross(a, b, p[edge.second]) == 0);
      }
      EXPECT_TRUE(onSide) << edge.first << "-" << edge.second;
    }
  }
  EXPECT_GE(open, static_cast<int>(outline.size()));
}

std::set<int> Used(const Tris& tris) {
  std::set<int> used;
  for (const auto& t : tris) used.insert(t.begin(), t.end());
  return used;
}

const std::vector<Vector2> kReference = {{0, 0}, {1, 0}, {0.5, 0.865}};

std::vector<Vector2> RandomInReference(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Vector2> p = kReference;
  while (static_cast<int>(p.size()) < count + 3) {
    double a = u(rng), b = u(rng);
    if (a + b >= 1) continue;
    p.push_back(kReference[1] * a + kReference[2] * b);
  }
  return p;
}

TEST(ConstrainedDelaunay2D, RandomPointsGiveACoveringDelaunayTriangulation) {
  const std::vector<Vector2> p = RandomInReference(600, 7);
  Tris tris;
  std::vector<int> left;
  ASSERT_EQ(Triangulation::ConstrainedDelaunay2D(p, {}, {{0, 1, 2}}, tris, left), 0);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(Used(tris).size(), p.size());
  EXPECT_EQ(tris.size(), 2 * p.size() - 3 - 2);  // 2n - 2 - hull size
  ExpectCovers(p, {0, 1, 2}, tris);
  for (const auto& t : tris) {
    const Vector2 &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
    for (const Vector2& d : p) {
      const Vector2 ad = a - d, bd = b - d, cd = c - d;
      const double det = ad.LengthSquared() * bd.CrossProduct(cd) +
                         bd.LengthSquared() * cd.CrossProduct(ad) +
                         cd.LengthSquared() * ad.CrossProduct(bd);
      EXPECT_LE(det, 1e-12);
    }
  }
}

TEST(ConstrainedDelaunay2D, DuplicatesAndOutsidePointsAreLeftOutEdgePointsUsed) {
  std::vector<Vector2> p = kReference;
  p.push_back({0.5, 0.3});        // 3 inside
  p.push_back({0.5, 0.3});        // 4 duplicate of 3
  p.push_back({1, 0});            // 5 duplicate of a corner
  p.push_back({0.5, -0.1});       // 6 outside
  p.push_back({0.25, 0});         // 7 on the bottom side
  p.push_back({0.75, 0});         // 8 on the bottom side
  p.push_back({NAN, 0.2});        // 9 not a number
  p.push_back({0.25, 0.4325});    // 10 on the left side (half of corner 2)
  p.push_back({2, 2});            // 11 outside
  Tris tris;
  std::vector<int> left;
  ASSERT_EQ(Triangulation::ConstrainedDelaunay2D(p, {}, {{0, 1, 2, 0}}, tris, left), 0);
  EXPECT_EQ(left, (std::vector<int>{4, 5, 6, 9, 11}));
  EXPECT_EQ(Used(tris), (std::set<int>{0, 1, 2, 3, 7, 8, 10}));
  ExpectCovers(p, {0, 1, 2}, tris);
}

TEST(ConstrainedDelaunay2D, CocircularAndNearlyCollinearPointsStayValid) {
  // A square grid: every cell's four corners lie on one circle.
  std::vector<Vector2> grid;
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) grid.push_back({i / 8.0, j / 8.0});
  Tris tris;
  std::vector<int> left;
  const std::vector<int> square = {0, 8, 80, 72};
  ASSERT_EQ(Triangulation::ConstrainedDelaunay2D(grid, {}, {square}, tris, left), 0);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(tris.size(), 128u);
  ExpectCovers(grid, square, tris);

  // Points a few ulps off one line, where a plain determinant gets the side wrong.
  std::vector<Vector2> line = kReference;
  for (int k = 1; k < 200; ++k) {
    const double x = 0.2 + 0.003 * k;
    line.push_back({x, 0.3 + x * 1e-17 + ((k % 3) - 1) * 5.551115123125783e-17});
  }
  ASSERT_EQ(Triangulation::ConstrainedDelaunay2D(line, {}, {{0, 1, 2}}, tris, left), 0);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(Used(tris).size(), line.size());
  ExpectCovers(line, {0, 1, 2}, tris);
}

TEST(ConstrainedDelaunay2D, UnsupportedInputsGiveMinusTwo) {
  const std::vector<Vector2> p = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.3, 0.5}, {2, 0}};
  const std::vector<std::vector<int>> none;
  struct Case {
    std::vector<std::vector<int>> undirected, directed;
  } cases[] = {
      {{{0, 1}}, {{0, 1, 2}}},          // undirected polylines
      {none, none},                     // no outline
      {none, {{0, 1, 2}, {0, 2, 3}}},   // two outlines
      {none, {{0, 1, 4, 3}}},           // reflex corner at 4
      {none, {{0, 3, 2, 1}}},           // clockwise
      {none, {{0, 1, 5}}},              // collinear corners
      {none, {{0, 1, 9}}},              // id outside the list
      {none, {{0, 1}}},                 // too short
  };
  for (const Case& c : cases) {
    Tris tris = {{0, 1, 2}};
    std::vector<int> left = {1};
    EXPECT_EQ(Triangulation::ConstrainedDelaunay2D(p, c.undirected, c.directed, tris, left), -2)
        << &c - cases;
    EXPECT_TRUE(tris.empty() && left.empty());
  }
}

}  // namespace
