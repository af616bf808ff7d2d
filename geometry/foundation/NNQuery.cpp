#include "geometry/foundation/NNQuery.h"

#define NANOFLANN_FIRST_MATCH
#include <nanoflann.hpp>

#include "geometry/foundation/detail/NNQueryDistance.h"
#include "geometry/foundation/detail/NNQueryGrid.h"
#include "geometry/foundation/detail/NNQueryTreeBuild.h"
#include "geometry/foundation/detail/NNQueryWalkBuild.h"
#include "geometry/foundation/RecycledVector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

namespace {

// The tree's view of the copied coordinates.
struct PointArray {
  const double* pts = nullptr;
  size_t count = 0;
  size_t dim = 0;
  size_t kdtree_get_point_count() const { return count; }
  double kdtree_get_pt(uint32_t idx, size_t d) const { return pts[idx * dim + d]; }
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const {
    return false;
  }
};

using Metric = nanoflann::L2_Simple_Adaptor<double, PointArray, double, uint32_t>;
using Tree3 = nanoflann::KDTreeSingleIndexAdaptor<Metric, PointArray, 3, uint32_t>;
using TreeN = nanoflann::KDTreeSingleIndexAdaptor<Metric, PointArray, -1, uint32_t>;

// The next double above a non-negative finite d (what nextafter gives, without the call).
inline double NextUp(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  ++bits;
  std::memcpy(&d, &bits, sizeof bits);
  return d;
}

// k nearest, ordered by (distance, id). The stock set lets the first-visited of several
// points tied at the k-th distance win; asking the tree for points at the k-th distance
// too (worstDist one step above it) makes the lowest id win there as well.
class KnnSet {
 public:
  KnnSet(uint32_t* ids, double* dists, size_t capacity)
      : mIds(ids), mDists(dists), mCapacity(capacity) {}

  size_t size() const { return mCount; }
  bool full() const { return mCount == mCapacity; }
  double worstDist() const { return mWorst; }

  bool addPoint(double d, uint32_t id) {
    if (mCount == mCapacity) {
      double last = mDists[mCapacity - 1];
      if (d > last || (d == last && id > mIds[mCapacity - 1])) return true;
    }
    size_t j = mCount < mCapacity ? mCount : mCapacity - 1;
    while (j > 0 && (mDists[j - 1] > d || (mDists[j - 1] == d && mIds[j - 1] > id))) {
      mDists[j] = mDists[j - 1];
      mIds[j] = mIds[j - 1];
      --j;
    }
    mDists[j] = d;
    mIds[j] = id;
    if (mCount < mCapacity) ++mCount;
    if (mCount == mCapacity) mWorst = NextUp(mDists[mCapacity - 1]);
    return true;
  }

 private:
  uint32_t* mIds;
  double* mDists;
  size_t mCapacity;
  size_t mCount = 0;
  double mWorst = std::numeric_limits<double>::infinity();
};

// The bound the tree prunes and filters with (strictly below it). The stock radius set
// compares d < r^2; ours accepts d <= r^2 exactly and gives the tree a little headroom, so
// rounding in its incremental cell distances cannot drop a point lying on the sphere.
double SearchBound(double sqRadius) {
  return sqRadius + sqRadius * 1e-12 + std::numeric_limits<double>::denorm_min();
}

class RadiusSet {
 public:
  RadiusSet(double sqRadius, std::vector<int>& ids, std::vector<double>* dists)
      : mSqRadius(sqRadius), mBound(SearchBound(sqRadius)), mIds(ids), mDists(dists) {}
  size_t size() const { return mIds.size(); }
  bool full() const { return true; }
  double worstDist() const { return mBound; }
  bool addPoint(double d, uint32_t id) {
    if (d <= mSqRadius) {
      mIds.push_back(static_cast<int>(id));
      if (mDists) mDists->push_back(d);
    }
    return true;
  }

 private:
  double mSqRadius;
  double mBound;
  std::vector<int>& mIds;
  std::vector<double>* mDists;
};

class CountSet {
 public:
  explicit CountSet(double sqRadius) : mSqRadius(sqRadius), mBound(SearchBound(sqRadius)) {}
  size_t size() const { return mCount; }
  bool full() const { return true; }
  double worstDist() const { return mBound; }
  bool addPoint(double d, uint32_t) {
    if (d <= mSqRadius) ++mCount;
    return true;
  }

