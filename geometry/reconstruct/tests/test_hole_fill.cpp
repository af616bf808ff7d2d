#include "geometry/reconstruct/HoleFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/detail/HoleFillDetail.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace mesh_fixtures;

namespace {

std::vector<std::vector<int>> Holes(const ITriMesh& mesh) {
  std::vector<std::vector<int>> holes;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, nullptr, nullptr, &holes), 0);
  return holes;
}

// Triangulates the one hole through `seed` (or the first hole) as the hole filling does.
struct OneHole {
  std::vector<int> loop;
  std::unique_ptr<TriMesh> patch = std::make_unique<TriMesh>();
  int result = 0;
};

OneHole Triangulate(const ITriMesh& mesh, int holeIndex = 0) {
  OneHole out;
  TriMeshInfo info;
  std::vector<std::vector<int>> holes;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(&mesh, &info, nullptr, &holes), 0);
  out.loop = holes.at(holeIndex);
  CrossEdgeTable table;
  FillMeshHoleInternal::SeedCrossEdges(&mesh, holes, table);
  out.result = FillMeshHoleInternal::TrianglateOneHole(out.loop, Coords(mesh),
                                                       ComputeMeshArea(&mesh), info, table,
                                                       *out.patch);
  return out;
}

// Every directed edge at most once: no edge has a third triangle and neighbours agree in
// winding (the grid's cut-out vertices keep IsTriMeshManifold from answering this).
bool ConsistentlyOriented(const ITriMesh& mesh) {
  std::set<std::pair<int, int>> sides;
  std::vector<int> c = Corners(mesh);
  for (size_t t = 0; t < c.size(); t += 3)
    for (int k = 0; k < 3; ++k)
      if (!sides.insert({c[t + k], c[t + (k + 1) % 3]}).second) return false;
  return true;
}

double DoubledArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  return (c - b).CrossProduct(a - c).Length();
}

}  // namespace

TEST(HoleFillComputeMeshArea, UnitRightTriangle) {
  TriMesh mesh;
  mesh.InsertVertex(Vector3(0, 0, 0));
  mesh.InsertVertex(Vector3(1, 0, 0));
  mesh.InsertVertex(Vector3(0, 1, 0));
  EXPECT_EQ(ComputeMeshArea(&mesh), 0.0);
  mesh.InsertTriangle(0, 1, 2);
  EXPECT_DOUBLE_EQ(ComputeMeshArea(&mesh), 0.5);
}

TEST(HoleFillTrianglateOneHole, SmallLoops) {
  // One triangle missing from a closed mesh: the loop's own triangle.
  auto sphere = MakeIcosphere(1);
  auto open = std::make_unique<TriMesh>();
  for (const Vector3& p : Coords(*sphere)) open->InsertVertex(p);
  std::vector<int> c = Corners(*sphere);
  for (size_t t = 1; t < c.size() / 3; ++t) open->InsertTriangle(c[t * 3], c[t * 3 + 1], c[t * 3 + 2]);
  OneHole three = Triangulate(*open);
  ASSERT_EQ(three.result, 0);
  ASSERT_EQ(three.patch->GetVertexCount(), 3);
  ASSERT_EQ(three.patch->GetTriangleCount(), 1);
  EXPECT_EQ(Corners(*three.patch), (std::vector<int>{0, 1, 2}));

  // The square hole of a flat grid: both diagonals weigh the same, the first one wins.
  auto grid = MakeGrid(3, 3, 1.0, [](int i, int j) { return i == 1 && j == 1; });
  OneHole square = Triangulate(*grid, 1);
  ASSERT_EQ(square.result, 0);
  ASSERT_EQ(square.loop.size(), 4u);
  EXPECT_EQ(Corners(*square.patch), (std::vector<int>{0, 1, 3, 1, 2, 3}));
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(square.patch->GetVertexCoord(p).x, grid->GetVertexCoord(square.loop[p]).x);
}

