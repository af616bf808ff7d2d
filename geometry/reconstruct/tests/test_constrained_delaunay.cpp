#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"
#include "geometry/reconstruct/tests/optimise_fixtures.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::OptimiseMeshInternal;
using RIR::TriMesh;
using RIR::Vector3;
using namespace optimise_fixtures;

namespace {

int Flip(TriMesh& mesh, double* sharpAngle = nullptr, bool valence = false,
         const std::vector<std::vector<int>>* lines = nullptr,
         const std::vector<int>* forbidden = nullptr) {
  return OptimiseMeshInternal::ConstrainedDelaunayOptimization(&mesh, sharpAngle, valence, lines,
                                                               forbidden);
}

// Rhombus (0, 1, 2, 3) with the long diagonal 0-2 (both opposite angles obtuse) or the short
// one 1-3.
std::unique_ptr<TriMesh> Rhombus(bool longDiagonal) {
  const std::vector<Vector3> v = {{-2, 0, 0}, {0, -1, 0}, {2, 0, 0}, {0, 1, 0}};
  if (longDiagonal) return MakeMesh(v, {{0, 1, 2}, {0, 2, 3}});
  return MakeMesh(v, {{0, 1, 3}, {1, 2, 3}});
}

TEST(ConstrainedDelaunayOptimization, DelaunaySweepOnOneQuad) {
  {
    SCOPED_TRACE("long diagonal flips to the short one");
    auto mesh = Rhombus(true);
    RIR::detail::FlipStats stats;
    ASSERT_EQ(0, RIR::detail::ConstrainedDelaunayOptimization(mesh.get(), nullptr, false, nullptr,
                                                              nullptr, &stats));
    EXPECT_TRUE(HasEdge(*mesh, 1, 3));
    EXPECT_FALSE(HasEdge(*mesh, 0, 2));
    EXPECT_EQ(1, stats.flips[0]);
    // Both triangles keep their ids and their (counter-clockwise) orientation.
    ASSERT_EQ(2, mesh->GetTriangleCount());
    for (const Triangle& t : Triangles(*mesh)) EXPECT_GT(SignedAreaXY(*mesh, t), 0);
  }
  {
    SCOPED_TRACE("short diagonal stays");
    auto mesh = Rhombus(false);
    const auto before = Triangles(*mesh);
    ASSERT_EQ(0, Flip(*mesh));
    EXPECT_EQ(before, Triangles(*mesh));
  }
  {
    SCOPED_TRACE("co-circular square stays");
    auto mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    const auto before = Triangles(*mesh);
    ASSERT_EQ(0, Flip(*mesh));
    EXPECT_EQ(before, Triangles(*mesh));
  }
}

TEST(ConstrainedDelaunayOptimization, NeverCreatesExistingOrForbiddenEdges) {
  {
    SCOPED_TRACE("flattened tetrahedron: every flip would duplicate an edge");
    auto mesh = MakeMesh({{-2, 0, 0}, {0, -1, 0.01}, {2, 0, 0}, {0, 1, 0.01}},
                         {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}});
    const auto before = Triangles(*mesh);
    ASSERT_EQ(0, Flip(*mesh, nullptr, true));
    EXPECT_EQ(before, Triangles(*mesh));
  }
  // Quad (0, 1, 2, 3) split along its long diagonal 1-3: Delaunay wants 0-2.
  const std::vector<Vector3> v = {{0, -1, 0}, {2, 0, 0}, {0, 1, 0}, {-2, 0, 0}};
  {
    SCOPED_TRACE("forbidden 0-2 is never created");
    auto mesh = MakeMesh(v, {{0, 1, 3}, {1, 2, 3}});
    const std::vector<int> forbidden = {2, 0};
    ASSERT_EQ(0, Flip(*mesh, nullptr, true, nullptr, &forbidden));
    EXPECT_FALSE(HasEdge(*mesh, 0, 2));
    EXPECT_TRUE(HasEdge(*mesh, 1, 3));
  }
  {
    SCOPED_TRACE("without the list it flips");
    auto mesh = MakeMesh(v, {{0, 1, 3}, {1, 2, 3}});
    const std::vector<int> none;
    ASSERT_EQ(0, Flip(*mesh, nullptr, false, nullptr, &none));
    EXPECT_TRUE(HasEdge(*mesh, 0, 2));
  }
  {
    SCOPED_TRACE("a feature line keeps its edge");
    auto mesh = MakeMesh(v, {{0, 1, 3}, {1, 2, 3}});
    const std::vector<std::vector<int>> lines = {{5}, {3, 1}};
    ASSERT_EQ(0, Flip(*mesh, nullptr, false, &lines));
    EXPECT_TRUE(HasEdge(*mesh, 1, 3));
  }
}

