/*
 * Chooses the edges along which a mesh is cut into charts. Triangles grow from sampled seed
 * vertices through one priority queue, keyed by accumulated squared centroid distance. An edge
 * stays cut only if no growth step crossed it. The cut set then loses dead-end branches and
 * mesh-boundary edges, lone edges gain a neighbour, and corners cut on two sides are flipped to
 * the third side. These steps share the per-edge flags, and the output is one two-vertex line per
 * remaining cut edge.
 */
#include "geometry/unfold/MeshCutCurve.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <queue>
#include <set>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/unfold/detail/AtlasSplitLines.h"

namespace RIR {

namespace {

// Growth queue entry: the smallest key leaves first, equal keys in insertion order.
struct GrowthEntry {
  double key;
  uint32_t sequence;  // each edge is enqueued at most once
  int edge;
  // std::priority_queue pops its greatest element, so this reversed comparison makes the smallest
  // key leave first, with the smallest sequence breaking ties.
  bool operator<(const GrowthEntry& o) const {
    return key != o.key ? key > o.key : sequence > o.sequence;
  }
};

class SplitLineBuilder {
 public:
  // Holds a reference to the edge list, which must outlive the builder.
  SplitLineBuilder(const ITriMesh* triMesh, const std::vector<EdgeInfo>& edges)
      : mpMesh(triMesh), mEdges(edges), mFaceCount(triMesh->GetTriangleCount()),
        mVertexCount(triMesh->GetVertexCount()) {}

  // Steps up to the seeds' sampling: tables, centres. -2 for an edge of three triangles.
  int BuildTables();
  int GrowRegions(const std::vector<int>& seedVertices);
  void Prune();
  int OptimizeSplitLines();
  void Output(std::vector<std::vector<int>>& splitLines) const;
  const std::vector<char>& CutFlags() const { return mCut; }

 private:
  // Returns whichever of the edge's up to two triangles is still unclaimed, preferring the first
  // slot. It returns -1 when both are claimed or absent.
  int FirstUnmarkedFace(int edge) const {
    const int f0 = mEdgeFaces[2 * edge], f1 = mEdgeFaces[2 * edge + 1];
    if (f0 >= 0 && !mFaceMark[f0]) return f0;
    if (f1 >= 0 && !mFaceMark[f1]) return f1;
    return -1;
  }
  void Mark(int face) {
    mFaceMark[face] = 1;
    ++mMarkCount;
  }
  void EnqueueEdges(int face, double base);
  bool HasOtherCutEdge(int vertex, int edge) const;
  template <class Fn>
  void ForEachVertexEdge(int vertex, Fn&& fn) const {
    for (int k = mVertexEdgeOffset[vertex]; k < mVertexEdgeOffset[vertex + 1]; ++k)
      fn(mVertexEdges[k]);
  }

