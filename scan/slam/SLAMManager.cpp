/*
 * Builds the engine with built-in parameter values and owned working clouds, sets it up on a
 * project folder, forwards parameter loading to SLAMParams and calibration to MarkPointUtils, and
 * tears it all down. init must succeed once before frames arrive: it creates the "data" and
 * "cache" folders, points the log and dumps at the project, opens the preload queue and loads the
 * parameters. Teardown runs in a fixed order: raise mAbort, release the front end, abort global
 * registration, wait for the frame loader, registration and fuse threads, and only then free
 * results and fusions.
 */
#include "scan/slam/SLAMManager.h"

#include <sys/stat.h>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ParamParser.h"

namespace QN {

std::mutex mtxPoolQueue;
std::mutex mtxFusePointCloud;
std::mutex mtxPreview;

namespace {

// Creates the folder unless it is one already; false when it neither exists nor can be made.
bool EnsureFolder(const std::string& path) {
  // The result of MakeDir is not relied on; stat decides, so a folder already there counts as
  // success and a plain file of that name counts as failure.
  FileUtils::MakeDir(path.c_str(), false);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

template <typename T>
void DeleteAndNull(T*& p) {
  delete p;
  p = nullptr;
}

}  // namespace

SLAMManager::SLAMManager() {
  // The constructor's values, not the keys' fallbacks: init overwrites them all.
  mPreviewIntervalScale = 0;
  mTargetIntervalScale = 0;
  mTargetInterval = 0;
  mMinOverlapRatio = 0;
  mMaxOverlapNormalAngle = 0;
  mMaxOverlapDensityScale = 1.0;
  mMaxRegDensityScale = 10.0;
  mCredibleRatio = 0;
  mOutlierRatio = 0;
  mFillHoleRatio = 0;
  mAlignOverlapRatioOK = 0.66;
  mAlignOverlapRatioMin = 0.1;
  mAlignOverlapDistRatio = 0.5;
  mMaxFragmentSize = 0;
  mMaxGroupSize = 0;
  mGlobalMaxFragmentSize = 0;
  mGlobalMaxGroupSize = 0;
  mBreakPointTryCount = 0;
  mOptimiseType = 0;
  mMergeType = 0;
  mDepthGridInterval = 1;
  mNonrigidGlobalReg = 0;
  mMaxFps = 10;
  mTextureSampleInterval = 10;
  mTextureWidthMax = 2560;
  mTextureViewAngle = 0;
  mTextureTimeGap = 100;
  mMarkPointMinCount = 8;
  mFinalSmoothNeighbor = 9;
  mFinalSmoothIteration = 1;
  mFinalSampleInterval = 1;
  mErodeRadius = 0;
  mCloseRadius = 0;
  mMinPointCount = 4000;
  mFinalFixDensity = 0;
  mPlaneRatioActive = 0.9f;
  mPlaneRatioContinue = 1.0f;
  mFinalIsolationRatio = 0.05f;
  mFinalOverlapDistance = 0;
  mMeshQuality = 0;
  mMeshSimplifyVertex = false;
  mMeshQualityFloat = 0;
  mMeshIsolationRatio = 0.01f;
  mMeshDenoiseCount = 1;
  mMeshDenoiseIntensity = 0.3f;
  mColorFuseType = 0;
  mClipPlane = true;
  mFinalMagicSmooth = false;
  mTextureFast = false;
  mTextureHole = false;
  mTextureIsom = false;
  mTextureFuseColor = true;
  mKeepPointCloud = false;
  mKeepRGBInMemory = true;
  mDumpPoseData = false;
  mDumpInputData = false;
  mDumpAlign = false;
  mDumpTexture = false;
  mDumpInfrared = false;

  // Sets the diagonal of the 3 x 3 rotation to 1, so the depth-to-colour transform starts as
  // identity until setRTMatrix replaces it.
  mRTMatrix.R[0] = mRTMatrix.R[4] = mRTMatrix.R[8] = 1.0f;
  mPreloadQueue.reserve(3);

  // The manager owns these clouds and their infos; releaseFrontEndResource deletes them.
  mPreviewCache = new RIR::PointCloud();
  mPreviewCache->SetHasNormal(true);
  mFusedCloud = new RIR::PointCloud();
  mFusedCloud->SetHasNormal(true);
  mFusedCloudInfo = new RIR::PointCloudInfo();
  mFusedAlignInfo = new RIR::AlignNoMarkInfo();
  mSampleCloud = new RIR::PointCloud();
  mSampleCloudInfo = new RIR::PointCloudInfo();
  mSampleAlignInfo = new RIR::AlignNoMarkInfo();
}

SLAMManager::~SLAMManager() {
  // Raised first so every background thread can see it before the waits below begin.
  mAbort = true;
  // Also closes the preload queue before the engine mutex is taken.
  releaseFrontEndResource();
  abortGlobalRegistrate();
  waitThreadFinishGlobalFrameLoad(true);
  waitThreadFinishGlobalRegistrate(true);
  waitThreadFinishGlobalFuse(true);

  // Freed only after all three waits have returned, so no thread can still be reading these
  // results.
  DeleteAndNull(mFinalPointCloud);
  DeleteAndNull(mOriginModel);
  DeleteAndNull(mFinalMesh);
  DeleteAndNull(mTextureCoords);
  DeleteAndNull(mTextureCoordIndices);
  DeleteAndNull(mMeshTexture);
  delete[] mDepthBuffer;
  mDepthBuffer = nullptr;

  // Fusions are deleted last, once no thread that could hold one is still running.
  for (Fusion* fusion : mFusions) delete fusion;
  mFusions.clear();

  mGlobalFuse.Clear();
  mGlobalRegister.Clear();
}

bool SLAMManager::init(const char* folder, const ParamParser& parser) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A second set-up would start a second preload thread over the running one.
  if (mInitialised) {
    QN_LOG_ERROR("SLAMManager::init refused: the engine is already set up on %s",
                 mWorkFolder.c_str());
    return false;
  }
  if (folder == nullptr || folder[0] == '\0') {
    QN_LOG_ERROR("SLAMManager::init failed: no project folder");
    return false;
  }
  // Both folders are checked before any member is assigned, so a failed set-up leaves the folder
  // members unchanged.
  const std::string work = folder;
  const std::string data = FileUtils::ConcatPaths(work, "data");
  const std::string cache = FileUtils::ConcatPaths(work, "cache");
  if (!EnsureFolder(data)) {
    QN_LOG_ERROR("SLAMManager::init failed: cannot create %s", data.c_str());
    return false;
  }
  if (!EnsureFolder(cache)) {
    QN_LOG_ERROR("SLAMManager::init failed: cannot create %s", cache.c_str());
    return false;
  }
  mWorkFolder = work;
  mDataFolder = data;
  mCacheFolder = cache;

