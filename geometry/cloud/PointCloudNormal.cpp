#include "geometry/cloud/PointCloudNormal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>

#include "geometry/cloud/detail/CloudInternal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

using detail::CoordSource;
using detail::CoordsOf;
using detail::LoadCoords;
using detail::LoadNormals;
using detail::PlaneFitNormal;
using detail::ScatterNormal;
using detail::StatDue;
using detail::StatElapsed;
using detail::StatStart;

namespace {

// Points per block of the parallel per-point loops.
constexpr int kBlock = 512;
// Points per block of the loops that only copy results into a cloud.
constexpr int kCommitBlock = 16384;

// The caller's cache, or one that lives for the call.
class CacheRef {
 public:
  explicit CacheRef(PointCloudInfo* given) : mInfo(given) {
    if (mInfo == nullptr) {
      mLocal.reset(new PointCloudInfo());
      mInfo = mLocal.get();
    }
  }
  PointCloudInfo& operator*() { return *mInfo; }
  PointCloudInfo* operator->() { return mInfo; }

 private:
  std::unique_ptr<PointCloudInfo> mLocal;
  PointCloudInfo* mInfo;
};

void LogIfDue(const char* text, double start) {
  double dt = StatElapsed(start);
  if (StatDue(dt)) { RIR_LOG(1) << text << dt; }
}

// Raw plane-fit normals of every point from its k nearest neighbours. With a cache the
// neighbour lists are searched into it first (the caller keeps them); with none (`info` null)
// and nothing after the fit that needs them, each block of points is searched and fitted at
// once from a tree of its own, which gives the same lists without storing n x k of them.
int DirectRawNormals(const IPointCloud* cloud, PointCloudInfo* info, int k, double scale,
                     std::vector<Vector3f>& raw) {
  ApiProgress* progress = ApiProgress::Get();
  const double t0 = StatStart();
  PointCloudPointList list(cloud);
  const int n = cloud->GetPointCount();
  std::vector<Vector3> storage;
  const CoordSource coords = detail::CoordsOf(*cloud, storage);
  raw.resize(n);
  const int centreCount = std::min(k, 5);
  auto fit = [&](int i, const int* ids) {
    Vector3 normal;
    int c = PlaneFitNormal(coords, ids, k, centreCount, normal);
    if (c != 0) {
      RIR_LOG(1) << "DirectCalculateNormal::EigenSolver failed " << c;
      return c;
    }
    raw[i] = ToVector3f(normal);
    return 0;
  };

  int code = 0;
  if (info == nullptr) {
    NNQuery tree;
    code = tree.Init(&list, nullptr);
    if (code != 0) {
      RIR_LOG(1) << "DirectCalculateNormal NNQuery initialize failed " << code;
      return code;
    }
    progress->SetLocalProgress(0.1 * scale);
    // Each batch of lists is fitted as it comes (on the search's workers).
    std::atomic<int> fitCode(0);
    code = tree.FindKNNOfTreePoints(
        k, nullptr, [&](const int* points, int count, const int* ids, const double*) {
          for (int j = 0; j < count; ++j) {
            const int c = fit(points[j], ids + static_cast<size_t>(j) * k);
            if (c != 0) {
              fitCode.store(c);
              return c;
            }
          }
          return 0;
        });
    if (code != 0 && fitCode.load() == 0) {
      RIR_LOG(1) << "PointCloudNormal::Compute NNQuery find nearest neighbor failed " << code;
    }
    if (code != 0) return code;
    progress->SetLocalProgress(0.6 * scale + 0.4 * scale * n / (n + 1.0));
    LogIfDue("DirectCalculateNormal nnQuery search time: ", t0);
    LogIfDue("DirectCalculateNormal raw normal time: ", t0);
    return 0;
  }

  code = info->InitNNQuery(&list, k);
  if (code != 0) {
    RIR_LOG(1) << "DirectCalculateNormal NNQuery initialize failed " << code;
    return code;
  }
  progress->SetLocalProgress(0.1 * scale);
  code = info->ComputeNeighbors(k, &list, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "PointCloudNormal::Compute NNQuery find nearest neighbor failed " << code;
    return code;
  }
  progress->SetLocalProgress(0.6 * scale);
  LogIfDue("DirectCalculateNormal nnQuery search time: ", t0);
  // Every list is cached now, so concurrent reads of the cache write nothing. (Fitting each
  // list as the search finds it was slower: the search visits points cell by cell, so two
  // threads write normals side by side in the same cache lines.)
  code = ParallelFor(n, kBlock, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const int* ids = nullptr;
      int c = info->GetNeighbor(i, k, &ids, nullptr, &list);
      if (c != 0) return c;
      c = fit(i, ids);
      if (c != 0) return c;
    }
    return 0;
  });
  if (code != 0) return code;
  progress->SetLocalProgress(0.6 * scale + 0.4 * scale * n / (n + 1.0));
  LogIfDue("DirectCalculateNormal raw normal time: ", t0);
  return 0;
}