  const ITriMesh* mpMesh;
  const std::vector<EdgeInfo>& mEdges;
  // Flat copies of the edge list (the ends, up to two triangles, -1 for none, and the
  // triangle count): the growth reads them for every triangle, and the per-edge face lists
  // of EdgeInfo are scattered over the heap.
  std::vector<int> mEdgeVertices;
  std::vector<int> mEdgeFaces;
  std::vector<unsigned char> mEdgeFaceCount;
  const int mFaceCount;
  const int mVertexCount;
  // Holds up to three edge ids per triangle; a slot that no edge filled stays -1 and is skipped by
  // every user.
  std::vector<std::array<int, 3>> mFaceEdges;
  // Compressed per-vertex edge lists: vertex v's edges sit in mVertexEdges[offset[v] ..
  // offset[v+1]).
  std::vector<int> mVertexEdgeOffset;
  std::vector<int> mVertexEdges;
  std::vector<Vector3> mCentres;
  std::vector<char> mFaceMark;
  int mMarkCount = 0;
  std::vector<char> mCut;
  std::priority_queue<GrowthEntry> mQueue;
  uint32_t mSequence = 0;
};

// Counting sort: counts land at index v+1, and a prefix sum turns them into start offsets.
// Example: edges (0,1) and (1,2) on 3 vertices give counts 0,1,2,1 and offsets 0,1,3,4, so vertex
// 1 owns slots 1 and 2.
int SplitLineBuilder::BuildTables() {
  const int edgeCount = static_cast<int>(mEdges.size());
  mFaceEdges.assign(mFaceCount, {-1, -1, -1});
  mVertexEdgeOffset.assign(mVertexCount + 1, 0);
  for (const EdgeInfo& edge : mEdges) {
    // The check runs while counting, so a non-manifold edge returns before any table is complete.
    if (edge.mFaceIds.size() > 2) {
      RIR_LOG(1) << "Non manifold structure detected: face edge count=" << edge.mFaceIds.size();
      return -2;
    }
    ++mVertexEdgeOffset[edge.mVertexIds[0] + 1];
    ++mVertexEdgeOffset[edge.mVertexIds[1] + 1];
  }
  for (int v = 0; v < mVertexCount; ++v) mVertexEdgeOffset[v + 1] += mVertexEdgeOffset[v];
  mVertexEdges.resize(mVertexEdgeOffset[mVertexCount]);
  std::vector<int> fill(mVertexEdgeOffset.begin(), mVertexEdgeOffset.end() - 1);
  mEdgeVertices.resize(2 * static_cast<size_t>(edgeCount));
  mEdgeFaces.assign(2 * static_cast<size_t>(edgeCount), -1);
  mEdgeFaceCount.resize(edgeCount);
  for (int e = 0; e < edgeCount; ++e) {
    const EdgeInfo& edge = mEdges[e];
    mVertexEdges[fill[edge.mVertexIds[0]]++] = e;
    mVertexEdges[fill[edge.mVertexIds[1]]++] = e;
    mEdgeVertices[2 * e] = edge.mVertexIds[0];
    mEdgeVertices[2 * e + 1] = edge.mVertexIds[1];
    mEdgeFaceCount[e] = static_cast<unsigned char>(edge.mFaceIds.size());
    for (size_t k = 0; k < edge.mFaceIds.size(); ++k) mEdgeFaces[2 * e + k] = edge.mFaceIds[k];
    for (int f : edge.mFaceIds) {
      for (int& slot : mFaceEdges[f]) {
        if (slot == -1) {
          slot = e;
          break;
        }
      }
    }
  }
  mCentres.resize(mFaceCount);
  int ids[3];
  for (int t = 0; t < mFaceCount; ++t) {
    mpMesh->GetTriangleVertexIds(t, ids);
    mCentres[t] = (mpMesh->GetVertexCoord(ids[0]) + mpMesh->GetVertexCoord(ids[1]) +
                   mpMesh->GetVertexCoord(ids[2])) /
                  3.0;
  }
  return 0;
}

void SplitLineBuilder::EnqueueEdges(int face, double base) {
  for (int e : mFaceEdges[face]) {
    if (e < 0) continue;
    const int other = FirstUnmarkedFace(e);
    if (other < 0) continue;
    // The key adds the squared centroid step to the cost of the face it comes from. The queue
    // therefore behaves like Dijkstra over triangle adjacency, with squared step lengths as costs.
    mQueue.push(GrowthEntry{base + (mCentres[face] - mCentres[other]).LengthSquared(),
                            mSequence++, e});
  }
}

int SplitLineBuilder::GrowRegions(const std::vector<int>& seedVertices) {
  mFaceMark.assign(mFaceCount, 0);
  std::vector<GrowthEntry> storage;
  storage.reserve(mEdges.size());  // at most one entry per edge: no regrowth on the way
  mQueue = std::priority_queue<GrowthEntry>(std::less<GrowthEntry>(), std::move(storage));
  // Each seed vertex claims the first unclaimed triangle around it, so a repeated seed vertex
  // claims another of its triangles if one is left.
  for (int s : seedVertices) {
    int seed = -1;
    ForEachVertexEdge(s, [&](int e) {
      if (seed < 0) seed = FirstUnmarkedFace(e);
    });
    if (seed < 0) continue;  // every triangle at this vertex was taken before
    Mark(seed);
    EnqueueEdges(seed, 0.0);
  }
  // Every edge starts cut, and each growth step clears the edge it crosses. Region borders,
  // mesh-boundary edges and edges between triangles of one region reached by other routes stay
  // cut.
  mCut.assign(mEdges.size(), 1);

  // Every triangle before restartFrom is marked, so a restart need not scan from 0 again.
  int restartFrom = 0;
  // Each outer iteration claims at most one triangle, and the restart scan runs only when the
  // queue is empty.
  while (mMarkCount < mFaceCount) {
    bool grown = false;
    while (!mQueue.empty()) {
      const GrowthEntry entry = mQueue.top();
      mQueue.pop();
      const int face = FirstUnmarkedFace(entry.edge);
      if (face < 0) continue;  // stale: both sides taken meanwhile
      Mark(face);
      mCut[entry.edge] = 0;
      EnqueueEdges(face, entry.key);
      grown = true;
      break;
    }
    if (grown) continue;
    // The queue ran empty: a region of its own from the first triangle nobody reached.
    while (restartFrom < mFaceCount) {
      const int t = restartFrom++;
      if (mFaceMark[t]) continue;
      Mark(t);
      EnqueueEdges(t, 0.0);
      if (!mQueue.empty()) break;
    }
    if (mQueue.empty() && restartFrom >= mFaceCount) break;
  }
  if (mMarkCount != mFaceCount) {
    RIR_LOG(1) << "GenerateAtlasSplitLines: Error: faceMarkCount != faceCount, faceMarkCount="
               << mMarkCount << " faceCount=" << mFaceCount;
    return -3;
  }
  return 0;
}

bool SplitLineBuilder::HasOtherCutEdge(int vertex, int edge) const {
  bool found = false;
  ForEachVertexEdge(vertex, [&](int e) { found = found || (e != edge && mCut[e]); });
  return found;
}

// Works outward from each cut edge. An edge with cut neighbours at exactly one end is cleared, and
// those neighbours are examined next, so a dangling branch is eaten back to a junction or a loop.
// Boundary edges are still flagged during this phase, so a cut running into the mesh boundary is
// not a dead end and survives. Edges with no cut neighbour at either end also survive here.
void SplitLineBuilder::Prune() {
  const int edgeCount = static_cast<int>(mEdges.size());
  std::vector<int> work, next, collected;
  for (int u = 0; u < edgeCount; ++u) {
    if (!mCut[u]) continue;
    work.assign(1, u);
    while (!work.empty()) {
      next.clear();
      for (int e : work) {
        collected.clear();
        int counts[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
          ForEachVertexEdge(mEdgeVertices[2 * e + side], [&](int x) {
            if (x != e && mCut[x]) {
              collected.push_back(x);
              ++counts[side];
            }
          });
        }
        // A dead end: cut edges go on at one end only.
        if ((counts[0] > 0) != (counts[1] > 0)) {
          mCut[e] = 0;
          next.insert(next.end(), collected.begin(), collected.end());
        }
      }
      work.swap(next);
    }
  }
  for (int e = 0; e < edgeCount; ++e)
    if (mEdgeFaceCount[e] == 1) mCut[e] = 0;  // the mesh boundary is never cut
  // A lone cut edge cannot open anything: give it a neighbour inside the mesh.
  for (int u = 0; u < edgeCount; ++u) {
    if (!mCut[u]) continue;
    const int a = mEdgeVertices[2 * u], b = mEdgeVertices[2 * u + 1];
    if (HasOtherCutEdge(a, u) || HasOtherCutEdge(b, u)) continue;
    // End a is tried first, then end b, and the first interior edge found is flagged. The scan
    // runs in edge order, so an edge flagged here can make a later lone edge non-lone.
    for (int vertex : {a, b}) {
      int chosen = -1;
      ForEachVertexEdge(vertex, [&](int x) {
        if (chosen < 0 && x != u && mEdgeFaceCount[x] != 1) chosen = x;
      });
      if (chosen >= 0) {
        mCut[chosen] = 1;
        break;
      }
    }
  }
}

// Makes up to five passes over the triangles. A triangle with exactly two cut edges, whose shared
// vertex has cut valence 2, gets all three flags flipped, so the cut takes the third side instead
// of going round the corner. Valence is counted only once; the ear's valence is set to 0 so it
// cannot flip again, and the other vertices' valences are not updated.
int SplitLineBuilder::OptimizeSplitLines() {
  std::vector<int> valence(mVertexCount, 0);
  const int edgeCount = static_cast<int>(mEdges.size());
  for (int e = 0; e < edgeCount; ++e) {
    if (!mCut[e]) continue;
    ++valence[mEdgeVertices[2 * e]];
    ++valence[mEdgeVertices[2 * e + 1]];
  }
  int pass = 0;
  for (; pass < 5; ++pass) {
    bool flipped = false;
    for (int t = 0; t < mFaceCount; ++t) {
      const std::array<int, 3>& slots = mFaceEdges[t];
      if (slots[0] < 0 || slots[1] < 0 || slots[2] < 0) continue;
      if (mCut[slots[0]] + mCut[slots[1]] + mCut[slots[2]] != 2) continue;
      // The ear vertex: the one the two cut edges share.
      int ear = -1;
      int seen[4];
      int seenCount = 0;
      for (int k = 0; k < 3 && ear < 0; ++k) {
        if (!mCut[slots[k]]) continue;
        for (int v : {mEdgeVertices[2 * slots[k]], mEdgeVertices[2 * slots[k] + 1]}) {
          if (std::find(seen, seen + seenCount, v) != seen + seenCount) {
            ear = v;
            break;
          }
          seen[seenCount++] = v;
        }
      }
      if (ear < 0) {
        RIR_LOG(0) << "error: earVertex == -1";
        return -3;
      }
      if (valence[ear] != 2) continue;
      valence[ear] = 0;
      for (int e : slots) mCut[e] = !mCut[e];
      flipped = true;
    }
    // pass ends as the number of passes run: a first pass without flips logs 1, and five passes
    // that all flip log 5.
    if (!flipped) {
      ++pass;
      break;
    }
  }
  RIR_LOG(0) << "OptimizeSplitLines: optimIndex=" << pass;
  return 0;
}

// Emits one line {first vertex, second vertex} per cut edge, in edge order.
void SplitLineBuilder::Output(std::vector<std::vector<int>>& splitLines) const {
  splitLines.clear();
  for (size_t e = 0; e < mCut.size(); ++e)
    if (mCut[e]) splitLines.push_back({mEdgeVertices[2 * e], mEdgeVertices[2 * e + 1]});
}

}  // namespace

namespace detail {

// Runs only the table build and the growth. cut receives the raw flags, before pruning or ear
// flips, and is left untouched on failure.
int GrowAtlasRegions(const ITriMesh* triMesh, const std::vector<EdgeInfo>& edges,
                     const std::vector<int>& seedVertices, std::vector<char>& cut) {
  SplitLineBuilder builder(triMesh, edges);
  int code = builder.BuildTables();
  if (code == 0) code = builder.GrowRegions(seedVertices);
  if (code == 0) cut = builder.CutFlags();
  return code;
}

}  // namespace detail

// If meshInfo is given, it keeps the cached edge list. Otherwise a local TriMeshInfo holds the
// list for the builder's lifetime. Returns -2 for bad input, otherwise the code of the first step
// that fails.
int MeshCutCurve::GenerateAtlasSplitLines(const ITriMesh* triMesh, TriMeshInfo* meshInfo,
                                          int initSplitCount,
                                          std::vector<std::vector<int>>& splitLines) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "GenerateAtlasSplitLines: invalid input triMesh == NULL";
    return -2;
  }
  if (initSplitCount < 1) {
    RIR_LOG(1) << "GenerateAtlasSplitLines: invalid initSplitCount = " << initSplitCount;
    return -2;
  }
  TriMeshInfo localInfo;
  TriMeshInfo* info = meshInfo != nullptr ? meshInfo : &localInfo;
  int code = info->CacheEdgeInfos(triMesh, true);
  if (code != 0) {
    RIR_LOG(1) << "GenerateAtlasSplitLines: CacheEdgeInfos failed " << code;
    return code;
  }
  SplitLineBuilder builder(triMesh, info->GetEdgeInfoList());
  code = builder.BuildTables();
  if (code != 0) return code;

  // More seeds than vertices would make the sampler fail: a small closed model (about two
  // triangles per vertex) must still get its charts.
  const int seedCount =
      std::min({initSplitCount, triMesh->GetTriangleCount(), triMesh->GetVertexCount()});
  // Example: initSplitCount 50 on a mesh of 12 triangles and 8 vertices samples 8 seeds.
  TriMeshPointList points(triMesh);
  std::vector<int> seeds;
  code = SamplePointCloud::UniformSample(&points, seedCount, seeds, 0, SAMPLE_QUALITY_NORMAL);
  if (code != 0) return code;

  code = builder.GrowRegions(seeds);
  if (code != 0) return code;
  builder.Prune();
  code = builder.OptimizeSplitLines();
  if (code != 0) return code;
  builder.Output(splitLines);
  return 0;
}

}  // namespace RIR