 private:
  double mSqRadius;
  double mBound;
  size_t mCount = 0;
};

class AttrSet {
 public:
  AttrSet(double sqRadius, const int* queryWords, const int* treeWords, int wordCount)
      : mSqRadius(sqRadius),
        mBound(SearchBound(sqRadius)),
        mQuery(queryWords),
        mTree(treeWords),
        mWords(wordCount) {}
  size_t size() const { return mBestId < 0 ? 0 : 1; }
  bool full() const { return true; }
  double worstDist() const { return mBound; }
  bool addPoint(double d, uint32_t id) {
    if (!(d <= mSqRadius)) return true;
    const int* w = mTree + static_cast<size_t>(id) * static_cast<size_t>(mWords);
    int bits = 0;
    for (int i = 0; i < mWords; ++i) {
      bits += __builtin_popcount(static_cast<unsigned>(w[i] ^ mQuery[i]));
    }
    if (mBestId < 0 || bits < mBestBits) {
      mBestId = static_cast<int>(id);
      mBestBits = bits;
      mBestDist = d;
    }
    return true;
  }
  int mBestId = -1;
  int mBestBits = -1;
  double mBestDist = -1;

 private:
  double mSqRadius;
  double mBound;
  const int* mQuery;
  const int* mTree;
  int mWords;
};

bool ValidRadius(double sqRadius) { return sqRadius >= 0; }  // false for NaN too

// The coordinate copy of a frame and the walk's arrays are several megabytes each, written
// once per frame: recycled blocks spare the kernel's zeroing of fresh pages.
template <class T>
using CoordAllocator = RecycledAllocator<T>;

using CoordVector = std::vector<double, CoordAllocator<double>>;

}  // namespace

class NNQuery::Impl {
 public:
  int dim = 0;
  CoordVector coords;
  PointArray data;
  // The 3-d tree is built at its first search: callers that only ask for the lists of the
  // tree's own points (the grid search) never pay for it.
  mutable std::unique_ptr<Tree3> tree3;
  mutable std::once_flag tree3Built;
  mutable bool tree3Failed = false;
  std::unique_ptr<TreeN> treeN;
  std::vector<int> attrs;
  int attrWords = 0;

  // The 1-NN walk has a hierarchy of its own, built without the library tree (a frame's
  // tree costs several times more than this). Its points in leaf order, one block per leaf:
  // for the leaf over walkIds[l, r) its x at 3l + k, y at 3l + (r - l) + k, z at
  // 3l + 2(r - l) + k, so a leaf is one contiguous run of memory. In floats when every
  // coordinate is one (scans are: half the memory to read, the same distances), else in
  // doubles. Both empty when a coordinate is not finite or the hierarchy is too deep (the
  // tree answers those clouds itself).
  mutable CoordVector leafCoords;
  mutable std::vector<float, CoordAllocator<float>> leafCoordsF;
  mutable std::vector<uint32_t, CoordAllocator<uint32_t>> walkIds;
  mutable double walkBox[3][2] = {};
  // Nodes in 24 bytes each, depth first, the first child right after its parent: internal
  // nodes with their cut (the first child's largest and the second child's smallest
  // coordinate on the axis) and the index of the second child, leaves (second == 0) with
  // their range of walkIds.
  struct WalkNode {
    union {
      struct {
        double lo, hi;
      } cut;
      struct {
        uint64_t first, last;
      } leaf;
    };
    uint32_t second;
    uint32_t axis;
  };
  using WalkNodes = std::vector<WalkNode, CoordAllocator<WalkNode>>;
  mutable WalkNodes walkNodes;
  mutable std::once_flag leafCoordsBuilt;
  mutable bool leafCoordsFailed = false;

  bool HasLeafCoords() const { return !leafCoords.empty() || !leafCoordsF.empty(); }

  size_t Count() const { return data.count; }

  // False when the tree could not be built (out of memory).
  bool EnsureTree() const {
    if (dim != 3) return true;
    std::call_once(tree3Built, [this] {
      try {
        nanoflann::KDTreeSingleIndexAdaptorParams params(
            16, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex);
        std::unique_ptr<Tree3> t(new Tree3(3, data, params));
        detail::TreeBuild3<Tree3>(*t).Build();
        tree3 = std::move(t);
      } catch (...) {
        tree3Failed = true;
      }
    });
    return !tree3Failed;
  }

