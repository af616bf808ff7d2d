/*
 * Runs depth frames through a three-stage pipeline and exposes what it produces. Stage 0 aligns
 * each frame, stage 1 fuses aligned frames into fragments, and stage 2 merges those fragments.
 * Callers push clouds with AddDepthFrame, which samples each one and queues it as a
 * reference-counted Frame for stage 0. Finish drains the stages and ForceStop aborts them. Both
 * use the shared mState, which goes from 0 to 1 to 2. The accessors copy results out under one
 * mutex per output. The RegistrateDepthSeqs facade checks its arguments and forwards every call to
 * one heap-allocated implementation.
 */
#include "geometry/depthseq/RegistrateDepthSeqs.h"

#include <algorithm>
#include <chrono>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "geometry/cloud/SampleGrid.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/depthseq/detail/RegistrateDepthSeqsImpl.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloudUtil.h"

namespace RIR {

namespace {

void LogNotInitialised() { RIR_LOG(1) << "RegistrateDepthSeqs is not initialised"; }

}  // namespace

// The function-local static is created once, in a thread-safe way, and is shared by every pipeline
// in the process, so its totals add up across instances.
DepthSeqProfiler& GetDepthSeqProfiler() {
  static DepthSeqProfiler profiler;
  return profiler;
}

void DepthSeqProfiler::Add(std::atomic<double>& acc, double seconds) {
  // std::atomic<double> has no fetch_add before C++20, so the sum is built with a compare-exchange
  // loop. On failure, compare_exchange_weak reloads old with the current value, and the next try
  // adds seconds to that value, so no concurrent addition is lost.
  double old = acc.load(std::memory_order_relaxed);
  while (!acc.compare_exchange_weak(old, old + seconds, std::memory_order_relaxed)) {
  }
}

// ---------------------------------------------------------------- frames

std::mutex Frame::mFrameMutex;

// A Frame owns its cloud and its optional initial transform. It must only be destroyed through
// ReleaseFrame once its count runs out.
Frame::~Frame() {
  delete mPointCloud;
  delete mInitialTransform;
}

void RetainFrame(Frame* frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(Frame::mFrameMutex);
  // All count changes happen under the one class-wide mutex, so a retain can never slip in between
  // another thread's decrement and its delete.
  frame->mRefCount.fetch_add(1);
}

void ReleaseFrame(Frame* frame) {
  if (!frame) return;
  int before;
  {
    std::lock_guard<std::mutex> lock(Frame::mFrameMutex);
    // fetch_sub returns the count from before the decrement. A frame held once has before == 1 and
    // is deleted here, outside the lock, because no other holder remains.
    before = frame->mRefCount.fetch_sub(1);
  }
  if (before < 2) delete frame;
}

// ---------------------------------------------------------------- stage tasks

namespace {

// The stage workers belong to this pipeline's own pool and run nothing else. A mild step: the
// stages also compete with other processes, and a starved fusion stage would hold stage 0 back
// through its back-pressure.
void LowerThreadPriority() {
#ifdef __linux__
  const int kNiceStep = 5;
  // On Linux, nice values apply per thread. Passing the kernel thread id lowers only this stage
  // worker, not the whole process.
  id_t self = static_cast<id_t>(syscall(SYS_gettid));
  // getpriority can legitimately return -1, so errno is cleared first and is the only sign of
  // failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, self);
  // Nice values stop at 19. For example, a worker at nice 0 moves to 5, and one at 17 moves to 19,
  // not 22.
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(nice + kNiceStep, 19));
#endif
}

}  // namespace

int DepthProcessor::Run() {
  // A processor with no owner does no work, and it also never calls StageEnded.
  if (!mOwner) return 0;
  // The live view waits for stage 0's raw results: fusion and optimisation take the cores only
  // when registration leaves them (their operations' workers inherit the priority).
  if (mStage != 0) LowerThreadPriority();
  int result = 0;
  try {
    // The stage number picks the loop: 0 aligns frames, 1 fuses frames into the current fragment,
    // and any other value merges fragments.
    if (mStage == 0) {
      result = mOwner->AlignFrame();
    } else if (mStage == 1) {
      result = mOwner->FuseFrame2Fragment();
    } else {
      result = mOwner->FuseFragments();
    }
  } catch (...) {
    // A stage that dies must still let the stages behind it drain and end.
    RIR_LOG(1) << "DepthProcessor: stage " << mStage << " ended by an exception";
    // Setting the done flags by hand stands in for the normal end of stage 0 or stage 1. This way,
    // AddDepthFrame's back-pressure loop and the later stages see that no more output is coming.
    if (mStage == 0) mOwner->mAlignDone = true;
    if (mStage == 1) {
      mOwner->mFuseFailed = true;
      mOwner->mFuseDone = true;
    }
    result = -3;
  }
  // StageEnded runs on both the normal path and the exception path. Finish and ForceStop wait for
  // mRunningStages to reach zero, so skipping it would hang them.
  mOwner->StageEnded();
  return result;
}

