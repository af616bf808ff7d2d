#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/Curvature.h"
#include "geometry/testsupport/MeshComponents.h"
#include "geometry/unfold/detail/InitialSplit.h"
#include "geometry/unfold/tests/cut_fixtures.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

using namespace RIR;
using RIR::testsupport::ComponentCount;

namespace {

using Lines = std::vector<std::vector<int>>;

std::vector<int> Corners(const ITriMesh& mesh) {
  std::vector<int> out(3 * mesh.GetTriangleCount());
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) mesh.GetTriangleVertexIds(t, &out[3 * t]);
  return out;
}

int HoleCount(const ITriMesh& mesh) {
  std::vector<std::vector<int>> holes;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &holes), 0);
  return static_cast<int>(holes.size());
}

std::set<int> Ends(const std::vector<int>& path) { return {path.front(), path.back()}; }

}  // namespace

TEST(InitialSplitMesh, TooFewVerticesOrMarksLeaveThePart) {
  // 63 vertices with markCount 32: below 2 x 32, nothing is sampled or cut.
  TriMesh small;
  cut_test::MakeSphere(small, 2, 61, 0.3);
  ASSERT_EQ(small.GetVertexCount(), 63);
  // A flat part (|K| below 0.01 everywhere inside) gets no mark.
  TriMesh flat;
  unfold_test::MakeGrid(flat, 12, 1.0, [](double x, double y) { return 0.001 * x * y; });
  for (TriMesh* mesh : {&small, &flat}) {
    const std::vector<int> before = Corners(*mesh);
    const int vertices = mesh->GetVertexCount();
    std::vector<int> marks = {-1};
    ASSERT_EQ(detail::InitialSplitMesh(mesh, 32, &marks), 0);
    EXPECT_EQ(Corners(*mesh), before);
    EXPECT_EQ(mesh->GetVertexCount(), vertices);
    if (mesh == &flat) {
      EXPECT_TRUE(marks.empty());
    }
  }
}

TEST(InitialSplitMesh, SixtyFourVerticesAreAllSampled) {
  // 64 vertices, 64 samples: every vertex is a candidate, so the 32 marks are the vertices
  // of largest |K|.
  TriMesh mesh;
  cut_test::MakeSphere(mesh, 3, 31, 0.3);
  ASSERT_EQ(mesh.GetVertexCount(), 64);
  std::vector<double> k;
  ASSERT_EQ(Curvature::ComputeGaussCurvature(&mesh, k), 0);
  std::vector<int> marks;
  Lines lines;
  ASSERT_EQ(detail::InitialSplitMesh(&mesh, 32, &marks, &lines), 0);
  ASSERT_EQ(marks.size(), 32u);
  double smallestMarked = 1e300;
  for (int m : marks) smallestMarked = std::min(smallestMarked, std::fabs(k[m]));
  for (int v = 0; v < 64; ++v) {
    if (std::find(marks.begin(), marks.end(), v) == marks.end()) {
      EXPECT_LE(std::fabs(k[v]), smallestMarked);
    }
  }
  EXPECT_EQ(lines.size(), 31u);  // one tree edge per mark but the first
}

TEST(InitialSplitMesh, BoundarySamplesAreNeverMarked) {
  // An open bumpy cap: its rim vertices are strongly curved but lie on the boundary.
  TriMesh cap;
  unfold_test::MakeGrid(cap, 16, 2.0, [](double x, double y) {
    return 0.6 * std::sin(3 * x) * std::cos(2 * y);
  });
  std::vector<int> marks;
  ASSERT_EQ(detail::InitialSplitMesh(&cap, 8, &marks), 0);
  EXPECT_FALSE(marks.empty());
  for (int m : marks) {
    const Vector3 p = cap.GetVertexCoord(m);
    EXPECT_TRUE(p.x > 1e-9 && p.y > 1e-9 && p.x < 2 - 1e-9 && p.y < 2 - 1e-9) << m;
  }
}

TEST(InitialSplitMesh, TwoMarksGiveOnePath) {
  // markCount 2: the four pillow corners are sampled first (farthest points, from corner 0)
  // and the first two are marked; one geodesic path joins them.
  TriMesh pillow;
  cut_test::MakePillow(pillow, 6, 6);
  std::vector<int> marks;
  Lines lines;
  ASSERT_EQ(detail::InitialSplitMesh(&pillow, 2, &marks, &lines), 0);
  ASSERT_EQ(marks.size(), 2u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Ends(lines[0]), std::set<int>(marks.begin(), marks.end()));
  EXPECT_EQ(HoleCount(pillow), 1);
}

TEST(InitialSplitMesh, EqualDistancesJoinInListOrder) {
  // A unit pillow with 4 x 8 cells: the corner (1, 0) is found 4 rings from corner 0, the
  // corner (0, 1) 8 rings away. Both are 1 from corner 0, so (1, 0), listed first, joins
  // the tree first.
  TriMesh pillow;
  cut_test::MakePillow(pillow, 4, 8);
  const int corner10 = 4, corner01 = 8 * 5;
  std::vector<int> marks;
  Lines lines;
  ASSERT_EQ(detail::InitialSplitMesh(&pillow, 4, &marks, &lines), 0);
  ASSERT_EQ(marks.size(), 4u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Ends(lines[0]), (std::set<int>{0, corner10}));
  EXPECT_NE(Ends(lines[0]), (std::set<int>{0, corner01}));
  // The path runs from the joining mark to its parent.
  EXPECT_EQ(lines[0].front(), corner10);
  EXPECT_EQ(lines[0].back(), 0);
}

TEST(InitialSplitMesh, BumpySphereIsOpened) {
  TriMesh sphere;
  cut_test::MakeSphere(sphere, 30, 40, 0.25);
  const int triangles = sphere.GetTriangleCount(), vertices = sphere.GetVertexCount();
  std::vector<Vector3> cornerCoords;
  for (int id : Corners(sphere)) cornerCoords.push_back(sphere.GetVertexCoord(id));
  std::vector<int> marks;
  Lines lines;
  ASSERT_EQ(detail::InitialSplitMesh(&sphere, 32, &marks, &lines), 0);
  EXPECT_GE(marks.size(), 2u);
  EXPECT_EQ(lines.size(), marks.size() - 1);
  EXPECT_EQ(sphere.GetTriangleCount(), triangles);
  EXPECT_GT(sphere.GetVertexCount(), vertices);
  // Every corner keeps its vertex or a copy at the same place.
  const std::vector<int> after = Corners(sphere);
  for (size_t k = 0; k < after.size(); ++k)
    EXPECT_EQ(sphere.GetVertexCoord(after[k]), cornerCoords[k]);
  EXPECT_GE(HoleCount(sphere), 1);
  EXPECT_EQ(ComponentCount(sphere), 1);
}