  // False when the walk could not be built (out of memory); no leaf blocks mean the walk is
  // not used.
  bool EnsureLeafCoords() const {
    std::call_once(leafCoordsBuilt, [this] {
      try {
        const size_t n = Count();
        bool allFloat = true;
        for (size_t i = 0; i < 3 * n; ++i) {
          if (!std::isfinite(coords[i])) return;
          if (static_cast<double>(static_cast<float>(coords[i])) != coords[i]) allFloat = false;
        }
        detail::WalkBuild<WalkNodes> build(coords.data(), n, kMaxWalkDepth);
        if (!build.Run()) return;
        std::vector<float, CoordAllocator<float>> cf;
        CoordVector cd;
        if (allFloat)
          build.FillLeaves(cf);
        else
          build.FillLeaves(cd);
        build.FillIds(walkIds);
        build.GetBox(walkBox);
        walkNodes = build.TakeNodes();
        leafCoordsF = std::move(cf);
        leafCoords = std::move(cd);
      } catch (...) {
        walkNodes.clear();
        walkIds.clear();
        leafCoordsFailed = true;
      }
    });
    return !leafCoordsFailed;
  }

  // The walk keeps one waiting subtree per level on a fixed stack.
  static constexpr int kMaxWalkDepth = 120;

  // Nearest point of a finite query by (distance, id) through the tree, walked with a lower
  // bound per subtree that rounding cannot push above a point's computed distance: per axis
  // the gap to the subtree's bounds (a point beyond a bound differs from the query by at
  // least the gap, also after rounding), squared and summed in the metric's order. A subtree
  // is skipped only when its bound exceeds the best distance, so equal distances are always
  // seen and the lowest id wins, as in the k-NN set. Only points within maxSqDist (inclusive)
  // count; +inf for no cut. seedId (a point near the query, or -1) gives the first bound.
  // Returns the id found (-1: none) and its distance in bestDist.
  int Nearest(const double* q, int seedId, double maxSqDist, double& bestDist) const {
    if (!leafCoordsF.empty()) return NearestIn(leafCoordsF.data(), q, seedId, maxSqDist, bestDist);
    return NearestIn(leafCoords.data(), q, seedId, maxSqDist, bestDist);
  }