void RegistrateDepthSeqsImpl::StageEnded() {
  {
    std::lock_guard<std::mutex> lock(mStageMutex);
    // The decrement and the notify happen under mStageMutex, so a waiter checking its predicate
    // cannot miss the last stage ending.
    --mRunningStages;
    mStageCondition.notify_all();
  }
  // A waiter for raw results that will never come learns that stage 0 has ended.
  std::lock_guard<std::mutex> lock(mRawRegMutex);
  mRawRegCondition.notify_all();
}

// ---------------------------------------------------------------- construction

RegistrateDepthSeqsImpl::RegistrateDepthSeqsImpl(
    const Vector3& origin, double targetInterval, int maxFragmentSize, int maxGroupSize,
    double minOverlapRatio, double maxOverlapNormalAngle, double maxOverlapDensityScale,
    double maxRegDensityScale, double credibleRatio, bool fuseColor, double previewInterval,
    int maxFps, int breakPointTryCount, RegistrateDepthSeqs::OptimiseType optimiseType,
    int maxSeqCount, bool needFragment, const DepthSeqHooks& hooks)
    : mHooks(hooks),
      mFramePeriod(1.0 / maxFps),
      mTargetInterval(targetInterval),
      mFuseColor(fuseColor),
      mMaxFragmentSize(maxFragmentSize),
      mMaxGroupSize(maxGroupSize),
      mCredibleRatio(credibleRatio),
      mNeedFragment(needFragment),
      mOptimiseType(optimiseType),
      mMaxSeqCount(maxSeqCount) {
  // The raw, reference and correction transforms start as identity, so the first frame is placed
  // in the frame of the given origin.
  mRefRawTransform.InitIdentityTransform();
  mLastRawTransform.InitIdentityTransform();
  mCorrection.InitIdentityTransform();
  mReferenceFrame.Init(minOverlapRatio, maxOverlapNormalAngle, maxOverlapDensityScale,
                       maxRegDensityScale, breakPointTryCount, &mHooks);

  mFragment.mMaxFrameCount = maxFragmentSize;
  mFragment.mInterval = targetInterval;
  mFragment.mOrigin = origin;
  mFragment.mFuseColor = fuseColor;
  mFragment.ReStart();

  // The preview is enabled only by an interval above REAL_TOL. Otherwise mPreview stays null and
  // both GetPreview variants return early.
  if (previewInterval > REAL_TOL) {
    mPreviewOn = true;
    mPreviewFuse.Init(previewInterval, origin, true, fuseColor);
    mPreview = new PointCloud(true, true, false);
    mPreviewGroupList.push_back(new PointCloud(true, fuseColor, false));
  }

  // Three workers are requested, one per stage, and stageThreadCount may lower that. Any result
  // other than exactly 3 leaves mStagesStarted false, and the facade's Init then discards the
  // object.
  int asked = std::min(3, mHooks.stageThreadCount);
  int started = mThreadPool.Init(asked);
  if (started != 3) {
    RIR_LOG(1) << "RegistrateDepthSeqsImpl failed to init threadpool, initThreadCount="
               << started;
    return;
  }
  mRunningStages = 3;
  for (int stage = 0; stage < 3; ++stage) {
    if (mThreadPool.InsertTask(new DepthProcessor(this, stage)) != 0) {
      // Cannot happen with running workers; end whatever started.
      std::lock_guard<std::mutex> lock(mStageMutex);
      // Only stages 0 through stage-1 were queued. For example, a failure at stage 1 removes the 2
      // stages that never started, and the abort ends the one that did.
      mRunningStages -= 3 - stage;
      mStop = true;
      mAbort.AbortCommand();
      return;
    }
  }
  mStagesStarted = true;
}