// Raw normals fitted at the grid samples only; every point takes its nearest sample's normal.
int SampledRawNormals(const IPointCloud* cloud, double interval, int k, double scale,
                      std::vector<Vector3f>& raw) {
  ApiProgress* progress = ApiProgress::Get();
  const double t0 = StatStart();
  PointCloudPointList list(cloud);
  std::vector<int> samples;
  int code = SamplePointCloud::GridSample(&list, interval, samples);
  if (code != 0) {
    RIR_LOG(1) << "NonUnformCalculateNormal: GridSample failed " << code;
    return code;
  }
  const int sampleCount = static_cast<int>(samples.size());
  if (sampleCount < k) {
    RIR_LOG(1) << "NonUnformCalculateNormal: sampleInterval is too large, sampleIndex.size="
               << sampleCount << " / " << k;
    return -2;
  }
  progress->SetLocalProgress(0.1 * scale);
  SampledPointList view(cloud, &samples);
  NNQuery tree;
  code = tree.Init(&view, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "NonUnformCalculateNormal: NNQuary Init failed " << code;
    return code;
  }
  progress->SetLocalProgress(0.2 * scale);
  std::vector<int> knn(static_cast<size_t>(sampleCount) * k);
  code = tree.FindKNN(&view, nullptr, k, knn.data(), nullptr);
  if (code != 0) {
    RIR_LOG(1) << "NonUnformCalculateNormal: NNQuary FindKNN failed " << code;
    return code;
  }
  LogIfDue("NonUnformCalculateNormal FindKNN time: ", t0);
  progress->SetLocalProgress(0.5 * scale);

  std::vector<Vector3> sampleCoords;
  LoadCoords(view, sampleCoords);
  std::vector<Vector3> sampleNormals(sampleCount);
  code = ParallelFor(sampleCount, kBlock, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      int c = ScatterNormal(CoordsOf(sampleCoords), &knn[static_cast<size_t>(i) * k], k,
                            sampleCoords[i], sampleNormals[i]);
      if (c != 0) {
        RIR_LOG(1) << "NonUnformCalculateNormal::EigenSolver failed " << c;
        return c;
      }
    }
    return 0;
  });
  if (code != 0) return code;

  const int n = cloud->GetPointCount();
  std::vector<int> nearest(n);
  code = tree.FindKNN(&list, nullptr, 1, nearest.data(), nullptr);
  if (code != 0) {
    RIR_LOG(1) << "NonUnformCalculateNormal: NNQuary FindKNN failed " << code;
    return code;
  }
  raw.resize(n);
  for (int i = 0; i < n; ++i) raw[i] = ToVector3f(sampleNormals.at(nearest[i]));
  progress->SetLocalProgress(scale);
  LogIfDue("NonUnformCalculateNormal raw normal time: ", t0);
  return 0;
}

