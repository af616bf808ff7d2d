#pragma once

// Internal to NNQuery (and its tests): the hierarchy of the 1-NN walk. The points are
// sorted along a Morton curve of 1024 cells per axis over the box of the range being split,
// and a node splits its range where the highest bit in which its codes differ changes, so
// every split is a cut across one axis, as in a midpoint kd-tree. A range whose points share
// one cell is gridded again over its own box; coincident points are split by position.
// Sorting and splitting cost a few passes over the points, no partitioning per level.
//
// The walk stays exact for any binary split: a node keeps the first child's largest and the
// second child's smallest coordinate on its axis, which bound every point of each child.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/foundation/Morton.h"
#include "geometry/foundation/RecycledVector.h"

namespace RIR {
namespace detail {

// Nodes: a vector of the walk's node type.
template <class Nodes>
class WalkBuild {
  using Node = typename Nodes::value_type;

 public:
  // coords: n points, x y z each, all finite. maxDepth: levels of nodes the walk's stack holds.
  WalkBuild(const double* coords, size_t n, int maxDepth)
      : mCoords(coords),
        mN(n),
        mMaxDepth(maxDepth) {}

  // False when the hierarchy would be deeper than maxDepth (the walk is then not used).
  bool Run() {
    if (mN == 0 || mN > 0xffffffffu) return false;
    if (mKeys.size() < mN) mKeys.resize(mN);
    if (mSorted.size() < 3 * mN) mSorted.resize(3 * mN);
    for (size_t i = 0; i < mN; ++i) mKeys[i] = static_cast<uint64_t>(i);
    // The input order first: the root's box and codes read the points in place.
    Box box;
    for (int d = 0; d < 3; ++d) box.lo[d] = box.hi[d] = mCoords[d];
    for (size_t i = 1; i < mN; ++i) {
      const double* p = mCoords + 3 * i;
      for (int d = 0; d < 3; ++d) {
        if (p[d] < box.lo[d]) box.lo[d] = p[d];
        if (p[d] > box.hi[d]) box.hi[d] = p[d];
      }
    }
    mRoot = box;
    Grid(0, mN, box, mCoords, 3);
    mNodes.reserve(2 * (mN / (kLeaf / 2) + 1));
    Box built;
    return Divide(0, mN, 1, built);
  }

  // Leaf blocks in leaf order (x run, y run, z run per leaf), in T.
  template <class T, class A>
  void FillLeaves(std::vector<T, A>& out) const {
    out.resize(3 * mN);
    for (const Node& node : mNodes) {
      if (node.second != 0) continue;
      const size_t first = node.leaf.first, cnt = node.leaf.last - first;
      T* block = out.data() + 3 * first;
      for (size_t k = 0; k < cnt; ++k) {
        const double* p = Point(first + k);
        block[k] = static_cast<T>(p[0]);
        block[cnt + k] = static_cast<T>(p[1]);
        block[2 * cnt + k] = static_cast<T>(p[2]);
      }
    }
  }

  template <class V>
  void FillIds(V& ids) const {
    ids.resize(mN);
    for (size_t i = 0; i < mN; ++i) ids[i] = static_cast<uint32_t>(mKeys[i]);
  }
  Nodes TakeNodes() { return std::move(mNodes); }
  void GetBox(double box[3][2]) const {
    for (int d = 0; d < 3; ++d) {
      box[d][0] = mRoot.lo[d];
      box[d][1] = mRoot.hi[d];
    }
  }

 private:
  static constexpr size_t kLeaf = 16;

  static constexpr int kBits = 10;

  struct Box {
    double lo[3], hi[3];
  };