RegistrateDepthSeqsImpl::~RegistrateDepthSeqsImpl() {
  // ForceStop must come first: every stage must have ended before the lists the stages use are
  // freed.
  ForceStop();
  // Every stage loop has ended here; queued frames are released through their counts, so a
  // frame that is also the reference frame survives until the reference lets it go.
  for (Frame* frame : mRawFrameList) ReleaseFrame(frame);
  mRawFrameList.clear();
  for (auto& item : mAlignedFrameList) ReleaseFrame(item.second);
  mAlignedFrameList.clear();
  for (IPointCloud* cloud : mFragmentList) delete cloud;
  mFragmentList.clear();
  delete mPreview;
  mPreview = nullptr;
  for (PointCloud* cloud : mPreviewGroupList) delete cloud;
  mPreviewGroupList.clear();
  for (IPointCloud* cloud : mFragments) delete cloud;
  mFragments.clear();
  // mReferenceFrame releases its frame, mFragment deletes its fusers, and the pool joins its
  // idle workers, as members.
}

void RegistrateDepthSeqsImpl::ForceStop() {
  int expected = 0;
  // mState is 0 while running, 1 while stopping and 2 once stopped. Only the thread that wins the
  // 0 to 1 exchange drives the stop; Finish uses the same exchange.
  if (mState.compare_exchange_strong(expected, 1)) {
    // Nobody is finishing: stop the stages without draining.
    mFinishing = true;
    mStop = true;
    mAbort.AbortCommand();
    mRawFrameCondition.notify_all();
    std::unique_lock<std::mutex> lock(mStageMutex);
    mStageCondition.wait(lock, [this] { return mRunningStages <= 0; });
    lock.unlock();
    mState = 2;
    return;
  }
  // When expected is 2, the pipeline has already stopped and there is nothing left to do.
  if (expected != 1) return;

  // Finish runs on another thread.
  RIR_LOG(1) << "Warning: ForceStop: Register is already stopping!!! " << this;
  mStop = true;
  mAbort.AbortCommand();
  mRawFrameCondition.notify_all();
  double start = Profiler::GetTime();
  bool gaveUp = false;
  // Finish sets mState to 2 as its very last action. Polling the state, rather than the stage
  // count, also waits for Finish's profiler logging to end.
  while (mState.load() != 2) {
    if (Profiler::GetTime() - start > mHooks.forceStopGiveUpSeconds) {
      RIR_LOG(1) << "Warning: ForceStop: break at endless loop!!!";
      gaveUp = true;
      break;
    }
    SleepThread(mHooks.forceStopPollSeconds);
  }
  RIR_LOG(1) << "Warning: ForceStop: Wait to stopped time " << Profiler::GetTime() - start << " "
             << this;
  if (!gaveUp) return;
  // Freeing anything while a stage or Finish still runs would be a use after free: keep
  // waiting, and say so at every further give-up interval.
  double step = std::max(mHooks.forceStopGiveUpSeconds, 0.001);
  {
    std::unique_lock<std::mutex> lock(mStageMutex);
    while (!mStageCondition.wait_for(lock, std::chrono::duration<double>(step),
                                     [this] { return mRunningStages <= 0; })) {
      RIR_LOG(1) << "Warning: ForceStop: stages still running after "
                 << Profiler::GetTime() - start << " s " << this;
    }
  }
  while (mState.load() != 2) SleepThread(0.001);
  RIR_LOG(1) << "Warning: ForceStop: stopped after " << Profiler::GetTime() - start << " s "
             << this;
}

// ---------------------------------------------------------------- input path

