/*
 * Loads the registration engine's tuning keys through a single table. Each row gives a key, how to
 * read it, a fallback, an inclusive valid range, what an absent key yields when current values are
 * kept, and a read/write pair into one of three targets. The targets are the engine's
 * SLAMParamValues, the per-frame RegDepthParams, or process-wide settings that loadParam pushes
 * into the clip-plane and marker utilities once the loop ends. The same table gives
 * SLAMParamValues its defaults, answers key descriptions and ranges, and checks single values.
 * Parsers are filled from a requested file with a fallback file beside it, or, in LayerParams,
 * from built-in texts and a resource file loaded in turn into one parser.
 */
#include "scan/slam/SLAMParams.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry/foundation/LogSystem.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "platform/resources/ResourcesFolder.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// Values that go to process-wide settings rather than to an engine.
struct ModuleSettings {
  // ModuleSettings is a fresh zeroed local in each loadParam call, so there is no current value to
  // keep. That is why its rows use kZero, kTable or kValue instead of kCurrent.
  double clipPlaneDistance = 0;
  double clipPlaneAngle = 0;
  double markPointThreshold = 0;
  double markMatchPairXDisPercent = 0;
  double markPointGradientMin = 0;
  double markSizeMinPercent = 0;
  double markSizeMaxPercent = 0;
  double markImageEnhance = 0;
};

// Bundles references to all three destinations so every row's read and write functions share one
// signature.
struct Targets {
  SLAMParamValues& m;
  RegDepthParams& p;
  ModuleSettings& s;
};

// Chooses the parser call; kFlag values are stored as exactly 0 or 1.
enum class Getter { kInt, kReal, kFlag };
// What an absent key gives with keepCurrent: the target's value, 0, the table's fallback, or
// the row's own value.
enum class KeepCurrent { kCurrent, kZero, kTable, kValue };

// Converts a checked value to the field's type; for an integer field the cast truncates toward
// zero, so 2.9 becomes 2.
template <typename T>
T Narrow(double v) {
  return static_cast<T>(v);
}
// Any nonzero value becomes true.
template <>
bool Narrow<bool>(double v) {
  return v != 0;
}

struct KeyRow {
  const char* key;
  Getter getter;
  // Must lie inside min..max; the static_assert below enforces this at compile time.
  double fallback;  // also what a value outside min..max (or NaN) is replaced by
  double min;
  double max;
  KeepCurrent keep;
  // Read only when keep is kValue; it is 0 in every other row.
  double keepValue;
  // Gives the current target value; loadParam calls it only for kCurrent rows under keepCurrent.
  double (*read)(const Targets&);
  void (*write)(Targets&, double);
  const char* description;  // once, here: the built-in texts and the engine's members refer to it
};

// Expands to two captureless lambdas, which convert to the row's function pointers, so the table
// stays constexpr. decltype picks the field's own type for Narrow.
#define TARGET_OF(where, field)                                        \
  [](const Targets& t) { return static_cast<double>(t.where.field); }, \
      [](Targets& t, double v) { t.where.field = Narrow<decltype(t.where.field)>(v); }
#define PARAM(field) TARGET_OF(p, field)
#define MEMBER(field) TARGET_OF(m, field)
#define SETTING(field) TARGET_OF(s, field)
// For keys that are accepted and ignored: it reads 0 and discards writes.
#define NO_TARGET [](const Targets&) { return 0.0; }, [](Targets&, double) {}

// As bounds of kInt rows these accept any value an int can hold, so such a row is never replaced
// by its fallback.
constexpr double kIntMin = std::numeric_limits<int>::min();
constexpr double kIntMax = std::numeric_limits<int>::max();
// The mesher's quality range, and the widest step an offset to a level inside it can take.
constexpr double kMeshQualityMin = RIR::ReconstructMesh::kMinQuality;
constexpr double kMeshQualityMax = RIR::ReconstructMesh::kMaxQuality;
// meshQualityFloat may move by up to the whole span either way, enough to reach either end of the
// quality range from any level within it.
constexpr double kMeshQualitySpan = kMeshQualityMax - kMeshQualityMin;

