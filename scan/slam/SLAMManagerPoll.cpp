// The processing poll and the previews the scan processor draws while scanning: the preview
// cache of everything optimised, the live preview of the newest fusion, the fused and sampled
// clouds, the marker preview and the newest registered input frame.

#include <string>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"

namespace QN {

namespace {

// Comment written into each PLY file exported here.
constexpr const char* kModelComment = "created by brennic 3D";
// The model-file transform runs in parallel above this many points.
constexpr int kParallelTransformPoints = 10000;

// Steps of one operation, each logged as "<label> time = <s>" (console and geometry log).
class StepClock {
 public:
  // mMark starts equal to mStart, so the first lap measures from construction.
  StepClock() : mStart(RIR::Profiler::GetTime()), mMark(mStart) {}
  // Each lap measures from the previous lap, or from construction for the first one.
  void lap(const char* label) {
    const double now = RIR::Profiler::GetTime();
    QN_LOG_INFO("%s time = %f", label, now - mMark);
    RIR_LOG(1) << label << " time = " << (now - mMark);
    mMark = now;
  }
  double sinceStart() const { return RIR::Profiler::GetTime() - mStart; }

 private:
  double mStart;
  double mMark;
};

// The transform runs in parallel only above 10000 points.
void TransformCloud(RIR::PointCloud* cloud, const RIR::Matrix4x4& matrix) {
  ModelProcess::Transform(cloud, &matrix, cloud->GetPointCount() > kParallelTransformPoints);
}

bool HasPoints(const RIR::IPointCloud* cloud) {
  return cloud != nullptr && cloud->GetPointCount() > 0;
}

RIR::Matrix4x4 Identity() {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  return m;
}

}  // namespace

// Always returns true, whatever the poll found.
bool SLAMManager::process() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  checkProcessState();
  return true;
}

// Polls only valid fusions not past STATE_OPTIMISED. The fusion's own check may advance or
// invalidate it, so validity and state are read again afterwards.
bool SLAMManager::checkProcessState() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (size_t i = 0; i < mFusions.size(); ++i) {
    Fusion* fusion = mFusions[i];
    if (!fusion->isValid()) continue;
    const int state = fusion->getState();
    if (state > Fusion::STATE_OPTIMISED) continue;
    fusion->checkProcessState();
    if (!fusion->isValid()) continue;
    switch (fusion->getState()) {
      // A fusion still optimising can change its marks, so the mark preview is marked dirty.
      case Fusion::STATE_OPTIMISING:
        mMarksDirty = true;
        break;
      case Fusion::STATE_OPTIMISED:
        // The extraction that moves the fusion on may not have claimed its state by the next
        // poll; the mark keeps its preview from being fused twice.
        if (fusion->isPreviewCached()) break;
        fusion->setPreviewCached();
        mFusedDirty = true;
        mMarksDirty = true;
        // The new preview is registered onto the cache by point-to-plane ICP, starting from
        // identity. The preview is moved by the result, and the result is multiplied in on the
        // left of the fusion's transform. When ICP fails, the preview is fused unaligned.
        if (mPreviewCache != nullptr) {
          {
            // mtxFusePointCloud is held while the preview is aligned and fused into the cache.
            std::lock_guard<std::mutex> cacheLock(mtxFusePointCloud);
            StepClock clock;
            RIR::PointCloud* preview = fusion->getPreview(false);
            if (HasPoints(preview)) {
              if (HasPoints(mPreviewCache)) {
                RIR::RegistratePointCloud::ICPParm parm;
                parm.distanceTol = -1;
                parm.maxTryCount = 2;
                parm.maxDistTolCount = 5;
                parm.hasNormalInfo = true;
                parm.regEnergy = RIR::RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
                RIR::Matrix4x4 result = Identity();
                const int code = RIR::RegistratePointCloud::ICPRegistrate(
                    mPreviewCache, nullptr, preview, nullptr, &result, nullptr, &parm, nullptr);
                if (code == 0) {
                  TransformCloud(preview, result);
                  fusion->setFusionTransform(result * fusion->getFusionTransform());
                } else {
                  QN_LOG_ERROR("FuseCache ICP failed, fusion:%d, code:%d", static_cast<int>(i),
                               code);
                }
                clock.lap("FuseCache Add ICP");
              }
              if (mPreviewFuser != nullptr) {
                // The origin model goes into the fuser only with the fusion at index 0.
                if (i == 0 && mOriginModel != nullptr)
                  mPreviewFuser->UpdateFuseFunction(mOriginModel, nullptr, nullptr, 0, false);
                mPreviewFuser->UpdateFuseFunction(preview, nullptr, nullptr, 0, false);
                clock.lap("FuseCache Add");
                // The cache is cleared and extracted again from everything the fuser holds.
                mPreviewCache->Clear();
                mPreviewFuser->ExtractPointCloud(mPreviewCache, nullptr, nullptr, mCredibleRatio);
                mPreviewCacheChanged = true;
                clock.lap("FuseCache Extract");
              }
            }
          }
          // The mark preview is refreshed only in mark alignment mode, and only when a preview
          // cache exists.
          if (mAlignMode == ALIGN_MARK) getPreviewMark(nullptr, false);
        }
        // Poses are extracted for each newly optimised fusion, with or without a cache.
        fusion->extractPoses(fusion->isSynchronous(), mDataFolder.c_str(), mDumpPoseData);
        break;
      default:
        break;
    }
  }
  return true;
}

