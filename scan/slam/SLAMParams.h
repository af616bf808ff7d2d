#pragma once

#include <functional>
#include <string>
#include <vector>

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
// stands. Each starts at its key's fallback in the key table (SLAMParams.cpp), which also says
// what the key means.
struct SLAMParamValues {
  SLAMParamValues();
  bool mClipPlane;
  int mErodeRadius;
  int mCloseRadius;
  int mMinPointCount;
  float mPlaneRatioActive;
  float mPlaneRatioContinue;
  int mOptimiseType;
  int mMergeType;
  int mMaxFps;
  int mDepthGridInterval;
  double mTargetIntervalScale;
  double mPreviewIntervalScale;
  int mMaxFragmentSize;
  int mMaxGroupSize;
  int mGlobalMaxFragmentSize;
  int mGlobalMaxGroupSize;
  double mAlignOverlapRatioOK;
  double mAlignOverlapRatioMin;
  double mAlignOverlapDistRatio;
  double mMinOverlapRatio;
  double mMaxOverlapNormalAngle;
  double mMaxOverlapDensityScale;
  double mMaxRegDensityScale;
  double mCredibleRatio;
  int mBreakPointTryCount;
  int mNonrigidGlobalReg;
  double mOutlierRatio;
  float mFinalFixDensity;
  float mFinalIsolationRatio;
  float mFinalOverlapDistance;
  int mFinalSmoothNeighbor;
  int mFinalSmoothIteration;
  bool mFinalMagicSmooth;
  int mFinalSampleInterval;
  float mMeshQuality;
  bool mMeshSimplifyVertex;
  float mMeshQualityFloat;
  double mFillHoleRatio;
  float mMeshIsolationRatio;
  int mMeshDenoiseCount;
  float mMeshDenoiseIntensity;
  bool mTextureFast;
  bool mTextureHole;
  bool mTextureIsom;
  bool mTextureFuseColor;
  int mTextureSampleInterval;
  int mTextureWidthMax;
  int mTextureViewAngle;
  int mTextureTimeGap;
  int mColorFuseType;
  int mMarkPointMinCount;
  bool mKeepPointCloud;
  bool mKeepRGBInMemory;
  bool mDumpPoseData;
  bool mDumpInputData;
  bool mDumpAlign;
  bool mDumpTexture;
  bool mDumpInfrared;
  // Output point spacing, set by the engine from the first frame; loading only logs it.
  double mTargetInterval = 0;
};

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
  // The key table's fallback and description of a key; false for a key it does not read.
  static bool DescribeKey(const std::string& key, double& fallback, std::string& description);
  // Every key the table reads with its valid range (inclusive), in reading order. Each range
  // is what the key's consumer takes.
  struct KeyRange {
    std::string key;
    double min, max;
  };
  static std::vector<KeyRange> Ranges();
  // A key's value from elsewhere (a project file, a setting) through the same range: the value
  // when inside it, else (NaN too) the key's fallback with the warning loadParam gives. A key
  // the table does not read keeps the value.
  static double Checked(const char* key, double value);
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