// Every key the engine reads, in reading order: getter, fallback, valid range (inclusive),
// the fallback with keepCurrent, and where the value goes. Ranges hold every shipped text.
// clang-format off
constexpr KeyRow kKeyTable[] = {
    // Flags hold 0 or 1 by their getter. Lengths in mm: 100 m is beyond any depth camera.
    {"needClip", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, PARAM(needClip),
     "drop points outside nearZ..farZ and radius"},
    {"nearZ", Getter::kReal, 0, 0, 1e5, KeepCurrent::kCurrent, 0, PARAM(nearZ),
     "smallest z kept"},
    {"farZ", Getter::kReal, 0, 0, 1e5, KeepCurrent::kCurrent, 0, PARAM(farZ),
     "largest z kept"},
    {"radius", Getter::kReal, 0, 0, 1e5, KeepCurrent::kCurrent, 0, PARAM(radius),
     "largest distance from the z axis kept"},
    // Shares of a frame lie in 0..1. Smoothing and boundary windows past 32 cells (or
    // neighbours) and 20 passes only cost time: normalSmoothRadius 100000 ran for minutes.
    {"isolationRate", Getter::kReal, 0.05, 0, 1, KeepCurrent::kCurrent, 0, PARAM(isolationRate),
     "isolated-point removal coefficient of a frame"},
    {"geometrySmoothCount", Getter::kInt, 0, 0, 20, KeepCurrent::kCurrent, 0, PARAM(geometrySmoothCount),
     "geometric smoothing passes of a frame"},
    {"geometrySmoothRadius", Getter::kInt, 0, 0, 32, KeepCurrent::kCurrent, 0, PARAM(geometrySmoothRadius),
     "geometric smoothing radius"},
    {"normalSmoothCount", Getter::kInt, 1, 0, 20, KeepCurrent::kCurrent, 0, PARAM(normalSmoothCount),
     "normal smoothing passes"},
    {"normalSmoothRadius", Getter::kInt, 1, 0, 32, KeepCurrent::kCurrent, 0, PARAM(normalSmoothRadius),
     "normal smoothing radius"},
    {"deleteBoundarySize", Getter::kInt, 0, 0, 32, KeepCurrent::kCurrent, 0, PARAM(deleteBoundarySize),
     "width of the frame boundary removed"},
    {"globalIsolationRate", Getter::kReal, 0.05, 0, 1, KeepCurrent::kCurrent, 0, PARAM(globalIsolationRate),
     "as isolationRate, for global fusion"},
    {"globalGeometrySmoothCount", Getter::kInt, 0, 0, 20, KeepCurrent::kCurrent, 0, PARAM(globalGeometrySmoothCount),
     "as geometrySmoothCount, for global fusion"},
    {"globalGeometrySmoothRadius", Getter::kInt, 0, 0, 32, KeepCurrent::kCurrent, 0, PARAM(globalGeometrySmoothRadius),
     "as geometrySmoothRadius, for global fusion"},
    {"globalNormalSmoothCount", Getter::kInt, 0, 0, 20, KeepCurrent::kCurrent, 0, PARAM(globalNormalSmoothCount),
     "as normalSmoothCount, for global fusion"},
    {"globalNormalSmoothRadius", Getter::kInt, 0, 0, 32, KeepCurrent::kCurrent, 0, PARAM(globalNormalSmoothRadius),
     "as normalSmoothRadius, for global fusion"},
    {"globalDeleteBoundarySize", Getter::kInt, 0, 0, 32, KeepCurrent::kCurrent, 0, PARAM(globalDeleteBoundarySize),
     "as deleteBoundarySize, for global fusion"},
    // A divisor (0 none); any point cap is meaningful (below 1 none).
    {"preSampling", Getter::kInt, 50, 0, 1e6, KeepCurrent::kCurrent, 0, PARAM(preSampling),
     "divisor of a frame's feature-sample count"},
    {"maxPointCount", Getter::kInt, 10000, kIntMin, kIntMax, KeepCurrent::kCurrent, 0, PARAM(maxPointCount),
     "largest point count of a frame"},
    {"clipPlane", Getter::kFlag, 1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mClipPlane),
     "remove the dominant plane when parsing a frame"},
    // Plane merge distance in mm and angle in degrees.
    {"clipPlaneDistance", Getter::kReal, 3, 0, 1000, KeepCurrent::kZero, 0, SETTING(clipPlaneDistance),
     "merge distance of plane clipping"},
    {"clipPlaneAngle", Getter::kReal, 10, 0, 90, KeepCurrent::kZero, 0, SETTING(clipPlaneAngle),
     "merge angle of plane clipping, degrees"},
    // Morphology kernels of side 2r + 1 on the depth image: erodeRadius 100000 asked for 40 GB.
    {"erodeRadius", Getter::kInt, 1, 0, 20, KeepCurrent::kCurrent, 0, MEMBER(mErodeRadius),
     "erosion of the depth image border"},
    {"closeRadius", Getter::kInt, 1, 0, 20, KeepCurrent::kCurrent, 0, MEMBER(mCloseRadius),
     "closing before that erosion (only when erodeRadius > 0)"},
    {"minPointCount", Getter::kInt, 500, 0, 1e8, KeepCurrent::kCurrent, 0, MEMBER(mMinPointCount),
     "frames with fewer points are dropped (code 6)"},
    // Plane ratios are shares; the two enums take their listed values only; a new fusion
    // refuses a rate below 1 frame a second, fragments or groups below 1, a zero angle, a zero
    // search scale and a credibility outside (0, 1], so those would fail every frame.
    {"planeRatioActive", Getter::kReal, 1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mPlaneRatioActive),
     "plane-ratio limit of a frame while the engine has a usable fusion"},
    {"planeRatioContinue", Getter::kReal, 1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mPlaneRatioContinue),
     "plane-ratio limit of a frame while it has none"},
    {"optimiseType", Getter::kInt, 1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mOptimiseType),
     "optimisation type of new fusions"},
    {"mergeType", Getter::kInt, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mMergeType),
     "final fusion method (1 signed-distance fit, else point fusion)"},
    {"maxFps", Getter::kInt, 100, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mMaxFps),
     "frame rate given to new fusions"},
    {"depthGridInterval", Getter::kInt, 1, 1, 64, KeepCurrent::kCurrent, 0, MEMBER(mDepthGridInterval),
     "pixel step of depth-to-cloud conversion"},
    // Spacing factors (targetIntervalScale 0.01 or less becomes 1 below). A search radius
    // past 100 x the frame spacing is no longer local; maxRegDensityScale 1e300 was undefined.
    {"targetIntervalScale", Getter::kReal, 1.0, 0, 100, KeepCurrent::kCurrent, 0, MEMBER(mTargetIntervalScale),
     "output spacing = frame spacing x this"},
    {"previewIntervalScale", Getter::kReal, 2, 0.1, 100, KeepCurrent::kCurrent, 0, MEMBER(mPreviewIntervalScale),
     "preview spacing = frame spacing x this"},
    {"maxFragmentSize", Getter::kInt, 15, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mMaxFragmentSize),
     "frames per fragment of new fusions"},
    {"maxGroupSize", Getter::kInt, 10, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mMaxGroupSize),
     "fragments per group of new fusions"},
    {"globalMaxFragmentSize", Getter::kInt, 20, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mGlobalMaxFragmentSize),
     "group size of global fusion"},
    {"globalMaxGroupSize", Getter::kInt, 1, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mGlobalMaxGroupSize),
     "regroup size of global fusion"},
    // Overlaps are shares; the angle is in degrees and a new fusion refuses 0 and past 90.
    {"alignOverlapRatioOK", Getter::kReal, 0.5, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mAlignOverlapRatioOK),
     "overlap needed to resume onto earlier data"},
    {"alignOverlapRatioMin", Getter::kReal, 0.1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mAlignOverlapRatioMin),
     "smallest overlap considered when resuming"},
    {"alignOverlapDistRatio", Getter::kReal, 1.0, 0.01, 100, KeepCurrent::kCurrent, 0, MEMBER(mAlignOverlapDistRatio),
     "distance factor of that overlap"},
    {"minOverlapRatio", Getter::kReal, 0.34, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mMinOverlapRatio),
     "overlap below which tracking breaks"},
    {"maxOverlapNormalAngle", Getter::kReal, 15, 0.01, 90, KeepCurrent::kCurrent, 0, MEMBER(mMaxOverlapNormalAngle),
     "overlap normal angle, degrees"},
    {"maxOverlapDensityScale", Getter::kReal, 1, 0.01, 100, KeepCurrent::kCurrent, 0, MEMBER(mMaxOverlapDensityScale),
     "overlap search radius factor"},
    {"maxRegDensityScale", Getter::kReal, 10, 0.01, 100, KeepCurrent::kCurrent, 0, MEMBER(mMaxRegDensityScale),
     "registration search radius factor"},
    {"credibleRatio", Getter::kReal, 0.7, 0.01, 1, KeepCurrent::kCurrent, 0, MEMBER(mCredibleRatio),
     "credibility threshold of fused points"},
    // Accepted and ignored.
    {"hasInitDeltaTranform", Getter::kInt, 0, kIntMin, kIntMax, KeepCurrent::kCurrent, 0, NO_TARGET,
     "accepted, no effect"},
    {"maxBreakPointTryCount", Getter::kInt, 2, 0, 100, KeepCurrent::kCurrent, 0, MEMBER(mBreakPointTryCount),
     "retries after a tracking break"},
    {"nonrigidGlobalReg", Getter::kInt, 0, 0, 1000, KeepCurrent::kCurrent, 0, MEMBER(mNonrigidGlobalReg),
     "non-rigid stitching size of global fusion (0 off)"},
    // Ratios are shares, distances and spacings in mm; a sample interval is a divisor.
    {"outlierRatio", Getter::kReal, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mOutlierRatio),
     "flying-point removal after global fusion"},
    {"finalFixDensity", Getter::kReal, 0, 0, 100, KeepCurrent::kCurrent, 0, MEMBER(mFinalFixDensity),
     "fixed output spacing when > 0 and larger than the computed one"},
    {"finalIsolationRatio", Getter::kReal, 0.01, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mFinalIsolationRatio),
     "isolated-point removal of the fused cloud (> 0)"},
    {"finalOverlapDistance", Getter::kReal, 0, 0, 100, KeepCurrent::kCurrent, 0, MEMBER(mFinalOverlapDistance),
     "overlap removal distance of the fused cloud (> 0)"},
    {"finalSmoothNeighbor", Getter::kInt, 0, 0, 64, KeepCurrent::kCurrent, 0, MEMBER(mFinalSmoothNeighbor),
     "smoothing neighbourhood of the fused cloud (> 0)"},
    {"finalSmoothIteration", Getter::kInt, 0, 0, 20, KeepCurrent::kCurrent, 0, MEMBER(mFinalSmoothIteration),
     "smoothing passes of the fused cloud (> 0)"},
    {"finalMagicSmooth", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mFinalMagicSmooth),
     "strong smoothing of the fused cloud"},
    {"finalSampleInterval", Getter::kInt, 2, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mFinalSampleInterval),
     "every n-th registered frame keeps its depth, colour and marks"},
    // meshQuality is the mesher's level (the shipped texts use 6; 0 chooses it from the
    // cloud), so its range is the mesher's; meshQualityFloat is an offset to the chosen level,
    // which the engine keeps inside that range; meshSimplifyVertex is a flag read as != 0.
    {"meshQuality", Getter::kReal, 0, kMeshQualityMin, kMeshQualityMax, KeepCurrent::kCurrent, 0, MEMBER(mMeshQuality),
     "mesh density"},
    {"meshSimplifyVertex", Getter::kInt, 0, kIntMin, kIntMax, KeepCurrent::kCurrent, 0, MEMBER(mMeshSimplifyVertex),
     "simplify the mesh to the cloud's point count"},
    {"meshQualityFloat", Getter::kReal, 0, -kMeshQualitySpan, kMeshQualitySpan, KeepCurrent::kCurrent, 0, MEMBER(mMeshQualityFloat),
     "offset added to the chosen mesh density"},
    {"fillHoleRatio", Getter::kReal, 0.5, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mFillHoleRatio),
     "hole-filling ratio"},
    {"meshIsolationRatio", Getter::kReal, 0.01, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mMeshIsolationRatio),
     "isolated-part removal of the mesh"},
    {"meshDenoiseCount", Getter::kInt, 2, 0, 50, KeepCurrent::kCurrent, 0, MEMBER(mMeshDenoiseCount),
     "mesh smoothing passes"},
    {"meshDenoiseIntensity", Getter::kReal, 0.5, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mMeshDenoiseIntensity),
     "mesh smoothing strength 0-1"},
    {"textureFast", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mTextureFast),
     "fast texturing"},
    {"textureHole", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mTextureHole),
     "texture hole filling"},
    {"textureIsom", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mTextureIsom),
     "single-chart unfolding instead of an atlas (only without textureFast)"},
    {"textureFuseColor", Getter::kFlag, 1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mTextureFuseColor),
     "colour balancing between frames"},
    // Frame steps are divisors; widths in pixels; angles in degrees; colorFuseType 0..2.
    {"textureSampleInterval", Getter::kInt, 2, 1, 1000, KeepCurrent::kCurrent, 0, MEMBER(mTextureSampleInterval),
     "frame step of texturing"},
    {"textureWidthMax", Getter::kInt, 2560, 64, 16384, KeepCurrent::kCurrent, 0, MEMBER(mTextureWidthMax),
     "widest colour image kept"},
    {"textureViewAngle", Getter::kInt, 0, 0, 90, KeepCurrent::kCurrent, 0, MEMBER(mTextureViewAngle),
     "largest angle between point normal and view ray, degrees"},
    {"textureTimeGap", Getter::kInt, 50, 0, 1e6, KeepCurrent::kCurrent, 0, MEMBER(mTextureTimeGap),
     "largest colour-to-depth time offset of a texturing frame"},
    {"colorFuseType", Getter::kInt, 0, 0, 2, KeepCurrent::kCurrent, 0, MEMBER(mColorFuseType),
     "colour fusion mode of texturing (0 sequential, 1 optimised, 2 fast optimised)"},
    {"markPointMinCount", Getter::kInt, 0, 0, 10000, KeepCurrent::kCurrent, 0, MEMBER(mMarkPointMinCount),
     "fewest marker points of a marker-mode frame (code 10)"},
    // Marker tolerances in pixels, shares of the image, a grey step of 8-bit images;
    // markImageEnhance is a flag read as > 0.
    {"markPointThreshold", Getter::kReal, 1.0, 0, 1000, KeepCurrent::kTable, 0, SETTING(markPointThreshold),
     "vertical tolerance of stereo marker matching, pixels"},
    {"markMatchPairXDisPercent", Getter::kReal, 0.4, 0, 1, KeepCurrent::kTable, 0, SETTING(markMatchPairXDisPercent),
     "horizontal tolerance of marker matching, share of the image width"},
    {"markPointGradientMin", Getter::kReal, 30, 0, 255, KeepCurrent::kTable, 0, SETTING(markPointGradientMin),
     "least grey step at a marker's rim"},
    {"markSizeMinPercent", Getter::kReal, 0.01, 0, 1, KeepCurrent::kTable, 0, SETTING(markSizeMinPercent),
     "smallest marker size, share of the image"},
    {"markSizeMaxPercent", Getter::kReal, 0.2, 0, 1, KeepCurrent::kValue, 0.1, SETTING(markSizeMaxPercent),
     "largest marker size, share of the image"},
    {"markImageEnhance", Getter::kInt, 0, kIntMin, kIntMax, KeepCurrent::kTable, 0, SETTING(markImageEnhance),
     "enhance the infrared image (non-reflective markers)"},
    {"keepPointCloud", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mKeepPointCloud),
     "fusions keep a copy of each kept input cloud"},
    {"keepRGBInMemory", Getter::kFlag, 1, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mKeepRGBInMemory),
     "fusions keep colour frames in memory instead of the frame cache"},
    {"dumpPoseData", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mDumpPoseData),
     "debug dump of frame poses"},
    {"dumpInputData", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mDumpInputData),
     "debug dump of input frames and marks"},
    {"dumpAlign", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mDumpAlign),
     "debug dump of slow alignments"},
    {"dumpTexture", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mDumpTexture),
     "debug dump of colour inputs and texturing data"},
    {"dumpInfrared", Getter::kFlag, 0, 0, 1, KeepCurrent::kCurrent, 0, MEMBER(mDumpInfrared),
     "debug dump of infrared images"},
};
// clang-format on

