#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamGlobalProbe.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

// The engine's parameter operations reach its own members, not a copy.
TEST(SLAMManagerParams, ParserAndFileFormsFillTheEngineAndTheRecord) {
  QN::SLAMManager engine;
  QN::ParamParser parser;
  EXPECT_EQ(QN::SLAMManager::loadParamParser("minPointCount 700\nnearZ 150\n", parser), 0);
  QN::RegDepthParams params;
  params.baseDensity = 0.25;
  testing::internal::CaptureStdout();
  engine.loadParam(parser, params, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.params().mMinPointCount, 700);
  EXPECT_DOUBLE_EQ(params.nearZ, 150);
  EXPECT_DOUBLE_EQ(params.baseDensity, 0.25);  // not a parameter key

  // keepCurrent: a key absent from the file keeps what the parser form gave.
  qn_test::TempFolder dir;
  std::ofstream(dir.Join("plain.cfg")) << "maxFps 25\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine.loadParam(dir.Join("plain.cfg").c_str(), false, params, true), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.params().mMaxFps, 25);
  EXPECT_EQ(engine.params().mMinPointCount, 700);
  EXPECT_DOUBLE_EQ(params.nearZ, 150);

  QN::ParamParser fromFile;
  EXPECT_TRUE(QN::SLAMManager::loadParamParser(dir.Join("plain.cfg").c_str(), false, "", nullptr,
                                               fromFile));
  EXPECT_EQ(fromFile.getInt("maxFps", 0), 25);
  EXPECT_EQ(QN::SLAMManager::loadCamParam(dir.Join("missing.xml").c_str()), -2);
}

// The output spacing an engine set up for a depth size fuses at, from the first frame of the
// orbit seen by a lens of the same field of view across that width.
double OutputSpacing(int w, int h) {
  SIM::ScannerRig rig;
  const double f = 480.0 * w / 640;
  rig.depth = SIM::Intrinsics{w, h, f, f, w / 2.0, h / 2.0};
  const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();  // the renderer keeps a reference
  SIM::ScannerRenderer renderer(scene, rig);
  SIM::OrbitParams orbit;
  orbit.target = Eigen::Vector3d(0, 0, 30);
  orbit.frames = 1;
  SIM::RenderOptions options;
  options.infrared = false;
  options.color = false;
  SIM::FrameSet frame;
  renderer.Render(SIM::MakeOrbit(orbit).At(0), 0, frame, options);

  qn_test::TempFolder folder, resources;
  QN::ParamParser parser;
  QN::SLAMParams::LayerParams(QN::ALIGN_FEATURE, QN::TARGET_GENERAL, w, h, resources.Path(),
                              parser);
  QN::SLAMManager engine;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(engine.init(folder.Path().c_str(), parser));
  QN::st_pl_matrix pl{};
  pl.width = static_cast<uint16_t>(w);
  pl.height = static_cast<uint16_t>(h);
  const float k[9] = {static_cast<float>(f), 0, w / 2.0f, 0, static_cast<float>(f), h / 2.0f,
                      0, 0, 1};
  std::copy(k, k + 9, pl.K);
  engine.setPlMatrix(pl);
  engine.setClipPlane(false);
  engine.addDepthFrame(frame.depth.data(), frame.depth.size(), nullptr, 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.mLastErrorCode, QN::REG_DEPTH_OK) << w << "x" << h;
  const QN::SLAMParamValues& p = engine.params();
  return std::max(p.mTargetInterval * p.mTargetIntervalScale,
                  static_cast<double>(p.mFinalFixDensity));
}

// The same view fuses at the same spacing whatever depth size of the same lens streams it: each
// size's parameters fit its pixel pitch. (The full default text gave 640 x 480 over three
// times the 640 x 400 spacing.)
TEST(SLAMManagerParams, EveryStreamedSizeFusesTheViewAtTheSameSpacing) {
  const double reference = OutputSpacing(640, 400);
  ASSERT_GT(reference, 0);
  const struct {
    int w, h;
  } sizes[] = {{640, 480}, {960, 600}, {1280, 800}};
  for (const auto& size : sizes) {
    const double spacing = OutputSpacing(size.w, size.h);
    EXPECT_NEAR(spacing / reference, 1.0, 0.03) << size.w << "x" << size.h << ": " << spacing
                                                << " mm against " << reference << " mm";
  }
}


