#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/CloudScenes.h"

using namespace RIR;

namespace {

struct Case {
  std::string name;
  std::vector<double> tree;     // x, y, z per point
  std::vector<double> queries;  // x, y, z per query, in the order they are issued
};

std::vector<double> Flat(const PointCloud& c) {
  std::vector<double> out;
  for (int i = 0; i < c.GetPointCount(); ++i) {
    Vector3 p = c.GetPointCoord(i);
    out.insert(out.end(), {p.x, p.y, p.z});
  }
  return out;
}

// A curved sheet in floats, like a depth frame, and a second sampling of it moved a little:
// the registration's foreign queries, issued along the sheet (near each other) and shuffled.
Case Sheet(bool shuffled) {
  Case c{shuffled ? "sheet, shuffled queries" : "sheet, queries along the sheet", {}, {}};
  for (int v = 0; v < 120; ++v) {
    for (int u = 0; u < 150; ++u) {
      float x = 0.7f * u, y = 0.7f * v, z = 30.0f + 0.002f * (x - 50) * (x - 50) + 0.01f * y;
      c.tree.insert(c.tree.end(), {x, y, z});
    }
  }
  RirRand rand(7);
  std::vector<double> q;
  for (int v = 0; v < 60; ++v) {
    for (int u = 0; u < 75; ++u) {
      double x = 1.4 * u + 0.31, y = 1.4 * v - 0.17;
      double z = 30.0 + 0.002 * (x - 50) * (x - 50) + 0.01 * y + (rand.GetRand() % 100) * 0.004;
      q.insert(q.end(), {x, y, z});
    }
  }
  if (shuffled) {
    const int n = static_cast<int>(q.size() / 3);
    for (int i = n - 1; i > 0; --i) {
      int j = rand.GetRand() % (i + 1);
      for (int d = 0; d < 3; ++d) std::swap(q[3 * i + d], q[3 * j + d]);
    }
  }
  c.queries = q;
  return c;
}

// The sheet with coordinates that are not floats (the walk then reads its leaves in doubles).
Case SheetInDoubles() {
  Case c = Sheet(false);
  c.name = "sheet in doubles";
  for (size_t i = 0; i < c.tree.size(); ++i) c.tree[i] += 1e-9 * static_cast<double>(i % 7);
  return c;
}

// Integer lattice with duplicates: queries at lattice points, cell centres, face and edge
// midpoints are tied among several points, and coincident points tie at distance 0.
Case Ties() {
  Case c{"lattice ties and duplicates", Flat(nnfix::Lattice(9)), {}};
  for (int z = -1; z <= 9; ++z) {
    for (int y = 0; y <= 8; y += 2) {
      for (int x = 0; x <= 8; ++x) {
        c.queries.insert(c.queries.end(), {x + 0.5, y + 0.5, z + 0.5});
        c.queries.insert(c.queries.end(), {double(x), double(y), z + 0.5});
        c.queries.insert(c.queries.end(), {double(x), double(y), double(z)});
      }
    }
  }
  return c;
}

// Queries far outside the tree's box, between two clusters, and non-finite ones, among
// ordinary ones (a non-finite query must not disturb the next answer).
Case FarAndNonFinite() {
  Case c{"far, between clusters, non-finite", Flat(nnfix::Scattered(3000, 11)), {}};
  for (double x = 0; x < 10; x += 0.25) c.tree.insert(c.tree.end(), {1000 + x, 1000, 1000});
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  c.queries = {5, 5, 0.5,   -1e6, 3, 2,   500, 500, 500,  nan, 1, 1,  5.01, 5, 0.5,
               inf, 0, 0,   1e9, 1e9, 1e9, 1002, 1000.3, 999, 3, 3, -inf, 5.02, 5, 0.5};
  return c;
}

// A tree holding a NaN point: the tree answers such clouds itself.
Case NaNInTree() {
  Case c{"NaN in the tree", Flat(nnfix::Scattered(500, 5)), {}};
  c.tree[3 * 17 + 1] = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 200; ++i) c.queries.insert(c.queries.end(), {0.05 * i, 0.05 * i, 0.5});
  return c;
}

Case Single() { return Case{"one point", {1, 2, 3}, {1, 2, 3, 0, 0, 0, 1, 2, 3.5}}; }

// Clusters far below the cell of the whole cloud, one inside another, and a stack of
// coincident points: the walk's hierarchy grids such ranges again over their own box, then
// splits what stays in one cell by position. Queries in and around every cluster.
Case NestedClusters() {
  Case c{"nested clusters and coincident points", Flat(nnfix::Scattered(1500, 9)), {}};
  RirRand rand(5);
  auto jitter = [&rand](double scale) { return scale * ((rand.GetRand() % 2001) - 1000) / 1000.0; };
  for (double scale : {1e-4, 1e-9, 1e-13}) {
    for (int i = 0; i < 300; ++i)
      c.tree.insert(c.tree.end(), {5 + jitter(scale), 5 + jitter(scale), 0.5 + jitter(scale)});
  }
  for (int i = 0; i < 70; ++i) c.tree.insert(c.tree.end(), {5, 5, 0.5});
  for (double scale : {1e-2, 1e-4, 1e-9, 1e-13, 0.0}) {
    for (int i = 0; i < 60; ++i)
      c.queries.insert(c.queries.end(), {5 + jitter(scale), 5 + jitter(scale), 0.5 + jitter(scale)});
  }
  for (int i = 0; i < 200; ++i) c.queries.insert(c.queries.end(), {jitter(6) + 5, jitter(6) + 5, 0.5});
  return c;
}

