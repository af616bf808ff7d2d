#pragma once

// Internal to NNQuery (and its tests): builds a 3-d nanoflann tree node for node, split for
// split and index order for index order as the library's own build, but reads coordinates
// from arrays permuted along with the index instead of through it. The library's build
// walks the index and fetches each point from wherever it lies, which makes the tree of a
// large frame mostly cache misses. Search results (including the order of equal-distance
// and radius results) depend on the tree, so the tree must come out the same.
//
// The tree must have been constructed with SkipInitialBuildIndex.

#include <nanoflann.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "geometry/foundation/RecycledVector.h"

namespace RIR {
namespace detail {

// The build with the coordinates permuted in arrays of S: float when every coordinate is
// a float (scans and swaps move half the bytes; every comparison and every value the tree
// keeps is the same, as a float widens to the double exactly), else the tree's own type.
template <class Tree, class S>
class TreeBuild3Of {
 public:
  using Node = typename Tree::Node;
  using BoundingBox = typename Tree::BoundingBox;
  using Offset = typename Tree::Offset;
  using Size = typename Tree::Size;
  using ElementType = typename Tree::ElementType;
  using DistanceType = typename Tree::DistanceType;

  explicit TreeBuild3Of(Tree& tree) : mTree(tree) {}

  // The rest of what buildIndex does, after the index is set up (n > 0 points).
  void Build() {
    Tree& t = mTree;
    const Size n = t.m_size;
    mLeaf = static_cast<Offset>(t.m_leaf_max_size);
    for (int d = 0; d < 3; ++d) {
      mScratch[d].resize(n);
      mC[d] = mScratch[d].data();
      for (Size i = 0; i < n; ++i)
        mC[d][i] = static_cast<S>(t.dataset.kdtree_get_pt(t.vAcc[i], d));
    }
    BoundingBox& bbox = t.root_bbox;
    for (int d = 0; d < 3; ++d) bbox[d].low = bbox[d].high = mC[d][0];
    for (Offset k = 1; k < n; ++k) {
      for (int d = 0; d < 3; ++d) {
        if (mC[d][k] < bbox[d].low) bbox[d].low = mC[d][k];
        if (mC[d][k] > bbox[d].high) bbox[d].high = mC[d][k];
      }
    }
    t.root_node = Divide(0, n, bbox);
  }

 private:
  void MinMax(Offset ind, Size count, int d, ElementType& lo, ElementType& hi) const {
    const S* c = mC[d] + ind;
    S l = c[0];
    S h = l;
    for (Offset i = 1; i < count; ++i) {
      S v = c[i];
      if (v < l) l = v;
      if (v > h) h = v;
    }
    lo = l;
    hi = h;
  }

  void Swap(Offset a, Offset b) {
    std::swap(mTree.vAcc[a], mTree.vAcc[b]);
    std::swap(mC[0][a], mC[0][b]);
    std::swap(mC[1][a], mC[1][b]);
    std::swap(mC[2][a], mC[2][b]);
  }

  Node* Divide(const Offset left, const Offset right, BoundingBox& bbox) {
    Node* node = mTree.pool.template allocate<Node>();
    if ((right - left) <= mLeaf) {
      node->child1 = node->child2 = nullptr;
      node->node_type.lr.left = left;
      node->node_type.lr.right = right;
      for (int d = 0; d < 3; ++d) bbox[d].low = bbox[d].high = mC[d][left];
      for (Offset k = left + 1; k < right; ++k) {
        for (int d = 0; d < 3; ++d) {
          if (bbox[d].low > mC[d][k]) bbox[d].low = mC[d][k];
          if (bbox[d].high < mC[d][k]) bbox[d].high = mC[d][k];
        }
      }
      return node;
    }
    Offset idx;
    int cutfeat;
    DistanceType cutval;
    MiddleSplit(left, right - left, idx, cutfeat, cutval, bbox);
    node->node_type.sub.divfeat = cutfeat;

    BoundingBox leftBox(bbox);
    leftBox[cutfeat].high = cutval;
    node->child1 = Divide(left, left + idx, leftBox);

    BoundingBox rightBox(bbox);
    rightBox[cutfeat].low = cutval;
    node->child2 = Divide(left + idx, right, rightBox);

    node->node_type.sub.divlow = leftBox[cutfeat].high;
    node->node_type.sub.divhigh = rightBox[cutfeat].low;
    for (int d = 0; d < 3; ++d) {
      bbox[d].low = std::min(leftBox[d].low, rightBox[d].low);
      bbox[d].high = std::max(leftBox[d].high, rightBox[d].high);
    }
    return node;
  }