// A 2 x 1 hole has three collinear vertices on each long side; a triangulation without
// degenerate triangles exists and must be chosen.
TEST(HoleFillTrianglateOneHole, AvoidsCollinearTriangles) {
  auto grid = MakeGrid(4, 3, 1.0, [](int i, int j) { return j == 1 && (i == 1 || i == 2); });
  OneHole hole = Triangulate(*grid, 1);
  ASSERT_EQ(hole.result, 0);
  ASSERT_EQ(hole.loop.size(), 6u);
  ASSERT_EQ(hole.patch->GetTriangleCount(), 4);
  std::vector<int> c = Corners(*hole.patch);
  for (int t = 0; t < 4; ++t) {
    EXPECT_GT(DoubledArea(hole.patch->GetVertexCoord(c[t * 3]), hole.patch->GetVertexCoord(c[t * 3 + 1]),
                          hole.patch->GetVertexCoord(c[t * 3 + 2])),
              1e-9)
        << t;
  }
}

// For loops of up to 10 vertices on a gentle saddle, where no penalty applies, the chosen
// patch weighs exactly the least of all triangulations (enumerated one by one).
TEST(HoleFillTrianglateOneHole, MatchesExhaustiveMinimumOnSaddles) {
  for (int n = 3; n <= 10; ++n) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<Vector3> coords(n);
      std::vector<int> loop(n);
      for (int i = 0; i < n; ++i) {
        // Uneven angles and radii so that ties are rare; ids spread so tie-breaks differ.
        double a = 2 * RIR_PI * (i + 0.3 * std::sin(i * 1.7 + variant)) / n;
        double r = 1.0 + 0.2 * std::cos(i * 2.3 + variant);
        double x = r * std::cos(a), y = r * std::sin(a);
        coords[i] = Vector3(x, y, 0.15 * (x * x - y * y));
        loop[i] = (i * 37 + variant * 11) % n;
      }
      std::vector<Vector3> byId(n);
      for (int i = 0; i < n; ++i) byId[loop[i]] = coords[i];
      TriMeshInfo noEdges;
      CrossEdgeTable table;
      table.entries.resize(n);
      for (int i = 0; i < n; ++i) {  // no triangles across the loop edges: no fold test there
        CrossEdgeInfo& e = table.entries[std::min(loop[i], loop[(i + 1) % n])][std::max(loop[i], loop[(i + 1) % n])];
        e.normal = Vector3(100, 100, 100);
      }
      TriMesh patch;
      ASSERT_EQ(FillMeshHoleInternal::TrianglateOneHole(loop, byId, 1.0, noEdges, table, patch), 0);
      ASSERT_EQ(patch.GetTriangleCount(), n - 2);

      auto weight = [&](int i, int j, int k) {
        return DoubledArea(coords[i], coords[j], coords[k]) + (loop[j] % 101) * REAL_TOL;
      };
      double chosen = 0;
      std::vector<int> c = Corners(patch);
      for (int t = 0; t < n - 2; ++t) chosen += weight(c[t * 3], c[t * 3 + 1], c[t * 3 + 2]);
      // Every triangulation of the span (i, k): one triangle (i, j, k) and the spans beside it.
      std::function<std::vector<double>(int, int)> all = [&](int i, int k) -> std::vector<double> {
        if (k - i < 2) return {0.0};
        std::vector<double> out;
        for (int j = i + 1; j < k; ++j)
          for (double l : all(i, j))
            for (double r : all(j, k)) out.push_back(l + r + weight(i, j, k));
        return out;
      };
      std::vector<double> totals = all(0, n - 1);
      double least = *std::min_element(totals.begin(), totals.end());
      EXPECT_NEAR(chosen, least, 1e-12 * least) << "n=" << n << " variant=" << variant;
    }
  }
}

