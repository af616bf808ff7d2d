#include "scan/slam/SLAMConfig.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include "scan/slam/SLAMParams.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

std::map<std::string, std::string> SLAMConfig::sConfigs;
bool SLAMConfig::sInit = false;
// Files shipped so far are scrambled with this text; keep it.
const char* const SLAMConfig::kDefaultParamKey = "QbrnSlamK";

namespace {

// Parameter texts as written here: "-" lines are section titles, then a key and this text's
// value, or the key alone where the text holds the key table's fallback. Composed on first
// use into "key value // description" lines, value and description from the table.
const char* const kDefaultText = R"TXT(-------- full default
-------- frame preprocessing
isolationRate
geometrySmoothCount
geometrySmoothRadius
normalSmoothCount
normalSmoothRadius 2
deleteBoundarySize 1
globalIsolationRate
globalGeometrySmoothCount
globalGeometrySmoothRadius
globalNormalSmoothCount
globalNormalSmoothRadius
globalDeleteBoundarySize 1
preSampling
maxPointCount
-------- frame conversion
clipPlane
clipPlaneDistance
clipPlaneAngle
erodeRadius
closeRadius
-------- registration
minPointCount
planeRatioActive
planeRatioContinue
optimiseType
mergeType
maxFps
depthGridInterval 2
targetIntervalScale
previewIntervalScale
maxFragmentSize
maxGroupSize
globalMaxFragmentSize
globalMaxGroupSize
alignOverlapRatioOK
alignOverlapRatioMin
alignOverlapDistRatio
minOverlapRatio
maxOverlapNormalAngle
maxOverlapDensityScale
maxRegDensityScale
credibleRatio
hasInitDeltaTranform
maxBreakPointTryCount
nonrigidGlobalReg
outlierRatio
-------- final fusion
finalFixDensity 0.3
finalIsolationRatio
finalOverlapDistance
finalSmoothNeighbor
finalSmoothIteration
finalMagicSmooth
finalSampleInterval
-------- mesh
meshQuality
meshSimplifyVertex
meshQualityFloat
fillHoleRatio
meshIsolationRatio 0.02
meshDenoiseCount 3
meshDenoiseIntensity
-------- texture
textureFast
textureHole
textureIsom
textureFuseColor
textureSampleInterval
textureWidthMax 800
textureViewAngle 45
colorFuseType
-------- markers
markPointMinCount
markPointThreshold 2.0
markMatchPairXDisPercent
markPointGradientMin
markSizeMinPercent
markSizeMaxPercent
markImageEnhance
-------- debug dumps
dumpPoseData
dumpInputData
dumpAlign
dumpTexture
dumpInfrared
)TXT";
const char* const kTextA = R"TXT(-------- depth 320 x 200
normalSmoothCount
normalSmoothRadius 2
deleteBoundarySize 1
globalNormalSmoothCount 1
globalNormalSmoothRadius 2
globalDeleteBoundarySize 2
maxRegDensityScale 6
planeRatioActive
planeRatioContinue
erodeRadius
closeRadius
targetIntervalScale 0.4
previewIntervalScale 1.3
finalSampleInterval
finalFixDensity 0.3
meshQuality
meshSimplifyVertex
meshQualityFloat
meshDenoiseCount 3
meshDenoiseIntensity
textureSampleInterval
textureWidthMax 800
textureFuseColor
markPointMinCount
markPointThreshold 2.0
)TXT";
// The 640 x 400 texts: what the modes set differently, then what they share.
const char* const kTextB = R"TXT(-------- depth 640 x 400, feature alignment
normalSmoothRadius
alignOverlapRatioOK
minOverlapRatio 0.30
preSampling 100
)TXT";
const char* const kTextC = R"TXT(-------- depth 640 x 400, marker and MixRGB alignment
normalSmoothRadius 2
preSampling
)TXT";
const char* const kText640 = R"TXT(normalSmoothCount
deleteBoundarySize 1
globalNormalSmoothCount 1
globalNormalSmoothRadius 2
globalDeleteBoundarySize 2
maxRegDensityScale
erodeRadius 2
closeRadius
depthGridInterval 2
targetIntervalScale 0.3
previewIntervalScale 1.0
finalSampleInterval
finalFixDensity 0.15
meshQuality 6
meshSimplifyVertex 1
meshQualityFloat
meshDenoiseCount 3
meshDenoiseIntensity
textureSampleInterval
textureWidthMax 800
)TXT";
const char* const kTextFace = R"TXT(-------- target: face
meshDenoiseCount 6
meshDenoiseIntensity
)TXT";
const char* const kTextBody = R"TXT(-------- target: body
alignOverlapRatioOK
alignOverlapRatioMin
alignOverlapDistRatio
minOverlapRatio 0.25
maxRegDensityScale 6
meshDenoiseCount 6
meshDenoiseIntensity
)TXT";
const char* const kTextHd = R"TXT(-------- target: hd
meshQualityFloat 0.3
)TXT";

