#pragma once

// Internal parts of the real-time depth-sequence pipeline, shared by its source files and
// its tests.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/depthseq/FitGate.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

// Process-wide profiler accumulators (seconds), shared by every pipeline object; diagnostics
// only. Atomic so that stage threads of several objects may add at once.
struct DepthSeqProfiler {
  std::atomic<double> gAddDepthFrame{0}, gSleepRawFrame{0}, gRegistrateFrame{0},
      gRegDensity{0}, gRefFrame{0}, gSleepAlignFrame{0}, gAlignFrameThead{0}, gAddFrame{0},
      gExtractPointCloud{0}, gSleepFragment{0}, gFuseFrameThread{0}, gGlobalRegistrate{0},
      gMergeFragmentThread{0}, gPreview{0}, gAppendPointCloudTime{0};
  static void Add(std::atomic<double>& acc, double seconds);
};
DepthSeqProfiler& GetDepthSeqProfiler();

// Appends to a preview cloud that keeps growing.
int AppendGrowing(PointCloud* target, const PointCloud* other, const Matrix4x4* transform,
                  const Vector3* color);

// One queued frame, shared by stage 0 (as reference frame) and stage 1 through mRefCount.
struct Frame {
  Frame() { mTransform.InitIdentityTransform(); }
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  PointCloud* mPointCloud = nullptr;
  Matrix4x4 mTransform;
  Matrix4x4* mInitialTransform = nullptr;
  std::vector<int> mSampleIndexList;
  std::vector<Vector3> mMarks;
  double mPlaneRatio = 0;
  int mFrameId = 0;
  std::atomic<int> mRefCount{0};
  double mTime = 0;
  // Stream clock of the frame (seconds); negative: unknown.
  double mStreamTime = -1;
  // Neighbour cache of mPointCloud; kept while the frame is the reference frame.
  std::unique_ptr<PointCloudInfo> mInfo;

  static std::mutex mFrameMutex;
};

void RetainFrame(Frame* frame);
// Drops one holder; the last holder destroys the frame.
void ReleaseFrame(Frame* frame);

// Builds a frame's search structure (what ICP's and the overlap's nearest-point searches
// walk) on a helper thread while the frame registers: it does not depend on the
// registration, and the next frame's ICP needs it once the frame is the reference. One build at a time; the thread starts at the first build and ends with the
// object.
class TreeAhead {
 public:
  TreeAhead() = default;
  ~TreeAhead();
  TreeAhead(const TreeAhead&) = delete;
  TreeAhead& operator=(const TreeAhead&) = delete;

  // Starts the build over cloud, which is only read, and must live until Take returns.
  // False when no helper thread could be started (nothing is built then).
  bool Start(const IPointCloud* cloud);
  // Waits for the build started last and hands over its cache: the one ICP would make
  // (k 3) with its search structure built, or null when none was started or the build
  // failed.
  std::unique_ptr<PointCloudInfo> Take();

 private:
  void Loop();

  std::mutex mMutex;
  std::condition_variable mCondition;
  std::thread mThread;
  const IPointCloud* mCloud = nullptr;  // the build asked for, until the helper takes it
  bool mBusy = false;                   // a build is asked for or running
  bool mQuit = false;
  std::unique_ptr<PointCloudInfo> mResult;
};

// Registration state of stage 0.
class ReferenceFrame {
 public:
  ReferenceFrame();
  ~ReferenceFrame();
  ReferenceFrame(const ReferenceFrame&) = delete;
  ReferenceFrame& operator=(const ReferenceFrame&) = delete;

  void Init(double minOverlapRatio, double maxOverlapNormalAngle, double maxOverlapDensityScale,
            double maxRegDensityScale, int breakPointTryCount, const DepthSeqHooks* hooks);
  // treeAhead: build the frame's own tree meanwhile (a frame follows that will need it).
  RegistrateType RegistrateFrame(Frame* frame, Matrix4x4& transform, bool blank,
                                 bool treeAhead);
  // Ends the tree build RegistrateFrame started for frame, before the frame leaves stage 0;
  // the tree becomes the frame's cache when the frame is kept and has no tree of its own.
  void AdoptTree(Frame* frame, bool keep);
  // Makes frame the reference (one more holder); a break first resets the transforms.
  void Replace(Frame* frame, bool isBreak);
  // Builds the reference frame's search structure now, as the next frame's ICP would, so
  // that the next frame's result does not wait for it.
  void PrepareReference();

  int GetAbandonCount() const { return mAbandonCount; }
  double GetDensity() const { return mDensity; }
  const Matrix4x4& GetRefTransform() const { return mRefTransform; }