// Forces optimisation of every valid fusion that is still registering or optimising, then polls
// once so that fusions now optimised are fused.
void SLAMManager::addDepthFrameComplete() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  QN_LOG_INFO("AddDepthFrameComplete Start");
  for (Fusion* fusion : mFusions) {
    if (!fusion->isValid()) continue;
    const int state = fusion->getState();
    if (state == Fusion::STATE_REGISTERING || state == Fusion::STATE_OPTIMISING)
      fusion->optimize(true);
  }
  checkProcessState();
  QN_LOG_INFO("AddDepthFrameComplete Finish");
}

// Busy while any frame is queued, or while the newest fusion in the list is valid, not past
// STATE_EXTRACTING and has not finished raw registration.
bool SLAMManager::isProcessing() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  {
    std::lock_guard<std::mutex> queueLock(mtxPoolQueue);
    if (!mPreloadQueue.empty() || !mParsedQueue.empty()) return true;
  }
  if (mFusions.empty()) return false;
  Fusion* last = mFusions.back();
  return last->isValid() && last->getState() <= Fusion::STATE_EXTRACTING &&
         !last->isRawRegFinish();
}

// A rebuild clears and re-inits the fuser, then fuses the origin model and every valid fusion from
// STATE_OPTIMISED to STATE_EXTRACTED. A failed extraction is logged, and mPreviewCacheChanged is
// still raised.
RIR::PointCloud* SLAMManager::getPreviewCache(bool rebuild) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!rebuild || mPreviewCache == nullptr) return mPreviewCache;
  StepClock clock;
  if (mPreviewFuser != nullptr) QN_LOG_INFO("FuseCache CloudCount:%d", mPreviewFuser->GetCloudCount());
  mFusedDirty = true;
  mPreviewCache->Clear();
  std::vector<const RIR::IPointCloud*> clouds;
  if (mOriginModel != nullptr) clouds.push_back(mOriginModel);
  for (Fusion* fusion : mFusions) {
    if (!fusion->isValid()) continue;
    const int state = fusion->getState();
    if (state < Fusion::STATE_OPTIMISED || state > Fusion::STATE_EXTRACTED) continue;
    if (RIR::PointCloud* preview = fusion->getPreview(false)) clouds.push_back(preview);
  }
  QN_LOG_INFO("getPreviewCache list size:%d", static_cast<int>(clouds.size()));
  if (mPreviewFuser != nullptr && !clouds.empty()) {
    mPreviewFuser->Clear();
    mPreviewFuser->Init(mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor != 0);
    for (const RIR::IPointCloud* cloud : clouds)
      mPreviewFuser->UpdateFuseFunction(cloud, nullptr, nullptr, 0, false);
    const int code =
        mPreviewFuser->ExtractPointCloud(mPreviewCache, nullptr, nullptr, mCredibleRatio);
    if (code != 0) QN_LOG_ERROR("ExtractPointCloud %d", code);
    mPreviewCacheChanged = true;
  }
  clock.lap("getPreviewCache");
  return mPreviewCache;
}

// Null when no fusion is valid, when the newest fusion was loaded from cache, or when its preview
// is empty. A changed preview raises mPendPreviewChanged once and clears the fusion's flag.
RIR::IPointCloud* SLAMManager::getPendPreview() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  Fusion* fusion = getLastFusion();
  if (fusion == nullptr) return nullptr;
  RIR::PointCloud* preview = fusion->getPreview(false);
  if (!HasPoints(preview)) return nullptr;
  if (fusion->isPreviewChanged()) {
    fusion->setPreviewChanged(false);
    mPendPreviewChanged = true;
  }
  return preview;
}