using Probe = QN::SLAMManagerGlobalProbe;
using QN::test::OrbitFrames;

// ---- Every key at both ends of its range, through the code that reads it ----

// Where the engine reads a key (some in several places): frame preparation and tracking
// during a scan, resuming onto earlier data, global fusion, meshing as the scan processor asks
// for it, texturing, and the marker detection of marker mode.
enum Reader : unsigned {
  kLive = 1,
  kResume = 2,
  kFuse = 4,
  kMesh = 8,
  kTexture = 16,
  kMarkers = 32,
  // Set when the scan's fusions are made and read by every later step: a whole scan.
  kWhole = 64,
};

const std::map<std::string, unsigned>& Readers() {
  static const std::map<std::string, unsigned> readers = {
      {"needClip", kLive},
      {"nearZ", kLive},
      {"farZ", kLive},
      {"radius", kLive},
      {"isolationRate", kLive},
      {"geometrySmoothCount", kLive},
      {"geometrySmoothRadius", kLive},
      {"normalSmoothCount", kLive},
      {"normalSmoothRadius", kLive},
      {"deleteBoundarySize", kLive},
      {"globalIsolationRate", kFuse | kTexture},
      {"globalGeometrySmoothCount", kFuse | kTexture},
      {"globalGeometrySmoothRadius", kFuse | kTexture},
      {"globalNormalSmoothCount", kFuse | kTexture},
      {"globalNormalSmoothRadius", kFuse | kTexture},
      {"globalDeleteBoundarySize", kFuse | kTexture},
      {"preSampling", kLive},
      {"maxPointCount", kFuse},
      {"clipPlane", kLive},
      {"clipPlaneDistance", kLive},
      {"clipPlaneAngle", kLive},
      {"erodeRadius", kLive},
      {"closeRadius", kLive},
      {"minPointCount", kLive},
      {"planeRatioActive", kLive},
      {"planeRatioContinue", kLive},
      {"optimiseType", kLive},
      {"mergeType", kFuse},
      {"maxFps", kLive},
      {"depthGridInterval", kLive},
      {"targetIntervalScale", kLive},
      {"previewIntervalScale", kLive},
      {"maxFragmentSize", kLive},
      {"maxGroupSize", kLive},
      {"globalMaxFragmentSize", kFuse},
      {"globalMaxGroupSize", kFuse},
      {"alignOverlapRatioOK", kResume},
      {"alignOverlapRatioMin", kResume},
      {"alignOverlapDistRatio", kResume},
      {"minOverlapRatio", kLive | kResume},
      {"maxOverlapNormalAngle", kLive | kResume},
      {"maxOverlapDensityScale", kLive},
      {"maxRegDensityScale", kLive},
      {"credibleRatio", kLive | kResume | kFuse},
      {"hasInitDeltaTranform", kLive},  // read by nothing: any scan takes it
      {"maxBreakPointTryCount", kLive},
      {"nonrigidGlobalReg", kFuse},
      {"outlierRatio", kFuse},
      {"finalFixDensity", kFuse},
      {"finalIsolationRatio", kFuse},
      {"finalOverlapDistance", kFuse},
      {"finalSmoothNeighbor", kFuse},
      {"finalSmoothIteration", kFuse},
      {"finalMagicSmooth", kFuse},
      {"finalSampleInterval", kWhole},
      {"meshQuality", kMesh},
      {"meshSimplifyVertex", kMesh},
      {"meshQualityFloat", kMesh},
      {"fillHoleRatio", kMesh},
      {"meshIsolationRatio", kMesh},
      {"meshDenoiseCount", kMesh},
      {"meshDenoiseIntensity", kMesh},
      {"textureFast", kTexture},
      {"textureHole", kTexture},
      {"textureIsom", kTexture},
      {"textureFuseColor", kTexture},
      {"textureSampleInterval", kTexture},
      {"textureWidthMax", kWhole},
      {"textureViewAngle", kTexture},
      {"textureTimeGap", kTexture},
      {"colorFuseType", kTexture},
      {"markPointMinCount", kMarkers},
      {"markPointThreshold", kMarkers},
      {"markMatchPairXDisPercent", kMarkers},
      {"markPointGradientMin", kMarkers},
      {"markSizeMinPercent", kMarkers},
      {"markSizeMaxPercent", kMarkers},
      {"markImageEnhance", kMarkers},
      {"keepPointCloud", kWhole},
      {"keepRGBInMemory", kWhole},
      {"dumpPoseData", kLive | kFuse},
      {"dumpInputData", kLive | kFuse},
      {"dumpAlign", kResume},
      {"dumpTexture", kLive | kTexture},
      {"dumpInfrared", kMarkers},
  };
  return readers;
}