 private:
  RegistrateType Abandon(int number, const char* operation, int code, const Frame* frame);
  int Overlap(const IPointCloud* ref, PointCloudInfo* refInfo, const double* bound,
              const Frame* frame, const Matrix4x4& transform, double& overlap);
  int Icp(PointCloudInfo* refInfo, const Frame* frame, PointCloudInfo* fromInfo,
          Matrix4x4* result, const Matrix4x4* init, const RegistratePointCloud::ICPParm* parm);
  int Residual(const IPointCloud* ref, PointCloudInfo* refInfo, double bound, const Frame* frame,
               const Matrix4x4& transform, double& residual);
  // False when the gate refuses the fit; logs the first refusal of a run.
  bool PassesGate(const Frame* frame, const FitSample& sample);
  // The frame's pose against the reference that the last accepted motion predicts: that
  // motion per second of stream time, for the time since the reference. Without the times,
  // the last motion itself.
  Matrix4x4 PredictedTransform(const Frame* frame) const;
  // A timed frame whose start is no sure guess: the first step of a sequence, or a predicted
  // step larger than ICP's usual tolerance reaches on a weakly shaped surface.
  bool PredictionUncertain(const Frame* frame, const Matrix4x4& predicted) const;
  static constexpr double kConfidentStepDeg = 5;
  static constexpr double kWideTolerance = 4;
  // Refusals among the recently judged fits.
  int RecentRefusals() const;

  double mMinOverlapRatio = 0;
  double mMaxOverlapNormalAngle = 0;
  double mMaxOverlapDensityScale = 0;
  double mMaxRegDensityScale = 0;
  Frame* mRefFrame = nullptr;
  Matrix4x4 mRefTransform;
  Matrix4x4 mLastTransform;
  int mBreakPointTryCount = 0;
  int mAbandonCount = 0;
  double mDensity = 0;
  int mDensityCount = 0;
  const DepthSeqHooks* mHooks = nullptr;
  TreeAhead mTreeAhead;
  FitGate mGate;
  int mRefusalRun = 0;  // refusals since the last accepted fit
  FitGate::Verdict mLastVerdict = FitGate::kAccept;  // of the last judged fit
  double mLastSeconds = -1;  // stream time the last accepted motion took; negative: unknown
  std::deque<bool> mRecentRefused;  // outcome of the recently judged fits (true: refused)
};

// The fragment under construction (stage 1).
struct Fragment {
  Fragment() = default;
  ~Fragment();
  Fragment(const Fragment&) = delete;
  Fragment& operator=(const Fragment&) = delete;

  void ReStart();

  int mFrameCount = 0;
  int mMaxFrameCount = 0;
  double mInterval = 0;
  Vector3 mOrigin;
  bool mFuseColor = false;
  FusePointCloud* mFuse = nullptr;
  FusePointCloud* mMarkFuse = nullptr;
  int mFragmentId = 0;
  int mStartFrameId = -1;
  int mEndFrameId = -1;
};

class RegistrateDepthSeqsImpl;

// One long-lived stage task of the pipeline's pool.
class DepthProcessor : public TaskBase {
 public:
  DepthProcessor(RegistrateDepthSeqsImpl* owner, int stage)
      : TaskBase(TASK_WORK), mOwner(owner), mStage(stage) {}
  int Run() override;

 private:
  RegistrateDepthSeqsImpl* mOwner;
  int mStage;
};

class RegistrateDepthSeqsImpl {
 public:
  RegistrateDepthSeqsImpl(const Vector3& origin, double targetInterval, int maxFragmentSize,
                          int maxGroupSize, double minOverlapRatio, double maxOverlapNormalAngle,
                          double maxOverlapDensityScale, double maxRegDensityScale,
                          double credibleRatio, bool fuseColor, double previewInterval,
                          int maxFps, int breakPointTryCount,
                          RegistrateDepthSeqs::OptimiseType optimiseType, int maxSeqCount,
                          bool needFragment, const DepthSeqHooks& hooks);
  ~RegistrateDepthSeqsImpl();
  RegistrateDepthSeqsImpl(const RegistrateDepthSeqsImpl&) = delete;
  RegistrateDepthSeqsImpl& operator=(const RegistrateDepthSeqsImpl&) = delete;

  // False when the pool could not start all three stage threads (no stage runs then).
  bool IsRunning() const { return mStagesStarted; }

  int AddDepthFrame(PointCloud* pointCloud, const RegistrateDepthSeqs::DepthParm* parm);
  int Finish();
  bool IsSeqFilled() const { return mSeqFilled; }
  int GetSeqFilledFrame() const { return mSeqFilledFrame; }
  bool WaitRawRegFrames(int count);
  PointCloud* GetPreview();
  bool GetPreview(PointCloud* previewCloud);
  int GetRawRegFrameCount();
  bool GetRawRegFrameInfo(int index, Matrix4x4* transform, int* seqId);
  int GetRegFrameCount();
  bool GetRegFrameInfo(int index, Matrix4x4* transform, int* seqId);
  int GetFragmentCount();
  bool GetFragmentInfo(int index, std::pair<int, int>* range);
  PointCloud* GetFragment(int index, bool take);
  int GetOptimisedFragmentCount();
  bool GetOptimisedFragmentTransform(int index, Matrix4x4* transform);
  void MakeRegistrationBlank() { mRegistrationBlank = true; }

