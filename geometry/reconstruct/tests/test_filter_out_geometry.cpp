/*
 * Tests ComputeMeshGeometry::FilterOutGeometry, which moves selected interior vertices by solving
 * a joint least-squares system. Mean rows pull each vertex to the average of its neighbours, and
 * position rows scaled by c = 1 - weight hold it to where it was. The tests check that a planar
 * grid keeps its positions, that weight 1 solves the mean exactly, and that a single vertex
 * follows the blend formula. They compare dent repair on a sphere for both filter types. On
 * rejected input the mesh must be byte-identical, an empty selection must return success
 * untouched, and success must recompute normals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "geometry/testsupport/LogCapture.h"

using namespace RIR;
using namespace mesh_fixtures;
using RIR::testsupport::LogCapture;

namespace {

using Filter = ComputeMeshGeometry;

// Vertices (i, j) of an nx x ny grid with lo <= i, j <= hi.
std::vector<int> GridBlock(int nx, int lo, int hi) {
  // Ids use j * (nx + 1) + i over a square lo..hi in both directions; GridBlock(10, 3, 7) gives 25
  // vertices that stay clear of the boundary.
  std::vector<int> ids;
  for (int j = lo; j <= hi; ++j)
    for (int i = lo; i <= hi; ++i) ids.push_back(j * (nx + 1) + i);
  return ids;
}

// Mean of the distinct vertices sharing a triangle with v; the set drops the duplicate that each
// interior edge would add. Callers pass only vertices that have neighbours, because an empty set
// would divide by zero.
Vector3 NeighbourMean(const ITriMesh& mesh, int v) {
  std::set<int> n;
  int ids[3];
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    mesh.GetTriangleVertexIds(t, ids);
    for (int c = 0; c < 3; ++c) {
      if (ids[c] != v) continue;
      n.insert(ids[(c + 1) % 3]);
      n.insert(ids[(c + 2) % 3]);
    }
  }
  Vector3 sum(0, 0, 0);
  for (int u : n) sum += mesh.GetVertexCoord(u);
  return sum / static_cast<double>(n.size());
}

TEST(FilterOutGeometry, RegularPlanarGridKeepsItsPositions) {
  for (auto type : {Filter::FilterOutFlat, Filter::FilterOutSmooth}) {
    // Weight 0 gives c = 1 and 1.0 gives no position rows. On a regular planar grid every interior
    // vertex already equals its neighbour mean, so every row is satisfied and nothing may move.
    for (double weight : {1.0, 0.9, 0.0}) {
      auto mesh = MakeGrid(10, 10);
      const std::vector<Vector3> before = Coords(*mesh);
      ASSERT_EQ(Filter::FilterOutGeometry(mesh.get(), GridBlock(10, 3, 7), type, weight), 0);
      const std::vector<Vector3> after = Coords(*mesh);
      for (size_t v = 0; v < before.size(); ++v) {
        EXPECT_LT(before[v].Distance(after[v]), 1e-9) << "type " << type << " w " << weight;
      }
    }
  }
}

TEST(FilterOutGeometry, FlatWeightOneSolvesTheMeanExactly) {
  auto mesh = MakeGrid(8, 8);
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    Vector3 p = mesh->GetVertexCoord(v);
    // Varying heights make the mean rows actually move vertices.
    mesh->SetVertexCoord(v, Vector3(p.x, p.y, std::sin(p.x) * std::cos(0.7 * p.y)));
  }
  const std::vector<int> ids = GridBlock(8, 2, 6);
  ASSERT_EQ(Filter::FilterOutGeometry(mesh.get(), ids, Filter::FilterOutFlat, 1.0), 0);
  for (int v : ids) {
    // Neighbours include other moved vertices, so this holds only if the whole selection is solved
    // jointly rather than vertex by vertex.
    EXPECT_LT(mesh->GetVertexCoord(v).Distance(NeighbourMean(*mesh, v)), 1e-12);
  }
}

// One selected vertex: rows x - mean = 0 and c x = c p give x = (mean + c^2 p) / (1 + c^2).
TEST(FilterOutGeometry, FlatPositionRowsPullByTheirWeight) {
  for (double weight : {0.9, 0.0}) {
    auto mesh = MakeGrid(4, 4);
    // Vertex (2, 2) has id 12; its neighbours are flat, so the mean has z = 0. For weight 0.9, c^2
    // = 0.01 and the new z is 0.01 / 1.01, about 0.0099; for weight 0 it is 0.5.
    const int v = 2 * 5 + 2;
    const Vector3 old(2, 2, 1.0);
    mesh->SetVertexCoord(v, old);
    const Vector3 mean = NeighbourMean(*mesh, v);
    ASSERT_EQ(Filter::FilterOutGeometry(mesh.get(), {v}, Filter::FilterOutFlat, weight), 0);
    const double c = 1.0 - weight;
    const Vector3 want = (mean + old * (c * c)) / (1 + c * c);
    EXPECT_LT(mesh->GetVertexCoord(v).Distance(want), 1e-12) << weight;
  }
}

TEST(FilterOutGeometry, SmoothFilterRestoresADentOnASphere) {
  double error[2];
  for (auto type : {Filter::FilterOutFlat, Filter::FilterOutSmooth}) {
    auto mesh = MakeIcosphere(4);
    std::vector<int> ids;
    for (int v = 0; v < mesh->GetVertexCount(); ++v) {
      const Vector3 p = mesh->GetVertexCoord(v);
      // The cap above z = 0.9 is pushed 15% inward; the error is measured as the distance from
      // length 1.
      if (p.z > 0.9) {
        ids.push_back(v);
        mesh->SetVertexCoord(v, p * 0.85);
      }
    }
    ASSERT_GT(ids.size(), 20u);
    ASSERT_EQ(Filter::FilterOutGeometry(mesh.get(), ids, type, 1.0), 0);
    double worst = 0;
    for (int v : ids) worst = std::max(worst, std::fabs(mesh->GetVertexCoord(v).Length() - 1.0));
    // Indexing by type relies on FilterOutFlat and FilterOutSmooth being 0 and 1.
    error[type] = worst;
  }
  // The membrane flattens the cap; the ring rows keep its curvature.
  EXPECT_LT(error[Filter::FilterOutSmooth], 0.05) << error[Filter::FilterOutFlat];
  // Smooth must be accurate in absolute terms and must also at least halve the flat filter's worst
  // error.
  EXPECT_LT(error[Filter::FilterOutSmooth], 0.5 * error[Filter::FilterOutFlat]);
}

TEST(FilterOutGeometry, RejectsBadInputWithItsLineAndLeavesTheMeshAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Grid 6 x 6: vertex 8 = (1, 1) is interior but touches the boundary ring.
  struct Case {
    std::vector<int> ids;
    int type;
    double weight;
    const char* line;
  } cases[] = {
      {{0}, Filter::FilterOutFlat, 1.0, "FilterOutFlat: select vertex 0 is on mesh boundary"},
      {{0}, Filter::FilterOutSmooth, 1.0, "is on mesh boundary"},
      {{8}, Filter::FilterOutSmooth, 1.0, "FilterOutSmooth: BOUNDARYTYPE vertex 0 is on mesh boundary"},
      {{17}, Filter::FilterOutFlat, nan, "invalid filterWeight nan"},
      {{17}, Filter::FilterOutFlat, -0.1, "invalid filterWeight -0.1"},
      {{17}, Filter::FilterOutSmooth, 1.1, "invalid filterWeight 1.1"},
      {{17}, 2, 1.0, "ComputeMeshGeometry::FilterOutGeometry invalid filterType 2"},
  };
  // In the 6 x 6 grid, 7 ids per row: 8 is (1, 1), next to the boundary ring, and 17 is (3, 2),
  // clear of it; the weight must lie in [0, 1] and not be NaN.
  for (const Case& c : cases) {
    auto mesh = MakeGrid(6, 6);
    mesh->UpdateNormal();
    const std::vector<Vector3> before = Coords(*mesh);
    LogCapture log;
    EXPECT_EQ(Filter::FilterOutGeometry(mesh.get(), c.ids, static_cast<Filter::FilterOutType>(c.type),
                                        c.weight),
              -2)
        << c.line;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    // memcmp compares raw bytes, so even a change below any tolerance counts as a modification.
    EXPECT_EQ(0, std::memcmp(before.data(), Coords(*mesh).data(), before.size() * sizeof(Vector3)));
  }
  // A flap: vertex 0 has two triangles and two neighbours, a closed fan with too few.
  TriMesh flap;
  // Both triangles use the same three vertices with opposite winding, so vertex 0 has only
  // neighbours 1 and 2.
  for (int i = 0; i < 3; ++i) flap.InsertVertex(Vector3(i, i * i, 0));
  flap.InsertTriangle(0, 1, 2);
  flap.InsertTriangle(0, 2, 1);
  LogCapture log;
  EXPECT_EQ(Filter::FilterOutGeometry(&flap, {0}, Filter::FilterOutFlat, 1.0), -2);
  EXPECT_NE(log.Text().find("FilterOutFlat: invalid vertex neighbor size 2 < 3"), std::string::npos);
  EXPECT_EQ(Filter::FilterOutGeometry(nullptr, {0}, Filter::FilterOutFlat, 1.0), -2);
}

TEST(FilterOutGeometry, EmptySelectionSucceedsWithoutTouchingNormals) {
  auto mesh = MakeGrid(3, 3);
  mesh->UpdateNormal();
  mesh->SetVertexNormal(5, Vector3(1, 0, 0));
  // An empty selection returns 0 even with the invalid type 7 and a NaN weight, so the selection
  // is checked before type and weight.
  EXPECT_EQ(Filter::FilterOutGeometry(mesh.get(), {}, static_cast<Filter::FilterOutType>(7),
                                      std::numeric_limits<double>::quiet_NaN()),
            0);
  // The hand-set normal survives, showing normals are not recomputed when nothing is selected.
  EXPECT_EQ(mesh->GetVertexNormal(5).x, 1.0);
}

TEST(FilterOutGeometry, SuccessRecomputesNormalsFailureChangesNothing) {
  auto mesh = MakeIcosphere(2);
  mesh->UpdateNormal();
  const Vector3 good = mesh->GetVertexNormal(3);
  // Vertex 3 is not in the selection, so restoring its zeroed normal shows success recomputes
  // normals across the whole mesh.
  mesh->SetVertexNormal(3, Vector3(0, 0, 0));
  ASSERT_EQ(Filter::FilterOutGeometry(mesh.get(), {0}, Filter::FilterOutSmooth, 0.5), 0);
  EXPECT_GT(mesh->GetVertexNormal(3) * good, 0.99);

  // The whole closed sphere without position rows: every vertex free, no unique solution.
  std::vector<int> all;
  for (int v = 0; v < mesh->GetVertexCount(); ++v) all.push_back(v);
  const std::vector<Vector3> before = Coords(*mesh);
  LogCapture log;
  // Weight 1 gives c = 0 and no position rows, and with every vertex free no fixed neighbour
  // anchors the solution; the returned code -3 also appears in the log line.
  const int r = Filter::FilterOutGeometry(mesh.get(), all, Filter::FilterOutFlat, 1.0);
  EXPECT_EQ(r, -3);
  EXPECT_NE(log.Text().find("ComputeMeshGeometry::FilterOutGeometry type 0 failed " +
                            std::to_string(r)),
            std::string::npos);
  EXPECT_EQ(0, std::memcmp(before.data(), Coords(*mesh).data(), before.size() * sizeof(Vector3)));
}

}  // namespace
