#pragma once

#include <functional>
#include <string>

#include "scan/slam/SLAMConfig.h"

namespace QN {

class ParamParser;

// Preparation of depth frames. The plain fields apply to each frame of a scan, the global*
// twins to the frames fed to global fusion. Lengths in mm, counts in passes or grid cells.
struct RegDepthParams {
  bool needClip = false;         // drop points outside nearZ..farZ and radius
  double nearZ = 0;              // smallest z kept
  double farZ = 0;               // largest z kept
  double radius = 0;             // largest distance from the z axis kept
  int geometrySmoothCount = 0;   // geometric smoothing passes (0: none)
  int geometrySmoothRadius = 0;  // its window, grid cells or neighbours (0: none)
  int normalSmoothCount = 0;     // normal smoothing passes (0: none)
  int normalSmoothRadius = 0;    // its window (0: none)
  int deleteBoundarySize = 0;    // rings of frame boundary removed (0: none)
  int globalGeometrySmoothCount = 0;
  int globalGeometrySmoothRadius = 0;
  int globalNormalSmoothCount = 0;
  int globalNormalSmoothRadius = 0;
  int globalDeleteBoundarySize = 0;
  int maxPointCount = 10000;  // point cap of a frame in global fusion (< 1: none)
  int preSampling = 0;        // feature samples = points / this, at least 1024 (0: none)
  double isolationRate = 0;   // patches below this share of the frame go (<= 0.001: none)
  double globalIsolationRate = 0;
  // Output point spacing of the scan, set by the engine at the first frame (0 before);
  // parameter loading leaves it alone. Grid smoothing moves a point at most 4 x this.
  double baseDensity = 0;
};

// The engine members that hold parameter values, in one block that the engine embeds as it
// stands. Start values are the fallbacks of parameter loading.
// clang-format off
struct SLAMParamValues {
  bool mClipPlane = true;  // remove the dominant plane when parsing a frame
  int mErodeRadius = 1;  // erosion of the depth image border
  int mCloseRadius = 1;  // closing before that erosion (only when erodeRadius > 0)
  int mMinPointCount = 500;  // frames with fewer points are dropped (code 6)
  float mPlaneRatioActive = 1.0f;  // plane-ratio limit of a frame while the engine has a usable fusion
  float mPlaneRatioContinue = 1.0f;  // plane-ratio limit of a frame while it has none
  int mOptimiseType = 1;  // optimisation type of new fusions
  int mMergeType = 0;  // final fusion method (1 signed-distance fit, else point fusion)
  int mMaxFps = 100;  // frame rate given to new fusions
  int mDepthGridInterval = 1;  // pixel step of depth-to-cloud conversion
  double mTargetIntervalScale = 1.0;  // output spacing = frame spacing x this
  double mPreviewIntervalScale = 2.0;  // preview spacing = frame spacing x this
  int mMaxFragmentSize = 15;  // frames per fragment of new fusions
  int mMaxGroupSize = 10;  // fragments per group of new fusions
  int mGlobalMaxFragmentSize = 20;  // group size of global fusion
  int mGlobalMaxGroupSize = 1;  // regroup size of global fusion
  double mAlignOverlapRatioOK = 0.5;  // overlap needed to resume onto earlier data
  double mAlignOverlapRatioMin = 0.1;  // smallest overlap considered when resuming
  double mAlignOverlapDistRatio = 1.0;  // distance factor of that overlap
  double mMinOverlapRatio = 0.34;  // overlap below which tracking breaks
  double mMaxOverlapNormalAngle = 15.0;  // overlap normal angle, degrees
  double mMaxOverlapDensityScale = 1.0;  // overlap search radius factor
  double mMaxRegDensityScale = 10.0;  // registration search radius factor
  double mCredibleRatio = 0.7;  // credibility threshold of fused points
  int mBreakPointTryCount = 2;  // retries after a tracking break
  int mNonrigidGlobalReg = 0;  // non-rigid stitching size of global fusion (0 off)
  double mOutlierRatio = 0.0;  // flying-point removal after global fusion
  float mFinalFixDensity = 0.0f;  // fixed output spacing when > 0 and larger than the computed one
  float mFinalIsolationRatio = 0.01f;  // isolated-point removal of the fused cloud (> 0)
  float mFinalOverlapDistance = 0.0f;  // overlap removal distance of the fused cloud (> 0)
  int mFinalSmoothNeighbor = 0;  // smoothing neighbourhood of the fused cloud (> 0)
  int mFinalSmoothIteration = 0;  // smoothing passes of the fused cloud (> 0)
  bool mFinalMagicSmooth = false;  // strong smoothing of the fused cloud
  int mFinalSampleInterval = 2;  // every n-th registered frame keeps its depth, colour and marks
  float mMeshQuality = 0.0f;  // mesh density
  bool mMeshSimplifyVertex = false;  // simplify the mesh to the cloud's point count
  float mMeshQualityFloat = 0.0f;  // offset added to the chosen mesh density
  double mFillHoleRatio = 0.5;  // hole-filling ratio
  float mMeshIsolationRatio = 0.01f;  // isolated-part removal of the mesh
  int mMeshDenoiseCount = 2;  // mesh smoothing passes
  float mMeshDenoiseIntensity = 0.5f;  // mesh smoothing strength 0-1
  bool mTextureFast = false;  // fast texturing
  bool mTextureHole = false;  // texture hole filling
  bool mTextureIsom = false;  // single-chart unfolding instead of an atlas (only without textureFast)
  bool mTextureFuseColor = true;  // colour balancing between frames
  int mTextureSampleInterval = 2;  // frame step of texturing
  int mTextureWidthMax = 2560;  // widest colour image kept
  int mTextureViewAngle = 0;  // largest angle between point normal and view ray, degrees
  int mTextureTimeGap = 50;  // largest colour-to-depth time offset of a texturing frame
  int mColorFuseType = 0;  // colour fusion mode of texturing (0 sequential, 1 optimised, 2 fast optimised)
  int mMarkPointMinCount = 0;  // fewest marker points of a marker-mode frame (code 10)
  bool mKeepPointCloud = false;  // fusions keep a copy of each kept input cloud
  bool mKeepRGBInMemory = true;  // fusions keep colour frames in memory instead of the frame cache
  bool mDumpPoseData = false;  // debug dump of frame poses
  bool mDumpInputData = false;  // debug dump of input frames and marks
  bool mDumpAlign = false;  // debug dump of slow alignments
  bool mDumpTexture = false;  // debug dump of colour inputs and texturing data
  bool mDumpInfrared = false;  // debug dump of infrared images
  // Output point spacing, set by the engine from the first frame; loading only logs it.
  double mTargetInterval = 0;
};
// clang-format on

// Loading of parameter texts and files into a parser, and of a parser into an engine's
// values. None of these locks anything; they run while an engine is set up.
class SLAMParams {
 public:
  SLAMParams() = delete;

