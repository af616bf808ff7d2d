#include "geometry/cloud/CloudInternal.h"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <typeinfo>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {
namespace cloud_internal {

const PointCloud* PlainPointCloud(const IPointCloud* cloud) {
  if (cloud == nullptr || typeid(*cloud) != typeid(PointCloud)) return nullptr;
  return static_cast<const PointCloud*>(cloud);
}

double StatStart() { return gLogStat ? Profiler::GetTime() : 0.0; }

double StatElapsed(double start) { return gLogStat ? Profiler::GetTime() - start : -1.0; }

bool StatDue(double elapsed) { return gLogStat && elapsed >= gMinStatTime; }

void LoadCoords(const IPointCloud& cloud, std::vector<Vector3>& out) {
  const PointCloud* pc = PlainPointCloud(&cloud);
  if (pc != nullptr) {
    const std::vector<Vector3f>& list = pc->GetCoordList();
    out.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) out[i] = list[i].ToVector3();
    return;
  }
  int n = cloud.GetPointCount();
  out.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out[i] = cloud.GetPointCoord(i);
}

void LoadCoords(const IPointList& list, std::vector<Vector3>& out) {
  int n = list.GetPointCount();
  out.resize(n > 0 ? n : 0);
  const Vector3f* plain = PlainCoordList(&list);
  if (plain != nullptr) {
    for (int i = 0; i < n; ++i) out[i] = plain[i].ToVector3();
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = list.GetPointCoord(i);
}

void LoadNormals(const IPointCloud& cloud, std::vector<Vector3>& out) {
  int n = cloud.GetPointCount();
  const PointCloud* pc = PlainPointCloud(&cloud);
  if (pc != nullptr && cloud.HasNormal() &&
      pc->GetNormalList().size() >= static_cast<size_t>(n > 0 ? n : 0)) {
    const std::vector<Vector3f>& list = pc->GetNormalList();
    out.resize(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) out[i] = list[i].ToVector3();
    return;
  }
  out.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out[i] = cloud.GetPointNormal(i);
}

void LoadNormals(const IPointList& list, std::vector<Vector3>& out) {
  int n = list.GetPointCount();
  out.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out[i] = list.GetPointNormal(i);
}

namespace {

struct BlockState {
  const std::function<int(int, int)>* body = nullptr;
  int n = 0;
  int blockSize = 1;
  int blockCount = 0;
  std::atomic<int> next{0};
  // The lowest failed block so far (blockCount while none); blocks above it are skipped.
  std::atomic<int> failedBlock{0};
  std::mutex mutex;
  int failedCode = 0;
  std::vector<char> done;
};

// Takes blocks in index order until none is left. Every block below a failed one has been
// taken before it and is run, so the lowest failed block is found as a serial run finds it.
class BlockTask : public TaskBase {
 public:
  BlockTask(BlockState* state, int slot) : TaskBase(TASK_WORK), mState(state), mSlot(slot) {}
  int Run() override {
    for (int b = mState->next.fetch_add(1); b < mState->blockCount;
         b = mState->next.fetch_add(1)) {
      if (b > mState->failedBlock.load()) continue;
      int begin = b * mState->blockSize;
      int end = std::min(mState->n, begin + mState->blockSize);
      int code = (*mState->body)(begin, end);
      if (code != 0) {
        ScopedLock lock(mState->mutex);
        if (b < mState->failedBlock.load()) {
          mState->failedBlock.store(b);
          mState->failedCode = code;
        }
        break;
      }
    }
    // Written last: a task that threw never marks itself done.
    mState->done[mSlot] = 1;
    return 0;
  }

 private:
  BlockState* mState;
  int mSlot;
};

}  // namespace

int RunBlocks(int n, int blockSize, const std::function<int(int, int)>& body) {
  if (n <= 0) return 0;
  if (blockSize < 1) blockSize = 1;
  int blockCount = (n + blockSize - 1) / blockSize;
  int threads = std::min(GetThreadCount(), blockCount);
  if (threads > 1) {
    BlockState state;
    state.body = &body;
    state.n = n;
    state.blockSize = blockSize;
    state.blockCount = blockCount;
    state.failedBlock.store(blockCount);
    // The caller runs tasks too, so one worker fewer is started.
    ThreadPool pool;
    int m = pool.Init(threads - 1) + 1;
    if (m > 1) {
      state.done.assign(m, 0);
      bool inserted = true;
      for (int i = 0; i < m && inserted; ++i) {
        TaskBase* task = new BlockTask(&state, i);
        if (pool.InsertTask(task) != 0) {
          delete task;
          inserted = false;
        }
      }
      pool.RunTasksAndJoin();
      if (state.failedBlock.load() < blockCount) return state.failedCode;
      if (!inserted) return -3;
      for (char d : state.done) {
        if (!d) return -3;
      }
      return 0;
    }
    // No worker started: the pool is dropped and the caller does the work.
  }
  for (int b = 0; b < blockCount; ++b) {
    int begin = b * blockSize;
    int code = body(begin, std::min(n, begin + blockSize));
    if (code != 0) return code;
  }
  return 0;
}

CoordSource CoordsOf(const IPointCloud& cloud, std::vector<Vector3>& storage) {
  CoordSource s;
  const PointCloud* pc = PlainPointCloud(&cloud);
  if (pc != nullptr) {
    s.floats = pc->GetCoordList().data();
    return s;
  }
  LoadCoords(cloud, storage);
  s.doubles = storage.data();
  return s;
}

int PlaneFitNormal(const CoordSource& coords, const int* ids, int k, int centreCount,
                   Vector3& normal) {
  Vector3 centre;
  for (int j = 0; j < centreCount; ++j) centre += coords[ids[j]];
  centre = centre / static_cast<double>(centreCount);
  return ScatterNormal(coords, ids, k, centre, normal);
}

int ScatterNormal(const CoordSource& coords, const int* ids, int k, const Vector3& centre,
                  Vector3& normal) {
  double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
  for (int j = 0; j < k; ++j) {
    Vector3 d = coords[ids[j]] - centre;
    xx += d.x * d.x;
    xy += d.x * d.y;
    xz += d.x * d.z;
    yy += d.y * d.y;
    yz += d.y * d.z;
    zz += d.z * d.z;
  }
  // What SelfAdjointEigenSolver does (the closed-form solver), without its copies.
  Eigen::Matrix3d m;
  m << xx, xy, xz, xy, yy, yz, xz, yz, zz;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(m);
  const Eigen::Matrix3d& vectors = solver.eigenvectors();
  normal.SetValue(vectors(0, 0), vectors(1, 0), vectors(2, 0));
  return 0;
}

}  // namespace cloud_internal
}  // namespace RIR