TEST(HoleFillTrianglateOneHole, LongLoopGivesAManifoldDisc) {
  // A 50 x 50 block cut out of a gently curved 60 x 60 grid: a loop of 200 vertices.
  auto grid = MakeGrid(60, 60, 1.0, [](int i, int j) { return i >= 5 && i < 55 && j >= 5 && j < 55; });
  for (int v = 0; v < grid->GetVertexCount(); ++v) {
    Vector3 p = grid->GetVertexCoord(v);
    grid->SetVertexCoord(v, Vector3(p.x, p.y, 0.002 * (p.x - 30) * (p.x - 30) - 0.001 * (p.y - 30) * (p.y - 30)));
  }
  OneHole hole = Triangulate(*grid, 1);
  ASSERT_EQ(hole.result, 0);
  const int n = static_cast<int>(hole.loop.size());
  ASSERT_EQ(n, 200);
  ASSERT_EQ(hole.patch->GetTriangleCount(), n - 2);
  std::map<std::pair<int, int>, int> uses;
  std::vector<int> c = Corners(*hole.patch);
  for (int t = 0; t < n - 2; ++t)
    for (int k = 0; k < 3; ++k) {
      int a = c[t * 3 + k], b = c[t * 3 + (k + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  for (const auto& e : uses) {
    bool loopEdge = e.first.second - e.first.first == 1 || (e.first.first == 0 && e.first.second == n - 1);
    EXPECT_EQ(e.second, loopEdge ? 1 : 2) << e.first.first << "-" << e.first.second;
  }
  EXPECT_EQ(uses.size(), static_cast<size_t>(n + n - 3));

  ASSERT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), &hole.loop, FILL_HOLE_FLAT, nullptr, nullptr), 0);
  EXPECT_TRUE(ConsistentlyOriented(*grid));
  EXPECT_EQ(Holes(*grid).size(), 1u);  // the outer rim only
}

TEST(HoleFillFillHoles, RejectsBadArgumentsBeforeTheHoleSearch) {
  auto grid = MakeGrid(3, 3, 1.0, [](int i, int j) { return i == 1 && j == 1; });
  // An edge with three triangles: a hole search here would fail with its own line.
  grid->InsertTriangle(0, 1, 5);
  grid->InsertTriangle(0, 1, 9);
  std::vector<double> fields(16, 1.0), out;
  std::vector<int> badLow = {-1}, badHigh = {16};
  struct Case {
    const std::vector<int>* seeds;
    int method;
    const std::vector<double>* fields;
    std::vector<double>* out;
    const char* line;
  } cases[] = {
      {nullptr, 4, nullptr, nullptr, "FillMeshHole::FillHoles: invalid method 4"},
      {nullptr, -1, nullptr, nullptr, "FillMeshHole::FillHoles: invalid method -1"},
      {nullptr, 3, &fields, nullptr, "FillMeshHole::FillHoles: invalid vertex field"},
      {nullptr, 3, nullptr, &out, "FillMeshHole::FillHoles: invalid vertex field"},
      {&badLow, 3, nullptr, nullptr, "FillMeshHole::FillHoles: invalid boundary seed -1"},
      {&badHigh, 3, nullptr, nullptr, "FillMeshHole::FillHoles: invalid boundary seed 16"},
  };
  const int triangles = grid->GetTriangleCount();
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), c.seeds, static_cast<FillMeshHoleType>(c.method),
                                              c.fields, c.out),
              -2)
        << c.line;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("FindHoles"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(grid->GetTriangleCount(), triangles);
  LogCapture log;
  EXPECT_EQ(FillMeshHoleInternal::FillHoles(nullptr, nullptr, FILL_HOLE_FLAT, nullptr, nullptr), -2);
  EXPECT_NE(log.Text().find("FillMeshHole::FillHoles: input triMesh is NULL"), std::string::npos);
  EXPECT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), nullptr, FILL_HOLE_FLAT, nullptr, nullptr), -2);
  EXPECT_NE(log.Text().find("FillHoles: FindHoles failed -2"), std::string::npos);
}

