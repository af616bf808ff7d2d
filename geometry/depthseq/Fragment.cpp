/*
 * Stage 1 of the real-time pipeline: frames aligned by stage 0 are fused into the fragment under
 * construction, and each finished fragment is queued for stage 2 with its markers, group id,
 * sequence id and frame range. Fragment keeps one fuse grid for points and one at twice the
 * spacing for markers, and ReStart reinitialises both after every extraction. FuseFrame2Fragment
 * drives this: it cuts a fragment when it is full or a break frame arrives, starts a new group on
 * a break or once a group holds mMaxGroupSize fragments, and sets mFuseDone on its way out.
 */
#include <algorithm>
#include <exception>

#include "geometry/depthseq/detail/RegistrateDepthSeqsImpl.h"
#include "geometry/foundation/LogSystem.h"

namespace RIR {

// Capacity grows geometrically: the append alone reserves exactly, which copies the whole
// preview at every fragment.
int AppendGrowing(PointCloud* target, const PointCloud* other, const Matrix4x4* transform,
                  const Vector3* color) {
  // Point count after the append. Once it passes the coordinate list's capacity, room for twice
  // that many is reserved. Example: 1000 points held, 300 appended, capacity 1200 gives need 1300,
  // so 2600 are reserved and later appends up to that size do not reallocate.
  size_t need = static_cast<size_t>(target->GetPointCount()) + other->GetPointCount();
  if (need > target->GetCoordList().capacity()) target->ReservePoint(static_cast<int>(2 * need));
  return target->AppendPointCloud(other, transform, color);
}

// Fragment owns both fuse grids; ReStart creates them on first use.
Fragment::~Fragment() {
  delete mFuse;
  delete mMarkFuse;
}

// Frame ids of -1 mean the fragment holds no frame yet. Each restart gives the next fragment a new
// id, which is handed to the point grid with every frame. The marker grid uses twice the point
// spacing, and both of its flags are off.
void Fragment::ReStart() {
  mFrameCount = 0;
  mStartFrameId = -1;
  mEndFrameId = -1;
  ++mFragmentId;
  if (!mFuse) mFuse = new FusePointCloud();
  if (!mMarkFuse) mMarkFuse = new FusePointCloud();
  mFuse->Init(mInterval, mOrigin, true, mFuseColor);
  mMarkFuse->Init(2 * mInterval, mOrigin, false, false);
}

// One preview cloud per group, appended at the back. Stage 1 extends the last one, and stage 2
// replaces them by group index, so they must stay in group order.
void RegistrateDepthSeqsImpl::StartNewGroup() {
  if (!mPreviewOn) return;
  std::lock_guard<std::mutex> lock(mPreviewMutex);
  mPreviewGroupList.push_back(new PointCloud(true, mFuseColor, false));
}

// Returns 0, -3 when the point grid was never created, a nonzero code from the beforeFuse hook
// unchanged (the frame is then not fused), or the first failing fuse call's code.
int RegistrateDepthSeqsImpl::AddFrameToFragment(Frame* frame) {
  Fragment& fragment = mFragment;
  if (!fragment.mFuse) {
    RIR_LOG(1) << "Fragment::AddFrame fuse is NULL";
    return -3;
  }
  if (mHooks.beforeFuse) {
    int r = mHooks.beforeFuse(frame->mFrameId);
    if (r != 0) return r;
  }
  bool first = fragment.mFrameCount == 0;
  int result;
  // Example: with n = 1000 points and a minimum of 100, k = 100 and the ids are 0, 10, …, 990. The
  // product is taken in long long so that i * n cannot overflow int on large frames.
  if (mOptimiseType == RegistrateDepthSeqs::OPTIMISE_NONE && !mPreviewOn && !mNeedFragment) {
    // Nobody looks at the fragment clouds: a few evenly spaced points keep the ranges.
    int n = frame->mPointCloud->GetPointCount();
    int k = std::min(mMinFragmentPointCount, n);
    std::vector<int> ids(k);
    for (int i = 0; i < k; ++i) ids[i] = static_cast<int>((static_cast<long long>(i) * n) / k);
    result = fragment.mFuse->UpdateFuseFunction(frame->mPointCloud, &frame->mTransform, &ids,
                                                nullptr, fragment.mFragmentId, first);
  } else {
    result = fragment.mFuse->UpdateFuseFunction(frame->mPointCloud, &frame->mTransform, nullptr,
                                                fragment.mFragmentId, first);
  }
  if (result != 0) return result;
  // Markers go into their own grid, under fragment id 0 and never flagged as a first frame.
  if (!frame->mMarks.empty()) {
    PointCloud marks;
    marks.Init(frame->mMarks, nullptr, nullptr, nullptr, nullptr, 0, 0);
    result = fragment.mMarkFuse->UpdateFuseFunction(&marks, &frame->mTransform, nullptr, 0, false);
    if (result != 0) return result;
  }
  // The frame range is updated only after both fusions succeeded, so a failed frame never widens
  // it.
  if (fragment.mFrameCount == 0) fragment.mStartFrameId = frame->mFrameId;
  fragment.mEndFrameId = frame->mFrameId;
  ++fragment.mFrameCount;

  // Only frame 0 goes straight into the preview. Every later frame reaches it as part of its
  // fragment at extraction. Without fused colour the fixed fragment colour is used. A failed
  // append is only logged.
  if (frame->mFrameId == 0 && mPreviewOn) {
    DepthSeqProfiler& prof = GetDepthSeqProfiler();
    double start = Profiler::GetTime();
    int r;
    {
      std::lock_guard<std::mutex> lock(mPreviewMutex);
      r = AppendGrowing(mPreview, frame->mPointCloud, &frame->mTransform,
                                     mFuseColor ? nullptr : &mFragmentColor);
    }
    if (r != 0) {
      RIR_LOG(1) << "FuseFrame2Fragment:: PreviewCloud AppendPointCloud failed " << r;
    }
    double elapsed = Profiler::GetTime() - start;
    DepthSeqProfiler::Add(prof.gAppendPointCloudTime, elapsed);
    DepthSeqProfiler::Add(prof.gPreview, elapsed);
  }
  return 0;
}

// Always queues one entry per fragment and returns 0, even when extraction fails or the cloud is
// too small. The slot then holds a null cloud, so group ids and frame ranges stay aligned with the
// frames; stage 2 lets such a fragment follow a neighbour.
int RegistrateDepthSeqsImpl::ExtractFragmentPointCloud() {
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double start = Profiler::GetTime();
  Fragment& fragment = mFragment;
  PointCloud* cloud = new PointCloud();
  std::vector<Vector3> marks;
  int result;
  if (!fragment.mFuse) {
    RIR_LOG(1) << "Fragment::ExtractPointCloud fuse is NULL";
    result = -3;
  } else {
    result = fragment.mFuse->ExtractPointCloud(cloud, nullptr, nullptr, mCredibleRatio);
    // Markers are extracted only when the marker grid holds anything, and with ratio 1.0 rather
    // than mCredibleRatio.
    if (result == 0 && fragment.mMarkFuse && fragment.mMarkFuse->GetCloudCount() > 0) {
      PointCloud markCloud;
      result = fragment.mMarkFuse->ExtractPointCloud(&markCloud, nullptr, nullptr, 1.0);
      if (result == 0) {
        marks.resize(markCloud.GetPointCount());
        for (int i = 0; i < markCloud.GetPointCount(); ++i) marks[i] = markCloud.GetPointCoord(i);
      }
    }
  }
  if (result != 0) {
    RIR_LOG(1) << "ExtractFragmentPointCloud: Fragment ExtractPointCloud failed " << result;
    delete cloud;
    cloud = nullptr;
  } else if (cloud->GetPointCount() < mMinFragmentPointCount) {
    RIR_LOG(1) << "ExtractFragmentPointCloud: Fragment has small point size "
               << cloud->GetPointCount() << " / " << 10;
    delete cloud;
    cloud = nullptr;
  }
  DepthSeqProfiler::Add(prof.gExtractPointCloud, Profiler::GetTime() - start);

  // Inclusive first and last frame ids of the fragment; both stay -1 for a fragment that received
  // no frame.
  std::pair<int, int> range(fragment.mStartFrameId, fragment.mEndFrameId);
  int n;
  {
    std::lock_guard<std::mutex> lock(mFragmentListMutex);
    mFragmentList.push_back(cloud);
    mFragmentMarkList.push_back(marks);
    mFragmentGroupIdList.push_back(mGroupId);
    // The sequence id lets stage 2 tell whether the next group continues the same sequence, in
    // which case the group's last fragment is shared with it.
    mFragmentSeqIdList.push_back(mSeqCount.load());
    mFragmentRangeList.push_back(range);
    ++mGroupFragmentCount;
    n = static_cast<int>(mFragmentList.size());
  }
  if (mNeedFragment) {
    std::lock_guard<std::mutex> lock(mFragmentOutMutex);
    // The caller gets its own copy, because the queued cloud is deleted by stage 2 once it is
    // final.
    mFragments.push_back(cloud ? cloud->GetCopy(true, mFuseColor, false) : nullptr);
    mFragmentInfos.push_back(range);
  }
  // Back-pressure: past twice the group size, this stage sleeps one fragment's worth of frame time
  // per step until stage 2 has brought the queue down to mMaxGroupSize + 1, or a stop arrives.
  // Example: with a group size of 4 it waits at 9 queued fragments, until 5 remain.
  if (n > 2 * mMaxGroupSize && n > mMaxGroupSize + 1 && !mStop) {
    while (n > mMaxGroupSize + 1) {
      double sleep = mMaxFragmentSize * mFramePeriod;
      SleepThread(sleep);
      DepthSeqProfiler::Add(prof.gSleepFragment, sleep);
      {
        std::lock_guard<std::mutex> lock(mFragmentListMutex);
        n = static_cast<int>(mFragmentList.size());
      }
      if (mStop) break;
    }
  }
  // The queue owns the cloud; stage 2 frees it only after this stage's last read below, as it
  // never takes a fragment before the next group has started or this stage has ended.
  if (cloud && mPreviewOn) {
    double previewStart = Profiler::GetTime();
    // A copy of the correction taken under its own lock, so that stage 2 cannot change it halfway
    // through the appends. The group's preview gets the cloud unplaced, and stage 2 applies the
    // correction when it rebuilds the preview.
    Matrix4x4 correction;
    {
      std::lock_guard<std::mutex> lock(mCorrectionMutex);
      correction = mCorrection;
    }
    double appendStart = Profiler::GetTime();
    int r1, r2;
    {
      std::lock_guard<std::mutex> lock(mPreviewMutex);
      r1 = AppendGrowing(mPreview, cloud, &correction, mFuseColor ? nullptr : &mFragmentColor);
      r2 = mPreviewGroupList.back() ? AppendGrowing(mPreviewGroupList.back(), cloud, nullptr, nullptr) : 0;
    }
    if (r1 != 0) {
      RIR_LOG(1) << "FuseFrame2Fragment:: PreviewCloud AppendPointCloud failed " << r1;
    }
    if (r2 != 0) {
      RIR_LOG(1) << "FuseFrame2Fragment:: PreviewCloud AppendPointCloud failed " << r2;
    }
    DepthSeqProfiler::Add(prof.gAppendPointCloudTime, Profiler::GetTime() - appendStart);
    DepthSeqProfiler::Add(prof.gPreview, Profiler::GetTime() - previewStart);
  }
  fragment.ReStart();
  return 0;
}

// Polls every millisecond. end() marks this stage done for stage 2, records the thread time and
// returns the first fusion failure (0 when none).
int RegistrateDepthSeqsImpl::FuseFrame2Fragment() {
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double loopStart = Profiler::GetTime();
  int failure = 0;
  auto end = [&]() {
    mFuseDone = true;
    prof.gFuseFrameThread = Profiler::GetTime() - loopStart;
    return failure;
  };
  for (;;) {
    SleepThread(0.001);
    if (mStop) return end();
    // Flags first: stage 0 sets mAlignDone in the critical section of its last append, so a
    // list found empty after the flag was seen is final.
    bool alignDone = mFinishing && mAlignDone;
    bool empty;
    {
      std::lock_guard<std::mutex> lock(mAlignedFrameMutex);
      empty = mAlignedFrameList.empty();
    }
    if (alignDone && empty) {
      // The last, partly filled fragment is kept only when every fusion succeeded and the grid
      // holds something.
      if (failure == 0 && mFragment.mFuse && mFragment.mFuse->GetCloudCount() > 0) {
        ExtractFragmentPointCloud();
      }
      return end();
    }
    if (empty) continue;
    std::deque<std::pair<RegistrateType, Frame*>> batch;
    {
      std::lock_guard<std::mutex> lock(mAlignedFrameMutex);
      // The whole queue is taken in one short lock, so stage 0 can keep appending while the batch
      // is fused.
      batch.swap(mAlignedFrameList);
    }
    for (auto& item : batch) {
      RegistrateType type = item.first;
      Frame* frame = item.second;
      // After a failed fusion the fragment is lost; frames are still taken and released so
      // that stage 0, and Finish, never wait on this stage.
      if (type == REGISTRATE_TYPE_ABANDONED || mStop || failure != 0) {
        ReleaseFrame(frame);
        continue;
      }
      // The current fragment is cut before the frame is fused, so a break frame opens the next
      // fragment. A break also starts a new group and sequence; a full fragment starts a new group
      // only once the group holds mMaxGroupSize fragments.
      if (type == REGISTRATE_TYPE_BREAK || mFragment.mFrameCount >= mFragment.mMaxFrameCount) {
        ExtractFragmentPointCloud();
        if (type == REGISTRATE_TYPE_BREAK) {
          ++mGroupId;
          ++mSeqCount;
          mGroupFragmentCount = 0;
          StartNewGroup();
        } else if (mGroupFragmentCount == mMaxGroupSize) {
          ++mGroupId;
          mGroupFragmentCount = 0;
          StartNewGroup();
        }
      }
      double start = Profiler::GetTime();
      int result;
      // An exception from fusion counts as failure -3. The frame is released either way.
      try {
        result = AddFrameToFragment(frame);
      } catch (const std::exception&) {
        result = -3;
      }
      ReleaseFrame(frame);
      DepthSeqProfiler::Add(prof.gAddFrame, Profiler::GetTime() - start);
      // The first failure sticks: later frames are only released, and no final fragment is
      // extracted.
      if (result != 0) {
        RIR_LOG(1) << "FuseFrame2Fragment: fusion of frame failed " << result
                   << ", the fragment under construction is dropped";
        failure = result;
        mFuseFailed = true;
      }
    }
  }
}

}  // namespace RIR
