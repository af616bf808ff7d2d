#pragma once

// The best-first search behind CurveOnMesh::ComputeApproximateGeodesics, apart so that tests
// and benchmarks can run it with the plain linear-scan open list it replaces.

#include <cstdint>
#include <list>
#include <queue>
#include <set>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/PointList.h"
#include "geometry/reconstruct/CurveOnMesh.h"
#include "geometry/reconstruct/detail/VertexGraph.h"

namespace RIR {

class ITriMesh;

namespace detail {

// The neighbour sets of a TriMeshInfo seen as a graph.
struct SetGraph {
  const std::vector<std::set<int>>* sets;

  template <class Fn>
  void ForEachNeighbour(int v, Fn&& fn) const {
    for (int n : (*sets)[v]) fn(n);
  }
};

enum class OpenList {
  // Binary heap keyed by (total, entry sequence), stale entries skipped when they surface.
  kHeap,
  // The list in insertion order, scanned whole for every selection, with the state of all
  // vertices rebuilt for every segment: the plain form, kept as the reference.
  kLinearScan,
};

// Search state of one segment. The heap search keeps the states of the vertices it reached
// in a compact list behind a vertex-to-slot table that is reset entry by entry, so one
// object serves all segments of a call and a short segment on a large mesh costs what it
// touches. The linear-scan reference keeps a state for every vertex and rebuilds it for
// every segment, as the plain form did.
class GeodesicSearch {
 public:
  GeodesicSearch(const ITriangleList* points, IMeshDistance* metric, OpenList openList)
      : mpPoints(points), mpMetric(metric), mOpenList(openList),
        mVertexCount(points->GetVertexCount()) {
    if (mOpenList == OpenList::kHeap) mSlot.assign(mVertexCount, -1);
  }

  // Searches from source towards target (source != target); true when target was reached,
  // false when it cannot be or the metric gave a negative length.
  template <class Graph>
  bool Run(const Graph& graph, int source, int target);

  // Cost and parent of a vertex the last search reached.
  double Cost(int v) { return Touch(v).g; }
  int Parent(int v) { return Touch(v).parent; }

 private:
  struct State {
    double g = REAL_LARGE, h = REAL_LARGE, f = REAL_LARGE;
    int parent = -1;
    int vertex = -1;
    uint32_t sequence = 0;
    bool closed = false;
  };
  struct Entry {
    double f;
    uint32_t sequence;
    int vertex;
    // Reversed for std::priority_queue: the smallest total, then the oldest entry, on top.
    bool operator<(const Entry& o) const {
      return f != o.f ? f > o.f : sequence > o.sequence;
    }
  };

  // The state of v, created unreached on first use. A reference stays valid only until the
  // next Touch of another vertex.
  State& Touch(int v) {
    if (mOpenList == OpenList::kLinearScan) return mStates[v];
    int& slot = mSlot[v];
    if (slot < 0) {
      slot = static_cast<int>(mStates.size());
      mStates.emplace_back();
      mStates.back().vertex = v;
    }
    return mStates[slot];
  }
  void Reset() {
    if (mOpenList == OpenList::kLinearScan) {
      mStates.assign(mVertexCount, State());
      return;
    }
    for (const State& s : mStates) mSlot[s.vertex] = -1;
    mStates.clear();
  }
  void Open(int v, const State& s) {
    if (!(s.f < REAL_LARGE)) return;  // never selectable
    if (mOpenList == OpenList::kHeap)
      mHeap.push(Entry{s.f, s.sequence, v});
    else
      mLinear.push_back(v);
  }
  int Select();

  const ITriangleList* mpPoints;
  IMeshDistance* mpMetric;
  OpenList mOpenList;
  int mVertexCount;
  std::vector<int> mSlot;
  std::vector<State> mStates;
  uint32_t mSequence = 0;
  std::priority_queue<Entry> mHeap;
  std::list<int> mLinear;
};

template <class Graph>
bool GeodesicSearch::Run(const Graph& graph, int source, int target) {
  Reset();
  mSequence = 0;
  mHeap = std::priority_queue<Entry>();
  mLinear.clear();
  const Vector3 targetCoord = mpPoints->GetVertexCoord(target);
  State& first = Touch(source);
  first.g = 0.0;
  first.h = (mpPoints->GetVertexCoord(source) - targetCoord).Length();
  first.f = first.h;
  first.closed = true;
  int current = source;
  while (true) {
    const double currentCost = Touch(current).g;
    bool negativeLength = false;
    graph.ForEachNeighbour(current, [&](int v) {
      const double w = mpMetric->GetEdgeLength(current, v);
      // A negative length could lower totals around a cycle for ever: give up instead.
      if (w < 0) negativeLength = true;
      if (negativeLength) return;
      State& s = Touch(v);
      if (s.h == REAL_LARGE) s.h = (targetCoord - mpPoints->GetVertexCoord(v)).Length();
      const double cost = currentCost + w;
      const double total = s.h + cost;
      if (s.closed) {
        if (total < s.f) {
          s.closed = false;
          s.f = total;
          s.g = cost;
          s.parent = current;
          s.sequence = ++mSequence;
          Open(v, s);
        }
      } else if (!(s.f < REAL_LARGE)) {
        s.f = total;
        s.g = cost;
        s.parent = current;
        s.sequence = ++mSequence;
        Open(v, s);
      } else if (total < s.f) {
        s.f = total;
        s.g = cost;
        s.parent = current;
        if (mOpenList == OpenList::kHeap) Open(v, s);  // same sequence: keeps its place
      }
    });
    if (negativeLength) return false;
    current = Select();
    if (current < 0) return false;
    Touch(current).closed = true;
    if (current == target) return true;
  }
}

// Steps of ComputeApproximateGeodesics after the neighbour graph is known: the segment
// loop with its progress, path, distance, failure lines and timing line.
template <class Graph>
int ComputeGeodesicsOnGraph(const Graph& graph, const ITriMesh* triMesh,
                            const std::vector<int>& sectionVertexIds, bool isClosed,
                            std::vector<int>& path, double& distance,
                            IMeshDistance* meshDistance, OpenList openList, double startTime);

}  // namespace detail
}  // namespace RIR