TEST(HoleFillFillHoles, FillsTheSeededHolesFlat) {
  // Three inner holes (1 cell, 2 cells, an L of 3 cells) in a 9 x 9 grid.
  auto skip = [](int i, int j) {
    return (i == 2 && j == 2) || (j == 6 && (i == 1 || i == 2)) ||
           (i == 6 && (j == 5 || j == 6)) || (i == 7 && j == 6);
  };
  auto grid = MakeGrid(9, 9, 1.0, skip);
  std::vector<std::vector<int>> holes = Holes(*grid);
  ASSERT_EQ(holes.size(), 4u);  // the rim first (it holds vertex 0), then the inner holes
  const int vertices = grid->GetVertexCount();
  const int triangles = grid->GetTriangleCount();

  // No seed on a hole: untouched, normals not computed.
  std::vector<int> interior = {11};
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), &interior, FILL_HOLE_FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(grid->GetTriangleCount(), triangles);
  EXPECT_FALSE(grid->HasTriangleNormal());

  // One seed selects one hole; it gets n - 2 triangles and no vertex.
  std::vector<int> oneSeed = {holes[2].back()};
  std::vector<double> fields(vertices * 2, 0.5), out = {7, 7};
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), &oneSeed, FILL_HOLE_FLAT, &fields, &out), 0);
  EXPECT_EQ(grid->GetTriangleCount(), triangles + static_cast<int>(holes[2].size()) - 2);
  EXPECT_EQ(grid->GetVertexCount(), vertices);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(grid->HasTriangleNormal());
  EXPECT_EQ(Holes(*grid).size(), 3u);

  // One seed per remaining inner hole (too small to refine, so flat under method 0 too): only
  // the rim stays.
  std::vector<int> seeds = {holes[1][0], holes[3][2]};
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), &seeds, FILL_HOLE_REFINE, nullptr, nullptr), 0);
  std::vector<std::vector<int>> left = Holes(*grid);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], holes[0]);
  EXPECT_EQ(grid->GetTriangleCount(), 2 * 81);
  EXPECT_EQ(grid->GetVertexCount(), vertices);
  EXPECT_TRUE(ComputeMeshTopology::IsTriMeshManifold(grid.get(), nullptr));
  EXPECT_TRUE(ConsistentlyOriented(*grid));

  // A closed mesh has no hole: untouched.
  auto sphere = MakeIcosphere(1);
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(sphere.get(), nullptr, FILL_HOLE_FLAT, nullptr, nullptr), 0);
  EXPECT_FALSE(sphere->HasTriangleNormal());
  EXPECT_EQ(sphere->GetTriangleCount(), 80);
}

// A quad hole whose two diagonals are both edges with two triangles already: every closing
// would give one of them a third. Holes met before it stay filled.
TEST(HoleFillFillHoles, NonManifoldClosingFails) {
  TriMesh mesh;
  // First component (lower ids, so its hole comes first): a pyramid without its base.
  for (const Vector3& p : {Vector3(10, 0, 0), Vector3(11, 0, 0), Vector3(10.5, 1, 0), Vector3(10.5, 0.4, 1)})
    mesh.InsertVertex(p);
  mesh.InsertTriangle(0, 3, 1);
  mesh.InsertTriangle(1, 3, 2);
  mesh.InsertTriangle(2, 3, 0);
  // Second: a square pyramid a b c d / e, and both diagonals doubled by flat tents.
  const int a = mesh.InsertVertex(Vector3(0, 0, 0));
  const int b = mesh.InsertVertex(Vector3(1, 0, 0));
  const int c = mesh.InsertVertex(Vector3(1, 1, 0));
  const int d = mesh.InsertVertex(Vector3(0, 1, 0));
  const int e = mesh.InsertVertex(Vector3(0.5, 0.5, 1));
  const int f = mesh.InsertVertex(Vector3(0.5, 0.5, -1));
  const int g = mesh.InsertVertex(Vector3(0.5, 0.5, -2));
  mesh.InsertTriangle(a, e, b);
  mesh.InsertTriangle(b, e, c);
  mesh.InsertTriangle(c, e, d);
  mesh.InsertTriangle(d, e, a);
  mesh.InsertTriangle(a, c, f);
  mesh.InsertTriangle(c, a, f);
  mesh.InsertTriangle(b, d, g);
  mesh.InsertTriangle(d, b, g);
  ASSERT_EQ(Holes(mesh).size(), 2u);
  LogCapture log;
  EXPECT_EQ(FillMeshHoleInternal::FillHoles(&mesh, nullptr, FILL_HOLE_FLAT, nullptr, nullptr), -3);
  const std::string text = log.Text();
  const size_t first = text.find("FillHole: there is non-manifold structure in the result triMesh");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("FillHoles: TrianglateOneHole failed -3", first), std::string::npos) << text;
  EXPECT_EQ(mesh.GetTriangleCount(), 12);  // the first hole's triangle only
  EXPECT_FALSE(mesh.HasTriangleNormal());
}