// A point without coordinates (NaN or infinite, as a depth camera's missing pixels arrive)
// has nothing to fit and would poison every list it entered, so an operation on a cloud
// holding such points runs on a copy of the others, with a neighbour cache of its own (the
// caller's serves the whole cloud), and writes its normals back.
class FinitePart {
 public:
  // True when the cloud holds such points (one line with their count); Cloud() is then the
  // copy of the others.
  bool Split(const IPointCloud* cloud, const char* who) {
    std::vector<int> bad;
    FindUnusablePoints(cloud, false, bad);
    if (bad.empty()) return false;
    RIR_LOG(1) << who << ": skipped non-finite points " << bad.size() << " / "
               << cloud->GetPointCount();
    mCopy.reset(CopyPointCloudWithout(cloud, bad, &mCopyId));
    return true;
  }
  PointCloud* Cloud() { return mCopy.get(); }
  // The listed points by their ids in the copy; skipped points are left out, and an id
  // outside the cloud stays outside the copy.
  std::vector<int> Map(const std::vector<int>& ids) const {
    std::vector<int> mapped;
    for (int i : ids) {
      if (i < 0 || static_cast<size_t>(i) >= mCopyId.size()) {
        mapped.push_back(-1);
      } else if (mCopyId[i] >= 0) {
        mapped.push_back(mCopyId[i]);
      }
    }
    return mapped;
  }
  // The copy's normals to their points; the skipped points get a zero normal when
  // zeroSkipped, else keep theirs.
  void WriteBack(IPointCloud* cloud, bool zeroSkipped) const {
    cloud->SetHasNormal(true);
    for (size_t i = 0; i < mCopyId.size(); ++i) {
      const int c = mCopyId[i];
      if (c >= 0) {
        cloud->SetPointNormal(static_cast<int>(i), mCopy->GetPointNormal(c));
      } else if (zeroSkipped) {
        cloud->SetPointNormal(static_cast<int>(i), Vector3());
      }
    }
  }

 private:
  std::unique_ptr<PointCloud> mCopy;
  std::vector<int> mCopyId;  // per cloud point: its id in the copy, -1 when skipped
};

// The checks Orient and Smooth share, each refusal with its line: a cloud with normals, four
// neighbours or more, minPoints points or more (the count follows its line).
struct NormalInputLines {
  const char* isNull;
  const char* noNormal;
  const char* fewNeighbors;
  const char* fewPoints;
  int minPoints;
};

bool UsableNormalInput(const IPointCloud* cloud, int neighborCount, const NormalInputLines& lines) {
  if (cloud == nullptr) {
    RIR_LOG(1) << lines.isNull;
    return false;
  }
  if (!cloud->HasNormal()) {
    RIR_LOG(1) << lines.noNormal;
    return false;
  }
  if (neighborCount < 4) {
    RIR_LOG(1) << lines.fewNeighbors;
    return false;
  }
  const int n = cloud->GetPointCount();
  if (n < lines.minPoints) {
    RIR_LOG(1) << lines.fewPoints << n;
    return false;
  }
  return true;
}

// When the cloud holds unusable points, runs `again` on the copy of the others (the listed ids
// mapped into it), writes its normals back and answers true with `again`'s code.
template <class Again>
bool OnFinitePart(IPointCloud* cloud, const char* who, const std::vector<int>* ids, int* code,
                  Again again) {
  FinitePart finite;
  if (!finite.Split(cloud, who)) return false;
  std::vector<int> mapped;
  if (ids != nullptr) mapped = finite.Map(*ids);
  *code = again(finite.Cloud(), ids != nullptr ? &mapped : nullptr);
  if (*code == 0) finite.WriteBack(cloud, false);
  return true;
}

// Fills the cache with every point's k nearest neighbours.
int CacheNeighbors(PointCloudInfo& cache, PointCloudPointList* list, int k, const char* who,
                   ApiProgress* progress) {
  int code = cache.InitNNQuery(list, k);
  if (code != 0) {
    RIR_LOG(1) << who << " NNQuery initialize failed " << code;
    return code;
  }
  if (progress != nullptr) progress->SetLocalProgress(0.1);
  code = cache.ComputeNeighbors(k, list, nullptr);
  if (code != 0) {
    RIR_LOG(1) << who << " NNQuery find nearest neighbor failed " << code;
  }
  return code;
}

struct QueueEntry {
  double cost;
  uint64_t order;
  int code;
};

struct QueueLater {
  bool operator()(const QueueEntry& a, const QueueEntry& b) const {
    if (a.cost != b.cost) return a.cost > b.cost;
    return a.order > b.order;
  }
};

}  // namespace

