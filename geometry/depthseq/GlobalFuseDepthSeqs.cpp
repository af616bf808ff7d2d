/*
 * Offline fusion of depth frames in levels. AddDepthFrame collects frames into level-0 groups,
 * closed at group0Size frames or by a new sequence id, and hands each group to a pool task. The
 * task registers and fuses the group and publishes its cloud, poses, markers and weights into maps
 * keyed by group id. FinishInitialRegistrate waits for the tasks and moves the maps into ordered
 * lists. RegistrateGroupCloudList merges runs of consecutive groups of one sequence;
 * GlobalRegistrate and GlobalNonRigidRegistrate place all group clouds; FuseSeqs fuses them once.
 * A failure code sticks and is returned by every later call.
 */
#include "geometry/depthseq/GlobalFuseDepthSeqs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/cloud/SimplifyPointCloud.h"
#include "geometry/depthseq/detail/GlobalFuseDepthSeqsImpl.h"
#include "geometry/depthseq/detail/GlobalFuseDepthSeqsInternal.h"
#include "geometry/depthseq/SignedDistanceFunction.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/NonRigidRegistrate.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

using MergeType = GlobalFuseDepthSeqs::MergeType;

namespace {

// Parameters for both group levels. The registration speed is capped at 0.5 here, while
// GlobalRegistrate passes mRegSpeed unchanged and allows more tries and iterations.
RegistratePointCloud::GlobalRegistrateParm GroupParm(double inputDensity, double regSpeed) {
  RegistratePointCloud::GlobalRegistrateParm p;
  p.fixId = 0;
  p.maxTryCount = 1;
  p.maxIterationCount = 5;
  p.distanceTol = inputDensity;
  p.maxDistTolCount = 10;
  p.hasNormalInfo = true;
  p.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
  p.cloudValueList = nullptr;
  p.regSpeed = std::min(0.5, regSpeed);
  return p;
}

int CountNonEmpty(const std::vector<std::vector<Vector3>>& lists) {
  int n = 0;
  for (const auto& l : lists)
    if (!l.empty()) ++n;
  return n;
}

// Registers clouds with the group record (with markers when two or more carry them).
int RegisterGroup(const std::vector<IPointCloud*>& clouds, const std::vector<Matrix4x4>* init,
                  const std::vector<std::vector<Vector3>>& marks, double inputDensity,
                  double regSpeed, BglAbort* abort, std::vector<Matrix4x4>& poses) {
  const RegistratePointCloud::GlobalRegistrateParm parm = GroupParm(inputDensity, regSpeed);
  if (marks.size() == clouds.size() && CountNonEmpty(marks) >= 2)
    return RegistratePointCloudAdvanced::GlobalRegistrateWithMarks(&clouds, nullptr, &poses, init,
                                                                   &parm, marks, 5.0, abort);
  return RegistratePointCloud::GlobalRegistrate(&clouds, nullptr, &poses, init, &parm, abort);
}

// Fuses posed clouds into a new cloud with one weight per point. Returns 0 or the failing
// step's code; prefix names the task in the log lines. The point fusion deletes the clouds of
// `consumed` (the caller's own list) as it merges them.
int FuseClouds(const std::vector<IPointCloud*>& clouds, const std::vector<Matrix4x4>& poses,
               const std::vector<std::vector<double>>* weights, MergeType mergeType,
               double targetDensity, double credibleRatio, bool fuseColor, const char* prefix,
               const char* pointFailText, std::unique_ptr<PointCloud>& out,
               std::vector<double>& outWeights,
               detail::FusionWorkspacePool* pool,
               std::vector<IPointCloud*>* consumed = nullptr) {
  // Point fusion returns no per-point weights, and -3 when it produces no cloud.
  if (mergeType == GlobalFuseDepthSeqs::MERGE_TYPE_POINT) {
    out.reset(detail::FusePosedCloudList(clouds, &poses, targetDensity, fuseColor, consumed,
                                             pool));
    if (!out) {
      RIR_LOG(1) << prefix << pointFailText;
      return -3;
    }
    // Only the signed-distance fusion reads weights; a list of ones per point would cost a
    // quarter of the group cloud's memory for nothing.
    outWeights.clear();
    return 0;
  }
  // Centred on the posed data, so that cells far from the scan origin keep distinct keys.
  Vector3 bmin, bmax;
  // The box is computed from the posed clouds, so its centre lies where the fused data lies.
  int res = CalculatePointCloudListBoundingBox(clouds, &poses, bmin, bmax);
  if (res != 0) {
    RIR_LOG(1) << prefix << "CalculatePointCloudListBoundingBox failed " << res;
    return res;
  }
  SignedDistanceFunction sdf(targetDensity, (bmin + bmax) * 0.5, 5, fuseColor);
  for (size_t i = 0; i < clouds.size(); ++i) {
    // A cloud's weight list is imprinted with it only when weights are given; level-0 groups pass
    // none.
    res = sdf.ImprintPointCloud(clouds[i], weights ? &(*weights)[i] : nullptr, &poses[i]);
    if (res != 0) {
      RIR_LOG(1) << prefix << "SDF UpdateFunction failed " << res;
      return res;
    }
  }
  out.reset(new PointCloud);
  std::vector<double> w;
  res = sdf.ExtractPointCloud(out.get(), &w);
  if (res != 0) {
    RIR_LOG(1) << prefix << "SDF ExtractPointCloud failed " << res;
    out.reset();
    return res;
  }
  std::vector<int> oldIds;
  // oldIds maps each kept point back to its index in the extracted cloud, so the weights can
  // follow the points.
  res = ExtractCloudByWeight(out.get(), w, credibleRatio, nullptr, &oldIds);
  if (res != 0) {
    RIR_LOG(1) << prefix << "ExtractCloudByWeight failed " << res;
    out.reset();
    return res;
  }
  // Example: kept ids {0, 2, 5} give the weights w[0], w[2], w[5]. With no kept point the weights
  // are cleared. When the ids do not cover every point, the full weight list is kept as is.
  if (static_cast<int>(oldIds.size()) == out->GetPointCount() && !oldIds.empty()) {
    outWeights.resize(oldIds.size());
    for (size_t k = 0; k < oldIds.size(); ++k) outWeights[k] = w[oldIds[k]];
  } else if (out->GetPointCount() == 0) {
    outWeights.clear();
  } else {
    outWeights.swap(w);
  }
  // Normals are recomputed on the fused cloud. On every failure `out` is reset, so the caller
  // never receives a partly built cloud.
  res = PointCloudNormal::Update(out.get(), nullptr, 9);
  if (res != 0) {
    RIR_LOG(1) << prefix << "PointCloudNormal::Update failed " << res;
    out.reset();
    return res;
  }
  return 0;
}

// Marker points of several posed marker lists, fused on a grid of voxel size `interval`.
int FuseMarks(const std::vector<std::vector<Vector3>>& marks,
              const std::vector<Matrix4x4>& poses, double interval, const char* prefix,
              std::vector<Vector3>& out) {
  // poses is indexed like marks, so it must hold at least as many entries. Empty marker lists are
  // skipped, and no fused marker gives an empty result with code 0.
  out.clear();
  if (marks.empty()) return 0;
  FusePointCloud fuser(interval, Vector3(), false, false);
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].empty()) continue;
    PointCloud cloud;
    cloud.Init(marks[i], nullptr, nullptr, nullptr, nullptr, 0, 0);
    const int res = fuser.UpdateFuseFunction(&cloud, &poses[i], nullptr, 0, false);
    if (res != 0) {
      RIR_LOG(1) << prefix << "Mark UpdateFuseFunction failed " << res;
      return res;
    }
  }
  if (fuser.GetCloudCount() < 1) return 0;
  PointCloud fused;
  if (fuser.ExtractPointCloud(&fused, nullptr, nullptr, 1.0) != 0) {
    RIR_LOG(1) << prefix << "Mark ExtractPointCloud failed ";
    return -3;
  }
  for (int k = 0; k < fused.GetPointCount(); ++k) out.push_back(fused.GetPointCoord(k));
  return 0;
}