constexpr bool FallbacksInRange() {
  // Fails on a NaN fallback as well, since every comparison with NaN is false.
  for (const KeyRow& row : kKeyTable) {
    if (!(row.fallback >= row.min && row.fallback <= row.max)) return false;
  }
  return true;
}
// A table edit that puts a fallback outside its range stops the build. This matters because
// InRange returns the fallback without checking it again.
static_assert(FallbacksInRange(), "a parameter's fallback lies outside its range");

#undef TARGET_OF
#undef PARAM
#undef MEMBER
#undef SETTING
#undef NO_TARGET

// Looked for in the folder of the requested file when that file cannot be loaded.
constexpr const char* kFallbackFileName = "slam_register.cfg";

// The value when it lies in the row's range, else (NaN too) the row's fallback, with a line
// naming key and value. Checked before any narrowing cast.
double InRange(const KeyRow& row, double value) {
  // NaN fails both comparisons and falls back; erodeRadius 100000 logs a warning and yields 1.
  if (value >= row.min && value <= row.max) return value;
  QN_LOG_WARN("parameter %s %g is outside %g..%g, default %g is used", row.key, value, row.min,
              row.max, row.fallback);
  return row.fallback;
}

}  // namespace

// Writes every row's fallback through the table, so defaults live in one place. Only MEMBER rows
// land in this object; the local params and settings are thrown away.
SLAMParamValues::SLAMParamValues() {
  RegDepthParams params;
  ModuleSettings settings;
  Targets targets{*this, params, settings};
  for (const KeyRow& row : kKeyTable) row.write(targets, row.fallback);
}