// Ends whose meaning leaves the reader nothing to hand on, as it says: every frame refused
// with one code (live and marker scans), or no result (the other readers). Every other end
// must let its reader succeed.
struct Nothing {
  const char* key;
  bool atMax;
  Reader reader;
  int code;  // the frames' code; for a whole scan, the post-scan steps that still succeed
};
constexpr Nothing kNothing[] = {
    // Clipping to the default range nearZ..farZ of 0..0 keeps no point.
    {"needClip", true, kLive, QN::REG_DEPTH_PREPROCESS_FAILED},
    // Every patch of a frame is below the whole frame's share.
    {"isolationRate", true, kLive, QN::REG_DEPTH_PREPROCESS_FAILED},
    {"globalIsolationRate", true, kFuse, -1},
    // No frame holds 1e8 points; a 64-pixel step leaves 15 points of a 320 x 200 frame.
    {"minPointCount", true, kLive, QN::REG_DEPTH_FEW_POINTS},
    {"depthGridInterval", true, kLive, QN::REG_DEPTH_FEW_POINTS},
    // A plane share of 0 refuses every frame of a scene standing on a turntable.
    {"planeRatioContinue", false, kLive, QN::REG_DEPTH_PLANE},
    // A step of 1000 frames takes none of a short scan's.
    {"textureSampleInterval", true, kTexture, -1},
    // Resuming needs the whole frame over the earlier scan, looks at no overlap below the
    // whole frame, or counts points as overlapping only within 0.01 of the spacing.
    {"alignOverlapRatioOK", true, kResume, -1},
    {"alignOverlapRatioMin", true, kResume, -1},
    {"alignOverlapDistRatio", false, kResume, -1},
    // No frame of the scene shows 10000 markers.
    {"markPointMinCount", true, kMarkers, QN::REG_DEPTH_FEW_MARKS},
    // Every 1000th frame keeps its depth and colour: the first of six fuses and meshes, and
    // texturing's step of two passes over it.
    {"finalSampleInterval", true, kWhole, 2},
};

const Nothing* NothingAt(const std::string& key, bool atMax, Reader reader) {
  for (const Nothing& n : kNothing)
    if (key == n.key && atMax == n.atMax && reader == n.reader) return &n;
  return nullptr;
}

std::string KeyText(const std::string& key, double value) {
  char line[128];
  std::snprintf(line, sizeof line, "%s %.17g\n", key.c_str(), value);
  return line;
}

// The long walks run in parts, each a test of its own: whole, the sanitized mesh and texture
// walks took 7-8 minutes on a busy machine, and timed out beside a little more load.
constexpr int kParts = 4;

// Calls walk(key, value, atMax) for both ends of every key the reader reads; with a part
// (0..kParts-1), of every kParts-th of those keys only.
template <typename Walk>
void EachEnd(Reader reader, Walk walk, int part = -1) {
  int index = 0;
  for (const QN::SLAMParams::KeyRange& r : QN::SLAMParams::Ranges()) {
    const auto it = Readers().find(r.key);
    if (it == Readers().end() || (it->second & reader) == 0) continue;
    if (part >= 0 && index++ % kParts != part) continue;
    for (const bool atMax : {false, true}) {
      const double value = atMax ? r.max : r.min;
      SCOPED_TRACE(KeyText(r.key, value));
      walk(r.key, value, atMax);
    }
  }
}

