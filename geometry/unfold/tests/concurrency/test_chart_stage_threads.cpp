// The chart stage runs one task per chart on its own pool: the atlas must not depend on the
// thread count, and a task that breaks must reach the caller as a failure.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "../atlas_fixtures.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/ThreadCountScope.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/ChartStage.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

using namespace RIR;

// Each mesh is laid out twice, under one and then four threads, and the two atlases must match
// value for value. The closed sphere and the bumpy scene (an open patch beside a closed sphere)
// cover both kinds of part.
TEST(ChartStageThreads, AtlasIsTheSameForOneAndFourThreads) {
  TriMesh sphere, scene;
  cut_test::MakeSphere(sphere, 12, 16);
  atlas_test::MakeBumpyScene(scene);
  for (const TriMesh* mesh : {&sphere, &scene}) {
    std::vector<double> uv1, uv4;
    std::vector<int> ids1, ids4;
    {
      // The braces end each thread-count scope before the next run begins.
      testsupport::ThreadCountScope threads(1);
      ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(mesh, 36, &uv1, &ids1, true, false, false, nullptr),
                0);
    }
    {
      testsupport::ThreadCountScope threads(4);
      ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(mesh, 36, &uv4, &ids4, true, false, false, nullptr),
                0);
    }
    // The check uses exact equality, not a tolerance, so chart order and packing must not depend
    // on which task finishes first.
    EXPECT_EQ(uv4, uv1);
    EXPECT_EQ(ids4, ids1);
    atlas_test::ExpectSoundAtlas(*mesh, uv4, ids4);
  }
}

// The part holds two pieces joined by no vertex, and 12 charts are asked for. Every face's
// FaceMapInfo must name an existing chart and a face inside that chart.
TEST(ChartStageThreads, EveryFaceGetsItsChart) {
  testsupport::ThreadCountScope threads(4);
  TriMesh part;
  atlas_test::MakeBumpyScene(part);
  std::vector<ITriMesh*> charts;
  std::vector<std::vector<double>> uv;
  std::vector<FaceMapInfo> info;
  ASSERT_EQ(UnfoldMesh2Regions(&part, 12, true, false, false, nullptr, charts, uv, info), 0);
  ASSERT_EQ(info.size(), static_cast<size_t>(part.GetTriangleCount()));
  EXPECT_EQ(uv.size(), charts.size());
  for (const FaceMapInfo& face : info) {
    ASSERT_GE(face.regionId, 0);
    ASSERT_LT(face.regionId, static_cast<int>(charts.size()));
    EXPECT_GE(face.regionFaceId, 0);
    EXPECT_LT(face.regionFaceId, charts[face.regionId]->GetTriangleCount());
  }
  // The caller owns the chart meshes and deletes them.
  for (ITriMesh* m : charts) delete m;
}

TEST(ChartStageThreads, ThrowingPooledTaskFailsTheAtlas) {
  testsupport::ThreadCountScope threads(4);
  TriMesh mesh;
  atlas_test::MakeBumpyScene(mesh);
  // Only some tasks throw; the others append charts at the same time.
  const ChartStep sometimes = [](const ITriMesh* part, const std::vector<int>& faces,
                                 std::vector<int>& regionVertexIds,
                                 std::vector<ITriMesh*>& charts,
                                 std::vector<std::vector<double>>& uv,
                                 std::vector<FaceMapInfo>& info, int depth, std::mutex* mutex,
                                 bool half, bool half2, std::vector<std::vector<int>>& back) {
    // A chart whose first face index divides by 3 throws. For example, a chart starting at face 9
    // throws, while one starting at face 10 unfolds normally, so throwing and appending tasks run
    // side by side.
    if (faces.front() % 3 == 0) throw std::runtime_error("chart broke");
    return detail::TryUnfoldSingleRegion(part, faces, regionVertexIds, charts, uv, info, depth,
                                         mutex, half, half2, back);
  };
  // Each output starts with a marker value, so the checks below can show that a failed atlas
  // leaves both outputs untouched.
  std::vector<double> uv{7.0};
  std::vector<int> ids{7};
  // The exception is raised inside a pooled task and must come back as -3, because the pool drops
  // what Run returns.
  EXPECT_EQ(detail::GenerateUVAtlasWith(&mesh, 36, &uv, &ids, true, false, false, nullptr,
                                        &sometimes, nullptr),
            -3);
  EXPECT_EQ(uv, std::vector<double>{7.0});
  EXPECT_EQ(ids, std::vector<int>{7});
}