// Registers one level-0 group of frames, fuses it and publishes the group cloud.
class RegistrateDepthTask : public TaskBase {
 public:
  // The task owns the frames from construction on and deletes them in its destructor unless
  // ReleaseFrames was called.
  RegistrateDepthTask(GlobalFuseDepthSeqsImpl* owner, std::vector<PointCloud*> clouds,
                      std::vector<Matrix4x4> initTransforms,
                      std::vector<std::vector<Vector3>> initMarks, int groupId)
      : TaskBase(TASK_WORK),
        mOwner(owner),
        mCloudList(clouds.begin(), clouds.end()),
        mInitTransformList(std::move(initTransforms)),
        mInitMarkList(std::move(initMarks)),
        mGroupId(groupId) {}
  ~RegistrateDepthTask() override { DeleteFrames(); }

  // Hands the frames back (a task that never ran must not delete them).
  void ReleaseFrames() { mCloudList.clear(); }

  // Finish's destructor keeps mRunningTaskCount balanced even when Work throws;
  // InitialRegistrateCurGroup waits on that count. Every failure is recorded on the owner and
  // makes Run return -3.
  int Run() override {
    // The running count drops exactly once, however Run ends.
    struct Finish {
      GlobalFuseDepthSeqsImpl* owner;
      ~Finish() { owner->TaskFinished(); }
    } finish{mOwner};
    try {
      const int code = Work();
      if (code == 0) return 0;
      mOwner->RecordFailure(code);
    } catch (const std::exception& e) {
      RIR_LOG(1) << "RegistrateGroupTask: exception caught: " << e.what();
      mOwner->RecordFailure(-3);
    } catch (...) {
      RIR_LOG(1) << "RegistrateGroupTask: exception caught: unkown";
      mOwner->RecordFailure(-3);
    }
    return -3;
  }

 private:
  void DeleteFrames() {
    for (IPointCloud*& c : mCloudList) {
      delete c;
      c = nullptr;
    }
  }