TEST(HoleFillFillHoles, ZeroAreaMeshAndNonFinitePositions) {
  // Every vertex on one line: the mesh has no area, yet its holes are filled.
  auto flat = MakeGrid(3, 3, 1.0, [](int i, int j) { return i == 1 && j == 1; });
  for (int v = 0; v < flat->GetVertexCount(); ++v) {
    Vector3 p = flat->GetVertexCoord(v);
    flat->SetVertexCoord(v, Vector3(p.x + 4 * p.y, 0, 0));
  }
  const int triangles = flat->GetTriangleCount();
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(flat.get(), nullptr, FILL_HOLE_FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(flat->GetTriangleCount(), triangles + 2 + 10);

  // A position that is not a number leaves no candidate to weigh.
  auto grid = MakeGrid(3, 3, 1.0, [](int i, int j) { return i == 1 && j == 1; });
  grid->SetVertexCoord(5, Vector3(std::numeric_limits<double>::quiet_NaN(), 1, 0));
  OneHole hole;
  {
    LogCapture log;
    hole = Triangulate(*grid, 1);
    EXPECT_NE(log.Text().find("FillHole: invalid boundary coordinates"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(hole.result, -3);
  EXPECT_EQ(hole.patch->GetVertexCount(), 0);
  EXPECT_EQ(hole.patch->GetTriangleCount(), 0);
}

// Diagonals taken from the span table give the same patch, and leave the same table for
// later holes, as diagonals written to and read from the table. Zig-zag rims make the fold
// penalties matter; 250 vertices reach the thinned rows.
TEST(HoleFillTrianglateOneHole, SpanDiagonalsMatchTableDiagonals) {
  for (int n : {12, 40, 120, 250}) {
    auto mesh = MakeRingAroundHole(n, 3, [n](double x, double y) {
      const double a = std::atan2(y, x);
      return 0.4 * std::sin(a * (n / 2)) + 0.3 * std::cos(3 * a) + 0.1 * x * y;
    });
    TriMeshInfo info;
    std::vector<std::vector<int>> holes;
    ASSERT_EQ(ComputeMeshTopology::FindTriMeshHoles(mesh.get(), &info, nullptr, &holes), 0);
    const std::vector<int>& loop = holes.at(0);
    ASSERT_EQ(static_cast<int>(loop.size()), n);
    const std::vector<Vector3> coords = Coords(*mesh);
    CrossEdgeTable plain, spans;
    FillMeshHoleInternal::SeedCrossEdges(mesh.get(), holes, plain);
    // As if every vertex lay on a later hole too: every fold-row diagonal must be kept.
    plain.sharedVertex.assign(mesh->GetVertexCount(), 1);
    spans = plain;
    TriMesh plainPatch, spanPatch;
    const double area = ComputeMeshArea(mesh.get());
    ASSERT_EQ(detail::TrianglateOneHole(loop, coords, area, info, plain, plainPatch, true), 0);
    ASSERT_EQ(detail::TrianglateOneHole(loop, coords, area, info, spans, spanPatch, false), 0);
    EXPECT_EQ(Corners(spanPatch), Corners(plainPatch)) << n;
    ASSERT_EQ(spans.entries.size(), plain.entries.size());
    for (size_t v = 0; v < plain.entries.size(); ++v) {
      ASSERT_EQ(spans.entries[v].size(), plain.entries[v].size()) << n << " " << v;
      for (const auto& [key, entry] : plain.entries[v]) {
        const CrossEdgeInfo& other = spans.entries[v].at(key);
        EXPECT_EQ(other.oppositeVertex, entry.oppositeVertex);
        EXPECT_EQ(other.normal.x, entry.normal.x) << n << " " << v << "-" << key;
        EXPECT_EQ(other.normal.y, entry.normal.y);
        EXPECT_EQ(other.normal.z, entry.normal.z);
      }
    }
  }
}

TEST(HoleFillInterpolateVertexField, HarmonicValuesAtTheNewVertices) {
  // Patch: loop 0, 1, 2 around free vertex 3, which gets the mean of 0, 3 and 6.
  TriMesh patch;
  for (const Vector3& p : {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0.3, 0.3, 0)})
    patch.InsertVertex(p);
  patch.InsertTriangle(0, 1, 3);
  patch.InsertTriangle(1, 2, 3);
  patch.InsertTriangle(2, 0, 3);
  // Values are read at the loop's mesh ids (7, 5, 9), not at patch ids.
  std::vector<double> fields(10, -100.0);
  fields[7] = 0, fields[5] = 3, fields[9] = 6;
  std::vector<double> out = {42};
  ASSERT_EQ(FillMeshHoleInternal::InterpolateVertexField(patch, 3, {7, 5, 9}, fields, 1, out), 0);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 42);
  EXPECT_NEAR(out[1], 3.0, 1e-12);

  // No new vertex: nothing written.
  TriMesh flat;
  for (int k = 0; k < 3; ++k) flat.InsertVertex(Vector3(k, k * k, 0));
  flat.InsertTriangle(0, 1, 2);
  out.clear();
  ASSERT_EQ(FillMeshHoleInternal::InterpolateVertexField(flat, 3, {0, 1, 2}, fields, 1, out), 0);
  EXPECT_TRUE(out.empty());

  // dim 3, two free vertices on a square loop: vertex by vertex, component by component.
  TriMesh square;
  for (const Vector3& p : {Vector3(0, 0, 0), Vector3(3, 0, 0), Vector3(3, 1, 0), Vector3(0, 1, 0),
                           Vector3(1, 0.5, 0), Vector3(2, 0.5, 0)})
    square.InsertVertex(p);
  for (auto t : {std::array<int, 3>{0, 1, 4}, {1, 5, 4}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {3, 0, 4}})
    square.InsertTriangle(t[0], t[1], t[2]);
  // Component c of loop vertex p is 10 c + p; with a symmetric layout the free values are
  // the solution of x4 = (v0 + v1 + v3 + x5) / 4, x5 = (v1 + v2 + v3 + x4) / 4.
  std::vector<double> values(12);
  for (int p = 0; p < 4; ++p)
    for (int c = 0; c < 3; ++c) values[p * 3 + c] = 10 * c + p;
  out.clear();
  ASSERT_EQ(FillMeshHoleInternal::InterpolateVertexField(square, 4, {0, 1, 2, 3}, values, 3, out), 0);
  ASSERT_EQ(out.size(), 6u);
  for (int c = 0; c < 3; ++c) {
    const double s4 = 30 * c + 4, s5 = 30 * c + 6;  // sums of the fixed neighbours
    const double x4 = (4 * s4 + s5) / 15, x5 = (4 * s5 + s4) / 15;
    EXPECT_NEAR(out[c], x4, 1e-12);
    EXPECT_NEAR(out[3 + c], x5, 1e-12);
  }

  // A free vertex no triangle uses; and a patch smaller than its loop.
  patch.InsertVertex(Vector3(5, 5, 5));
  LogCapture log;
  out.clear();
  EXPECT_EQ(FillMeshHoleInternal::InterpolateVertexField(patch, 3, {7, 5, 9}, fields, 1, out), -3);
  EXPECT_NE(log.Text().find("InterpolateVertexField: vertex degree is zero"), std::string::npos);
  EXPECT_EQ(out.size(), 2u);  // keeps its grown length
  EXPECT_EQ(FillMeshHoleInternal::InterpolateVertexField(flat, 4, {0, 1, 2, 3}, fields, 1, out), -3);
  EXPECT_NE(log.Text().find("InterpolateVertexField: holeVertexCount > vertexCount, holeVertexCount=4 vertexCount=3"),
            std::string::npos);
}

namespace {

// A 30 x 30 grid of unit cells, z = bump(x, y), with a 10 x 10 hole (40 boundary edges).
std::unique_ptr<TriMesh> GridWithSquareHole(const std::function<double(double, double)>& bump) {
  auto grid = MakeGrid(30, 30, 1.0, [](int i, int j) { return i >= 10 && i < 20 && j >= 10 && j < 20; });
  for (int v = 0; v < grid->GetVertexCount(); ++v) {
    const Vector3 p = grid->GetVertexCoord(v);
    grid->SetVertexCoord(v, Vector3(p.x, p.y, bump(p.x, p.y)));
  }
  return grid;
}

int SeedOfSquareHole() { return 10 * 31 + 10; }

}  // namespace

TEST(HoleFillFillHoles, RefinedFillReachesHalfTheDensity) {
  auto grid = GridWithSquareHole([](double, double) { return 0.0; });
  const int vertices = grid->GetVertexCount(), triangles = grid->GetTriangleCount();
  std::vector<double> fields;
  for (int v = 0; v < vertices; ++v) {
    const Vector3 p = grid->GetVertexCoord(v);
    fields.insert(fields.end(), {p.x, p.y, p.x + 2 * p.y});
  }
  std::vector<double> out = {1, 2};
  std::vector<int> seeds = {SeedOfSquareHole()};
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(grid.get(), &seeds, FILL_HOLE_REFINE, &fields, &out), 0);
  const int added = grid->GetVertexCount() - vertices;
  // Mesh density V / A = 961 / 800 per unit; the 100-unit hole aims at half of it.
  EXPECT_GT(added, 30);
  EXPECT_LT(added, 80);
  EXPECT_LE(added, 5 * 38);
  EXPECT_EQ(Holes(*grid).size(), 1u);  // the rim only
  EXPECT_TRUE(ConsistentlyOriented(*grid));
  EXPECT_EQ(grid->GetTriangleCount() - triangles, 38 + 2 * added);  // closed disc: 2 per vertex
  // The fields: 3 values per new vertex in id order, near the linear field they extend.
  ASSERT_EQ(out.size(), 3u * added);
  for (int s = 0; s < added; ++s) {
    const Vector3 p = grid->GetVertexCoord(vertices + s);
    EXPECT_EQ(p.z, 0.0);
    EXPECT_TRUE(p.x > 10 && p.x < 20 && p.y > 10 && p.y < 20);
    EXPECT_NEAR(out[3 * s], p.x, 1.0);
    EXPECT_NEAR(out[3 * s + 1], p.y, 1.0);
    EXPECT_NEAR(out[3 * s + 2], p.x + 2 * p.y, 2.0);
  }
}

TEST(HoleFillFillHoles, HoleTooSmallToSampleIsFilledFlat) {
  // A 2 x 1 cell hole: 2 * V / A * 0.5 is about 1.2 samples.
  auto skip = [](int i, int j) { return (i == 4 || i == 5) && j == 4; };
  auto refined = MakeGrid(9, 9, 1.0, skip), flat = MakeGrid(9, 9, 1.0, skip);
  std::vector<int> seeds = {4 * 10 + 4};
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(refined.get(), &seeds, FILL_HOLE_REFINE_SMOOTH, nullptr, nullptr), 0);
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(flat.get(), &seeds, FILL_HOLE_FLAT, nullptr, nullptr), 0);
  EXPECT_EQ(Corners(*refined), Corners(*flat));
  EXPECT_EQ(refined->GetVertexCount(), flat->GetVertexCount());
}

