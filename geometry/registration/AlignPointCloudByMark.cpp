/*
 * Finds the rigid transform that maps the marker set marksFrom onto marksRef. Each reference
 * triangle of three markers is stored once, keyed in a 3-D kd-tree by its side lengths. Every
 * ordered triple of from markers, in a fixed shuffled order, looks up a reference triangle of
 * matching shape, and AlignPointPair fits a transform to the pair. The transform is scored by how
 * many transformed from markers land within tolerance of a reference marker. With both clouds
 * present, high-scoring transforms are accepted at once if their cloud overlap ratio passes; the
 * rest are gathered and checked in score order afterwards. Without clouds, each worker keeps its
 * best transform and the best overall is returned. TryAlignByMarkMT tasks share all data through
 * pointers to the caller's locals, and an atomic flag stops every task once one has written the
 * result.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/registration/detail/UsableCloud.h"

namespace RIR {

namespace {

// The indices are 16-bit, which is one reason for the kMaxMarkCount limit below.
typedef TripleCoord<unsigned short> MarkTriple;
typedef std::vector<std::vector<double>> DistanceTable;

// Up to this many queries a kd-tree batch stays on the calling thread.
constexpr int kInlineQueryBatch = 99;

// A symmetric n x n table of marker distances with a zero diagonal. Each pair is computed once and
// written to both halves.
DistanceTable BuildDistanceTable(const std::vector<Vector3>& marks) {
  const size_t n = marks.size();
  DistanceTable table(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) table[i][j] = table[j][i] = marks[i].Distance(marks[j]);
  return table;
}

// One worker over the from triangles. Every field must be set by fillTask before Run. The pointers
// refer to locals of AlignPointCloudByMark, which waits for all tasks before those locals go away.
class TryAlignByMarkMT : public TaskBase {
 public:
  TryAlignByMarkMT() : TaskBase(TASK_WORK) {}
  int Run() override;

  const IPointCloud* pointCloudRef = nullptr;
  PointCloudInfo* refInfo = nullptr;
  double density = 0;
  const IPointCloud* pointCloudFrom = nullptr;
  const std::vector<int>* fromSampleIndex = nullptr;
  double maxNormalAngle = 0;
  double minOverlapRatio = 0;
  const NNQuery* refMarkQuery = nullptr;
  const std::vector<Vector3>* marksRef = nullptr;
  const std::vector<Vector3>* marksFrom = nullptr;
  const DistanceTable* refMarkDistances = nullptr;
  const DistanceTable* fromMarkDistances = nullptr;
  const std::vector<MarkTriple>* refTriangles = nullptr;
  const NNQuery* refTriangleQuery = nullptr;
  const std::vector<MarkTriple>* fromTriangles = nullptr;
  std::multimap<double, Matrix4x4>* candidates = nullptr;
  std::vector<std::pair<double, Matrix4x4>>* threadBestList = nullptr;
  Matrix4x4* resultTransform = nullptr;
  double* overlapRatio = nullptr;
  double* markScore = nullptr;
  double markDistTol = 0;
  std::mutex* mutex = nullptr;
  std::atomic<bool>* found = nullptr;
  int taskId = 0;
  int taskCount = 1;
  bool useNearestTriangle = true;
  bool hasClouds = false;

 private:
  double Score(const Matrix4x4& t, double t2, std::vector<double>& coords, std::vector<int>& ids,
               std::vector<double>& d2) const;
  // Writes the outputs unless another task won first.
  void LuckBreak(const Matrix4x4& t, double ratio, double score, double goodScore);
};

// Transforms the from markers in batches of up to kInlineQueryBatch and finds the nearest
// reference marker for each. A marker closer than the tolerance adds (t2 - d2) / t2, a value in
// (0, 1]; for example, d2 = t2 / 4 adds 0.75. A perfect match therefore scores nFrom. A batch
// whose query fails adds nothing. The caller provides buffers sized for one full batch.
double TryAlignByMarkMT::Score(const Matrix4x4& t, double t2, std::vector<double>& coords,
                               std::vector<int>& ids, std::vector<double>& d2) const {
  const int n = static_cast<int>(marksFrom->size());
  double score = 0;
  for (int start = 0; start < n; start += kInlineQueryBatch) {
    const int count = std::min(kInlineQueryBatch, n - start);
    for (int i = 0; i < count; ++i) {
      Vector3 p = t.TransformPoint((*marksFrom)[start + i]);
      coords[3 * i] = p.x;
      coords[3 * i + 1] = p.y;
      coords[3 * i + 2] = p.z;
    }
    if (refMarkQuery->FindKNN(coords.data(), count, 1, ids.data(), d2.data()) != 0) continue;
    for (int i = 0; i < count; ++i)
      if (ids[i] >= 0 && d2[i] < t2) score += (t2 - d2[i]) / t2;
  }
  return score;
}

// The check and the set of `found` happen under the mutex, so only the first task to arrive writes
// the outputs. Run's loop also reads `found`, so every other task stops at its next triangle.
void TryAlignByMarkMT::LuckBreak(const Matrix4x4& t, double ratio, double score,
                                 double goodScore) {
  ScopedLock lock(*mutex);
  if (found->load()) return;
  found->store(true);
  *resultTransform = t;
  if (overlapRatio) *overlapRatio = ratio;
  if (markScore) *markScore = score;
  RIR_LOG(0) << "AlignPointCloudByMark: luckBreak " << score << " / " << goodScore << " / "
             << marksFrom->size() << " tid=" << taskId << " / " << taskCount;
}

int TryAlignByMarkMT::Run() {
  const int nFrom = static_cast<int>(marksFrom->size());
  // A score this high counts as an early success. For nFrom = 10 it is 8. With five or fewer from
  // markers the bound is 5, which a score of at most nFrom cannot exceed, so no early stop happens
  // there.
  const double goodScore = std::max(5.0, 4.0 * nFrom / 5.0);
  const double t2 = markDistTol * markDistTol;
  // Matching sides may differ by up to two marker tolerances. The radius search uses three times
  // the squared tolerance.
  const double sideTol = 2 * markDistTol;
  const double searchRadius2 = 3 * t2;
  const DistanceTable& dr = *refMarkDistances;
  const DistanceTable& df = *fromMarkDistances;

  std::vector<double> coords(3 * kInlineQueryBatch);
  std::vector<int> ids(kInlineQueryBatch);
  std::vector<double> d2(kInlineQueryBatch);
  std::vector<int> candidateIds;
  std::vector<Vector3> pointsRef(3), pointsFrom(3);
  Matrix4x4 t;
  const size_t count = fromTriangles->size();
  // Tasks stride through the shared list: task taskId takes h = taskId, taskId + taskCount, and so
  // on, so the tasks split the triangles without overlap.
  for (size_t h = static_cast<size_t>(taskId); h < count && !found->load();
       h += static_cast<size_t>(taskCount)) {
    const MarkTriple& ft = (*fromTriangles)[h];
    const int i = ft.x, j = ft.y, k = ft.z;
    // The sides are ordered (ij, jk, ki) to match the (ab, bc, ca) order of the reference side
    // vectors in the kd-tree.
    const double query[3] = {df[i][j], df[j][k], df[k][i]};
    candidateIds.clear();
    if (useNearestTriangle) {
      int id = -1;
      // The nearest mode tries only the single closest reference shape. The other mode tries every
      // reference shape inside the radius.
      if (refTriangleQuery->FindKNN(query, 1, 1, &id, nullptr) != 0 || id < 0) continue;
      candidateIds.push_back(id);
    } else {
      if (refTriangleQuery->FindRadiusNN(query[0], query[1], query[2], searchRadius2,
                                         candidateIds, nullptr) != 0)
        continue;
    }
    for (int id : candidateIds) {
      const MarkTriple& rt = (*refTriangles)[id];
      const int a = rt.x, b = rt.y, c = rt.z;
      // Rechecks each side under the correspondence a-i, b-j, c-k. Reference triangles exist only
      // with a < b < c, so the ordered from triples supply every assignment of corners.
      if (std::fabs(dr[a][b] - df[i][j]) > sideTol || std::fabs(dr[a][c] - df[i][k]) > sideTol ||
          std::fabs(dr[c][b] - df[k][j]) > sideTol)
        continue;
      pointsRef[0] = (*marksRef)[a];
      pointsRef[1] = (*marksRef)[b];
      pointsRef[2] = (*marksRef)[c];
      pointsFrom[0] = (*marksFrom)[i];
      pointsFrom[1] = (*marksFrom)[j];
      pointsFrom[2] = (*marksFrom)[k];
      if (RegistratePointCloud::AlignPointPair(pointsRef, pointsFrom, &t, nullptr) != 0) continue;
      const double score = Score(t, t2, coords, ids, d2);
      if (hasClouds) {
        // A score of 2 or less is dropped, since three matched markers alone already give close to
        // 3.
        if (score <= 2.0) continue;
        if (score > goodScore) {
          double ratio = 0;
          RegistratePointCloud::ComputeOverlapRatio(pointCloudRef, refInfo, &density,
                                                    pointCloudFrom, *fromSampleIndex, &t,
                                                    maxNormalAngle, ratio);
          RIR_LOG(0) << "curOverlapRatio=" << ratio << "/" << minOverlapRatio
                     << ", score=" << score;
          if (ratio > minOverlapRatio) {
            LuckBreak(t, ratio, score, goodScore);
            return 0;
          }
        } else {
          // The candidate multimap is shared by all tasks, so inserts are locked. Candidates are
          // verified by overlap after all tasks finish.
          ScopedLock lock(*mutex);
          candidates->insert(std::make_pair(score, t));
        }
      } else {
        // Each task writes only its own entry, so no lock is needed. The reported ratio is the
        // score divided by nFrom.
        std::pair<double, Matrix4x4>& best = (*threadBestList)[taskId];
        if (score > best.first) {
          if (score > goodScore) {
            LuckBreak(t, score / nFrom, score, goodScore);
            return 0;
          }
          best.first = score;
          best.second = t;
        }
      }
    }
  }
  return 0;
}

void WriteTotalTime(double t0, double prepareTime) {
  // Logs the totals only when statistics logging is on.
  if (!gLogStat) return;
  const double now = Profiler::GetTime();
  RIR_LOG(1) << "AlignPointCloudByMark total time: " << now - t0
             << ", compute time: " << now - t0 - prepareTime;
}

}  // namespace

int RegistratePointCloud::AlignPointCloudByMark(
    const IPointCloud* pointCloudRef, PointCloudInfo* refInfo, const double* refDensity,
    const std::vector<Vector3>& marksRef, const IPointCloud* pointCloudFrom,
    const std::vector<int>* fromSampleIndex, const std::vector<Vector3>& marksFrom,
    double markDistTol, double minOverlapRatio, double maxNormalAngle, bool fastOnly,
    Matrix4x4* resultTransform, double* overlapRatio, double* markScore) {
  // The output transform is the one argument that is always required; the clouds are optional.
  if (!resultTransform) {
    RIR_LOG(1) << "AlignPointCloudByMark: resultTransform == NULL";
    return -2;
  }
  // Without both clouds the alignment rests on the markers alone and no overlap is verified.
  const bool hasClouds = pointCloudRef && pointCloudFrom;
  if (hasClouds) {
    if (pointCloudRef->GetPointCount() < 3 || pointCloudFrom->GetPointCount() <= 2) {
      RIR_LOG(1) << "AlignPointCloudByMark invalid pointCloud count";
      return -2;
    }
    if (!pointCloudRef->HasNormal() || !pointCloudFrom->HasNormal()) {
      RIR_LOG(1) << "AlignPointCloudByMark: pointCloudRef and pointCloudFrom should have normal";
      return -2;
    }
  }
  if (marksRef.size() < 3 || marksFrom.size() < 3) {
    RIR_LOG(1) << "AlignPointCloudByMark: invalid mark point size: marksRef.size() < 3 || "
                  "marksFrom.size() < 3";
    return -2;
  }
  // The triangle tables grow with the cube of the marker counts (and the indices are 16-bit):
  // refuse what would exhaust memory instead of trying.
  if (marksRef.size() > static_cast<size_t>(kMaxMarkCount) ||
      marksFrom.size() > static_cast<size_t>(kMaxMarkCount)) {
    RIR_LOG(1) << "AlignPointCloudByMark: too many marks: marksRef.size()=" << marksRef.size()
               << " marksFrom.size()=" << marksFrom.size() << " limit=" << kMaxMarkCount;
    return -2;
  }
  // Sample ids are validated against the original from cloud before it may be replaced by a usable
  // copy.
  if (hasClouds && fromSampleIndex) {
    const int fromCount = pointCloudFrom->GetPointCount();
    for (int id : *fromSampleIndex) {
      if (id < 0 || id >= fromCount) {
        RIR_LOG(1) << "AlignPointCloudByMark: invalid fromSampleIndex " << id;
        return -2;
      }
    }
  }

  // The overlap check goes without points that lack coordinates or normals; the caller's
  // cache, built for the whole reference, is not used with a copy.
  UsableCloud refUsable, fromUsable;
  std::vector<int> usableSamples;
  if (hasClouds) {
    refUsable.Init(pointCloudRef, true);
    fromUsable.Init(pointCloudFrom, true);
    // When a copy was made, refInfo is dropped because its cache belongs to the full reference,
    // and sample ids are remapped into the copy's numbering. The point counts are checked again
    // after the drop.
    if (refUsable.Copied() || fromUsable.Copied()) {
      RIR_LOG(1) << "AlignPointCloudByMark: skipped unusable points "
                 << refUsable.DroppedCount() << " of pointCloudRef, "
                 << fromUsable.DroppedCount() << " of pointCloudFrom";
      pointCloudRef = refUsable.Get();
      pointCloudFrom = fromUsable.Get();
      if (refUsable.Copied()) refInfo = nullptr;
      if (fromUsable.Copied() && fromSampleIndex) {
        usableSamples = fromUsable.MapIds(*fromSampleIndex);
        fromSampleIndex = &usableSamples;
      }
      if (pointCloudRef->GetPointCount() < 3 || pointCloudFrom->GetPointCount() <= 2) {
        RIR_LOG(1) << "AlignPointCloudByMark: too few usable points";
        return -2;
      }
    }
  }

  const double t0 = Profiler::GetTime();
  std::unique_ptr<PointCloudInfo> localInfo;
  PointCloudInfo* info = refInfo;
  double density = 0;
  std::vector<int> localSamples;
  const std::vector<int>* samples = fromSampleIndex;
  if (hasClouds) {
    // When no info is passed, one is owned locally until the call returns, and the tasks receive
    // this pointer.
    if (!info) {
      localInfo.reset(new PointCloudInfo());
      info = localInfo.get();
    }
    if (refDensity) {
      density = *refDensity;
    } else {
      int res = CalculatePointCloudDensity(pointCloudRef, info, 5, density, nullptr);
      if (res != 0) {
        RIR_LOG(1) << "AlignPointCloudByMark: CalculatePointCloudDensity failed " << res;
        return res;
      }
    }
    if (!samples) {
      const int n = pointCloudFrom->GetPointCount();
      // The sample count is min(n, max(1024, n / 1000)); for example, n = 5,000,000 gives 5000 and
      // n = 500 gives 500.
      const int m = std::min(n, std::max(1024, n / 1000));
      int res = FastUniformSample(pointCloudFrom, m, localSamples, 200, SAMPLE_QUALITY_NORMAL);
      if (res != 0) {
        RIR_LOG(1) << "AlignPointCloudByMark: FastUniformSample failed " << res;
        return res;
      }
      samples = &localSamples;
    }
  }
  const double prepareTime = Profiler::GetTime() - t0;
  RIR_LOG(0) << "AlignPointCloudByMark prepare time: " << prepareTime;

  const DistanceTable refMarkDistances = BuildDistanceTable(marksRef);
  const DistanceTable fromMarkDistances = BuildDistanceTable(marksFrom);
  const int nRef = static_cast<int>(marksRef.size());
  const int nFrom = static_cast<int>(marksFrom.size());
  RIR_LOG(0) << "markRefSize=" << nRef << " markFromSize=" << nFrom;

  NNQuery refMarkQuery;
  // This kd-tree over reference markers is the one Score queries for each transformed from marker.
  int res = refMarkQuery.Init(marksRef, nullptr);
  if (res != 0) {
    RIR_LOG(1) << "AlignPointCloudByMark NNQuery Init failed " << res;
    return res;
  }

  // Reference triangles: every a < b < c once; counts in 64-bit, reserved exactly.
  const int64_t refTripleCount = static_cast<int64_t>(nRef) * (nRef - 1) * (nRef - 2) / 6;
  const int64_t fromTripleCount = static_cast<int64_t>(nFrom) * (nFrom - 1) * (nFrom - 2);
  std::vector<MarkTriple> refTriangles;
  refTriangles.reserve(static_cast<size_t>(refTripleCount));
  NNQuery refTriangleQuery;
  {
    // Side vectors (d(a,b), d(b,c), d(c,a)); the tree copies them.
    std::vector<double> sides;
    sides.reserve(static_cast<size_t>(refTripleCount) * 3);
    // Triangles and side vectors are appended in the same order, so an id returned by the kd-tree
    // indexes refTriangles directly.
    for (int a = 0; a < nRef; ++a)
      for (int b = a + 1; b < nRef; ++b)
        for (int c = b + 1; c < nRef; ++c) {
          refTriangles.emplace_back(static_cast<unsigned short>(a),
                                    static_cast<unsigned short>(b),
                                    static_cast<unsigned short>(c));
          sides.push_back(refMarkDistances[a][b]);
          sides.push_back(refMarkDistances[b][c]);
          sides.push_back(refMarkDistances[c][a]);
        }
    res = refTriangleQuery.Init(sides.data(), static_cast<int>(refTripleCount), 3);
    if (res != 0) {
      RIR_LOG(1) << "AlignPointCloudByMark Triple NNQuery Init failed " << res;
      return res;
    }
  }
  RIR_LOG(0) << "refTripleSize=" << refTripleCount << " fromTripleSize=" << fromTripleCount;

  std::vector<MarkTriple> fromTriangles;
  fromTriangles.reserve(static_cast<size_t>(fromTripleCount));
  for (int i = 0; i < nFrom; ++i)
    for (int j = 0; j < nFrom; ++j)
      for (int k = 0; k < nFrom; ++k)
        if (i != j && j != k && i != k)
          fromTriangles.emplace_back(static_cast<unsigned short>(i),
                                     static_cast<unsigned short>(j),
                                     static_cast<unsigned short>(k));
  if (fromTriangles.size() >= 2) {
    // Fixed-seed shuffle: good triangles are met early, and the order is the same every run.
    RirRand rng(0);
    // Each position i swaps with a position r % i below it. The generator is seeded with 0, so the
    // order is the same on every run.
    for (size_t i = fromTriangles.size() - 1; i >= 1; --i) {
      const size_t r = static_cast<size_t>(rng.GetRand());
      std::swap(fromTriangles[i], fromTriangles[r % i]);
    }
  }
  RIR_LOG(0) << "AlignPointCloudByMark prepare2 time: " << Profiler::GetTime() - t0;

  const int threadCount = GetThreadCount();
  // threadBestList is filled only without clouds, starting at -1 so that entries of tasks that
  // never ran are skipped at the end.
  const int workers = std::max(1, threadCount);
  std::multimap<double, Matrix4x4> candidates;
  std::vector<std::pair<double, Matrix4x4>> threadBestList;
  if (!hasClouds) threadBestList.assign(workers, std::make_pair(-1.0, Matrix4x4()));
  std::mutex mutex;
  std::atomic<bool> found(false);

  // Fills every field of a task. The scalars are copied, while the shared tables, outputs, mutex
  // and flag are passed as pointers to these locals.
  auto fillTask = [&](TryAlignByMarkMT& task, int taskId, int taskCount, bool nearest) {
    task.pointCloudRef = pointCloudRef;
    task.refInfo = info;
    task.density = density;
    task.pointCloudFrom = pointCloudFrom;
    task.fromSampleIndex = samples;
    task.maxNormalAngle = maxNormalAngle;
    task.minOverlapRatio = minOverlapRatio;
    task.refMarkQuery = &refMarkQuery;
    task.marksRef = &marksRef;
    task.marksFrom = &marksFrom;
    task.refMarkDistances = &refMarkDistances;
    task.fromMarkDistances = &fromMarkDistances;
    task.refTriangles = &refTriangles;
    task.refTriangleQuery = &refTriangleQuery;
    task.fromTriangles = &fromTriangles;
    task.candidates = &candidates;
    task.threadBestList = &threadBestList;
    task.resultTransform = resultTransform;
    task.overlapRatio = overlapRatio;
    task.markScore = markScore;
    task.markDistTol = markDistTol;
    task.mutex = &mutex;
    task.found = &found;
    task.taskId = taskId;
    task.taskCount = taskCount;
    task.useNearestTriangle = nearest;
    task.hasClouds = hasClouds;
  };

  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 matches only the nearest reference shape. Pass 1 uses the radius search, runs only
    // when fastOnly is false, and starts from an empty candidate list.
    const bool nearest = pass == 0;
    if (!nearest) {
      if (fastOnly) break;
      candidates.clear();
    }
    // With one thread the task runs inline, with no pool.
    if (threadCount <= 1) {
      TryAlignByMarkMT task;
      fillTask(task, 0, 1, nearest);
      task.Run();
    } else {
      ThreadPool pool;
      const int started = pool.Init(workers);
      if (started < 1) {
        RIR_LOG(1) << "AlignPointCloudByMark: init thread init failed";
        return -3;
      }
      // The reference kd-tree is built in info once, on this thread, before any task starts. This
      // happens only on the first pass.
      if (nearest && hasClouds && info->GetNNQuery() == nullptr) {
        PointCloudPointList refList(pointCloudRef);
        res = info->InitNNQuery(&refList, 1);
        if (res != 0) {
          RIR_LOG(1) << "AlignPointCloudByMark: InitNNQuery failed " << res;
          return res;
        }
      }
      // The per-thread best list has one entry per worker asked for; fewer may have started.
      for (int t = 0; t < started; ++t) {
        TryAlignByMarkMT* task = new TryAlignByMarkMT();
        fillTask(*task, t, started, nearest);
        res = pool.InsertTask(task);
        if (res != 0) {
          RIR_LOG(1) << "AlignPointCloudByMark Insert TryAlignByMarkMT failed " << res;
          // Tasks already inserted hold pointers to these locals, so they are waited for before
          // returning.
          pool.WaitUntilAllDone();
          return res;
        }
      }
      pool.WaitUntilAllDone();
    }
    // LuckBreak has already written every output.
    if (found.load()) {
      WriteTotalTime(t0, prepareTime);
      return 0;
    }
    RIR_LOG(0) << (nearest ? "AlignPointCloudByMark fast compute time: "
                           : "AlignPointCloudByMark compute time: ")
               << Profiler::GetTime() - t0 - prepareTime;
  }

  // These identity and zero defaults stand if no candidate is accepted.
  resultTransform->InitIdentityTransform();
  if (overlapRatio) *overlapRatio = 0;
  if (markScore) *markScore = 0;
  if (hasClouds) {
    const size_t limit = fastOnly ? 25 : candidates.size();
    double bestRatio = -1;
    size_t index = 0;
    // The multimap is walked in reverse, highest score first. The first candidate above
    // minOverlapRatio wins; otherwise the highest-ratio candidate is kept and 0 is still returned.
    // With fastOnly the walk stops once index reaches 25.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it, ++index) {
      double ratio = 0;
      res = ComputeOverlapRatio(pointCloudRef, info, &density, pointCloudFrom, *samples,
                                &it->second, maxNormalAngle, ratio);
      if (res != 0) {
        RIR_LOG(1) << "AlignPointCloudByMark ComputeOverlapRatio failed " << res;
        return res;
      }
      RIR_LOG(0) << "curOverlapRatio=" << ratio << "/" << minOverlapRatio
                 << ", score=" << it->first << " / " << nFrom;
      if (ratio > minOverlapRatio) {
        *resultTransform = it->second;
        if (overlapRatio) *overlapRatio = ratio;
        if (markScore) *markScore = it->first;
        WriteTotalTime(t0, prepareTime);
        return 0;
      }
      if (ratio > bestRatio) {
        bestRatio = ratio;
        *resultTransform = it->second;
        if (overlapRatio) *overlapRatio = ratio;
        if (markScore) *markScore = it->first;
      }
      if (index == limit) break;
    }
    WriteTotalTime(t0, prepareTime);
    return 0;
  }
  // Picks the highest per-task best. -3 is returned only when no task fitted any transform.
  int bestEntry = -1;
  for (size_t t = 0; t < threadBestList.size(); ++t) {
    if (threadBestList[t].first < 0) continue;
    if (bestEntry < 0 || threadBestList[t].first > threadBestList[bestEntry].first)
      bestEntry = static_cast<int>(t);
  }
  if (bestEntry < 0) {
    RIR_LOG(1) << "AlignPointCloudByMark: no valid transform is found";
    return -3;
  }
  *resultTransform = threadBestList[bestEntry].second;
  // With no cloud, the overlap ratio is the share of the best score in nFrom, where a perfect
  // match gives 1.
  if (overlapRatio) *overlapRatio = threadBestList[bestEntry].first / nFrom;
  if (markScore) *markScore = threadBestList[bestEntry].first;
  WriteTotalTime(t0, prepareTime);
  return 0;
}

}  // namespace RIR