std::string ComposeText(const std::string& written) {
  std::istringstream in(written);
  std::string composed, line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '-') {
      composed += line + '\n';
      continue;
    }
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    double fallback = 0;
    std::string description;
    if (!SLAMParams::DescribeKey(key, fallback, description)) {
      composed += line + '\n';
      continue;
    }
    if (value.empty()) value = FormatText("%g", fallback);
    composed += key + ' ' + value + "\t\t// " + description + '\n';
  }
  return composed;
}

// A depth size without a text of its own takes the text of the shipped size its width fits,
// at its own pixel pitch. The two shipped texts differ by the pixel step of the conversion (1
// and 2: both give the grid of 320 columns that the registration's point counts and spacings
// are tuned on) and by the erosion of the depth image's border (1 and 2 pixels: the same strip
// of the scene); the rest of the 640 x 400 text is its finer output. A 640 x 480 stream has
// the 640 x 400 pitch and gets that text as it is; 960 x 600 and 1280 x 800 get the step and
// the erosion of 3 and 4. (The full default text would fuse a 640 x 480 scan at over three
// times the 640 x 400 spacing.)
constexpr int kGridColumns = 320;

std::string FittedText(AlignMode mode, int width, int height) {
  const int baseWidth = width <= 480 ? 320 : 640, baseHeight = baseWidth * 5 / 8;
  const std::string& text = SLAMConfig::sConfigs.at(SLAMConfig::key(mode, baseWidth, baseHeight));
  const int pitch = std::max(1, (width + kGridColumns / 2) / kGridColumns);
  if (pitch == baseWidth / kGridColumns) return text;
  const std::string lines =
      FormatText("-------- depth %d x %d: the %d x %d text at its pixel pitch\n", width, height,
                 baseWidth, baseHeight) +
      FormatText("depthGridInterval %d\nerodeRadius %d\n", pitch, pitch);
  return text + ComposeText(lines);
}

std::mutex gFitMutex;
std::mutex gKeyMutex;
std::string& ParamKey() {
  static std::string key = SLAMConfig::kDefaultParamKey;
  return key;
}

}  // namespace

void SLAMConfig::lazyInit() {
  if (sInit) return;
  sInit = true;
  sConfigs["default"] = ComposeText(kDefaultText);
  const std::string textA = ComposeText(kTextA);
  const std::string textC = ComposeText(std::string(kTextC) + kText640);
  for (const char* mode : {"0", "1", "2"}) sConfigs[std::string(mode) + "_320_200"] = textA;
  sConfigs["0_640_400"] = ComposeText(std::string(kTextB) + kText640);
  sConfigs["1_640_400"] = textC;
  sConfigs["2_640_400"] = textC;
  sConfigs["general"] = "";
  sConfigs["face"] = ComposeText(kTextFace);
  const std::string body = ComposeText(kTextBody);
  sConfigs["body"] = body;
  sConfigs["dark"] = body;
  sConfigs["hd"] = ComposeText(kTextHd);
}

static const std::string& ConfigOrDefault(const std::string& key) {
  SLAMConfig::lazyInit();
  auto it = SLAMConfig::sConfigs.find(key);
  return it != SLAMConfig::sConfigs.end() ? it->second : SLAMConfig::sConfigs["default"];
}

const std::string& SLAMConfig::getConfig(AlignMode mode, int width, int height) {
  lazyInit();
  const bool knownMode = mode == ALIGN_FEATURE || mode == ALIGN_MARK || mode == ALIGN_MIX_RGB;
  if (!knownMode || width < 1 || height < 1) return ConfigOrDefault(key(mode, width, height));
  // A fitted text is added once; entries are never changed or removed, so a reference stays.
  std::lock_guard<std::mutex> lock(gFitMutex);
  const std::string k = key(mode, width, height);
  auto it = sConfigs.find(k);
  if (it != sConfigs.end()) return it->second;
  return sConfigs.emplace(k, FittedText(mode, width, height)).first->second;
}

const std::string& SLAMConfig::getConfig(SLAMTargetType type) { return ConfigOrDefault(key(type)); }

std::string SLAMConfig::key(AlignMode mode) {
  switch (mode) {
    case ALIGN_FEATURE:
      return "feature";
    case ALIGN_MARK:
      return "mark";
    case ALIGN_MIX_RGB:
      return "mix";
  }
  return "default";
}

std::string SLAMConfig::key(SLAMTargetType type) {
  switch (type) {
    case TARGET_GENERAL:
      return "general";
    case TARGET_FACE:
      return "face";
    case TARGET_BODY:
      return "body";
    case TARGET_DARK:
      return "dark";
    case TARGET_HD:
      return "hd";
  }
  return "default";
}

std::string SLAMConfig::key(AlignMode mode, int width, int height) {
  return FormatText("%d_%d_%d", static_cast<int>(mode), width, height);
}

void SLAMConfig::SetParamKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(gKeyMutex);
  ParamKey() = key;
}

std::string SLAMConfig::GetParamKey() {
  std::lock_guard<std::mutex> lock(gKeyMutex);
  return ParamKey();
}

}  // namespace QN