Frame* RegistrateDepthSeqsImpl::FeatureSampling(PointCloud* cloud, int frameId,
                                                const RegistrateDepthSeqs::DepthParm* parm) {
  Frame* frame = new Frame();
  frame->mPointCloud = cloud;
  // The initial transform and the marks are copied, so the frame does not depend on the caller's
  // DepthParm after the call.
  if (parm && parm->initialTransform) frame->mInitialTransform = new Matrix4x4(*parm->initialTransform);
  if (parm && parm->marks) frame->mMarks = *parm->marks;
  frame->mTime = Profiler::GetTime();
  // -1 marks a frame with no stream time supplied.
  frame->mStreamTime = parm && parm->streamSeconds ? *parm->streamSeconds : -1;
  frame->mFrameId = frameId;

  // A non-empty caller sample list is used as is, and no sampling is done. This is also the only
  // path that keeps the cloud when it is null.
  if (parm && parm->sampleIndexList && !parm->sampleIndexList->empty()) {
    frame->mSampleIndexList = *parm->sampleIndexList;
  } else {
    int result;
    if (!cloud) {
      RIR_LOG(1) << "FeatureSampling: mPointCloud == NULL";
      result = -2;
    } else {
      int n = cloud->GetPointCount();
      // About 1% of the points are sampled, never fewer than 1024, and never more than the cloud
      // holds. For example, 500 points give 500 samples, 50000 give 1024, and 307200 give 3072.
      int sampleCount = std::min(n, std::max(1024, n / 100));
      try {
        if (cloud->HasGridTopology()) {
          std::vector<std::pair<int, int>> cells;
          result = SampleGrid::GeometrySample(cloud, sampleCount, 0.1, &cells,
                                              &frame->mPlaneRatio);
          // Grid sampling counts only if it returned exactly the requested number of cells. Each
          // cell must also map to a real point id, or the whole sampling fails with -3.
          if (result == 0 && static_cast<int>(cells.size()) != sampleCount) result = -3;
          if (result == 0) {
            frame->mSampleIndexList.resize(sampleCount);
            for (int i = 0; i < sampleCount; ++i) {
              frame->mSampleIndexList[i] = cloud->GetGridPointId(cells[i].first, cells[i].second);
              if (frame->mSampleIndexList[i] < 0) result = -3;
            }
          }
        } else {
          result = FastGeometrySample(cloud, sampleCount, frame->mSampleIndexList, 200, 0.1, 9,
                                      false, SAMPLE_QUALITY_NORMAL, &frame->mPlaneRatio);
        }
      } catch (const std::exception&) {
        result = -3;
      }
    }
    // A failed sampling still returns a frame, so the frame id stays used. Only the cloud is
    // dropped, which leaves a frame that carries no points.
    if (result != 0) {
      delete frame->mPointCloud;
      frame->mPointCloud = nullptr;
      RIR_LOG(1) << "PreprocessFrame: frame " << frameId << " FeatureSampling failed " << result;
    }
  }
  // A caller-supplied plane ratio overrides the value computed by sampling.
  if (parm && parm->planeRatio) frame->mPlaneRatio = *parm->planeRatio;
  return frame;
}

int RegistrateDepthSeqsImpl::AddDepthFrame(PointCloud* pointCloud,
                                           const RegistrateDepthSeqs::DepthParm* parm) {
  // After the sequence is filled, and after the stages were told to end, a frame would never
  // be handled: it takes no index.
  if (mSeqFilled || mFinishing) {
    // The cloud is owned from here on, so a frame that is turned away is freed, and the call still
    // reports 0.
    delete pointCloud;
    return 0;
  }
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double start = Profiler::GetTime();
  // Missing depth pixels arrive as NaN points, and failed fits as zero normals; as the
  // reference of the next frames they would break tracking. The frame goes on without them
  // (the caller's samples follow the new ids), and a frame left empty is abandoned.
  RegistrateDepthSeqs::DepthParm usableParm;
  std::vector<int> usableSamples;
  if (pointCloud) {
    std::vector<int> bad;
    FindUnusablePoints(pointCloud, true, bad);
    if (!bad.empty()) {
      const int n = pointCloud->GetPointCount();
      RIR_LOG(1) << "RegistrateDepthSeqs::AddDepthFrame: frame " << mNextFrameId
                 << " dropped unusable points " << bad.size() << " / " << n;
      std::vector<int> oldIds;
      DeletePointCloudElements(pointCloud, bad, &oldIds);
      if (parm && parm->sampleIndexList && !parm->sampleIndexList->empty()) {
        std::vector<int> newIds(n, -1);
        // oldIds[k] is read as the old id of the point now at index k. For example, with 5 points
        // and points 1 and 3 dropped, newIds becomes [0,-1,1,-1,2], so samples {0,1,4} become
        // {0,2}.
        for (size_t k = 0; k < oldIds.size(); ++k) newIds[oldIds[k]] = static_cast<int>(k);
        for (int id : *parm->sampleIndexList) {
          // Ids outside the old range are passed through unchanged. Only in-range samples that
          // point at a dropped point are removed.
          if (id < 0 || id >= n) {
            usableSamples.push_back(id);
          } else if (newIds[id] >= 0) {
            usableSamples.push_back(newIds[id]);
          }
        }
        // The caller's DepthParm is left untouched. A local copy points at the remapped list
        // instead.
        usableParm = *parm;
        usableParm.sampleIndexList = &usableSamples;
        parm = &usableParm;
      }
      if (pointCloud->GetPointCount() == 0) {
        delete pointCloud;
        pointCloud = nullptr;
      }
    }
  }
  Frame* frame = FeatureSampling(pointCloud, mNextFrameId, parm);
  // This retain is the raw list's hold on the frame, which the destructor gives back for frames
  // that are still queued.
  RetainFrame(frame);
  // Ids are handed out in call order, one per accepted call, including frames whose sampling
  // failed or whose cloud was empty.
  ++mNextFrameId;
  DepthSeqProfiler::Add(prof.gAddDepthFrame, Profiler::GetTime() - start);

  int n;
  {
    std::lock_guard<std::mutex> lock(mRawFrameMutex);
    mRawFrameList.push_back(frame);
    n = static_cast<int>(mRawFrameList.size());
    mRawFrameCount = n;
  }
  mRawFrameCondition.notify_one();
  // The queue must grow past 20 frames to start throttling, and then throttling lasts until it is
  // back to 10. For example, 21 queued frames at maxFps 30 sleep 21/30 = 0.7 s before the count is
  // checked again.
  if (n > 20) {
    // Stage 0 falls behind: hold the caller back in whole frame periods. A stage that has
    // ended never takes frames again, so stopping ends the wait too.
    while (n > 10 && !mStop && !mAlignDone) {
      double sleep = n * mFramePeriod;
      SleepThread(sleep);
      DepthSeqProfiler::Add(prof.gSleepRawFrame, sleep);
      RIR_LOG(1) << "  AddDepthFrame:: Sleep... curRawFrameCount=" << n << " / " << 10
                 << " sleep " << sleep << " / " << prof.gSleepRawFrame.load();
      std::lock_guard<std::mutex> lock(mRawFrameMutex);
      n = static_cast<int>(mRawFrameList.size());
    }
  }
  return 0;
}

