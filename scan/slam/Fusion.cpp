/*
 * Feeds frames into the geometry kit's registration and keeps a per-index store of each frame's
 * depth, colour, markers, stream time, pose and sequence id. addDepthFrame hands the cloud to the
 * kit and copies the frame's data into lists guarded by mDataMutex. The engine's poll,
 * checkProcessState, turns new raw results into ids and poses, drops abandoned or refused frames,
 * and starts optimize once the sequence fills or the input stops. optimizeThread runs the kit's
 * Finish and drops frames without final poses; extractPoses then overwrites the stored poses with
 * the final ones. Each stage is claimed by a compare-exchange on mState, and every free of a frame
 * entry takes mCacheMutex after mDataMutex, so no frame is freed while the cache writer is writing
 * it.
 */
#include "scan/slam/Fusion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"

namespace QN {

std::mutex mtxFusionGetPreview;

namespace detail {

// Writes the console text with its level and line, and a second text to the kit's log, so the two
// lines may differ, as in addDepthFrame where the kit's line names the fusion id instead of the
// frame number.
void LogBoth(const char* level, int line, const std::string& console, const std::string& kit) {
  PrintConsoleLine(level, line, console);
  RIR::LogSystem::WriteLine(kit);
}

}  // namespace detail

namespace {

// Grows a list to cover index with copies of fill.
template <typename T>
void Cover(std::vector<T>& list, int index, const T& fill) {
  // Only grows and never shrinks; existing entries are untouched. For example, size 3 and index 5
  // resize to 6 and fill entries 3 to 5; a negative index changes nothing, because the size is
  // never below 0.
  if (static_cast<int>(list.size()) <= index) list.resize(static_cast<size_t>(index) + 1, fill);
}

template <typename T>
void CoverNull(std::vector<std::unique_ptr<T>>& list, int index) {
  // Same as Cover, but the new entries are null, since a unique_ptr cannot serve as a copied fill
  // value.
  if (static_cast<int>(list.size()) <= index) list.resize(static_cast<size_t>(index) + 1);
}

// The starting fusion transform, and the fill for new pose entries in setPose.
RIR::Matrix4x4 Identity() {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  return m;
}

}  // namespace

Fusion::Fusion(const FusionParam& param, std::shared_ptr<const RIR::DepthSeqHooks> hooks)
    : RIR::RegistrateDepthSeqs(std::move(hooks)),
      mDataFolder(param.dataFolder),
      mCacheFolder(param.cacheFolder),
      mFusionId(param.fusionId),
      mStartId(param.startId),
      mErodeRadius(param.erodeRadius),
      mCloseRadius(param.closeRadius),
      mTargetInterval(param.targetInterval),
      mPreviewDensity(param.previewDensity),
      mCredibleRatio(param.credibleRatio),
      mFusionTransform(Identity()),
      mFuseColor(param.fuseColor),
      mClipPlane(param.clipPlane),
      mKeepPointCloud(param.keepPointCloud),
      mKeepRGBInMemory(param.keepRGBInMemory),
      mLoadedFromCache(param.loadedFromCache) {
  // R holds a 3x3 rotation as 9 floats; i % 4 == 0 is true only for 0, 4 and 8, the diagonal, so
  // the rotation starts as identity.
  for (int i = 0; i < 9; ++i) mRTMatrix.R[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  QN_LOG_INFO("Fusion construction");
}

int Fusion::Init(const RIR::Vector3& origin, double targetInterval, int maxFragmentSize,
                 int maxGroupSize, double minOverlapRatio, double maxOverlapNormalAngle,
                 double maxOverlapDensityScale, double maxRegDensityScale, double credibleRatio,
                 bool fuseColor, double previewInterval, int maxFps, int breakPointTryCount,
                 OptimiseType optimiseType, int maxSeqCount, bool needFragment) {
  const int code = RIR::RegistrateDepthSeqs::Init(
      origin, targetInterval, maxFragmentSize, maxGroupSize, minOverlapRatio,
      maxOverlapNormalAngle, maxOverlapDensityScale, maxRegDensityScale, credibleRatio, fuseColor,
      previewInterval, maxFps, breakPointTryCount, optimiseType, maxSeqCount, needFragment);
  // A second successful Init finds the future valid and starts no second writer.
  if (code == 0 && !mKeepRGBInMemory && !mWriterFuture.valid()) {
    mWriterFuture = std::async(std::launch::async, [this] { serializeData(); });
  }
  return code;
}

Fusion::~Fusion() { clear(true); }

void Fusion::clear(bool freeFrames) {
  // The optimisation and extraction threads use the kit, so they are joined before anything is
  // torn down.
  optimizeWaitFinish();
  extractWaitFinish();
  // Entering state 5 before the wait is what lets the writer's loop end; waiting first would not
  // return.
  mState = STATE_FINISHED;
  if (mWriterFuture.valid()) mWriterFuture.wait();
  // The writer queries the kit, so the kit goes only after it has stopped.
  Clear();
  releaseFrontEndResource();
  // Without freeFrames the stored frames stay readable after the kit is cleared.
  if (!freeFrames) return;
  std::lock_guard<std::mutex> lock(mDataMutex);
  mDepthFrames.clear();
  mClouds.clear();
  mRGBFrames.clear();
  mRGBSizes.clear();
  mColourTimeOffsets.clear();
  mStreamSeconds.clear();
  mPoses.clear();
  mSeqIds.clear();
  mMarkPoints.clear();
  // The slot counters mirror the list sizes and are read without the lock (getDataCount,
  // dropDataRange), so they are reset together with the lists.
  mDepthSlotCount = 0;
  mPoseCount = 0;
  mRGBSlotCount = 0;
}

// ---- Frame input ----

bool Fusion::addDepthFrame(int frameNumber, RIR::PointCloud* cloud, const DepthParm* parm,
                           const uint16_t* depth, const uint8_t* rgb, int rgbSize,
                           int colourTimeOffset, bool keepData) {
  // Refused before the kit is touched, so no index is taken and the caller keeps the cloud.
  if (IsSeqFilled() || mInputStopped) {
    QN_LOG_ERROR("|-AddDepthFrame Fail IsSeqFilled");
    return false;
  }
  // The kit takes the cloud itself over, so the kept copy is made first.
  std::unique_ptr<RIR::PointCloud> copy;
  if (keepData && mKeepPointCloud && cloud) {
    copy.reset(cloud->GetCopy(cloud->HasNormal(), cloud->HasColor(), cloud->HasGridTopology()));
  }
  // A cloud without normals takes an index but stays ours: the kit only queues a null frame.
  const bool kitKeepsCloud = cloud == nullptr || cloud->HasNormal();
  const int code = AddDepthFrame(cloud, parm);
  if (code != 0) {
    // Without Init the kit takes no frame index: counting the frame would shift every later
    // frame's store entry against the kit's numbering.
    detail::LogBoth("ERROR", __LINE__,
                         FormatText("fusion.AddDepthFrame %d failed, code:%d", frameNumber, code),
                         FormatText("fusion.AddDepthFrame %d failed, code:%d", mFusionId, code));
    return false;
  }
  // Deleted only after the kit accepted the frame; on failure the function has already returned
  // and the cloud is still the caller's.
  if (!kitKeepsCloud) delete cloud;
  // The store index is the count of frames the kit accepted, so it matches the kit's own
  // numbering.
  const int index = mInputCount;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    Cover(mStreamSeconds, index, -1.0);
    // Recorded even without keepData, so lastPosedFrame can give a time for every accepted frame;
    // -1 when parm or its streamSeconds is null.
    mStreamSeconds[index] = parm && parm->streamSeconds ? *parm->streamSeconds : -1.0;
  }
  if (keepData) {
    // Without keepData these lists stay shorter than the input count; later setters grow them with
    // empty entries.
    setDepthData(index, depth);
    if (mKeepPointCloud) setPointCloud(index, copy.release());
    setRGBData(index, rgb, rgbSize, colourTimeOffset);
    if (parm && parm->marks) setMarkPoints(index, *parm->marks);
  }
  // Advanced only after all of the frame's entries are stored.
  mInputCount = index + 1;
  return true;
}

bool Fusion::canInputFrame() { return !IsSeqFilled() && !mInputStopped; }

// ---- Poll and state ----

bool Fusion::checkProcessState() {
  bool took = false;
  const int n = GetRawRegFrameCount();
  const int start = mRawRegCount;
  if (n > start) {
    // For example, polls that add 4, 4 and 2 new results reach 4, 8 and then 10; only the third
    // marks the preview dirty and resets the count.
    mRawSinceRefresh += n - start;
    // The preview follows after more than 8 new frames: rebuilding it costs a copy of the
    // kit's whole preview.
    if (mRawSinceRefresh >= 9) {
      mRawSinceRefresh = 0;
      mPreviewDirty = true;
    }
    for (int i = start; i < n; ++i) {
      RIR::Matrix4x4 pose;
      int seqId = -1;
      // A result that cannot be read counts as dropped, and the frame's data is freed.
      if (!GetRawRegFrameInfo(i, &pose, &seqId)) {
        detail::LogBoth(
            "ERROR", __LINE__,
            FormatText("Raw Reg Exception: FusionId: %d, RegId: %d, StartId: %d", mFusionId, i,
                       mStartId),
            FormatText("Raw Reg Exception: FusionId: %d, RegId: %d, StartId: %d", mFusionId, i,
                       mStartId));
        mLastRegResult = REG_DEPTH_DROPPED;
        dropData(i);
      } else if (seqId == -1) {
        // Read after the result: the kit marks the filling frame before it publishes it.
        const int filledAt = GetSeqFilledFrame();
        if (filledAt >= 0 && i >= filledAt) {
          // Only the first refused frame is logged; the post-increment still counts every one.
          if (mRefusedCount++ == 0) {
            detail::LogBoth(
                "INFO", __LINE__,
                FormatText("Fusion %d filled at frame %d: it and the frames handed in after it "
                           "are not registered (code %d)",
                           mFusionId, mStartId + filledAt, static_cast<int>(REG_DEPTH_REFUSED)),
                FormatText("Fusion %d filled at frame %d", mFusionId, mStartId + filledAt));
          }
          mLastRegResult = REG_DEPTH_REFUSED;
        } else {
          ++mAbandonedCount;
          mLastRegResult = REG_DEPTH_DROPPED;
        }
        dropData(i);
      } else {
        // mMaxSeqId keeps the largest raw id seen, reported in clearAfterOptimize's log.
        if (seqId > mMaxSeqId) mMaxSeqId = seqId;
        setSeqId(i, seqId);
        // Without force an index that already has a pose keeps it; raw results arrive in order, so
        // each index is posed once here.
        setPose(i, pose, false);
        mLastRegResult = REG_DEPTH_OK;
      }
    }
    // Advanced after the loop, so the next poll starts at the first result not yet taken.
    mRawRegCount = n;
    took = true;
  }
  // The state test makes this fire once; later polls see OPTIMISING or beyond. It returns true
  // even when no new result arrived.
  if ((IsSeqFilled() || mInputStopped) && mState == STATE_REGISTERING) {
    QN_LOG_INFO("Fusion filled, id:%d", mFusionId);
    optimize(mSynchronous);
    return true;
  }
  return took;
}

bool Fusion::isRawRegFinish() const { return mRawRegCount >= mInputCount; }

void Fusion::optimize(bool sync) {
  const char* mode = sync ? "SYNC" : "ASYNC";
  detail::LogBoth("INFO", __LINE__, FormatText("Fusion%d  Optimize Start! %s", mFusionId, mode),
                       FormatText("Fusion%d  Optimize Start! %s", mFusionId, mode));
  int expected = STATE_REGISTERING;
  // On failure the compare-exchange writes the current state into expected, which picks the branch
  // below.
  if (mState.compare_exchange_strong(expected, STATE_OPTIMISING)) {
    if (sync) {
      optimizeThread();
    } else {
      // Assigning over a future of a running optimisation would wait for it: wait first, in
      // the open.
      optimizeWaitFinish();
      mOptimizeFuture = std::async(std::launch::async, [this] { optimizeThread(); });
    }
    return;
  }
  if (expected == STATE_OPTIMISING) {
    QN_LOG_WARN("Fusion%d is optimizing, need wait", mFusionId);
    if (sync) {
      optimizeWaitFinish();
      return;
    }
    QN_LOG_WARN("Fusion%d is optimizing exception, pre operate is error?", mFusionId);
    return;
  }
  QN_LOG_ERROR("Fusion %d optimize status error", mFusionId);
}

void Fusion::optimizeThread() {
  QN_LOG_INFO(" FusionId: %d  FusionOptimizeThread Start", mFusionId);
  // A Finish error is only logged: the fusion still goes to STATE_OPTIMISED, so extraction can run
  // on what the kit holds.
  const int code = Finish();
  if (code != 0) QN_LOG_INFO(" FusionId: %d  FusionOptimizeThread Error: %d", mFusionId, code);
  clearAfterOptimize();
  mPreviewDirty = true;
  mState = STATE_OPTIMISED;
  QN_LOG_INFO(" FusionId: %d  OptimizeFinish!", mFusionId);
}

void Fusion::optimizeWaitFinish() {
  if (mOptimizeFuture.valid()) mOptimizeFuture.wait();
}

void Fusion::clearAfterOptimize() {
  const int n = GetRegFrameCount();
  const int inputCount = mInputCount;
  // Final poses exist for frames 0 .. n-1 only. A sequence of at most 4 posed frames is too
  // short to keep: its later frames would enter the model with raw or identity poses.
  const int first = n <= 4 ? 0 : n;
  for (int i = first; i < inputCount; ++i) dropData(i);
  QN_LOG_INFO(" Fusion:clearAfterOptimize OptimizeFinish! id:%d, start=%d group=%d abandon=%d "
              "refused=%d rawReg=%d reg=%d",
              mFusionId, mStartId, mMaxSeqId.load(), mAbandonedCount.load(),
              mRefusedCount.load(), GetRawRegFrameCount(), n);
}

bool Fusion::extractPoses(bool sync, const char* folder, bool dump) {
  if (folder == nullptr) {
    QN_LOG_ERROR("Fusion::extractPoses id:%d exportPoses folder is null", mFusionId);
    return false;
  }
  // Claiming the state here keeps a second call from starting a second extraction before
  // the first thread has run.
  int expected = STATE_OPTIMISED;
  if (!mState.compare_exchange_strong(expected, STATE_EXTRACTING)) {
    QN_LOG_ERROR("Fusion::extractPoses id:%d  Invalid To Export Pose", mFusionId);
    return false;
  }
  if (sync) {
    extractPosesSync(folder, dump);
  } else {
    extractWaitFinish();
    // The lambda keeps only the folder pointer, not a copy of the text.
    mExtractFuture =
        std::async(std::launch::async, [this, folder, dump] { extractPosesSync(folder, dump); });
  }
  return true;
}

void Fusion::extractPosesSync(const char* folder, bool dump) {
  mState = STATE_EXTRACTING;
  const int n = GetRegFrameCount();
  // From here the input count equals the number of final poses, so isRawRegFinish and
  // getInputCount compare against it.
  mInputCount = n;
  QN_LOG_INFO("Fusion::extractPosesSync id:%d Export Pose ......", mFusionId);
  const RIR::Matrix4x4 transform = getFusionTransform();
  // Starts at the writer's final-pose cursor, so frames below it are neither re-posed nor dumped
  // here.
  for (int i = mNextFinalPoseToCache; i < n; ++i) {
    RIR::Matrix4x4 pose;
    int seqId = -1;
    // A frame without a final pose or with id -1 loses its data, like the unposed frames in
    // clearAfterOptimize.
    if (!GetRegFrameInfo(i, &pose, &seqId) || seqId == -1) {
      QN_LOG_INFO("GetRegFrameInfo %d failed", i);
      dropData(i);
      continue;
    }
    setSeqId(i, seqId);
    // force replaces the raw pose that checkProcessState stored.
    setPose(i, pose, true);
    if (!dump) continue;
    // The depth is copied under the lock and the file is written outside it, so the store is not
    // held during disk writes.
    std::unique_ptr<uint16_t[]> depth = copyDepth(i);
    if (!depth) continue;
    char name[32];
    const int global = i + mStartId;
    std::snprintf(name, sizeof name, "depth%06d.depth", global);
    FileUtils::SaveShortData(FileUtils::ConcatPaths(folder, name).c_str(), depth.get(),
                             mDepthPixelCount);
    std::snprintf(name, sizeof name, "depth%06d.pose", global);
    // The stored pose is in fusion coordinates; the file gets the world pose.
    ModelParser::ExportMatrix(transform * pose, FileUtils::ConcatPaths(folder, name).c_str());
  }
  QN_LOG_INFO("Fusion::extractPosesSync id:%d  Export Pose Finish", mFusionId);
  mState = STATE_EXTRACTED;
}

void Fusion::extractWaitFinish() {
  if (mExtractFuture.valid()) mExtractFuture.wait();
}

// ---- Per-frame store ----

void Fusion::setDepthData(int index, const uint16_t* depth) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  CoverNull(mDepthFrames, index);
  // A null depth still grows the list, leaving a null entry for this index.
  if (depth) {
    const int count = mDepthPixelCount;
    // The pixel count comes from setPlMatrix; until that is called it is 0 and nothing is copied.
    if (count < 1) {
      detail::LogBoth("ERROR", __LINE__, "Fusion SetDepthData error, size is 0",
                           "Fusion SetDepthData error, size is 0");
    } else {
      std::unique_ptr<uint16_t[]> copy(new uint16_t[count]);
      std::memcpy(copy.get(), depth, sizeof(uint16_t) * count);
      // The writer may be writing from an entry being replaced; a new entry it cannot know.
      std::unique_lock<std::mutex> cacheLock(mCacheMutex, std::defer_lock);
      // mCacheMutex is taken only when an entry is replaced, after mDataMutex, in the header's
      // lock order.
      if (mDepthFrames[index]) cacheLock.lock();
      mDepthFrames[index] = std::move(copy);
    }
  }
  mDepthSlotCount = static_cast<int>(mDepthFrames.size());
}