// Exact, case-sensitive match on the key. On no match it returns false and leaves both outputs
// unchanged.
bool SLAMParams::DescribeKey(const std::string& key, double& fallback, std::string& description) {
  for (const KeyRow& row : kKeyTable) {
    if (key == row.key) {
      fallback = row.fallback;
      description = row.description;
      return true;
    }
  }
  return false;
}

// Lists ranges in table order, which is the reading order.
std::vector<SLAMParams::KeyRange> SLAMParams::Ranges() {
  std::vector<KeyRange> ranges;
  for (const KeyRow& row : kKeyTable) ranges.push_back({row.key, row.min, row.max});
  return ranges;
}

// An unknown key passes through unchanged; a known one gets the same range check loadParam
// applies.
double SLAMParams::Checked(const char* key, double value) {
  for (const KeyRow& row : kKeyTable) {
    if (std::strcmp(key, row.key) == 0) return InRange(row, value);
  }
  return value;
}

// Always returns 0; failures of loadFromString are not reported.
int SLAMParams::loadParamParser(const std::string& text, ParamParser& parser) {
  parser.loadFromString(text);
  return 0;
}

// Tries the given path first, then fallbackName in the folder of that path. With a null
// fallbackName a failure is silent; an error is logged only when both loads fail.
bool SLAMParams::loadParamParser(const char* path, bool scrambled, const char* keyText,
                                 const char* fallbackName, ParamParser& parser) {
  if (parser.loadFromFile(path, scrambled, keyText)) return true;
  if (fallbackName == nullptr) return false;
  const std::string fallback = FileUtils::ConcatPaths(FileUtils::GetFilePath(path), fallbackName);
  if (parser.loadFromFile(fallback.c_str(), scrambled, keyText)) {
    QN_LOG_INFO("LoadParam Default: %s", fallbackName);
    return true;
  }
  QN_LOG_ERROR("LoadParam Failed : %s", path);
  RIR_LOG(1) << "LoadParam Failed : " << path;
  return false;
}