  template <class T>
  int NearestIn(const T* lc, const double* q, int seedId, double maxSqDist,
                double& bestDist) const {
    const uint32_t* vAcc = walkIds.data();
    double best = maxSqDist;
    // Without a cut nothing at an infinite distance counts (as in the k-NN set); with one,
    // points at exactly the cut do.
    const int none = std::isinf(maxSqDist) ? -1 : std::numeric_limits<int>::max();
    int bestIdx = none;
    const detail::LeafQuery pairQuery(q);
    auto offer = [&](int id, double d) {
      if (d < best || (d == best && id < bestIdx)) {
        best = d;
        bestIdx = id;
      }
    };
    if (seedId >= 0) {
      const double* p = coords.data() + 3 * static_cast<size_t>(seedId);
      offer(seedId, detail::LeafSquaredDistance(q, p[0], p[1], p[2]));
    }
    struct Entry {
      uint32_t node;
      double gap[3];
      double bound;
    };
    const WalkNode* nodes = walkNodes.data();
    Entry stack[kMaxWalkDepth + 1];
    int top = 0;
    Entry cur;
    cur.node = 0;
    for (int d = 0; d < 3; ++d) {
      const double lo = walkBox[d][0], hi = walkBox[d][1];
      cur.gap[d] = q[d] < lo ? lo - q[d] : (q[d] > hi ? q[d] - hi : 0.0);
    }
    cur.bound = (cur.gap[0] * cur.gap[0] + cur.gap[1] * cur.gap[1]) + cur.gap[2] * cur.gap[2];
    for (;;) {
      if (!(cur.bound > best)) {
        uint32_t node = cur.node;
        // Down to a leaf along the closer children; the farther ones wait on the stack.
        while (nodes[node].second != 0) {
          const WalkNode& w = nodes[node];
          const int axis = static_cast<int>(w.axis);
          const double val = q[axis];
          const double lo = w.cut.lo, hi = w.cut.hi;
          uint32_t near;
          uint32_t far;
          double gap;
          if ((val - lo) + (val - hi) < 0) {
            near = node + 1;
            far = w.second;
            gap = hi - val;
          } else {
            near = w.second;
            far = node + 1;
            gap = val - lo;
          }
          Entry& e = stack[top];
          e.gap[0] = cur.gap[0];
          e.gap[1] = cur.gap[1];
          e.gap[2] = cur.gap[2];
          if (gap > e.gap[axis]) e.gap[axis] = gap;
          e.bound = (e.gap[0] * e.gap[0] + e.gap[1] * e.gap[1]) + e.gap[2] * e.gap[2];
          if (!(e.bound > best)) {
            e.node = far;
            ++top;
          }
          node = near;
        }
        // Two points at a time, each lane with the metric's operations in its order.
        const size_t first = static_cast<size_t>(nodes[node].leaf.first);
        const size_t cnt = static_cast<size_t>(nodes[node].leaf.last) - first;
        const T* lx = lc + 3 * first;
        const T* ly = lx + cnt;
        const T* lz = ly + cnt;
        size_t k = 0;
        for (; k + 2 <= cnt; k += 2) {
          double pair[2];
          if (!detail::LeafSquaredDistancePair(pairQuery, lx + k, ly + k, lz + k, best, pair)) {
            continue;
          }
          offer(static_cast<int>(vAcc[first + k]), pair[0]);
          offer(static_cast<int>(vAcc[first + k + 1]), pair[1]);
        }
        if (k < cnt) {
          offer(static_cast<int>(vAcc[first + k]),
                detail::LeafSquaredDistance(q, static_cast<double>(lx[k]),
                                            static_cast<double>(ly[k]), static_cast<double>(lz[k])));
        }
      }
      if (top == 0) break;
      cur = stack[--top];
    }
    if (bestIdx == none) {
      bestDist = -1.0;
      return -1;
    }
    bestDist = best;
    return bestIdx;
  }

  template <class Set>
  void Search(Set& set, const double* q) const {
    if (dim == 3) {
      if (!EnsureTree()) throw std::bad_alloc();
      tree3->findNeighbors(set, q, nanoflann::SearchParams());
    } else {
      treeN->findNeighbors(set, q, nanoflann::SearchParams());
    }
  }

  // One query; scratch holds k ids.
  void Knn(const double* q, int k, int* ids, double* dists, uint32_t* idScratch,
           double* distScratch) const {
    KnnSet set(idScratch, distScratch, static_cast<size_t>(k));
    Search(set, q);
    size_t found = set.size();
    for (size_t j = 0; j < static_cast<size_t>(k); ++j) {
      bool ok = j < found;
      if (ids) ids[j] = ok ? static_cast<int>(idScratch[j]) : -1;
      if (dists) dists[j] = ok ? distScratch[j] : -1.0;
    }
  }

  void KnnRange(const double* queries, int first, int last, int k, int* ids,
                double* dists) const {
    std::vector<uint32_t> idScratch(static_cast<size_t>(k));
    std::vector<double> distScratch(static_cast<size_t>(k));
    for (int i = first; i < last; ++i) {
      size_t off = static_cast<size_t>(i) * static_cast<size_t>(k);
      Knn(queries + static_cast<size_t>(i) * static_cast<size_t>(dim), k, ids ? ids + off : nullptr,
          dists ? dists + off : nullptr, idScratch.data(), distScratch.data());
    }
  }

  int Build(CoordVector&& values, int count, int dimension) {
    coords = std::move(values);
    dim = dimension;
    data.pts = coords.data();
    data.count = static_cast<size_t>(count);
    data.dim = static_cast<size_t>(dimension);
    if (dimension != 3) {
      nanoflann::KDTreeSingleIndexAdaptorParams params(16);
      treeN.reset(new TreeN(dimension, data, params));
    }
    return 0;
  }
};

namespace {

// Contiguous blocks of queries, taken by the threads in order.
constexpr int kKnnBlock = 256;

}  // namespace