// Rhombus folded 90 degrees along its long diagonal 0-2, which the Delaunay test flips
// unless the edge is sharp; and the flat rhombus.
TEST(ConstrainedDelaunayOptimization, SharpAngleFixesCreases) {
  auto folded = [] {
    return MakeMesh({{-2, 0, 0}, {0, -1, 0}, {2, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}});
  };
  struct Case {
    const char* name;
    bool fold;
    double degrees;
    bool flips;
  };
  const Case cases[] = {
      {"50 degrees fixes a 90 degree crease", true, 50, false},
      {"180 degrees fixes none", true, 180, true},
      {"0 fixes every crease", true, 0, false},
      {"0 leaves a flat edge free", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = c.fold ? folded() : Rhombus(true);
    double angle = c.degrees * RIR::ONE_RADIAN;
    ASSERT_EQ(0, Flip(*mesh, &angle));
    EXPECT_EQ(c.flips, HasEdge(*mesh, 1, 3));
  }
}

TEST(ConstrainedDelaunayOptimization, RejectsBadInput) {
  auto mesh = Rhombus(true);
  const auto before = Triangles(*mesh);
  for (double angle : {-0.1, 3.2, std::numeric_limits<double>::quiet_NaN()}) {
    RIR::testsupport::LogCapture log;
    EXPECT_EQ(-2, Flip(*mesh, &angle)) << angle;
    EXPECT_NE(std::string::npos,
              log.Text().find("ConstrainedDelaunayOptimization: invalid sharpAngle, *sharpAngle > "
                              "180 * ONE_RADIAN || (*sharpAngle) < 0"));
  }
  EXPECT_EQ(before, Triangles(*mesh));
  double pi = 180 * RIR::ONE_RADIAN;
  EXPECT_EQ(0, Flip(*mesh, &pi));

  RIR::testsupport::LogCapture log;
  const std::vector<int> odd = {0, 2, 1};
  EXPECT_EQ(-2, Flip(*mesh, nullptr, true, nullptr, &odd));
  EXPECT_EQ(-2, OptimiseMeshInternal::ConstrainedDelaunayOptimization(nullptr, nullptr, true,
                                                                      nullptr, nullptr));
  TriMesh empty;
  empty.InsertVertex(Vector3(0, 0, 0));
  EXPECT_EQ(-2, Flip(empty));
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("ConstrainedDelaunayOptimization: forbiddenEdges->size() % 2 != 0"));
  EXPECT_NE(std::string::npos, text.find("ConstrainedDelaunayOptimization: triMesh == NULL"));
  EXPECT_NE(std::string::npos,
            text.find("ConstrainedDelaunayOptimization: vertexCount < 3 || faceCount < 1"));
}

// Quad q0, q1, q2, q3 with the edge q1-q3, whose end vertices get two fans of five extra
// triangles each (valence 8) while q0 and q2 keep valence 4: the valence test wants the flip
// to q0-q2. The fans' outer vertices are collinear and far, so the Delaunay sweep flips none
// of their edges and the valence sweep meets the edge q1-q3 first.
std::unique_ptr<TriMesh> ValenceQuad(const Vector3& q0, const Vector3& q1, const Vector3& q2) {
  const Vector3 q3(0, 1, 0);
  std::vector<Vector3> v = {q0, q1, q2, q3};
  std::vector<Triangle> t = {{0, 1, 3}, {2, 3, 1}};
  const int fan = 5;
  int prev = 0;  // fan below q1, from q0 round to q2
  for (int k = 0; k < fan; ++k) {
    v.push_back(Vector3(-1.6 + 3.2 * k / (fan - 1), -4, 0));
    const int w = static_cast<int>(v.size()) - 1;
    t.push_back({1, prev, w});
    prev = w;
  }
  t.push_back({1, prev, 2});
  prev = 2;  // fan above q3, from q2 round to q0
  for (int k = 0; k < fan; ++k) {
    v.push_back(Vector3(1.6 - 3.2 * k / (fan - 1), 4, 0));
    const int u = static_cast<int>(v.size()) - 1;
    t.push_back({3, prev, u});
    prev = u;
  }
  t.push_back({3, prev, 0});
  return MakeMesh(v, t);
}

