// Interim forms of the live loop's previews and fusion creation, enough for continuing, export
// and undo to run; the live loop's own file replaces this one.

#include <memory>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"

namespace QN {

// Searches from the newest fusion back. A fusion loaded from cache stops the search with -2 before
// any older valid fusion is reached, and -1 means no fusion is valid. For [valid, invalid, cached]
// the answer is -2; for [valid, invalid] it is 0.
int SLAMManager::getLastFusionIndex() {
  for (int i = static_cast<int>(mFusions.size()) - 1; i >= 0; --i) {
    if (mFusions[i]->isLoadedFromCache()) return -2;
    if (mFusions[i]->isValid()) return i;
  }
  return -1;
}

// Returns the cache as it stands, possibly null, unless a rebuild is asked for and a cache object
// exists. A rebuild raises mFusedDirty so the next getFusedPointCloud recomputes its cloud. It
// then fuses the origin model and the preview of every valid fusion whose state lies from
// STATE_OPTIMISED to STATE_EXTRACTED.
RIR::PointCloud* SLAMManager::getPreviewCache(bool rebuild) {
  if (!rebuild || mPreviewCache == nullptr) return mPreviewCache;
  mFusedDirty = true;
  mPreviewCache->Clear();
  std::vector<RIR::IPointCloud*> clouds;
  if (mOriginModel != nullptr) clouds.push_back(mOriginModel);
  for (Fusion* fusion : mFusions) {
    const int state = fusion->getState();
    if (!fusion->isValid() || state < Fusion::STATE_OPTIMISED || state > Fusion::STATE_EXTRACTED)
      continue;
    if (RIR::PointCloud* preview = fusion->getPreview(false)) clouds.push_back(preview);
  }
  // With no fuser or nothing to fuse, the cache stays cleared and mPreviewCacheChanged is not
  // raised.
  if (mPreviewFuser != nullptr && !clouds.empty()) {
    // The fuser works at the preview density, and fuses colour only when mFuseColor is nonzero.
    mPreviewFuser->Init(mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor != 0);
    for (RIR::IPointCloud* cloud : clouds)
      mPreviewFuser->UpdateFuseFunction(cloud, nullptr, nullptr, 0, false);
    mPreviewFuser->ExtractPointCloud(mPreviewCache, nullptr, nullptr, mCredibleRatio);
    mPreviewCacheChanged = true;
  }
  return mPreviewCache;
}

// exportFile is not used here. Nothing is recomputed unless a fused cloud object exists and either
// reCalc or mFusedDirty is set.
RIR::PointCloud* SLAMManager::getFusedPointCloud(bool reCalc, bool exportFile) {
  (void)exportFile;
  if (mFusedCloud == nullptr || !(reCalc || mFusedDirty)) return mFusedCloud;
  mFusedDirty = false;
  std::vector<RIR::IPointCloud*> clouds;
  if (mPreviewCache != nullptr && mPreviewCache->GetPointCount() > 0)
    clouds.push_back(mPreviewCache);
  // A result of -2 or -1 leaves only the preview cache to fuse.
  const int last = getLastFusionIndex();
  if (last >= 0) {
    RIR::PointCloud* preview = mFusions[last]->getPreview(false);
    if (preview != nullptr && preview->GetPointCount() > 0) clouds.push_back(preview);
  }
  // mtxPreview is held while the fused cloud and the info objects built from the old cloud are
  // cleared and refilled.
  std::lock_guard<std::mutex> lock(mtxPreview);
  mFusedCloud->Clear();
  mFusedCloudInfo->Clear();
  mFusedAlignInfo->Clear();
  // Twice the preview density gives a coarser grid than the preview cache.
  RIR::FusePointCloud fuser(2 * mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor != 0);
  for (RIR::IPointCloud* cloud : clouds) fuser.UpdateFuseFunction(cloud, nullptr, nullptr, 0, false);
  fuser.ExtractPointCloud(mFusedCloud, nullptr, nullptr, mCredibleRatio);
  return mFusedCloud;
}

// Rebuilds only when the marks are dirty or force is set; the mark cloud and the fuser are created
// on first use.
RIR::IPointCloud* SLAMManager::getPreviewMark(std::vector<RIR::Vector3>** marks, bool force) {
  if (mMarksDirty || force) {
    if (mMarkCloud == nullptr) mMarkCloud = new RIR::PointCloud();
    mMarkCloud->Clear();
    mMarkPoints.clear();
    if (!mFusions.empty()) {
      if (mMarkFuser == nullptr) mMarkFuser = new RIR::FusePointCloud();
      // Ten times the preview density, with both flags off.
      mMarkFuser->Init(10 * mPreviewDensity, RIR::Vector3(0, 0, 0), false, false);
      for (Fusion* fusion : mFusions) {
        if (!fusion->isValid() || fusion->getState() < Fusion::STATE_OPTIMISING) continue;
        if (RIR::IPointCloud* cloud = fusion->getPreviewMark(nullptr, false))
          mMarkFuser->UpdateFuseFunction(cloud, nullptr, nullptr, 0, false);
      }
      // A nonzero result is only logged and leaves mMarkPoints empty; the PLY file below is
      // written in every rebuild, even with no fusions.
      if (mMarkFuser->ExtractPointCloud(mMarkCloud, nullptr, nullptr, mCredibleRatio) != 0) {
        QN_LOG_ERROR("check reason");
      } else {
        for (int i = 0; i < mMarkCloud->GetPointCount(); ++i)
          mMarkPoints.push_back(mMarkCloud->GetPointCoord(i));
      }
    }
    ModelParser::ExportPointCloud2Ply(
        mMarkCloud, FileUtils::ConcatPaths(mWorkFolder, "markpoint.ply").c_str(), true, true,
        "created by brennic 3D");
    mMarksDirty = false;
  }
  // The pointer goes into a member vector, which the next rebuild clears and refills.
  if (marks != nullptr) *marks = &mMarkPoints;
  return mMarkCloud;
}

// Runs its body only while mTargetInterval is still unset (below 1e-15). On failure the interval
// stays zero, so the next call measures again. With a spacing of 0.5 and mPreviewIntervalScale 4,
// mPreviewDensity becomes 2.
bool SLAMManager::prepareWorkflow(RIR::PointCloud* cloud) {
  if (mTargetInterval >= 1e-15) return true;
  double spacing = 0;
  if (!RIRWrapper::CalcPointCloudDensity(cloud, nullptr, spacing, 5)) {
    QN_LOG_INFO(" CalculateGridDensity failed");
    return false;
  }
  mTargetInterval = static_cast<float>(spacing);
  QN_LOG_INFO(" targetInterval= %f", static_cast<double>(mTargetInterval));
  mPreviewDensity = mTargetInterval * mPreviewIntervalScale;
  mOutputDensity = mTargetInterval * mTargetIntervalScale;
  // Depth registration takes the output density as its base density.
  mRegDepthParams.baseDensity = mOutputDensity;
  // The preview fuser is created once and kept afterwards.
  if (mPreviewFuser == nullptr) {
    mPreviewFuser = new RIR::FusePointCloud(mPreviewDensity, RIR::Vector3(0, 0, 0), true,
                                            mFuseColor != 0);
  }
  return true;
}

Fusion* SLAMManager::createFusion(int startId, bool loadedFromCache) {
  Fusion::FusionParam param;
  // The id equals the index the fusion gets in mFusions, because the fusion is appended before
  // Init runs.
  param.fusionId = static_cast<int>(mFusions.size());
  param.startId = startId;
  param.loadedFromCache = loadedFromCache;
  param.fuseColor = mFuseColor != 0;
  param.clipPlane = mClipPlane;
  param.keepPointCloud = mKeepPointCloud;
  param.keepRGBInMemory = mKeepRGBInMemory;
  param.erodeRadius = mErodeRadius;
  param.closeRadius = mCloseRadius;
  param.targetInterval = static_cast<float>(mTargetInterval);
  param.previewDensity = static_cast<float>(mPreviewDensity);
  param.credibleRatio = static_cast<float>(mCredibleRatio);
  param.dataFolder = mDataFolder;
  param.cacheFolder = mCacheFolder;
  auto* fusion = new Fusion(param);
  fusion->setPlMatrix(mPlMatrix);
  fusion->setRTMatrix(mRTMatrix);
  fusion->setPRGBMatrix(mPRGBMatrix);
  // The distortion matrix is passed on only when mHasDistortion is set.
  if (mHasDistortion) fusion->setDistortMatrix(mDistortMatrix);
  fusion->setRGBInfo(mImageWidth, mImageHeight, mImageChannels);
  fusion->setRGBWidthMax(mTextureWidthMax);
  // The fusion is appended before Init, so it stays in mFusions even when Init fails and null is
  // returned.
  mFusions.push_back(fusion);
  // 0.017453292519943295 is pi/180, which turns the normal angle from degrees into radians.
  const int code = fusion->Init(
      RIR::Vector3(0, 0, 0), mTargetInterval, mMaxFragmentSize, mMaxGroupSize, mMinOverlapRatio,
      mMaxOverlapNormalAngle * 0.017453292519943295, mMaxOverlapDensityScale,
      mMaxRegDensityScale, mCredibleRatio, mFuseColor != 0, mPreviewDensity, mMaxFps,
      mBreakPointTryCount, static_cast<RIR::RegistrateDepthSeqs::OptimiseType>(mOptimiseType),
      mMaxSeqs, mNeedFragment);
  if (code != 0) {
    QN_LOG_ERROR("fusion.Init failed");
    return nullptr;
  }
  return fusion;
}

}  // namespace QN