// Every row is written back whether or not its key is present, so the call sets all targets. Under
// keepCurrent an absent kCurrent key keeps its value: with nearZ at 300 and no nearZ in the text,
// 300 is read back and kept. Without keepCurrent the same text resets nearZ to 0.
void SLAMParams::loadParam(const ParamParser& parser, SLAMParamValues& values,
                           RegDepthParams& params, bool keepCurrent) {
  ModuleSettings settings;
  Targets targets{values, params, settings};
  for (const KeyRow& row : kKeyTable) {
    double fallback = row.fallback;
    if (keepCurrent) {
      switch (row.keep) {
        case KeepCurrent::kCurrent:
          // The current value is range-checked like a file value, so a current value outside the
          // range is replaced by the table fallback.
          fallback = row.read(targets);
          break;
        case KeepCurrent::kZero:
          fallback = 0;
          break;
        case KeepCurrent::kTable:
          break;
        // markSizeMaxPercent is the only such row: absent under keepCurrent it becomes 0.1,
        // otherwise 0.2.
        case KeepCurrent::kValue:
          fallback = row.keepValue;
          break;
      }
    }
    double value = 0;
    switch (row.getter) {
      case Getter::kInt:
        // The fallback is truncated to int here, since getInt takes an int default.
        value = parser.getInt(row.key, static_cast<int>(fallback));
        break;
      case Getter::kReal:
        value = parser.getDouble(row.key, fallback);
        break;
      case Getter::kFlag:
        value = parser.getBool(row.key, fallback != 0) ? 1 : 0;
        break;
    }
    // The check runs before Narrow, so an out-of-range double never reaches an integer cast.
    row.write(targets, InRange(row, value));
  }

  // The settings are pushed on every call. Under keepCurrent an absent clip-plane key sets its
  // threshold to 0, because those rows use kZero.
  QuenbyUtils::SetClipPlaneThreshold(static_cast<float>(settings.clipPlaneDistance),
                                     static_cast<float>(settings.clipPlaneAngle));
  // Runs after the range check, which lets 0 through: 0.005 or 0 becomes 1.0, while 0.02 is kept.
  if (values.mTargetIntervalScale <= 0.01) values.mTargetIntervalScale = 1.0;
  MarkPointUtils::SetMarkAlignThreshold(static_cast<float>(settings.markPointThreshold));
  MarkPointUtils::SetMarkPointGradientMin(static_cast<float>(settings.markPointGradientMin));
  MarkPointUtils::SetMarkSizeMinPercent(static_cast<float>(settings.markSizeMinPercent));
  MarkPointUtils::SetMarkSizeMaxPercent(static_cast<float>(settings.markSizeMaxPercent));
  MarkPointUtils::SetMatchPairXDistacnePercent(
      static_cast<float>(settings.markMatchPairXDisPercent));
  MarkPointUtils::SetMarkImageEnhance(settings.markImageEnhance > 0);
  // These erosion values are fixed and do not come from the parameter text.
  DepthPreprocess::SetDepthErodeInfo(0, 5);

  // Logs the resulting values after all range checks and adjustments.
  QN_LOG_INFO("|-smooth %d %d %d %d", params.geometrySmoothCount, params.geometrySmoothRadius,
              params.normalSmoothCount, params.normalSmoothRadius);
  QN_LOG_INFO("|-deleteBoundary %d", params.deleteBoundarySize);
  QN_LOG_INFO("|-deleteIsolationRate %f", params.isolationRate);
  QN_LOG_INFO("|-density %f", values.mTargetInterval);
  QN_LOG_INFO("|-MaxFragmentSize %d", values.mMaxFragmentSize);
  QN_LOG_INFO("|-MaxGroupSize %d", values.mMaxGroupSize);
  QN_LOG_INFO("|-MinOverlapRatio %f", values.mMinOverlapRatio);
  QN_LOG_INFO("|-MaxOverlapNormalAngle %f", values.mMaxOverlapNormalAngle);
  QN_LOG_INFO("|-MaxOverlapDensityScale %f", values.mMaxOverlapDensityScale);
  QN_LOG_INFO("|-CredibleRatio %f", values.mCredibleRatio);
  QN_LOG_INFO("|-MaxRegDensityScale %f", values.mMaxRegDensityScale);
  QN_LOG_INFO("|-PreviewIntervalScale %f", values.mPreviewIntervalScale);
  QN_LOG_INFO("|-TargetIntervalScale %f", values.mTargetIntervalScale);
  QN_LOG_INFO("|-BreakPointTryCount %d", values.mBreakPointTryCount);
  QN_LOG_INFO("|-OptimiseType %d", values.mOptimiseType);
  QN_LOG_INFO("|-MergeType %d", values.mMergeType);
  QN_LOG_INFO("|-OutlierRatio %f", values.mOutlierRatio);
  QN_LOG_INFO("|-MaxFps %d", values.mMaxFps);
  QN_LOG_INFO("|-MeshQuality %f", values.mMeshQuality);
  QN_LOG_INFO("|-MarkPointMinCount %d", values.mMarkPointMinCount);
  QN_LOG_INFO("|-markPointAlignThreshold %f", settings.markPointThreshold);
}