// Minimum-spanning-tree style orientation: each step takes the unoriented point whose normal is
// most nearly (anti)parallel to an oriented neighbour's and turns it to agree with it.
static void FastNormalPropagation(IPointCloud* pointCloud, PointCloudInfo& info, int neighborCount,
                           const std::vector<int>* seedIndex) {
  const double t0 = StatStart();
  const int n = pointCloud->GetPointCount();
  const int k = neighborCount;
  PointCloudPointList list(pointCloud);
  std::vector<Vector3> coords;
  std::vector<Vector3> normals;
  LoadCoords(*pointCloud, coords);
  LoadNormals(*pointCloud, normals);
  std::vector<char> visited(n, 0);
  std::vector<double> cost(n, 2.0);
  std::priority_queue<QueueEntry, std::vector<QueueEntry>, QueueLater> queue;
  uint64_t inserted = 0;
  int seedCounter = 10;

  auto flip = [&](int i) {
    normals[i] = -normals[i];
    pointCloud->SetPointNormal(i, normals[i]);
  };
  auto relax = [&](int p) {
    const int* ids = nullptr;
    if (info.GetNeighbor(p, k, &ids, nullptr, &list) != 0 || ids == nullptr) return;
    for (int j = 0; j < k; ++j) {
      const int h = ids[j];
      if (h < 0 || visited[h]) continue;
      const double d = normals[p] * normals[h];
      const double w = 1.0 - std::fabs(d);
      if (cost[h] > w) {
        cost[h] = w;
        queue.push(QueueEntry{w, inserted++, d >= 0 ? h : -h - 1});
      }
    }
  };

  int oriented = 0;
  if (seedIndex != nullptr && !seedIndex->empty()) {
    for (int s : *seedIndex) {
      if (!visited.at(s)) {
        visited[s] = 1;
        ++oriented;
      }
    }
    for (int s : *seedIndex) relax(s);
  }

  int seedCursor = 0;
  bool xMapBuilt = false;
  std::vector<std::pair<double, int>> xMap;
  size_t xCursor = 0;  // entries at and above it have been passed
  while (oriented < n) {
    ++oriented;
    bool found = false;
    int e = 0;
    while (!queue.empty()) {
      const QueueEntry top = queue.top();
      queue.pop();
      const int point = top.code >= 0 ? top.code : -top.code - 1;
      if (!visited[point]) {
        e = top.code;
        found = true;
        break;
      }
    }
    if (!found) {
      if (seedCounter > 0) {
        --seedCounter;
        while (seedCursor < n && (visited[seedCursor] || !(coords[seedCursor].x > -REAL_LARGE))) {
          ++seedCursor;
        }
        if (seedCursor < n) {
          e = seedCursor;
          found = true;
        }
      } else {
        if (!xMapBuilt) {
          // Non-finite x has no order; such points can never seed a part anyway.
          for (int i = 0; i < n; ++i) {
            if (!visited[i] && std::isfinite(coords[i].x)) xMap.emplace_back(coords[i].x, i);
          }
          std::sort(xMap.begin(), xMap.end());
          xMapBuilt = true;
          xCursor = xMap.size();
          RIR_LOG(0) << "zMap size = " << xMap.size();
        }
        if (xMap.empty()) break;
        while (xCursor > 0) {
          const int i = xMap[xCursor - 1].second;
          --xCursor;
          if (!visited[i]) {
            e = i;
            found = true;
            break;
          }
        }
      }
      if (!found) break;
      if (normals[e].x < 0) flip(e);
    }
    if (e < 0) {
      e = -e - 1;
      flip(e);
    }
    visited[e] = 1;
    relax(e);
  }
  LogIfDue("FastNormalPropagation time: ", t0);
}