// A recompute marks the sample cloud dirty and the result as updated. It fuses the cache with the
// newest fusion's preview at twice the preview density.
RIR::PointCloud* SLAMManager::getFusedPointCloud(bool reCalc, bool exportFile) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mFusedCloud == nullptr) return nullptr;
  if (reCalc || mFusedDirty) {
    QN_LOG_INFO("FusedPointCloud reCalc:%d, dirty:%d", reCalc ? 1 : 0, mFusedDirty ? 1 : 0);
    StepClock clock;
    mSampleDirty = true;
    mResultUpdated = true;
    mFusedDirty = false;
    std::vector<const RIR::IPointCloud*> clouds;
    RIR::PointCloud* cache =
        getPreviewCache(mPreviewFuser != nullptr && mPreviewFuser->GetCloudCount() == 0);
    clock.lap("FusedPointCloud getPreviewCache");
    if (HasPoints(cache)) clouds.push_back(cache);
    RIR::IPointCloud* pending = getPendPreview();
    clock.lap("FusedPointCloud getPendPreview");
    if (pending != nullptr) clouds.push_back(pending);

    std::lock_guard<std::mutex> previewLock(mtxPreview);
    mFusedCloud->Clear();
    // The resume alignment rebuilds its search structures for the new cloud.
    if (mFusedCloudInfo != nullptr) mFusedCloudInfo->Clear();
    if (mFusedAlignInfo != nullptr) mFusedAlignInfo->Clear();
    QN_LOG_INFO("FusedPointCloud list size:%d", static_cast<int>(clouds.size()));
    RIR::FusePointCloud fuser(2 * mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor != 0);
    for (const RIR::IPointCloud* cloud : clouds)
      fuser.UpdateFuseFunction(cloud, nullptr, nullptr, 0, false);
    fuser.ExtractPointCloud(mFusedCloud, nullptr, nullptr, mCredibleRatio);
    clock.lap("FusedPointCloud fuse");
    QN_LOG_INFO("FusedPointCloud total time = %f", clock.sinceStart());
  }
  // The export runs on every call that asks for it, recomputed or not; the file name carries the
  // frame id and the point count.
  if (exportFile) {
    char name[64];
    std::snprintf(name, sizeof name, "priview_%d_%d.ply", mFrameId, mFusedCloud->GetPointCount());
    const std::string path = FileUtils::ConcatPaths(mWorkFolder, name);
    ModelParser::ExportPointCloud2Ply(mFusedCloud, path.c_str(), false, true, kModelComment);
  }
  return mFusedCloud;
}

// Resamples when mSampleDirty is set or the sample is empty. Up to 10000 points are all kept, up
// to 100000 half, and above that a quarter: 40000 gives 20000, and 200000 gives 50000.
RIR::PointCloud* SLAMManager::getFusedSamplePointCloud() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mSampleCloud == nullptr) return nullptr;
  if (!mSampleDirty && HasPoints(mSampleCloud)) return mSampleCloud;
  QN_LOG_INFO("FusedSamplePointCloud isDirty:%d, preCount:%d", mSampleDirty ? 1 : 0,
              mSampleCloud->GetPointCount());
  StepClock clock;
  mSampleDirty = false;
  mSampleCloud->Clear();
  if (mSampleCloudInfo != nullptr) mSampleCloudInfo->Clear();
  if (mSampleAlignInfo != nullptr) mSampleAlignInfo->Clear();
  RIR::PointCloud* fused = getFusedPointCloud(false, false);
  const int n = fused != nullptr ? fused->GetPointCount() : 0;
  clock.lap("FusedSamplePointCloud Get");
  const int target = n <= 10000 ? n : (n <= 100000 ? n >> 1 : n >> 2);
  QN_LOG_INFO("FusedSamplePointCloud origin:%d,target:%d", n, target);
  if (n > 0)
    RIRWrapper::SamplePointCloud(static_cast<unsigned>(target), 2, fused, mSampleCloud, nullptr,
                                 nullptr);
  clock.lap("FusedSamplePointCloud Sample 2");
  return mSampleCloud;
}