  int Work() {
    const int n = static_cast<int>(mCloudList.size());
    std::vector<Matrix4x4> T;
    // A single frame is not registered: it keeps its initial pose, or the identity when the group
    // came without poses.
    if (n < 2) {
      if (!mInitTransformList.empty()) {
        T = mInitTransformList;
      } else {
        T.resize(1);
        T[0].InitIdentityTransform();
      }
    } else {
      const int res = RegisterGroup(mCloudList, mInitTransformList.empty() ? nullptr
                                                                          : &mInitTransformList,
                                    mInitMarkList, mOwner->mInputDensity, mOwner->mRegSpeed,
                                    &mOwner->mAbort, T);
      if (res != 0) {
        RIR_LOG(1) << "RegistrateGroupTask: GlobalRegistrate failed " << res;
        return res;
      }
    }
    std::unique_ptr<PointCloud> C;
    std::vector<double> W;
    // The frames are freed while they are merged: they are not needed after the fusion.
    int res = FuseClouds(mCloudList, T, nullptr, mOwner->mMergeType, mOwner->mTargetDensity,
                         mOwner->mCredibleRatio, mOwner->mFuseColor, "RegistrateGroupTask: ",
                         "FusePointCloudList failed ", C, W, &mOwner->mFusionWorkspaces,
                         &mCloudList);
    if (res != 0) return res;
    DeleteFrames();
    std::vector<Vector3> M;
    // Markers are fused on a grid of twice the input spacing.
    res = FuseMarks(mInitMarkList, T, 2 * mOwner->mInputDensity, "RegistrateGroupTask: ", M);
    if (res != 0) return res;
    // Published under the owner's lock and keyed by group id, so FinishInitialRegistrate can put
    // the groups in order whatever order the tasks finish in. The registered count grows by this
    // group's frame count.
    ScopedLock lock(mOwner->mMutex);
    mOwner->mRegistrateCount += n;
    mOwner->mGroupCloudMap[mGroupId] = C.release();
    mOwner->mGroupTransformMap[mGroupId] = std::move(T);
    mOwner->mGroupMarkMap[mGroupId] = std::move(M);
    mOwner->mGroupWeightMap[mGroupId] = std::move(W);
    return 0;
  }

  GlobalFuseDepthSeqsImpl* mOwner;
  std::vector<IPointCloud*> mCloudList;
  std::vector<Matrix4x4> mInitTransformList;
  std::vector<std::vector<Vector3>> mInitMarkList;
  int mGroupId;
};

// Output slots of the second grouping level.
struct Group1Output {
  std::vector<IPointCloud*> clouds;
  std::vector<std::vector<double>> weights;
  std::vector<std::vector<Matrix4x4>> transforms;
  std::vector<std::vector<Vector3>> marks;
  // Per slot: its cloud is new (not a group cloud passed through). Not vector<bool>: the tasks
  // write neighbouring slots concurrently.
  std::vector<char> owned;
};

// Registers and fuses a run of group clouds into one output slot. It writes only its slot:
// the group lists are consumed by the caller once every task succeeded.
class FuseGroup1CloudsTask : public TaskBase {
 public:
  // Reads the level-0 lists without a lock. They stay unchanged while the tasks run, because the
  // caller swaps them only after the pool has finished. Each failing task writes its code into the
  // shared result, so the last writer's code is the one kept.
  FuseGroup1CloudsTask(GlobalFuseDepthSeqsImpl* owner, int first, int last, Group1Output* out,
                       int outIndex, std::mutex* resultMutex, int* resultCode)
      : TaskBase(TASK_WORK),
        mOwner(owner),
        mFirstIndex(first),
        mLastIndex(last),
        mOut(out),
        mOutIndex(outIndex),
        mResultMutex(resultMutex),
        mResultCode(resultCode) {}

  int Run() override {
    int code;
    try {
      code = Work();
    } catch (const std::exception& e) {
      RIR_LOG(1) << "FuseGroup1Clouds: exception caught: " << e.what();
      code = -3;
    } catch (...) {
      RIR_LOG(1) << "FuseGroup1Clouds: exception caught: unkown";
      code = -3;
    }
    if (code != 0) {
      RIR_LOG(1) << "RegistrateGroupCloudList: FuseGroup1Clouds failed " << code;
      ScopedLock lock(*mResultMutex);
      *mResultCode = code;
    }
    return code;
  }

 private:
  int Work() {
    GlobalFuseDepthSeqsImpl& o = *mOwner;
    const int a = mFirstIndex, b = mLastIndex, k = mOutIndex;
    RIR_LOG(1) << "FuseGroup1CloudsTask:curGroupSize=" << b - a + 1 << " " << a << " - " << b;
    // A run of one group passes through: the slot points at the existing cloud and is not marked
    // owned, so that cloud is never deleted twice.
    if (a == b) {
      mOut->clouds[k] = o.mGroupCloudList[a];
      mOut->transforms[k] = o.mGroupTransformList[a];
      mOut->weights[k] = o.mGroupWeightList[a];
      mOut->marks[k] = o.mGroupMarkList[a];
      return 0;
    }
    std::vector<IPointCloud*> clouds(o.mGroupCloudList.begin() + a,
                                     o.mGroupCloudList.begin() + b + 1);
    std::vector<std::vector<Vector3>> marks(o.mGroupMarkList.begin() + a,
                                            o.mGroupMarkList.begin() + b + 1);
    std::vector<std::vector<double>> weights(o.mGroupWeightList.begin() + a,
                                             o.mGroupWeightList.begin() + b + 1);
    std::vector<Matrix4x4> G;
    int res = RegisterGroup(clouds, nullptr, marks, o.mInputDensity, o.mRegSpeed, &o.mAbort, G);
    if (res != 0) {
      RIR_LOG(1) << "FuseGroup1Clouds: GlobalRegistrate failed " << res;
      return res;
    }
    std::vector<Matrix4x4> F;
    // Frame poses are composed with their group's new pose and concatenated in group order.
    // Example: groups 2 and 3 with 3 and 2 frames give 5 poses.
    for (int i = a; i <= b; ++i)
      for (const Matrix4x4& P : o.mGroupTransformList[i]) F.push_back(G[i - a] * P);
    std::unique_ptr<PointCloud> C;
    std::vector<double> W;
    // No consumed list is passed: the group clouds must survive in case another task fails and the
    // level-0 results are kept.
    res = FuseClouds(clouds, G, &weights, o.mMergeType, o.mTargetDensity, o.mCredibleRatio,
                     o.mFuseColor, "FuseGroup1Clouds: ", "ExtractPointCloud failed ", C, W,
                     &o.mFusionWorkspaces);
    if (res != 0) return res;
    std::vector<Vector3> M;
    res = FuseMarks(marks, G, 2 * o.mInputDensity, "FuseGroup1Clouds: ", M);
    if (res != 0) return res;
    mOut->clouds[k] = C.release();
    mOut->owned[k] = 1;
    mOut->transforms[k] = std::move(F);
    mOut->weights[k] = std::move(W);
    mOut->marks[k] = std::move(M);
    return 0;
  }