  void MiddleSplit(Offset ind, Size count, Offset& index, int& cutfeat, DistanceType& cutval,
                   const BoundingBox& bbox) {
    const auto EPS = static_cast<DistanceType>(0.00001);
    ElementType maxSpan = bbox[0].high - bbox[0].low;
    for (int d = 1; d < 3; ++d) {
      ElementType span = bbox[d].high - bbox[d].low;
      if (span > maxSpan) maxSpan = span;
    }
    ElementType maxSpread = -1;
    cutfeat = 0;
    ElementType lo[3], hi[3];
    bool known[3] = {false, false, false};
    for (int d = 0; d < 3; ++d) {
      ElementType span = bbox[d].high - bbox[d].low;
      if (span > (1 - EPS) * maxSpan) {
        MinMax(ind, count, d, lo[d], hi[d]);
        known[d] = true;
        ElementType spread = hi[d] - lo[d];
        if (spread > maxSpread) {
          cutfeat = d;
          maxSpread = spread;
        }
      }
    }
    DistanceType splitVal = (bbox[cutfeat].low + bbox[cutfeat].high) / 2;
    // The library scans the cut dimension again; the points have not moved since.
    if (!known[cutfeat]) MinMax(ind, count, cutfeat, lo[cutfeat], hi[cutfeat]);
    ElementType minElem = lo[cutfeat], maxElem = hi[cutfeat];
    if (splitVal < minElem) {
      cutval = minElem;
    } else if (splitVal > maxElem) {
      cutval = maxElem;
    } else {
      cutval = splitVal;
    }
    Offset lim1, lim2;
    PlaneSplit(ind, count, cutfeat, cutval, lim1, lim2);
    if (lim1 > count / 2) {
      index = lim1;
    } else if (lim2 < count / 2) {
      index = lim2;
    } else {
      index = count / 2;
    }
  }

  // The library's two-pass partition, swap for swap.
  void PlaneSplit(Offset ind, const Size count, int cutfeat, DistanceType& cutval, Offset& lim1,
                  Offset& lim2) {
    const S* c = mC[cutfeat] + ind;
    Offset left = 0;
    Offset right = count - 1;
    // The second pass moves nothing unless a point at or past lim1 is not above the cut (on
    // it, or NaN); every point that ends there is looked at once below.
    bool allAbove = true;
    for (;;) {
      while (left <= right && c[left] < cutval) ++left;
      while (right && left <= right && c[right] >= cutval) {
        allAbove &= c[right] > cutval;
        --right;
      }
      if (left > right || !right) break;
      allAbove &= c[left] > cutval;
      Swap(ind + left, ind + right);
      ++left;
      --right;
    }
    lim1 = left;
    // Stopped by right reaching 0 before any swap: point 0 was not looked at.
    if (left == 0) allAbove &= c[0] > cutval;
    if (allAbove) {
      lim2 = lim1;
      return;
    }
    right = count - 1;
    for (;;) {
      while (left <= right && c[left] <= cutval) ++left;
      while (right && left <= right && c[right] > cutval) --right;
      if (left > right || !right) break;
      Swap(ind + left, ind + right);
      ++left;
      --right;
    }
    lim2 = left;
  }

  Tree& mTree;
  Offset mLeaf = 0;
  // The permuted coordinates, per axis, from recycled blocks: fresh pages for every frame's
  // tree cost more than the build.
  RecycledVector<S> mScratch[3];
  S* mC[3] = {nullptr, nullptr, nullptr};
};

template <class Tree>
class TreeBuild3 {
 public:
  using Size = typename Tree::Size;
  using ElementType = typename Tree::ElementType;

  explicit TreeBuild3(Tree& tree) : mTree(tree) {}

  // What buildIndex does.
  void Build() {
    Tree& t = mTree;
    t.m_size = t.dataset.kdtree_get_point_count();
    t.m_size_at_index_build = t.m_size;
    t.init_vind();
    t.freeIndex(t);
    t.m_size_at_index_build = t.m_size;
    if (t.m_size == 0) return;
    const Size n = t.m_size;
    bool floats = true;
    for (Size i = 0; i < n && floats; ++i) {
      for (int d = 0; d < 3; ++d) {
        const ElementType v = t.dataset.kdtree_get_pt(t.vAcc[i], d);
        // NaN fails too (kept in the tree's type, bits and all).
        if (!(static_cast<ElementType>(static_cast<float>(v)) == v)) floats = false;
      }
    }
    if (floats)
      TreeBuild3Of<Tree, float>(t).Build();
    else
      TreeBuild3Of<Tree, ElementType>(t).Build();
  }

 private:
  Tree& mTree;
};

}  // namespace detail
}  // namespace RIR
