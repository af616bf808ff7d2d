/*
 * Tests the SLAM parameter layer. SLAMConfig holds built-in parameter texts keyed by align mode,
 * target and depth size. SLAMParams stacks those texts and an optional resources file into a
 * ParamParser, then loadParam copies the parser into SLAMParamValues and RegDepthParams, checking
 * ranges and logging to stdout. The helpers run this parse-then-load path with stdout captured, so
 * tests can match log lines. Several checks read static state that loading or getConfig writes
 * (MarkPointUtils settings, sClipPlaneDistance, sErodeKernel, SLAMConfig::sConfigs), so results
 * depend on what earlier calls in the same process left behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scan/markers/MarkPointUtils.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::SLAMConfig;
using QN::SLAMParams;

// Bundles the two structures loadParam fills, so a helper can return both by value.
struct Engine {
  QN::SLAMParamValues values;
  QN::RegDepthParams params;
};

// Parses text into a fresh parser, then loads it into a copy of start. The caller's start is taken
// by value and stays untouched. When log is given it receives loadParam's stdout; otherwise the
// output is dropped.
Engine LoadText(const std::string& text, bool keepCurrent = false, Engine start = Engine(),
                std::string* log = nullptr) {
  QN::ParamParser parser;
  SLAMParams::loadParamParser(text, parser);
  // Stdout is captured only around loadParam, so the log holds its lines and not the parser's.
  testing::internal::CaptureStdout();
  SLAMParams::loadParam(parser, start.values, start.params, keepCurrent);
  const std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  return start;
}

// Builds the parser from the layered texts for mode, target and size, plus any resources file in
// folder. It then loads the parser into a default Engine with keepCurrent false and discards the
// output.
Engine Layered(QN::AlignMode mode, QN::SLAMTargetType target, int w, int h,
               const std::string& folder) {
  QN::ParamParser parser;
  SLAMParams::LayerParams(mode, target, w, h, folder, parser);
  Engine e;
  testing::internal::CaptureStdout();
  SLAMParams::loadParam(parser, e.values, e.params, false);
  testing::internal::GetCapturedStdout();
  return e;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes exactly; the temporary stream flushes and closes at the end of
  // the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

// XORs each character with the key character at i modulo the key length. Applying it twice with
// the same key restores the text, so the result is a file that loading with that key reads back as
// plain text.
std::string Scramble(std::string text, const std::string& key) {
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(text[i] ^ key[i % key.size()]);
  return text;
}

// Key names for modes and targets. An out-of-range enum value maps to "default". A sized key is
// mode number, width and height joined by underscores, so ALIGN_MARK at 640 x 400 gives
// "1_640_400".
TEST(SLAMConfig, KeysAndTexts) {
  EXPECT_EQ(SLAMConfig::key(QN::ALIGN_FEATURE), "feature");
  EXPECT_EQ(SLAMConfig::key(QN::ALIGN_MARK), "mark");
  EXPECT_EQ(SLAMConfig::key(QN::ALIGN_MIX_RGB), "mix");
  EXPECT_EQ(SLAMConfig::key(static_cast<QN::AlignMode>(5)), "default");
  EXPECT_EQ(SLAMConfig::key(QN::TARGET_DARK), "dark");
  EXPECT_EQ(SLAMConfig::key(static_cast<QN::SLAMTargetType>(7)), "default");
  EXPECT_EQ(SLAMConfig::key(QN::ALIGN_MARK, 640, 400), "1_640_400");
  // The map fills lazily: it is empty before the first getConfig and holds 12 entries after it.
  // This check holds only if nothing earlier in the process called getConfig.
  EXPECT_EQ(SLAMConfig::sConfigs.size(), 0u);
  EXPECT_TRUE(SLAMConfig::getConfig(QN::TARGET_GENERAL).empty());
  EXPECT_EQ(SLAMConfig::sConfigs.size(), 12u);
  // getConfig returns a reference into sConfigs, so comparing addresses checks that it hands out
  // the stored entry itself.
  EXPECT_EQ(&SLAMConfig::getConfig(QN::TARGET_DARK), &SLAMConfig::sConfigs["dark"]);
  // Dark and body targets yield equal texts, and so do the mix and mark modes at 640 x 400.
  EXPECT_EQ(SLAMConfig::getConfig(QN::TARGET_DARK), SLAMConfig::getConfig(QN::TARGET_BODY));
  EXPECT_EQ(SLAMConfig::getConfig(QN::ALIGN_MIX_RGB, 640, 400),
            SLAMConfig::getConfig(QN::ALIGN_MARK, 640, 400));
  // A size without a text of its own gets one fitted to it, kept under its key; a mode outside
  // 0 to 2 still gets the full default text.
  const std::string& fitted = SLAMConfig::getConfig(QN::ALIGN_FEATURE, 640, 480);
  // The fitted text is stored under "0_640_480", and its content equals the feature text at 640 x
  // 400.
  EXPECT_EQ(&fitted, &SLAMConfig::sConfigs.at("0_640_480"));
  EXPECT_EQ(fitted, SLAMConfig::getConfig(QN::ALIGN_FEATURE, 640, 400));
  EXPECT_EQ(&SLAMConfig::getConfig(static_cast<QN::AlignMode>(5), 640, 400),
            &SLAMConfig::sConfigs["default"]);

  // The default text sets 78 keys; every text is in the parameter format.
  int keys = 0;
  std::string line;
  // Each line of the default text is empty, a section line starting with '-', or a key line that
  // carries a tab and "// " comment. Only the key lines are counted.
  std::istringstream in(SLAMConfig::sConfigs["default"]);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '-') continue;
    ++keys;
    EXPECT_NE(line.find("\t// "), std::string::npos) << line;
  }
  EXPECT_EQ(keys, 78);
}

// The layer combinations, read through the keys whose fallback and default text differ.
TEST(SLAMParams, LayerCombinations) {
  // An empty folder serves as the resources folder, so no file layer applies and only the built-in
  // texts count.
  qn_test::TempFolder none;
  const struct {
    QN::AlignMode mode;
    QN::SLAMTargetType target;
    int w, h;
    int normalSmoothRadius, deleteBoundarySize, depthGridInterval, textureWidthMax;
    int textureViewAngle, meshDenoiseCount;
    float finalFixDensity, meshIsolationRatio, markThreshold, meshQuality;
    double previewIntervalScale, targetIntervalScale;
  } table[] = {
      // Text C only: keys it leaves out take the fallbacks.
      {QN::ALIGN_MARK, QN::TARGET_GENERAL, 640, 400, 2, 1, 2, 800, 0, 3, 0.15f, 0.01f, 1.0f, 6, 1.0,
       0.3},
      // No text of its own: text B, as 640 x 480 has the 640 x 400 pixel pitch.
      {QN::ALIGN_FEATURE, QN::TARGET_GENERAL, 640, 480, 1, 1, 2, 800, 0, 3, 0.15f, 0.01f, 1.0f, 6,
       1.0, 0.3},
      // Target 7: the default text over text A.
      {QN::ALIGN_FEATURE, static_cast<QN::SLAMTargetType>(7), 320, 200, 2, 1, 2, 800, 45, 3, 0.3f,
       0.02f, 2.0f, 0, 2.0, 1.0},
      // Text B, face: 6 mesh denoise passes.
      {QN::ALIGN_FEATURE, QN::TARGET_FACE, 640, 400, 1, 1, 2, 800, 0, 6, 0.15f, 0.01f, 1.0f, 6, 1.0,
       0.3},
      // Text A: no depthGridInterval, so the fallback 1.
      {QN::ALIGN_MIX_RGB, QN::TARGET_GENERAL, 320, 200, 2, 1, 1, 800, 0, 3, 0.3f, 0.01f, 2.0f, 0,
       1.3, 0.4},
  };
  // Each row is loaded through the layering. The checks after the row fields are for keys that
  // keep the same value in every combination listed.
  for (const auto& row : table) {
    SCOPED_TRACE(testing::Message()
                 << row.mode << " " << row.target << " " << row.w << "x" << row.h);
    const Engine e = Layered(row.mode, row.target, row.w, row.h, none.Path());
    EXPECT_EQ(e.params.normalSmoothRadius, row.normalSmoothRadius);
    EXPECT_EQ(e.params.deleteBoundarySize, row.deleteBoundarySize);
    EXPECT_EQ(e.values.mDepthGridInterval, row.depthGridInterval);
    EXPECT_EQ(e.values.mTextureWidthMax, row.textureWidthMax);
    EXPECT_EQ(e.values.mTextureViewAngle, row.textureViewAngle);
    EXPECT_EQ(e.values.mMeshDenoiseCount, row.meshDenoiseCount);
    EXPECT_FLOAT_EQ(e.values.mFinalFixDensity, row.finalFixDensity);
    EXPECT_FLOAT_EQ(e.values.mMeshIsolationRatio, row.meshIsolationRatio);
    // This threshold is a static of the marker module, which loadParam sets as a side effect. It
    // is read right after each load so that the row's value is the one seen.
    EXPECT_FLOAT_EQ(QN::MarkPointUtils::sMarkPointAlignThreshold, row.markThreshold);
    EXPECT_FLOAT_EQ(e.values.mMeshQuality, row.meshQuality);
    EXPECT_DOUBLE_EQ(e.values.mPreviewIntervalScale, row.previewIntervalScale);
    EXPECT_DOUBLE_EQ(e.values.mTargetIntervalScale, row.targetIntervalScale);
    EXPECT_EQ(e.values.mMinPointCount, 500);
    EXPECT_TRUE(e.values.mClipPlane);
    EXPECT_EQ(e.values.mTextureTimeGap, 50);
    EXPECT_TRUE(e.values.mKeepRGBInMemory);
    EXPECT_FALSE(e.params.needClip);
    EXPECT_EQ(e.params.maxPointCount, 10000);
  }
  // Body and dark share one text.
  const Engine body = Layered(QN::ALIGN_FEATURE, QN::TARGET_DARK, 640, 400, none.Path());
  // Registration values from the text shared by the body and dark targets.
  EXPECT_DOUBLE_EQ(body.values.mMinOverlapRatio, 0.25);
  EXPECT_DOUBLE_EQ(body.values.mMaxRegDensityScale, 6);
  const Engine hd = Layered(QN::ALIGN_FEATURE, QN::TARGET_HD, 640, 400, none.Path());
  // The HD target's text sets the float mesh quality.
  EXPECT_FLOAT_EQ(hd.values.mMeshQualityFloat, 0.3f);
}

TEST(SLAMParams, ResourcesFileIsTheLastLayerAndAMissingOneIsSilent) {
  qn_test::TempFolder res;
  // The file name encodes mode, target and size. Inside it, a key in capitals and the same key in
  // lower case are one key, and the later line wins (900). The "--" section line and the trailing
  // "// comment" are ignored.
  WriteFile(res.Join("slam_mark_face_640_400.cfg"),
            "MINPOINTCOUNT 800\n-- a section\nmeshDenoiseCount 9 // comment\nminPointCount 900\n");
  EXPECT_EQ(Layered(QN::ALIGN_MARK, QN::TARGET_FACE, 640, 400, res.Path()).values.mMinPointCount,
            900);
  EXPECT_EQ(Layered(QN::ALIGN_MARK, QN::TARGET_FACE, 640, 400, res.Path()).values.mMeshDenoiseCount,
            9);
  // With only the capitalised line left, its 800 is what loads.
  WriteFile(res.Join("slam_mark_face_640_400.cfg"), "MINPOINTCOUNT 800\n");
  EXPECT_EQ(Layered(QN::ALIGN_MARK, QN::TARGET_FACE, 640, 400, res.Path()).values.mMinPointCount,
            800);

  // No file matches feature/body/640 x 400 in this folder. LayerParams then prints nothing, and
  // the body text does not set minPointCount either, so the parser falls back to -1.
  QN::ParamParser parser;
  testing::internal::CaptureStdout();
  SLAMParams::LayerParams(QN::ALIGN_FEATURE, QN::TARGET_BODY, 640, 400, res.Path(), parser);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(parser.getInt("minPointCount", -1), -1);
}

TEST(SLAMParams, KeepCurrentKeepsValuesExceptTheListedKeys) {
  Engine start;
  start.values.mMinPointCount = 123;
  start.values.mMeshIsolationRatio = 0.7f;
  start.values.mClipPlane = false;
  start.params.farZ = 900;
  start.params.baseDensity = 0.4;
  // With keepCurrent, only keys named in the text change: maxFps becomes 30 and every field seeded
  // in start survives.
  const Engine kept = LoadText("maxFps 30\n", true, start);
  EXPECT_EQ(kept.values.mMaxFps, 30);
  EXPECT_EQ(kept.values.mMinPointCount, 123);
  EXPECT_FLOAT_EQ(kept.values.mMeshIsolationRatio, 0.7f);
  EXPECT_FALSE(kept.values.mClipPlane);
  EXPECT_EQ(kept.params.farZ, 900);
  EXPECT_EQ(kept.params.baseDensity, 0.4);
  EXPECT_FLOAT_EQ(QN::MarkPointUtils::sMarkSizeMaxPercent, 0.1f);
  EXPECT_FLOAT_EQ(QN::MarkPointUtils::sMarkPointAlignThreshold, 1.0f);
  EXPECT_FLOAT_EQ(QN::MarkPointUtils::sMarkSizeMinPercent, 0.01f);
  EXPECT_FLOAT_EQ(QN::QuenbyUtils::sClipPlaneDistance.load(), 0.0f);

  // A fresh load gives keys missing from the text their defaults: minPointCount 500, farZ 0, and
  // new values for the marker size and clip distance statics. baseDensity stays 0.4 because
  // loadParam never writes it.
  const Engine fresh = LoadText("maxFps 30\n", false, start);
  EXPECT_EQ(fresh.values.mMinPointCount, 500);
  EXPECT_EQ(fresh.params.farZ, 0);
  EXPECT_EQ(fresh.params.baseDensity, 0.4);  // never loaded
  EXPECT_FLOAT_EQ(QN::MarkPointUtils::sMarkSizeMaxPercent, 0.2f);
  EXPECT_FLOAT_EQ(QN::QuenbyUtils::sClipPlaneDistance.load(), 3.0f);
}

TEST(SLAMParams, ClampsAndTheEnhanceFlag) {
  const struct {
    const char* text;
    double scale;
    int interval;
  } table[] = {{"targetIntervalScale 0.005", 1.0, 2}, {"targetIntervalScale 0", 1.0, 2},
               {"targetIntervalScale 0.02", 0.02, 2}, {"finalSampleInterval 0", 1.0, 2},
               {"finalSampleInterval -3", 1.0, 2},    {"finalSampleInterval 5", 1.0, 5}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    const Engine e = LoadText(row.text);
    EXPECT_DOUBLE_EQ(e.values.mTargetIntervalScale, row.scale);
    EXPECT_EQ(e.values.mFinalSampleInterval, row.interval);
  }
  // Only the value 1 turns image enhancement on; 0 and -1 both leave it off.
  for (const auto& [text, on] :
       {std::pair{"markImageEnhance 1", true}, std::pair{"markImageEnhance 0", false},
        std::pair{"markImageEnhance -1", false}}) {
    LoadText(text);
    EXPECT_EQ(QN::MarkPointUtils::sMarkImageEnhance, on) << text;
  }
  // The side effects of loading: erosion kernel, log lines.
  QN::DepthPreprocess::SetDepthErodeInfo(2, 3);
  QN::ParamParser parser;
  Engine e;
  testing::internal::CaptureStdout();
  SLAMParams::loadParam(parser, e.values, e.params, false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(QN::sErodeKernel.rows, 5);
  EXPECT_EQ(cv::countNonZero(QN::sErodeKernel), 25);
  EXPECT_NE(out.find("|-smooth 0 0 1 1"), std::string::npos);
  EXPECT_NE(out.find("|-density 0.000000"), std::string::npos);
  EXPECT_NE(out.find("|-markPointAlignThreshold 1.000000"), std::string::npos);
}

// Values that aborted, ran for minutes, hit undefined behaviour or failed every frame's fusion
// without a word: each is replaced by its default, with a line naming key and value. The
// range ends themselves are kept.
TEST(SLAMParams, ValuesOutsideTheirRangeTakeTheDefault) {
  using Get = double (*)(const Engine&);
  // Each row loads one key alone. get reads the loaded field as a double, and line is a substring
  // the log must contain. The warning format is "parameter <key> <value> is outside <lo>..<hi>,
  // default <d> is used", with the value printed in short float form, so 1000000 shows as 1e+06.
  // Rows such as erodeRadius 20, maxRegDensityScale 100, meshQuality 7 and meshQualityFloat -7 sit
  // exactly on a range end and load unchanged.
  const struct {
    const char* text;
    Get get;
    double expected;
    const char* line;  // nullptr: no warning
  } table[] = {
      {"erodeRadius 100000", [](const Engine& e) { return double(e.values.mErodeRadius); }, 1,
       "parameter erodeRadius 100000 is outside 0..20, default 1 is used"},
      {"erodeRadius -1", [](const Engine& e) { return double(e.values.mErodeRadius); }, 1,
       "parameter erodeRadius -1 is outside"},
      {"erodeRadius 20", [](const Engine& e) { return double(e.values.mErodeRadius); }, 20,
       nullptr},
      {"closeRadius 100000", [](const Engine& e) { return double(e.values.mCloseRadius); }, 1,
       "parameter closeRadius 100000"},
      {"normalSmoothRadius 100000",
       [](const Engine& e) { return double(e.params.normalSmoothRadius); }, 1,
       "parameter normalSmoothRadius 100000"},
      {"globalGeometrySmoothCount 1000000",
       [](const Engine& e) { return double(e.params.globalGeometrySmoothCount); }, 0,
       "parameter globalGeometrySmoothCount 1e+06"},
      {"maxRegDensityScale 1e300", [](const Engine& e) { return e.values.mMaxRegDensityScale; },
       10, "parameter maxRegDensityScale 1e+300 is outside 0.01..100, default 10 is used"},
      {"maxRegDensityScale 100", [](const Engine& e) { return e.values.mMaxRegDensityScale; },
       100, nullptr},
      {"maxFragmentSize 0", [](const Engine& e) { return double(e.values.mMaxFragmentSize); }, 15,
       "parameter maxFragmentSize 0 is outside 1..1000, default 15 is used"},
      {"maxGroupSize 0", [](const Engine& e) { return double(e.values.mMaxGroupSize); }, 10,
       "parameter maxGroupSize 0"},
      {"maxFps 0", [](const Engine& e) { return double(e.values.mMaxFps); }, 100,
       "parameter maxFps 0"},
      {"credibleRatio 0", [](const Engine& e) { return e.values.mCredibleRatio; }, 0.7,
       "parameter credibleRatio 0"},
      {"credibleRatio nan", [](const Engine& e) { return e.values.mCredibleRatio; }, 0.7,
       "parameter credibleRatio nan"},
      {"minOverlapRatio nan", [](const Engine& e) { return e.values.mMinOverlapRatio; }, 0.34,
       "parameter minOverlapRatio nan"},
      {"maxOverlapNormalAngle 0",
       [](const Engine& e) { return e.values.mMaxOverlapNormalAngle; }, 15,
       "parameter maxOverlapNormalAngle 0"},
      {"planeRatioActive nan", [](const Engine& e) { return double(e.values.mPlaneRatioActive); },
       1, "parameter planeRatioActive nan"},
      {"targetIntervalScale nan", [](const Engine& e) { return e.values.mTargetIntervalScale; }, 1,
       "parameter targetIntervalScale nan"},
      {"previewIntervalScale 0", [](const Engine& e) { return e.values.mPreviewIntervalScale; },
       2, "parameter previewIntervalScale 0"},
      // Single-precision targets are checked before the narrowing.
      {"finalFixDensity 1e300", [](const Engine& e) { return double(e.values.mFinalFixDensity); },
       0, "parameter finalFixDensity 1e+300"},
      {"textureWidthMax 0", [](const Engine& e) { return double(e.values.mTextureWidthMax); },
       2560, "parameter textureWidthMax 0"},
      {"colorFuseType 3", [](const Engine& e) { return double(e.values.mColorFuseType); }, 0,
       "parameter colorFuseType 3"},
      // The mesher's range: 8 to 12 passed once and every mesh failed.
      {"meshQuality 12", [](const Engine& e) { return double(e.values.mMeshQuality); }, 0,
       "parameter meshQuality 12 is outside 0..7, default 0 is used"},
      {"meshQuality 7.5", [](const Engine& e) { return double(e.values.mMeshQuality); }, 0,
       "parameter meshQuality 7.5"},
      {"meshQuality 7", [](const Engine& e) { return double(e.values.mMeshQuality); }, 7,
       nullptr},
      {"meshQualityFloat -7", [](const Engine& e) { return double(e.values.mMeshQualityFloat); },
       -7, nullptr},
      {"meshQualityFloat 7.5", [](const Engine& e) { return double(e.values.mMeshQualityFloat); },
       0, "parameter meshQualityFloat 7.5 is outside -7..7"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    std::string log;
    // A newline is appended so the row's text forms one complete parameter line.
    const Engine e = LoadText(std::string(row.text) + "\n", false, Engine(), &log);
    EXPECT_DOUBLE_EQ(row.get(e), row.expected);
    if (row.line) {
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
    } else {
      // A row expecting no warning must not produce any "is outside" line, not even for another
      // key.
      EXPECT_EQ(log.find("is outside"), std::string::npos) << log;
    }
  }

  // With keepCurrent the replacement is still the key's default, not the current value.
  Engine start;
  start.values.mMaxFps = 25;
  // maxFps -4 is out of range and falls back to the default 100, not the current 25. A load that
  // names a different key leaves the current 25 alone.
  EXPECT_EQ(LoadText("maxFps -4\n", true, start).values.mMaxFps, 100);
  EXPECT_EQ(LoadText("minPointCount 7\n", true, start).values.mMaxFps, 25);
}

// Every depth size a scanner streams gets the text of the shipped size its width fits, with the
// pixel step of the conversion and the erosion of the depth image at its own pitch; everything
// else is that text's.
TEST(SLAMConfig, EveryStreamedSizeGetsTheTextOfItsPitch) {
  qn_test::TempFolder none;
  const struct {
    // The shipped base is 320 x 200 or 640 x 400 by width, and the height plays no part in the
    // choice. The pixel step and erosion are width / 320 in every row, so 960 gives 3 and 1280
    // gives 4.
    int w, h, baseW, baseH, step, erode;
  } sizes[] = {{320, 200, 320, 200, 1, 1},   {640, 400, 640, 400, 2, 2},
               {640, 480, 640, 400, 2, 2},   {960, 600, 640, 400, 3, 3},
               {1280, 800, 640, 400, 4, 4},  {320, 240, 320, 200, 1, 1}};
  for (QN::AlignMode mode : {QN::ALIGN_FEATURE, QN::ALIGN_MARK, QN::ALIGN_MIX_RGB}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << mode << " " << size.w << "x" << size.h);
      const Engine e = Layered(mode, QN::TARGET_GENERAL, size.w, size.h, none.Path());
      // The same mode at the base size gives the reference values every field except step and
      // erosion must match.
      const Engine base = Layered(mode, QN::TARGET_GENERAL, size.baseW, size.baseH, none.Path());
      EXPECT_EQ(e.values.mDepthGridInterval, size.step);
      EXPECT_EQ(e.values.mErodeRadius, size.erode);
      // The rest is the base text's: output and preview spacing, mesh, registration.
      EXPECT_DOUBLE_EQ(e.values.mTargetIntervalScale, base.values.mTargetIntervalScale);
      EXPECT_DOUBLE_EQ(e.values.mPreviewIntervalScale, base.values.mPreviewIntervalScale);
      EXPECT_FLOAT_EQ(e.values.mFinalFixDensity, base.values.mFinalFixDensity);
      EXPECT_FLOAT_EQ(e.values.mMeshQuality, base.values.mMeshQuality);
      EXPECT_DOUBLE_EQ(e.values.mMaxRegDensityScale, base.values.mMaxRegDensityScale);
      EXPECT_DOUBLE_EQ(e.values.mMinOverlapRatio, base.values.mMinOverlapRatio);
      EXPECT_EQ(e.values.mCloseRadius, base.values.mCloseRadius);
      EXPECT_EQ(e.params.normalSmoothRadius, base.params.normalSmoothRadius);
      EXPECT_EQ(e.params.preSampling, base.params.preSampling);
    }
  }
}

// The ranges hold every shipped text and the key fallbacks.
TEST(SLAMParams, ShippedTextsAreInRange) {
  // Fill sConfigs first, then load each stored text alone. No text may produce a range warning.
  SLAMConfig::getConfig(QN::TARGET_GENERAL);
  ASSERT_FALSE(SLAMConfig::sConfigs.empty());
  for (const auto& [name, text] : SLAMConfig::sConfigs) {
    std::string log;
    LoadText(text, false, Engine(), &log);
    EXPECT_EQ(log.find("is outside"), std::string::npos) << name << ": " << log;
  }
  std::string log;
  // An empty text loads only the key fallbacks, so this checks the fallbacks against the ranges
  // too.
  LoadText("", false, Engine(), &log);
  EXPECT_EQ(log.find("is outside"), std::string::npos) << log;
}

TEST(SLAMParams, FileFormsWithKeyFallbackAndFailure) {
  qn_test::TempFolder dir;
  const std::string text = "minPointCount 700\nmaxFps 25\n";
  // A file scrambled with the default key loads while no key is set.
  WriteFile(dir.Join("default.cfg"), Scramble(text, SLAMConfig::kDefaultParamKey));
  Engine e;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SLAMParams::loadParam(dir.Join("default.cfg").c_str(), true, e.values, e.params, false),
            0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.values.mMinPointCount, 700);

  // A key set through the setting.
  SLAMConfig::SetParamKey("TestKeyXyz");
  WriteFile(dir.Join("custom.cfg"), Scramble("maxFps 12\n", "TestKeyXyz"));
  std::string seenFolder;
  int fps = 0;
  testing::internal::CaptureStdout();
  // init reads the file and passes the project folder and the parser to the callback. The key
  // itself must not appear in the output.
  EXPECT_TRUE(SLAMParams::init("/project", dir.Join("custom.cfg").c_str(), true,
                               [&](const char* folder, const QN::ParamParser& p) {
                                 seenFolder = folder;
                                 fps = p.getInt("maxFps", 0);
                               }));
  const std::string initOut = testing::internal::GetCapturedStdout();
  EXPECT_EQ(seenFolder, "/project");
  EXPECT_EQ(fps, 12);
  EXPECT_EQ(initOut.find("TestKeyXyz"), std::string::npos);
  SLAMConfig::SetParamKey(SLAMConfig::kDefaultParamKey);

  // A missing file falls back to slam_register.cfg beside it.
  WriteFile(dir.Join("slam_register.cfg"), "maxFps 40\n");
  QN::ParamParser parser;
  testing::internal::CaptureStdout();
  // When the given path is missing, the file named by the fourth argument in the same folder is
  // read, with a "LoadParam Default:" line.
  EXPECT_TRUE(SLAMParams::loadParamParser(dir.Join("missing.cfg").c_str(), false, "",
                                          "slam_register.cfg", parser));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("LoadParam Default: slam_register.cfg"),
            std::string::npos);
  EXPECT_EQ(parser.getInt("maxFps", 0), 40);

  // Both missing: the first path is named, init runs nothing.
  std::remove(dir.Join("slam_register.cfg").c_str());
  // With both files missing, init returns false, logs the first path and never calls the callback.
  // A null path is refused the same way.
  bool ran = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(SLAMParams::init("/p", dir.Join("missing.cfg").c_str(), false,
                                [&](const char*, const QN::ParamParser&) { ran = true; }));
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("LoadParam Failed : " + dir.Join("missing.cfg")),
      std::string::npos);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(SLAMParams::init("/p", nullptr, false,
                                [&](const char*, const QN::ParamParser&) { ran = true; }));
  // Without a fallback name a missing file is silent.
  testing::internal::CaptureStdout();
  // With a null fallback name, a missing file returns false without printing anything.
  EXPECT_FALSE(
      SLAMParams::loadParamParser(dir.Join("missing.cfg").c_str(), false, "", nullptr, parser));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A missing calibration file is refused; the marker module keeps its state.
  EXPECT_EQ(SLAMParams::loadCamParam(dir.Join("cam.xml").c_str()), -2);
}

}  // namespace