TEST(ConstrainedDelaunayOptimization, ValenceSweepRejectsSliversAndFoldOvers) {
  struct Case {
    const char* name;
    Vector3 q0, q1, q2;
    bool flips;
  };
  const Case cases[] = {
      {"sound quad flips", {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, true},
      {"new triangle under 1 % of the pair", {-1, -0.99, 0}, {0, -1, 0}, {1, -0.99, 0}, false},
      {"new triangles fold over", {-1, -0.5, 0}, {0, -0.3, 0}, {1, -0.5, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = ValenceQuad(c.q0, c.q1, c.q2);
    for (const Triangle& t : Triangles(*mesh)) ASSERT_GT(SignedAreaXY(*mesh, t), 0);
    // The Delaunay sweep alone keeps the edge.
    ASSERT_EQ(0, Flip(*mesh));
    ASSERT_TRUE(HasEdge(*mesh, 1, 3));
    ASSERT_EQ(0, Flip(*mesh, nullptr, true));
    EXPECT_EQ(c.flips, HasEdge(*mesh, 0, 2));
    EXPECT_NE(c.flips, HasEdge(*mesh, 1, 3));
    for (const Triangle& t : Triangles(*mesh)) EXPECT_GT(SignedAreaXY(*mesh, t), 0);
  }
}

// A closed Delaunay mesh whose every valence is 6: one pass of each sweep, no flip.
TEST(ConstrainedDelaunayOptimization, SettledMeshEndsAfterOnePassEach) {
  auto mesh = LatticeTorus(48, 16);
  ASSERT_EQ(0, NonDelaunayEdges(*mesh));
  const auto before = Triangles(*mesh);
  RIR::detail::FlipStats stats;
  ASSERT_EQ(0, RIR::detail::ConstrainedDelaunayOptimization(mesh.get(), nullptr, true, nullptr,
                                                            nullptr, &stats));
  EXPECT_EQ(1, stats.passes[0]);
  EXPECT_EQ(1, stats.passes[1]);
  EXPECT_EQ(0, stats.flips[0] + stats.flips[1]);
  EXPECT_EQ(before, Triangles(*mesh));
}

// Quads the flips leave alone: two triangles over the same three vertices, and a triangle
// that repeats a vertex beside a sound one.
TEST(ConstrainedDelaunayOptimization, DegenerateQuadsNeverFlip) {
  const std::vector<Vector3> v = {{0, 0, 0}, {1, 0, 0}, {0.5, 0.1, 0}, {0.5, -0.1, 0}};
  const std::vector<std::vector<Triangle>> fixtures = {
      {{0, 1, 2}, {0, 2, 1}},             // back to back, obtuse at 2
      {{0, 1, 2}, {0, 1, 2}},             // the same triangle twice
      {{0, 1, 2}, {1, 0, 0}, {0, 3, 1}},  // a triangle repeating vertex 0
      {{0, 3, 1}, {1, 1, 0}},
  };
  for (size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(i);
    auto mesh = MakeMesh(v, fixtures[i]);
    ASSERT_EQ(0, Flip(*mesh, nullptr, true));
    EXPECT_EQ(fixtures[i], Triangles(*mesh));
  }
}

// On random jittered planar patches: the triangle count stays, no triangle turns over, no
// edge gets a third triangle, the boundary stays, and the Delaunay sweep never adds a
// non-Delaunay edge.
TEST(ConstrainedDelaunayOptimization, JitteredPatchesStaySound) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    for (bool valence : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " valence " << valence);
      auto mesh = JitteredGrid(9, 7, 0.35, seed);
      const int triangles = mesh->GetTriangleCount();
      const int nonDelaunay = NonDelaunayEdges(*mesh);
      auto boundary = [](const TriMesh& m) {
        std::set<std::pair<int, int>> b;
        for (const auto& [edge, use] : EdgeUse(m))
          if (use == 1) b.insert(edge);
        return b;
      };
      const auto boundaryBefore = boundary(*mesh);
      double area = 0;
      for (const Triangle& t : Triangles(*mesh)) area += SignedAreaXY(*mesh, t);

      ASSERT_EQ(0, Flip(*mesh, nullptr, valence));
      ASSERT_EQ(triangles, mesh->GetTriangleCount());
      double areaAfter = 0;
      for (const Triangle& t : Triangles(*mesh)) {
        EXPECT_GT(SignedAreaXY(*mesh, t), 0);
        areaAfter += SignedAreaXY(*mesh, t);
      }
      EXPECT_NEAR(area, areaAfter, 1e-9);
      for (const auto& [edge, use] : EdgeUse(*mesh)) EXPECT_LE(use, 2);
      EXPECT_EQ(boundaryBefore, boundary(*mesh));
      if (!valence) {
        EXPECT_LE(NonDelaunayEdges(*mesh), nonDelaunay);
      }
    }
  }
}

