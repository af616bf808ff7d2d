// Stage 2 of the real-time pipeline: registers each group of fragments to each other, makes the
// poses of their frames final and rebuilds the preview from the optimised fragments.

#include <exception>
#include <vector>

#include "geometry/depthseq/detail/RegistrateDepthSeqsImpl.h"
#include "geometry/foundation/LogSystem.h"

namespace RIR {

// Returns one transform per fragment, all identity when there is one fragment, no optimisation, a
// stop, blank registration, fewer than two fragments with clouds, or a failed registration. The
// group then keeps the poses tracking gave it.
std::vector<Matrix4x4> RegistrateDepthSeqsImpl::RegisterGroup(
    const std::vector<IPointCloud*>& clouds, const std::vector<std::vector<Vector3>>& marks) {
  const int k = static_cast<int>(clouds.size());
  std::vector<Matrix4x4> transforms(k);
  for (Matrix4x4& t : transforms) t.InitIdentityTransform();
  if (k == 1 || mOptimiseType == RegistrateDepthSeqs::OPTIMISE_NONE || mStop ||
      mRegistrationBlank) {
    return transforms;
  }
  // A fragment without a cloud cannot be registered; the others still are, and it follows a
  // neighbour afterwards. Its frames were tracked between the neighbours' frames.
  std::vector<int> members;
  for (int i = 0; i < k; ++i) {
    if (clouds[i]) members.push_back(i);
  }
  if (members.size() < 2) return transforms;
  std::vector<IPointCloud*> memberClouds;
  std::vector<std::vector<Vector3>> memberMarks;
  int markedCount = 0;
  for (int i : members) {
    memberClouds.push_back(clouds[i]);
    memberMarks.push_back(marks[i]);
    if (!marks[i].empty()) ++markedCount;
  }
  // Markers are used only when at least two registered fragments carry any.
  const std::vector<std::vector<Vector3>>* useMarks = markedCount >= 2 ? &memberMarks : nullptr;

  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double start = Profiler::GetTime();
  std::vector<Matrix4x4> result;
  int r;
  try {
    if (mHooks.globalRegistrate) {
      r = mHooks.globalRegistrate(memberClouds, useMarks, result);
    } else {
      RegistratePointCloud::GlobalRegistrateParm parm;
      parm.fixId = 0;
      parm.maxTryCount = 1;
      // Iterations grow with the group: 4 fragments allow 9.
      parm.maxIterationCount = k + 5;
      parm.distanceTol = -1;
      parm.maxDistTolCount = 15;
      parm.hasNormalInfo = true;
      parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
      parm.cloudValueList = nullptr;
      parm.regSpeed = 0;
      if (useMarks) {
        r = RegistratePointCloudAdvanced::GlobalRegistrateWithMarks(
            &memberClouds, nullptr, &result, nullptr, &parm, *useMarks, 10, &mAbort);
      } else {
        r = RegistratePointCloud::GlobalRegistrate(&memberClouds, nullptr, &result, nullptr,
                                                   &parm, &mAbort);
      }
    }
  } catch (const std::exception&) {
    r = -3;
  }
  // A result that does not hold one pose per registered fragment is treated as failure -3. Code -9
  // is returned without a log line.
  if (r == 0 && result.size() != members.size()) r = -3;
  if (r != 0) {
    if (r != -9) {
      RIR_LOG(1) << "FuseFragments: GlobalRegistrate failed " << r;
    }
  } else {
    for (size_t j = 0; j < members.size(); ++j) transforms[members[j]] = result[j];
    // The preceding registered fragment, else the following one.
    int previous = -1;
    for (int i = 0; i < k; ++i) {
      if (clouds[i]) {
        previous = i;
      } else {
        transforms[i] = transforms[previous >= 0 ? previous : members.front()];
      }
    }
  }
  DepthSeqProfiler::Add(prof.gGlobalRegistrate, Profiler::GetTime() - start);
  return transforms;
}

// Takes the front group off the queue. When the next queued fragment has the same sequence id, the
// group's last fragment is shared. It is relabelled into the next group and left queued, so the
// next pass registers that group against it. Example: groups [3,3,3,4,4] in one sequence give k =
// 3, and only two fragments are removed.
void RegistrateDepthSeqsImpl::RunOptimisePass() {
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  std::vector<IPointCloud*> clouds;
  std::vector<std::vector<Vector3>> marks;
  std::vector<std::pair<int, int>> ranges;
  bool shared = false;
  {
    std::lock_guard<std::mutex> lock(mFragmentListMutex);
    int g = mFragmentGroupIdList.front();
    size_t k = 0;
    while (k < mFragmentList.size() && mFragmentGroupIdList[k] == g) {
      clouds.push_back(mFragmentList[k]);
      marks.push_back(mFragmentMarkList[k]);
      ranges.push_back(mFragmentRangeList[k]);
      ++k;
    }
    size_t removeCount = k;
    if (k < mFragmentList.size() && mFragmentSeqIdList[k] == mFragmentSeqIdList.front()) {
      shared = true;
      mFragmentGroupIdList[k - 1] = mFragmentGroupIdList[k];
      removeCount = k - 1;
    }
    for (size_t i = 0; i < removeCount; ++i) {
      mFragmentList.pop_front();
      mFragmentMarkList.pop_front();
      mFragmentGroupIdList.pop_front();
      mFragmentSeqIdList.pop_front();
      mFragmentRangeList.pop_front();
    }
  }
  int k = static_cast<int>(clouds.size());
  // Outside every lock: the shared fragment's cloud stays in the queue, but stage 1 never
  // frees or changes a queued cloud.
  std::vector<Matrix4x4> transforms = RegisterGroup(clouds, marks);
  // The last fragment's transform, shared or not; it carries the correction on to the next pass.
  Matrix4x4 last = transforms[k - 1];

  // A shared fragment is not final yet: its frames are finalised by the pass of the next group.
  int finalCount = shared ? k - 1 : k;
  {
    std::lock_guard<std::mutex> lock(mRegFrameMutex);
    for (int i = 0; i < finalCount; ++i) {
      // Each final fragment's transform is composed with the running correction, and every frame
      // in its inclusive range is moved by it. Ids outside the tracked frame list are skipped.
      transforms[i] = mCorrection * transforms[i];
      for (int f = ranges[i].first; f <= ranges[i].second; ++f) {
        if (f >= 0 && f < static_cast<int>(mRegFrameTransforms.size())) {
          mRegFrameTransforms[f] = transforms[i] * mRegFrameTransforms[f];
        }
      }
    }
    // A pass that finalises nothing keeps the count it had.
    if (finalCount > 0) mRegFrameCount = ranges[finalCount - 1].second + 1;
  }
  if (mNeedFragment) {
    std::lock_guard<std::mutex> lock(mFragmentOutMutex);
    for (int i = 0; i < finalCount; ++i) mOptimisedFragmentTransforms.push_back(transforms[i]);
  }
  Matrix4x4 oldCorrection;
  int groupCount;
  {
    std::lock_guard<std::mutex> lock(mCorrectionMutex);
    oldCorrection = mCorrection;
    // Keeps the shared fragment where this pass placed it: the next pass holds it fixed.
    mCorrection = mCorrection * last;
    groupCount = ++mOptimisedGroupCount;
  }
  // The finalised fragments are added to the cumulative preview grid, and the whole grid is
  // extracted into a new cloud; on failure the preview starts from an empty cloud. Without fused
  // colour every optimised point gets mOptimisedColor. The unoptimised group previews that follow
  // are then drawn on top of it.
  if (mPreviewOn) {
    double previewStart = Profiler::GetTime();
    for (int i = 0; i < finalCount; ++i) {
      if (!clouds[i]) continue;
      int r = mPreviewFuse.UpdateFuseFunction(clouds[i], &transforms[i], nullptr, 0, false);
      if (r != 0) {
        RIR_LOG(1) << "FuseFragments: PreviewCloud: UpdateFuseFunction failed " << r;
      }
    }
    PointCloud* preview = new PointCloud(true, true, false);
    int r = mPreviewFuse.ExtractPointCloud(preview, nullptr, nullptr, 1.0);
    if (r != 0) {
      RIR_LOG(1) << "FuseFragments: PreviewCloud: ExtractPointCloud failed " << r;
      delete preview;
      preview = new PointCloud(true, true, false);
    }
    if (!mFuseColor) {
      preview->SetHasColor(true);
      for (int i = 0; i < preview->GetPointCount(); ++i) {
        preview->SetPointColor(i, mOptimisedColor);
      }
    }
    Matrix4x4 correction;
    {
      std::lock_guard<std::mutex> lock(mCorrectionMutex);
      correction = mCorrection;
    }
    double appendStart = Profiler::GetTime();
    PointCloud* old;
    {
      std::lock_guard<std::mutex> lock(mPreviewMutex);
      // The optimised group's own preview is dropped: its points are now in the preview grid.
      if (groupCount - 1 < static_cast<int>(mPreviewGroupList.size())) {
        delete mPreviewGroupList[groupCount - 1];
        mPreviewGroupList[groupCount - 1] = nullptr;
      }
      if (shared && groupCount < static_cast<int>(mPreviewGroupList.size()) && clouds[k - 1] &&
          mPreviewGroupList[groupCount]) {
        // Drawn by the new correction, the shared fragment stays where this pass put it.
        Matrix4x4 place = correction.AffineInverse() * oldCorrection * last;
        int a = AppendGrowing(mPreviewGroupList[groupCount],
                              static_cast<PointCloud*>(clouds[k - 1]), &place, nullptr);
        if (a != 0) {
          RIR_LOG(1) << "FuseFragments:: PreviewCloud AppendPointCloud failed " << a;
        }
      }
      for (size_t j = groupCount; j < mPreviewGroupList.size(); ++j) {
        if (!mPreviewGroupList[j]) continue;
        int a = AppendGrowing(preview, mPreviewGroupList[j], &correction,
                              mFuseColor ? nullptr : &mFragmentColor);
        if (a != 0) {
          RIR_LOG(1) << "FuseFragments: PreviewCloud: AppendPointCloud failed " << a;
        }
      }
      // The new preview is swapped in under the lock; the old one is deleted after the lock is
      // released.
      old = mPreview;
      mPreview = preview;
    }
    delete old;
    DepthSeqProfiler::Add(prof.gAppendPointCloudTime, Profiler::GetTime() - appendStart);
    DepthSeqProfiler::Add(prof.gPreview, Profiler::GetTime() - previewStart);
  }
  // Only finalised clouds are freed here; the shared one stays queued for the next pass.
  for (int i = 0; i < finalCount; ++i) delete clouds[i];
  if (mHooks.afterOptimisePass) mHooks.afterOptimisePass(groupCount);
}

// A group is ready once a later group has started in the queue or stage 1 is done. After stage 1
// finishes and the queue is empty, every tracked frame counts as final.
int RegistrateDepthSeqsImpl::FuseFragments() {
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double loopStart = Profiler::GetTime();
  for (;;) {
    SleepThread(0.001);
    if (mStop) break;
    // Flags first: stage 1 queues its last fragment before it sets mFuseDone.
    bool fuseDone = mFuseDone;
    bool finished = mFinishing && fuseDone;
    bool ready;
    bool empty;
    {
      std::lock_guard<std::mutex> lock(mFragmentListMutex);
      empty = mFragmentList.empty();
      ready = !empty && (fuseDone || mFragmentGroupIdList.front() != mFragmentGroupIdList.back());
    }
    if (finished && empty) {
      std::lock_guard<std::mutex> lock(mRegFrameMutex);
      mRegFrameCount = static_cast<int>(mRegFrameTransforms.size());
      break;
    }
    if (ready) RunOptimisePass();
  }
  prof.gMergeFragmentThread = Profiler::GetTime() - loopStart;
  return 0;
}

}  // namespace RIR