void Fusion::setPointCloud(int index, RIR::PointCloud* cloud) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  CoverNull(mClouds, index);
  // reset deletes any cloud already stored at this index.
  mClouds[index].reset(cloud);
}

void Fusion::setRGBData(int index, const uint8_t* rgb, int size, int colourTimeOffset) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  CoverNull(mRGBFrames, index);
  Cover(mRGBSizes, index, 0);
  Cover(mColourTimeOffsets, index, 0);
  // The offset is stored even when there are no colour bytes.
  mColourTimeOffsets[index] = colourTimeOffset;
  if (rgb) {
    if (size < 1) {
      detail::LogBoth("ERROR", __LINE__, "Fusion SetColorData error, size is 0",
                           "Fusion SetColorData error, size is 0");
    } else {
      std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
      std::memcpy(copy.get(), rgb, size);
      std::unique_lock<std::mutex> cacheLock(mCacheMutex, std::defer_lock);
      if (mRGBFrames[index]) cacheLock.lock();
      mRGBFrames[index] = std::move(copy);
      // The size is set only together with the bytes, so a frame without colour keeps size 0.
      mRGBSizes[index] = size;
    }
  }
  mRGBSlotCount = static_cast<int>(mRGBFrames.size());
}

void Fusion::setMarkPoints(int index, const std::vector<RIR::Vector3>& points) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  Cover(mMarkPoints, index, std::vector<RIR::Vector3>());
  mMarkPoints[index] = points;
}

