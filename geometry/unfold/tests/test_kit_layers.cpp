/*
 * Tests three building blocks the unfolding uses: the nearest rotation to a matrix, the sparse LLT
 * solver, and the walk around a vertex's outgoing half-edges. The closed-form nearest rotation is
 * compared entry by entry with the SVD form on fixed and random 2 x 2 matrices, and must have
 * determinant 1. The solver is driven through its codes in order: solving before a factorisation,
 * a good factorisation, bad inputs, an indefinite matrix, and Free. The half-edge walk is checked
 * on a fan for its count, its faces, and its boundary order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/unfold/detail/KitLayers.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using namespace RIR;
using namespace RIR::detail;

TEST(UnfoldKitNearestRotation, ClosedFormAgreesWithTheSvdForm) {
  struct Case {
    const char* name;
    double m[4];
  };
  const double c = std::cos(0.7), s = std::sin(0.7);
  std::vector<Case> cases = {
      {"reflection", {2, 0, 0, -1}},
      {"rotated reflection", {c, s, s, -c}},
      {"scaled rotation", {3 * c, -3 * s, 3 * s, 3 * c}},
      {"zero", {0, 0, 0, 0}},
      {"shear", {1, 2, 0, 1}},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> dist(-2, 2);
  // Seed 5 makes the twenty random matrices the same on every run.
  for (int i = 0; i < 20; ++i)
    cases.push_back({"random", {dist(rng), dist(rng), dist(rng), dist(rng)}});
  for (const Case& k : cases) {
    double closed[4], svd[4];
    OrthgonalApproximation(k.m, 2, 2, closed);
    OrthgonalApproximationSvd(k.m, 2, 2, svd);
    // Determinant 1 holds even for the reflections and the zero matrix, so the result is always a
    // proper rotation.
    EXPECT_NEAR(closed[0] * closed[3] - closed[1] * closed[2], 1.0, 1e-12) << k.name;
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(closed[j], svd[j], 1e-9) << k.name << " " << j;
  }
  double r[4];
  OrthgonalApproximation(cases[2].m, 2, 2, r);  // the scaled rotation's own rotation
  EXPECT_NEAR(r[0], c, 1e-12);
  EXPECT_NEAR(r[2], s, 1e-12);
  // The zero matrix has no preferred rotation; the closed form returns the identity.
  OrthgonalApproximation(cases[3].m, 2, 2, r);
  EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{1, 0, 0, 1}));
}

TEST(UnfoldKitNearestRotation, ThreeByThreeHasDeterminantOne) {
  // The determinant is -6, so the nearest orthogonal matrix is a reflection; the result must still
  // be a rotation with determinant +1.
  const double reflection[9] = {1, 0, 0, 0, 2, 0, 0, 0, -3};
  double r[9];
  OrthgonalApproximation(reflection, 3, 3, r);
  double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
               r[2] * (r[3] * r[7] - r[4] * r[6]);
  EXPECT_NEAR(det, 1.0, 1e-12);
}

TEST(UnfoldKitLLTSolver, SolvesAndReportsItsCodes) {
  LinearSparseLLTSolver solver;
  std::vector<double> x;
  // No factorisation exists yet, so Solve refuses with -5.
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);
  // [[4, 1], [1, 3]] x = [1, 2] -> x = (1/11, 7/11); the 4 is given in two parts.
  std::vector<SparseEntry> entries = {{0, 0, 3}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}};
  ASSERT_EQ(solver.Factorize(2, entries), 0);
  ASSERT_EQ(solver.Solve({1, 2}, &x), 0);
  EXPECT_NEAR(x[0], 1.0 / 11, 1e-14);
  EXPECT_NEAR(x[1], 7.0 / 11, 1e-14);
  // A right-hand side of the wrong length gives -2; a null output gives -5.
  EXPECT_EQ(solver.Solve({1}, &x), -2);
  EXPECT_EQ(solver.Solve({1, 2}, nullptr), -5);
  // A failed factorisation also drops the one before it, so Solve returns -5 again.
  EXPECT_EQ(solver.Factorize(2, {{0, 0, 1}, {1, 1, -1}}), -3);  // indefinite
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);                      // no factorisation left
  // Column 2 lies outside a 2 x 2 matrix, and size 0 is refused outright; both give -2.
  EXPECT_EQ(solver.Factorize(2, {{0, 2, 1}}), -2);
  EXPECT_EQ(solver.Factorize(0, {}), -2);
  ASSERT_EQ(solver.Factorize(2, entries), 0);
  // Free discards the factorisation, so the next Solve is refused as at the start.
  solver.Free();
  EXPECT_EQ(solver.Solve({1, 2}, &x), -5);
}

// The disc maps and the chart division walk vertices by e <- next(pair(e)) from the stored
// half-edge: every outgoing half-edge once, and at a boundary the one whose pair has no face
// last.
TEST(UnfoldHalfEdgeRotation, MeetsEveryOutgoingEdgeOnceBoundaryLast) {
  TriMesh fan;
  unfold_test::MakeFan(fan, 6);
  std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(&fan));
  ASSERT_TRUE(mesh);
  // Walks from the stored half-edge until the walk returns to it or hits null; the cap of 20 stops
  // a broken walk from looping forever.
  auto rotation = [&](int v) {
    std::vector<const Edge3D*> met;
    const Edge3D* start = mesh->GetVertex(v)->GetEdge();
    for (const Edge3D* e = start; e != nullptr && met.size() < 20;) {
      met.push_back(e);
      e = NextOutgoingEdge(e);
      if (e == start) break;
    }
    return met;
  };
  // The interior centre has six outgoing edges, each with a face on both sides.
  std::vector<const Edge3D*> centre = rotation(0);
  ASSERT_EQ(centre.size(), 6u);
  std::vector<int> targets;
  for (const Edge3D* e : centre) {
    EXPECT_NE(e->GetFace(), nullptr);
    EXPECT_NE(e->GetPair()->GetFace(), nullptr);
    targets.push_back(e->GetVertex()->GetId());
  }
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<int>{1, 2, 3, 4, 5, 6}));

  for (int v = 1; v <= 6; ++v) {
    std::vector<const Edge3D*> rim = rotation(v);
    // A rim vertex has three outgoing edges: to the centre and to its two rim neighbours.
    ASSERT_EQ(rim.size(), 3u) << v;
    EXPECT_EQ(rim.front()->GetFace(), nullptr) << v;  // stored: the outgoing boundary edge
    EXPECT_EQ(rim.back()->GetPair()->GetFace(), nullptr) << v;
    for (size_t i = 0; i + 1 < rim.size(); ++i)
      EXPECT_NE(rim[i]->GetPair()->GetFace(), nullptr) << v << " " << i;
    std::vector<int> t;
    for (const Edge3D* e : rim) t.push_back(e->GetVertex()->GetId());
    std::sort(t.begin(), t.end());
    EXPECT_EQ(t.size(), 3u);
    // The three targets must be distinct, so no edge is met twice.
    EXPECT_TRUE(std::unique(t.begin(), t.end()) == t.end()) << v;
  }
}