QN::ParamParser Parser(const std::string& text) {
  QN::ParamParser parser;
  QN::SLAMParams::loadParamParser(text, parser);
  return parser;
}

// Depth and infrared frames of an orbit round the scene with its markers, and the scanner's
// records, made once.
struct MarkerFrames {
  static constexpr int kCount = 6;
  int width = 320, height = 200;
  QN::CameraParams camera;
  QN::st_pl_matrix pl{};
  std::vector<std::vector<uint8_t>> frames;

  static const MarkerFrames& Get() {
    static const MarkerFrames made;
    return made;
  }

 private:
  MarkerFrames() {
    SIM::ScannerRig rig;
    const double scale = static_cast<double>(width) / rig.depth.width;
    rig.depth = SIM::Intrinsics{width, height, rig.depth.fx * scale, rig.depth.fy * scale,
                                rig.depth.cx * scale, rig.depth.cy * scale};
    qn_test::TempFolder records;
    EXPECT_TRUE(SIM::WriteCalibrationFiles(records.Path(), rig));
    EXPECT_TRUE(QN::QuenbyUtils::loadCameraParams(records.Path(), camera));
    pl = camera.pl;
    QN::QuenbyUtils::AdjustPlMatrix(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                    pl);
    SIM::OrbitParams orbit;
    orbit.frames = kCount;
    SIM::RenderOptions options;
    options.color = false;
    const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();  // the source renders from it
    SIM::SyntheticSource source(scene, rig, SIM::MakeOrbit(orbit), SIM::NoiseModel(), 10.0,
                                options);
    for (int i = 0; i < source.FrameCount(); ++i) {
      SIM::FrameSet f;
      EXPECT_TRUE(source.GetFrame(i, f));
      frames.push_back(SIM::PackDepthFrame(f, SIM::kDepthFormatDepthIr));
    }
  }
};

// An engine set up with the text, its console output kept out of the test's.
struct WalkEngine {
  explicit WalkEngine(const std::string& text) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(engine.init(folder.Path().c_str(), Parser(text)));
    testing::internal::GetCapturedStdout();
  }
  // Loads the text over the engine's values, as a new set-up would.
  void Load(const std::string& text) {
    testing::internal::CaptureStdout();
    engine.loadParam(Parser(text), Probe::depthParams(engine), false);
    testing::internal::GetCapturedStdout();
  }
  // The orbit's first frames, with colour, through the engine's registration entry; the code
  // of each.
  std::vector<int> Scan(int frames) {
    QN::test::PrepareForOrbitColour(engine);
    const std::vector<uint8_t> rgb =
        QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
    const OrbitFrames& f = OrbitFrames::Get();
    std::vector<int> codes;
    testing::internal::CaptureStdout();
    for (int i = 0; i < frames; ++i) {
      engine.addDepthFrame(f.depth[i].data(), f.depth[i].size(), rgb.data(), rgb.size(), 0);
      codes.push_back(engine.mLastErrorCode);
      engine.process();
    }
    testing::internal::GetCapturedStdout();
    return codes;
  }
  // The scene's markers, in marker mode: an orbit of depth and infrared frames of the simulated
  // scanner at 320 x 200, set up as the scan processor sets a scanner's records up; the code
  // of each frame.
  std::vector<int> ScanMarkers(int frames) {
    const MarkerFrames& m = MarkerFrames::Get();
    engine.setCalibrationSize(m.camera.pl.width, m.camera.pl.height);
    engine.setPlMatrix(m.pl);
    engine.setRTMatrix(m.camera.rt);
    engine.setPRGBMatrix(m.camera.prgb);
    engine.setQMatrix(m.camera.q);
    engine.setMapParamL(m.camera.mapL);
    engine.setMapParamR(m.camera.mapR);
    engine.setAlignMode(QN::ALIGN_MARK);
    engine.mDepthWidth = engine.mInfraredWidth = m.width;
    engine.mDepthHeight = engine.mInfraredHeight = m.height;
    std::vector<int> codes;
    testing::internal::CaptureStdout();
    for (int i = 0; i < frames && i < static_cast<int>(m.frames.size()); ++i) {
      const std::vector<uint8_t>& bytes = m.frames[i];
      engine.addDepthFrame(reinterpret_cast<const uint16_t*>(bytes.data()), bytes.size() / 2,
                           nullptr, 0, 0);
      codes.push_back(engine.mLastErrorCode);
      engine.process();
    }
    testing::internal::GetCapturedStdout();
    return codes;
  }
  template <typename Fn>
  bool Quiet(Fn fn) {
    testing::internal::CaptureStdout();
    const bool ok = fn();
    testing::internal::GetCapturedStdout();
    return ok;
  }
  // Meshing as the scan processor asks for it: at the quality set, or at the level computed
  // from the cloud when it is 0.
  bool Mesh() {
    const QN::SLAMParamValues& v = Probe::values(engine);
    const float holes = static_cast<float>(v.mFillHoleRatio);
    return Quiet([&] {
      return v.mMeshQuality > 0.1f ? engine.generateMesh(v.mMeshQuality, holes, v.mMeshSimplifyVertex)
                                   : engine.generateMeshByLevel(holes, false, v.mMeshSimplifyVertex);
    });
  }

  qn_test::TempFolder folder;
  QN::SLAMManager engine;
};