// Coordinates near the ends of the double range, whose box has an infinite extent, among
// ordinary ones.
Case HugeRange() {
  Case c{"huge coordinate range", Flat(nnfix::Scattered(400, 4)), {}};
  const double big = 1.5e308;
  c.tree.insert(c.tree.end(), {big, 0, 0, -big, 1, 1, 0, big, -big, 1e300, 1e300, 1e300});
  c.queries = {big, 1, 1, -big, 0, 0, 3, 3, 0.5, 0, 1e308, -1e308, 1e300, 1e300, 1e300, 2, 2, 0.1};
  return c;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The walk must give FindKNN's k = 1 answer bit for bit, ties by lowest id included.
TEST(NNQueryNearest, EqualsTheTreesOneNearest) {
  for (const Case& c : {Sheet(false), Sheet(true), SheetInDoubles(), Ties(), FarAndNonFinite(),
                        NaNInTree(), Single(), NestedClusters(), HugeRange()}) {
    SCOPED_TRACE(c.name);
    NNQuery q;
    ASSERT_EQ(0, q.Init(c.tree.data(), static_cast<int>(c.tree.size() / 3), 3));
    const int n = static_cast<int>(c.queries.size() / 3);
    std::vector<int> expIds(n), ids(n, -7);
    std::vector<double> expDists(n), dists(n, -7);
    ASSERT_EQ(0, q.FindKNNSingleThread(c.queries.data(), n, 1, expIds.data(), expDists.data()));
    ASSERT_EQ(0, q.FindNearestSingleThread(c.queries.data(), n, ids.data(), dists.data()));
    int mismatches = 0;
    for (int i = 0; i < n; ++i) {
      if (ids[i] != expIds[i] || !SameBits(dists[i], expDists[i])) ++mismatches;
    }
    EXPECT_EQ(0, mismatches);
    // Either output alone.
    std::vector<int> idsOnly(n);
    std::vector<double> distsOnly(n);
    ASSERT_EQ(0, q.FindNearestSingleThread(c.queries.data(), n, idsOnly.data(), nullptr));
    ASSERT_EQ(0, q.FindNearestSingleThread(c.queries.data(), n, nullptr, distsOnly.data()));
    EXPECT_EQ(expIds, idsOnly);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(SameBits(distsOnly[i], expDists[i])) << i;
  }
}

// Ties against brute force, independently of the tree: the lowest id among equal distances.
TEST(NNQueryNearest, TiesGoToTheLowestId) {
  Case c = Ties();
  std::vector<Vector3> pts;
  for (size_t i = 0; i < c.tree.size(); i += 3)
    pts.emplace_back(c.tree[i], c.tree[i + 1], c.tree[i + 2]);
  NNQuery q;
  ASSERT_EQ(0, q.Init(pts, nullptr));
  const int n = static_cast<int>(c.queries.size() / 3);
  std::vector<int> ids(n);
  std::vector<double> dists(n);
  ASSERT_EQ(0, q.FindNearestSingleThread(c.queries.data(), n, ids.data(), dists.data()));
  for (int i = 0; i < n; ++i) {
    std::vector<int> bi;
    std::vector<double> bd;
    Vector3 p(c.queries[3 * i], c.queries[3 * i + 1], c.queries[3 * i + 2]);
    nnfix::BruteKnn(pts, p, 1, bi, bd);
    ASSERT_EQ(bi[0], ids[i]) << i;
    ASSERT_EQ(bd[0], dists[i]) << i;
  }
}

// With a cut and seeds: the k = 1 answer where it lies within the cut (inclusive), none
// beyond, whatever the seeds (none, the answers themselves, far or unrelated points,
// out-of-range ids). Cuts at exact tie distances keep the points lying on them.
TEST(NNQueryNearest, CutAndSeedsKeepTheAnswers) {
  for (const Case& c : {Sheet(false), Sheet(true), SheetInDoubles(), Ties(), FarAndNonFinite(),
                        NaNInTree(), Single(), NestedClusters(), HugeRange()}) {
    SCOPED_TRACE(c.name);
    NNQuery q;
    const int m = static_cast<int>(c.tree.size() / 3);
    ASSERT_EQ(0, q.Init(c.tree.data(), m, 3));
    const int n = static_cast<int>(c.queries.size() / 3);
    std::vector<int> expIds(n);
    std::vector<double> expDists(n);
    ASSERT_EQ(0, q.FindKNNSingleThread(c.queries.data(), n, 1, expIds.data(), expDists.data()));
    RirRand rand(3);
    std::vector<int> noSeeds(n, -1), ownSeeds = expIds, randomSeeds(n), badSeeds(n);
    for (int i = 0; i < n; ++i) {
      randomSeeds[i] = rand.GetRand() % m;
      badSeeds[i] = i % 2 == 0 ? m + i : -3;
    }
    // The highest id tied with the answer: a seed at exactly the best distance must not hide
    // the lower id (small trees only: by brute force).
    std::vector<int> lastTied = expIds;
    if (m < 5000) {
      for (int i = 0; i < n; ++i) {
        if (expIds[i] < 0) continue;
        for (int p = 0; p < m; ++p) {
          const double dx = c.queries[3 * i] - c.tree[3 * p];
          const double dy = c.queries[3 * i + 1] - c.tree[3 * p + 1];
          const double dz = c.queries[3 * i + 2] - c.tree[3 * p + 2];
          if ((dx * dx + dy * dy) + dz * dz == expDists[i]) lastTied[i] = p;
        }
      }
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double cut : {inf, 0.0, 0.25, 0.5, 0.3, 2.0, 1e6}) {
      for (const std::vector<int>* seeds :
           {&noSeeds, &ownSeeds, &randomSeeds, &badSeeds, &lastTied}) {
        std::vector<int> ids(n, -7);
        std::vector<double> dists(n, -7);
        ASSERT_EQ(0, q.FindNearestSingleThread(c.queries.data(), n, cut, seeds->data(),
                                               ids.data(), dists.data()));
        std::vector<int> idsOnly(n, -7);
        ASSERT_EQ(0, q.FindNearestSingleThread(c.queries.data(), n, cut, seeds->data(),
                                               idsOnly.data(), nullptr));
        int mismatches = 0;
        for (int i = 0; i < n; ++i) {
          const bool within = expIds[i] >= 0 && expDists[i] <= cut;
          const int id = within ? expIds[i] : -1;
          const double d = within ? expDists[i] : -1.0;
          if (ids[i] != id || !SameBits(dists[i], d) || idsOnly[i] != id) ++mismatches;
        }
        EXPECT_EQ(0, mismatches) << "cut " << cut;
      }
    }
  }
}

// Preparing the walk ahead changes no answer and builds no tree the walk does not need.
TEST(NNQueryNearest, WalkPreparedAhead) {
  NNQuery none;
  EXPECT_EQ(-5, none.BuildNearestWalk());
  for (const Case& c : {Sheet(true), NestedClusters(), NaNInTree()}) {
    SCOPED_TRACE(c.name);
    NNQuery fresh, ahead;
    const int m = static_cast<int>(c.tree.size() / 3);
    ASSERT_EQ(0, fresh.Init(c.tree.data(), m, 3));
    ASSERT_EQ(0, ahead.Init(c.tree.data(), m, 3));
    ASSERT_EQ(0, ahead.BuildNearestWalk());
    ASSERT_EQ(0, ahead.BuildNearestWalk());
    const int n = static_cast<int>(c.queries.size() / 3);
    std::vector<int> a(n), b(n);
    std::vector<double> da(n), db(n);
    ASSERT_EQ(0, fresh.FindNearestSingleThread(c.queries.data(), n, a.data(), da.data()));
    ASSERT_EQ(0, ahead.FindNearestSingleThread(c.queries.data(), n, b.data(), db.data()));
    EXPECT_EQ(a, b);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(SameBits(da[i], db[i])) << i;
  }
}

TEST(NNQueryNearest, ResultCodes) {
  NNQuery none;
  double p[3] = {0, 0, 0};
  int id = 0;
  double d = 0;
  EXPECT_EQ(-5, none.FindNearestSingleThread(p, 1, &id, &d));
  NNQuery q;
  ASSERT_EQ(0, q.Init(p, 1, 3));
  EXPECT_EQ(-2, q.FindNearestSingleThread(nullptr, 1, &id, &d));
  EXPECT_EQ(-2, q.FindNearestSingleThread(p, 1, nullptr, nullptr));
  EXPECT_EQ(-2, q.FindNearestSingleThread(p, -1, &id, &d));
  EXPECT_EQ(0, q.FindNearestSingleThread(p, 0, &id, &d));
  EXPECT_EQ(-2, q.FindNearestSingleThread(p, 1, -1.0, nullptr, &id, &d));
  EXPECT_EQ(-2, q.FindNearestSingleThread(p, 1, std::nan(""), nullptr, &id, &d));
  // Trees of another dimension answer through FindKNN.
  double desc[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  NNQuery q4;
  ASSERT_EQ(0, q4.Init(desc, 2, 4));
  double probe[4] = {0.9, 1, 1, 1};
  ASSERT_EQ(0, q4.FindNearestSingleThread(probe, 1, &id, &d));
  EXPECT_EQ(1, id);
  // ... with the cut applied to their answers.
  ASSERT_EQ(0, q4.FindNearestSingleThread(probe, 1, 0.01, nullptr, &id, &d));
  EXPECT_EQ(1, id);
  ASSERT_EQ(0, q4.FindNearestSingleThread(probe, 1, 0.001, nullptr, &id, &d));
  EXPECT_EQ(-1, id);
  EXPECT_EQ(-1.0, d);
}