TEST(HoleFillFillHoles, SmoothingSkipsHolesBelowAHundredthOfThePerimeter) {
  // 24 holes of 5 x 5 cells (perimeter about 20 each) and one 1 x 1 hole (perimeter about 4,
  // under 1 % of the sum) in a bumpy grid; isolated extra vertices raise V / A so that the small hole is
  // refined too.
  auto isBig = [](int i, int j) {
    if (i < 2 || j < 2) return false;  // keep the holes' rings off the rim
    const int bi = (i - 2) / 7, bj = (j - 2) / 7;
    return (i - 2) % 7 < 5 && (j - 2) % 7 < 5 && bi < 3 && bj < 8;
  };
  auto isSmall = [](int i, int j) { return i == 58 && j == 58; };
  auto build = [&] {
    auto grid = MakeGrid(62, 62, 1.0, [&](int i, int j) { return isBig(i, j) || isSmall(i, j); });
    for (int v = 0; v < grid->GetVertexCount(); ++v) {
      const Vector3 p = grid->GetVertexCoord(v);
      grid->SetVertexCoord(v, Vector3(p.x, p.y, 0.5 * std::sin(0.7 * p.x) * std::cos(0.5 * p.y)));
    }
    for (int k = 0; k < 20000; ++k) grid->InsertVertex(Vector3(-50, -50, 0));
    return grid;
  };
  auto grid = build();
  std::vector<std::vector<int>> holes = Holes(*grid);
  ASSERT_EQ(holes.size(), 26u);
  std::vector<int> seeds;
  for (const auto& hole : holes)
    if (hole.size() < 100) seeds.push_back(hole[0]);  // every hole but the rim
  const std::vector<Vector3> before = Coords(*grid);
  for (FillMeshHoleType method : {FILL_HOLE_REFINE, FILL_HOLE_REFINE_SMOOTH, FILL_HOLE_REFINE_SMOOTH_STRONG}) {
    auto mesh = build();
    ASSERT_EQ(FillMeshHoleInternal::FillHoles(mesh.get(), &seeds, method, nullptr, nullptr), 0);
    EXPECT_EQ(Holes(*mesh).size(), 1u);
    bool smallRefined = false;  // the small hole got a vertex of its own
    for (int v = static_cast<int>(before.size()); v < mesh->GetVertexCount(); ++v) {
      const Vector3 p = mesh->GetVertexCoord(v);
      smallRefined = smallRefined || (p.x > 58 && p.x < 59 && p.y > 58 && p.y < 59);
    }
    EXPECT_TRUE(smallRefined);
    for (const auto& hole : holes) {
      if (hole.size() >= 100) continue;
      double moved = 0;
      for (int v : hole) moved = std::max(moved, mesh->GetVertexCoord(v).Distance(before[v]));
      const bool smoothed = method != FILL_HOLE_REFINE && hole.size() > 4;
      if (smoothed) {
        EXPECT_GT(moved, 1e-6) << method << " hole of " << hole.size();
      } else {
        EXPECT_EQ(moved, 0.0) << method << " hole of " << hole.size();
      }
    }
  }
}

