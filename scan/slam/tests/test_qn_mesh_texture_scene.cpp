/*
 * Runs the mesh texturing pipeline on a shared synthetic plate scene and checks what it returns,
 * what it writes back into the mesh, and what it prints. Each test builds a fresh PipelineInput
 * from the scene, because a run releases the frames it was given. Texture() captures stdout during
 * the call, so the tests can assert which stages ran and which errors were reported.
 * CheckerAccuracy then compares the output texture against the scene's own albedo, face by face.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Services.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/tests/MeshTextureFrames.h"

using QN::MeshTextureUtils;
using TextureTest::PipelineInput;

namespace {

// Built once on first use and shared by every test in the process; callers only read it.
const TextureTest::TextureScene& PlateScene() {
  static const TextureTest::TextureScene scene = [] {
    TextureTest::TextureSceneOptions o;
    o.cells = 24;
    o.frameCount = 4;
    // The mask centre is placed at x 20, y 10, at the height SIM::AsymmetricBumpsHeight gives for
    // that point and the scene size, with a radius of 8.
    o.maskCentre = Eigen::Vector3d(20, 10, SIM::AsymmetricBumpsHeight(20, 10, o.size));
    o.maskRadius = 8;
    return TextureTest::TextureScene(o);
  }();
  return scene;
}

// Aggregate initialised by position in the tables below, so field order matters. For example
// {"holes", FUSE_DIRECT, false, true, true} sets fast false, fuseColor true and hole true, and
// leaves isometric and masks false.
struct Settings {
  const char* name;
  RIR::FuseImageColorIdType fuse = RIR::FUSE_DIRECT;
  bool fast = false;
  bool fuseColor = true;
  bool hole = false;
  bool isometric = false;
  bool masks = false;
};

// What one GenerateTexture call hands back, plus everything it printed to stdout.
struct Result {
  bool ok = false;
  std::string console;
  std::vector<double> texCoordinates;
  std::vector<int> faceTextureIds;
  RIR::ImageInfo texture;
};

Result Texture(PipelineInput& in, const Settings& s) {
  Result r;
  // Capture must be opened before the call and closed after it, or the stage markers the tests
  // look for are lost.
  testing::internal::CaptureStdout();
  // The mask list is passed only when the setting asks for masks; otherwise the pipeline gets
  // nullptr. The texture size 2048 must match the 2048 that CheckerAccuracy and the size checks
  // use.
  r.ok = MeshTextureUtils::GenerateTexture(in.mesh.get(), in.clouds, in.images, in.pixels,
                                           in.poses, s.masks ? &in.masks : nullptr,
                                           r.texCoordinates, r.faceTextureIds, r.texture, s.fuse,
                                           s.fast, s.fuseColor, 2048, true, s.hole, s.isometric);
  r.console = testing::internal::GetCapturedStdout();
  return r;
}

// Share of faces whose centroid texel shows the plate's checker cell there (orange or blue:
// the shading changes brightness, not which channel leads).
double CheckerAccuracy(const TextureTest::TextureScene& scene, const RIR::TriMesh& mesh,
                       const Result& r) {
  // texCoordinates holds six doubles per face, one (u, v) pair per corner in corner order.
  const int F = mesh.GetTriangleCount();
  int good = 0;
  for (int f = 0; f < F; ++f) {
    int ids[3];
    mesh.GetTriangleVertexIds(f, ids);
    RIR::Vector3 c = (mesh.GetVertexCoord(ids[0]) + mesh.GetVertexCoord(ids[1]) +
                      mesh.GetVertexCoord(ids[2])) / 3.0;
    double u = 0, v = 0;
    for (int k = 0; k < 3; ++k) {
      u += r.texCoordinates[6 * f + 2 * k] / 3;
      v += r.texCoordinates[6 * f + 2 * k + 1] / 3;
    }
    // Rounds the mean UV to the nearest texel of a 2048 by 2048 image. Because u and v lie in [0,
    // 1], x and y stay in 0..2047; for example u 0.5 gives 1024.
    const int x = static_cast<int>(u * 2047 + 0.5), y = static_cast<int>(v * 2047 + 0.5);
    // Pixels are stored row-major, so the texel index is y times the width plus x.
    const RIR::Color4 texel = r.texture.pixels[static_cast<size_t>(y) * 2048 + x];
    const RIR::Color4 truth = scene.Scene().Albedo(scene.Object(), f, Eigen::Vector3d(c[0], c[1], c[2]));
    // A face counts as good when red-over-blue ordering agrees between the texel and the true
    // albedo. This ignores the brightness changes that shading brings.
    good += (texel[0] > texel[2]) == (truth[0] > truth[2]);
  }
  return static_cast<double>(good) / F;
}

}  // namespace

// Every configuration textures the plate: the outputs have their sizes, the ids run
// 0 .. 3F - 1, the mesh carries the returned coordinates, the frames are released, the stage
// ends at 100 and the thread count is left as it was.
TEST(GenerateTexture, ConfigurationsTextureThePlate) {
  // One row per pipeline option, each turned on alone against the direct-fusion default.
  const Settings table[] = {
      {"pool, direct"},
      {"pool, graph cut", RIR::FUSE_GRAPH_CUT},
      {"pool, one-pass graph cut", RIR::FUSE_GRAPH_CUT_FAST},
      {"fast path", RIR::FUSE_DIRECT, true},
      {"levelling off", RIR::FUSE_DIRECT, false, false},
      {"holes", RIR::FUSE_DIRECT, false, true, true},
      {"isometric", RIR::FUSE_DIRECT, false, true, false, true},
      {"masks", RIR::FUSE_DIRECT, false, true, false, false, true},
  };
  // Set to an unusual value before the runs so the final check can show that GenerateTexture
  // restores the count it found.
  RIR::SetThreadCount(3);
  const TextureTest::TextureScene& scene = PlateScene();
  for (const Settings& s : table) {
    SCOPED_TRACE(s.name);
    // Fresh per configuration: the previous run released its frames.
    PipelineInput in(scene);
    // Without this reset, the progress check at the end could pass on a value left over from an
    // earlier run.
    MeshTextureUtils::ResetProgress();
    Result r = Texture(in, s);
    ASSERT_TRUE(r.ok) << r.console;
    const int F = in.mesh->GetTriangleCount();
    ASSERT_EQ(r.texCoordinates.size(), 6u * F);
    std::vector<int> iota(3 * F);
    std::iota(iota.begin(), iota.end(), 0);
    EXPECT_EQ(r.faceTextureIds, iota);
    EXPECT_EQ(r.texture.width, 2048);
    EXPECT_EQ(r.texture.height, 2048);
    EXPECT_EQ(r.texture.pixels.size(), 2048u * 2048u);
    for (double t : r.texCoordinates) {
      ASSERT_GE(t, 0.0);
      ASSERT_LE(t, 1.0);
    }
    ASSERT_TRUE(in.mesh->HasTriangleTexCoord());
    // Samples every 97th corner rather than all of them. Corner c belongs to face c / 3 at slot c
    // % 3, and its pair starts at index 2c; c 97 is face 32, corner 1, entries 194 and 195.
    for (int c = 0; c < 3 * F; c += 97) {
      EXPECT_EQ(in.mesh->GetTriangleTexcoord(c / 3, c % 3)[0], r.texCoordinates[2 * c]);
      EXPECT_EQ(in.mesh->GetTriangleTexcoord(c / 3, c % 3)[1], r.texCoordinates[2 * c + 1]);
    }
    EXPECT_TRUE(in.FramesReleased(s.masks));
    EXPECT_EQ(MeshTextureUtils::GetProgress(), 100);
    EXPECT_EQ(RIR::GetThreadCount(), 3);
    // Stdout timing lines serve as markers of which stages ran: the atlas line must appear exactly
    // when the fast path is on, and the colour-tuning line exactly when fuseColor is on.
    EXPECT_EQ(s.fast, r.console.find("UnfoldMesh::GenerateUVAtlasByImageColorId time") != std::string::npos);
    EXPECT_EQ(s.fuseColor, r.console.find("TuneTextureImageColor time") != std::string::npos);
    if (s.masks) { EXPECT_NE(r.console.find("|--ProcessImageMask time"), std::string::npos); }
    // The texture shows the plate's checker where the faces are.
    EXPECT_GE(CheckerAccuracy(scene, *in.mesh, r), 0.88);
  }
}

// A closed mesh cannot be unfolded isometrically: the UV task leaves the lists empty and the
// rasteriser refuses them; the frames are released all the same and the texture is untouched.
TEST(GenerateTexture, ClosedMeshWithIsometricUnfoldingFails) {
  TextureTest::TextureSceneOptions o;
  o.sphere = true;
  o.cells = 12;
  TextureTest::TextureScene scene(o);
  PipelineInput in(scene);
  Settings s{"closed"};
  s.isometric = true;
  Result r;
  // A sentinel width, so the check below can show the failing run left the texture's fields as
  // they were.
  r.texture.width = 5;
  RIR::ImageInfo before = r.texture;
  testing::internal::CaptureStdout();
  // Called directly rather than through Texture(), with isometric on, masks null and holes off.
  r.ok = MeshTextureUtils::GenerateTexture(in.mesh.get(), in.clouds, in.images, in.pixels,
                                           in.poses, nullptr, r.texCoordinates, r.faceTextureIds,
                                           r.texture, s.fuse, false, true, 2048, true, false, true);
  r.console = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.console.find("UnfoldTriMesh Mesh is close"), std::string::npos);
  EXPECT_NE(r.console.find("CreateTextureImageByRefImages failed -2"), std::string::npos);
  // A failed unfold must leave the coordinate list empty and must not mark the mesh as textured.
  EXPECT_TRUE(r.texCoordinates.empty());
  EXPECT_EQ(r.texture.width, before.width);
  EXPECT_TRUE(r.texture.pixels.empty());
  EXPECT_FALSE(in.mesh->HasTriangleTexCoord());
  EXPECT_TRUE(in.FramesReleased(false));
}

// Re-texturing a mesh that already carries corner coordinates writes the new ones into it, so
// an export pairs the new texture with its own layout.
TEST(GenerateTexture, SecondRunWritesTheNewCoordinates) {
  PipelineInput in(PlateScene());
  const int F = in.mesh->GetTriangleCount();
  // Seeds every corner with (0.5, 0.5, 0), so any corner the run failed to overwrite would differ
  // from the returned list.
  in.mesh->SetHasTriangleTexCoord(true);
  for (int f = 0; f < F; ++f)
    for (int k = 0; k < 3; ++k) in.mesh->SetTriangleTexcoord(f, k, RIR::Vector3(0.5, 0.5, 0));
  Result r = Texture(in, Settings{"again"});
  ASSERT_TRUE(r.ok) << r.console;
  for (int c = 0; c < 3 * F; ++c) {
    ASSERT_EQ(in.mesh->GetTriangleTexcoord(c / 3, c % 3)[0], r.texCoordinates[2 * c]);
    ASSERT_EQ(in.mesh->GetTriangleTexcoord(c / 3, c % 3)[1], r.texCoordinates[2 * c + 1]);
  }
}

// Frame lists that do not fit together are refused before anything is released.
TEST(GenerateTexture, InputChecksRefuseBeforeReleasingAnything) {
  struct Case {
    const char* name;
    // A plain function pointer; the captureless lambdas below convert to it.
    void (*spoil)(PipelineInput&);
    bool masks;
  };
  const Case cases[] = {
      {"no frames", [](PipelineInput& in) {
         in.clouds.clear();
         in.images.clear();
         in.pixels.clear();
         in.poses.clear();
       }, false},
      {"fewer images", [](PipelineInput& in) { in.images.pop_back(); }, false},
      {"fewer poses", [](PipelineInput& in) { in.poses.pop_back(); }, false},
      {"fewer masks", [](PipelineInput& in) { in.masks.pop_back(); }, true},
      {"null cloud", [](PipelineInput& in) { in.clouds[1] = nullptr; }, false},
      {"null image", [](PipelineInput& in) { in.images[2] = nullptr; }, false},
      {"short pixel list", [](PipelineInput& in) { in.pixels[0].pop_back(); }, false},
      {"image pixels", [](PipelineInput& in) { in.images[0]->pixels.pop_back(); }, false},
      {"tiny mesh", [](PipelineInput& in) { in.mesh = std::make_unique<RIR::TriMesh>(); }, false},
  };
  const TextureTest::TextureScene& scene = PlateScene();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineInput in(scene);
    // Each case breaks exactly one consistency rule on an otherwise valid input.
    c.spoil(in);
    Settings s{c.name};
    s.masks = c.masks;
    Result r = Texture(in, s);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.console.find("QN  ERROR"), std::string::npos);
    // The owned clouds still hold points, which shows the refusal happened before any frame was
    // released.
    EXPECT_GT(in.ownedClouds[0]->GetPointCount(), 0);
    // The last pixel list must still hold entries, except in the no-frames case, where the list
    // itself is empty and nothing is checked.
    EXPECT_FALSE(in.pixels.empty() ? false : in.pixels.back().empty());
    EXPECT_TRUE(r.texture.pixels.empty());
  }
}
