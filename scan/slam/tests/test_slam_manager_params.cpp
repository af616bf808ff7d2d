#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/ParamParser.h"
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

}  // namespace
