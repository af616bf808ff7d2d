/*
 * Fills and serves a per-point cache of k-nearest-neighbour lists over one NNQuery kd-tree.
 * InitNNQuery builds the tree once and sizes two row-major tables of mK entries per point
 * (neighbour ids and squared distances), plus mRowK, the count of valid entries in each row.
 * ComputeNeighbors and GetNeighbor then fill only the rows whose mRowK is below the requested k.
 * ComputeNeighbors sends points still at their tree coordinates through the tree's batch search
 * and the others through NeighborTask blocks, one task per worker; GetNeighbor fills a single row
 * on demand. InitNNQuery must come first: both fill paths return -5 before it.
 */
#include "geometry/foundation/PointCloudInfo.h"

#include "geometry/foundation/detail/HugePages.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

namespace {

// Points per query batch; each NeighborTask's scratch buffers hold one block of coordinates and k
// results per point.
constexpr int kBlock = 256;

// Paired with FreeBlock, which hands the storage back through detail::FreeRecycled.
void* AllocateBlock(size_t bytes) { return detail::AllocateRecycled(bytes); }

// Computes the lists of its share of the points (blocks first, first + step, ...).
class NeighborTask : public TaskBase {
 public:
  NeighborTask(const NNQuery* query, const IPointList* list, const std::vector<int>* todo,
               int k, int stride, int* ids, double* dists, int* rowK, int first, int step,
               std::atomic<bool>* failed)
      : mQuery(query),
        mList(list),
        mTodo(todo),
        mK(k),
        mStride(stride),
        mIds(ids),
        mDists(dists),
        mRowK(rowK),
        mFirst(first),
        mStep(step),
        mFailed(failed) {}

  // Exceptions become the shared failure flag and the return value is always 0, so callers check
  // the flag, not Run's result.
  int Run() override {
    try {
      Work();
    } catch (...) {
      mFailed->store(true);
    }
    return 0;
  }

 private:
  // Gathers a block's coordinates into q, queries the tree for all count points at once, then
  // copies each k-entry result into the point's row at id * stride and raises its mRowK to k.
  // Entries past k in the row are left untouched. A failed query sets the flag and ends this
  // task's remaining blocks; other tasks carry on.
  void Work() {
    size_t k = static_cast<size_t>(mK);
    std::vector<double> q(3 * kBlock);
    std::vector<int> ids(k * kBlock);
    std::vector<double> dists(k * kBlock);
    int total = static_cast<int>(mTodo->size());
    for (int b = mFirst; b * kBlock < total; b += mStep) {
      int begin = b * kBlock;
      // The last block may be short: 600 points leave a final block of 600 - 512 = 88.
      int count = total - begin < kBlock ? total - begin : kBlock;
      for (int j = 0; j < count; ++j) {
        Vector3 p = mList->GetPointCoord((*mTodo)[begin + j]);
        q[3 * j] = p.x;
        q[3 * j + 1] = p.y;
        q[3 * j + 2] = p.z;
      }
      if (mQuery->FindKNNSingleThread(q.data(), count, mK, ids.data(), dists.data()) != 0) {
        mFailed->store(true);
        return;
      }
      for (int j = 0; j < count; ++j) {
        size_t row = static_cast<size_t>((*mTodo)[begin + j]) * static_cast<size_t>(mStride);
        std::memcpy(mIds + row, ids.data() + j * k, k * sizeof(int));
        std::memcpy(mDists + row, dists.data() + j * k, k * sizeof(double));
        mRowK[(*mTodo)[begin + j]] = mK;
      }
    }
  }

  const NNQuery* mQuery;
  const IPointList* mList;
  const std::vector<int>* mTodo;
  int mK;
  int mStride;
  int* mIds;
  double* mDists;
  int* mRowK;
  int mFirst;
  int mStep;
  std::atomic<bool>* mFailed;
};

}  // namespace

void PointCloudInfo::FreeBlock::operator()(void* p) const { detail::FreeRecycled(p); }

PointCloudInfo::PointCloudInfo() : mK(0), mPointCount(0), mSourceCount(0) {}

PointCloudInfo::~PointCloudInfo() {}

NNQuery* PointCloudInfo::GetNNQuery() { return mpQuery.get(); }

void PointCloudInfo::Clear() {
  mpQuery.reset();
  mK = 0;
  mPointCount = 0;
  mIds.reset();
  mDists.reset();
  // Swapping with an empty vector releases mRowK's capacity, not only its size.
  std::vector<int>().swap(mRowK);
  mSourceCount = 0;
}

