#include "scan/slam/SLAMConfig.h"

#include <mutex>

#include "scan/utils/ConsoleLine.h"

namespace QN {

std::map<std::string, std::string> SLAMConfig::sConfigs;
bool SLAMConfig::sInit = false;
// Files shipped so far are scrambled with this text; keep it.
const char* const SLAMConfig::kDefaultParamKey = "QbrnSlamK";

namespace {

// Parameter texts: "-" lines are section titles, then a key, its value and a comment.
const char* const kDefaultText = R"TXT(-------- full default
-------- frame preprocessing
isolationRate 0.05		// isolated-point removal coefficient of a frame
geometrySmoothCount 0		// geometric smoothing passes of a frame
geometrySmoothRadius 0		// geometric smoothing radius
normalSmoothCount 1		// normal smoothing passes
normalSmoothRadius 2		// normal smoothing radius
deleteBoundarySize 1		// width of the frame boundary removed
globalIsolationRate 0.05		// as isolationRate, for global fusion
globalGeometrySmoothCount 0		// as geometrySmoothCount, for global fusion
globalGeometrySmoothRadius 0		// as geometrySmoothRadius, for global fusion
globalNormalSmoothCount 0		// as normalSmoothCount, for global fusion
globalNormalSmoothRadius 0		// as normalSmoothRadius, for global fusion
globalDeleteBoundarySize 1		// as deleteBoundarySize, for global fusion
preSampling 50		// divisor of a frame's feature-sample count
maxPointCount 10000		// largest point count of a frame
-------- frame conversion
clipPlane 1		// remove the dominant plane when parsing a frame
clipPlaneDistance 3		// merge distance of plane clipping
clipPlaneAngle 10		// merge angle of plane clipping, degrees
erodeRadius 1		// erosion of the depth image border
closeRadius 1		// closing before that erosion (only when erodeRadius > 0)
-------- registration
minPointCount 500		// frames with fewer points are dropped (code 6)
planeRatioActive 1		// plane-ratio limit of a frame while the engine has a usable fusion
planeRatioContinue 1		// plane-ratio limit of a frame while it has none
optimiseType 1		// optimisation type of new fusions
mergeType 0		// final fusion method (1 signed-distance fit, else point fusion)
maxFps 100		// frame rate given to new fusions
depthGridInterval 2		// pixel step of depth-to-cloud conversion
targetIntervalScale 1.0		// output spacing = frame spacing x this
previewIntervalScale 2		// preview spacing = frame spacing x this
maxFragmentSize 15		// frames per fragment of new fusions
maxGroupSize 10		// fragments per group of new fusions
globalMaxFragmentSize 20		// group size of global fusion
globalMaxGroupSize 1		// regroup size of global fusion
alignOverlapRatioOK 0.5		// overlap needed to resume onto earlier data
alignOverlapRatioMin 0.1		// smallest overlap considered when resuming
alignOverlapDistRatio 1.0		// distance factor of that overlap
minOverlapRatio 0.34		// overlap below which tracking breaks
maxOverlapNormalAngle 15		// overlap normal angle, degrees
maxOverlapDensityScale 1		// overlap search radius factor
maxRegDensityScale 10		// registration search radius factor
credibleRatio 0.7		// credibility threshold of fused points
hasInitDeltaTranform 0		// accepted, no effect
maxBreakPointTryCount 2		// retries after a tracking break
nonrigidGlobalReg 0		// non-rigid stitching size of global fusion (0 off)
outlierRatio 0		// flying-point removal after global fusion
-------- final fusion
finalFixDensity 0.3		// fixed output spacing when > 0 and larger than the computed one
finalIsolationRatio 0.01		// isolated-point removal of the fused cloud (> 0)
finalOverlapDistance 0		// overlap removal distance of the fused cloud (> 0)
finalSmoothNeighbor 0		// smoothing neighbourhood of the fused cloud (> 0)
finalSmoothIteration 0		// smoothing passes of the fused cloud (> 0)
finalMagicSmooth 0		// strong smoothing of the fused cloud
finalSampleInterval 2		// every n-th registered frame keeps its depth, colour and marks
-------- mesh
meshQuality 0		// mesh density
meshSimplifyVertex 0		// simplify the mesh to the cloud's point count
meshQualityFloat 0		// offset added to the chosen mesh density
fillHoleRatio 0.5		// hole-filling ratio
meshIsolationRatio 0.02		// isolated-part removal of the mesh
meshDenoiseCount 3		// mesh smoothing passes
meshDenoiseIntensity 0.5		// mesh smoothing strength 0-1
-------- texture
textureFast 0		// fast texturing
textureHole 0		// texture hole filling
textureIsom 0		// single-chart unfolding instead of an atlas (only without textureFast)
textureFuseColor 1		// colour balancing between frames
textureSampleInterval 2		// frame step of texturing
textureWidthMax 800		// widest colour image kept
textureViewAngle 45		// largest angle between point normal and view ray, degrees
colorFuseType 0		// colour fusion mode of texturing (0 sequential, 1 optimised, 2 fast optimised)
-------- markers
markPointMinCount 0		// fewest marker points of a marker-mode frame (code 10)
markPointThreshold 2.0		// vertical tolerance of stereo marker matching, pixels
markMatchPairXDisPercent 0.4		// horizontal tolerance of marker matching, share of the image width
markPointGradientMin 30		// least grey step at a marker's rim
markSizeMinPercent 0.01		// smallest marker size, share of the image
markSizeMaxPercent 0.2		// largest marker size, share of the image
markImageEnhance 0		// enhance the infrared image (non-reflective markers)
-------- debug dumps
dumpPoseData 0		// debug dump of frame poses
dumpInputData 0		// debug dump of input frames and marks
dumpAlign 0		// debug dump of slow alignments
dumpTexture 0		// debug dump of colour inputs and texturing data
dumpInfrared 0		// debug dump of infrared images
)TXT";
const char* const kTextA = R"TXT(-------- depth 320 x 200
normalSmoothCount 1		// normal smoothing passes
normalSmoothRadius 2		// normal smoothing radius
deleteBoundarySize 1		// width of the frame boundary removed
globalNormalSmoothCount 1		// as normalSmoothCount, for global fusion
globalNormalSmoothRadius 2		// as normalSmoothRadius, for global fusion
globalDeleteBoundarySize 2		// as deleteBoundarySize, for global fusion
maxRegDensityScale 6		// registration search radius factor
planeRatioActive 1		// plane-ratio limit of a frame while the engine has a usable fusion
planeRatioContinue 1		// plane-ratio limit of a frame while it has none
erodeRadius 1		// erosion of the depth image border
closeRadius 1		// closing before that erosion (only when erodeRadius > 0)
targetIntervalScale 0.4		// output spacing = frame spacing x this
previewIntervalScale 1.3		// preview spacing = frame spacing x this
finalSampleInterval 2		// every n-th registered frame keeps its depth, colour and marks
finalFixDensity 0.3		// fixed output spacing when > 0 and larger than the computed one
meshQuality 0		// mesh density
meshSimplifyVertex 0		// simplify the mesh to the cloud's point count
meshQualityFloat 0		// offset added to the chosen mesh density
meshDenoiseCount 3		// mesh smoothing passes
meshDenoiseIntensity 0.5		// mesh smoothing strength 0-1
textureSampleInterval 2		// frame step of texturing
textureWidthMax 800		// widest colour image kept
textureFuseColor 1		// colour balancing between frames
markPointMinCount 0		// fewest marker points of a marker-mode frame (code 10)
markPointThreshold 2.0		// vertical tolerance of stereo marker matching, pixels
)TXT";
const char* const kTextB = R"TXT(-------- depth 640 x 400, feature alignment
normalSmoothCount 1		// normal smoothing passes
normalSmoothRadius 1		// normal smoothing radius
deleteBoundarySize 1		// width of the frame boundary removed
globalNormalSmoothCount 1		// as normalSmoothCount, for global fusion
globalNormalSmoothRadius 2		// as normalSmoothRadius, for global fusion
globalDeleteBoundarySize 2		// as deleteBoundarySize, for global fusion
alignOverlapRatioOK 0.5		// overlap needed to resume onto earlier data
minOverlapRatio 0.30		// overlap below which tracking breaks
maxRegDensityScale 10		// registration search radius factor
preSampling 100		// divisor of a frame's feature-sample count
erodeRadius 2		// erosion of the depth image border
closeRadius 1		// closing before that erosion (only when erodeRadius > 0)
depthGridInterval 2		// pixel step of depth-to-cloud conversion
targetIntervalScale 0.3		// output spacing = frame spacing x this
previewIntervalScale 1.0		// preview spacing = frame spacing x this
finalSampleInterval 2		// every n-th registered frame keeps its depth, colour and marks
finalFixDensity 0.15		// fixed output spacing when > 0 and larger than the computed one
meshQuality 6		// mesh density
meshSimplifyVertex 1		// simplify the mesh to the cloud's point count
meshQualityFloat 0		// offset added to the chosen mesh density
meshDenoiseCount 3		// mesh smoothing passes
meshDenoiseIntensity 0.5		// mesh smoothing strength 0-1
textureSampleInterval 2		// frame step of texturing
textureWidthMax 800		// widest colour image kept
)TXT";
const char* const kTextC = R"TXT(-------- depth 640 x 400, marker and MixRGB alignment
normalSmoothCount 1		// normal smoothing passes
normalSmoothRadius 2		// normal smoothing radius
deleteBoundarySize 1		// width of the frame boundary removed
globalNormalSmoothCount 1		// as normalSmoothCount, for global fusion
globalNormalSmoothRadius 2		// as normalSmoothRadius, for global fusion
globalDeleteBoundarySize 2		// as deleteBoundarySize, for global fusion
maxRegDensityScale 10		// registration search radius factor
preSampling 50		// divisor of a frame's feature-sample count
erodeRadius 2		// erosion of the depth image border
closeRadius 1		// closing before that erosion (only when erodeRadius > 0)
depthGridInterval 2		// pixel step of depth-to-cloud conversion
targetIntervalScale 0.3		// output spacing = frame spacing x this
previewIntervalScale 1.0		// preview spacing = frame spacing x this
finalSampleInterval 2		// every n-th registered frame keeps its depth, colour and marks
finalFixDensity 0.15		// fixed output spacing when > 0 and larger than the computed one
meshQuality 6		// mesh density
meshSimplifyVertex 1		// simplify the mesh to the cloud's point count
meshQualityFloat 0		// offset added to the chosen mesh density
meshDenoiseCount 3		// mesh smoothing passes
meshDenoiseIntensity 0.5		// mesh smoothing strength 0-1
textureSampleInterval 2		// frame step of texturing
textureWidthMax 800		// widest colour image kept
)TXT";
const char* const kTextFace = R"TXT(-------- target: face
meshDenoiseCount 6		// mesh smoothing passes
meshDenoiseIntensity 0.5		// mesh smoothing strength 0-1
)TXT";
const char* const kTextBody = R"TXT(-------- target: body
alignOverlapRatioOK 0.5		// overlap needed to resume onto earlier data
alignOverlapRatioMin 0.1		// smallest overlap considered when resuming
alignOverlapDistRatio 1.0		// distance factor of that overlap
minOverlapRatio 0.25		// overlap below which tracking breaks
maxRegDensityScale 6		// registration search radius factor
meshDenoiseCount 6		// mesh smoothing passes
meshDenoiseIntensity 0.5		// mesh smoothing strength 0-1
)TXT";
const char* const kTextHd = R"TXT(-------- target: hd
meshQualityFloat 0.3		// offset added to the chosen mesh density
)TXT";

std::mutex gKeyMutex;
std::string& ParamKey() {
  static std::string key = SLAMConfig::kDefaultParamKey;
  return key;
}

}  // namespace

void SLAMConfig::lazyInit() {
  if (sInit) return;
  sInit = true;
  sConfigs["default"] = kDefaultText;
  for (const char* mode : {"0", "1", "2"}) sConfigs[std::string(mode) + "_320_200"] = kTextA;
  sConfigs["0_640_400"] = kTextB;
  sConfigs["1_640_400"] = kTextC;
  sConfigs["2_640_400"] = kTextC;
  sConfigs["general"] = "";
  sConfigs["face"] = kTextFace;
  sConfigs["body"] = kTextBody;
  sConfigs["dark"] = kTextBody;
  sConfigs["hd"] = kTextHd;
}

static const std::string& ConfigOrDefault(const std::string& key) {
  SLAMConfig::lazyInit();
  auto it = SLAMConfig::sConfigs.find(key);
  return it != SLAMConfig::sConfigs.end() ? it->second : SLAMConfig::sConfigs["default"];
}

const std::string& SLAMConfig::getConfig(AlignMode mode, int width, int height) {
  return ConfigOrDefault(key(mode, width, height));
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