void Fusion::setSeqId(int index, int seqId) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  Cover(mSeqIds, index, -1);
  mSeqIds[index] = seqId;
}

void Fusion::setPose(int index, const RIR::Matrix4x4& pose, bool force) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  // For example, with 5 poses, index 3 without force returns unchanged; index 7 adds identity
  // entries 5 and 6 and sets 7.
  if (index < static_cast<int>(mPoses.size()) && !force) return;
  Cover(mPoses, index, Identity());
  mPoses[index] = pose;
  mPoseCount = static_cast<int>(mPoses.size());
}

void Fusion::setPlMatrix(const st_pl_matrix& pl) {
  mPlMatrix = pl;
  // For example, 640 x 480 gives 307200 values per depth frame, the size that setDepthData and
  // copyDepth copy.
  mDepthPixelCount = static_cast<int>(pl.width) * static_cast<int>(pl.height);
}

void Fusion::setRTMatrix(const st_rt_matrix& rt) { mRTMatrix = rt; }

void Fusion::setPRGBMatrix(const st_prgb_matrix& prgb) { mPRGBMatrix = prgb; }

void Fusion::setDistortMatrix(const st_distort_matrix& distort) {
  mDistortMatrix = distort;
  // Marks the distortion as given; the matrix is otherwise left zeroed.
  mHasDistortion = true;
}