  // A point by its position in the sorted order.
  const double* Point(size_t pos) const { return mSorted.data() + 3 * pos; }
  static uint32_t Code(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

  Box RangeBox(size_t l, size_t r) const {
    Box b;
    const double* p = Point(l);
    for (int d = 0; d < 3; ++d) b.lo[d] = b.hi[d] = p[d];
    for (size_t i = l + 1; i < r; ++i) {
      p = Point(i);
      for (int d = 0; d < 3; ++d) {
        if (p[d] < b.lo[d]) b.lo[d] = p[d];
        if (p[d] > b.hi[d]) b.hi[d] = p[d];
      }
    }
    return b;
  }

  // MortonSpread by table: three lookups per point instead of three bit shuffles.
  static const uint32_t* SpreadTable() {
    static const std::vector<uint32_t> table = [] {
      std::vector<uint32_t> t(1u << kBits);
      for (uint32_t x = 0; x < t.size(); ++x) t[x] = MortonSpread(x);
      return t;
    }();
    return table.data();
  }

  // Codes of [l, r) on a grid over box, the range sorted by code (stable), and its points
  // copied in that order. The points of position i are read at from + i * stride.
  void Grid(size_t l, size_t r, const Box& box, const double* from, size_t stride) {
    double scale[3];
    for (int d = 0; d < 3; ++d) {
      const double extent = box.hi[d] - box.lo[d];
      scale[d] = extent > 0 ? (1 << kBits) / extent : 0.0;
    }
    const uint32_t* spread = SpreadTable();
    const double top = (1u << kBits) - 1;
    for (size_t i = l; i < r; ++i) {
      const double* p = from + (i - l) * stride;
      uint32_t code = 0;
      for (int d = 0; d < 3; ++d) {
        const double t = std::min(top, std::max(0.0, (p[d] - box.lo[d]) * scale[d]));
        code |= spread[static_cast<uint32_t>(t)] << d;
      }
      mKeys[i] = (static_cast<uint64_t>(code) << 32) | static_cast<uint32_t>(mKeys[i]);
    }
    Sort(l, r);
    for (size_t i = l; i < r; ++i) {
      const double* p = mCoords + 3 * static_cast<size_t>(static_cast<uint32_t>(mKeys[i]));
      double* q = mSorted.data() + 3 * i;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }

  // By code, stably (small ranges by comparison).
  void Sort(size_t l, size_t r) {
    if (r - l <= 64) {
      std::stable_sort(mKeys.begin() + l, mKeys.begin() + r,
                       [](uint64_t a, uint64_t b) { return Code(a) < Code(b); });
      return;
    }
    SortByMortonCode(mKeys.data() + l, r - l, mScratch);
  }

  bool Divide(size_t l, size_t r, int depth, Box& box) {
    if (depth > mMaxDepth) return false;
    const size_t index = mNodes.size();
    mNodes.emplace_back();
    if (r - l <= kLeaf) {
      Node& node = mNodes[index];
      node.leaf.first = l;
      node.leaf.last = r;
      node.second = 0;
      node.axis = 0;
      box = RangeBox(l, r);
      return true;
    }
    uint32_t diff = Code(mKeys[l]) ^ Code(mKeys[r - 1]);
    if (diff == 0) {
      // One cell: grid the range again over its own box.
      const Box own = RangeBox(l, r);
      Grid(l, r, own, Point(l), 3);
      diff = Code(mKeys[l]) ^ Code(mKeys[r - 1]);
    }
    size_t m;
    int axis;
    if (diff == 0) {
      // Coincident points.
      m = l + (r - l) / 2;
      axis = 0;
    } else {
      const int bit = 31 - __builtin_clz(diff);
      axis = bit % 3;
      const uint32_t mask = 1u << bit;
      m = static_cast<size_t>(
          std::partition_point(mKeys.begin() + l, mKeys.begin() + r,
                               [mask](uint64_t k) { return (Code(k) & mask) == 0; }) -
          mKeys.begin());
    }
    Box first, second;
    if (!Divide(l, m, depth + 1, first)) return false;
    const size_t secondIndex = mNodes.size();
    if (!Divide(m, r, depth + 1, second)) return false;
    Node& node = mNodes[index];
    node.cut.lo = first.hi[axis];
    node.cut.hi = second.lo[axis];
    node.second = static_cast<uint32_t>(secondIndex);
    node.axis = static_cast<uint32_t>(axis);
    for (int d = 0; d < 3; ++d) {
      box.lo[d] = std::min(first.lo[d], second.lo[d]);
      box.hi[d] = std::max(first.hi[d], second.hi[d]);
    }
    return true;
  }

  const double* mCoords;
  size_t mN;
  int mMaxDepth;
  // (code << 32) | point id, in leaf order once built.
  // Recycled blocks: fresh pages for every frame cost more than the sort.
  RecycledVector<uint64_t> mKeys;
  RecycledVector<uint64_t> mScratch;
  // The points in the sorted order, x y z each.
  RecycledVector<double> mSorted;
  Nodes mNodes;
  Box mRoot{};
};

}  // namespace detail
}  // namespace RIR