TEST(EdgeFlipInternals, QuadAndSwapKeepTheRecordsInStep) {
  auto mesh = Rhombus(true);  // (0, 1, 2), (0, 2, 3)
  std::vector<RIR::EdgeInfo> edges;
  std::vector<RIR::VertexEdgeMap> maps;
  std::vector<int> valences;
  ASSERT_EQ(0, RIR::ConstructEdgeInfo(mesh.get(), edges, &maps, true, &valences, nullptr));
  int diagonal = maps[0].at(2);
  int quad[4] = {-1, -1, -1, -1};
  RIR::detail::ConstructQuadVertices(mesh.get(), diagonal, edges, quad);
  EXPECT_EQ(1, quad[0]);
  EXPECT_EQ(2, quad[1]);
  EXPECT_EQ(3, quad[2]);
  EXPECT_EQ(0, quad[3]);
  const std::vector<std::set<int>> noForbidden;
  EXPECT_TRUE(RIR::detail::CanInsertEdge(maps, 3, 1, noForbidden));
  EXPECT_FALSE(RIR::detail::CanInsertEdge(maps, 2, 0, noForbidden));
  std::vector<std::set<int>> forbidden(4);
  forbidden[1].insert(3);
  EXPECT_FALSE(RIR::detail::CanInsertEdge(maps, 3, 1, forbidden));

  std::vector<int> counters(2, 0);
  RIR::detail::SwapOneEdge(mesh.get(), edges, maps, counters, valences, diagonal, quad);
  EXPECT_EQ((std::vector<Triangle>{{1, 2, 3}, {1, 3, 0}}), Triangles(*mesh));
  EXPECT_EQ((std::vector<int>{1, 1}), counters);
  EXPECT_EQ((std::vector<int>{2, 3, 2, 3}), valences);
  // The records equal a fresh build's, up to the order of the edge list.
  std::vector<RIR::EdgeInfo> fresh;
  std::vector<RIR::VertexEdgeMap> freshMaps;
  ASSERT_EQ(0, RIR::ConstructEdgeInfo(mesh.get(), fresh, &freshMaps, true, nullptr, nullptr));
  for (int a = 0; a < 4; ++a) {
    ASSERT_EQ(freshMaps[a].size(), maps[a].size()) << a;
    for (const auto& [b, index] : freshMaps[a]) {
      ASSERT_TRUE(maps[a].count(b)) << a << "-" << b;
      std::vector<int> x = edges[maps[a].at(b)].mFaceIds, y = fresh[index].mFaceIds;
      std::sort(x.begin(), x.end());
      std::sort(y.begin(), y.end());
      EXPECT_EQ(y, x) << a << "-" << b;
    }
  }
}

}  // namespace