NNQuery::NNQuery() {}
NNQuery::~NNQuery() {}
NNQuery::NNQuery(NNQuery&& o) noexcept : mpImpl(std::move(o.mpImpl)) {}
NNQuery& NNQuery::operator=(NNQuery&& o) noexcept {
  mpImpl = std::move(o.mpImpl);
  return *this;
}

void NNQuery::Clear() { mpImpl.reset(); }

bool NNQuery::HasTree() const { return mpImpl != nullptr; }
int NNQuery::GetPointCount() const { return mpImpl ? static_cast<int>(mpImpl->Count()) : 0; }
int NNQuery::GetDimension() const { return mpImpl ? mpImpl->dim : 0; }
const double* NNQuery::GetCoords() const { return mpImpl ? mpImpl->coords.data() : nullptr; }

int NNQuery::BuildTree() const {
  if (!mpImpl) return -5;
  return mpImpl->EnsureTree() ? 0 : -3;
}

int NNQuery::BuildNearestWalk() const {
  if (!mpImpl) return -5;
  if (mpImpl->dim != 3) return 0;
  if (!mpImpl->EnsureLeafCoords()) return -3;
  // Clouds the walk cannot take are answered by the tree.
  if (!mpImpl->HasLeafCoords()) return mpImpl->EnsureTree() ? 0 : -3;
  return 0;
}

int NNQuery::Init(const double* coords, int count, int dim) {
  Clear();
  if (!coords || count < 1 || dim < 1) return -2;
  try {
    CoordVector values(coords, coords + static_cast<size_t>(count) * dim);
    std::unique_ptr<Impl> impl(new Impl);
    impl->Build(std::move(values), count, dim);
    mpImpl = std::move(impl);
  } catch (...) {
    return -3;
  }
  return 0;
}

int NNQuery::Init(const IPointList* pointList, const Matrix4x4* transform) {
  Clear();
  if (!pointList) return -2;
  int n = pointList->GetPointCount();
  if (n < 1) return -2;
  CoordVector values;
  try {
    values.reserve(static_cast<size_t>(n) * 3);
  } catch (...) {
    return -3;
  }
  const Vector3f* plain = transform == nullptr ? PlainCoordList(pointList) : nullptr;
  if (plain != nullptr) {
    values.resize(static_cast<size_t>(n) * 3);
    double* v = values.data();
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      v[3 * i] = plain[i].x;
      v[3 * i + 1] = plain[i].y;
      v[3 * i + 2] = plain[i].z;
    }
  }
  for (int i = plain != nullptr ? n : 0; i < n; ++i) {
    Vector3 p = pointList->GetPointCoord(i);
    if (transform) p = transform->TransformPoint(p);
    values.push_back(p.x);
    values.push_back(p.y);
    values.push_back(p.z);
  }
  try {
    std::unique_ptr<Impl> impl(new Impl);
    impl->Build(std::move(values), n, 3);
    mpImpl = std::move(impl);
  } catch (...) {
    return -3;
  }
  return 0;
}

int NNQuery::Init(const std::vector<Vector3>& points, const Matrix4x4* transform) {
  Clear();
  if (points.empty()) return -2;
  CoordVector values;
  try {
    values.resize(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i) {
      Vector3 p = transform ? transform->TransformPoint(points[i]) : points[i];
      values[3 * i] = p.x;
      values[3 * i + 1] = p.y;
      values[3 * i + 2] = p.z;
    }
    std::unique_ptr<Impl> impl(new Impl);
    impl->Build(std::move(values), static_cast<int>(points.size()), 3);
    mpImpl = std::move(impl);
  } catch (...) {
    return -3;
  }
  return 0;
}

int NNQuery::FindKNN(const double* queries, int queryCount, int k, int* ids,
                     double* sqDists) const {
  if (!mpImpl) return -5;
  if (!queries || (!ids && !sqDists) || k < 1 || queryCount < 0) return -2;
  if (queryCount == 0) return 0;
  if (!mpImpl->EnsureTree()) return -3;
  // Every query's answer is written by the block that holds it: -3 only when a block threw.
  // Batches of one block stay on the caller.
  return ParallelFor(queryCount, kKnnBlock, [&](int first, int last) {
    mpImpl->KnnRange(queries, first, last, k, ids, sqDists);
    return 0;
  });
}