TEST(HoleFillFillHoles, SampleCountStaysDefinedForDegenerateAreas) {
  // Zero area: every vertex on one line. The holes get the flat patch.
  auto line = MakeGrid(6, 6, 1.0, [](int i, int j) { return i == 2 && j == 2; });
  for (int v = 0; v < line->GetVertexCount(); ++v) line->SetVertexCoord(v, Vector3(v, 0, 0));
  std::vector<int> seeds = {2 * 7 + 2};
  const int vertices = line->GetVertexCount(), triangles = line->GetTriangleCount();
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(line.get(), &seeds, FILL_HOLE_REFINE, nullptr, nullptr), 0);
  EXPECT_EQ(line->GetVertexCount(), vertices);
  EXPECT_EQ(line->GetTriangleCount(), triangles + 2);

  // A 1000-unit square hole framed by a sliver ring: a * V / A is far beyond an int, so the
  // count is clamped to 5 per patch triangle.
  TriMesh ring;
  const double s = 1000, e = 1e-9;
  for (const Vector3& p : {Vector3(0, 0, 0), Vector3(s, 0, 0), Vector3(s, s, 0), Vector3(0, s, 0),
                           Vector3(-e, -e, 0), Vector3(s + e, -e, 0), Vector3(s + e, s + e, 0), Vector3(-e, s + e, 0)})
    ring.InsertVertex(p);
  for (int k = 0; k < 4; ++k) {
    const int a = k, b = (k + 1) % 4;
    ring.InsertTriangle(a + 4, b + 4, b);
    ring.InsertTriangle(a + 4, b, a);
  }
  ASSERT_GT(ComputeMeshArea(&ring), 1e-15);
  std::vector<int> inner = {0};
  ASSERT_EQ(FillMeshHoleInternal::FillHoles(&ring, &inner, FILL_HOLE_REFINE, nullptr, nullptr), 0);
  EXPECT_GT(ring.GetVertexCount(), 8);
  EXPECT_LE(ring.GetVertexCount(), 8 + 5 * 2);
  EXPECT_EQ(Holes(ring).size(), 1u);
}
