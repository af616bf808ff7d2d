#pragma once

#include <memory>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;

// The neighbour cache of one cloud: its kd-tree and the k nearest neighbours of each point,
// computed once. A cache belongs to the cloud it was first built for; its lists are not
// recomputed when points move (Clear and rebuild for that).
//
// Reading a list that is already cached writes nothing, so tasks may read cached lists
// concurrently; everything else needs the cache to itself.
class PointCloudInfo {
 public:
  PointCloudInfo();
  ~PointCloudInfo();
  PointCloudInfo(const PointCloudInfo&) = delete;
  PointCloudInfo& operator=(const PointCloudInfo&) = delete;

  // Builds the tree when there is none (a present tree is kept), raises the cached k (which
  // drops every cached list) and sizes the cache to the list's point count.
  // 0; -2 for a null list; -3 when the tree cannot be built.
  int InitNNQuery(const IPointList* pointList, int k);
  // Computes the missing k-nearest lists of all points (or of the listed ones) on workers of
  // its own. 0; -2 invalid input; -3 when no worker can start or a search failed; -5 before
  // InitNNQuery.
  int ComputeNeighbors(int k, const IPointList* pointList, const std::vector<int>* ids);
  // Points ids / sqDists (either may be null) at the cached k nearest neighbours of point i,
  // nearest first: entry 0 is the point itself at 0 (or a coincident point of lower id),
  // padding is id -1 and distance -1. A k below the cached k gives the prefix. Computes and
  // caches a missing list. The storage stays valid until InitNNQuery raises k or resizes
  // the cache, or Clear. 0; -2 invalid input; -5 before InitNNQuery.
  int GetNeighbor(int i, int k, const int** ids, const double** sqDists,
                  const IPointList* pointList);

  // The tree, null before InitNNQuery.
  NNQuery* GetNNQuery();
  // Drops the tree and every cached list.
  void Clear();

  int GetNeighborCount() const { return mK; }
  int GetPointCount() const { return mPointCount; }

 private:

  std::unique_ptr<NNQuery> mpQuery;
  int mK;
  int mPointCount;
  // mPointCount x mK, left uninitialised: only the first mRowK[i] entries of row i are set.
  struct FreeBlock {
    void operator()(void* p) const;
  };
  std::unique_ptr<int[], FreeBlock> mIds;
  std::unique_ptr<double[], FreeBlock> mDists;
  std::vector<int> mRowK;
  // Point count of the list the tree was built from, to warn about a cache reused for
  // another cloud. Moved points are not looked for: smoothing reuses its lists on purpose.
  int mSourceCount;
};

}  // namespace RIR