// ---------------------------------------------------------------- Finish

int RegistrateDepthSeqsImpl::Finish() {
  // Only a pipeline still in state 0 can be finished. A stop in progress, or one already done,
  // makes the call a no-op that returns 0.
  if (mState.load() != 0) return 0;
  if (mFinishing) {
    RIR_LOG(1) << "RegistrateDepthSeqs::Finish: it is already finished";
    return 0;
  }
  int expected = 0;
  if (!mState.compare_exchange_strong(expected, 1)) return 0;
  // mFinishing, without mStop, tells the stages to handle every queued frame and then end. The
  // wake-up rouses a stage 0 that is waiting for frames.
  mFinishing = true;
  mRawFrameCondition.notify_all();
  {
    std::unique_lock<std::mutex> lock(mStageMutex);
    mStageCondition.wait(lock, [this] { return mRunningStages <= 0; });
  }
  if (gLogStat) {
    DepthSeqProfiler& p = GetDepthSeqProfiler();
    int regCount;
    size_t regSize;
    {
      // The count and the list size are read together under their mutex, so the logged pair comes
      // from one moment.
      std::lock_guard<std::mutex> lock(mRegFrameMutex);
      regCount = mRegFrameCount;
      regSize = mRegFrameTransforms.size();
    }
    RIR_LOG(1) << "++++++++++++++++++++++++++++++ Profiler ++++++++++++++++++++++++++++++ "
               << this;
    RIR_LOG(1) << "gAddDepthFrame=" << p.gAddDepthFrame.load()
               << " gSleepRawFrame=" << p.gSleepRawFrame.load();
    RIR_LOG(1) << "gRegistrateFrame=" << p.gRegistrateFrame.load()
               << " gRegDensity=" << p.gRegDensity.load() << " gRefFrame=" << p.gRefFrame.load()
               << " gSleepAlignFrame=" << p.gSleepAlignFrame.load()
               << " gAlignFrameThead=" << p.gAlignFrameThead.load();
    RIR_LOG(1) << "gAddFrame=" << p.gAddFrame.load()
               << " gExtractPointCloud=" << p.gExtractPointCloud.load()
               << " gSleepFragment=" << p.gSleepFragment.load()
               << " gFuseFrameThread=" << p.gFuseFrameThread.load();
    RIR_LOG(1) << "gGlobalRegistrate=" << p.gGlobalRegistrate.load()
               << " gMergeFragmentThread=" << p.gMergeFragmentThread.load();
    RIR_LOG(1) << "gPreview=" << p.gPreview.load();
    RIR_LOG(1) << "gAppend=" << p.gAppendPointCloudTime.load();
    RIR_LOG(1) << std::string(70, '+');
    RIR_LOG(1) << "regsize " << regCount << " / " << regSize;
  }
  // Only a failed fusion stage changes the result. An alignment failure still returns 0.
  int result = mFuseFailed ? -3 : 0;
  // Last action: a force stop waiting on another thread may free the object from here on.
  mState = 2;
  return result;
}

