#include "geometry/unfold/UVLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace RIR;

TEST(UVLayoutUnifyTextureCoords, CentresAndScalesTheLongerSide) {
  std::vector<double> uv = {2, 1, 6, 1, 4, 3, 99};  // box 4 x 2, trailing value
  UnifyTextureCoords(uv, 1.0);
  const std::vector<double> expected = {0, 0.25, 1, 0.25, 0.5, 0.75, 99};
  ASSERT_EQ(uv.size(), expected.size());
  for (size_t i = 0; i < uv.size(); ++i) EXPECT_DOUBLE_EQ(uv[i], expected[i]) << i;

  std::vector<double> tall = {0, 0, 1, 10};
  UnifyTextureCoords(tall, 0.9);
  EXPECT_NEAR(tall[1], 0.05, 1e-15);
  EXPECT_NEAR(tall[3], 0.95, 1e-15);
  EXPECT_NEAR(tall[0], 0.455, 1e-15);

  const std::vector<std::vector<double>> unchanged = {
      {}, {3.5}, {1, 2}, {1, 2, 1, 2, 1, 2}, {1, 2, 1, 2, 7}};
  for (const auto& list : unchanged) {
    std::vector<double> copy = list;
    UnifyTextureCoords(copy, 1.0);
    EXPECT_EQ(copy, list);
  }
}

namespace {

struct OverlapCase {
  const char* name;
  std::vector<Vector2> points;
  std::vector<int> faces;
  bool fuse;
  std::vector<int> expected;  // the list, in order
};

}  // namespace

TEST(UVLayoutIsTriMesh2DOverlapped, Cases) {
  const std::vector<Vector2> square = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), Vector2(1, 1),
                                       Vector2(0.2, 0.2)};
  const std::vector<Vector2> touching = {Vector2(0, 0),  Vector2(2, 0),    Vector2(1, 1),
                                         Vector2(1, 1),  Vector2(-1, 0.9), Vector2(0, 2)};
  const std::vector<Vector2> line = {Vector2(0, 0), Vector2(1, 1), Vector2(2, 2)};
  const OverlapCase cases[] = {
      {"opposite sides of a shared edge", square, {0, 1, 2, 1, 3, 2}, false, {}},
      {"folded onto one side", square, {0, 1, 2, 1, 4, 2}, false, {0, 1}},
      {"boxes only touch", {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), Vector2(1, 0), Vector2(2, 0),
                            Vector2(1, 1)}, {0, 1, 2, 3, 4, 5}, false, {}},
      {"a point held by two ids", touching, {0, 1, 2, 3, 4, 5}, false, {0, 1}},
      {"a point held by two ids, fused", touching, {0, 1, 2, 3, 4, 5}, true, {}},
      {"a duplicated triangle", square, {0, 1, 2, 0, 1, 2}, false, {0, 1}},
      {"a duplicated triangle without area", line, {0, 1, 2, 0, 1, 2}, false, {}},
      {"a duplicated triangle repeating an id", square, {0, 0, 3, 0, 0, 3}, false, {}},
      {"crossing edges only", {Vector2(0, 0), Vector2(4, 0), Vector2(2, 1), Vector2(0, 0.5),
                               Vector2(4, 0.5), Vector2(2, -1)}, {0, 1, 2, 3, 4, 5}, false, {0, 1}},
  };
  for (const OverlapCase& c : cases) {
    std::vector<int> list = {42};
    double ratio = -1;
    const bool any = IsTriMesh2DOverlapped(c.points, c.faces, c.fuse, &list, &ratio);
    EXPECT_EQ(any, !c.expected.empty()) << c.name;
    EXPECT_EQ(list, c.expected) << c.name;
    // Here either no triangle or every triangle is listed.
    EXPECT_DOUBLE_EQ(ratio, c.expected.empty() ? 0.0 : 1.0) << c.name;
  }
  // Fewer than two triangles: outputs untouched.
  std::vector<int> list = {7};
  double ratio = 5;
  EXPECT_FALSE(IsTriMesh2DOverlapped(square, {0, 1, 2}, false, &list, &ratio));
  EXPECT_EQ(list, std::vector<int>{7});
  EXPECT_EQ(ratio, 5);
}