  RIRWrapper::LazyInit("");
  // The log opens its file without following a symbolic link.
  RIR::LogSystem::SetLogFileName(FileUtils::ConcatPaths(mWorkFolder, "process.log"));
  RIR::SetDumpDirectory(mWorkFolder);
  RIR::SetThreadCount(2);

  // Set before the preload queue opens and parameters load, so every later init is refused by the
  // check above.
  mInitialised = true;
  openFramePreloadQueue();
  // keepCurrent is false: every key the parser lacks takes its fallback instead of the
  // constructor's value.
  SLAMParams::loadParam(parser, *this, mRegDepthParams, false);
  return true;
}

// ok stays false when SLAMParams::init never calls back, so a parameter failure and a set-up
// failure both return false.
bool SLAMManager::init(const char* folder, const char* paramFile, bool scrambled) {
  bool ok = false;
  const bool loaded = SLAMParams::init(folder, paramFile, scrambled,
                                       [&](const char* f, const ParamParser& parser) {
                                         ok = init(f, parser);
                                       });
  return loaded && ok;
}

int SLAMManager::loadParamParser(const std::string& text, ParamParser& parser) {
  return SLAMParams::loadParamParser(text, parser);
}

bool SLAMManager::loadParamParser(const char* path, bool scrambled, const char* keyText,
                                  const char* fallbackName, ParamParser& parser) {
  return SLAMParams::loadParamParser(path, scrambled, keyText, fallbackName, parser);
}

void SLAMManager::loadParam(const ParamParser& parser, RegDepthParams& params, bool keepCurrent) {
  SLAMParams::loadParam(parser, *this, params, keepCurrent);
}

int SLAMManager::loadParam(const char* path, bool scrambled, RegDepthParams& params,
                           bool keepCurrent) {
  return SLAMParams::loadParam(path, scrambled, *this, params, keepCurrent);
}

int SLAMManager::loadCamParam(const char* path) { return SLAMParams::loadCamParam(path); }

// ---- Setters ----

void SLAMManager::setQMatrix(const st_q_matrix& q) { MarkPointUtils::SetQMat(q); }

void SLAMManager::setCalibrationSize(int width, int height) {
  MarkPointUtils::SetCalibrationSize(width, height);
}

void SLAMManager::setMapParamL(const st_map_param& map) { MarkPointUtils::SetMapParamL(map); }

void SLAMManager::setMapParamR(const st_map_param& map) { MarkPointUtils::SetMapParamR(map); }

void SLAMManager::setPlMatrix(const st_pl_matrix& pl) {
  mPlMatrix = pl;
  MarkPointUtils::SetPlMat(mPlMatrix);
}

void SLAMManager::setRTMatrix(const st_rt_matrix& rt) { mRTMatrix = rt; }

void SLAMManager::setPRGBMatrix(const st_prgb_matrix& prgb) { mPRGBMatrix = prgb; }

void SLAMManager::setDistortMatrix(const st_distort_matrix& distort) {
  mHasDistortion = true;
  mDistortMatrix = distort;
}

void SLAMManager::setImageInfo(int width, int height, int channels) {
  mImageWidth = width;
  mImageHeight = height;
  mImageChannels = channels;
}

void SLAMManager::setFuseColor(unsigned char fuseColor) { mFuseColor = fuseColor; }

void SLAMManager::setAlignMode(AlignMode mode) {
  // Only marker mode changes clipping; moving back to another mode leaves mClipPlane as it is.
  mAlignMode = mode;
  // Marker frames need the plane the markers sit on.
  if (mode == 1) mClipPlane = false;
}

void SLAMManager::setKeepRGBInMemory(bool keep) { mKeepRGBInMemory = keep; }

void SLAMManager::setClipPlane(bool on) {
  // An unchanged value skips the active fusion; setErodeRadius below forwards every value, even an
  // unchanged one.
  if (on == mClipPlane) return;
  mClipPlane = on;
  if (Fusion* active = getActiveFusion()) active->setClipPlane(on);
}

void SLAMManager::setErodeRadius(int radius) {
  mErodeRadius = radius;
  if (Fusion* active = getActiveFusion()) active->setErodeRadius(radius);
}

// ---- Teardown ----

void SLAMManager::releaseFrontEndResource() {
  // The queue is closed before mMutex is taken, outside the engine lock.
  closeFramePreloadQueue();
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  clearFramePool();
  clearInputCache();
  DeleteAndNull(mPreviewFuser);
  DeleteAndNull(mFusedCloud);
  DeleteAndNull(mFusedCloudInfo);
  DeleteAndNull(mFusedAlignInfo);
  DeleteAndNull(mSampleCloud);
  DeleteAndNull(mSampleCloudInfo);
  DeleteAndNull(mSampleAlignInfo);
  DeleteAndNull(mPreviewCache);
  DeleteAndNull(mMarkFuser);
  DeleteAndNull(mMarkCloud);
  // Fusions only drop their front-end data here; they remain in mFusions for the global stages and
  // are deleted in the destructor.
  for (Fusion* fusion : mFusions) fusion->releaseFrontEndResource();
}

void SLAMManager::abortGlobalRegistrate() {
  mAbort = true;
  // Once the initial registration has finished, only mAbort is raised and the global fuse and
  // register objects are not told to abort.
  if (!mInitialRegistrateDone) {
    mGlobalFuse.Abort();
    mGlobalRegister.Abort();
  }
}

void SLAMManager::waitThreadFinishGlobalFrameLoad(bool abort) {
  if (abort) mAbort = true;
  // Waiting on the loader first means nothing can be pushed while the queue is drained.
  if (mFrameLoadFuture.valid()) mFrameLoadFuture.wait();
  // The loader has ended: what it left in the queue is ours to free.
  while (!mGlobalFrameQueue.empty()) {
    GlobalFrameElement element;
    // The queue is known to be non-empty and no producer remains, so this pop does not block.
    mGlobalFrameQueue.wait_and_pop(element);
    delete element.cloud;
  }
}

void SLAMManager::waitThreadFinishGlobalRegistrate(bool abort) {
  if (abort) mAbort = true;
  // With abort false this waits for the thread to end by itself; with true the raised flag lets it
  // stop early.
  if (mGlobalRegisterFuture.valid()) mGlobalRegisterFuture.wait();
}

void SLAMManager::waitThreadFinishGlobalFuse(bool abort) {
  if (abort) mAbort = true;
  // An invalid future means the fuse thread was never started, and the call returns at once.
  if (mGlobalFuseFuture.valid()) mGlobalFuseFuture.wait();
}

}  // namespace QN
