/*
 * Tests for the centroid-Voronoi relaxation, the flattened-cell helper it uses and the projection
 * search onto a reference mesh. Small helpers build a jittered unit sphere, mark boundary vertices
 * and measure how even the edge lengths are. Each test then calls the relaxation directly or
 * through OptimiseMeshInternal, usually for one or two iterations. It checks the positions, the
 * per-vertex states in RelaxStats (0 for a plain move, 1 for a vertex that stays, 2 for centroid
 * placement), the projection coordinates, and the -2 return with its log line on bad input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/PointTriangleDistance.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "geometry/reconstruct/tests/optimise_fixtures.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::OptimiseMeshInternal;
using RIR::PointOnTriangle;
using RIR::TriMesh;
using RIR::Vector2;
using RIR::Vector3;
using namespace optimise_fixtures;

namespace {

// Runs the relaxation with no projection, no reference mesh and no coordinate output. The sharp
// angle, the feature lines, the fixed vertices and the stats are optional and may stay null. It
// returns the call's status, which the tests expect to be 0.
int Relax(TriMesh& mesh, double* sharpAngle, int count, RIR::detail::RelaxStats* stats = nullptr,
          const std::vector<std::vector<int>>* lines = nullptr,
          const std::vector<int>* fixed = nullptr) {
  return RIR::detail::CentroidVoronoiOptimization(&mesh, sharpAngle, count, nullptr, fixed, lines,
                                                  false, nullptr, nullptr, nullptr, stats);
}

// Adds uniform noise in [-jitter, jitter] to each coordinate of every icosphere vertex and then
// normalises the result, so every vertex lies on the unit sphere again. The same seed always gives
// the same mesh.
std::unique_ptr<TriMesh> JitteredSphere(int level, double jitter, unsigned seed) {
  auto mesh = mesh_fixtures::MakeIcosphere(level);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-jitter, jitter);
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    Vector3 p = mesh->GetVertexCoord(v) + Vector3(d(rng), d(rng), d(rng));
    p.Normalise();
    mesh->SetVertexCoord(v, p);
  }
  return mesh;
}

// Ends of edges used by exactly one triangle. On a JitteredGrid these are the unjittered rim
// vertices, whose x and y the planar test expects to stay put.
std::vector<bool> BoundaryVertices(const TriMesh& mesh) {
  std::vector<bool> boundary(mesh.GetVertexCount(), false);
  for (const auto& [edge, use] : EdgeUse(mesh)) {
    if (use == 1) boundary[edge.first] = boundary[edge.second] = true;
  }
  return boundary;
}

// Population variance E[l^2] - E[l]^2, taken once over each undirected edge. Example: edge lengths
// 1 and 2 give 2.5 - 1.5^2 = 0.25.
double EdgeLengthVariance(const TriMesh& mesh) {
  double sum = 0, squares = 0;
  int n = 0;
  for (const auto& [edge, use] : EdgeUse(mesh)) {
    const double l = (mesh.GetVertexCoord(edge.first) - mesh.GetVertexCoord(edge.second)).Length();
    sum += l;
    squares += l * l;
    ++n;
  }
  return squares / n - (sum / n) * (sum / n);
}

// A closed surface: every vertex is interior, none fixed, and every one moves.
TEST(CentroidVoronoiOptimization, ClosedMeshMovesEveryVertex) {
  auto mesh = JitteredSphere(2, 0.05, 3);
  const auto before = Positions(*mesh);
  RIR::detail::RelaxStats stats;
  // One iteration without a sharp angle. Stats must hold exactly one row of states, and on this
  // closed mesh all of them are 0.
  ASSERT_EQ(0, Relax(*mesh, nullptr, 1, &stats));
  ASSERT_EQ(1u, stats.iterationStates.size());
  for (int s : stats.iterationStates[0]) EXPECT_EQ(0, s);
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    EXPECT_GT((mesh->GetVertexCoord(v) - before[v]).Length(), 1e-6) << v;
  }
}

TEST(CentroidVoronoiOptimization, PlanarPatchEvensOutInPlace) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // Each seed gives a different 14 x 11 grid with inner vertices jittered by up to 0.3 cells and
    // random diagonals.
    auto mesh = JitteredGrid(14, 11, 0.3, seed);
    const auto before = Positions(*mesh);
    const auto boundary = BoundaryVertices(*mesh);
    const double variance = EdgeLengthVariance(*mesh);
    double angle = 50 * RIR::ONE_RADIAN;
    // The patch is flat, so the 50 degree threshold should find no feature inside it. Two
    // iterations must keep the rim exactly in place, keep z exactly 0, cut the edge-length
    // variance by at least 20 % and leave every triangle counter-clockwise from +z.
    ASSERT_EQ(0, Relax(*mesh, &angle, 2));
    for (int v = 0; v < mesh->GetVertexCount(); ++v) {
      const Vector3 p = mesh->GetVertexCoord(v);
      if (boundary[v]) {
        EXPECT_EQ(before[v].x, p.x);
        EXPECT_EQ(before[v].y, p.y);
      }
      EXPECT_EQ(0.0, p.z);
    }
    EXPECT_LT(EdgeLengthVariance(*mesh), variance * 0.8);
    for (const Triangle& t : Triangles(*mesh)) EXPECT_GT(SignedAreaXY(*mesh, t), 0);
  }
}

// The cell centre from the flattened ring against the circumcentres found by intersecting
// perpendicular bisectors, and the corner that cannot be flattened.
TEST(CentroidVoronoiOptimization, FlattenedCellCentre) {
  using RIR::detail::CellMove;
  // The tests turn degree counts into radians by multiplying them by this factor.
  const double deg = RIR::ONE_RADIAN;
  std::vector<Vector2> flat;
  Vector2 centre;
  int sector = -1;
  // A ring of three unit spokes with one corner of 200 degrees asks for the neighbours' average.
  EXPECT_EQ(CellMove::kAverage, RIR::detail::FlattenedCellCentre({1, 1, 1}, {200 * deg, 80 * deg, 80 * deg},
                                                                 false, flat, centre, sector));
  // Four unit spokes at right angles form a symmetric square cell, so the centre is the vertex
  // itself and the answer is kStay, as it is for the two-spoke ring with zero corners.
  EXPECT_EQ(CellMove::kStay,
            RIR::detail::FlattenedCellCentre({1, 1, 1, 1}, {RIR::RIR_PI / 2, RIR::RIR_PI / 2,
                                                            RIR::RIR_PI / 2, RIR::RIR_PI / 2},
                                             false, flat, centre, sector));
  EXPECT_EQ(CellMove::kStay, RIR::detail::FlattenedCellCentre({1, 1}, {0, 0}, false, flat, centre, sector));

  // A ring whose corners add up to 300 degrees is scaled to a full turn.
  const std::vector<double> lengths = {1, 2, 1.5, 0.7, 1.2};
  // These corners add up to 300 degrees, so each is scaled by 360 / 300 = 1.2; for example, 80
  // degrees becomes 96.
  const std::vector<double> angles = {80 * deg, 50 * deg, 60 * deg, 40 * deg, 70 * deg};
  // false asks for the mean of the fan triangles' circumcentres, true for the mean of their
  // centroids. Both must return kSector.
  for (bool centroids : {false, true}) {
    ASSERT_EQ(CellMove::kSector,
              RIR::detail::FlattenedCellCentre(lengths, angles, centroids, flat, centre, sector));
    Vector2 expected(0, 0);
    double phi = 0;
    std::vector<Vector2> p(5);
    for (int k = 0; k < 5; ++k) {
      // Spoke k is laid out at the clockwise angle phi, which is why y is negated, and phi is the
      // sum of the scaled corners before it.
      p[k] = Vector2(lengths[k] * std::cos(phi), -lengths[k] * std::sin(phi));
      EXPECT_NEAR(p[k].x, flat[k].x, 1e-12);
      EXPECT_NEAR(p[k].y, flat[k].y, 1e-12);
      phi += angles[k] * 1.2;
    }
    for (int k = 0; k < 5; ++k) {
      const Vector2 a = p[k], b = p[(k + 1) % 5];
      if (centroids) {
        // The triangle (origin, a, b) has its centroid at (a + b) / 3.
        expected += (a + b) / 3.0;
        continue;
      }
      // |x|^2 = |x - a|^2 and |x|^2 = |x - b|^2: 2 a.x = |a|^2, 2 b.x = |b|^2.
      const double det = a.x * b.y - a.y * b.x;
      // Cramer's rule on the 2 x 2 system [a.x a.y; b.x b.y] x = (ra, rb) gives the circumcentre
      // of the triangle (origin, a, b).
      const double ra = a.LengthSquared() / 2, rb = b.LengthSquared() / 2;
      expected += Vector2((ra * b.y - rb * a.y) / det, (a.x * rb - b.x * ra) / det);
    }
    // A plain mean over the five triangles, with no area weights.
    expected = expected / 5.0;
    EXPECT_NEAR(expected.x, centre.x, 1e-12);
    EXPECT_NEAR(expected.y, centre.y, 1e-12);
    // The sector holds the centre's clockwise angle.
    double psi = std::atan2(-centre.y, centre.x);
    if (psi < 0) psi += 2 * RIR::RIR_PI;
    double start = 0;
    // The sector's first clockwise angle is the sum of the scaled corners before it. psi must fall
    // in [start, start + its scaled corner).
    for (int k = 0; k < sector; ++k) start += angles[k] * 1.2;
    EXPECT_LE(start, psi + 1e-12);
    EXPECT_LT(psi, start + angles[sector] * 1.2 + 1e-12);
  }
}

// A planar fan whose two obtuse corners put the circumcentres' mean beyond the ring's far
// edge: the vertex takes its neighbours' mean. With right corners it is placed by weights.
TEST(CentroidVoronoiOptimization, TargetOutsideItsTriangleTakesTheNeighbourMean) {
  struct Case {
    const char* name;
    Vector3 centre;
    std::vector<double> degrees;
    bool average;
  };
  // Spokes at 0, 150, 180 and 340 degrees leave corners of 150, 30, 160 and 20 degrees at the
  // centre, two of them obtuse. The right-corner case starts off-centre so that a move can be
  // seen.
  const Case cases[] = {{"obtuse corners", {0, 0, 0}, {0, 150, 180, 340}, true},
                        {"right corners", {0.05, 0.02, 0}, {0, 90, 180, 270}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vector3> v = {c.centre};
    Vector3 mean(0, 0, 0);
    for (double d : c.degrees) {
      v.push_back(Vector3(std::cos(d * RIR::ONE_RADIAN), std::sin(d * RIR::ONE_RADIAN), 0));
      // Mean of the four unit-circle neighbours, the expected result in the obtuse case.
      mean += v.back() / 4.0;
    }
    auto mesh = MakeMesh(v, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
    // Each spoke is passed as a feature line, and vertex 0 is the only vertex that is not on the
    // fan's rim.
    const std::vector<std::vector<int>> spokes = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
    ASSERT_EQ(0, Relax(*mesh, nullptr, 1, nullptr, &spokes));
    const Vector3 p = mesh->GetVertexCoord(0);
    if (c.average) {
      EXPECT_NEAR(mean.x, p.x, 1e-15);
      EXPECT_NEAR(mean.y, p.y, 1e-15);
    } else {
      // With right corners the vertex must move more than 1e-3 and must not land on the
      // neighbours' mean.
      EXPECT_GT((p - c.centre).Length(), 1e-3);
      EXPECT_GT((p - mean).Length(), 1e-6);
    }
  }
}

// On a subdivided cube with 50 degrees the box edges are sharp: their vertices never move and
// the vertices opposite them use centroids.
TEST(CentroidVoronoiOptimization, CubeEdgesStayAndTheirNeighboursUseCentroids) {
  // Each cube face is a 5 x 5 grid with 0.4-wide cells. The vertex lambda merges the coincident
  // points along the box edges.
  auto mesh = SubdividedCube(5);
  const auto before = Positions(*mesh);
  double angle = 50 * RIR::ONE_RADIAN;
  RIR::detail::RelaxStats stats;
  ASSERT_EQ(0, Relax(*mesh, &angle, 2, &stats));
  ASSERT_EQ(2u, stats.iterationStates.size());
  // True when at least two coordinates are at +-1, which counts the corners too.
  auto onBoxEdge = [](const Vector3& p) {
    int extreme = 0;
    for (int k = 0; k < 3; ++k) extreme += std::fabs(std::fabs(p[k]) - 1) < 1e-12;
    return extreme >= 2;
  };
  std::vector<int> expected(mesh->GetVertexCount(), 0);
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    if (onBoxEdge(before[v])) expected[v] = 1;
  }
  for (const Triangle& t : Triangles(*mesh)) {
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3], o = t[(k + 2) % 3];
      const Vector3 pa = before[a], pb = before[b];
      // An edge along a box edge: both ends on it and sharing two extreme coordinates.
      int shared = 0;
      // Only coordinates that are at +-1 on both ends count. For example, (-1,-1,1) to (-0.6,-1,1)
      // shares y and z, so the edge lies along a box edge, while x is extreme at one end only.
      for (int c = 0; c < 3; ++c) shared += std::fabs(std::fabs(pa[c]) - 1) < 1e-12 && pa[c] == pb[c];
      // The vertex opposite such an edge is expected to use centroids, unless it lies on a box
      // edge itself; state 1 wins.
      if (shared >= 2 && expected[o] == 0) expected[o] = 2;
    }
  }
  // The first iteration's states must match this prediction exactly for every vertex.
  EXPECT_EQ(expected, stats.iterationStates[0]);
  int moved = 0;
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    const Vector3 p = mesh->GetVertexCoord(v);
    // Box-edge vertices must keep all three coordinates bit for bit, while at least one other
    // vertex must move by more than 1e-9.
    if (expected[v] == 1) {
      EXPECT_EQ(before[v].x, p.x);
      EXPECT_EQ(before[v].y, p.y);
      EXPECT_EQ(before[v].z, p.z);
    } else if ((p - before[v]).Length() > 1e-9) {
      ++moved;
    }
  }
  EXPECT_GT(moved, 0);
}

// Two triangles folded back onto each other (normals more than 170 degrees apart) are no
// feature.
TEST(CentroidVoronoiOptimization, FoldBeyond170DegreesIsNoFeature) {
  // Triangle (1,0,3) lies almost back on (0,1,2), since vertex 3 is only 0.05 above vertex 2.
  // Their normals are therefore nearly opposite.
  auto mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 1, 0.05}},
                       {{0, 1, 2}, {1, 0, 3}});
  double angle = 50 * RIR::ONE_RADIAN;
  RIR::detail::RelaxStats stats;
  ASSERT_EQ(0, Relax(*mesh, &angle, 1, &stats));
  // No vertex may be marked 1, even though the 50 degree threshold is set.
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), stats.iterationStates[0]);
}

// After the first of two iterations the vertices of triangles under 5 % of the mean area
// switch to centroids: here a thin boundary ear kept by a feature line.
TEST(CentroidVoronoiOptimization, SmallTrianglesSwitchToCentroids) {
  // With zero jitter the grid is regular, and every cell triangle has area 0.5.
  auto mesh = JitteredGrid(6, 6, 0, 5);
  // Bottom edge 0-1; the ear 0-e-1 lies just below it.
  const int e = mesh->InsertVertex(Vector3(0.5, -0.01, 0));
  // The ear (0, e, 1) has area 0.005. The mean over 73 triangles is about 0.493, and 5 % of that
  // is about 0.025, so the ear counts as small.
  mesh->InsertTriangle(0, e, 1);
  const std::vector<std::vector<int>> lines = {{0, 1}};
  RIR::detail::RelaxStats stats;
  ASSERT_EQ(0, Relax(*mesh, nullptr, 2, &stats, &lines));
  ASSERT_EQ(2u, stats.iterationStates.size());
  for (int s : stats.iterationStates[0]) EXPECT_EQ(0, s);
  // In the first iteration every state is 0; in the second, all three ear vertices switch to 2.
  for (int v : {0, 1, e}) EXPECT_EQ(2, stats.iterationStates[1][v]) << v;
}

// restrictOnMesh without a reference: every vertex ends on the input surface, optimisedCoords
// rebuilds the positions, and vertices that never move keep their first entry: a corner of the
// last triangle using them.
TEST(CentroidVoronoiOptimization, ProjectsOntoACopyOfTheInput) {
  // A level-3 icosphere has 1280 triangles. The reference is copied before the relaxation moves
  // anything.
  auto mesh = JitteredSphere(3, 0.02, 11);
  TriMesh reference;
  ASSERT_EQ(0, RIR::CopyTriMesh(mesh.get(), &reference));
  const std::vector<int> fixed = {0, 5, 17};
  std::vector<PointOnTriangle> first(mesh->GetVertexCount());
  // Later triangles overwrite earlier ones, so first holds, for each vertex, weight 1 at its
  // corner in the last triangle that lists it.
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      Vector3 w(0, 0, 0);
      w[k] = 1;
      first[ids[k]].Set(t, w);
    }
  }
  std::vector<PointOnTriangle> coords(3);  // resized by the call
  RIR::detail::RelaxStats stats;
  // restrictOnMesh is on, but neither a reference mesh nor refCoords is passed; optimisedCoords
  // and stats are filled.
  ASSERT_EQ(0, RIR::detail::CentroidVoronoiOptimization(mesh.get(), nullptr, 2, nullptr, &fixed,
                                                        nullptr, true, nullptr, nullptr, &coords,
                                                        &stats));
  ASSERT_EQ(static_cast<size_t>(mesh->GetVertexCount()), coords.size());
  for (int v : fixed) {
    // Fixed vertices must keep that first entry exactly.
    EXPECT_EQ(first[v].mFaceId, coords[v].mFaceId);
    EXPECT_EQ(first[v].mWeights.x, coords[v].mWeights.x);
    EXPECT_EQ(first[v].mWeights.y, coords[v].mWeights.y);
  }
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    const Vector3 p = mesh->GetVertexCoord(v);
    int ids[3];
    reference.GetTriangleVertexIds(coords[v].mFaceId, ids);
    Vector3 rebuilt(0, 0, 0);
    // Barycentric rebuild on the reference copy. It must match the vertex within 1e-9, and a
    // brute-force search must find the surface within 1e-9 too.
    for (int k = 0; k < 3; ++k) rebuilt += reference.GetVertexCoord(ids[k]) * coords[v].mWeights[k];
    EXPECT_LT((rebuilt - p).Length(), 1e-9) << v;
    double nearest = 1e300;
    for (int t = 0; t < reference.GetTriangleCount(); ++t) {
      reference.GetTriangleVertexIds(t, ids);
      double d = 0;
      RIR::PointToTriangleDistance(p, reference.GetVertexCoord(ids[0]), reference.GetVertexCoord(ids[1]),
                                   reference.GetVertexCoord(ids[2]), d, nullptr, nullptr, nullptr);
      nearest = std::min(nearest, d);
    }
    EXPECT_LT(nearest, 1e-9) << v;
  }
  // Two iterations must give more projections than there are vertices.
  EXPECT_GT(stats.projections, mesh->GetVertexCount());
  // Each search stays near its start faces: a few dozen of the 1280 triangles.
  EXPECT_LT(stats.projectedTriangles, stats.projections * 128);
}

// A given reference with refCoords, optimisedCoords being the same vector; and refCoords that
// name no triangle, with which the vertices move as without projection.
TEST(CentroidVoronoiOptimization, GivenReferenceAndMissingStartFaces) {
  auto original = JitteredGrid(10, 8, 0.3, 21);
  TriMesh reference;
  ASSERT_EQ(0, RIR::CopyTriMesh(original.get(), &reference));
  // Same start coordinates as above: each vertex is a corner of the last triangle that uses it.
  std::vector<PointOnTriangle> coords(original->GetVertexCount());
  for (int t = 0; t < original->GetTriangleCount(); ++t) {
    int ids[3];
    original->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      Vector3 w(0, 0, 0);
      w[k] = 1;
      coords[ids[k]].Set(t, w);
    }
  }
  {
    SCOPED_TRACE("same vector");
    TriMesh mesh;
    ASSERT_EQ(0, RIR::CopyTriMesh(original.get(), &mesh));
    // The same vector is passed as refCoords and as optimisedCoords. The final coordinates must
    // still rebuild every position within 1e-12.
    std::vector<PointOnTriangle> shared = coords;
    ASSERT_EQ(0, OptimiseMeshInternal::CentroidVoronoiOptimization(
                     &mesh, nullptr, 2, nullptr, nullptr, nullptr, true, &reference, &shared,
                     &shared));
    for (int v = 0; v < mesh.GetVertexCount(); ++v) {
      int ids[3];
      reference.GetTriangleVertexIds(shared[v].mFaceId, ids);
      Vector3 rebuilt(0, 0, 0);
      for (int k = 0; k < 3; ++k) rebuilt += reference.GetVertexCoord(ids[k]) * shared[v].mWeights[k];
      EXPECT_LT((rebuilt - mesh.GetVertexCoord(v)).Length(), 1e-12) << v;
    }
  }
  {
    SCOPED_TRACE("no start face: unprojected positions");
    TriMesh plain, restricted;
    ASSERT_EQ(0, RIR::CopyTriMesh(original.get(), &plain));
    ASSERT_EQ(0, RIR::CopyTriMesh(original.get(), &restricted));
    // A run without projection, for comparison with the restricted run that follows.
    ASSERT_EQ(0, OptimiseMeshInternal::CentroidVoronoiOptimization(
                     &plain, nullptr, 2, nullptr, nullptr, nullptr, false, nullptr, nullptr,
                     nullptr));
    std::vector<PointOnTriangle> none(original->GetVertexCount());  // face -1 throughout
    // Every entry names face -1 except entry 3, whose face index is past the last triangle.
    none[3].mFaceId = 100000;                                        // beyond the mesh
    std::vector<PointOnTriangle> out;
    ASSERT_EQ(0, OptimiseMeshInternal::CentroidVoronoiOptimization(
                     &restricted, nullptr, 2, nullptr, nullptr, nullptr, true, &reference, &none,
                     &out));
    EXPECT_EQ(Positions(plain).size(), Positions(restricted).size());
    // With no usable start face, x and y must equal the unprojected run exactly, and out must copy
    // each face index from none, including 100000.
    for (int v = 0; v < plain.GetVertexCount(); ++v) {
      EXPECT_EQ(plain.GetVertexCoord(v).x, restricted.GetVertexCoord(v).x);
      EXPECT_EQ(plain.GetVertexCoord(v).y, restricted.GetVertexCoord(v).y);
    }
    ASSERT_EQ(none.size(), out.size());
    for (size_t v = 0; v < out.size(); ++v) EXPECT_EQ(none[v].mFaceId, out[v].mFaceId);
  }
}

TEST(ProjectPoint2RefMesh, SearchesNearItsStartFaces) {
  // A 30 x 30 grid has 1800 triangles. marks and stamp are shared state that persists across all
  // the calls below.
  auto mesh = JitteredGrid(30, 30, 0.2, 4);
  RIR::TriMeshInfo info;
  ASSERT_EQ(0, info.CacheFaceFaceNeighbors(mesh.get()));
  const auto& neighbours = info.GetFaceFaceNeighbors();
  std::vector<int> marks(mesh->GetTriangleCount(), -1);
  int stamp = 0;
  auto centroid = [&](int t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    return (mesh->GetVertexCoord(ids[0]) + mesh->GetVertexCoord(ids[1]) + mesh->GetVertexCoord(ids[2])) / 3.0;
  };
  {
    SCOPED_TRACE("one start face: that triangle alone");
    PointOnTriangle result;
    long long examined = 0;
    const Vector3 p = centroid(800) + Vector3(3, 0, 1);
    // Even though the point lies 3 units to the side and 1 above, a lone start face is the whole
    // search. Only face 800 is examined, and the stamp and marks stay untouched.
    ASSERT_EQ(0, RIR::detail::ProjectPoint2RefMesh(mesh.get(), neighbours, marks, stamp, p, {800},
                                                   result, &examined));
    EXPECT_EQ(1, examined);
    EXPECT_EQ(800, result.mFaceId);
    EXPECT_EQ(0, stamp);
    for (int m : marks) EXPECT_EQ(-1, m);
  }
  {
    SCOPED_TRACE("no start face: result unchanged");
    // An empty start set must leave a preset result as it is.
    PointOnTriangle result(7, Vector3(1, 0, 0));
    ASSERT_EQ(0, RIR::detail::ProjectPoint2RefMesh(mesh.get(), neighbours, marks, stamp,
                                                   Vector3(0, 0, 0), {}, result));
    EXPECT_EQ(7, result.mFaceId);
  }
  {
    SCOPED_TRACE("several start faces: the nearest triangle near them, few examined");
    for (int round = 0; round < 3; ++round) {
      // Faces 631, 671 and 711 are tested. The start set holds f's neighbours but not f.
      const int f = 631 + 40 * round;
      const std::set<int> start(neighbours[f].begin(), neighbours[f].end());
      // The centroid of f, slightly above: f is the nearest triangle but not a start face.
      const Vector3 p = centroid(f) + Vector3(0, 0, 0.01);
      PointOnTriangle result;
      long long examined = 0;
      ASSERT_EQ(0, RIR::detail::ProjectPoint2RefMesh(mesh.get(), neighbours, marks, stamp, p,
                                                     start, result, &examined));
      EXPECT_EQ(f, result.mFaceId);
      // The point lies over f's centroid, so the first weight is 1/3.
      EXPECT_NEAR(1.0 / 3, result.mWeights.x, 1e-9);
      EXPECT_LT(examined, 60);
      // The search must reach beyond the start faces, yet examine fewer than 60 of the 1800
      // triangles.
      EXPECT_GE(examined, static_cast<long long>(start.size()) + 1);
    }
  }
}

// Start faces in two separate parts: the search ends, and leaves no start mark behind.
TEST(ProjectPoint2RefMesh, StartFacesInSeparatePartsEnd) {
  // Two single triangles, five units apart, with no shared edge.
  auto mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                       {{0, 1, 2}, {3, 4, 5}});
  RIR::TriMeshInfo info;
  ASSERT_EQ(0, info.CacheFaceFaceNeighbors(mesh.get()));
  std::vector<int> marks(2, -1);
  int stamp = 0;
  for (int round = 0; round < 2; ++round) {
    PointOnTriangle result;
    long long examined = 0;
    // The point lies over triangle 1. Both rounds must give face 1 with two triangles examined, so
    // what the first call leaves in marks and stamp must not change the second.
    ASSERT_EQ(0, RIR::detail::ProjectPoint2RefMesh(mesh.get(), info.GetFaceFaceNeighbors(), marks,
                                                   stamp, Vector3(5.2, 0.2, 1), {0, 1}, result,
                                                   &examined));
    EXPECT_EQ(1, result.mFaceId);
    EXPECT_EQ(2, examined);
    for (int m : marks) EXPECT_NE(-100, m);
  }
}

TEST(CentroidVoronoiOptimization, RejectsBadInput) {
  auto mesh = JitteredGrid(4, 4, 0.2, 9);
  const auto before = Positions(*mesh);
  const auto trianglesBefore = Triangles(*mesh);
  TriMesh reference;
  ASSERT_EQ(0, RIR::CopyTriMesh(mesh.get(), &reference));
  // Every entry is a corner of triangle 0, and the vector is full length, so only the other
  // arguments are wrong in the cases that use it.
  std::vector<PointOnTriangle> refCoords(mesh->GetVertexCount(), PointOnTriangle(0, Vector3(1, 0, 0)));
  std::vector<PointOnTriangle> shortCoords(3, PointOnTriangle(0, Vector3(1, 0, 0)));
  std::vector<PointOnTriangle> out;
  // Three vertices but no triangle.
  TriMesh tiny;
  tiny.InsertVertex(Vector3(0, 0, 0));
  tiny.InsertVertex(Vector3(1, 0, 0));
  tiny.InsertVertex(Vector3(0, 1, 0));
  double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string both =
      "CentroidVoronoiOptimization: (refMesh != NULL && refCoords == NULL) || (refMesh == NULL "
      "&& refCoords != NULL)";
  struct Case {
    const char* name;
    RIR::ITriMesh* mesh;
    double* angle;
    int count;
    bool restrict;
    const RIR::ITriMesh* ref;
    const std::vector<PointOnTriangle>* coords;
    std::vector<PointOnTriangle>* out;
    std::string line;
  };
  // Every case must return -2 and log its line. The NaN case is reported under the flips' own
  // name.
  const Case cases[] = {
      {"null mesh", nullptr, nullptr, 1, false, nullptr, nullptr, nullptr,
       "CentroidVoronoiOptimization: triMesh == NULL"},
      {"count 0", mesh.get(), nullptr, 0, false, nullptr, nullptr, nullptr,
       "CentroidVoronoiOptimization: invalid optimiseCount 0"},
      {"count -3", mesh.get(), nullptr, -3, false, nullptr, nullptr, nullptr,
       "CentroidVoronoiOptimization: invalid optimiseCount -3"},
      {"no triangle", &tiny, nullptr, 1, false, nullptr, nullptr, nullptr,
       "CentroidVoronoiOptimization: invalid input: vertexCount < 3 || faceCount < 1"},
      {"refMesh alone", mesh.get(), nullptr, 1, true, &reference, nullptr, nullptr, both},
      {"refCoords alone", mesh.get(), nullptr, 1, true, nullptr, &refCoords, nullptr, both},
      {"short refCoords", mesh.get(), nullptr, 1, true, &reference, &shortCoords, &out,
       "CentroidVoronoiOptimization: refCoords size < vertexCount"},
      {"optimisedCoords without restrictOnMesh", mesh.get(), nullptr, 1, false, nullptr, nullptr,
       &out,
       "CentroidVoronoiOptimization: invalid input restrictOnMesh == false, but refMesh != NULL || "
       "refCoords != NULL || optimisedCoords != NULL"},
      {"refMesh without restrictOnMesh", mesh.get(), nullptr, 1, false, &reference, &refCoords,
       nullptr,
       "CentroidVoronoiOptimization: invalid input restrictOnMesh == false, but refMesh != NULL || "
       "refCoords != NULL || optimisedCoords != NULL"},
      {"NaN sharpAngle (the flips' check)", mesh.get(), &nan, 1, false, nullptr, nullptr, nullptr,
       "ConstrainedDelaunayOptimization: invalid sharpAngle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RIR::testsupport::LogCapture log;
    EXPECT_EQ(-2, OptimiseMeshInternal::CentroidVoronoiOptimization(
                      c.mesh, c.angle, c.count, nullptr, nullptr, nullptr, c.restrict, c.ref,
                      c.coords, c.out));
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
  }
  // The rejected calls must leave the mesh's x coordinates and its triangles unchanged.
  for (int v = 0; v < mesh->GetVertexCount(); ++v) EXPECT_EQ(before[v].x, mesh->GetVertexCoord(v).x);
  EXPECT_EQ(trianglesBefore, Triangles(*mesh));
}

// Input outside the expected manifold: an unused vertex, a vertex joining two fans, an edge
// with three triangles and a triangle turned the other way. Each call ends, the triangles stay
// sound and the positions finite; the unused vertex stays.
TEST(CentroidVoronoiOptimization, NonManifoldInputEndsSoundly) {
  auto grid = [] { return JitteredGrid(6, 6, 0.2, 13); };
  std::vector<std::unique_ptr<TriMesh>> meshes;
  {
    auto m = grid();
    // Vertex 36, high above the grid and used by no triangle.
    m->InsertVertex(Vector3(3, 3, 5));  // used by no triangle
    meshes.push_back(std::move(m));
  }
  {
    // Two closed fans around vertex 0 (a hexagon in z = 0 and one in z = 1).
    std::vector<Vector3> v = {Vector3(0.1, 0, 0.5)};
    std::vector<Triangle> t;
    // Vertex 0, at z = 0.5, is the centre of two separate closed hexagon fans, one at z = 0 and
    // one at z = 1: twelve triangles in all.
    for (int fan = 0; fan < 2; ++fan) {
      const int first = static_cast<int>(v.size());
      for (int k = 0; k < 6; ++k) {
        v.push_back(Vector3(std::cos(k * RIR::RIR_PI / 3), std::sin(k * RIR::RIR_PI / 3), fan));
      }
      for (int k = 0; k < 6; ++k) t.push_back({0, first + k, first + (k + 1) % 6});
    }
    meshes.push_back(MakeMesh(v, t));
  }
  {
    auto m = grid();
    const int top = m->InsertVertex(Vector3(2.5, 2.5, 1));
    int ids[3];
    m->GetTriangleVertexIds(30, ids);
    m->InsertTriangle(ids[0], ids[1], top);  // a fin on an inner edge
    meshes.push_back(std::move(m));
  }
  {
    auto m = grid();
    int ids[3];
    m->GetTriangleVertexIds(20, ids);
    // Swapping two corners turns triangle 20 the other way.
    m->SetTriangleVertexIds(20, ids[0], ids[2], ids[1]);
    meshes.push_back(std::move(m));
  }
  for (size_t i = 0; i < meshes.size(); ++i) {
    SCOPED_TRACE(i);
    TriMesh& mesh = *meshes[i];
    const auto before = Positions(mesh);
    double angle = 50 * RIR::ONE_RADIAN;
    std::vector<PointOnTriangle> coords;
    // Projection is on with no reference mesh, and coords receives the output. Every call must
    // return 0.
    EXPECT_EQ(0, OptimiseMeshInternal::CentroidVoronoiOptimization(
                     &mesh, &angle, 2, nullptr, nullptr, nullptr, true, nullptr, nullptr, &coords));
    for (const Triangle& t : Triangles(mesh)) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(t[k], 0);
        ASSERT_LT(t[k], mesh.GetVertexCount());
      }
      // Every id must lie in range, and no triangle may repeat a vertex.
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]);
    }
    for (const Vector3& p : Positions(mesh)) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    if (i == 0) {
      // The unused vertex keeps its z, and its coordinate entry names face -1.
      const Vector3 p = mesh.GetVertexCoord(mesh.GetVertexCount() - 1);
      EXPECT_EQ(before.back().z, p.z);
      EXPECT_EQ(-1, coords.back().mFaceId);
    }
  }
}

}  // namespace