  GlobalFuseDepthSeqsImpl* mOwner;
  int mFirstIndex, mLastIndex;
  Group1Output* mOut;
  int mOutIndex;
  std::mutex* mResultMutex;
  int* mResultCode;
};

}  // namespace

// The latest failing code wins; any nonzero code blocks every later step.
void GlobalFuseDepthSeqsImpl::RecordFailure(int code) {
  ScopedLock lock(mMutex);
  mFailedCode = code;
}

void GlobalFuseDepthSeqsImpl::TaskFinished() {
  {
    ScopedLock lock(mMutex);
    --mRunningTaskCount;
    RIR_LOG(0) << "taskCount=" << mRunningTaskCount << "/--";
  }
  // Waiters are woken after the lock is released; InitialRegistrateCurGroup waits on this.
  mTaskDone.notify_all();
}

GlobalFuseDepthSeqsImpl* GlobalFuseDepthSeqsImpl::Create(const Settings& c, const char* owner) {
  // The !(x >= bound) form also rejects NaN. credibleRatio must lie in [REAL_TOL, 1]. Any
  // rejection returns nullptr, which Init turns into -2.
  if (c.group0Size < 1 || c.group1Size < 1 || !(c.inputDensity >= REAL_TOL) ||
      !(c.targetDensity >= REAL_TOL) || c.threadCount < 1 || !(c.credibleRatio <= 1) ||
      !(c.credibleRatio >= REAL_TOL)) {
    RIR_LOG(1) << owner
               << "::Init: there are some parameters are invalid, please "
                  "have a check: group0Size="
               << c.group0Size << ", group1Size=" << c.group1Size
               << ", inputDensity=" << c.inputDensity << ", targetDensity=" << c.targetDensity
               << ", credibleRatio=" << c.credibleRatio
               << ", initRegThreadCount=" << c.threadCount;
    return nullptr;
  }
  // Values the later stages cannot run with.
  if (!(c.regSpeed >= 0 && c.regSpeed <= 1)) {
    RIR_LOG(1) << owner << "::Init: invalid regSpeed " << c.regSpeed;
    return nullptr;
  }
  if (c.mergeType != GlobalFuseDepthSeqs::MERGE_TYPE_POINT &&
      c.mergeType != GlobalFuseDepthSeqs::MERGE_TYPE_SDF) {
    RIR_LOG(1) << owner << "::Init: invalid mergeType " << static_cast<int>(c.mergeType);
    return nullptr;
  }
  GlobalFuseDepthSeqsImpl* impl = new GlobalFuseDepthSeqsImpl;
  impl->mGroup0Size = c.group0Size;
  impl->mGroup1Size = c.group1Size;
  impl->mInputDensity = c.inputDensity;
  impl->mTargetDensity = c.targetDensity;
  impl->mCredibleRatio = c.credibleRatio;
  impl->mMergeType = c.mergeType;
  impl->mFuseColor = c.fuseColor;
  impl->mRegSpeed = c.regSpeed;
  impl->mThreadCount = c.threadCount;
  impl->mThreadPool.reset(new ThreadPool);
  impl->mThreadPool->Init(impl->mThreadCount);
  return impl;
}

GlobalFuseDepthSeqsImpl::~GlobalFuseDepthSeqsImpl() {
  // Queued and running tasks finish first; they publish into the maps below.
  mThreadPool.reset();
  for (PointCloud* c : mDepthList) delete c;
  for (auto& e : mGroupCloudMap) delete e.second;
  for (IPointCloud* c : mGroupCloudList) delete c;
  delete mFusedCloud;
}