int PointCloudNormal::Compute(IPointCloud* pointCloud, PointCloudInfo* info, bool orientToCamera,
                              int neighborCount, const double* sampleInterval) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  const double scale = orientToCamera ? 1.0 : 0.8;
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "PointCloudNormal::Compute input pointCloud is NULL";
    return -2;
  }
  if (neighborCount < 4) {
    RIR_LOG(1) << "PointCloudNormal::Compute, invalid neighborCount < 4";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  if (n < 4) {
    RIR_LOG(1) << "PointCloudNormal::Compute invalid pointCount < 4: " << n;
    return -2;
  }
  if (sampleInterval != nullptr && !(*sampleInterval >= REAL_TOL)) {
    RIR_LOG(1) << "PointCloudNormal::Compute, invalid sampleInterval " << *sampleInterval;
    return -2;
  }
  FinitePart finite;
  if (finite.Split(pointCloud, "PointCloudNormal::Compute")) {
    int code = Compute(finite.Cloud(), nullptr, orientToCamera, neighborCount, sampleInterval);
    if (code == 0) finite.WriteBack(pointCloud, true);
    return code;
  }
  const int k = std::min(neighborCount, n);
  const double t0 = StatStart();
  CacheRef cache(info);

  // Raw normals go to a temporary list and reach the cloud only when every step succeeded,
  // so a failing call never leaves a cloud that claims normals for only some points.
  // Kept by the thread between calls (taken out while in use), like the smoothing buffers.
  static thread_local std::vector<Vector3f> keptRaw;
  std::vector<Vector3f> raw;
  raw.swap(keptRaw);
  struct GiveBack {
    std::vector<Vector3f>& raw;
    ~GiveBack() { raw.swap(keptRaw); }
  } giveBack{raw};
  int code = sampleInterval == nullptr
                 ? DirectRawNormals(pointCloud, info == nullptr && orientToCamera ? nullptr : &*cache,
                                    k, scale, raw)
                 : SampledRawNormals(pointCloud, *sampleInterval, k, scale, raw);
  if (code != 0) {
    RIR_LOG(1) << "PointCloudNormal::Compute: compute raw normal failed " << code;
    return code;
  }
  if (!orientToCamera && sampleInterval != nullptr) {
    PointCloudPointList list(pointCloud);
    code = cache->InitNNQuery(&list, k);
    if (code != 0) {
      RIR_LOG(1) << "PointCloudNormal::Compute NNQuery initialize failed " << code;
      return code;
    }
    code = cache->ComputeNeighbors(k, &list, nullptr);
    if (code != 0) {
      RIR_LOG(1) << "PointCloudNormal::Compute NNQuery find nearest neighbor failed " << code;
      return code;
    }
  }
  pointCloud->SetHasNormal(true);
  auto commit = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      Vector3f v = raw[i];
      if (orientToCamera && v.z > 0) v = -v;
      pointCloud->SetPointNormal(i, v.ToVector3());
    }
    return 0;
  };
  // A plain cloud's normals are separate entries, which workers may write side by side.
  if (detail::PlainPointCloud(pointCloud) != nullptr) {
    ParallelFor(n, kCommitBlock, commit);
  } else {
    commit(0, n);
  }
  if (!orientToCamera) FastNormalPropagation(pointCloud, *cache, k, nullptr);
  LogIfDue("PointCloudNormal::Compute total time: ", t0);
  progress->SetLocalProgress(1);
  return 0;
}