int PointCloudInfo::InitNNQuery(const IPointList* pointList, int k) {
  if (!pointList) {
    RIR_LOG(1) << "PointCloudInfo::InitNNQuery pointList is NULL";
    return -2;
  }
  int n = pointList->GetPointCount();
  // A present tree is never rebuilt, even for a list of another size; the warning below is the
  // only sign of that.
  if (!mpQuery) {
    std::unique_ptr<NNQuery> query(new NNQuery);
    int code = query->Init(pointList, nullptr);
    if (code != 0) {
      RIR_LOG(1) << "PointCloudInfo::InitNNQuery build kd-tree failed " << code;
      return -3;
    }
    mpQuery = std::move(query);
    mSourceCount = n;
  } else if (n != mSourceCount) {
    // Kept as it is (a cache serves the cloud it was built for), but made visible.
    RIR_LOG(1) << "PointCloudInfo::InitNNQuery warning: the kd-tree was built for other points ("
               << mSourceCount << " points), now used with " << n
               << " points; neighbours may be wrong";
  }
  // When k grows or the count changes, both tables are reallocated and mRowK is zeroed, so every
  // cached list is dropped. A smaller k keeps the wider rows: a cache at mK 8 asked for k 5 stays
  // as it is, asked for 12 becomes n x 12.
  bool grow = k > mK;
  if (grow || n != mPointCount) {
    if (grow) mK = k;
    try {
      size_t size = static_cast<size_t>(n) * static_cast<size_t>(mK);
      // The old blocks are released before the new ones are requested, so the two sets are never
      // held together.
      mIds.reset();
      mDists.reset();
      mIds.reset(static_cast<int*>(AllocateBlock(size * sizeof(int))));
      mDists.reset(static_cast<double*>(AllocateBlock(size * sizeof(double))));
      std::vector<int>(static_cast<size_t>(n), 0).swap(mRowK);
    } catch (const std::bad_alloc&) {
      RIR_LOG(1) << "PointCloudInfo::InitNNQuery out of memory, pointCount " << n << " k " << mK;
      // Clear also drops the tree, so after a failed sizing the next call starts from scratch.
      Clear();
      return -3;
    }
    mPointCount = n;
  }
  return 0;
}