void Fusion::setRGBInfo(int width, int height, int channels) {
  mRGBWidth = width;
  mRGBHeight = height;
  mRGBChannels = channels;
}

void Fusion::setRGBWidthMax(int widthMax) { mRGBWidthMax = widthMax; }

bool Fusion::dropData(int index) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  QN_LOG_INFO("Fusion::dropData id:%d drop:%d", mFusionId, index);
  // The cache writer may be writing a file of this frame: the drop waits for it, so the file
  // is deleted after it was written and the bytes are freed after they were read.
  std::lock_guard<std::mutex> cacheLock(mCacheMutex);
  bool had = false;
  if (index >= 0 && index < static_cast<int>(mDepthFrames.size())) {
    had = mDepthFrames[index] != nullptr;
    mDepthFrames[index].reset();
  }
  // Without a cache folder there are no cache files; the bare names would point into the
  // working directory.
  if (!mCacheFolder.empty()) {
    FileUtils::RemoveFile(cachePath(index, ".dph").c_str());
    FileUtils::RemoveFile(cachePath(index, ".inf").c_str());
  }
  if (index < 0) return had;
  if (index < static_cast<int>(mClouds.size())) mClouds[index].reset();
  if (index < static_cast<int>(mRGBFrames.size())) {
    // The size is zeroed with the bytes, so the frame reads as having no colour.
    if (index < static_cast<int>(mRGBSizes.size())) mRGBSizes[index] = 0;
    mRGBFrames[index].reset();
  }
  // The pose entry is kept; only the id and markers are reset.
  if (index < static_cast<int>(mSeqIds.size())) mSeqIds[index] = -1;
  if (index < static_cast<int>(mMarkPoints.size())) mMarkPoints[index].clear();
  return had;
}