int NNQuery::FindKNNSingleThread(const double* queries, int queryCount, int k, int* ids,
                                 double* sqDists) const {
  if (!mpImpl) return -5;
  if (!queries || (!ids && !sqDists) || k < 1 || queryCount < 0) return -2;
  if (queryCount == 0) return 0;
  if (!mpImpl->EnsureTree()) return -3;
  mpImpl->KnnRange(queries, 0, queryCount, k, ids, sqDists);
  return 0;
}

int NNQuery::FindNearestSingleThread(const double* queries, int queryCount, int* ids,
                                     double* sqDists) const {
  return FindNearestSingleThread(queries, queryCount, std::numeric_limits<double>::infinity(),
                                 nullptr, ids, sqDists);
}

int NNQuery::FindNearestSingleThread(const double* queries, int queryCount, double maxSqDist,
                                     const int* seeds, int* ids, double* sqDists) const {
  if (!mpImpl) return -5;
  if (!queries || (!ids && !sqDists) || queryCount < 0 || !ValidRadius(maxSqDist)) return -2;
  if (queryCount == 0) return 0;
  const Impl& impl = *mpImpl;
  const bool walk = impl.dim == 3;
  if (walk && !impl.EnsureLeafCoords()) return -3;
  if (!walk || !impl.HasLeafCoords()) {
    // The tree answers; the cut applies to its answers.
    std::vector<double> own;
    double* d = sqDists;
    if (!d && !std::isinf(maxSqDist)) {
      own.resize(static_cast<size_t>(queryCount));
      d = own.data();
    }
    const int code = FindKNNSingleThread(queries, queryCount, 1, ids, d);
    if (code != 0 || std::isinf(maxSqDist)) return code;
    for (int i = 0; i < queryCount; ++i) {
      if (d[i] > maxSqDist) {
        if (ids) ids[i] = -1;
        d[i] = -1.0;
      }
    }
    return 0;
  }
  const int n = static_cast<int>(impl.Count());
  int previous = -1;
  for (int i = 0; i < queryCount; ++i) {
    const double* q = queries + 3 * static_cast<size_t>(i);
    int id;
    double d;
    if (std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2])) {
      const int given = seeds != nullptr ? seeds[i] : -1;
      id = impl.Nearest(q, given >= 0 && given < n ? given : previous, maxSqDist, d);
      if (id >= 0) previous = id;
    } else {
      uint32_t idScratch;
      double distScratch;
      impl.Knn(q, 1, &id, &d, &idScratch, &distScratch);
      if (id >= 0 && d > maxSqDist) {
        id = -1;
        d = -1.0;
      }
    }
    if (ids) ids[i] = id;
    if (sqDists) sqDists[i] = d;
  }
  return 0;
}

int NNQuery::FindKNN(const IPointList* query, const Matrix4x4* transform, int k, int* ids,
                     double* sqDists) const {
  if (!mpImpl) return -5;
  if (!query || (!ids && !sqDists) || k < 1 || mpImpl->dim != 3) return -2;
  int n = query->GetPointCount();
  if (n < 1) return 0;
  std::vector<double> q(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    Vector3 p = query->GetPointCoord(i);
    if (transform) p = transform->TransformPoint(p);
    q[3 * static_cast<size_t>(i)] = p.x;
    q[3 * static_cast<size_t>(i) + 1] = p.y;
    q[3 * static_cast<size_t>(i) + 2] = p.z;
  }
  return FindKNN(q.data(), n, k, ids, sqDists);
}

int NNQuery::FindRadiusNN(const double* query, double sqRadius, std::vector<int>& ids,
                          std::vector<double>* sqDists) const {
  ids.clear();
  if (sqDists) sqDists->clear();
  if (!mpImpl) return -5;
  if (!query || !ValidRadius(sqRadius)) return -2;
  if (!mpImpl->EnsureTree()) return -3;
  RadiusSet set(sqRadius, ids, sqDists);
  mpImpl->Search(set, query);
  return 0;
}

int NNQuery::FindRadiusNN(double x, double y, double z, double sqRadius, std::vector<int>& ids,
                          std::vector<double>* sqDists) const {
  if (mpImpl && mpImpl->dim != 3) {
    ids.clear();
    if (sqDists) sqDists->clear();
    return -2;
  }
  const double q[3] = {x, y, z};
  return FindRadiusNN(q, sqRadius, ids, sqDists);
}

