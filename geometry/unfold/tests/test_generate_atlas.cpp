/*
 * Tests the atlas entry point UnfoldMesh::GenerateUVAtlas and detail::GenerateUVAtlasWith, which
 * also takes a chart step to call and an AtlasStats to fill. Return codes are checked throughout:
 * -2 for refused input, -3 when a chart step fails or throws, or when an exception rises inside,
 * and 0 on success. Every refused or failing call must leave the output vectors holding their
 * sentinel values 7.0 and 7. Successful atlases are judged by atlas_test::ExpectSoundAtlas.
 * LogCapture collects log text so the tests can look for the exact line each failure writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "atlas_fixtures.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/ChartStage.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

using namespace RIR;

TEST(GenerateUVAtlas, BadInputGivesMinusTwoAndLeavesOutputs) {
  TriMesh mesh, tiny;
  unfold_test::MakeGrid(mesh, 2, 1.0);
  tiny.InsertVertex(Vector3(0, 0, 0));
  tiny.InsertVertex(Vector3(1, 0, 0));
  tiny.InsertVertex(Vector3(0, 1, 0));
  // Sentinel contents; the final checks prove no refused call resized or wrote these vectors.
  std::vector<double> uv{7.0};
  std::vector<int> ids{7};
  // The capture spans all five calls, so the searches below look through the text of every earlier
  // call too.
  testsupport::LogCapture log;
  EXPECT_EQ(UnfoldMesh::GenerateUVAtlas(nullptr, 36, &uv, &ids, true, false, false, nullptr), -2);
  EXPECT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 0, &uv, &ids, true, false, false, nullptr), -2);
  EXPECT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 36, nullptr, &ids, true, false, false, nullptr), -2);
  EXPECT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 36, &uv, nullptr, true, false, false, nullptr), -2);
  EXPECT_NE(log.Text().find("UnfoldMesh::GenerateUVAtlas invalid input parameters"),
            std::string::npos);
  // Three vertices but no triangle: the count check refuses it and logs both counts, 3 and 0.
  EXPECT_EQ(UnfoldMesh::GenerateUVAtlas(&tiny, 36, &uv, &ids, true, false, false, nullptr), -2);
  EXPECT_NE(log.Text().find("UnfoldMesh::GenerateUVAtlas invalid vertexCount: 3 triangleCount: 0"),
            std::string::npos);
  EXPECT_EQ(uv, std::vector<double>{7.0});
  EXPECT_EQ(ids, std::vector<int>{7});
}

TEST(GenerateUVAtlas, OneTriangleIsOneChart) {
  TriMesh mesh;
  mesh.InsertVertex(Vector3(0, 0, 0));
  mesh.InsertVertex(Vector3(2, 0, 0));
  mesh.InsertVertex(Vector3(0, 1, 0.5));
  mesh.InsertTriangle(0, 1, 2);
  std::vector<double> uv;
  std::vector<int> ids;
  // One triangle with 36 charts allowed still forms a single chart: two uv values per vertex (6 =
  // 2 x 3) and one id per vertex, 0, 1, 2.
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 36, &uv, &ids, true, false, false, nullptr), 0);
  EXPECT_EQ(uv.size(), 6u);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  atlas_test::ExpectSoundAtlas(mesh, uv, ids);
}

TEST(GenerateUVAtlas, SphereAndBumpySceneGiveSoundAtlases) {
  TriMesh sphere, scene;
  cut_test::MakeSphere(sphere, 14, 20);
  atlas_test::MakeBumpyScene(scene);
  for (const TriMesh* mesh : {&sphere, &scene}) {
    for (bool needInitSplit : {true, false}) {
      std::vector<double> uv;
      std::vector<int> ids;
      // Filled by GenerateUVAtlasWith so the test can read how many charts were made.
      detail::AtlasStats stats;
      ASSERT_EQ(detail::GenerateUVAtlasWith(mesh, 36, &uv, &ids, needInitSplit, false, false,
                                            nullptr, nullptr, &stats),
                0);
      // Both the closed sphere and the scene must split into at least two charts, with and without
      // the initial split.
      EXPECT_GE(stats.chartCount, 2);
      atlas_test::ExpectSoundAtlas(*mesh, uv, ids);
    }
  }
}

TEST(GenerateUVAtlas, ChartsOfEveryKindGiveSoundAtlases) {
  // Kinds a scan's charts come in, those the disc map refuses among them: the atlas splits
  // what it cannot lay on one disc until every piece lays out.
  using namespace unfold_test;
  const std::vector<std::pair<const char*, std::function<void(TriMesh&)>>> cases = {
      {"four holes", MakeGridWithHoles},
      {"rim pinched by a hole", MakePinchedRim},
      {"slit with coincident sides", MakeSlitGrid},
      {"strip through itself", MakeSelfCrossingStrip},
      {"turned triangle inside", [](TriMesh& m) { MakeTurnedTriangle(m, 1, 2, false); }},
      {"turned triangle over a hole", [](TriMesh& m) { MakeTurnedTriangle(m, 2, 1, true); }},
      {"scanned chart",
       [](TriMesh& m) {
         std::unique_ptr<TriMesh> chart = LoadScannedChart();
         ASSERT_TRUE(chart);
         ASSERT_EQ(CopyTriMesh(chart.get(), &m), 0);
       }},
  };
  for (const auto& c : cases) {
    TriMesh mesh;
    c.second(mesh);
    ASSERT_GT(mesh.GetTriangleCount(), 0) << c.first;
    // Each shape is tried with a budget of 1 and of 4 charts, both without the initial split.
    for (int charts : {1, 4}) {
      std::vector<double> uv;
      std::vector<int> ids;
      ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, charts, &uv, &ids, false, false, false, nullptr),
                0)
          << c.first << " / " << charts;
      // Labels any failure inside ExpectSoundAtlas with the case name and chart budget.
      SCOPED_TRACE(std::string(c.first) + " / " + std::to_string(charts));
      atlas_test::ExpectSoundAtlas(mesh, uv, ids);
    }
  }
}

TEST(GenerateUVAtlas, UnreferencedVertexIsSkipped) {
  TriMesh plain, withLoose;
  atlas_test::MakeBumpyScene(plain);
  // The loose vertex comes first, so every other vertex id moves by one.
  withLoose.InsertVertex(Vector3(100, 100, 100));
  for (int v = 0; v < plain.GetVertexCount(); ++v) withLoose.InsertVertex(plain.GetVertexCoord(v));
  for (int f = 0; f < plain.GetTriangleCount(); ++f) {
    int t[3];
    plain.GetTriangleVertexIds(f, t);
    // The +1 keeps every triangle on the same coordinates as in plain, so only the loose vertex
    // differs.
    withLoose.InsertTriangle(t[0] + 1, t[1] + 1, t[2] + 1);
  }
  std::vector<double> uvPlain, uvLoose;
  std::vector<int> idsPlain, idsLoose;
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&plain, 36, &uvPlain, &idsPlain, true, false, false,
                                        nullptr),
            0);
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&withLoose, 36, &uvLoose, &idsLoose, true, false, false,
                                        nullptr),
            0);
  // Exact equality: the unreferenced vertex must change neither the coordinates nor the ids.
  EXPECT_EQ(uvLoose, uvPlain);
  EXPECT_EQ(idsLoose, idsPlain);
}

TEST(GenerateUVAtlas, LinesWithoutInitialSplitOnlyWarn) {
  TriMesh mesh;
  unfold_test::MakeGrid(mesh, 8, 1.0, [](double x, double y) { return 0.2 * x * y; });
  const std::vector<std::vector<int>> lines{{10, 11, 12}};
  std::vector<double> uv, uvNone;
  std::vector<int> ids, idsNone;
  testsupport::LogCapture log;
  // Lines passed with needInitSplit false are only warned about and then ignored, so the result
  // must equal the run with no lines at all.
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 4, &uv, &ids, false, false, false, &lines), 0);
  EXPECT_NE(log.Text().find("initSplitLines != NULL, but needInitSplit == false"),
            std::string::npos);
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 4, &uvNone, &idsNone, false, false, false, nullptr),
            0);
  EXPECT_EQ(uv, uvNone);
  EXPECT_EQ(ids, idsNone);
}

// A chart step that breaks (fails, throws, or loses its faces) must never yield an atlas.
TEST(GenerateUVAtlas, BrokenChartStepFailsWithOutputsUntouched) {
  TriMesh mesh;
  atlas_test::MakeBumpyScene(mesh);
  // Returns -3 without mapping anything; the atlas passes that code on and logs it.
  const ChartStep failing = [](auto&&...) { return -3; };
  const ChartStep throwing = [](auto&&...) -> int { throw std::runtime_error("chart broke"); };
  // Reports success but assigns no faces, so the atlas finds face 0 unmapped and fails with -3.
  const ChartStep losing = [](auto&&...) { return 0; };
  struct Case {
    const ChartStep* step;
    const char* line;
  };
  // Each case gets fresh sentinels and a fresh capture, so a line from one case cannot satisfy
  // another.
  for (const Case& c : {Case{&failing, "TryUnfoldSingleRegion failed -3"},
                        Case{&throwing, "chart broke"},
                        Case{&losing, "UnfoldMesh::GenerateUVAtlas: unmapped face 0"}}) {
    std::vector<double> uv{7.0};
    std::vector<int> ids{7};
    testsupport::LogCapture log;
    EXPECT_EQ(detail::GenerateUVAtlasWith(&mesh, 36, &uv, &ids, true, false, false, nullptr,
                                          c.step, nullptr),
              -3)
        << c.line;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_EQ(uv, std::vector<double>{7.0});
    EXPECT_EQ(ids, std::vector<int>{7});
  }
}

// Two congruent triangles shifted by (1, -1, 0) have equal chart keys; the chart of the
// smaller face id comes first, though its part (by lowest vertex) is unfolded second.
TEST(GenerateUVAtlas, EqualKeysOrderedBySmallestFace) {
  TriMesh mesh;
  const Vector3 shift(1, -1, 0);
  for (const Vector3& base : {Vector3(0, 0, 0), Vector3(0, 0, 0) + shift}) {
    mesh.InsertVertex(base);
    mesh.InsertVertex(base + Vector3(1, 0, 0));
    mesh.InsertVertex(base + Vector3(0, 1, 0));
  }
  // Face 0 lies on the shifted copy (vertices 3 to 5) and face 1 on the unshifted one, so face
  // order and vertex order disagree.
  mesh.InsertTriangle(3, 4, 5);  // face 0, second part
  mesh.InsertTriangle(0, 1, 2);  // face 1, first part
  std::vector<double> uv;
  std::vector<int> ids;
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 2, &uv, &ids, true, false, false, nullptr), 0);
  // Two charts of three vertices each give ids 0 to 5 in the order the charts are emitted.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// Inconsistent input that the range-tested accesses catch fails the call instead of escaping.
TEST(GenerateUVAtlas, ExceptionInsideGivesMinusThree) {
  TriMesh mesh;
  unfold_test::MakeGrid(mesh, 4, 1.0);
  // Vertex id 1000000 is far beyond the grid's vertices, so a range-tested access throws inside
  // the call, which catches it and returns -3.
  const std::vector<std::vector<int>> lines{{1000000, 1}};
  std::vector<double> uv{7.0};
  std::vector<int> ids{7};
  testsupport::LogCapture log;
  EXPECT_EQ(UnfoldMesh::GenerateUVAtlas(&mesh, 4, &uv, &ids, true, false, false, &lines), -3);
  EXPECT_NE(log.Text().find("UnfoldMesh::GenerateUVAtlas: exception: "), std::string::npos);
  EXPECT_EQ(uv, std::vector<double>{7.0});
  EXPECT_EQ(ids, std::vector<int>{7});
}
