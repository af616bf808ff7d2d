/*
 * Checks that RIR::detail::TreeBuild3 fills a nanoflann kd-tree exactly as the library's own build
 * does: the same index permutation, root box, node shape, split dimensions, bitwise split values
 * and leaf ranges. It also checks that 5-nearest searches from every seventh point return the same
 * ids. Points exposes a flat x, y, z vector through nanoflann's dataset interface. The second tree
 * is built with SkipInitialBuildIndex so that only TreeBuild3 builds it. Every case runs once at
 * its own leaf size and again at leaf size 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "geometry/foundation/detail/NNQueryTreeBuild.h"

namespace {

struct Points {
  std::vector<double> c;
  size_t kdtree_get_point_count() const { return c.size() / 3; }
  double kdtree_get_pt(uint32_t i, size_t d) const { return c[3 * i + d]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    // Returning false makes nanoflann compute the bounding box from the points, so both builds
    // derive root_bbox the same way.
    return false;
  }
};

using Metric = nanoflann::L2_Simple_Adaptor<double, Points, double, uint32_t>;
using Tree = nanoflann::KDTreeSingleIndexAdaptor<Metric, Points, 3, uint32_t>;

// Same shape, same splits, same leaf ranges, same boxes.
void ExpectSameNode(const Tree::Node* a, const Tree::Node* b, int& leaves) {
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->child1 == nullptr, b->child1 == nullptr);
  ASSERT_EQ(a->child2 == nullptr, b->child2 == nullptr);
  // A node with neither child is a leaf, and only its [left, right) range into vAcc is compared.
  if (!a->child1 && !a->child2) {
    EXPECT_EQ(a->node_type.lr.left, b->node_type.lr.left);
    EXPECT_EQ(a->node_type.lr.right, b->node_type.lr.right);
    ++leaves;
    return;
  }
  // Inner nodes must agree on the split dimension and both bounds before the children are compared
  // recursively, child1 with child1.
  EXPECT_EQ(a->node_type.sub.divfeat, b->node_type.sub.divfeat);
  // Bitwise, NaN included.
  EXPECT_EQ(std::memcmp(&a->node_type.sub.divlow, &b->node_type.sub.divlow, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a->node_type.sub.divhigh, &b->node_type.sub.divhigh, sizeof(double)),
            0);
  ExpectSameNode(a->child1, b->child1, leaves);
  ExpectSameNode(a->child2, b->child2, leaves);
}

void ExpectSameTree(const Points& pts, size_t leaf) {
  // This tree is built by the library in its constructor, since no skip flag is given.
  Tree stock(3, pts, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
  Tree ours(3, pts,
            nanoflann::KDTreeSingleIndexAdaptorParams(
                leaf, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
  // TreeBuild3 has to leave vAcc, root_bbox and root_node as the library would, or the comparisons
  // below fail.
  RIR::detail::TreeBuild3<Tree>(ours).Build();
  // vAcc is the permutation of point indices that the leaf ranges point into, so equal vectors
  // mean equal leaf contents in equal order.
  ASSERT_EQ(stock.vAcc, ours.vAcc);
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(stock.root_bbox[d].low, ours.root_bbox[d].low);
    EXPECT_EQ(stock.root_bbox[d].high, ours.root_bbox[d].high);
  }
  int leaves = 0;
  ExpectSameNode(stock.root_node, ours.root_node, leaves);
  // A positive leaf count rules out a traversal that compared nothing.
  EXPECT_GT(leaves, 0);
  // And the searches agree, order of equal distances included.
  std::vector<uint32_t> ia(5), ib(5);
  std::vector<double> da(5), db(5);
  for (size_t i = 0; i < pts.kdtree_get_point_count(); i += 7) {
    const double* q = &pts.c[3 * i];
    size_t na = stock.knnSearch(q, 5, ia.data(), da.data());
    size_t nb = ours.knnSearch(q, 5, ib.data(), db.data());
    ASSERT_EQ(na, nb);
    // Only ids are compared, so an ordering difference among equal distances shows up here even if
    // the trees looked alike.
    for (size_t j = 0; j < na; ++j) EXPECT_EQ(ia[j], ib[j]);
  }
}

TEST(NNQueryTreeBuild, SameTreeAsTheLibraryBuild) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  struct Case {
    const char* name;
    Points pts;
    size_t leaf;
  };
  std::vector<Case> cases;
  {
    Points p;  // scattered
    for (int i = 0; i < 3 * 5000; ++i) p.c.push_back(u(rng));
    cases.push_back({"random", p, 16});
  }
  {
    Points p;  // a depth grid: rows of equal y, repeated coordinates, ties on the cut
    for (int r = 0; r < 60; ++r) {
      for (int c = 0; c < 80; ++c) {
        p.c.push_back(c * 0.5);
        p.c.push_back(r * 0.5);
        p.c.push_back(std::floor(std::sin(c * 0.3) * 4) * 0.25);
      }
    }
    cases.push_back({"grid", p, 16});
  }
  {
    Points p;  // duplicates: many copies of a few points
    for (int i = 0; i < 900; ++i) {
      p.c.push_back(i % 3);
      p.c.push_back((i / 3) % 2);
      p.c.push_back(0);
    }
    cases.push_back({"duplicates", p, 16});
  }
  {
    Points p;  // all points equal (no split can separate them)
    for (int i = 0; i < 3 * 200; ++i) p.c.push_back(1.5);
    cases.push_back({"coincident", p, 10});
  }
  {
    Points p;  // fewer points than a leaf, and one point
    for (int i = 0; i < 3 * 5; ++i) p.c.push_back(u(rng));
    cases.push_back({"small", p, 16});
    Points one;
    one.c = {1, 2, 3};
    cases.push_back({"one", one, 16});
  }
  {
    Points p;  // a NaN coordinate among ordinary points
    for (int i = 0; i < 3 * 400; ++i) p.c.push_back(u(rng));
    p.c[3 * 17 + 1] = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"nan", p, 8});
  }
  {
    Points p;  // integer lattice with NaNs: split values fall on points, down to leaves of one
    // The truncating cast gives integers -5 to 5, so many points share coordinates and split
    // values land exactly on points.
    for (int i = 0; i < 3 * 600; ++i) p.c.push_back(static_cast<int>(u(rng) * 6));
    // Every 37th point from index 5 gets a NaN in dimension i % 3, which spreads the NaNs across
    // all three axes.
    for (int i = 5; i < 600; i += 37) p.c[3 * i + i % 3] = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"lattice", p, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameTree(c.pts, c.leaf);
    SCOPED_TRACE("leaf 1");
    ExpectSameTree(c.pts, 1);
  }
}

}  // namespace
