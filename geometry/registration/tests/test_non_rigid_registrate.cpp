/*
 * Tests the deformation-graph binding, the per-point deformation helpers, the relation row count
 * and the global non-rigid registration entry point, all on synthetic clouds built here. Line
 * makes collinear points with +z normals, Patch makes a height-field surface with
 * finite-difference normals, and MeanNearestDistance scores a fit by averaging nearest-neighbour
 * distances found through NNQuery. Registration changes the listed clouds in place, so the tests
 * copy a cloud before the call when they later check whether it moved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/registration/DeformationGraph.h"
#include "geometry/registration/NonRigidRegistrate.h"

namespace RIR {
namespace {

// Points on the x axis, each with normal (0, 0, 1); an empty list gives a cloud with no points,
// which the empty-input case uses.
std::unique_ptr<PointCloud> Line(const std::vector<double>& xs) {
  std::unique_ptr<PointCloud> c(new PointCloud(true, false, false));
  for (double x : xs) c->InsertPoint(Vector3(x, 0, 0), Vector3(0, 0, 1));
  return c;
}

// Sum of two smooth sinusoids in x and y, so the central differences in Patch give accurate
// slopes.
double Height(double x, double y) {
  return 2.0 * std::sin(0.35 * x) * std::cos(0.3 * y) + 0.8 * std::sin(0.9 * x + 0.5 * y);
}

// A bumpy surface patch; `bend` lifts it smoothly along x (a drift rigid motion cannot undo).
std::unique_ptr<PointCloud> Patch(double x0, double x1, double step, double bend, double lift) {
  std::unique_ptr<PointCloud> c(new PointCloud(true, false, false));
  for (double y = 0; y <= 30.0; y += step) {
    for (double x = x0; x <= x1; x += step) {
      // Central-difference step for the surface slopes along x and y.
      const double h = 1e-4;
      const double z = Height(x, y);
      const Vector3 dx(1, 0, (Height(x + h, y) - Height(x - h, y)) / (2 * h));
      const Vector3 dy(0, 1, (Height(x, y + h) - Height(x, y - h)) / (2 * h));
      // With tangents (1, 0, a) and (0, 1, b), the cross product is (-a, -b, 1), so normals always
      // point towards +z.
      Vector3 n = dx.CrossProduct(dy);
      n.Normalise();
      // Bend and lift only shift z, so the normal stays that of the unbent surface; with bend
      // 0.0015 and x - x0 = 30 the extra height is 1.35 plus the lift.
      c->InsertPoint(Vector3(x, y, z + lift + bend * (x - x0) * (x - x0)), n);
    }
  }
  return c;
}

// One-sided measure: for each point of `from`, the distance to its nearest point in `to`, averaged
// over `from`'s point count.
double MeanNearestDistance(const PointCloud& from, const PointCloud& to) {
  NNQuery q;
  PointCloudPointList list(&to);
  q.Init(&list, nullptr);
  double sum = 0.0;
  for (int i = 0; i < from.GetPointCount(); ++i) {
    const Vector3 p = from.GetPointCoord(i);
    const double v[3] = {p.x, p.y, p.z};
    int id = -1;
    double d2 = 0;
    // Asks for the single nearest neighbour; d2 comes back squared, hence the square root.
    q.FindKNN(v, 1, 1, &id, &d2);
    sum += std::sqrt(d2);
  }
  return sum / from.GetPointCount();
}

// ComputeControlInfo returns -2 for a null list and for a list with no points.
TEST(DeformationGraph, BindingCases) {
  DeformPointList::ControlInfo info;
  EXPECT_EQ(-2, DeformPointList::ComputeControlInfo(nullptr, 4, &info));
  std::unique_ptr<PointCloud> empty = Line({});
  PointCloudPointList emptyList(empty.get());
  EXPECT_EQ(-2, DeformPointList::ComputeControlInfo(&emptyList, 4, &info));

  // Few nodes (m <= 7): every point is bound to all nodes, radii unshrunk, so each node
  // loses the point that set its radius.
  std::unique_ptr<PointCloud> five = Line({0, 1, 2, 3, 4});
  PointCloudPointList fiveList(five.get());
  // Sixteen nodes are asked for but only five points exist, so five nodes result and every point
  // has one slot per node: 5 x 5 = 25.
  ASSERT_EQ(0, DeformPointList::ComputeControlInfo(&fiveList, 16, &info));
  ASSERT_EQ(5u, info.controlPointIds.size());
  ASSERT_EQ(25u, info.pointControlIds.size());
  // The bounding box spans x from 0 to 4, so its diagonal is 4.
  EXPECT_DOUBLE_EQ(4.0, info.boxDiagonal);
  for (int i = 0; i < 5; ++i) {
    double s = 0;
    int dropped = 0;
    for (int j = 0; j < 5; ++j) {
      // Point i's bindings occupy slots [5i, 5i + 5); a negative id marks a dropped binding, whose
      // weight is skipped.
      const int id = info.pointControlIds[5 * i + j];
      if (id < 0) {
        ++dropped;
        continue;
      }
      s += info.pointControlWeights[5 * i + j];
      // A node is always bound to its own point.
    }
    // Weights of the surviving bindings are expected to sum to 1.
    EXPECT_NEAR(1.0, s, 1e-12);
    // End points set the radius of the nodes at the far end.
    if (i == 0 || i == 4) {
      EXPECT_GE(dropped, 1);
    }
  }
  // Each node's neighbour list ends with the node itself, and its neighbour weights sum to 1.
  for (size_t a = 0; a < info.controlNeighbors.size(); ++a) {
    EXPECT_EQ(static_cast<int>(a), info.controlNeighbors[a].back());
    double s = 0;
    for (double w : info.controlNeighborWeights[a]) s += w;
    EXPECT_NEAR(1.0, s, 1e-12);
  }

  // Coincident points: radii 0, every point gets k equal weights.
  std::unique_ptr<PointCloud> same = Line({2, 2, 2, 2});
  PointCloudPointList sameList(same.get());
  ASSERT_EQ(0, DeformPointList::ComputeControlInfo(&sameList, 3, &info));
  // Four points with three nodes each give 12 slots, each with weight 1/3.
  ASSERT_EQ(12u, info.pointControlIds.size());
  for (size_t e = 0; e < info.pointControlIds.size(); ++e) {
    EXPECT_GE(info.pointControlIds[e], 0);
    EXPECT_NEAR(1.0 / 3.0, info.pointControlWeights[e], 1e-12);
  }

  // Many nodes (m >= 8): bindings at or beyond 0.7 of the largest distance are dropped.
  std::vector<double> xs;
  for (int i = 0; i < 40; ++i) xs.push_back(i);
  std::unique_ptr<PointCloud> line = Line(xs);
  PointCloudPointList lineList(line.get());
  ASSERT_EQ(0, DeformPointList::ComputeControlInfo(&lineList, 10, &info));
  EXPECT_EQ(10u, info.controlPointIds.size());
  // With ten nodes each point keeps seven slots: 40 x 7 = 280.
  EXPECT_EQ(40u * 7u, info.pointControlIds.size());
  int dropped = 0;
  for (int id : info.pointControlIds) dropped += id < 0;
  EXPECT_GT(dropped, 0);

  // Deform on a null cloud returns -8, a code distinct from the -2 of ComputeControlInfo.
  EXPECT_EQ(-8, DeformPointList::Deform(static_cast<IPointCloud*>(nullptr), &info, {}, {}, {}));
}

// A point bound to no node stays where it is, normal included.
TEST(DeformationGraph, UnboundPointKeepsItsPlace) {
  Matrix4x4 shift;
  shift.GenerateTranslation(Vector3(1, 2, 3));
  const std::vector<Matrix4x4> transforms = {shift, shift};
  // Point 0 is bound to nodes 0 and 1; point 1's two slots are both -1, so it has no binding.
  const std::vector<int> ids = {0, 1, -1, -1};
  const std::vector<double> weights = {0.25, 0.75, 0.0, 0.0};
  const Vector3 p(5, 5, 5), nrm(0, 0, 1);
  // Both transforms shift by (1, 2, 3) and the weights 0.25 + 0.75 sum to 1, so x goes from 5 to
  // 6.
  EXPECT_NEAR(6.0, ComputeTranformedCoord(p, 0, ids, weights, 2, transforms).x, 1e-12);
  const Vector3 q = ComputeTranformedCoord(p, 1, ids, weights, 2, transforms);
  EXPECT_EQ(5.0, q.x);
  EXPECT_EQ(5.0, q.z);
  EXPECT_EQ(1.0, ComputeTranformedNormal(nrm, 1, ids, weights, 2, transforms).z);
}

TEST(NonRigidSolve, RelationRowCount) {
  // Node 0 has edges to 1 and 2, nodes 1 and 2 each have one edge to 0; every list also holds the
  // node itself, which adds no edge rows.
  const std::vector<std::vector<int>> neighbours = {{1, 2, 0}, {0, 1}, {0, 2}};
  std::vector<int> toFree = {9}, toNode = {9};
  // Sentinel values show whether the outputs are written.
  int freeCount = -1;
  // All fixed, or no node: 0 and outputs untouched.
  EXPECT_EQ(0, ComputeRelationRowCount({true, true, true}, neighbours, toFree, toNode, freeCount));
  EXPECT_EQ(0, ComputeRelationRowCount({}, neighbours, toFree, toNode, freeCount));
  EXPECT_EQ(-1, freeCount);
  EXPECT_EQ(std::vector<int>{9}, toFree);
  // All free: 6 x 3 + 3 x (2 + 1 + 1).
  EXPECT_EQ(30, ComputeRelationRowCount({false, false, false}, neighbours, toFree, toNode,
                                        freeCount));
  EXPECT_EQ(3, freeCount);
  // Node 0 fixed: free nodes 1, 2 each with one edge to 0, counted again from 0's side.
  EXPECT_EQ(6 * 2 + 3 * (1 + 1 + 2),
            ComputeRelationRowCount({true, false, false}, neighbours, toFree, toNode, freeCount));
  // toFree maps node to free index, -1 for fixed; toNode maps free index back to node.
  EXPECT_EQ((std::vector<int>{-1, 0, 1}), toFree);
  EXPECT_EQ((std::vector<int>{1, 2}), toNode);
}

TEST(NonRigidRegistrate, InputChecks) {
  std::unique_ptr<PointCloud> a = Line({0, 1, 2, 3, 4, 5}), b = Line({0, 1, 2, 3});
  std::unique_ptr<PointCloud> bare(new PointCloud());
  // Constructed with default arguments and filled without normals, so it stands for a cloud
  // lacking normals.
  for (int i = 0; i < 6; ++i) bare->InsertPoint(Vector3(i, 0, 0));
  NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm zeroIter, zeroNodes;
  zeroIter.maxIterationCount = 0;
  zeroNodes.nonRigidSize = 0;
  std::vector<IPointCloud*> one = {a.get()}, withNull = {a.get(), nullptr},
                            noNormal = {a.get(), bare.get()}, tooSmall = {a.get(), b.get()},
                            ok = {a.get(), a.get()};
  const std::vector<Matrix4x4> wrongSize(1);
  const struct {
    std::vector<IPointCloud*>* list;
    const std::vector<Matrix4x4>* init;
    const NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm* parm;
  } cases[] = {
      {nullptr, nullptr, nullptr}, {&one, nullptr, nullptr},      {&ok, nullptr, &zeroIter},
      {&ok, nullptr, &zeroNodes},  {&withNull, nullptr, nullptr}, {&noNormal, nullptr, nullptr},
      {&tooSmall, nullptr, nullptr}, {&ok, &wrongSize, nullptr},
  };
  for (const auto& c : cases) {
    // Every case, from a null list, a single cloud or zero iterations to a wrong-sized initial
    // pose list, must be rejected with -2.
    EXPECT_EQ(-2, NonRigidRegistrateInternal::GlobalNonRigidRegistrate(c.list, c.init, c.parm));
  }
  // The rejected calls leave the input cloud unchanged.
  EXPECT_EQ(0.0, a->GetPointCoord(1).y);
}

struct BentPair {
  std::unique_ptr<PointCloud> fixed = Patch(0, 30, 0.8, 0.0, 0.0);
  // Overlaps the fixed patch on x in [12, 30]; bent and lifted.
  std::unique_ptr<PointCloud> bent = Patch(12, 42, 0.8, 0.0015, 0.4);
};

// The bent copy is drawn onto the fixed cloud, which does not move.
TEST(NonRigidRegistrate, BendsTheFreeCloudOntoTheFixedOne) {
  BentPair pair;
  // Unbent, unlifted surface over the union x in [0, 42], so distance to it measures how far the
  // bent cloud is from the true shape.
  std::unique_ptr<PointCloud> reference = Patch(0, 42, 0.8, 0.0, 0.0);
  std::unique_ptr<PointCloud> fixedCopy(new PointCloud(*pair.fixed));
  const double before = MeanNearestDistance(*pair.bent, *reference);
  std::vector<IPointCloud*> list = {pair.fixed.get(), pair.bent.get()};
  NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm parm;
  // Pins cloud 0, which the end of the test checks moved less than 1e-3.
  parm.fixId = 0;
  parm.distanceTol = 0.8;
  ASSERT_EQ(0, NonRigidRegistrateInternal::GlobalNonRigidRegistrate(&list, nullptr, &parm));
  const double after = MeanNearestDistance(*pair.bent, *reference);
  EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
  double moved = 0;
  for (int i = 0; i < pair.fixed->GetPointCount(); ++i)
    moved = std::max(moved, (pair.fixed->GetPointCoord(i) - fixedCopy->GetPointCoord(i)).Length());
  EXPECT_LT(moved, 1e-3);
}

// One node per cloud registers rigidly; clouds that never meet are left as they are.
TEST(NonRigidRegistrate, RigidPathAndNoOverlap) {
  BentPair pair;
  // A pure lift of 0.3, which a rigid motion can undo.
  std::unique_ptr<PointCloud> shifted = Patch(0, 30, 0.8, 0.0, 0.3);
  std::vector<IPointCloud*> list = {pair.fixed.get(), shifted.get()};
  NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm rigid;
  // One deformation node per cloud gives the rigid path.
  rigid.nonRigidSize = 1;
  ASSERT_EQ(0, NonRigidRegistrateInternal::GlobalNonRigidRegistrate(&list, nullptr, &rigid));
  EXPECT_LT(MeanNearestDistance(*shifted, *pair.fixed), 0.1);

  // Starts at x = 200, far outside distanceTol 0.8 of the fixed patch, so no correspondences form.
  std::unique_ptr<PointCloud> far = Patch(200, 230, 0.8, 0.0, 0.0);
  std::unique_ptr<PointCloud> farCopy(new PointCloud(*far));
  std::vector<IPointCloud*> apart = {pair.fixed.get(), far.get()};
  NonRigidRegistrateInternal::GlobalNonRigidRegistrateParm parm;
  parm.distanceTol = 0.8;
  parm.maxIterationCount = 1;
  ASSERT_EQ(0, NonRigidRegistrateInternal::GlobalNonRigidRegistrate(&apart, nullptr, &parm));
  // Every 50th point must keep exactly the same x.
  for (int i = 0; i < far->GetPointCount(); i += 50)
    EXPECT_EQ(farCopy->GetPointCoord(i).x, far->GetPointCoord(i).x);
}

}  // namespace
}  // namespace RIR
