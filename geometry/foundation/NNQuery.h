#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;

// Exact nearest-neighbour queries over a kd-tree of points of any dimension (3 for clouds,
// more for descriptors). Distances are squared and radii are passed squared. Result ids are
// positions in the input the tree was built from. Equal distances come out lowest id first.
// Queries are const and may run concurrently on one built tree.
//
// Results: 0 success; -2 invalid input; -3 the tree could not be built or a worker pool
// failed; -5 no tree.
class NNQuery {
 public:
  NNQuery();
  ~NNQuery();
  NNQuery(NNQuery&& o) noexcept;
  NNQuery& operator=(NNQuery&& o) noexcept;
  NNQuery(const NNQuery&) = delete;
  NNQuery& operator=(const NNQuery&) = delete;

  // The points (transformed first when a transform is given) are copied as doubles; a 3-d
  // tree is built at the first search that needs it (that search gives -3 when it cannot be).
  // -2 for a null or empty input, -3 when out of memory.
  int Init(const IPointList* pointList, const Matrix4x4* transform);
  int Init(const std::vector<Vector3>& points, const Matrix4x4* transform);
  // count vectors of dim doubles each; the array is copied.
  int Init(const double* coords, int count, int dim);
  void Clear();

  bool HasTree() const;
  int GetPointCount() const;
  int GetDimension() const;
  // The stored coordinates (GetPointCount() x GetDimension() doubles); null without a tree.
  const double* GetCoords() const;
  // Builds the search tree now instead of at the first search, for callers that have time
  // before the searches come. 0; -3 when it cannot be built; -5 before Init.
  int BuildTree() const;
  // Prepares what FindNearestSingleThread searches (for 3-d points a hierarchy of its own,
  // much cheaper than the tree) now instead of at its first call. The tree is not built
  // unless the points need it (non-finite coordinates). 0; -3 out of memory; -5 before Init.
  int BuildNearestWalk() const;

  // Per query point, in order, k entries at offset query * k: ids and squared distances in
  // ascending distance; a query point that is a tree point finds itself first at 0 (or a
  // coincident point of lower id). Entries beyond the tree's size get id -1 and distance -1.
  // Either output may be null, not both. Batches over 256 points run on GetThreadCount()
  // threads.
  int FindKNN(const IPointList* query, const Matrix4x4* transform, int k, int* ids,
              double* sqDists) const;
  int FindKNN(const double* queries, int queryCount, int k, int* ids, double* sqDists) const;
  // The same on the calling thread only, for callers that run their own workers.
  int FindKNNSingleThread(const double* queries, int queryCount, int k, int* ids,
                          double* sqDists) const;

  // The nearest tree point of every query (ids and squared distances, one each): exactly the
  // k = 1 lists of FindKNN, on the calling thread. Each search starts from the previous
  // query's answer, so queries issued near each other (e.g. in Morton order) are cheaper.
  int FindNearestSingleThread(const double* queries, int queryCount, int* ids,
                              double* sqDists) const;
  // The same with a cut and seeds, for rounds of searches that only want near points: a
  // query whose nearest point lies farther than maxSqDist (squared, inclusive; +inf for no
  // cut) gets id -1 and distance -1, the others get the answer above. seeds is null or holds
  // one tree point id per query (-1 for none), a point near the query, e.g. its answer of
  // the previous round: the search starts from it. The answers never depend on the seeds.
  // -2 also for a negative or NaN maxSqDist.
  int FindNearestSingleThread(const double* queries, int queryCount, double maxSqDist,
                              const int* seeds, int* ids, double* sqDists) const;

  // Lists of the tree's own points: (points, count, ids, sqDists) with k entries per point.
  using KnnSink =
      std::function<int(const int* points, int count, const int* ids, const double* sqDists)>;
  // The k nearest of tree points, each queried at its own stored coordinates (the lists
  // FindKNN gives there), for the points whose flag in `todo` is set (one flag per tree
  // point; all points when null). Lists are handed to `sink` in batches, in no particular
  // order, from GetThreadCount() workers at once; a sink must only write its points' data,
  // and a nonzero result from it ends the search with that result. For 3-d scans this runs
  // through a grid of cells instead of the tree. 0; -2 invalid input; -3 a worker failed;
  // -5 no tree.
  int FindKNNOfTreePoints(int k, const char* todo, const KnnSink& sink) const;

  // All tree points with squared distance <= sqRadius (inclusive, so a radius of 0 finds
  // the point itself and its exact duplicates), in tree order. ids and sqDists are replaced.
  int FindRadiusNN(double x, double y, double z, double sqRadius, std::vector<int>& ids,
                   std::vector<double>* sqDists) const;
  // The same for a query of the tree's dimension.
  int FindRadiusNN(const double* query, double sqRadius, std::vector<int>& ids,
                   std::vector<double>* sqDists) const;
  // The number of tree points with squared distance <= sqRadius.
  int ComputeRadiusNNSize(double x, double y, double z, double sqRadius, int& count) const;

  // Copies wordCount attribute words per tree point: attrs[p] points at those of point p.
  // -2 for null arrays or wordCount < 1, -5 without a tree.
  int AddBinAttrs(const int* const* attrs, int wordCount);
  // Per query (queryAttrs holds wordCount words per query, consecutive): among the tree
  // points within the radius, the one whose attribute words differ in the fewest bits, the
  // first found on equal counts. id -1 and distance -1 (attribute distance -1) when none.
  // -5 without a tree or without attributes.
  int FindRadius1NNAttr(const double* queries, int queryCount, const int* queryAttrs,
                        double sqRadius, int* ids, double* sqDists, int* attrDists) const;

  class Impl;

 private:
  std::unique_ptr<Impl> mpImpl;
};

}  // namespace RIR