// Live and marker scans: a frame registered, or every frame refused with the listed code.
void ExpectFrames(const std::vector<int>& codes, const Nothing* nothing) {
  const int accepted = static_cast<int>(std::count(codes.begin(), codes.end(), QN::REG_DEPTH_OK));
  if (nothing == nullptr) {
    EXPECT_GE(accepted, 1) << testing::PrintToString(codes);
  } else {
    EXPECT_EQ(std::count(codes.begin(), codes.end(), nothing->code),
              static_cast<long>(codes.size()))
        << testing::PrintToString(codes);
  }
}

TEST(ParameterWalk, EveryKeyHasItsReaders) {
  std::set<std::string> keys;
  for (const QN::SLAMParams::KeyRange& r : QN::SLAMParams::Ranges()) {
    keys.insert(r.key);
    const auto it = Readers().find(r.key);
    ASSERT_NE(it, Readers().end()) << r.key << " is walked through none of the engine's steps";
    EXPECT_NE(it->second, 0u) << r.key;
    EXPECT_LT(r.min, r.max) << r.key;
  }
  for (const auto& [key, readers] : Readers()) EXPECT_EQ(keys.count(key), 1u) << key;
  for (const Nothing& n : kNothing) {
    ASSERT_EQ(keys.count(n.key), 1u) << n.key;
    EXPECT_NE(Readers().at(n.key) & n.reader, 0u) << n.key;
  }
}

// Each key set up at the end of its range, then six frames of the orbit.
void WalkLiveKeys(int part) {
  EachEnd(kLive, [](const std::string& key, double value, bool atMax) {
    WalkEngine e(KeyText(key, value));
    ExpectFrames(e.Scan(6), NothingAt(key, atMax, kLive));
  }, part);
}

// Each key set up at the end of its range, then a frame that fits the earlier scan aligned
// onto it.
TEST(ParameterWalk, ResumeKeys) {
  const OrbitFrames& f = OrbitFrames::Get();
  const RIR::PointCloud earlier = QN::test::FusedOrbit(0, 6, 2 * f.spacing);
  EachEnd(kResume, [&](const std::string& key, double value, bool atMax) {
    WalkEngine e(KeyText(key, value));
    QN::SLAMManagerResultProbe::setFusedCloud(e.engine, earlier);
    std::unique_ptr<RIR::PointCloud> frame(f.Cloud(12));
    RIR::Matrix4x4 transform;
    const bool aligned =
        e.Quiet([&] { return e.engine.alignPrePointCloud(12, frame.get(), &transform); });
    EXPECT_EQ(aligned, NothingAt(key, atMax, kResume) == nullptr);
  });
}