int Fusion::dropDataRange(int first, int last) {
  const int slots = mDepthSlotCount;
  // For example, with 10 slots, a last of -1 or 12 becomes 9.
  if (last < 0 || last > slots) last = slots - 1;
  int dropped = 0;
  // Drops go from the newest index down; the result counts only frames that still had depth.
  for (int i = last; i >= first; --i) {
    if (dropData(i)) ++dropped;
  }
  return dropped;
}

// ---- Queries ----

bool Fusion::lastPosedFrame(RIR::Matrix4x4* worldPose, double* streamSeconds, int back) {
  // Walks raw results newest first, skipping frames registration did not place.
  for (int i = GetRawRegFrameCount() - 1; i >= 0; --i) {
    RIR::Matrix4x4 pose;
    int seqId = -1;
    if (!GetRawRegFrameInfo(i, &pose, &seqId) || seqId == -1) continue;
    // back counts placed frames to skip: with back = 1 the newest placed frame is passed over and
    // the next one is used.
    if (back-- > 0) continue;
    double seconds = -1;
    {
      std::lock_guard<std::mutex> lock(mDataMutex);
      if (i < static_cast<int>(mStreamSeconds.size())) seconds = mStreamSeconds[i];
    }
    // An unknown time ends the search; older frames are not tried.
    if (seconds < 0) return false;
    *worldPose = getFusionTransform() * pose;
    *streamSeconds = seconds;
    return true;
  }
  return false;
}

