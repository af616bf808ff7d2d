/*
 * Tests the approximate geodesic search on triangle meshes by checking its results against a
 * reference Dijkstra over the edge graph and against plain edge-path checks. RandomMesh builds
 * seeded, jittered grids with random diagonals, and Neighbours turns triangles into per-vertex
 * adjacency sets. ShortestEdgePath, ExpectEdgePath and UnitMetric all read those sets, so each
 * check measures only steps along real mesh edges. The tests cover the heap and linear-scan open
 * lists giving identical results, tie-breaking order, section-list shapes, failure codes with
 * their log lines, custom metrics and negative edge costs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/CurveOnMesh.h"
#include "geometry/reconstruct/detail/GeodesicSearch.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "geometry/testsupport/LogCapture.h"

using namespace RIR;
using namespace mesh_fixtures;
using RIR::testsupport::LogCapture;

namespace {

// Grid with jittered positions, random heights and random cell diagonals.
std::unique_ptr<TriMesh> RandomMesh(unsigned seed, int n) {
  // Seeded so each seed rebuilds the same mesh; jitter of at most 0.3 on a spacing of 1 keeps
  // neighbouring columns and rows from crossing (i + 0.3 < i + 1 - 0.3).
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3), height(0.0, 1.0);
  auto mesh = std::make_unique<TriMesh>();
  // Row-major ids: vertex (i, j) gets j * (n + 1) + i, giving (n + 1)^2 vertices, for example 225
  // for n = 14.
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      mesh->InsertVertex(Vector3(i + jitter(rng), j + jitter(rng), height(rng)));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // a is the cell's lower-left corner, b lower-right, c upper-left and d upper-right.
      int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      // One random bit picks the diagonal a-d or b-c, so the edge graph and its ties differ from
      // seed to seed.
      if (rng() % 2) {
        mesh->InsertTriangle(a, b, d);
        mesh->InsertTriangle(a, d, c);
      } else {
        mesh->InsertTriangle(a, b, c);
        mesh->InsertTriangle(b, d, c);
      }
    }
  return mesh;
}

// For each vertex, the set of vertices that share a triangle with it; the set drops the duplicate
// that an edge shared by two triangles would add, and an unused vertex gets an empty set.
std::vector<std::set<int>> Neighbours(const ITriMesh& mesh) {
  std::vector<std::set<int>> sets(mesh.GetVertexCount());
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      sets[ids[k]].insert(ids[(k + 1) % 3]);
      sets[ids[k]].insert(ids[(k + 2) % 3]);
    }
  }
  return sets;
}

// Plain Dijkstra over the edge graph.
double ShortestEdgePath(const ITriMesh& mesh, int from, int to) {
  const auto sets = Neighbours(mesh);
  // 1e300 marks unreached, so an unreachable target returns 1e300 rather than failing.
  std::vector<double> dist(mesh.GetVertexCount(), 1e300);
  using Item = std::pair<double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  dist[from] = 0;
  queue.push({0, from});
  while (!queue.empty()) {
    auto [d, v] = queue.top();
    queue.pop();
    // A vertex can be pushed several times; entries older than its best distance are skipped
    // instead of being removed from the queue.
    if (d > dist[v]) continue;
    for (int n : sets[v]) {
      // Edge cost is the Euclidean length, the measure a null metric is expected to give
      // ComputeApproximateGeodesics.
      double nd = d + mesh.GetVertexCoord(v).Distance(mesh.GetVertexCoord(n));
      if (nd < dist[n]) {
        dist[n] = nd;
        queue.push({nd, n});
      }
    }
  }
  return dist[to];
}

// Path is an edge path through the section vertices whose edge lengths add up to length.
void ExpectEdgePath(const ITriMesh& mesh, const std::vector<int>& path, double length) {
  const auto sets = Neighbours(mesh);
  double sum = 0;
  // Writing i + 1 < size avoids size_t underflow on an empty path, and a one-vertex path sums to
  // zero.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    // ASSERT stops at the first step that is not a mesh edge, so the sum is never built from a bad
    // path.
    ASSERT_TRUE(sets[path[i]].count(path[i + 1])) << i;
    sum += mesh.GetVertexCoord(path[i]).Distance(mesh.GetVertexCoord(path[i + 1]));
  }
  EXPECT_NEAR(sum, length, 1e-9);
}

// Every edge costs 1: many equal totals, so the selection order decides the path.
class UnitMetric : public IMeshDistance {
 public:
  // The sets are borrowed, not owned; the caller keeps them alive while the metric is in use.
  explicit UnitMetric(const std::vector<std::set<int>>* sets) : mSets(sets) {}
  double GetEdgeLength(int a, int b) override {
    // calls lets the heap and linear-scan runs compare how many edge lengths each requested;
    // nonAdjacent counts requests for pairs that share no triangle and must stay zero.
    ++calls;
    if (!(*mSets)[a].count(b)) ++nonAdjacent;
    return 1.0;
  }
  int calls = 0;
  int nonAdjacent = 0;

 private:
  const std::vector<std::set<int>>* mSets;
};

}  // namespace

TEST(CurveOnMesh, EuclideanPathIsAShortestEdgePath) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    auto mesh = RandomMesh(seed, 14);
    std::mt19937 rng(seed * 31);
    // a and b can coincide, and such a seed is skipped because there is no segment to search.
    const int a = rng() % mesh->GetVertexCount(), b = rng() % mesh->GetVertexCount();
    if (a == b) continue;
    std::vector<int> path;
    double length = -1;
    TriMeshInfo info;
    // Odd seeds pass a TriMeshInfo so the cached-neighbour path is exercised and inspected
    // afterwards, while even seeds pass null.
    ASSERT_EQ(CurveOnMesh::ComputeApproximateGeodesics(mesh.get(), seed % 2 ? &info : nullptr,
                                                       {a, b}, false, path, length, nullptr),
              0);
    // Only the length is compared with Dijkstra; with ties the vertex sequence may differ, so the
    // path itself is checked through ExpectEdgePath.
    EXPECT_NEAR(length, ShortestEdgePath(*mesh, a, b), 1e-9) << seed;
    EXPECT_EQ(path.front(), a);
    EXPECT_EQ(path.back(), b);
    ExpectEdgePath(*mesh, path, length);
    if (seed % 2) {  // a given cache keeps its sets
      EXPECT_EQ(static_cast<int>(info.GetVertexVertexNeighbors().size()),
                mesh->GetVertexCount());
    }
  }
}

TEST(CurveOnMesh, HeapSelectsLikeTheLinearScan) {
  // Equal totals everywhere (unit lengths on a regular grid, and the estimate of a jittered
  // one): the heap must pick the same vertex as the plain scan, oldest entry first.
  for (unsigned seed = 0; seed < 6; ++seed) {
    // The first three seeds use the regular 12 x 12 grid, where unit costs tie everywhere, and the
    // rest use jittered random meshes.
    auto mesh = seed < 3 ? MakeGrid(12, 12) : RandomMesh(seed, 12);
    const auto sets = Neighbours(*mesh);
    std::mt19937 rng(seed);
    std::vector<int> sections;
    // Sections are drawn with replacement, so repeated or equal consecutive sections can occur.
    for (int k = 0; k < 4; ++k) sections.push_back(rng() % mesh->GetVertexCount());
    detail::VertexGraph graph;
    // The graph is built once and shared by both open lists and both values of closed.
    detail::BuildVertexGraph(mesh.get(), graph);
    for (bool closed : {false, true}) {
      std::vector<int> fast, plain;
      double fastLength = -1, plainLength = -1;
      UnitMetric metricA(&sets), metricB(&sets);
      ASSERT_EQ(detail::ComputeGeodesicsOnGraph(graph, mesh.get(), sections, closed, fast,
                                                fastLength, &metricA, detail::OpenList::kHeap,
                                                Profiler::GetTime()),
                0);
      ASSERT_EQ(detail::ComputeGeodesicsOnGraph(graph, mesh.get(), sections, closed, plain,
                                                plainLength, &metricB,
                                                detail::OpenList::kLinearScan,
                                                Profiler::GetTime()),
                0);
      EXPECT_EQ(fast, plain) << seed;
      // Exact equality, not a tolerance: both runs must add the same lengths in the same order.
      EXPECT_EQ(fastLength, plainLength);
      // Equal call counts show that both open lists evaluated the same number of edges, not just
      // that they reached the same answer.
      EXPECT_EQ(metricA.calls, metricB.calls);
      EXPECT_EQ(metricA.nonAdjacent, 0);
    }
  }
}

TEST(CurveOnMesh, EqualTotalsExpandTheOldestEntryFirst) {
  // Unit square split by the diagonal 1-2. From 3 (the search starts at the segment's end)
  // 1 and 2 enter with equal totals, 1 first, so 1 is expanded first and becomes 0's parent.
  TriMesh square;
  // Vertex 0 is at (0, 0), 1 at (1, 0), 2 at (0, 1) and 3 at (1, 1); 0 and 3 share no edge, so
  // both 0-1-3 and 0-2-3 cost 2.
  square.InsertVertex(Vector3(0, 0, 0));
  square.InsertVertex(Vector3(1, 0, 0));
  square.InsertVertex(Vector3(0, 1, 0));
  square.InsertVertex(Vector3(1, 1, 0));
  square.InsertTriangle(0, 1, 2);
  square.InsertTriangle(1, 3, 2);
  std::vector<int> path;
  double length = -1;
  ASSERT_EQ(CurveOnMesh::ComputeApproximateGeodesics(&square, nullptr, {0, 3}, false, path,
                                                     length, nullptr),
            0);
  EXPECT_EQ(path, (std::vector<int>{0, 1, 3}));
  EXPECT_DOUBLE_EQ(length, 2.0);
}

TEST(CurveOnMesh, SectionCases) {
  auto grid = MakeGrid(4, 4);  // unit cells, vertex (i, j) = 5 j + i
  struct Case {
    std::vector<int> sections;
    bool closed;
    int result;
    std::vector<int> path;
    double length;
  } cases[] = {
      {{0, 1}, false, 0, {0, 1}, 1.0},                 // one edge
      {{0, 0, 2}, false, 0, {0, 1, 2}, 2.0},           // [a, a, b]
      {{7}, true, 0, {}, 0.0},                         // one vertex back to itself
      {{0, 2, 12}, true, 0, {}, 0.0},                  // loop, checked below
  };
  for (const Case& c : cases) {
    // The path is prefilled with 99 so the checks show that the output is replaced, not appended
    // to.
    std::vector<int> path = {99};
    double length = -1;
    ASSERT_EQ(CurveOnMesh::ComputeApproximateGeodesics(grid.get(), nullptr, c.sections, c.closed,
                                                       path, length, nullptr),
              c.result);
    // Only the loop case has three sections and is closed.
    if (c.sections.size() == 3 && c.closed) {
      // 0 -> 2 -> 12 -> 0: starts with 0, passes 2 and 12, does not repeat 0.
      ASSERT_GE(path.size(), 4u);
      EXPECT_EQ(path.front(), 0);
      EXPECT_NE(path.back(), 0);
      std::vector<int> loop = path;
      // Appending the start vertex makes ExpectEdgePath also check the closing segment from 12
      // back to 0.
      loop.push_back(0);
      ExpectEdgePath(*grid, loop, length);
      EXPECT_NEAR(length, ShortestEdgePath(*grid, 0, 2) + ShortestEdgePath(*grid, 2, 12) +
                              ShortestEdgePath(*grid, 12, 0),
                  1e-9);
      EXPECT_NE(std::find(path.begin(), path.end(), 2), path.end());
      EXPECT_NE(std::find(path.begin(), path.end(), 12), path.end());
      continue;
    }
    EXPECT_EQ(path, c.path);
    EXPECT_DOUBLE_EQ(length, c.length);
  }
}

TEST(CurveOnMesh, Failures) {
  auto grid = MakeGrid(2, 2);
  // Two separate triangles: no path between them.
  TriMesh apart;
  // Vertex i sits at (i, i % 2, 0); triangles 0-1-2 and 3-4-5 share no vertex, so no edge path
  // joins them.
  for (int i = 0; i < 6; ++i) apart.InsertVertex(Vector3(i, i % 2, 0));
  apart.InsertTriangle(0, 1, 2);
  apart.InsertTriangle(3, 4, 5);
  TriMesh noTriangle;
  for (int i = 0; i < 3; ++i) noTriangle.InsertVertex(Vector3(i, 0, 0));
  TriMeshInfo stale;
  // The cache is filled from the 9-vertex grid and later handed to the 6-vertex mesh apart, which
  // is expected to fail in the neighbour-info step.
  ASSERT_EQ(stale.CacheVertexVertexNeighbors(grid.get()), 0);
  struct Case {
    const ITriMesh* mesh;
    TriMeshInfo* info;
    std::vector<int> sections;
    bool closed;
    int result;
    std::vector<const char*> lines;
  } cases[] = {
      {nullptr, nullptr, {0, 1}, false, -2, {"MeasureMesh::ComputeGeodesics input triangles is NULL"}},
      {&noTriangle, nullptr, {0, 1}, false, -2,
       {"MeasureMesh::ComputeGeodesics invalid vertexCount: 3 triangleCount: 0"}},
      {grid.get(), nullptr, {4}, false, -2, {"MeasureMesh::ComputeGeodesics section size = 0"}},
      {grid.get(), nullptr, {}, false, -2, {"MeasureMesh::ComputeGeodesics section size = -1"}},
      {grid.get(), nullptr, {}, true, -2, {"MeasureMesh::ComputeGeodesics section size = 0"}},
      {grid.get(), nullptr, {0, 9}, false, -2,
       {"MeasureMesh::ComputeGeodesics: invalid section vertex id: 0 9"}},
      {&apart, nullptr, {0, 4}, false, -3,
       {"MeasureMesh::ComputeGeodesics: internel failed", "MeasureMesh::ComputeGeodesics failed"}},
      {&apart, &stale, {0, 4}, false, -3,
       {"MeasureMesh::ComputeApproximateGeodesics: build vertex neighbor info failed. "}},
  };
  // Invalid input returns -2 and a failed search returns -3. The logged section size is the
  // segment count, sections.size() - 1 when open and size() when closed, so {4} open and {} closed
  // both log 0 and {} open logs -1. The 2 x 2 grid has 9 vertices, so id 9 is out of range.
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<int> path;
    double length = -1;
    EXPECT_EQ(CurveOnMesh::ComputeApproximateGeodesics(c.mesh, c.info, c.sections, c.closed, path,
                                                       length, nullptr),
              c.result);
    for (const char* line : c.lines) EXPECT_NE(log.Text().find(line), std::string::npos) << line;
  }
  // An unreachable segment leaves what came before and the failing segment's first vertex.
  std::vector<int> path;
  double length = -1;
  EXPECT_EQ(CurveOnMesh::ComputeApproximateGeodesics(&apart, nullptr, {0, 1, 4}, false, path,
                                                     length, nullptr),
            -3);
  // Vertices 0 at (0, 0) and 1 at (1, 1) share a triangle, so the first segment succeeds with
  // length sqrt(2) before 1 to 4 fails.
  EXPECT_EQ(path, (std::vector<int>{0, 1}));
  EXPECT_DOUBLE_EQ(length, std::sqrt(2.0));
}

TEST(CurveOnMesh, CustomMetricGivesTheEdgeLengths) {
  // A metric that makes the straight row 0..4 of the grid expensive sends the path around.
  auto grid = MakeGrid(4, 4);
  class AvoidRow : public IMeshDistance {
   public:
    // Only edges between ids 0..4, the j = 0 row, cost 100, so a detour up to row 1, across and
    // back down costs about 6 units, well under one row edge.
    double GetEdgeLength(int a, int b) override { return (a < 5 && b < 5) ? 100.0 : 1.0; }
  } metric;
  std::vector<int> path;
  double length = -1;
  ASSERT_EQ(CurveOnMesh::ComputeApproximateGeodesics(grid.get(), nullptr, {0, 4}, false, path,
                                                     length, &metric),
            0);
  EXPECT_EQ(path.front(), 0);
  EXPECT_EQ(path.back(), 4);
  double sum = 0;
  // Recomputed with the same metric; the reported length must match this sum to double precision.
  for (size_t i = 0; i + 1 < path.size(); ++i) sum += metric.GetEdgeLength(path[i], path[i + 1]);
  EXPECT_DOUBLE_EQ(length, sum);
  EXPECT_LT(length, 100.0);
  EXPECT_GT(path.size(), 5u);
  // The Euclidean metric object reads the given list.
  TriangleList list(grid.get());
  // Ids 0 and 6 of the 4 x 4 grid are (0, 0) and (1, 1), so the distance is sqrt(2) from the
  // coordinates alone.
  EuclidDistance euclid(&list);
  EXPECT_NEAR(euclid.GetEdgeLength(0, 6), std::sqrt(2.0), 1e-15);
}

TEST(CurveOnMesh, NegativeLengthFailsInsteadOfLooping) {
  auto grid = MakeGrid(3, 3);
  class Negative : public IMeshDistance {
   public:
    // Every edge costs -1, so relaxation would keep lowering totals; the call must return -3 and
    // log a failure instead.
    double GetEdgeLength(int, int) override { return -1.0; }
  } metric;
  LogCapture log;
  std::vector<int> path;
  double length = -1;
  EXPECT_EQ(CurveOnMesh::ComputeApproximateGeodesics(grid.get(), nullptr, {0, 15}, false, path,
                                                     length, &metric),
            -3);
  EXPECT_NE(log.Text().find("MeasureMesh::ComputeGeodesics failed"), std::string::npos);
}
