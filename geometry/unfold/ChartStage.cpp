// The chart stage: cut one connected part into charts and unfold them on a local pool.

#include "geometry/unfold/detail/ChartStage.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numeric>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/SplitMesh.h"
#include "geometry/unfold/MeshCutCurve.h"
#include "geometry/unfold/detail/InitialSplit.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

namespace RIR {

namespace {

// Marks needed by an initial split the caller asked for.
constexpr int kRequestedMarkCount = 32;
// Parts up to this size are never split automatically.
constexpr int kAutomaticSplitMaxSkipped = 1000;
// A single hole of at most this many vertices still counts as nearly closed.
constexpr int kNearlyClosedHoleSize = 9;

// Runs the initial split (given lines, or the automatic one with markCount) with progress
// silenced.
int RunInitialSplit(ITriMesh* partMesh, int markCount,
                    const std::vector<std::vector<int>>* initSplitLines) {
  // Progress is made dummy around the split and restored on both the normal and the throwing path,
  // so an exception never leaves it silenced.
  ApiProgress* progress = ApiProgress::Get();
  progress->MakeDummy();
  int res = 0;
  try {
    // Non-empty explicit lines take precedence, and markCount is then used only as the caller's
    // signal to split.
    if (initSplitLines != nullptr && !initSplitLines->empty())
      res = SplitMesh::SplitByLines(partMesh, *initSplitLines, nullptr, nullptr);
    else
      res = detail::InitialSplitMesh(partMesh, markCount);
  } catch (...) {
    progress->MakeActive();
    throw;
  }
  progress->MakeActive();
  if (res != 0) {
    // The failure code is passed back unchanged, and the caller stops the stage on it.
    RIR_LOG(1) << "UnfoldMesh2Regions: InitialSplitMesh failed " << res;
  }
  return res;
}

}  // namespace

namespace detail {

// Builds a per-vertex list of incident faces, in ascending face order. at() throws on a vertex id
// outside the mesh.
std::vector<std::vector<int>> IncidentFaces(const ITriMesh* mesh) {
  std::vector<std::vector<int>> faces(mesh->GetVertexCount());
  const int faceCount = mesh->GetTriangleCount();
  for (int f = 0; f < faceCount; ++f) {
    int ids[3];
    mesh->GetTriangleVertexIds(f, ids);
    for (int id : ids) faces.at(id).push_back(f);
  }
  return faces;
}

// Uses about two thirds of the geometry threads, rounded up, and no more than there are charts.
// For example, 8 threads give ceil(5.28) = 6, and 4 charts cut that to 4. A result below 2 makes
// the caller run the tasks inline.
int ChartThreadCount(int geometryThreads, int chartCount) {
  const int n = static_cast<int>(std::ceil(0.66 * geometryThreads));
  if (n < 1) return 1;
  return std::min(n, chartCount);
}

// The part's share of the vertices times initChartCount, rounded up. For example, 250 of 1000
// vertices with 10 charts gives ceil(2.5) = 3.
int PartChartCount(int partVertices, int vertexCount, int initChartCount) {
  const double share = static_cast<double>(partVertices) / vertexCount;
  return static_cast<int>(std::ceil(share * initChartCount));
}

// Returns 0 for parts of at most 1000 vertices. Returns 2 for larger closed parts, or for those
// whose only hole has at most 9 vertices. Two or more holes, or one larger hole, give 0.
int AutomaticSplitMarkCount(int vertexCount, const std::vector<std::vector<int>>& holes) {
  if (vertexCount <= kAutomaticSplitMaxSkipped) return 0;
  if (holes.empty()) return 2;
  if (holes.size() == 1 && static_cast<int>(holes[0].size()) <= kNearlyClosedHoleSize) return 2;
  return 0;
}

}  // namespace detail

// The task holds pointers to outputs, a mutex and counters owned by the stage. All tasks write
// through them, and the stage must outlive every task.
UnfoldSingleRegionMT::UnfoldSingleRegionMT(
    const ITriMesh* partMesh, const std::vector<int>& faceIndex, std::vector<int>* regionVertexIds,
    std::vector<ITriMesh*>* singleRegionList, std::vector<std::vector<double>>* texCoordList,
    std::vector<FaceMapInfo>* faceMapInfo, std::mutex* mutex, double* regionProgress,
    bool forceHalfSplit, bool forceHalfSplit2, const ChartStep* step, int* result,
    ChartStageStats* stats)
    : TaskBase(TASK_WORK),
      mPartMesh(partMesh),
      mFaceIndex(faceIndex),
      mRegionVertexIds(regionVertexIds),
      mSingleRegionList(singleRegionList),
      mTexCoordList(texCoordList),
      mFaceMapInfo(faceMapInfo),
      mMutex(mutex),
      mRegionProgress(regionProgress),
      mForceHalfSplit(forceHalfSplit),
      mForceHalfSplit2(forceHalfSplit2),
      mStep(step),
      mResult(result),
      mStats(stats) {}

int UnfoldSingleRegionMT::Run() {
  // Starts at -3, so an exception caught below reports -3.
  int res = -3;
  // The pool counts a throwing task as done and goes on: catch here so the stage learns.
  try {
    // A cancelled step leaves the charts not yet begun.
    res = StepCancelRequested() ? kStepCancelled : Unfold();
  } catch (const std::exception& e) {
    RIR_LOG(1) << "UnfoldSingleRegionMT: exception: " << e.what();
  } catch (...) {
    RIR_LOG(1) << "UnfoldSingleRegionMT: unknown exception";
  }
  // Only failures are written, under the shared mutex, so a later successful task never clears
  // another task's failure.
  if (res != 0) {
    ScopedLock lock(*mMutex);
    *mResult = res;
  }
  return res;
}

int UnfoldSingleRegionMT::Unfold() {
  const double start = Profiler::GetTime();
  // Uses the injected ChartStep when one is set and callable, otherwise TryUnfoldSingleRegion.
  // Both may return sub-regions in `back` that need another pass.
  auto step = [this](const std::vector<int>& faces, std::vector<std::vector<int>>& back) {
    if (mStep != nullptr && *mStep)
      return (*mStep)(mPartMesh, faces, *mRegionVertexIds, *mSingleRegionList, *mTexCoordList,
                      *mFaceMapInfo, mStackDepth, mMutex, mForceHalfSplit, mForceHalfSplit2, back);
    return detail::TryUnfoldSingleRegion(mPartMesh, faces, *mRegionVertexIds, *mSingleRegionList,
                                         *mTexCoordList, *mFaceMapInfo, mStackDepth, mMutex,
                                         mForceHalfSplit, mForceHalfSplit2, back);
  };
  std::vector<std::vector<int>> backRegions;
  int res = step(mFaceIndex, backRegions);
  if (res != 0) {
    RIR_LOG(1) << "TryUnfoldSingleRegion failed " << res;
    return res;
  }
  // The face count is kept for progress before the list is released. Later passes work only on the
  // returned pieces.
  const size_t faceCount = mFaceIndex.size();
  std::vector<int>().swap(mFaceIndex);

  // Processes the returned pieces level by level. mStackDepth counts the level and is passed to
  // each step, and the loop ends when a whole level returns no pieces.
  while (!backRegions.empty()) {
    ++mStackDepth;
    std::vector<std::vector<int>> next;
    for (const std::vector<int>& faces : backRegions) {
      // Checked before each piece, so a cancel stops the task between pieces and not partway
      // through one.
      if (StepCancelRequested()) return kStepCancelled;
      std::vector<std::vector<int>> back;
      res = step(faces, back);
      if (res != 0) {
        RIR_LOG(1) << "TryUnfoldSingleRegion failed " << res;
        return res;
      }
      for (std::vector<int>& piece : back) next.push_back(std::move(piece));
    }
    backRegions.swap(next);
  }

  ScopedLock lock(*mMutex);
  *mRegionProgress += static_cast<double>(faceCount) / (mPartMesh->GetTriangleCount() + 1);
  ApiProgress::Get()->SetLocalProgressForce(*mRegionProgress);
  if (mStats != nullptr) {
    // passCount keeps the deepest level reached by any task, plus one for the first pass.
    mStats->passCount = std::max(mStats->passCount, mStackDepth + 1);
    const double seconds = Profiler::GetTime() - start;
    mStats->longestChartSeconds = std::max(mStats->longestChartSeconds, seconds);
    mStats->chartSeconds += seconds;
  }
  return 0;
}

namespace {

// Runs one task per vertex-connected piece of the cut part, on count workers (inline below 2).
int UnfoldSingleConnectedRegions(ITriMesh* partMesh, int chartCount, bool forceHalfSplit,
                                 bool forceHalfSplit2, std::vector<ITriMesh*>& singleRegionList,
                                 std::vector<std::vector<double>>& texCoordList,
                                 std::vector<FaceMapInfo>& faceMapInfo,
                                 std::vector<int>& regionVertexIds, const ChartStep* step,
                                 ChartStageStats* stats) {
  // A count below 2 means no pool, and each task runs inline on this thread.
  int count = detail::ChartThreadCount(GetThreadCount(), chartCount);
  std::unique_ptr<ThreadPool> pool;
  if (count >= 2) {
    pool = std::make_unique<ThreadPool>();
    const int started = pool->Init(count);
    // Fewer started threads than requested is logged but accepted. Only zero started threads
    // aborts.
    if (started != count) {
      RIR_LOG(1) << "UnfoldSingleConnectedRegions: threadCount != processorCount";
      if (started < 1) {
        RIR_LOG(1) << "UnfoldSingleConnectedRegions: invalid thread count = " << started;
        return -3;
      }
    }
  }

  std::mutex mutex;
  double regionProgress = 0;
  int taskResult = 0;
  bool failed = false;
  // Faces are grouped by breadth-first search through shared vertices, not shared edges, so each
  // chart is one vertex-connected piece. Faces are marked visited when queued, so each one joins
  // exactly one chart.
  const std::vector<std::vector<int>> incident = detail::IncidentFaces(partMesh);
  const int faceCount = partMesh->GetTriangleCount();
  std::vector<char> visited(faceCount, 0);
  std::vector<std::vector<int>> charts;
  std::vector<int> level, nextLevel;
  for (int f = 0; f < faceCount; ++f) {
    if (visited[f]) continue;
    visited[f] = 1;
    charts.emplace_back(1, f);
    std::vector<int>& chart = charts.back();
    level.assign(1, f);
    while (!level.empty()) {
      nextLevel.clear();
      for (int face : level) {
        int ids[3];
        partMesh->GetTriangleVertexIds(face, ids);
        for (int id : ids)
          for (int g : incident[id]) {
            if (visited[g]) continue;
            visited[g] = 1;
            nextLevel.push_back(g);
            chart.push_back(g);
          }
      }
      level.swap(nextLevel);
    }
  }
  // Largest charts first, so that a big chart found late does not leave one worker running
  // alone at the end. The order of the tasks does not change the atlas: the charts are
  // ordered by their keys afterwards.
  std::vector<int> order(charts.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps the lower first face ahead among charts of equal size.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return charts[a].size() > charts[b].size(); });
  ApiProgress* progress = ApiProgress::Get();
  progress->MakeDummy();
  try {
    for (int c : order) {
      auto task = std::make_unique<UnfoldSingleRegionMT>(
          partMesh, charts[c], &regionVertexIds, &singleRegionList, &texCoordList, &faceMapInfo,
          &mutex, &regionProgress, forceHalfSplit, forceHalfSplit2, step, &taskResult, stats);
      // The task has its own face list, so the stage's copy is freed at once.
      std::vector<int>().swap(charts[c]);
      // Pooled tasks are handed over with release(). Inline tasks run here and are destroyed at
      // the end of the loop body. In both cases, the first non-zero result stops queuing further
      // charts.
      const int res = pool ? pool->InsertTask(task.release()) : task->Run();
      if (res != 0) {
        RIR_LOG(1) << "UnfoldSingleConnectedRegions: ThreadPool InsertTask Failed " << res;
        failed = true;
        break;
      }
    }
  } catch (...) {
    // The running tasks still use the lists on this stack: wait for them first.
    if (pool) pool->WaitUntilAllDone();
    progress->MakeActive();
    throw;
  }
  // All tasks must finish before taskResult is read and before the lists on this stack go out of
  // scope.
  if (pool) pool->WaitUntilAllDone();
  progress->MakeActive();
  {
    ScopedLock lock(mutex);
    if (taskResult != 0) failed = true;
  }
  // Any task or queuing failure is reported as -3, whatever the original code.
  return failed ? -3 : 0;
}

}  // namespace

