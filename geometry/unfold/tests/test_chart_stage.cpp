/*
 * Tests the chart stage of the unfolding. The first test checks the counting helpers: how many
 * threads run the charts, how many charts a part gets from its share of the vertices, and how many
 * split marks a part gets when no split is requested, judged by its size and its holes. Each case
 * streams its inputs when it fails. The second test unfolds two copies of one small closed sphere,
 * with and without a requested split, and expects the same layouts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cut_fixtures.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/detail/ChartStage.h"

using namespace RIR;

// The cases pin the thread count to at most the chart count (8 threads, 4 charts give 4) and to at
// least one thread when 0 are asked for.
TEST(ChartStageCounts, ThreadsChartsAndAutomaticSplit) {
  struct ThreadCase {
    int geometryThreads, chartCount, expected;
  };
  // With 8 threads and 100 charts the result is 6, not 8.
  for (const ThreadCase& c : std::vector<ThreadCase>{{8, 100, 6}, {8, 4, 4}, {1, 36, 1},
                                                     {0, 36, 1}, {2, 36, 2}, {3, 1, 1}})
    EXPECT_EQ(detail::ChartThreadCount(c.geometryThreads, c.chartCount), c.expected)
        << c.geometryThreads << " " << c.chartCount;

  struct ShareCase {
    int partVertices, vertexCount, expected;
  };
  // The count follows the part's share of the 36-chart budget: 750 of 1000 vertices give 27 and
  // 250 give 9. A single vertex still gets 1 chart, not the 0.036 the share alone would give.
  for (const ShareCase& c : std::vector<ShareCase>{{1000, 1000, 36}, {750, 1000, 27},
                                                   {250, 1000, 9}, {1, 1000, 1}})
    EXPECT_EQ(detail::PartChartCount(c.partVertices, c.vertexCount, 36), c.expected)
        << c.partVertices;

  // Without a requested split only large closed or nearly closed parts are split.
  const std::vector<int> hole9(9), hole10(10), hole3(3);
  struct SplitCase {
    int vertexCount;
    std::vector<std::vector<int>> holes;
    int expected;
  };
  // 1000 vertices without holes stay whole, but 1001 are split in two. One 9-vertex hole still
  // counts as nearly closed, while a 10-vertex hole, two holes, or a small part do not.
  for (const SplitCase& c : std::vector<SplitCase>{{1000, {}, 0},
                                                   {1001, {}, 2},
                                                   {5000, {hole9}, 2},
                                                   {5000, {hole10}, 0},
                                                   {5000, {hole3, hole3}, 0},
                                                   {1000, {hole3}, 0}})
    EXPECT_EQ(detail::AutomaticSplitMarkCount(c.vertexCount, c.holes), c.expected)
        << c.vertexCount << " holes " << c.holes.size();
}

// With a split asked for, a part below 64 vertices is not cut before the split lines: the
// charts are those of the split lines alone.
TEST(UnfoldMesh2Regions, SmallPartSkipsTheInitialSplit) {
  TriMesh a, b;
  // 7 rings of 9 segments: 6 vertex rings of 9 plus two poles, 56 vertices.
  cut_test::MakeSphere(a, 7, 9);  // 56 vertices, closed
  cut_test::MakeSphere(b, 7, 9);
  ASSERT_LT(a.GetVertexCount(), 64);
  std::vector<ITriMesh*> chartsA, chartsB;
  std::vector<std::vector<double>> uvA, uvB;
  std::vector<FaceMapInfo> infoA, infoB;
  // The fourth argument asks for the split on a but not on b. Below 64 vertices that request
  // should change nothing.
  ASSERT_EQ(UnfoldMesh2Regions(&a, 4, true, false, false, nullptr, chartsA, uvA, infoA), 0);
  ASSERT_EQ(UnfoldMesh2Regions(&b, 4, false, false, false, nullptr, chartsB, uvB, infoB), 0);
  // The meshes are compared after the calls, so a cut made on one copy but not the other shows up
  // as a different vertex count.
  EXPECT_EQ(a.GetVertexCount(), b.GetVertexCount());
  // The pool may append the charts in any order.
  std::sort(uvA.begin(), uvA.end());
  std::sort(uvB.begin(), uvB.end());
  EXPECT_EQ(uvA, uvB);
  // Every face must be assigned to a region; a negative id would mean a face left out.
  for (const FaceMapInfo& info : infoA) EXPECT_GE(info.regionId, 0);
  // The charts come back as raw pointers that the caller must delete.
  for (ITriMesh* m : chartsA) delete m;
  for (ITriMesh* m : chartsB) delete m;
}