// On success the frame belongs to this object: a task or the destructor deletes it. On a refusal
// the caller still owns it. Checks run in order: abort (-9), bad input (-2), called after
// FinishInitialRegistrate (-3), an earlier task failure (its code).
int GlobalFuseDepthSeqsImpl::AddDepthFrame(PointCloud* pointCloud,
                                           const std::vector<Vector3>* marks,
                                           const Matrix4x4* initTransform, int seqId) {
  if (mAbort.isCommandAbort()) return -9;
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "AddDepthFrame: pointCloud == NULL";
    return -2;
  }
  if (mFuseColor && !pointCloud->HasColor()) {
    RIR_LOG(1) << "AddDepthFrame: pointCloud has no color";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "AddDepthFrame: pointCloud should have normal";
    return -2;
  }
  if (seqId < 0) {
    RIR_LOG(1) << "AddDepthFrame: invalid seqId " << seqId;
    return -2;
  }
  if (mInitialRegistrateCalled) {
    RIR_LOG(1) << "AddDepthFrame: FinishInitialRegistrate is already called";
    return -3;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "AddDepthFrame: some registration task is already failed ";
    return mFailedCode;
  }
  // Missing depth pixels arrive as NaN points and failed fits as zero normals; in a group
  // they would pair as NaN. The frame is kept without them (the caller's cloud loses them),
  // and a frame with none usable is refused before anything changes.
  std::vector<int> unusable;
  FindUnusablePoints(pointCloud, true, unusable);
  const int pointCount = pointCloud->GetPointCount();
  if (static_cast<int>(unusable.size()) >= pointCount) {
    RIR_LOG(1) << "AddDepthFrame: no usable point in " << pointCount;
    return -2;
  }
  // A new sequence id closes the current group first, so no group spans two sequences.
  if (mCurSeqId >= 0 && seqId != mCurSeqId && !mDepthList.empty()) {
    const int res = InitialRegistrateCurGroup();
    if (res != 0) {
      RIR_LOG(1) << "AddDepthFrame: InitialRegistrateCurGroup failed " << res;
      return res;
    }
  }
  mCurSeqId = seqId;
  const size_t frames = mDepthList.size() + 1;
  const size_t poses = mInitTransformList.size() + (initTransform ? 1 : 0);
  // Poses and marker lists are all or none within a group. Example: two frames added without a
  // pose, then a third with one, gives 1 pose for 3 frames and -2.
  if (poses != 0 && poses != frames) {
    RIR_LOG(1) << "AddDepthFrame: InitTransformList.size=" << poses
               << " != DepthList.size=" << frames;
    return -2;
  }
  const size_t markLists = mInitMarkList.size() + (marks ? 1 : 0);
  if (markLists != 0 && markLists != frames) {
    RIR_LOG(1) << "AddDepthFrame: InitMarkList.size=" << markLists
               << " != DepthList.size=" << frames;
    return -2;
  }
  if (!unusable.empty()) {
    RIR_LOG(1) << "AddDepthFrame: dropped unusable points " << unusable.size() << " / "
               << pointCount;
    DeletePointCloudElements(pointCloud, unusable, nullptr);
  }
  mDepthList.push_back(pointCloud);
  if (initTransform) mInitTransformList.push_back(*initTransform);
  if (marks) mInitMarkList.push_back(*marks);
  // A full group is dispatched. If that fails, this frame is taken back out, so the caller keeps
  // it, and the rest of the group stays collected.
  if (static_cast<int>(mDepthList.size()) == mGroup0Size) {
    const int res = InitialRegistrateCurGroup();
    if (res != 0) {
      mDepthList.pop_back();
      if (initTransform) mInitTransformList.pop_back();
      if (marks) mInitMarkList.pop_back();
      RIR_LOG(1) << "AddDepthFrame: InitialRegistrateCurGroup failed " << res;
      return res;
    }
  }
  return 0;
}

// Waits, checking for failures at least every 100 ms, until fewer than mThreadCount tasks run. The
// count is raised before the task is inserted so that it is always at least the number of live
// tasks. On success the frame lists pass to the task and are cleared, and the group's sequence id
// is recorded under its id.
int GlobalFuseDepthSeqsImpl::InitialRegistrateCurGroup() {
  if (mFailedCode != 0) {
    RIR_LOG(1) << "InitialRegistrateCurGroup: some registration task is already failed ";
    return mFailedCode;
  }
  RIR_LOG(0) << "taskCount=" << mRunningTaskCount << "/" << mThreadCount;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    while (mRunningTaskCount >= mThreadCount) {
      if (mFailedCode != 0) {
        RIR_LOG(1) << "InitialRegistrateCurGroup: some registration task is already failed ";
        return mFailedCode;
      }
      mTaskDone.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  RIR_LOG(0) << "InitialRegistrateCurGroup: size=" << mDepthList.size() << " "
             << mInitTransformList.size() << ", groupId=" << mCurGroupId
             << ", seqId=" << mCurSeqId;
  {
    ScopedLock lock(mMutex);
    ++mRunningTaskCount;
  }
  RegistrateDepthTask* task = new RegistrateDepthTask(this, mDepthList, mInitTransformList,
                                                      mInitMarkList, mCurGroupId);
  const int res = mThreadPool->InsertTask(task);
  if (res != 0) {
    // The frames stay in the current group; the task never ran.
    task->ReleaseFrames();
    delete task;
    {
      ScopedLock lock(mMutex);
      --mRunningTaskCount;
    }
    RIR_LOG(1) << "AddDepthFrame: InsertTask RegistrateDepthTask failed " << res;
    return res;
  }
  mGroupSeqIdMap[mCurGroupId] = mCurSeqId;
  ++mCurGroupId;
  mDepthList.clear();
  mInitTransformList.clear();
  mInitMarkList.clear();
  return 0;
}

int GlobalFuseDepthSeqsImpl::FinishInitialRegistrate() {
  if (mAbort.isCommandAbort()) return -9;
  // Set before anything can fail, so no frame is accepted afterwards even when this call returns
  // an error.
  mInitialRegistrateCalled = true;
  if (!mGroupCloudList.empty()) {
    RIR_LOG(1) << "FinishInitialRegistrate: mGroupCloudList is not empty";
    return -3;
  }
  if (!mDepthList.empty()) {
    const int res = InitialRegistrateCurGroup();
    if (res != 0) {
      RIR_LOG(1) << "AddDepthFrame: InitialRegistrateCurGroup failed " << res;
      return res;
    }
  }
  mThreadPool->WaitUntilAllDone();
  if (mFailedCode != 0) {
    RIR_LOG(1) << "FinishInitialRegistrate: some registration task is already failed "
               << mFailedCode;
    return mFailedCode;
  }
  // An abort after the last task ended: its groups are complete, but the caller asked to stop.
  if (mAbort.isCommandAbort()) return -9;
  ScopedLock lock(mMutex);
  const int groups = static_cast<int>(mGroupCloudMap.size());
  // A std::map iterates in ascending group id, so every list comes out in group order. Group ids
  // at or above the group count are ignored, and a group without a recorded sequence gets -1.
  for (auto& e : mGroupCloudMap) mGroupCloudList.push_back(e.second);
  for (auto& e : mGroupWeightMap) mGroupWeightList.push_back(std::move(e.second));
  for (auto& e : mGroupTransformMap) mGroupTransformList.push_back(std::move(e.second));
  for (auto& e : mGroupMarkMap) mGroupMarkList.push_back(std::move(e.second));
  mGroupSeqIdList.assign(groups, -1);
  for (const auto& e : mGroupSeqIdMap)
    if (e.first < groups) mGroupSeqIdList[e.first] = e.second;
  mGroupCloudMap.clear();
  mGroupWeightMap.clear();
  mGroupTransformMap.clear();
  mGroupMarkMap.clear();
  mGroupSeqIdMap.clear();
  return 0;
}

// Frames registered by level-0 tasks so far; 0 after a failure or an abort.
int GlobalFuseDepthSeqsImpl::GetRegistrateCount() {
  if (mFailedCode != 0) {
    RIR_LOG(1) << "GetRegistrateCount: some registration task is failed " << mFailedCode;
    return 0;
  }
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return 0;
  }
  ScopedLock lock(mMutex);
  return mRegistrateCount;
}