int PointCloudNormal::Update(IPointCloud* pointCloud, PointCloudInfo* info, int neighborCount) {
  if (pointCloud == nullptr || neighborCount < 4) {
    RIR_LOG(1) << "PointCloudNormal::Update: pointCloud == NULL || neighborCount < 4";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "PointCloudNormal::Update: pointCloud should has normal first";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  if (n < neighborCount) return 0;
  std::vector<Vector3> previous;
  LoadNormals(*pointCloud, previous);
  int code = Compute(pointCloud, info, true, neighborCount, nullptr);
  if (code != 0) return code;
  std::vector<Vector3> current;
  LoadNormals(*pointCloud, current);
  for (int i = 0; i < n; ++i) {
    if (current[i] * previous[i] < 0) pointCloud->SetPointNormal(i, -current[i]);
  }
  return 0;
}

int PointCloudNormal::Orient(IPointCloud* pointCloud, PointCloudInfo* info, int neighborCount,
                             const std::vector<int>* seedIndex) {
  static const NormalInputLines kLines = {
      "ConsolidatePointCloud::_ReorientNormal input pointCloud is NULL",
      "ConsolidatePointCloud::_ReorientNormal input pointCloud should have normal first",
      "ConsolidatePointCloud::_ReorientNormal, invalid neighborCount < 4",
      "ConsolidatePointCloud::_ReorientNormal invalid pointCount < 4: ", 4};
  if (!UsableNormalInput(pointCloud, neighborCount, kLines)) return -2;
  int code = 0;
  if (OnFinitePart(pointCloud, "PointCloudNormal::Orient", seedIndex, &code,
                   [&](IPointCloud* part, const std::vector<int>* seeds) {
                     return Orient(part, nullptr, neighborCount, seeds);
                   })) {
    return code;
  }
  const double t0 = StatStart();
  const int k = std::min(neighborCount, pointCloud->GetPointCount());
  CacheRef cache(info);
  PointCloudPointList list(pointCloud);
  code = CacheNeighbors(*cache, &list, k, "ConsolidatePointCloud::_ReorientNormal", nullptr);
  if (code != 0) return code;
  FastNormalPropagation(pointCloud, *cache, k, seedIndex);
  LogIfDue("ConsolidatePointCloud::_ReorientNormal time: total ", t0);
  return 0;
}

int PointCloudNormal::Smooth(IPointCloud* pointCloud, PointCloudInfo* info, double smoothWeight,
                             int iterationCount, int neighborCount,
                             const std::vector<int>* fixedIndex) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  const char* who = "PointCloudNormal::Smooth";
  static const NormalInputLines kLines = {
      "PointCloudNormal::Smooth input pointCloud is NULL",
      "PointCloudNormal::SmoothNormal pointCloud should have normal first",
      "PointCloudNormal::SmoothNormal, invalid neighborCount < 4",
      "PointCloudNormal::SmoothNormal invalid pointCount: ", 1};
  if (!UsableNormalInput(pointCloud, neighborCount, kLines)) return -2;
  if (smoothWeight > 1 || !(smoothWeight > REAL_TOL)) {
    RIR_LOG(1) << "PointCloudNormal::SmoothNormal invalid smoothWeight: " << smoothWeight;
    return -2;
  }
  int code = 0;
  if (OnFinitePart(pointCloud, who, fixedIndex, &code,
                   [&](IPointCloud* part, const std::vector<int>* fixedIds) {
                     return Smooth(part, nullptr, smoothWeight, iterationCount, neighborCount,
                                   fixedIds);
                   })) {
    return code;
  }
  const int n = pointCloud->GetPointCount();
  const double t0 = StatStart();
  const int k = std::min(neighborCount, n);
  CacheRef cache(info);
  PointCloudPointList list(pointCloud);
  code = CacheNeighbors(*cache, &list, k, who, progress);
  if (code != 0) return code;
  progress->SetLocalProgress(0.3);

  std::vector<char> fixed;
  if (fixedIndex != nullptr) {
    fixed.assign(n, 0);
    for (int i : *fixedIndex) fixed.at(i) = 1;
  }
  const char* isFixed = fixed.empty() ? nullptr : fixed.data();
  // Frame-sized buffers are kept by the thread (taken out while in use): fresh pages for
  // every frame cost more than the smoothing itself.
  static thread_local std::vector<Vector3> keptCurrent, keptNext;
  std::vector<Vector3> current, next;
  current.swap(keptCurrent);
  next.swap(keptNext);
  LoadNormals(*pointCloud, current);
  next.resize(n);
  PointCloudInfo& cached = *cache;
  // A plain cloud's normals are written by the pass itself (each task its own points; the
  // pass reads only `current`), and the next pass reads what the cloud stores, from `next`.
  const bool inPass = detail::PlainPointCloud(pointCloud) != nullptr;
  for (int t = 0; t < iterationCount && code == 0; ++t) {
    progress->SetLocalProgress(0.3 + 0.7 * t / iterationCount);
    code = ParallelFor(n, kBlock, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        if (isFixed != nullptr && isFixed[i]) {
          next[i] = current[i];
          if (inPass) pointCloud->SetPointNormal(i, current[i]);
          continue;
        }
        const int* ids = nullptr;
        int c = cached.GetNeighbor(i, k, &ids, nullptr, &list);
        if (c != 0) return c;
        Vector3 sum;
        for (int j = 1; j < k; ++j) sum += current[ids[j]];
        sum.Normalise();
        Vector3 v = current[i] * (1 - smoothWeight) + sum * smoothWeight;
        v.Normalise();
        if (inPass) {
          pointCloud->SetPointNormal(i, v);
          v = ToVector3f(v).ToVector3();
        }
        next[i] = v;
      }
      return 0;
    });
    if (code != 0) break;
    if (inPass) {
      current.swap(next);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      pointCloud->SetPointNormal(i, next[i]);
      // The next iteration reads what the cloud stores.
      current[i] = ToVector3f(next[i]).ToVector3();
    }
  }
  current.swap(keptCurrent);
  next.swap(keptNext);
  if (code != 0) return code;
  LogIfDue("PointCloudNormal::SmoothNormal time: total ", t0);
  progress->SetLocalProgress(1);
  return 0;
}

