#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"
#include "geometry/testsupport/MeshComponents.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamGlobalProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::SLAMManager;
using Probe = QN::SLAMManagerGlobalProbe;
using QN::test::SphereCloud;
namespace fs = std::filesystem;

// A flat grid cloud of nx x ny points at `step` mm in z = 0, normals up.
std::unique_ptr<RIR::PointCloud> PlaneCloud(int nx, int ny, double step) {
  auto cloud = std::make_unique<RIR::PointCloud>(true, false, false);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      cloud->InsertPoint(RIR::Vector3(x * step, y * step, 0), RIR::Vector3(0, 0, 1));
  return cloud;
}

struct MeshEngine : testing::Test {
  qn_test::TempFolder folder;
  SLAMManager engine;
  void SetUp() override {
    ASSERT_TRUE(engine.init(folder.Path().c_str(), QN::ParamParser()));
    Probe::fuseColor(engine) = 1;
    Probe::values(engine).mMeshDenoiseCount = 0;
  }
  // Runs fn with stdout captured; what it printed.
  template <typename Fn>
  std::string Printed(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
};

// The value after `key` in the last line that holds it.
double ValueAfter(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

TEST_F(MeshEngine, ColoursReachTheVerticesOnlyWithColourFusion) {
  auto cloud = SphereCloud(3000, 50);
  for (bool fuse : {true, false}) {
    Probe::fuseColor(engine) = fuse ? 1 : 0;
    ASSERT_TRUE(engine.generateMesh(cloud.get(), 2, 0, 0));
    RIR::TriMesh* mesh = Probe::finalMesh(engine);
    ASSERT_NE(mesh, nullptr);
    EXPECT_GT(mesh->GetTriangleCount(), 200);
    EXPECT_EQ(mesh->HasVertexColor(), fuse);
    if (fuse) {  // the top is red, the bottom blue
      int top = 0, bottom = 0;
      for (int v = 0; v < mesh->GetVertexCount(); ++v) {
        const double z = mesh->GetVertexCoord(v)[2];
        if (z > 40) top += mesh->GetVertexColor(v)[0] > 0.8;
        if (z < -40) bottom += mesh->GetVertexColor(v)[2] > 0.8;
      }
      EXPECT_GT(top, 0);
      EXPECT_GT(bottom, 0);
    }
    EXPECT_EQ(engine.getMeshProgress(), 100);
  }
  auto plain = PlaneCloud(40, 40, 2);
  Probe::fuseColor(engine) = 1;
  ASSERT_TRUE(engine.generateMesh(plain.get(), 2, 0, 0));
  EXPECT_FALSE(Probe::finalMesh(engine)->HasVertexColor());
}

TEST_F(MeshEngine, IsolatedPiecesGoUnlessTheRatioIsZero) {
  auto cloud = SphereCloud(3000, 50);
  auto speck = SphereCloud(300, 6, 120);
  cloud->AppendPointCloud(speck.get(), nullptr, nullptr);
  for (float ratio : {0.2f, 0.0f}) {
    Probe::values(engine).mMeshIsolationRatio = ratio;
    ASSERT_TRUE(engine.generateMesh(cloud.get(), 2, 0, 0));
    EXPECT_EQ(RIR::testsupport::ComponentCount(*Probe::finalMesh(engine)), ratio > 0 ? 1 : 2);
  }
}

TEST_F(MeshEngine, SimplificationDecimatesOnlyBelowNineTenthsOfTheVertices) {
  auto cloud = SphereCloud(2000, 50);
  ASSERT_TRUE(engine.generateMesh(cloud.get(), 3, 0, 0));
  const int full = Probe::finalMesh(engine)->GetVertexCount();
  ASSERT_GT(full, 400);
  struct Case {
    int target;
    bool reduced;
  } cases[] = {{full / 4, true}, {static_cast<int>(0.9 * full) + 1, false}, {full + 10, false}};
  for (const Case& c : cases) {
    const std::string out = Printed([&] { ASSERT_TRUE(engine.generateMesh(cloud.get(), 3, 0, c.target)); });
    RIR::TriMesh* mesh = Probe::finalMesh(engine);
    if (c.reduced) {
      EXPECT_NEAR(mesh->GetVertexCount(), c.target, 0.15 * c.target);
      EXPECT_TRUE(mesh->HasVertexColor());
      EXPECT_NE(out.find("Mesh simplification target:"), std::string::npos);
      EXPECT_EQ(RIR::testsupport::ComponentCount(*mesh), 1);
    } else {
      EXPECT_EQ(mesh->GetVertexCount(), full) << c.target;
      EXPECT_EQ(out.find("Mesh simplification target:"), std::string::npos);
    }
  }
}

// Rough noisy scans of three shapes (the reconstruction tests' clouds), simplified to their
// point count as a scan's mesh is: collapses there join sheets of the surface at an edge, and
// each of these meshes had an edge that two triangles ran the same way while the decimation
// kept the largest triangles at such an edge whatever their direction.
TEST_F(MeshEngine, NeighbouringTrianglesAgreeOnOrientation) {
  struct Case {
    fixtures::NoisyShape shape;
    unsigned seed;
  } cases[] = {{fixtures::NoisyShape::kSphere, 3},
               {fixtures::NoisyShape::kKnot, 2},
               {fixtures::NoisyShape::kCrate, 2}};
  const int points = 8000;
  for (const Case& c : cases) {
    SCOPED_TRACE(fixtures::NoisyShapeName(c.shape));
    auto cloud = fixtures::NoisyScan(c.shape, points, 0.02, c.seed);
    const std::string out =
        Printed([&] { ASSERT_TRUE(engine.generateMesh(cloud.get(), 4, 0.5f, points)); });
    EXPECT_NE(out.find("Mesh simplification target:"), std::string::npos);
    const RIR::TriMesh* mesh = Probe::finalMesh(engine);
    EXPECT_NEAR(mesh->GetVertexCount(), points, 0.15 * points);
    EXPECT_EQ(RIR::testsupport::SameWayEdgeCount(*mesh), 0);
  }
}

TEST_F(MeshEngine, NoCloudOrAFailedReconstruction) {
  Probe::meshProgress(engine) = 33;
  EXPECT_FALSE(engine.generateMesh(0.0f, 0.0f, false));  // no final cloud: untouched
  EXPECT_FALSE(engine.generateMeshByLevel(0, false, false));
  EXPECT_FALSE(engine.generateMesh(nullptr, 4, 0, 0));
  EXPECT_EQ(Probe::meshProgress(engine), 33);
  auto two = PlaneCloud(2, 1, 1);
  EXPECT_FALSE(engine.generateMesh(two.get(), 4, 0, 0));
  EXPECT_EQ(Probe::finalMesh(engine), nullptr);
  EXPECT_EQ(engine.getMeshProgress(), 100);
}

// The outline of an nx x ny rectangle, points 1 mm apart: the level comes from the extents
// over the spacing alone, at a small cost.
std::unique_ptr<RIR::PointCloud> RectangleOutline(int nx, int ny) {
  auto cloud = std::make_unique<RIR::PointCloud>(true, false, false);
  for (int x = 0; x < nx; ++x)
    for (int y : {0, ny - 1}) cloud->InsertPoint(RIR::Vector3(x, y, 0), RIR::Vector3(0, 0, 1));
  for (int y = 1; y + 1 < ny; ++y)
    for (int x : {0, nx - 1}) cloud->InsertPoint(RIR::Vector3(x, y, 0), RIR::Vector3(0, 0, 1));
  return cloud;
}

// The level from the cloud, lowered by one (never below 3), plus the float offset.
TEST_F(MeshEngine, MeshByLevelLowersAndOffsetsTheComputedLevel) {
  // A negative offset keeps the reconstructions coarse and quick.
  Probe::values(engine).mMeshQualityFloat = -2.5f;
  for (int nx : {300, 120}) {
    Probe::finalCloud(engine) = RectangleOutline(nx, 100).release();
    for (bool lower : {false, true}) {
      const std::string out = Printed([&] { engine.generateMeshByLevel(0, lower, false); });
      const double level = ValueAfter(out, "mesh quality:");
      ASSERT_GT(level, 0);
      float q = static_cast<float>(std::max(level, 1.0));
      if (lower) q = std::max(3.0f, q - 1);
      // Inside the mesher's range: a level of 2.3 lowered by 2.5 is meshed at 0.
      EXPECT_NEAR(ValueAfter(out, "Generate Mesh Begin; quality:"), std::max(0.0f, q - 2.5f), 1e-5)
          << nx << " " << lower << " from " << level;
    }
    delete Probe::finalCloud(engine);
    Probe::finalCloud(engine) = nullptr;
  }
}

// The mesher takes the qualities RIR::ReconstructMesh::kMinQuality to kMaxQuality: another
// one asked for is refused with a line naming it and the mesh of before kept, and a level
// computed from the cloud plus its offset is kept inside that range.
TEST_F(MeshEngine, QualitiesOutsideTheMeshersRangeAreRefusedOrKeptInside) {
  auto cloud = SphereCloud(1500, 40);
  ASSERT_TRUE(engine.generateMesh(cloud.get(), 2, 0, 0));
  const RIR::TriMesh* before = Probe::finalMesh(engine);
  for (float quality : {-0.5f, 7.5f, 12.0f, std::nanf("")}) {
    SCOPED_TRACE(quality);
    bool made = true;
    const std::string out = Printed([&] { made = engine.generateMesh(cloud.get(), quality, 0, 0); });
    EXPECT_FALSE(made);
    EXPECT_EQ(Probe::finalMesh(engine), before);
    EXPECT_NE(out.find("quality " + std::to_string(quality) + " is outside 0..7"),
              std::string::npos)
        << out;
  }
  // The sphere's own level, 0.44 (its extent over its spacing is small), counts as 1.
  Probe::finalCloud(engine) = SphereCloud(1500, 40).release();
  // (The top end, a level of 8 kept at 7, is the parameter walk's: depth 11 takes seconds.)
  Probe::values(engine).mMeshQualityFloat = -7;
  bool made = false;
  const std::string out = Printed([&] { made = engine.generateMeshByLevel(0, false, false); });
  EXPECT_TRUE(made);
  EXPECT_LT(ValueAfter(out, "mesh quality:"), 1);
  EXPECT_NEAR(ValueAfter(out, "Generate Mesh Begin; quality:"), 0, 1e-6);
}

TEST_F(MeshEngine, ProgressTables) {
  RIR::ResetApiProgress();
  RIR::ApiProgress::Get()->SetLocalProgress(0.5);
  struct Case {
    int stage, expected;
  } mesh[] = {{0, 5}, {9, 5}, {10, 40}, {69, 40}, {70, 75}, {80, 85}, {90, 92}, {99, 92},
              {100, 100}};
  for (const Case& c : mesh) {
    Probe::meshProgress(engine) = c.stage;
    EXPECT_EQ(engine.getMeshProgress(), c.expected) << c.stage;
  }
  RIR::ResetApiProgress();
  Probe::textureProgress(engine) = 17;
  EXPECT_EQ(engine.getTextureProgress(), 17);
  Probe::textureProgress(engine) = 40;
  QN::MeshTextureUtils::sProgress = 1;             // stage 30 .. 80
  QN::MeshTextureUtils::sProgressFake = 0.395f;  // one poll later 0.405: 50 %
  EXPECT_EQ(engine.getTextureProgress(), 70);
  Probe::textureProgress(engine) = 100;
  EXPECT_EQ(engine.getTextureProgress(), 100);
  engine.resetTextureProgress();
  EXPECT_EQ(engine.getTextureProgress(), 0);
}

// Texturing from the orbit's colour frames: every second stored frame, a frame late in
// colour passed over with the next one taking its turn, removed fusions skipped.
struct TextureEngine : testing::Test {
  static QN::test::ScanOptions Options() {
    QN::test::ScanOptions o;
    o.frames = 12;
    o.colour = true;
    o.timeOffsets = std::vector<int>(12, 0);
    o.timeOffsets[3] = 90;  // the fourth frame's colour is late
    return o;
  }
};

TEST_F(TextureEngine, SelectsEveryNthFrameAndStepsPastALateOne) {
  QN::test::ScannedEngine scan(Options());
  SLAMManager& engine = scan.engine;
  auto& frames = Probe::globalFrames(engine);
  for (int i = 0; i < 12; ++i) {
    SLAMManager::GlobalFrameFusionInfo info;
    info.fusion = scan.fusion;
    info.frameIndex = i;
    // The pose names the frame, so the dumps tell which ones were taken.
    info.pose = QN::test::MakePose(0, 0, 0, 1, i, 0, 0) * QN::test::OrbitFrames::Get().truth[i];
    frames.push_back(info);
  }
  auto cloud = SphereCloud(2000, 40);
  ASSERT_TRUE(engine.generateMesh(cloud.get(), 2, 0, 0));
  Probe::values(engine).mDumpTexture = true;
  Probe::values(engine).mTextureSampleInterval = 2;
  Probe::values(engine).mTextureTimeGap = 50;
  Probe::values(engine).mTextureViewAngle = 90;  // no view filter
  engine.generateTexture();
  EXPECT_EQ(engine.getTextureProgress(), 100);
  const std::string dir = Probe::dataFolder(engine) + "/texture";
  EXPECT_TRUE(fs::exists(dir + "/mesh.ply"));
  std::vector<int> taken;
  for (unsigned n = 1; n < 20; ++n) {
    const std::string pose = dir + "/pose_" + std::to_string(n) + ".pose";
    if (!fs::exists(pose)) break;
    std::ifstream in(pose);
    std::vector<double> m(16);
    for (double& x : m) in >> x;
    taken.push_back(-1);
    for (int i = 0; i < 12; ++i)
      if (std::fabs(m[3] - frames[i].pose.GetValue(0, 3)) < 1e-3) taken.back() = i;
    for (const char* name : {"image_%u.jpg", "uv_%u.map"}) {
      char file[32];
      std::snprintf(file, sizeof file, name, n);
      EXPECT_TRUE(fs::exists(dir + "/" + file)) << file;
    }
  }
  // (model_N.obj goes to the grid-cloud writer, which knows only its own formats.)
  // Frames 2, 4 (late), then 5, 7, 9, 11 of the stored ones (counted from 1).
  EXPECT_EQ(taken, (std::vector<int>{1, 4, 6, 8, 10}));
}

TEST_F(TextureEngine, NoColourFramesOrRemovedFusionsLeaveNothingToTexture) {
  QN::test::ScanOptions o;
  o.frames = 6;
  QN::test::ScannedEngine scan(o);  // depth only
  SLAMManager& engine = scan.engine;
  EXPECT_FALSE(engine.generateTexture());  // no mesh yet
  auto cloud = SphereCloud(1500, 40);
  ASSERT_TRUE(engine.generateMesh(cloud.get(), 2, 0, 0));
  QN::Fusion removed(QN::Fusion::FusionParam{}, nullptr);
  for (QN::Fusion* f : {scan.fusion, &removed}) {
    auto& frames = Probe::globalFrames(engine);
    frames.clear();
    for (int i = 0; i < 6; ++i) frames.push_back({f, i, QN::test::OrbitFrames::Get().truth[i]});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine.generateTexture());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Gen Texture frame empty!"), std::string::npos);
    EXPECT_EQ(engine.getTextureProgress(), 100);
  }
}

}  // namespace