int UnfoldMesh2Regions(ITriMesh* partMesh, int chartCount, bool needInitSplit, bool forceHalfSplit,
                       bool forceHalfSplit2, const std::vector<std::vector<int>>* initSplitLines,
                       std::vector<ITriMesh*>& singleRegionList,
                       std::vector<std::vector<double>>& texCoordList,
                       std::vector<FaceMapInfo>& faceMapInfo, const ChartStep* step,
                       ChartStageStats* stats) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  const double start = Profiler::GetTime();
  TriMeshInfo cache;

  // An explicit request always splits, using 32 marks.
  int markCount = kRequestedMarkCount;
  if (!needInitSplit) {
    markCount = 0;
    // The automatic split is considered only above 1000 vertices, and its hole search runs with
    // progress silenced.
    if (partMesh->GetVertexCount() > kAutomaticSplitMaxSkipped) {
      std::vector<std::vector<int>> holes;
      progress->MakeDummy();
      int res = -3;
      try {
        res = ComputeMeshTopology::FindTriMeshHoles(partMesh, &cache, nullptr, &holes);
      } catch (...) {
        progress->MakeActive();
        throw;
      }
      progress->MakeActive();
      if (res != 0) {
        RIR_LOG(1) << "UnfoldMesh2Regions: FindTriMeshHoles failed " << res;
        return res;
      }
      markCount = detail::AutomaticSplitMarkCount(partMesh->GetVertexCount(), holes);
    }
  }
  // initSplitLines are applied only when markCount ends up positive, so without a requested or
  // automatic split they are ignored.
  if (markCount > 0) {
    int res = RunInitialSplit(partMesh, markCount, initSplitLines);
    if (res != 0) return res;
    // The split changed the mesh, so any topology cached so far is stale.
    cache.Clear();
  }

  progress->SetLocalProgress(0.1);
  progress->PushProgressStack(0.2);
  std::vector<std::vector<int>> splitLines;
  if (StepCancelRequested()) return kStepCancelled;
  int res = MeshCutCurve::GenerateAtlasSplitLines(partMesh, &cache, chartCount, splitLines);
  // Cleared again because SplitByLines below changes the mesh.
  cache.Clear();
  RIR_LOG(0) << "UnfoldMesh::GenerateUVAtlas: splitLines size = " << splitLines.size();
  progress->PopProgressStack();
  if (res != 0) {
    RIR_LOG(1) << "UnfoldMesh2Regions: GenerateAtlasSplitLines failed " << res;
    return res;
  }

  progress->PushProgressStack(0.3);
  // Cuts the part along the atlas lines so that the vertex-connected pieces become the charts.
  res = SplitMesh::SplitByLines(partMesh, splitLines, nullptr, nullptr);
  progress->PopProgressStack();
  if (res != 0) return res;
  if (StepCancelRequested()) return kStepCancelled;

  const double cutEnd = Profiler::GetTime();
  progress->PushProgressStack(1.0);
  progress->SetLocalProgress(0.0);
  // Sized after the cut, one entry per face of the cut mesh.
  faceMapInfo.assign(partMesh->GetTriangleCount(), FaceMapInfo());
  // One slot per vertex of the cut mesh, all starting at -1 for the tasks to fill.
  std::vector<int> regionVertexIds(partMesh->GetVertexCount(), -1);
  try {
    res = UnfoldSingleConnectedRegions(partMesh, chartCount, forceHalfSplit, forceHalfSplit2,
                                       singleRegionList, texCoordList, faceMapInfo, regionVertexIds,
                                       step, stats);
  } catch (...) {
    // Pops the progress level pushed above before rethrowing, so the progress stack stays
    // balanced.
    progress->PopProgressStack();
    throw;
  }
  if (stats != nullptr) {
    // cutSeconds covers everything from entry to the end of the cut, including the hole search and
    // the initial split.
    stats->cutSeconds += cutEnd - start;
    stats->unfoldSeconds += Profiler::GetTime() - cutEnd;
  }
  progress->SetLocalProgress(1.0);
  progress->PopProgressStack();
  return res;
}

}  // namespace RIR
