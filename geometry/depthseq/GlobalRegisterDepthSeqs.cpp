#include "geometry/depthseq/GlobalRegisterDepthSeqs.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "geometry/depthseq/detail/GlobalFuseDepthSeqsImpl.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace RIR {

// The working object of the full global fusion, set up to fuse nothing but the sampled group
// clouds registration needs; and the count of calls running on it, so that Init and Clear
// never free it under a caller on another thread.
struct GlobalRegisterDepthSeqs::State {
  std::mutex mutex;
  std::condition_variable idle;
  int calls = 0;
  std::unique_ptr<GlobalFuseDepthSeqsImpl> impl;

  // Runs `op` on the working object, or -3 without one.
  template <class Op>
  int Call(const char* name, Op op) {
    GlobalFuseDepthSeqsImpl* current;
    {
      std::lock_guard<std::mutex> lock(mutex);
      current = impl.get();
      if (current == nullptr) {
        RIR_LOG(1) << "GlobalRegisterDepthSeqs::" << name << ": not initialised";
        return -3;
      }
      ++calls;
    }
    struct Leave {
      State* state;
      ~Leave() {
        std::lock_guard<std::mutex> lock(state->mutex);
        --state->calls;
        state->idle.notify_all();
      }
    } leave{this};
    return op(*current);
  }

  // Puts `next` in place once no call runs; the old object is freed after the lock is let go
  // (its destructor waits for its group tasks, which never take this lock).
  void Replace(std::unique_ptr<GlobalFuseDepthSeqsImpl> next) {
    std::unique_ptr<GlobalFuseDepthSeqsImpl> old;
    {
      std::unique_lock<std::mutex> lock(mutex);
      idle.wait(lock, [this] { return calls == 0; });
      old = std::move(impl);
      impl = std::move(next);
    }
    old.reset();
  }
};

GlobalRegisterDepthSeqs::GlobalRegisterDepthSeqs() : mState(new State) {}

GlobalRegisterDepthSeqs::~GlobalRegisterDepthSeqs() { Clear(); }

int GlobalRegisterDepthSeqs::Init(int group0Size, int group1Size, double inputDensity,
                                  double registerDensity, double credibleRatio,
                                  int initRegThreadCount, double regSpeed) {
  // Group clouds are point-fused at the registration density, without colour: they only
  // serve the registration.
  const GlobalFuseDepthSeqsImpl::Settings settings{
      group0Size,         group1Size, inputDensity, registerDensity,
      credibleRatio,      GlobalFuseDepthSeqs::MERGE_TYPE_POINT,
      initRegThreadCount, false,      regSpeed};
  std::unique_ptr<GlobalFuseDepthSeqsImpl> impl(
      GlobalFuseDepthSeqsImpl::Create(settings, "GlobalRegisterDepthSeqs"));
  if (!impl) return -2;
  mState->Replace(std::move(impl));
  return 0;
}

int GlobalRegisterDepthSeqs::AddDepthFrame(PointCloud* pointCloud,
                                           const std::vector<Vector3>* marks,
                                           const Matrix4x4* initTransform, int seqId) {
  return mState->Call("AddDepthFrame", [&](GlobalFuseDepthSeqsImpl& o) {
    if (pointCloud == nullptr || !pointCloud->HasNormal())
      return o.AddDepthFrame(pointCloud, marks, initTransform, seqId);  // refused with its code
    // The frame waits for its group with what registration reads, coordinates and normals:
    // colours and the grid are a third of a frame, and frames are most of what this holds.
    std::unique_ptr<PointCloud> slim(pointCloud->GetCopy(true, false, false));
    const int res = o.AddDepthFrame(slim.get(), marks, initTransform, seqId);
    if (res != 0) return res;
    slim.release();
    delete pointCloud;
    return 0;
  });
}

int GlobalRegisterDepthSeqs::FinishInitialRegistrate() {
  return mState->Call("FinishInitialRegistrate", [](GlobalFuseDepthSeqsImpl& o) {
    int res = o.FinishInitialRegistrate();
    if (res != 0) return res;
    // The second level belongs to the initial registration here: the group clouds a caller
    // reads next are those the global registration will see.
    if (o.mGroup1Size > 1 && o.mGroupCloudList.size() > 1) {
      res = o.RegistrateGroupCloudList();
      if (res != 0) return res;
    }
    // No fusion follows in this object: its working memory goes now.
    o.mFusionWorkspaces.Clear();
    return 0;
  });
}

int GlobalRegisterDepthSeqs::GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList,
                                               bool copy) {
  return mState->Call("GetGroupCloudList", [&](GlobalFuseDepthSeqsImpl& o) {
    return o.GetGroupCloudList(groupCloudList, copy);
  });
}

int GlobalRegisterDepthSeqs::GlobalRegistrate() {
  return mState->Call("GlobalRegistrate",
                      [](GlobalFuseDepthSeqsImpl& o) { return o.GlobalRegistrate(); });
}

int GlobalRegisterDepthSeqs::GetTransformList(std::vector<Matrix4x4>& transformList) {
  return mState->Call("GetTransformList", [&](GlobalFuseDepthSeqsImpl& o) {
    return o.GetTransformList(transformList);
  });
}

void GlobalRegisterDepthSeqs::Clear() { mState->Replace(nullptr); }

void GlobalRegisterDepthSeqs::Abort() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  if (mState->impl) mState->impl->mAbort.AbortCommand();
}

}  // namespace RIR