// The load result is not checked, so loadParam still runs over whatever the parser holds, and the
// call always returns 0.
int SLAMParams::loadParam(const char* path, bool scrambled, SLAMParamValues& values,
                          RegDepthParams& params, bool keepCurrent) {
  ParamParser parser;
  // The key from SLAMConfig is passed as keyText to the file load, together with the scrambled
  // flag.
  const std::string key = SLAMConfig::GetParamKey();
  loadParamParser(path, scrambled, key.c_str(), kFallbackFileName, parser);
  loadParam(parser, values, params, keepCurrent);
  return 0;
}

// Returns false without calling initWithParser when paramFile is null or neither it nor the
// fallback file loads; otherwise it hands the folder and the filled parser to the callback.
bool SLAMParams::init(const char* folder, const char* paramFile, bool scrambled,
                      const std::function<void(const char*, const ParamParser&)>& initWithParser) {
  if (paramFile == nullptr) return false;
  ParamParser parser;
  const std::string key = SLAMConfig::GetParamKey();
  if (!loadParamParser(paramFile, scrambled, key.c_str(), kFallbackFileName, parser)) {
    return false;
  }
  initWithParser(folder, parser);
  return true;
}

// Returns whatever MarkPointUtils::InitCameraParam returns.
int SLAMParams::loadCamParam(const char* path) { return MarkPointUtils::InitCameraParam(path); }