  // Stage loops.
  int AlignFrame();
  int FuseFrame2Fragment();
  int FuseFragments();

 private:
  friend class DepthProcessor;

  Frame* FeatureSampling(PointCloud* cloud, int frameId,
                         const RegistrateDepthSeqs::DepthParm* parm);
  void ForceStop();
  void StageEnded();

  // Stage 0 helpers.
  void PublishRawResult(Frame* frame, RegistrateType type, const Matrix4x4& transform);
  int FlushAligned(std::vector<Matrix4x4>& poses,
                   std::vector<std::pair<RegistrateType, Frame*>>& results, bool batchEnd,
                   bool lastOfBatch);
  // Stage 1 helpers.
  int AddFrameToFragment(Frame* frame);
  int ExtractFragmentPointCloud();
  void StartNewGroup();
  // Stage 2 helpers.
  void RunOptimisePass();
  std::vector<Matrix4x4> RegisterGroup(const std::vector<IPointCloud*>& clouds,
                                       const std::vector<std::vector<Vector3>>& marks);

  DepthSeqHooks mHooks;

  double mFramePeriod;
  double mTargetInterval;
  bool mFuseColor;
  Fragment mFragment;
  ReferenceFrame mReferenceFrame;
  int mNextFrameId = 0;

  std::mutex mRawFrameMutex;
  std::deque<Frame*> mRawFrameList;
  // Wakes stage 0 when a frame comes, or when Finish or a stop is asked.
  std::condition_variable mRawFrameCondition;
  std::atomic<int> mRawFrameCount{0};  // size of mRawFrameList, readable without its lock

  std::mutex mRawRegMutex;
  // Wakes WaitRawRegFrames when a raw result is published or stage 0 ends.
  std::condition_variable mRawRegCondition;
  std::vector<Matrix4x4> mRawRegFrameTransforms;
  std::vector<int> mRawRegSeqIds;
  int mRawSeqId = 0;
  Matrix4x4 mRefRawTransform;  // raw pose of the reference frame (stage 0 only)
  Matrix4x4 mLastRawTransform;  // raw pose of the last handled frame (stage 0 only)

  std::mutex mAlignedFrameMutex;
  std::deque<std::pair<RegistrateType, Frame*>> mAlignedFrameList;

  std::mutex mRegFrameMutex;
  std::vector<Matrix4x4> mRegFrameTransforms;
  int mRegFrameCount = 0;

  int mMinFragmentPointCount = 10;
  int mMaxFragmentSize;

  std::mutex mFragmentListMutex;
  std::deque<IPointCloud*> mFragmentList;
  std::deque<std::vector<Vector3>> mFragmentMarkList;
  std::deque<int> mFragmentGroupIdList;
  std::deque<int> mFragmentSeqIdList;
  std::deque<std::pair<int, int>> mFragmentRangeList;
  int mGroupId = 0;
  int mMaxGroupSize;
  int mGroupFragmentCount = 0;
  std::atomic<int> mSeqCount{0};

  std::mutex mCorrectionMutex;
  Matrix4x4 mCorrection;
  int mOptimisedGroupCount = 0;

  std::atomic<bool> mStop{false};
  BglAbort mAbort;
  std::atomic<bool> mFinishing{false};
  std::atomic<bool> mAlignDone{false};
  std::atomic<bool> mFuseDone{false};
  std::atomic<bool> mFuseFailed{false};

  double mCredibleRatio;
  bool mPreviewOn = false;
  PointCloud* mPreview = nullptr;
  std::mutex mPreviewMutex;
  std::vector<PointCloud*> mPreviewGroupList;
  FusePointCloud mPreviewFuse;
  Vector3 mFragmentColor{0.09, 0.48627, 0.69};
  Vector3 mOptimisedColor{0.13, 0.69, 0.29};

  bool mNeedFragment;
  std::mutex mFragmentOutMutex;
  std::vector<IPointCloud*> mFragments;
  std::vector<std::pair<int, int>> mFragmentInfos;
  std::vector<Matrix4x4> mOptimisedFragmentTransforms;

  std::atomic<bool> mRegistrationBlank{false};
  RegistrateDepthSeqs::OptimiseType mOptimiseType;
  int mMaxSeqCount;
  std::atomic<bool> mSeqFilled{false};
  std::atomic<int> mSeqFilledFrame{-1};  // set before the frame's raw result is published
  std::atomic<int> mState{0};

  // Stage tasks still inside Run. Destruction frees nothing while one is.
  std::mutex mStageMutex;
  std::condition_variable mStageCondition;
  int mRunningStages = 0;
  bool mStagesStarted = false;

  // Declared last, so destroyed first: its workers are joined while the members they may
  // still touch after a stage loop has ended (the stage counter) are alive.
  ThreadPool mThreadPool;
};

}  // namespace RIR