// Rebuilds only when the marks are dirty or force is set. The fuser is cleared and fuses marks at
// ten times the preview density, from valid fusions at STATE_OPTIMISING or later.
RIR::IPointCloud* SLAMManager::getPreviewMark(std::vector<RIR::Vector3>** marks, bool force) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mMarksDirty || force) {
    if (mMarkCloud == nullptr) mMarkCloud = new RIR::PointCloud();
    mMarkCloud->Clear();
    mMarkPoints.clear();
    if (!mFusions.empty()) {
      if (mMarkFuser == nullptr) mMarkFuser = new RIR::FusePointCloud();
      mMarkFuser->Clear();
      mMarkFuser->Init(10 * mPreviewDensity, RIR::Vector3(0, 0, 0), false, false);
      for (Fusion* fusion : mFusions) {
        if (!fusion->isValid() || fusion->getState() < Fusion::STATE_OPTIMISING) continue;
        if (RIR::IPointCloud* fusionMarks = fusion->getPreviewMark(nullptr, false))
          mMarkFuser->UpdateFuseFunction(fusionMarks, nullptr, nullptr, 0, false);
      }
      // A failed extraction leaves mMarkPoints empty, but the PLY file is still written.
      if (mMarkFuser->ExtractPointCloud(mMarkCloud, nullptr, nullptr, mCredibleRatio) != 0) {
        QN_LOG_ERROR("check reason");
      } else {
        mMarkPoints.reserve(mMarkCloud->GetPointCount());
        for (int i = 0; i < mMarkCloud->GetPointCount(); ++i)
          mMarkPoints.push_back(mMarkCloud->GetPointCoord(i));
      }
    }
    const std::string path = FileUtils::ConcatPaths(mWorkFolder, "markpoint.ply");
    ModelParser::ExportPointCloud2Ply(mMarkCloud, path.c_str(), true, true, kModelComment);
    mMarksDirty = false;
  }
  if (marks != nullptr) *marks = &mMarkPoints;
  return mMarkCloud;
}

RIR::PointCloud* SLAMManager::getLastRegistedPointCloud(RegDepthErrorCode& code,
                                                        RIR::Matrix4x4* pose,
                                                        std::vector<RIR::Vector3>** marks) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (pose != nullptr) pose->InitIdentityTransform();
  Fusion* fusion = getActiveFusion();
  // Without an active fusion, or after a last error from REG_DEPTH_NO_CLOUD to REG_DEPTH_TOO_FAR,
  // the newest input is returned as it was stored, with the last error code and an identity pose.
  if (fusion == nullptr ||
      (mLastErrorCode >= REG_DEPTH_NO_CLOUD && mLastErrorCode <= REG_DEPTH_TOO_FAR)) {
    code = mLastErrorCode;
    if (mInputCache.empty()) {
      if (marks != nullptr) *marks = nullptr;
      return nullptr;
    }
    InputPreview* newest = mInputCache.back();
    if (marks != nullptr) *marks = newest->marks.empty() ? nullptr : &newest->marks;
    return newest->cloud;
  }
  int frameNumber = 0;
  RIR::Matrix4x4 worldPose = Identity();
  // On failure the pose stays identity and nothing is returned.
  if (!fusion->getLastRegistedInfo(code, frameNumber, &worldPose)) return nullptr;
  if (pose != nullptr) *pose = worldPose;
  // Older frames are never shown again.
  auto firstKept = mInputCache.begin();
  while (firstKept != mInputCache.end() && (*firstKept)->frameId < frameNumber) {
    delete (*firstKept)->cloud;
    delete *firstKept;
    ++firstKept;
  }
  mInputCache.erase(mInputCache.begin(), firstKept);
  if (mInputCache.empty()) return nullptr;
  InputPreview* entry = mInputCache.front();
  // The frame may be missing, so a newer entry is logged and still returned.
  if (entry->frameId != frameNumber) QN_LOG_ERROR("Miss matched pointcloud");
  // transformed keeps later polls from moving the same entry into world space twice.
  if (!entry->transformed) {
    if (entry->cloud != nullptr) TransformCloud(entry->cloud, worldPose);
    for (RIR::Vector3& m : entry->marks) m = worldPose.TransformPoint(m);
    entry->transformed = true;
  }
  // marks is null when the entry has no marks.
  if (marks != nullptr) *marks = entry->marks.empty() ? nullptr : &entry->marks;
  return entry->cloud;
}

// Null when getLastFusionIndex gives -1 or -2.
Fusion* SLAMManager::getLastFusion() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const int index = getLastFusionIndex();
  return index >= 0 ? mFusions[index] : nullptr;
}

// The recursive mutex lets methods that already hold mMutex call this.
int SLAMManager::getLastFusionIndex() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (int i = static_cast<int>(mFusions.size()) - 1; i >= 0; --i) {
    if (mFusions[i]->isLoadedFromCache()) return -2;
    if (mFusions[i]->isValid()) return i;
  }
  return -1;
}

int SLAMManager::getValidFusionSize() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  int count = 0;
  for (Fusion* fusion : mFusions)
    if (fusion->isValid()) ++count;
  return count;
}

// The lock covers only the read.
RIR::PointCloud* SLAMManager::getFinalPointCloud() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mFinalPointCloud;
}

// generateMesh and textureFromFrames delete this mesh when they replace it.
RIR::TriMesh* SLAMManager::getFinalMesh() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mFinalMesh;
}

// textureFromFrames deletes this texture when it stores a new one.
RIR::ImageInfo* SLAMManager::getMeshTexture() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mMeshTexture;
}

}  // namespace QN
