#pragma once

// The chart stage of the atlas: one connected part cut into charts, every chart unfolded by a
// task of its own on a local pool. Shared by the atlas, its tests and benchmarks.

#include <functional>
#include <mutex>
#include <vector>

#include "geometry/foundation/ThreadPool.h"
#include "geometry/unfold/UnfoldMesh.h"

namespace RIR {

class ITriMesh;

// One unfolding step of a chart (TryUnfoldSingleRegion's signature). Tests put a failing or
// throwing step in its place.
using ChartStep = std::function<int(
    const ITriMesh* partMesh, const std::vector<int>& faceIndex, std::vector<int>& regionVertexIds,
    std::vector<ITriMesh*>& singleRegionList, std::vector<std::vector<double>>& texCoordList,
    std::vector<FaceMapInfo>& faceMapInfo, int stackDepth, std::mutex* mutex, bool forceHalfSplit,
    bool forceHalfSplit2, std::vector<std::vector<int>>& backRegions)>;

// Figures of the chart stage, added up over the parts, for measurements.
struct ChartStageStats {
  int passCount = 0;  // most unfolding passes of any chart
  double cutSeconds = 0;  // initial split, atlas split lines and their cut
  double unfoldSeconds = 0;  // chart search and chart tasks
  double longestChartSeconds = 0;  // the slowest chart task
  double chartSeconds = 0;  // all chart tasks together
};

// Unfolds one chart of a part, re-running the pieces that fold over pass after pass until
// none is left, then adds its face share to the stage's progress. Whatever goes wrong (a
// failed step or an exception) is recorded in *result under the stage's mutex, since the
// pool drops what Run returns.
class UnfoldSingleRegionMT : public TaskBase {
 public:
  UnfoldSingleRegionMT(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                       std::vector<int>* regionVertexIds, std::vector<ITriMesh*>* singleRegionList,
                       std::vector<std::vector<double>>* texCoordList,
                       std::vector<FaceMapInfo>* faceMapInfo, std::mutex* mutex,
                       double* regionProgress, bool forceHalfSplit, bool forceHalfSplit2,
                       const ChartStep* step, int* result, ChartStageStats* stats);
  // 0, the step's failure code, or -3 for an exception.
  int Run() override;

 private:
  int Unfold();

  const ITriMesh* mPartMesh;
  std::vector<int> mFaceIndex;
  std::vector<int>* mRegionVertexIds;
  std::vector<ITriMesh*>* mSingleRegionList;
  std::vector<std::vector<double>>* mTexCoordList;
  std::vector<FaceMapInfo>* mFaceMapInfo;
  int mStackDepth = 0;
  std::mutex* mMutex;
  double* mRegionProgress;
  bool mForceHalfSplit;
  bool mForceHalfSplit2;
  const ChartStep* mStep;
  int* mResult;
  ChartStageStats* mStats;
};

// Cuts the part (initial split, atlas split lines for chartCount charts) and unfolds every
// vertex-connected piece left as a chart, appending the charts to singleRegionList and
// texCoordList (the caller owns and deletes them, also after a failure). faceMapInfo is
// replaced by one entry per part face. initSplitLines (may be null or empty) replace the
// automatic initial split. step: null for TryUnfoldSingleRegion. stats (optional) gathers
// the stage's figures over the parts.
// 0; -3 when a chart task fails or the pool has no thread; otherwise the failing cut's code.
int UnfoldMesh2Regions(ITriMesh* partMesh, int chartCount, bool needInitSplit,
                       bool forceHalfSplit, bool forceHalfSplit2,
                       const std::vector<std::vector<int>>* initSplitLines,
                       std::vector<ITriMesh*>& singleRegionList,
                       std::vector<std::vector<double>>& texCoordList,
                       std::vector<FaceMapInfo>& faceMapInfo, const ChartStep* step = nullptr,
                       ChartStageStats* stats = nullptr);

namespace detail {

// Per vertex its incident faces, ascending, once per corner that uses the vertex.
std::vector<std::vector<int>> IncidentFaces(const ITriMesh* mesh);

// Workers of the chart stage: ceil(0.66 * geometryThreads), at least 1, at most chartCount.
int ChartThreadCount(int geometryThreads, int chartCount);

// Charts asked of a part of partVertices among vertexCount: ceil(share * initChartCount).
int PartChartCount(int partVertices, int vertexCount, int initChartCount);

// markCount of the automatic initial split of a part when the caller did not ask for one:
// 2 for a part of 1001 or more vertices that is closed or has one hole of at most 9
// vertices, else 0 (no split).
int AutomaticSplitMarkCount(int vertexCount, const std::vector<std::vector<int>>& holes);

// What an atlas run took, for measurements.
struct AtlasStats {
  int chartCount = 0;
  ChartStageStats chartStage;
  double packSeconds = 0;
};

// UnfoldMesh::GenerateUVAtlas with its chart step replaceable (null: TryUnfoldSingleRegion)
// and without its exception guard. stats is optional.
int GenerateUVAtlasWith(const ITriMesh* mesh, int initChartCount, std::vector<double>* texCoords,
                        std::vector<int>* faceTextureIds, bool needInitSplit, bool forceHalfSplit,
                        bool forceHalfSplit2, const std::vector<std::vector<int>>* initSplitLines,
                        const ChartStep* step, AtlasStats* stats);

}  // namespace detail
}  // namespace RIR