// ---------------------------------------------------------------- accessors

PointCloud* RegistrateDepthSeqsImpl::GetPreview() {
  if (!mPreviewOn) return nullptr;
  std::lock_guard<std::mutex> lock(mPreviewMutex);
  // The copy is taken under mPreviewMutex, so the caller gets a consistent snapshot it owns, while
  // fusion keeps writing to mPreview.
  return CopyPointCloud(mPreview);
}

bool RegistrateDepthSeqsImpl::GetPreview(PointCloud* previewCloud) {
  if (!previewCloud) {
    RIR_LOG(1) << "RegistrateDepthSeqs: previewCloud is NULL";
    return false;
  }
  if (!mPreviewOn) return false;
  std::lock_guard<std::mutex> lock(mPreviewMutex);
  // Colours are copied only when the pipeline fuses colour. Either way, the caller's cloud is
  // re-initialised from the preview's lists.
  if (mFuseColor) {
    previewCloud->Init(mPreview->GetCoordList(), &mPreview->GetNormalList(),
                       &mPreview->GetColorList(), nullptr, nullptr, 0, 0);
  } else {
    previewCloud->Init(mPreview->GetCoordList(), &mPreview->GetNormalList(), nullptr, nullptr,
                       nullptr, 0, 0);
  }
  return true;
}

int RegistrateDepthSeqsImpl::GetRawRegFrameCount() {
  std::lock_guard<std::mutex> lock(mRawRegMutex);
  return static_cast<int>(mRawRegFrameTransforms.size());
}

bool RegistrateDepthSeqsImpl::GetRawRegFrameInfo(int index, Matrix4x4* transform, int* seqId) {
  std::lock_guard<std::mutex> lock(mRawRegMutex);
  // Casting to unsigned turns a negative index into a huge value, so one comparison rejects both
  // negative and too-large indices.
  if (static_cast<unsigned>(index) >= mRawRegFrameTransforms.size()) return false;
  if (transform) *transform = mRawRegFrameTransforms[index];
  if (seqId) *seqId = mRawRegSeqIds[index];
  return true;
}

bool RegistrateDepthSeqsImpl::WaitRawRegFrames(int count) {
  std::unique_lock<std::mutex> lock(mRawRegMutex);
  for (;;) {
    if (static_cast<int>(mRawRegFrameTransforms.size()) >= count) return true;
    // It returns false as soon as stage 0 has ended or a stop was asked for and the count is still
    // short, since no more raw results will come.
    if (mAlignDone || mStop) return false;
    // The flags are set outside this lock: the timeout bounds a missed wake-up.
    mRawRegCondition.wait_for(lock, std::chrono::milliseconds(5));
  }
}

int RegistrateDepthSeqsImpl::GetRegFrameCount() {
  std::lock_guard<std::mutex> lock(mRegFrameMutex);
  return mRegFrameCount;
}

bool RegistrateDepthSeqsImpl::GetRegFrameInfo(int index, Matrix4x4* transform, int* seqId) {
  {
    std::lock_guard<std::mutex> lock(mRegFrameMutex);
    // Only the first mRegFrameCount entries are readable. The transform list may hold more than
    // that, as Finish's "regsize" log shows.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(mRegFrameCount)) return false;
    if (transform) *transform = mRegFrameTransforms[index];
  }
  std::lock_guard<std::mutex> lock(mRawRegMutex);
  // The sequence id is read from the raw list under the raw mutex, by the same index as the
  // optimised transform.
  if (seqId) *seqId = mRawRegSeqIds[index];
  return true;
}

int RegistrateDepthSeqsImpl::GetFragmentCount() {
  std::lock_guard<std::mutex> lock(mFragmentOutMutex);
  return static_cast<int>(mFragments.size());
}

bool RegistrateDepthSeqsImpl::GetFragmentInfo(int index, std::pair<int, int>* range) {
  std::lock_guard<std::mutex> lock(mFragmentOutMutex);
  if (static_cast<unsigned>(index) >= mFragmentInfos.size()) return false;
  if (range) *range = mFragmentInfos[index];
  return true;
}