// The number of depth slots, including emptied ones of dropped frames.
int Fusion::getDataCount() const { return mDepthSlotCount; }

int Fusion::getSeqId(int index) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  // An index outside the list returns the index itself, not -1.
  if (index < 0 || index >= static_cast<int>(mSeqIds.size())) return index;
  const int id = mSeqIds[index];
  // A frame reloaded from the cache stored the id as it was handed out, start included.
  return id >= 0 && !mLoadedFromCache ? id + mStartId : id;
}

bool Fusion::hasData(int index) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return index >= 0 && index < static_cast<int>(mDepthFrames.size()) && mDepthFrames[index];
}

bool Fusion::getPose(int index, RIR::Matrix4x4& pose) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  if (index < 0 || index >= static_cast<int>(mPoses.size())) return false;
  pose = mPoses[index];
  return true;
}

std::unique_ptr<uint16_t[]> Fusion::copyDepth(int index) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  if (index < 0 || index >= static_cast<int>(mDepthFrames.size()) || !mDepthFrames[index]) {
    return nullptr;
  }
  // Uses the current pixel count, the same count setDepthData copied with.
  const int count = mDepthPixelCount;
  std::unique_ptr<uint16_t[]> copy(new uint16_t[count]);
  std::memcpy(copy.get(), mDepthFrames[index].get(), sizeof(uint16_t) * count);
  return copy;
}

RIR::Matrix4x4 Fusion::getFusionTransform() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mFusionTransform;
}

void Fusion::setFusionTransform(const RIR::Matrix4x4& transform) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mFusionTransform = transform;
}

std::string Fusion::cacheFileName(int fusionId, int index, const char* extension) {
  char name[64];
  // For example, fusion 2, index 15 and ".dph" give "frame_002_0015.dph"; wider numbers are
  // printed in full.
  std::snprintf(name, sizeof name, "frame_%03d_%04d%s", fusionId, index, extension);
  return name;
}

}  // namespace QN
