// Chart tasks unfold disjoint charts of one part at the same time: each writes only its own
// entries, appends under the stage's mutex, and a chart's layout must not depend on the thread.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

using namespace RIR;

namespace {

// Eight bumpy 6 x 6 patches side by side in one part, joined by no vertex.
void MakePart(TriMesh& part, std::vector<std::vector<int>>& charts) {
  // With k = 6, each patch has 7 x 7 vertices and 72 triangles. Patch p is shifted 10 * p along x,
  // so no two patches share a vertex.
  const int k = 6;
  for (int p = 0; p < 8; ++p) {
    const int base = part.GetVertexCount();
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= k; ++i)
        part.InsertVertex(Vector3(10.0 * p + i, j, 0.3 * std::sin(i + p) * std::cos(0.7 * j)));
    charts.emplace_back();
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) {
        // a and b are neighbours in row j, and c and d sit above them in row j + 1. Each square is
        // split along the a-d diagonal.
        int a = base + j * (k + 1) + i, b = a + 1, c = a + k + 1, d = c + 1;
        // charts[p] collects the face indices of patch p, in insertion order.
        charts.back().push_back(part.InsertTriangle(a, b, d));
        charts.back().push_back(part.InsertTriangle(a, d, c));
      }
  }
}

}  // namespace

TEST(UnfoldSingleRegionThreads, ChartsUnfoldedSideBySideMatchTheSerialRun) {
  TriMesh part;
  std::vector<std::vector<int>> charts;
  MakePart(part, charts);
  struct Lists {
    std::vector<int> regionVertexIds;
    std::vector<FaceMapInfo> info;
    std::vector<ITriMesh*> meshes;
    std::vector<std::vector<double>> layouts;
    // Each chart gets its own backRegions list, so only the chart lists, the per-entry tables and
    // the mutex are shared between threads.
    std::vector<std::vector<int>> back[8];
    std::mutex mutex;
    ~Lists() {
      for (ITriMesh* m : meshes) delete m;
    }
  };
  auto run = [&](Lists& lists, bool threaded) {
    // The value -1 and a default FaceMapInfo mark entries that no task has written yet.
    lists.regionVertexIds.assign(part.GetVertexCount(), -1);
    lists.info.assign(part.GetTriangleCount(), FaceMapInfo());
    auto task = [&](int c) {
      EXPECT_EQ(detail::TryUnfoldSingleRegion(&part, charts[c], lists.regionVertexIds, lists.meshes,
                                              lists.layouts, lists.info, 0, &lists.mutex, false,
                                              false, lists.back[c]),
                0);
    };
    if (!threaded) {
      for (int c = 0; c < 8; ++c) task(c);
      return;
    }
    std::vector<std::thread> threads;
    // All eight charts run at once on plain threads, and lists.mutex is the only lock passed in.
    for (int c = 0; c < 8; ++c) threads.emplace_back(task, c);
    for (std::thread& t : threads) t.join();
  };
  Lists serial, together;
  run(serial, false);
  run(together, true);
  // The assertion requires every patch to be accepted whole, giving exactly eight meshes.
  ASSERT_EQ(together.meshes.size(), 8u);
  for (int c = 0; c < 8; ++c) {
    const int first = charts[c][0];
    // Under threads, the order of meshes follows the order in which tasks finish. Charts are
    // therefore matched through the region id of their first face, not by list position.
    const int rs = serial.info[first].regionId, rt = together.info[first].regionId;
    ASSERT_GE(rt, 0);
    EXPECT_EQ(together.layouts[rt], serial.layouts[rs]) << c;
    for (int f : charts[c]) {
      EXPECT_EQ(together.info[f].regionId, rt);
      EXPECT_EQ(together.info[f].regionFaceId, serial.info[f].regionFaceId);
    }
  }
  // The per-vertex table must come out identical. No patch shares a vertex with another, so each
  // entry is written by one task only.
  EXPECT_EQ(together.regionVertexIds, serial.regionVertexIds);
}