int NNQuery::ComputeRadiusNNSize(double x, double y, double z, double sqRadius,
                                 int& count) const {
  if (!mpImpl) return -5;
  if (mpImpl->dim != 3 || !ValidRadius(sqRadius)) return -2;
  if (!mpImpl->EnsureTree()) return -3;
  const double q[3] = {x, y, z};
  CountSet set(sqRadius);
  mpImpl->Search(set, q);
  count = static_cast<int>(set.size());
  return 0;
}

int NNQuery::AddBinAttrs(const int* const* attrs, int wordCount) {
  if (!mpImpl) return -5;
  if (!attrs || wordCount < 1) return -2;
  size_t n = mpImpl->Count();
  for (size_t p = 0; p < n; ++p) {
    if (!attrs[p]) return -2;
  }
  std::vector<int> words(n * static_cast<size_t>(wordCount));
  for (size_t p = 0; p < n; ++p) {
    for (int w = 0; w < wordCount; ++w) words[p * wordCount + w] = attrs[p][w];
  }
  mpImpl->attrs.swap(words);
  mpImpl->attrWords = wordCount;
  return 0;
}

int NNQuery::FindRadius1NNAttr(const double* queries, int queryCount, const int* queryAttrs,
                               double sqRadius, int* ids, double* sqDists,
                               int* attrDists) const {
  if (!mpImpl || mpImpl->attrWords < 1) return -5;
  if (!queries || !queryAttrs || queryCount < 0 || (!ids && !sqDists && !attrDists) ||
      !ValidRadius(sqRadius)) {
    return -2;
  }
  if (!mpImpl->EnsureTree()) return -3;
  size_t dim = static_cast<size_t>(mpImpl->dim);
  size_t words = static_cast<size_t>(mpImpl->attrWords);
  for (int i = 0; i < queryCount; ++i) {
    AttrSet set(sqRadius, queryAttrs + static_cast<size_t>(i) * words, mpImpl->attrs.data(),
                mpImpl->attrWords);
    mpImpl->Search(set, queries + static_cast<size_t>(i) * dim);
    if (ids) ids[i] = set.mBestId;
    if (sqDists) sqDists[i] = set.mBestDist;
    if (attrDists) attrDists[i] = set.mBestBits;
  }
  return 0;
}

namespace {

// Cells per unit of work of the grid search.
constexpr size_t kGridChunk = 64;
// Contiguous runs of chunks per thread: points of neighbouring cells are neighbours in memory
// too, so threads that start far apart do not write the same cache lines, and several runs
// per thread let one that is free early take over the rest.
constexpr int kGridRunsPerThread = 4;
// Lists handed to the sink at once.
constexpr size_t kSinkBatch = 256;

// One run of the grid search: its chunks of cells, then the points the grid handed back,
// through the tree.
class GridKnnWorker {
 public:
  GridKnnWorker(const NNQuery::Impl* impl, const detail::KnnGrid* grid, int k,
                const char* todo, const NNQuery::KnnSink* sink)
      : mImpl(impl),
        mGrid(grid),
        mK(k),
        mTodo(todo),
        mSink(sink),
        mPoints(kSinkBatch),
        mIds(static_cast<size_t>(kSinkBatch) * k),
        mDists(static_cast<size_t>(kSinkBatch) * k) {}