int GlobalFuseDepthSeqsImpl::RegistrateGroupCloudList() {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return -9;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "RegistrateGroupCloudList: some registration task is failed " << mFailedCode;
    return mFailedCode;
  }
  // This list is cleared at the end of a successful merge, so an empty list means the merge
  // already ran. A group1Size of 1 returns before clearing it.
  if (mGroupSeqIdList.empty()) {
    RIR_LOG(1) << "RegistrateGroupCloudList: RegistrateGroupCloudList is already called";
    return -3;
  }
  if (mGroup1Size == 1) return 0;
  const double startTime = Profiler::GetTime();
  const int n = static_cast<int>(mGroupCloudList.size());
  std::vector<std::pair<int, int>> ranges;
  int first = 0;
  // A run closes at the last group, at group1Size groups, or where the sequence changes. Example:
  // 5 groups, group1Size 2, sequences [0,0,0,1,1] give runs (0,1), (2,2) and (3,4).
  for (int j = 0; j < n; ++j) {
    if (j == n - 1 || j - first + 1 == mGroup1Size || mGroupSeqIdList[j] != mGroupSeqIdList[j + 1]) {
      ranges.emplace_back(first, j);
      first = j + 1;
    }
  }
  const int m = static_cast<int>(ranges.size());
  RIR_LOG(1) << "RegistrateGroupCloudList: group1Count=" << m;
  Group1Output out;
  out.clouds.assign(m, nullptr);
  out.weights.resize(m);
  out.transforms.resize(m);
  out.marks.resize(m);
  out.owned.assign(m, 0);
  std::mutex resultMutex;
  int resultCode = 0;
  int insertFailure = 0;
  {
    // A local pool of at most one thread per run. After a failed insert no more tasks are
    // inserted, but those already in are still waited for.
    ThreadPool pool;
    pool.Init(std::max(1, std::min(mThreadCount, m)));
    for (int k = 0; k < m; ++k) {
      const int res = pool.InsertTask(new FuseGroup1CloudsTask(
          this, ranges[k].first, ranges[k].second, &out, k, &resultMutex, &resultCode));
      if (res != 0) {
        RIR_LOG(1) << "RegistrateGroupCloudList: InsertTask FuseGroup1CloudsTask failed " << res;
        insertFailure = res;
        break;
      }
    }
    pool.WaitUntilAllDone();
  }
  const int failure = insertFailure != 0 ? insertFailure : resultCode;
  if (failure != 0) {
    // The level-0 results stay as they were; only the new clouds are dropped.
    for (int k = 0; k < m; ++k)
      if (out.owned[k]) delete out.clouds[k];
    if (insertFailure == 0) {
      RIR_LOG(1) << "RegistrateGroupCloudList: FuseGroup1CloudsTask failed " << failure;
    }
    return failure;
  }
  ScopedLock lock(mMutex);
  // Only the level-0 clouds merged into new ones are deleted; pass-through clouds now live in the
  // new list.
  for (int k = 0; k < m; ++k) {
    if (!out.owned[k]) continue;
    for (int i = ranges[k].first; i <= ranges[k].second; ++i) delete mGroupCloudList[i];
  }
  mGroupCloudList.swap(out.clouds);
  mGroupWeightList.swap(out.weights);
  mGroupTransformList.swap(out.transforms);
  mGroupMarkList.swap(out.marks);
  mGroupSeqIdList.clear();
  if (gLogStat) {
    RIR_LOG(1) << "RegistrateGroupCloudList time: " << Profiler::GetTime() - startTime;
  }
  return 0;
}

