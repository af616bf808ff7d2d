/*
 * Runs the same batch stage as globalFuse with less held in memory at once. The registering object
 * mGlobalRegister only aligns the frames. The frames are then read a second time and fused one by
 * one into a RIR::FusePointCloud at the registered poses. The steps keep the order of globalFuse,
 * but initial registration runs on the calling thread and non-rigid registration is not offered.
 * mGlobalFrames links each accepted entry to its fusion and frame index, which is how the second
 * pass finds the frames again.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StageTimer.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

using detail::TimingLine;

bool SLAMManager::globalFuseLowMemory() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Cleared before anything else rather than at Init, so an abort that comes while the
  // front-end resources are released is not lost.
  mAbort = false;
  const double start = globalFuseStart();
  RIR::StageTimer clock;

  if (!globalFuseLowMemoryInit(0, false)) return false;
  TimingLine("|-GlobalFusion.Init", clock);

  mGlobalFuseProgress = 5;
  // registerOnly true sends the frames to mGlobalRegister instead of the fusing batch object.
  const int accepted = globalFuseAddData(mFuseColor != 0, 45, true);
  TimingLine("|-GlobalFusion.AddDepthFrame", clock);
  if (mAbort) return false;

  mGlobalFuseProgress = 50;
  if (!globalFuseLowMemoryRegister(accepted, 10)) return false;
  TimingLine("|-InitialRegistrate: 100%  ", clock);

  mGlobalFuseProgress = 60;
  if (!globalFuseLowMemoryProcess(mFuseColor != 0, 35)) return false;
  return globalFuseFinish(start);
}

void SLAMManager::globalFuseLowMemoryPrepare() { globalFusePrepare(); }

// Both parameters are unused; the thread count comes from sCPUCount.
bool SLAMManager::globalFuseLowMemoryInit(int, bool) {
  // A loader an earlier run left behind still feeds the batch object.
  waitThreadFinishGlobalFrameLoad(false);
  logGlobalFuseSettings();
  const int threads = std::max(1, RIRWrapper::sCPUCount);
  // Init waits for calls still running on the object; an abort meanwhile reaches the old one.
  const int code = mGlobalRegister.Init(mGlobalMaxFragmentSize, mGlobalMaxGroupSize,
                                        mTargetInterval, mOutputDensity, mCredibleRatio, threads,
                                        kGlobalRegSpeed);
  if (code != 0) return globalFuseInitFailed(code);
  mInitialRegistrateDone = false;
  if (mAbort) mGlobalRegister.Abort();
  return true;
}

bool SLAMManager::globalFuseLowMemoryRegister(int frameCount, int progressRange) {
  // Runs on the calling thread, so progress stays at 50 until it returns.
  const int code = mGlobalRegister.FinishInitialRegistrate();
  // Set whether or not registration succeeded.
  mInitialRegistrateDone = true;
  if (code != 0) {
    QN_LOG_ERROR("InitialRegistrate failed, code:%d", code);
    if (progressRange > 0) mGlobalFuseProgress = 100;
    return false;
  }
  QN_LOG_INFO("InitialRegistrate Finish %d ", frameCount);
  return true;
}

bool SLAMManager::globalFuseLowMemoryProcess(bool fuseColor, int progressRange) {
  // With s 60 and range 35, progress is 63 after the group clouds and 67 after global
  // registration. The fuse pass then gets int(0.8*35) = 28 points starting from 67, and progress
  // is set to 92 before outlier removal.
  const float s = static_cast<float>(mGlobalFuseProgress.load());
  RIR::StageTimer clock;
  auto progress = [&](float share) {
    if (progressRange > 0) mGlobalFuseProgress = static_cast<int>(s + progressRange * share);
  };
  auto dropFinal = [&] {
    delete mFinalPointCloud;
    mFinalPointCloud = nullptr;
    return false;
  };
  if (mAbort) return false;

  std::vector<RIR::IPointCloud*> groups;
  int code = mGlobalRegister.GetGroupCloudList(groups, false);
  if (!takeGroupClouds(code, groups, clock)) return false;
  progress(0.1f);

  QN_LOG_INFO("|-GlobalRegistrate start");
  const int threads = std::max(1, RIRWrapper::sCPUCount);
  RIR::SetThreadCount(threads);
  QN_LOG_INFO("|--|-- ThreadCount: %d", threads);
  code = mGlobalRegister.GlobalRegistrate();
  if (code != 0) {
    QN_LOG_ERROR("|-GlobalRegistrate failed ! code:%d", code);
    if (progressRange > 0) mGlobalFuseProgress = 100;
    return false;
  }
  TimingLine("|-GlobalRegistrate is done ", clock);
  if (mAbort) return false;

  progress(0.2f);
  if (mNonrigidGlobalReg > 0) QN_LOG_WARN("|-Not support NonRigidRegistrate");
  QN_LOG_INFO("|-GetTransformList start... ");
  std::vector<RIR::Matrix4x4> transforms;
  mGlobalRegister.GetTransformList(transforms);
  // Poses are matched to frames by accepted order; when the counts differ, only the shorter length
  // is copied.
  const size_t n = std::min(transforms.size(), mGlobalFrames.size());
  for (size_t k = 0; k < n; ++k) mGlobalFrames[k].pose = transforms[k];
  // The group clouds go before the frames are rebuilt: the two never share the memory.
  mGlobalRegister.Clear();
  if (mAbort) return false;

  QN_LOG_INFO("|-FuseSeqs start... ");
  if (!globalFuseLowMemoryFusePointCloud(fuseColor, static_cast<int>(0.8 * progressRange)))
    return dropFinal();
  TimingLine("|-FuseSeqs is done ", clock);
  // An unconsolidated cloud is no result of a stopped run.
  if (mAbort) return dropFinal();

  // Merged whenever an origin model is set; a failed merge discards the result.
  if (mOriginModel != nullptr) {
    auto* merged = new RIR::PointCloud();
    if (!RIRWrapper::Merge2PointCloud(mFinalPointCloud, mOriginModel, merged)) {
      delete merged;
      return dropFinal();
    }
    delete mFinalPointCloud;
    mFinalPointCloud = merged;
  }
  if (mAbort) return dropFinal();

  mResultUpdated = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (progressRange > 0) mGlobalFuseProgress = 92;
  return removeFinalOutliers(progressRange, clock);
}

// Reads each recorded frame again through readGlobalFrame, so the same preprocessing applies, and
// fuses it at its registered pose with k as its index. Frames whose fusion is gone, or that read
// as null, are skipped. With no frames the loop never runs, so the division never sees zero.
bool SLAMManager::globalFuseLowMemoryFusePointCloud(bool fuseColor, int progressRange) {
  const float s = static_cast<float>(mGlobalFuseProgress.load());
  RIR::FusePointCloud fuser;
  fuser.Init(mOutputDensity, RIR::Vector3(0, 0, 0), true, fuseColor);
  const int n = static_cast<int>(mGlobalFrames.size());
  bool stopped = false;
  for (int k = 0; k < n; ++k) {
    if (progressRange > 0)
      mGlobalFuseProgress = static_cast<int>(s + static_cast<float>(k) * progressRange / n);
    if (mAbort) {
      stopped = true;
      break;
    }
    const GlobalFrameFusionInfo& entry = mGlobalFrames[k];
    // An undo commit may have removed the frame's fusion since the frames were read.
    if (std::find(mFusions.begin(), mFusions.end(), entry.fusion) == mFusions.end()) continue;
    // The unique_ptr frees each frame right after it is fused, so only one frame is held at a
    // time.
    std::unique_ptr<RIR::PointCloud> cloud(
        readGlobalFrame(entry.fusion, entry.frameIndex, fuseColor, nullptr, nullptr, nullptr));
    if (!cloud) continue;
    fuser.UpdateFuseFunction(cloud.get(), &entry.pose, nullptr, k, false);
  }
  // The previous final cloud is dropped even on abort, so a stopped run leaves no final cloud.
  delete mFinalPointCloud;
  mFinalPointCloud = nullptr;
  if (stopped) return false;
  auto fused = std::make_unique<RIR::PointCloud>();
  // The extracted cloud becomes the final one even when extraction returns a nonzero code; only
  // the return value reports that failure.
  const bool ok = fuser.ExtractPointCloud(fused.get(), nullptr, nullptr, mCredibleRatio) == 0;
  mFinalPointCloud = fused.release();
  return ok;
}

}  // namespace QN