// Loads three layers into one parser in turn: the built-in text for mode and depth size, the
// built-in text for the target, then a resource file named from both keys and the size, such as
// slam_<mode>_<target>_640_480.cfg. That file is read unscrambled and with no fallback, so when it
// is absent nothing is logged.
void SLAMParams::LayerParams(AlignMode mode, SLAMTargetType target, int depthWidth, int depthHeight,
                             const std::string& resourcesFolder, ParamParser& parser) {
  loadParamParser(SLAMConfig::getConfig(mode, depthWidth, depthHeight), parser);
  loadParamParser(SLAMConfig::getConfig(target), parser);
  const std::string name = FormatText("slam_%s_%s_%d_%d.cfg", SLAMConfig::key(mode).c_str(),
                                      SLAMConfig::key(target).c_str(), depthWidth, depthHeight);
  const std::string path = FileUtils::ConcatPaths(resourcesFolder, name);
  loadParamParser(path.c_str(), false, "", nullptr, parser);
}

void SLAMParams::LayerParams(AlignMode mode, SLAMTargetType target, int depthWidth, int depthHeight,
                             ParamParser& parser) {
  // Takes the resource folder from the platform.
  LayerParams(mode, target, depthWidth, depthHeight, Platform::ResourcesFolder(), parser);
}

}  // namespace QN