PointCloud* RegistrateDepthSeqsImpl::GetFragment(int index, bool take) {
  std::lock_guard<std::mutex> lock(mFragmentOutMutex);
  if (static_cast<unsigned>(index) >= mFragments.size()) return nullptr;
  // The stored pointer is cast to PointCloud, so each entry in mFragments must really be a
  // PointCloud.
  PointCloud* cloud = static_cast<PointCloud*>(mFragments[index]);
  if (take) {
    // With take set, the caller gets ownership and the slot is set to null. The count is
    // unchanged, and later calls for this index return nullptr.
    mFragments[index] = nullptr;
    return cloud;
  }
  // Without take, the caller gets its own copy with normals, and with colours only when the
  // pipeline fuses colour.
  return cloud ? cloud->GetCopy(true, mFuseColor, false) : nullptr;
}

int RegistrateDepthSeqsImpl::GetOptimisedFragmentCount() {
  std::lock_guard<std::mutex> lock(mFragmentOutMutex);
  return static_cast<int>(mOptimisedFragmentTransforms.size());
}

bool RegistrateDepthSeqsImpl::GetOptimisedFragmentTransform(int index, Matrix4x4* transform) {
  std::lock_guard<std::mutex> lock(mFragmentOutMutex);
  if (static_cast<unsigned>(index) >= mOptimisedFragmentTransforms.size()) return false;
  if (transform) *transform = mOptimisedFragmentTransforms[index];
  return true;
}

// ---------------------------------------------------------------- facade

RegistrateDepthSeqs::RegistrateDepthSeqs() : mpImpl(nullptr) {}

RegistrateDepthSeqs::RegistrateDepthSeqs(std::shared_ptr<const DepthSeqHooks> hooks)
    : mpImpl(nullptr), mpHooks(std::move(hooks)) {}

RegistrateDepthSeqs::~RegistrateDepthSeqs() { Clear(); }

void RegistrateDepthSeqs::Clear() {
  // Deleting the implementation runs ForceStop, so Clear blocks until every stage has ended.
  delete mpImpl;
  mpImpl = nullptr;
}

int RegistrateDepthSeqs::Init(const Vector3& origin, double targetInterval, int maxFragmentSize,
                              int maxGroupSize, double minOverlapRatio,
                              double maxOverlapNormalAngle, double maxOverlapDensityScale,
                              double maxRegDensityScale, double credibleRatio, bool fuseColor,
                              double previewInterval, int maxFps, int breakPointTryCount,
                              OptimiseType optimiseType, int maxSeqCount, bool needFragment) {
  // Argument checks fail with -2 before anything is built. A pipeline created earlier stays in
  // place and keeps running.
  if (targetInterval < REAL_TOL) {
    RIR_LOG(1) << "RegistrateDepthSeqs::Init targetInterval is too small " << targetInterval;
    return -2;
  }
  if (maxFragmentSize < 1 || maxGroupSize < 1) {
    RIR_LOG(1) << "RegistrateDepthSeqs::Init maxFragmentSize < 1 || maxGroupSize < 1, "
               << maxFragmentSize << " " << maxGroupSize;
    return -2;
  }
  // Written so that NaN fails the checks too.
  bool valid = minOverlapRatio >= 0 && maxOverlapNormalAngle >= REAL_TOL &&
               maxRegDensityScale >= REAL_TOL && maxOverlapDensityScale >= REAL_TOL &&
               maxOverlapNormalAngle <= 90 * ONE_RADIAN && maxSeqCount >= 1 &&
               breakPointTryCount >= 0 && maxFps >= 1 && credibleRatio <= 1 &&
               credibleRatio >= REAL_TOL;
  if (!valid) {
    RIR_LOG(1) << "RegistrateDepthSeqs::Init some input paramter is invalid, please have a "
                  "check, minOverlapRatio="
               << minOverlapRatio << ", maxOverlapNormalAngle=" << maxOverlapNormalAngle
               << ", maxOverlapDensityScale=" << maxOverlapDensityScale
               << ", maxRegDensityScale=" << maxRegDensityScale
               << ", credibleRatio=" << credibleRatio << ", previewInterval=" << previewInterval
               << ", maxFps=" << maxFps << ", breakPointTryCount=" << breakPointTryCount
               << ", maxSeqCount=" << maxSeqCount;
    return -2;
  }
  RegistrateDepthSeqsImpl* impl = new RegistrateDepthSeqsImpl(
      origin, targetInterval, maxFragmentSize, maxGroupSize, minOverlapRatio,
      maxOverlapNormalAngle, maxOverlapDensityScale, maxRegDensityScale, credibleRatio,
      fuseColor, previewInterval, maxFps, breakPointTryCount, optimiseType, maxSeqCount,
      needFragment, mpHooks ? *mpHooks : DepthSeqHooks());
  // If the new pipeline did not start, the previous one is kept, and only a running replacement is
  // swapped in.
  if (!impl->IsRunning()) {
    // Without all three stages the back-pressure would never release.
    delete impl;
    return -3;
  }
  // The old pipeline is deleted, and force-stopped, before the new one takes its place.
  delete mpImpl;
  mpImpl = impl;
  return 0;
}

