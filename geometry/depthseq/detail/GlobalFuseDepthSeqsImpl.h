#pragma once

// The working object behind GlobalFuseDepthSeqs and its registration-only form
// GlobalRegisterDepthSeqs: frames, group tasks, group results and the global stage.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/depthseq/detail/GlobalFuseDepthSeqsInternal.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloud;

class GlobalFuseDepthSeqsImpl {
 public:
  // Settings of Init: the frame group sizes of the two levels, the frames' point spacing (the
  // registration distance tolerance), the spacing of the fused clouds, the share of fused
  // points kept by weight, the fusion kind, the group task threads, colour fusion and the
  // registration speed (0 to 1).
  struct Settings {
    int group0Size = 1;
    int group1Size = 1;
    double inputDensity = 0;
    double targetDensity = 0;
    double credibleRatio = 1;
    GlobalFuseDepthSeqs::MergeType mergeType = GlobalFuseDepthSeqs::MERGE_TYPE_POINT;
    int threadCount = 1;
    bool fuseColor = false;
    double regSpeed = 0;
  };

  // A new object with its group task pool started, or null (with a log line naming `owner`)
  // for settings no stage can run with.
  static GlobalFuseDepthSeqsImpl* Create(const Settings& settings, const char* owner);

  GlobalFuseDepthSeqsImpl() = default;
  // Waits for the queued and running group tasks, then frees every cloud.
  ~GlobalFuseDepthSeqsImpl();

  int AddDepthFrame(PointCloud* pointCloud, const std::vector<Vector3>* marks,
                    const Matrix4x4* initTransform, int seqId);
  int InitialRegistrateCurGroup();
  int FinishInitialRegistrate();
  int GetRegistrateCount();
  int RegistrateGroupCloudList();
  int GlobalRegistrate();
  int GlobalNonRigidRegistrate(int nonRigidSize);
  int FuseSeqs();
  int GetTransformList(std::vector<Matrix4x4>& transformList);
  int GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList, bool copy);
  PointCloud* GetFusedCloud(bool copy);

  // Records a task's failure code and wakes a waiting group close.
  void RecordFailure(int code);
  void TaskFinished();

  int mGroup0Size = 1;
  int mGroup1Size = 1;
  double mInputDensity = 0;
  double mTargetDensity = 0;
  double mCredibleRatio = 1;
  GlobalFuseDepthSeqs::MergeType mMergeType = GlobalFuseDepthSeqs::MERGE_TYPE_POINT;
  bool mFuseColor = false;
  double mRegSpeed = 0;
  std::mutex mMutex;
  std::condition_variable mTaskDone;
  int mCurGroupId = 0;
  int mCurSeqId = -1;
  std::vector<PointCloud*> mDepthList;
  std::vector<Matrix4x4> mInitTransformList;
  std::vector<std::vector<Vector3>> mInitMarkList;
  std::map<int, IPointCloud*> mGroupCloudMap;
  std::map<int, std::vector<double>> mGroupWeightMap;
  std::map<int, std::vector<Matrix4x4>> mGroupTransformMap;
  std::map<int, int> mGroupSeqIdMap;
  std::map<int, std::vector<Vector3>> mGroupMarkMap;
  std::vector<IPointCloud*> mGroupCloudList;
  std::vector<std::vector<double>> mGroupWeightList;
  std::vector<std::vector<Matrix4x4>> mGroupTransformList;
  std::vector<int> mGroupSeqIdList;
  std::vector<std::vector<Vector3>> mGroupMarkList;
  PointCloud* mFusedCloud = nullptr;
  std::vector<Matrix4x4> mTransformList;
  // Working memory of the point fusions, reused by the groups and the final fusion (declared
  // before the pool: destroyed after its tasks).
  detail::FusionWorkspacePool mFusionWorkspaces;
  std::unique_ptr<ThreadPool> mThreadPool;
  int mThreadCount = 1;
  std::atomic<int> mRunningTaskCount{0};
  std::atomic<int> mFailedCode{0};
  int mRegistrateCount = 0;
  BglAbort mAbort;
  // Set once FinishInitialRegistrate has run: later frames would never reach the groups.
  bool mInitialRegistrateCalled = false;
};

}  // namespace RIR