// Registers all group clouds to each other, then under the lock moves every frame pose of group i
// by G[i] in place and rebuilds mTransformList in group, then frame, order. The group clouds
// themselves are moved too, so a second call starts from the placed clouds.
int GlobalFuseDepthSeqsImpl::GlobalRegistrate() {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return -9;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "GlobalRegistrate: some registration task is failed " << mFailedCode;
    return mFailedCode;
  }
  if (mGroupCloudList.empty()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs::GlobalRegistrate group cloud is empty";
    return -3;
  }
  const int n = static_cast<int>(mGroupCloudList.size());
  std::vector<Matrix4x4> G;
  if (n == 1) {
    G.resize(1);
    G[0].InitIdentityTransform();
  } else {
    RegistratePointCloud::GlobalRegistrateParm parm;
    parm.fixId = 0;
    parm.maxTryCount = 3;
    parm.maxIterationCount = 10;
    parm.distanceTol = mInputDensity;
    parm.maxDistTolCount = 15;
    parm.hasNormalInfo = true;
    parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
    parm.cloudValueList = nullptr;
    parm.regSpeed = mRegSpeed;
    int res;
    if (CountNonEmpty(mGroupMarkList) >= 2)
      res = RegistratePointCloudAdvanced::GlobalRegistrateWithMarks(
          &mGroupCloudList, nullptr, &G, nullptr, &parm, mGroupMarkList, 7.5, &mAbort);
    else
      res = RegistratePointCloud::GlobalRegistrate(&mGroupCloudList, nullptr, &G, nullptr, &parm,
                                                   &mAbort);
    if (res != 0) {
      RIR_LOG(1) << "GlobalFuseDepthSeqs::GlobalRegistrate failed " << res;
      return res;
    }
  }
  ScopedLock lock(mMutex);
  mTransformList.clear();
  for (int i = 0; i < n; ++i) {
    for (Matrix4x4& T : mGroupTransformList[i]) {
      T = G[i] * T;
      mTransformList.push_back(T);
    }
    TransformPointCloud(mGroupCloudList[i], G[i]);
    // The markers move with their cloud, so a second registration sees them in place.
    for (Vector3& mk : mGroupMarkList[i]) mk = G[i].TransformPoint(mk);
  }
  return 0;
}

// Deforms the group clouds in place; the frame transforms are left as GlobalRegistrate set them.
// Fewer than two groups is a no-op.
int GlobalFuseDepthSeqsImpl::GlobalNonRigidRegistrate(int nonRigidSize) {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return -9;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "GlobalNonRigidRegistrate: some registration task is failed " << mFailedCode;
    return mFailedCode;
  }
  if (mGroupCloudList.empty()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs::GlobalNonRigidRegistrate group cloud is empty";
    return -3;
  }
  if (mGroupCloudList.size() < 2) return 0;
  ScopedLock lock(mMutex);
  NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm parm;
  parm.nonRigidSize = nonRigidSize;
  parm.fixId = 0;
  parm.maxIterationCount = 5;
  parm.distanceTol = mInputDensity;
  parm.maxDistTolCount = 5.0;
  parm.hasNormalInfo = true;
  const int res =
      NonRigidRegistrateInternal::GlobalNonRigidRegistrate(&mGroupCloudList, nullptr, &parm);
  if (res != 0) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs: NonrigidRegistrate failed " << res;
    return res;
  }
  return 0;
}

// Fuses the group clouds where they now lie (no poses) and may run only once. The SDF fusion uses
// the level weights.
int GlobalFuseDepthSeqsImpl::FuseSeqs() {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return -9;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "FuseSeqs: some registration task is failed " << mFailedCode;
    return mFailedCode;
  }
  if (mFusedCloud != nullptr) {
    RIR_LOG(1) << "FuseSeqs is already called before";
    return -3;
  }
  PointCloud* fused;
  if (mMergeType == GlobalFuseDepthSeqs::MERGE_TYPE_SDF)
    fused = FitBySDF(mGroupCloudList, nullptr, &mGroupWeightList, nullptr, mTargetDensity, 5,
                     mFuseColor, mCredibleRatio, nullptr);
  else
    fused = detail::FusePosedCloudList(mGroupCloudList, nullptr, mTargetDensity, mFuseColor,
                                           nullptr, &mFusionWorkspaces);
  // The last fusion: its working memory is not needed any more.
  mFusionWorkspaces.Clear();
  if (fused == nullptr) {
    RIR_LOG(1) << "FuseSeqs: fusion produced no cloud";
    return -3;
  }
  ScopedLock lock(mMutex);
  mFusedCloud = fused;
  return 0;
}

int GlobalFuseDepthSeqsImpl::GetTransformList(std::vector<Matrix4x4>& transformList) {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return -9;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "GetTransformList: some registration task is failed " << mFailedCode;
    return mFailedCode;
  }
  ScopedLock lock(mMutex);
  transformList = mTransformList;
  return 0;
}