int RegistrateDepthSeqs::AddDepthFrame(PointCloud* pointCloud, const DepthParm* parm) {
  if (!mpImpl) {
    LogNotInitialised();
    return -3;
  }
  if (!pointCloud) {
    RIR_LOG(1) << "RegistrateDepthSeqs::AddDepthFrame: input pointCloud is NULL";
  } else if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "RegistrateDepthSeqs::AddDepthFrame: input pointCloud should have normal";
    pointCloud = nullptr;
  }
  return mpImpl->AddDepthFrame(pointCloud, parm);
}

int RegistrateDepthSeqs::Finish() {
  if (!mpImpl) {
    LogNotInitialised();
    return -3;
  }
  return mpImpl->Finish();
}

bool RegistrateDepthSeqs::IsSeqFilled() {
  if (!mpImpl) {
    LogNotInitialised();
    return false;
  }
  return mpImpl->IsSeqFilled();
}

// -1 means no pipeline exists.
int RegistrateDepthSeqs::GetSeqFilledFrame() { return mpImpl ? mpImpl->GetSeqFilledFrame() : -1; }

bool RegistrateDepthSeqs::WaitRawRegFrames(int count) {
  // Without a pipeline, only a request for zero or fewer frames counts as met.
  return mpImpl ? mpImpl->WaitRawRegFrames(count) : count <= 0;
}

PointCloud* RegistrateDepthSeqs::GetPreview() {
  if (!mpImpl) {
    LogNotInitialised();
    return nullptr;
  }
  return mpImpl->GetPreview();
}

bool RegistrateDepthSeqs::GetPreview(PointCloud* previewCloud) {
  if (!mpImpl) {
    LogNotInitialised();
    return false;
  }
  return mpImpl->GetPreview(previewCloud);
}

int RegistrateDepthSeqs::GetRawRegFrameCount() {
  return mpImpl ? mpImpl->GetRawRegFrameCount() : 0;
}

bool RegistrateDepthSeqs::GetRawRegFrameInfo(int index, Matrix4x4* transform, int* seqId) {
  return mpImpl ? mpImpl->GetRawRegFrameInfo(index, transform, seqId) : false;
}

int RegistrateDepthSeqs::GetRegFrameCount() { return mpImpl ? mpImpl->GetRegFrameCount() : 0; }

bool RegistrateDepthSeqs::GetRegFrameInfo(int index, Matrix4x4* transform, int* seqId) {
  return mpImpl ? mpImpl->GetRegFrameInfo(index, transform, seqId) : false;
}

int RegistrateDepthSeqs::GetFragmentCount() { return mpImpl ? mpImpl->GetFragmentCount() : 0; }

bool RegistrateDepthSeqs::GetFragmentInfo(int index, std::pair<int, int>* range) {
  return mpImpl ? mpImpl->GetFragmentInfo(index, range) : false;
}

PointCloud* RegistrateDepthSeqs::GetFragment(int index, bool take) {
  return mpImpl ? mpImpl->GetFragment(index, take) : nullptr;
}

int RegistrateDepthSeqs::GetOptimisedFragmentCount() {
  return mpImpl ? mpImpl->GetOptimisedFragmentCount() : 0;
}

bool RegistrateDepthSeqs::GetOptimisedFragmentTransform(int index, Matrix4x4* transform) {
  return mpImpl ? mpImpl->GetOptimisedFragmentTransform(index, transform) : false;
}

void RegistrateDepthSeqs::MakeRegistrationBlank() {
  // Without a pipeline this is silently skipped, unlike the calls above that log that the object
  // is not initialised.
  if (mpImpl) mpImpl->MakeRegistrationBlank();
}

}  // namespace RIR