int PointCloudInfo::ComputeNeighbors(int k, const IPointList* pointList,
                                     const std::vector<int>* ids) {
  if (!mpQuery) {
    RIR_LOG(1) << "PointCloudInfo::ComputeNeighbors NNQuery is not initialized";
    return -5;
  }
  if (!pointList || k < 1 || k > mK) {
    RIR_LOG(1) << "PointCloudInfo::ComputeNeighbors invalid input, k " << k << " cached k "
               << mK;
    return -2;
  }
  double start = gLogStat ? Profiler::GetTime() : 0;
  int n = mPointCount;
  // Only ids below both the cache size and the list's count are served.
  if (pointList->GetPointCount() < n) n = pointList->GetPointCount();
  std::vector<int> todo;
  todo.reserve(ids ? ids->size() : static_cast<size_t>(n));
  if (ids) {
    // listed keeps a repeated id from being queued twice, which keeps the task writes disjoint;
    // rows already holding k or more entries are skipped.
    std::vector<char> listed(static_cast<size_t>(mPointCount), 0);
    for (int id : *ids) {
      if (id < 0 || id >= n) {
        RIR_LOG(1) << "PointCloudInfo::ComputeNeighbors invalid point id " << id
                   << " pointCount " << n;
        return -2;
      }
      if (mRowK[id] < k && !listed[id]) {
        listed[id] = 1;
        todo.push_back(id);
      }
    }
  } else {
    for (int i = 0; i < n; ++i) {
      if (mRowK[i] < k) todo.push_back(i);
    }
  }
  if (todo.empty()) return 0;

  // Points still where the tree has them take the cell search; moved ones (a cache reused
  // after its cloud changed) are searched one by one at their new place.
  const size_t total = todo.size();
  std::atomic<bool> failed(false);
  std::vector<char> own(static_cast<size_t>(mPointCount), 0);
  std::vector<int> moved;
  // Exact equality with the tree's stored coordinates decides the path for each point; plain, when
  // not null, gives the coordinates as Vector3f values without a call per point.
  const double* stored = mpQuery->GetCoords();
  const Vector3f* plain = PlainCoordList(pointList);
  for (int i : todo) {
    const Vector3 p = plain != nullptr ? plain[i].ToVector3() : pointList->GetPointCoord(i);
    const double* s = stored + 3 * static_cast<size_t>(i);
    if (p.x == s[0] && p.y == s[1] && p.z == s[2]) {
      own[i] = 1;
    } else {
      moved.push_back(i);
    }
  }
  if (moved.size() < todo.size()) {
    int* rowK = mRowK.data();
    int* allIds = mIds.get();
    double* allDists = mDists.get();
    const size_t stride = static_cast<size_t>(mK);
    const size_t kk = static_cast<size_t>(k);
    // The callback receives batches of tree points with k results each and copies them into rows
    // of width mK, as NeighborTask does.
    int code = mpQuery->FindKNNOfTreePoints(
        k, own.data(), [&](const int* points, int count, const int* ids, const double* dists) {
          for (int j = 0; j < count; ++j) {
            const size_t row = static_cast<size_t>(points[j]) * stride;
            std::memcpy(allIds + row, ids + j * kk, kk * sizeof(int));
            std::memcpy(allDists + row, dists + j * kk, kk * sizeof(double));
            rowK[points[j]] = k;
          }
          return 0;
        });
    if (code != 0) failed.store(true);
  }
  todo.swap(moved);
  int blocks = (static_cast<int>(todo.size()) + kBlock - 1) / kBlock;
  int threads = GetThreadCount();
  // Workers are capped at the block count: 300 moved points make 2 blocks, so at most 2 tasks even
  // with 8 threads.
  int m = threads < blocks ? threads : blocks;
  if (todo.empty() || failed.load()) {
    // Nothing left for the tree.
  } else if (m <= 1) {
    // One task with step 1 covers every block on the calling thread.
    NeighborTask(mpQuery.get(), pointList, &todo, k, mK, mIds.get(), mDists.get(), mRowK.data(),
                 0, 1, &failed)
        .Run();
  } else {
    ThreadPool pool;
    int started = pool.Init(m);
    if (started < 1) {
      RIR_LOG(1) << "PointCloudInfo::ComputeNeighbors init thread pool failed";
      return -3;
    }
    for (int t = 0; t < m; ++t) {
      NeighborTask* task = new NeighborTask(mpQuery.get(), pointList, &todo, k, mK, mIds.get(),
                                            mDists.get(), mRowK.data(), t, m, &failed);
      // A task the pool refuses is deleted here and marks failure; accepted tasks are not deleted
      // here.
      if (pool.InsertTask(task) != 0) {
        delete task;
        failed.store(true);
      }
    }
    pool.WaitUntilAllDone();
  }
  if (failed.load()) {
    RIR_LOG(1) << "PointCloudInfo::ComputeNeighbors search failed";
    return -3;
  }
  if (gLogStat) {
    double elapsed = Profiler::GetTime() - start;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "PointCloudInfo::ComputeNeighbors time: " << elapsed << " pointCount "
                 << total << " k " << k;
    }
  }
  return 0;
}

int PointCloudInfo::GetNeighbor(int i, int k, const int** ids, const double** sqDists,
                                const IPointList* pointList) {
  if (!mpQuery) {
    RIR_LOG(1) << "PointCloudInfo::GetNeighbor NNQuery is not initialized";
    return -5;
  }
  if (i < 0 || i >= mPointCount || k < 1 || k > mK) {
    RIR_LOG(1) << "PointCloudInfo::GetNeighbor invalid input, point " << i << " k " << k
               << " pointCount " << mPointCount << " cached k " << mK;
    return -2;
  }
  size_t row = static_cast<size_t>(i) * static_cast<size_t>(mK);
  // A missing row is filled by a one-point search written straight into the cache, so this call
  // writes whenever the list is not cached yet; a search error code is returned as it is.
  if (mRowK[i] < k) {
    if (!pointList) {
      RIR_LOG(1) << "PointCloudInfo::GetNeighbor pointList is NULL";
      return -2;
    }
    Vector3 p = pointList->GetPointCoord(i);
    const double q[3] = {p.x, p.y, p.z};
    int code = mpQuery->FindKNNSingleThread(q, 1, k, mIds.get() + row, mDists.get() + row);
    if (code != 0) return code;
    mRowK[i] = k;
  }
  if (ids) *ids = mIds.get() + row;
  if (sqDists) *sqDists = mDists.get() + row;
  return 0;
}

}  // namespace RIR