// Without copy the pointers stay owned by this object and die with it. With copy the caller owns
// the new clouds; when a copy fails, the ones already made stay in the list.
int GlobalFuseDepthSeqsImpl::GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList,
                                               bool copy) {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return -9;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "GetGroupCloudList: some registration task is failed " << mFailedCode;
    return mFailedCode;
  }
  if (!groupCloudList.empty()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs::GetGroupCloudList input groupCloudList should be empty";
    return -2;
  }
  ScopedLock lock(mMutex);
  for (IPointCloud* c : mGroupCloudList) {
    if (!copy) {
      groupCloudList.push_back(c);
      continue;
    }
    PointCloud* dup = new PointCloud;
    const int res = CopyPointCloud(c, dup);
    if (res != 0) {
      delete dup;
      RIR_LOG(1) << "GlobalFuseDepthSeqs::GetGroupCloudList: CopyPointCloud failed " << res;
      return res;
    }
    groupCloudList.push_back(dup);
  }
  return 0;
}

// Without copy the cloud stays owned by this object; nullptr before FuseSeqs.
PointCloud* GlobalFuseDepthSeqsImpl::GetFusedCloud(bool copy) {
  if (mAbort.isCommandAbort()) {
    RIR_LOG(1) << "GlobalFuseDepthSeqs is aborted";
    return nullptr;
  }
  if (mFailedCode != 0) {
    RIR_LOG(1) << "GetFusedCloud: some registration task is failed " << mFailedCode;
    return nullptr;
  }
  ScopedLock lock(mMutex);
  if (!copy) return mFusedCloud;
  return mFusedCloud ? CopyPointCloud(mFusedCloud) : nullptr;
}

// ---- Facade ----

namespace {
const char* kNotInitialised = "GlobalFuseDepthSeqs is not initialised";
}

GlobalFuseDepthSeqs::GlobalFuseDepthSeqs() : mpImpl(nullptr) {}

GlobalFuseDepthSeqs::~GlobalFuseDepthSeqs() { Clear(); }

int GlobalFuseDepthSeqs::Init(int group0Size, int group1Size, double inputDensity,
                              double targetDensity, double credibleRatio, MergeType mergeType,
                              int initRegThreadCount, bool fuseColor, double regSpeed) {
  const GlobalFuseDepthSeqsImpl::Settings settings{
      group0Size,    group1Size,         inputDensity, targetDensity, credibleRatio,
      mergeType,     initRegThreadCount, fuseColor,    regSpeed};
  // The new instance is built before the old one is cleared, so a rejected Init keeps the previous
  // instance.
  GlobalFuseDepthSeqsImpl* impl =
      GlobalFuseDepthSeqsImpl::Create(settings, "GlobalFuseDepthSeqs");
  if (impl == nullptr) return -2;
  Clear();
  mpImpl = impl;
  return 0;
}

// Expands to the not-initialised check followed by "return mpImpl->call"; the semicolon at the use
// site ends that return.
#define RIR_GLOBAL_FUSE_FORWARD(call, fallback) \
  if (mpImpl == nullptr) {                      \
    RIR_LOG(1) << kNotInitialised;              \
    return fallback;                            \
  }                                             \
  return mpImpl->call

int GlobalFuseDepthSeqs::AddDepthFrame(PointCloud* pointCloud, const std::vector<Vector3>* marks,
                                       const Matrix4x4* initTransform, int seqId) {
  RIR_GLOBAL_FUSE_FORWARD(AddDepthFrame(pointCloud, marks, initTransform, seqId), -3);
}
int GlobalFuseDepthSeqs::FinishInitialRegistrate() {
  RIR_GLOBAL_FUSE_FORWARD(FinishInitialRegistrate(), -3);
}
int GlobalFuseDepthSeqs::GetRegistrateCount() {
  RIR_GLOBAL_FUSE_FORWARD(GetRegistrateCount(), 0);
}
int GlobalFuseDepthSeqs::RegistrateGroupCloudList() {
  RIR_GLOBAL_FUSE_FORWARD(RegistrateGroupCloudList(), -3);
}
int GlobalFuseDepthSeqs::GlobalRegistrate() { RIR_GLOBAL_FUSE_FORWARD(GlobalRegistrate(), -3); }
int GlobalFuseDepthSeqs::GlobalNonRigidRegistrate(int nonRigidSize) {
  RIR_GLOBAL_FUSE_FORWARD(GlobalNonRigidRegistrate(nonRigidSize), -3);
}
int GlobalFuseDepthSeqs::FuseSeqs() { RIR_GLOBAL_FUSE_FORWARD(FuseSeqs(), -3); }
int GlobalFuseDepthSeqs::GetTransformList(std::vector<Matrix4x4>& transformList) {
  RIR_GLOBAL_FUSE_FORWARD(GetTransformList(transformList), -3);
}
int GlobalFuseDepthSeqs::GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList,
                                           bool copy) {
  RIR_GLOBAL_FUSE_FORWARD(GetGroupCloudList(groupCloudList, copy), -3);
}
PointCloud* GlobalFuseDepthSeqs::GetFusedCloud(bool copy) {
  RIR_GLOBAL_FUSE_FORWARD(GetFusedCloud(copy), nullptr);
}

#undef RIR_GLOBAL_FUSE_FORWARD

void GlobalFuseDepthSeqs::Clear() {
  delete mpImpl;
  mpImpl = nullptr;
}

// Only raises the abort flag. Running registrations receive it, and every entry point then returns
// -9 or its empty result.
void GlobalFuseDepthSeqs::Abort() {
  if (mpImpl != nullptr) mpImpl->mAbort.AbortCommand();
}

}  // namespace RIR