  // Adds the text to the parser (later keys replace earlier ones). Always 0.
  static int loadParamParser(const std::string& text, ParamParser& parser);
  // Loads the file; when that fails and fallbackName is given, the file of that name in the
  // same folder ("LoadParam Default: %s"). False, logged ("LoadParam Failed : %s"), when
  // both fail; false without a log line when there is no fallback.
  static bool loadParamParser(const char* path, bool scrambled, const char* keyText,
                              const char* fallbackName, ParamParser& parser);
  // Reads every key into values, params (all but baseDensity) and the process-wide settings
  // (plane-clip thresholds, marker settings, erosion kernel), then logs the main values.
  // keepCurrent: an absent key keeps the current value instead of taking its fallback (a few
  // keys always fall back). Every numeric key has a valid range (the key table in the .cpp,
  // with the reason for each); a value outside it or NaN is replaced by the key's fallback,
  // with a warning naming key and value. targetIntervalScale <= 0.01 becomes 1.
  static void loadParam(const ParamParser& parser, SLAMParamValues& values, RegDepthParams& params,
                        bool keepCurrent);
  // The same from a file (key from SLAMConfig::GetParamKey, fallback "slam_register.cfg"),
  // run whatever the load gave. Always 0.
  static int loadParam(const char* path, bool scrambled, SLAMParamValues& values,
                       RegDepthParams& params, bool keepCurrent);
  // The file form of the engine's init: loads paramFile (key from the setting, fallback
  // "slam_register.cfg") and, when that succeeds, hands the parser to initWithParser and
  // returns true. False (nothing run) for a null path or when neither file loads.
  static bool init(const char* folder, const char* paramFile, bool scrambled,
                   const std::function<void(const char*, const ParamParser&)>& initWithParser);
  // Stereo calibration of the marker module from a file.
  static int loadCamParam(const char* path);

  // Layers the parameter texts of a scan into the parser, as the engine expects of its
  // creator: the text of the mode and depth size (or the full default text), the target's
  // text, then "slam_<mode>_<target>_<w>_<h>.cfg" of the resources folder when it exists
  // (plain text; a missing file is normal and not logged).
  static void LayerParams(AlignMode mode, SLAMTargetType target, int depthWidth, int depthHeight,
                          const std::string& resourcesFolder, ParamParser& parser);
  // The same with the installation's own Resources folder.
  static void LayerParams(AlignMode mode, SLAMTargetType target, int depthWidth, int depthHeight,
                          ParamParser& parser);
};

}  // namespace QN