namespace {

struct RadiusShared {
  std::mutex mutex;
  bool failed = false;
  std::vector<Vector3> coords;
  std::vector<Vector3> normals;   // current normals, read only
  std::vector<Vector3> updated;   // new normals, each written by its point's task
  std::vector<char> isSet;
  std::vector<char> done;
};

class ComputeRadiusNormalTask : public TaskBase {
 public:
  ComputeRadiusNormalTask(IPointCloud* cloud, NNQuery* tree, double radius, int first, int step,
                          RadiusShared* shared)
      : TaskBase(TASK_WORK),
        mCloud(cloud),
        mTree(tree),
        mRadius(radius),
        mFirst(first),
        mStep(step),
        mShared(shared) {}

  int Run() override {
    const int n = mCloud->GetPointCount();
    const std::vector<Vector3>& coords = mShared->coords;
    std::vector<int> ids;
    for (int p = mFirst; p < n; p += mStep) {
      const Vector3& pos = coords[p];
      int code = mTree->FindRadiusNN(pos.x, pos.y, pos.z, mRadius * mRadius, ids, nullptr);
      if (code != 0) {
        RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: FindRadiusNN failed " << code;
        ScopedLock lock(mShared->mutex);
        mShared->failed = true;
        return code;
      }
      const int count = static_cast<int>(ids.size());
      if (count < 5) continue;
      Vector3 centre;
      for (int id : ids) centre += coords[id];
      centre = centre / static_cast<double>(count);
      Vector3 normal;
      code = ScatterNormal(CoordsOf(coords), ids.data(), count, centre, normal);
      if (code != 0) {
        RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: Eigen Compute failed " << code;
        continue;
      }
      if (normal * mShared->normals[p] < 0) normal = -normal;
      mShared->updated[p] = normal;
      mShared->isSet[p] = 1;
    }
    mShared->done[mFirst] = 1;
    return 0;
  }

 private:
  IPointCloud* mCloud;
  NNQuery* mTree;
  double mRadius;
  int mFirst;
  int mStep;
  RadiusShared* mShared;
};

}  // namespace