// A scan of six frames, every one kept, in groups of three (so that stitching has two groups),
// fused again with each key loaded at the end of its range.
void WalkFusionKeys(int part) {
  const std::string base = "finalSampleInterval 1\nglobalMaxFragmentSize 3\n";
  WalkEngine e(base);
  const std::vector<int> codes = e.Scan(6);
  ASSERT_EQ(std::count(codes.begin(), codes.end(), QN::REG_DEPTH_OK), 6);
  EachEnd(kFuse, [&](const std::string& key, double value, bool atMax) {
    e.Load(base + KeyText(key, value));
    const bool fused = e.Quiet([&] { return e.engine.generatePointCloud(); });
    EXPECT_EQ(fused, NothingAt(key, atMax, kFuse) == nullptr);
  }, part);
}

// A small sphere's cloud (its computed level is 1) meshed with each key at the end of its
// range, the way the scan processor asks (quality 7, octree depth 11, takes its time).
void WalkMeshKeys(int part) {
  EachEnd(kMesh, [&](const std::string& key, double value, bool atMax) {
    WalkEngine e(KeyText(key, value));
    Probe::fuseColor(e.engine) = 1;
    Probe::finalCloud(e.engine) = QN::test::SphereCloud(1500, 40).release();
    EXPECT_EQ(e.Mesh(), NothingAt(key, atMax, kMesh) == nullptr);
  }, part);
}

// A scan of six frames, fused and meshed coarsely, textured with each key loaded at the end
// of its range.
void WalkTextureKeys(int part) {
  WalkEngine e("");
  e.Scan(6);
  ASSERT_TRUE(e.Quiet([&] { return e.engine.generatePointCloud(); }));
  ASSERT_TRUE(e.Quiet([&] { return e.engine.generateMesh(3, 0, false); }));
  EachEnd(kTexture, [&](const std::string& key, double value, bool atMax) {
    e.Load(KeyText(key, value));
    const bool textured = e.Quiet([&] { return e.engine.generateTexture(); });
    EXPECT_EQ(textured, NothingAt(key, atMax, kTexture) == nullptr);
  }, part);
}

// Keys that shape the scan's fusions and are read by every later step: each set up at the end
// of its range, then a whole scan of six frames, fused, meshed coarsely and textured.
void WalkWholeScanKeys(int part) {
  EachEnd(kWhole, [](const std::string& key, double value, bool atMax) {
    WalkEngine e(KeyText(key, value));
    ExpectFrames(e.Scan(6), nullptr);
    int steps = 0;
    if (e.Quiet([&] { return e.engine.generatePointCloud(); })) ++steps;
    if (steps == 1 && e.Quiet([&] { return e.engine.generateMesh(3, 0, false); })) ++steps;
    if (steps == 2 && e.Quiet([&] { return e.engine.generateTexture(); })) ++steps;
    const Nothing* nothing = NothingAt(key, atMax, kWhole);
    EXPECT_EQ(steps, nothing ? nothing->code : 3);
  }, part);
}

// Each walk above in its kParts parts.
#define WALK_IN_PARTS(Name)                                  \
  TEST(ParameterWalk, Name##Part1) { Walk##Name(0); }        \
  TEST(ParameterWalk, Name##Part2) { Walk##Name(1); }        \
  TEST(ParameterWalk, Name##Part3) { Walk##Name(2); }        \
  TEST(ParameterWalk, Name##Part4) { Walk##Name(3); }
static_assert(kParts == 4, "one test a part");
WALK_IN_PARTS(LiveKeys)
WALK_IN_PARTS(FusionKeys)
WALK_IN_PARTS(MeshKeys)
WALK_IN_PARTS(TextureKeys)
WALK_IN_PARTS(WholeScanKeys)
#undef WALK_IN_PARTS

// The marker module's settings and marker mode's own keys: each set up at the end of its
// range, then six frames of the scene's markers in marker mode.
TEST(ParameterWalk, MarkerKeys) {
  EachEnd(kMarkers, [](const std::string& key, double value, bool atMax) {
    WalkEngine e(KeyText(key, value));
    ExpectFrames(e.ScanMarkers(MarkerFrames::kCount), NothingAt(key, atMax, kMarkers));
  });
  // The settings are the marker module's, process-wide: back to the defaults.
  WalkEngine reset("");
}

}  // namespace
