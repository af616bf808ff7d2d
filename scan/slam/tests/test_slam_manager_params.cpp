#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scan/slam/SLAMManager.h"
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

}  // namespace