namespace {

// The list the overlap test must give, from every pair on its own (a two-triangle layout
// tests exactly that pair), marked and ordered as the grid walk does.
std::vector<int> AllPairsList(const std::vector<Vector2>& points, const std::vector<int>& faces) {
  const int f = static_cast<int>(faces.size() / 3);
  std::vector<int> list;
  std::vector<char> marked(f, 0);
  for (int t = 0; t < f; ++t) {
    bool noted = false;
    for (int g = 0; g < t; ++g) {
      // Pairs whose boxes do not overlap strictly never overlap; the rest are asked.
      double box[2][4];
      for (int k = 0; k < 2; ++k) {
        const int* ids = &faces[(k == 0 ? g : t) * 3];
        box[k][0] = std::min({points[ids[0]].x, points[ids[1]].x, points[ids[2]].x});
        box[k][1] = std::min({points[ids[0]].y, points[ids[1]].y, points[ids[2]].y});
        box[k][2] = std::max({points[ids[0]].x, points[ids[1]].x, points[ids[2]].x});
        box[k][3] = std::max({points[ids[0]].y, points[ids[1]].y, points[ids[2]].y});
      }
      if (!(box[0][0] < box[1][2] && box[0][1] < box[1][3] && box[1][0] < box[0][2] &&
            box[1][1] < box[0][3])) {
        continue;
      }
      std::vector<int> pair = {faces[g * 3], faces[g * 3 + 1], faces[g * 3 + 2],
                               faces[t * 3], faces[t * 3 + 1], faces[t * 3 + 2]};
      if (!IsTriMesh2DOverlapped(points, pair, false, nullptr, nullptr)) continue;
      if (!marked[g]) {
        marked[g] = 1;
        list.push_back(g);
      }
      noted = true;
    }
    if (noted) list.push_back(t);
  }
  return list;
}

// A jittered grid layout with some vertices dragged across their neighbours (fold-overs),
// a few duplicated and a few far-flung triangles.
void RandomLayout(unsigned seed, int side, std::vector<Vector2>& points, std::vector<int>& faces) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2), unit(0, 1);
  points.clear();
  faces.clear();
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i) points.emplace_back(i + jitter(rng), j + jitter(rng));
  for (int k = 0; k < side; ++k) {
    int v = static_cast<int>(unit(rng) * points.size()) % static_cast<int>(points.size());
    points[v] += Vector2(1.3 * (unit(rng) - 0.5) * 2, 1.3 * (unit(rng) - 0.5) * 2);
  }
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
      faces.insert(faces.end(), {a, b, d, a, d, c});
    }
  }
  for (int k = 0; k < 3; ++k) {
    int t = static_cast<int>(unit(rng) * (faces.size() / 3));
    faces.insert(faces.end(), {faces[t * 3], faces[t * 3 + 1], faces[t * 3 + 2]});
  }
}

}  // namespace

TEST(UVLayoutIsTriMesh2DOverlapped, GridEqualsAllPairs) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::vector<Vector2> points;
    std::vector<int> faces;
    RandomLayout(seed, 9, points, faces);
    std::vector<int> list;
    const bool any = IsTriMesh2DOverlapped(points, faces, false, &list, nullptr);
    const std::vector<int> expected = AllPairsList(points, faces);
    EXPECT_FALSE(expected.empty()) << seed;
    EXPECT_EQ(any, !expected.empty());
    EXPECT_EQ(list, expected) << seed;
  }
}

// Huge triangles beside many tiny ones span far more cells than the grid enters; they are
// tested against everything instead, with the same result.
TEST(UVLayoutIsTriMesh2DOverlapped, OversizedTrianglesAndPointBoxes) {
  std::vector<Vector2> points;
  std::vector<int> faces;
  RandomLayout(7, 32, points, faces);
  for (Vector2& p : points) p = p * 0.01;
  const int base = static_cast<int>(points.size());
  points.insert(points.end(), {Vector2(-50, -50), Vector2(60, -40), Vector2(0, 70),
                               Vector2(1e12, 0.05), Vector2(1e12 + 0.01, 0.05), Vector2(1e12, 0.06)});
  // The mean cell is about 0.06: the huge triangle spans millions of cells, the far one sits
  // past the cell keys. The huge one comes first, the far one last.
  faces.insert(faces.begin(), {base, base + 1, base + 2});
  faces.insert(faces.end(), {base + 3, base + 4, base + 5});
  std::vector<int> list;
  ASSERT_TRUE(IsTriMesh2DOverlapped(points, faces, false, &list, nullptr));
  EXPECT_EQ(list, AllPairsList(points, faces));

  // Every box a point: nothing can overlap, and nothing is divided by a zero cell size.
  const std::vector<Vector2> same = {Vector2(1, 1), Vector2(1, 1), Vector2(1, 1)};
  list = {3, 4};
  double ratio = 9;
  EXPECT_FALSE(IsTriMesh2DOverlapped(same, {0, 1, 2, 0, 2, 1, 1, 2, 0}, false, &list, &ratio));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ratio, 0.0);
}