  // Searches the cells of chunks [first, last), then the points the cells handed back.
  // 0 or the sink's result. Kept out of line: inlined into the loop body it took 7 % more
  // instructions for the same search.
  __attribute__((noinline)) int Run(size_t first, size_t last) {
    const size_t cells = mGrid->CellCount();
    const size_t k = static_cast<size_t>(mK);
    for (size_t b = first; b < last && b * kGridChunk < cells; ++b) {
      const size_t end = std::min(cells, (b + 1) * kGridChunk);
      for (size_t c = b * kGridChunk; c < end; ++c) {
        mGrid->SearchCell(
            c, mTodo, mScratch,
            [&](uint32_t p, const uint32_t* ids, const double* dists) {
              if (mCount == kSinkBatch) Flush();
              mPoints[mCount] = static_cast<int>(p);
              int* outIds = mIds.data() + mCount * k;
              double* outDists = mDists.data() + mCount * k;
              for (size_t j = 0; j < k; ++j) {
                outIds[j] = ids[j] == detail::KnnGrid::kNone ? -1
                                                                      : static_cast<int>(ids[j]);
                outDists[j] = dists[j];
              }
              ++mCount;
            },
            [&](uint32_t p) { mHard.push_back(static_cast<int>(p)); });
        if (mCode != 0) return mCode;
      }
    }
    // Points whose neighbourhood the cells could not settle (far from the rest).
    if (!mHard.empty() && !mImpl->EnsureTree()) return -3;
    std::vector<uint32_t> idScratch(k);
    std::vector<double> distScratch(k);
    for (int p : mHard) {
      if (mCount == kSinkBatch) Flush();
      if (mCode != 0) return mCode;
      mImpl->Knn(mImpl->coords.data() + 3 * static_cast<size_t>(p), mK,
                 mIds.data() + mCount * k, mDists.data() + mCount * k, idScratch.data(),
                 distScratch.data());
      mPoints[mCount++] = p;
    }
    Flush();
    return mCode;
  }

 private:
  // Hands the batch to the sink; its first failure is kept (later lists are dropped).
  void Flush() {
    if (mCount > 0 && mCode == 0) {
      mCode = (*mSink)(mPoints.data(), static_cast<int>(mCount), mIds.data(), mDists.data());
    }
    mCount = 0;
  }

  const NNQuery::Impl* mImpl;
  const detail::KnnGrid* mGrid;
  int mK;
  const char* mTodo;
  const NNQuery::KnnSink* mSink;
  detail::KnnGrid::Scratch mScratch;
  std::vector<int> mPoints;
  std::vector<int> mIds;
  std::vector<double> mDists;
  size_t mCount = 0;
  int mCode = 0;
  std::vector<int> mHard;
};

}  // namespace

int NNQuery::FindKNNOfTreePoints(int k, const char* todo, const KnnSink& sink) const {
  if (!mpImpl) return -5;
  if (k < 1 || !sink) return -2;
  const Impl& impl = *mpImpl;
  const size_t n = impl.Count();
  // The grid belongs to the call; its arrays are recycled blocks.
  std::unique_ptr<detail::KnnGrid> grid;
  if (impl.dim == 3) {
    try {
      grid.reset(new detail::KnnGrid);
      if (!grid->Build(impl.coords.data(), n, k)) grid.reset();
    } catch (const std::bad_alloc&) {
      grid.reset();
    }
  }
  if (!grid) {
    // The tree for every listed point, in batches.
    if (!impl.EnsureTree()) return -3;
    std::vector<int> points;
    for (size_t p = 0; p < n; ++p) {
      if (todo == nullptr || todo[p]) points.push_back(static_cast<int>(p));
    }
    const int count = static_cast<int>(points.size());
    std::vector<double> q;
    std::vector<int> ids;
    std::vector<double> dists;
    const int batch = static_cast<int>(kSinkBatch);
    for (int first = 0; first < count; first += batch) {
      const int m = std::min(batch, count - first);
      q.resize(static_cast<size_t>(m) * impl.dim);
      for (int j = 0; j < m; ++j) {
        const double* src = impl.coords.data() + static_cast<size_t>(points[first + j]) * impl.dim;
        std::copy(src, src + impl.dim, q.begin() + static_cast<size_t>(j) * impl.dim);
      }
      ids.resize(static_cast<size_t>(m) * k);
      dists.resize(static_cast<size_t>(m) * k);
      const int code = FindKNN(q.data(), m, k, ids.data(), dists.data());
      if (code != 0) return code;
      const int result = sink(points.data() + first, m, ids.data(), dists.data());
      if (result != 0) return result;
    }
    return 0;
  }
  const int chunks = static_cast<int>((grid->CellCount() + kGridChunk - 1) / kGridChunk);
  const int runs = n >= 64 ? std::max(GetThreadCount(), 1) * kGridRunsPerThread : 1;
  // Each run has its own scratch and batch.
  return ParallelFor(chunks, std::max(1, (chunks + runs - 1) / runs), [&](int first, int last) {
    GridKnnWorker worker(mpImpl.get(), grid.get(), k, todo, &sink);
    return worker.Run(static_cast<size_t>(first), static_cast<size_t>(last));
  });
}

}  // namespace RIR
