/*
 * Runs the batch stage that turns the frames recorded by every live fusion into one final point
 * cloud, and reports a percentage in mGlobalFuseProgress for a poller. globalFuse sets the order
 * of the steps. It starts with Init of the batch object. A loader task then feeds frames through
 * mGlobalFrameQueue to the calling thread. Initial registration runs on a second task, followed by
 * group and global registration, fusion, outlier removal and consolidation. Between steps each
 * stage checks mAbort and returns false when it is set, while most engine failures set progress to
 * 100 so a poller sees the end. mGlobalFrames records, in accepted order, the fusion and frame
 * index of each batch entry, and later receives the registered poses.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ConsoleOutput.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StageTimer.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/slam/detail/ReturnMemory.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"

namespace QN {

namespace {

using detail::DumpPath;
using detail::TimingLine;

// Header text written into every PLY this file dumps.
constexpr const char* kPlyComment = "created by brennic 3D";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An error line on the console and the same text, with the code, in the geometry log.
void LogCode(const char* format, const char* kitText, int code) {
  // The format must take exactly one %d, which receives the code; kitText gets the code appended
  // after it.
  QN_LOG_ERROR(format, code);
  RIR_LOG(1) << kitText << code;
}

}  // namespace

// Runs on its own task from globalFuseRegister; the flag it clears is that call's, whose polling
// loop stops once it reads false.
void GlobalInitialRegistrateThread(RIR::GlobalFuseDepthSeqs* globalFuse, std::atomic<bool>* ok) {
  const int code = globalFuse->FinishInitialRegistrate();
  if (code != 0) {
    QN_LOG_ERROR("|-FinishInitialRegistrate :%d", code);
    *ok = false;
  }
}

bool SLAMManager::generatePointCloud() {
  // The mutex is recursive, so globalFuse can take it again on this thread.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Cleared here rather than at Init, so an abort that comes while the live fusions finish
  // is not lost.
  mAbort = false;
  mGlobalFuseProgress = 0;
  addDepthFrameComplete();
  return globalFuse();
}

void SLAMManager::generatePointCloudAsyn() {
  // Raising the flag first makes a run still in flight stop at its next check, so the get below
  // joins it soon; get also rethrows anything that run threw.
  mAbort = true;
  if (mGlobalFuseFuture.valid()) mGlobalFuseFuture.get();
  // The task holds the lock for the whole run, so a synchronous generatePointCloud cannot
  // interleave with it.
  mGlobalFuseFuture = std::async(std::launch::async, [this] {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mAbort = false;
    mGlobalFuseProgress = 0;
    addDepthFrameComplete();
    globalFuse();
  });
}

void SLAMManager::globalFusePrepare() {
  releaseFrontEndResource();
  QN_LOG_INFO("Output Density: %f", mOutputDensity);
  // Only raises the density. For example, output 0.5 with a final fix of 0.8 gives 0.8, while a
  // fix of 0 or 0.3 leaves 0.5.
  if (mFinalFixDensity > 1e-6 && mFinalFixDensity > mOutputDensity) {
    mOutputDensity = mFinalFixDensity;
    QN_LOG_INFO("Final Output Density: %f", mOutputDensity);
  }
}

double SLAMManager::globalFuseStart() {
  mFinalConsolidateFailed = false;
  globalFusePrepare();
  mGlobalFuseProgress = 5;
  QN_LOG_INFO("|-GlobalFuse Start");
  // At least one thread, even when the CPU count is zero.
  const int threads = std::max(1, RIRWrapper::sCPUCount);
  RIR::SetThreadCount(threads);
  QN_LOG_INFO("|-SLAMManager::globalFuse SetThreadCount:%d", threads);
  // The caller hands this time to globalFuseFinish, which logs the total run time from it.
  return RIR::Profiler::GetTime();
}

bool SLAMManager::globalFuseFinish(double start) {
  mGlobalFuseProgress = 95;
  // With input dumping on, the fused cloud is written before consolidation changes it.
  if (mDumpInputData) {
    const std::string path = FileUtils::ConcatPaths(mWorkFolder, "fuse_original.ply");
    ModelParser::ExportPointCloud2Ply(mFinalPointCloud, path.c_str(), true, true, kPlyComment);
  }
  RIR::StageTimer stages;
  // A failed consolidation keeps the fused cloud: it is still the scan's result, only less
  // clean, so the run succeeds and the scan processor can tell the user from the flag.
  if (!DepthPreprocess::PostProcPointCloud(
          mFinalPointCloud, static_cast<float>(mOutputDensity), mFinalIsolationRatio,
          mFinalOverlapDistance, mFinalSmoothNeighbor, mFinalSmoothIteration,
          mFinalMagicSmooth)) {
    QN_LOG_ERROR("|-PostProcPointCloud failed: the final cloud is kept unconsolidated");
    RIR_LOG(1) << "PostProcPointCloud failed: the final cloud is kept unconsolidated";
    mFinalConsolidateFailed = true;
  }
  detail::ReturnFreedMemory();
  TimingLine("|-PostProcPointCloud", stages);
  mGlobalFuseProgress = 100;
  QN_LOG_INFO("|-Global Fuse Done! time = %f", RIR::Profiler::GetTime() - start);
  return true;
}

// The progress bands are Init to 5, frame loading 5 to 50, initial registration 50 to 60, the
// remaining steps 60 to 95, and consolidation 95 to 100. mAbort is not cleared here; callers clear
// it first.
bool SLAMManager::globalFuse() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const double start = globalFuseStart();
  RIR::StageTimer clock;

  if (!globalFuseInit(std::max(1, RIRWrapper::sCPUCount), mFuseColor != 0)) return false;
  TimingLine("|-GlobalFusion.Init", clock);

  mGlobalFuseProgress = 5;
  // registerOnly false sends frames to the fusing batch object; accepted counts the frames that
  // object took, not the frames that were read.
  const int accepted = globalFuseAddData(mFuseColor != 0, 45, false);
  TimingLine("|-GlobalFusion.AddDepthFrame", clock);
  // The loader stops on abort, but the queue is drained first, so this is the first check that
  // leaves.
  if (mAbort) return false;

  mGlobalFuseProgress = 50;
  if (!globalFuseRegister(accepted, 10)) return false;
  TimingLine("|-InitialRegistrate: 100%  ", clock);

  mGlobalFuseProgress = 60;
  if (!globalFuseProcess(35)) return false;
  return globalFuseFinish(start);
}

bool SLAMManager::globalFuseInitFailed(int code) {
  LogCode("GlobalFusion.Init failed, code:%d", "GlobalFusion.Init failed, code:", code);
  // Progress 100 lets a poller see that the failed run has ended.
  mGlobalFuseProgress = 100;
  return false;
}

void SLAMManager::logGlobalFuseSettings() {
  QN_LOG_INFO(
      "GlobalFusion Init MaxFragmentSize:%d, MaxGroupSize:%d \t\t\t\t\tPointCloudDensity:%f, "
      "OutputDensity:%f, CredibleRatio:%f, MergeType:%d",
      mGlobalMaxFragmentSize, mGlobalMaxGroupSize, mTargetInterval, mOutputDensity,
      mCredibleRatio, mMergeType);
}

// Both pipelines share this step. It fails on a nonzero GetGroupCloudList code, and with dumping
// on it writes each group as group000.ply, group001.ply and so on into the work folder.
bool SLAMManager::takeGroupClouds(int code, const std::vector<RIR::IPointCloud*>& groups,
                                  RIR::StageTimer& clock) {
  if (code != 0) {
    QN_LOG_ERROR("GetGroupCloudList failed! code:%d", code);
    return false;
  }
  QN_LOG_INFO("|-RegistrateGroupCloudList start, pointCloud size = %d",
              static_cast<int>(groups.size()));
  TimingLine("|-GetGroupCloudList ", clock);
  if (!mDumpInputData) return true;
  for (size_t k = 0; k < groups.size(); ++k) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/group%03d.ply", mWorkFolder.c_str(),
                  static_cast<int>(k));
    ModelParser::ExportPointCloud2Ply(groups[k], path, false, false, kPlyComment);
  }
  QN_LOG_INFO("|-Fuse group export is done");
  return true;
}

bool SLAMManager::removeFinalOutliers(int progressRange, RIR::StageTimer& clock) {
  // A ratio at or near zero turns outlier removal off and keeps the cloud as it is.
  if (mOutlierRatio <= 1e-15) return true;
  // An engine failure discards the final cloud entirely; progress goes to 100 only for callers
  // that track progress.
  auto fail = [&](const char* format, int code) {
    delete mFinalPointCloud;
    mFinalPointCloud = nullptr;
    QN_LOG_ERROR(format, code);
    if (progressRange > 0) mGlobalFuseProgress = 100;
    return false;
  };
  QN_LOG_INFO("|-Remove outlier start...");
  std::vector<int> outliers;
  int code = RIR::ComputeOutlierByRadiusDensity(mFinalPointCloud, mTargetInterval, mOutlierRatio,
                                                outliers);
  if (code != 0) return fail("|-ComputeOutlierByRadiusDensity failed ! code:%d", code);
  // An abort between the two calls also discards the cloud but leaves progress unchanged.
  if (mAbort) {
    delete mFinalPointCloud;
    mFinalPointCloud = nullptr;
    return false;
  }
  code = RIR::DeletePointCloudElements(mFinalPointCloud, outliers, nullptr);
  if (code != 0) return fail("|-DeletePointCloudElements failed ! code:%d", code);
  TimingLine("|-Remove outlier success ", clock);
  return true;
}

bool SLAMManager::globalFuseInit(int threadCount, bool fuseColor) {
  // A registration task an aborted run left behind still uses the batch object that Init is
  // about to replace: stop and join it first. Only the batch objects are aborted here; the
  // engine's own flag belongs to the run that is starting.
  if (mGlobalRegisterFuture.valid()) {
    if (mGlobalRegisterFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      mGlobalFuse.Abort();
      mGlobalRegister.Abort();
    }
    mGlobalRegisterFuture.wait();
  }
  // Also waits for a frame loader that an earlier run left behind.
  waitThreadFinishGlobalFrameLoad(false);

  logGlobalFuseSettings();
  // While Init replaces the batch data, abort must not reach into it.
  mInitialRegistrateDone = true;
  const int code = mGlobalFuse.Init(
      mGlobalMaxFragmentSize, mGlobalMaxGroupSize, mTargetInterval, mOutputDensity,
      mCredibleRatio, static_cast<RIR::GlobalFuseDepthSeqs::MergeType>(mMergeType), threadCount,
      fuseColor, kGlobalRegSpeed);
  if (code != 0) return globalFuseInitFailed(code);
  // Cleared only after a successful Init; when Init fails, the flag stays set.
  mInitialRegistrateDone = false;
  // An abort that came during Init found the batch object off limits.
  if (mAbort) mGlobalFuse.Abort();
  return true;
}

// Each fusion is first allowed to finish optimising. Poses are extracted only from an optimised
// fusion, then any extraction is waited for.
void SLAMManager::finishPoseExtraction() {
  for (Fusion* fusion : mFusions) {
    if (fusion->getState() == Fusion::STATE_OPTIMISING) fusion->optimizeWaitFinish();
    if (fusion->getState() == Fusion::STATE_OPTIMISED)
      fusion->extractPoses(true, mDataFolder.c_str(), mDumpPoseData);
    fusion->extractWaitFinish();
  }
}

// The caller owns the returned cloud. Unless mKeepPointCloud is set, the cloud goes through the
// registration depth preprocessing; a frame that fails it is deleted and returned as null, which
// callers skip.
RIR::PointCloud* SLAMManager::readGlobalFrame(Fusion* fusion, int index, bool fuseColor,
                                              RIR::Matrix4x4* pose, int* seqId,
                                              std::vector<RIR::Vector3>* marks) {
  RIR::PointCloud* cloud = fusion->getPointCloud(index, true, fuseColor, false, 0, 0, pose,
                                                 seqId, marks, nullptr, nullptr, nullptr);
  if (cloud == nullptr || mKeepPointCloud) return cloud;
  if (!DepthPreprocess::PreProcDepthData(index, cloud, nullptr, nullptr, mRegDepthParams, true)) {
    delete cloud;
    QN_LOG_ERROR("GlobalFuse AddDepthFrame PreProcDepthData failed, Frame: %d", index);
    RIR_LOG(1) << "GlobalFuse AddDepthFrame PreProcDepthData failed, Frame: " << index;
    return nullptr;
  }
  return cloud;
}

// Producer side of the frame queue, run on its own task from globalFuseAddData. A frame that reads
// as null gets no queue entry.
void SLAMManager::globalFrameLoad(bool fuseColor, std::atomic<bool>* loaderWaiting) {
  const bool markerMode = mAlignMode == ALIGN_MARK;
  for (Fusion* fusion : mFusions) {
    if (mAbort) break;
    const int slots = fusion->getDataCount();
    for (int i = 0; i < slots && !mAbort; ++i) {
      GlobalFrameElement element;
      std::shared_ptr<std::vector<RIR::Vector3>> marks;
      if (markerMode) marks = std::make_shared<std::vector<RIR::Vector3>>();
      element.cloud =
          readGlobalFrame(fusion, i, fuseColor, &element.pose, &element.seqId, marks.get());
      if (element.cloud == nullptr) continue;
      // Holds back while the queue has more than mGlobalFrameQueueMax entries, so after the push
      // it holds at most that limit plus one; loaderWaiting is raised for as long as it holds
      // back.
      while (static_cast<int>(mGlobalFrameQueue.size()) > mGlobalFrameQueueMax) {
        *loaderWaiting = true;
        Sleep(20);
      }
      *loaderWaiting = false;
      // The shared holder keeps the marks vector alive as long as the queued element; marks is the
      // raw pointer handed to AddDepthFrame. Outside marker mode both are empty.
      element.marksHolder = marks;
      element.marks = marks.get();
      element.fusion = fusion;
      element.frameIndex = i;
      mGlobalFrameQueue.push(element);
    }
  }
  // Also set after an abort, so the consumer loop can drain the queue and end.
  mFrameLoadDone = true;
}

// Consumer side. registerOnly picks the registering batch object of the low-memory run over the
// fusing one. The result is the number of accepted frames, which equals the entries now in
// mGlobalFrames.
int SLAMManager::globalFuseAddData(bool fuseColor, int progressRange, bool registerOnly) {
  // Poses are final only once every extraction has ended; the loader must not read them (or
  // frames the extraction drops) before.
  finishPoseExtraction();

  mFrameLoadDone = false;
  std::atomic<bool> loaderWaiting{false};
  mFrameLoadFuture = std::async(std::launch::async, [this, fuseColor, &loaderWaiting] {
    globalFrameLoad(fuseColor, &loaderWaiting);
  });

  // Progress runs from the value on entry, s, over progressRange against an estimated frame count
  // e. For example, mFrameId 300, interval 3, s 5 and range 45 give e = 100, and after 20 frames
  // progress is 5 + 20*45/100 = 14.
  const float s = static_cast<float>(mGlobalFuseProgress.load());
  // At least one, so fewer frames than the sampling interval still give a finite progress.
  const float e = static_cast<float>(std::max(1, mFrameId / std::max(1, mFinalSampleInterval)));
  mGlobalFrames.clear();
  mGlobalQueuePeak = 0;
  int taken = 0;
  std::vector<int> seqIds;
  const bool markerMode = mAlignMode == ALIGN_MARK;

  // Ends only when the loader is done and the queue is empty; the loop does not check mAbort
  // itself, because the loader stops on it.
  while (!mFrameLoadDone || !mGlobalFrameQueue.empty()) {
    const int waiting = static_cast<int>(mGlobalFrameQueue.size());
    if (waiting == 0) {
      Sleep(10);
      continue;
    }
    mGlobalQueuePeak = std::max(mGlobalQueuePeak, waiting);
    GlobalFrameElement element;
    mGlobalFrameQueue.wait_and_pop(element);
    // Dumped files are numbered by taken, which also counts rejected frames.
    if (mDumpInputData) {
      RIR::Parser::ExportGridPointCloud(DumpPath(mDataFolder, "_global_%06d.%s", taken, "gbg"),
                                        element.cloud);
      ModelParser::ExportMatrix(element.pose,
                                DumpPath(mDataFolder, "_global_%06d.pose", taken).c_str());
      seqIds.push_back(element.seqId);
    }
    const std::vector<RIR::Vector3>* marks = markerMode ? element.marks : nullptr;
    const int code =
        registerOnly
            ? mGlobalRegister.AddDepthFrame(element.cloud, marks, &element.pose, element.seqId)
            : mGlobalFuse.AddDepthFrame(element.cloud, marks, &element.pose, element.seqId);
    ++taken;
    if (code == 0) {
      GlobalFrameFusionInfo info;
      info.fusion = element.fusion;
      info.frameIndex = element.frameIndex;
      // The identity pose is a placeholder. The process step later overwrites it with the
      // registered transform, matched by accepted order.
      info.pose.InitIdentityTransform();
      mGlobalFrames.push_back(info);
      // The frame count is an estimate; more frames than expected must not push the value
      // past the next step's, from which it would fall back.
      if (progressRange > 0)
        mGlobalFuseProgress =
            static_cast<int>(std::min(s + progressRange, s + taken * progressRange / e));
      QN_LOG_INFO("AddDepthFrame added:%d", taken);
      if (loaderWaiting) Sleep(10);
    } else {
      // Only a rejected cloud is deleted here.
      delete element.cloud;
      LogCode("GlobalFuse AddDepthFrame failed , code:%d",
              "GlobalFuse AddDepthFrame failed , code:", code);
    }
  }
  waitThreadFinishGlobalFrameLoad(false);
  QN_LOG_INFO("|-- GlobalFuse AddDepthFrame total:%d", taken);

  // The sequence file holds the count followed by each id, all separated by spaces, e.g. "3 0 0 1
  // ".
  if (mDumpInputData && !seqIds.empty()) {
    std::string text = std::to_string(seqIds.size()) + ' ';
    for (int id : seqIds) text += std::to_string(id) + ' ';
    FileUtils::SaveByteData(FileUtils::ConcatPaths(mDataFolder, "_global_seq.txt").c_str(),
                            text.data(), static_cast<int>(text.size()));
  }
  return static_cast<int>(mGlobalFrames.size());
}

// Starts FinishInitialRegistrate on a task and polls the registered count for progress; a task
// left by an earlier call is joined first.
bool SLAMManager::globalFuseRegister(int frameCount, int progressRange) {
  if (mGlobalRegisterFuture.valid()) mGlobalRegisterFuture.wait();
  // The task may outlive this call after an abort (joined by the engine's waits or the next
  // Init), so the flag it writes must too.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  RIR::GlobalFuseDepthSeqs* batch = &mGlobalFuse;
  mGlobalRegisterFuture = std::async(std::launch::async, [batch, flag] {
    GlobalInitialRegistrateThread(batch, flag.get());
  });
  int registered = 0;
  // With frameCount 0 the loop never runs, so the progress division never sees zero. Otherwise the
  // loop ends when every frame is registered, when the task clears the flag on failure, or when
  // the task ends.
  while ((registered = mGlobalFuse.GetRegistrateCount()) < frameCount && *flag) {
    // Returns at once without joining the task; the next globalFuseInit joins it.
    if (mAbort) return false;
    RIR::PrintConsoleText(" \r InitialRegistrate: " + std::to_string(registered) + " / " +
                          std::to_string(frameCount) + "   ");
    // Woken by the task's end: a fixed second's sleep left up to a second idle after it.
    if (mGlobalRegisterFuture.wait_for(std::chrono::seconds(1)) == std::future_status::ready) break;
    // For example, range 10 with 40 of 80 frames registered gives 50 + 10*40/80 = 55; the base is
    // fixed at 50, not read from the current progress.
    if (progressRange > 0)
      mGlobalFuseProgress = static_cast<int>(50.0f + static_cast<float>(progressRange) *
                                                         registered / frameCount);
  }
  mGlobalRegisterFuture.wait();
  // Set on success and on failure alike.
  mInitialRegistrateDone = true;
  if (*flag) {
    QN_LOG_INFO("InitialRegistrate Finish %d/%d ", mGlobalFuse.GetRegistrateCount(), frameCount);
    return true;
  }
  QN_LOG_ERROR("InitialRegistrate failed");
  if (progressRange > 0) mGlobalFuseProgress = 100;
  return false;
}

bool SLAMManager::globalFuseProcess(int progressRange) {
  // Progress moves from the value on entry, s, at fixed shares of progressRange; with s 60 and
  // range 35 the checkpoints are 70, 77, 81 and 91. Engine failures set progress to 100, while an
  // abort returns false and leaves progress as it is.
  const float s = static_cast<float>(mGlobalFuseProgress.load());
  RIR::StageTimer clock;
  auto fail = [&](const char* format, int code) {
    QN_LOG_ERROR(format, code);
    if (progressRange > 0) mGlobalFuseProgress = 100;
    return false;
  };
  auto dropFinal = [&] {
    delete mFinalPointCloud;
    mFinalPointCloud = nullptr;
  };
  auto progress = [&](float share) {
    if (progressRange > 0) mGlobalFuseProgress = static_cast<int>(s + progressRange * share);
  };

  int code = mGlobalFuse.RegistrateGroupCloudList();
  if (code != 0) return fail("RegistrateGroupCloudList failed! code:%d", code);
  TimingLine("|-RegistrateGroupCloudList is done ", clock);
  if (mAbort) return false;

  std::vector<RIR::IPointCloud*> groups;
  code = mGlobalFuse.GetGroupCloudList(groups, false);
  if (!takeGroupClouds(code, groups, clock)) return false;
  progress(0.3f);

  QN_LOG_INFO("|-GlobalRegistrate start");
  QN_LOG_INFO("|--|-- ThreadCount: %d", RIR::GetThreadCount());
  code = mGlobalFuse.GlobalRegistrate();
  if (code != 0) return fail("|-GlobalRegistrate failed ! code:%d", code);
  TimingLine("|-GlobalRegistrate is done ", clock);
  if (mAbort) return false;
  progress(0.5f);

  if (mNonrigidGlobalReg > 0) {
    QN_LOG_INFO("|-GlobalNonRigidRegistrate start... ");
    code = mGlobalFuse.GlobalNonRigidRegistrate(mNonrigidGlobalReg);
    if (code != 0) return fail("|-GlobalNonRigidRegistrate failed ! code:%d", code);
    TimingLine("|-GlobalNonRigidRegistrate is done ", clock);
  }
  progress(0.6f);
  if (mAbort) return false;

  QN_LOG_INFO("|-FuseSeqs start... ");
  code = mGlobalFuse.FuseSeqs();
  if (code != 0) return fail("|-FuseSeqs failed ! code:%d", code);
  TimingLine("|-FuseSeqs is done ", clock);
  if (mAbort) return false;

  // The old final cloud is deleted before the fused cloud from the batch takes its place.
  delete mFinalPointCloud;
  mFinalPointCloud = mGlobalFuse.GetFusedCloud(true);

  const bool firstFromCache = !mFusions.empty() && mFusions.front()->isLoadedFromCache();
  // mOriginModel is merged in unless the first fusion was loaded from cache; a failed merge
  // discards the whole result.
  if (mOriginModel != nullptr && !firstFromCache) {
    auto* merged = new RIR::PointCloud();
    if (!RIRWrapper::Merge2PointCloud(mFinalPointCloud, mOriginModel, merged)) {
      delete merged;
      dropFinal();
      return false;
    }
    delete mFinalPointCloud;
    mFinalPointCloud = merged;
  }
  if (mAbort) {
    dropFinal();
    return false;
  }

  std::vector<RIR::Matrix4x4> transforms;
  mGlobalFuse.GetTransformList(transforms);
  // Transforms are copied onto mGlobalFrames in accepted order; when the two counts differ, only
  // the shorter length is copied.
  const size_t n = std::min(transforms.size(), mGlobalFrames.size());
  for (size_t k = 0; k < n; ++k) mGlobalFrames[k].pose = transforms[k];
  mGlobalFuse.Clear();
  if (mAbort) {
    dropFinal();
    return false;
  }

  // Set before outlier removal, which can still discard the cloud.
  mResultUpdated = true;
  Sleep(1);
  progress(0.9f);

  return removeFinalOutliers(progressRange, clock);
}

int SLAMManager::getGlobalFuesProgress() { return mGlobalFuseProgress; }

void SLAMManager::setGlobalFuseProgress(int percent) { mGlobalFuseProgress = percent; }

Fusion* SLAMManager::getFusion(unsigned index) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // An index out of range gives null.
  return index < mFusions.size() ? mFusions[index] : nullptr;
}

void SLAMManager::abort() { abortGlobalRegistrate(); }

}  // namespace QN