int PointCloudNormal::UpdateByRadius(IPointCloud* pointCloud, double neighborRadius) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: pointCloud is NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: pointCloud should have normal";
    return -2;
  }
  if (!(neighborRadius >= REAL_TOL)) {
    RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: invalid neighborRadius ";
    return -2;
  }
  FinitePart finite;
  if (finite.Split(pointCloud, "PointCloudNormal::UpdateByRadius")) {
    int code = UpdateByRadius(finite.Cloud(), neighborRadius);
    if (code == 0) finite.WriteBack(pointCloud, false);
    return code;
  }
  const double t0 = StatStart();
  PointCloudPointList list(pointCloud);
  NNQuery tree;
  int code = tree.Init(&list, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: NNQuery Init failed " << code;
    return code;
  }
  const int t = std::max(GetThreadCount(), 1);
  const int n = pointCloud->GetPointCount();
  RadiusShared shared;
  LoadCoords(*pointCloud, shared.coords);
  LoadNormals(*pointCloud, shared.normals);
  shared.updated.assign(n, Vector3());
  shared.isSet.assign(n, 0);
  shared.done.assign(t, 0);
  {
    ThreadPool pool;
    int started = pool.Init(t);
    if (started != t) {
      RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: threadCount != processorCount, " << started
                 << " " << t;
      return -3;
    }
    for (int i = 0; i < t; ++i) {
      TaskBase* task = new ComputeRadiusNormalTask(pointCloud, &tree, neighborRadius, i, t, &shared);
      code = pool.InsertTask(task);
      if (code != 0) {
        delete task;
        RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: ThreadPool InsertTask Failed " << code;
        return code;
      }
    }
    pool.WaitUntilAllDone();
  }
  // A task that failed or did not finish leaves its points unknown: report it and keep the
  // cloud as it was rather than write a partial result.
  bool complete = !shared.failed;
  for (char d : shared.done) complete = complete && d;
  if (!complete) {
    RIR_LOG(1) << "PointCloudNormal::UpdateByRadius: a task failed";
    return -3;
  }
  for (int p = 0; p < n; ++p) {
    if (shared.isSet[p]) pointCloud->SetPointNormal(p, shared.updated[p]);
  }
  LogIfDue("PointCloudNormal::UpdateByRadius: time=", t0);
  return 0;
}

namespace {

int _ComputeSamplePointNormal(const IPointCloud* pointCloud, PointCloudInfo& info,
                              const std::vector<int>& sampleIndex, std::vector<Vector3>& normals) {
  if (pointCloud == nullptr || sampleIndex.empty()) {
    RIR_LOG(1) << "ComputeSamplePointNormal: pointCloud == NULL || sampleIndex.empty()";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  const int k = std::min(n, 17);
  const int centreCount = std::min(n, 5);
  PointCloudPointList list(pointCloud);
  int code = info.InitNNQuery(&list, k);
  if (code != 0) {
    RIR_LOG(1) << "ComputeSamplePointNormal: nnQuery init failed";
    return code;
  }
  normals.resize(sampleIndex.size());
  std::vector<Vector3> storage;
  const CoordSource coords = CoordsOf(*pointCloud, storage);
  for (size_t s = 0; s < sampleIndex.size(); ++s) {
    const int* ids = nullptr;
    code = info.GetNeighbor(sampleIndex[s], k, &ids, nullptr, &list);
    if (code != 0) {
      RIR_LOG(1) << "ComputeSamplePointNormal: GetNeighbor failed";
      return code;
    }
    code = PlaneFitNormal(coords, ids, k, centreCount, normals[s]);
    if (code != 0) {
      RIR_LOG(1) << "ComputeSamplePointNormal::EigenSolver failed";
      return code;
    }
  }
  return 0;
}

}  // namespace

int PointCloudNormal::ComputeSamplePointNormal(const IPointCloud* pointCloud, PointCloudInfo* info,
                                               const std::vector<int>& sampleIndex,
                                               std::vector<Vector3>& normals) {
  FinitePart finite;
  if (pointCloud != nullptr && !sampleIndex.empty() &&
      finite.Split(pointCloud, "PointCloudNormal::ComputeSamplePointNormal")) {
    // Listed non-finite points get a zero normal; the others are fitted on the copy.
    std::vector<int> copyIds, at;
    for (size_t s = 0; s < sampleIndex.size(); ++s) {
      const std::vector<int> one = finite.Map({sampleIndex[s]});
      if (one.empty()) continue;
      copyIds.push_back(one[0]);
      at.push_back(static_cast<int>(s));
    }
    std::vector<Vector3> fitted;
    if (!copyIds.empty()) {
      PointCloudInfo local;
      int code = _ComputeSamplePointNormal(finite.Cloud(), local, copyIds, fitted);
      if (code != 0) return code;
    }
    normals.assign(sampleIndex.size(), Vector3());
    for (size_t j = 0; j < at.size(); ++j) normals[at[j]] = fitted[j];
    return 0;
  }
  CacheRef cache(info);
  return _ComputeSamplePointNormal(pointCloud, *cache, sampleIndex, normals);
}

}  // namespace RIR
