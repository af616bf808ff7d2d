// Hole filling on strongly curved and non-planar holes: the patch must continue the surface
// across the rim instead of folding back over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/HoleFill.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"

using namespace RIR;

namespace {

constexpr double kFoldPi = 3.141592653589793;

// A mesh given as positions and triangles, keeping only the triangles for which keep(centroid)
// holds and only the vertices they use.
std::unique_ptr<TriMesh> FoldKeep(const std::vector<Vector3>& points,
                                  const std::vector<std::array<int, 3>>& triangles,
                                  const std::function<bool(const Vector3&)>& keep) {
  auto mesh = std::make_unique<TriMesh>();
  std::vector<int> id(points.size(), -1);
  for (const auto& t : triangles) {
    const Vector3 c = (points[t[0]] + points[t[1]] + points[t[2]]) * (1.0 / 3.0);
    if (!keep(c)) continue;
    int ids[3];
    for (int k = 0; k < 3; ++k) {
      if (id[t[k]] < 0) id[t[k]] = mesh->InsertVertex(points[t[k]]);
      ids[k] = id[t[k]];
    }
    mesh->InsertTriangle(ids[0], ids[1], ids[2]);
  }
  return mesh;
}

// Unit sphere of `rings` rows of latitude and `segments` meridians, outward triangles,
// without the triangles whose centroid direction lies within `radius` (radians) of `axis`.
std::unique_ptr<TriMesh> SphereWithHole(int rings, int segments, Vector3 axis, double radius) {
  std::vector<Vector3> p;
  std::vector<std::array<int, 3>> t;
  p.push_back(Vector3(0, 0, 1));
  for (int j = 1; j < rings; ++j) {
    const double theta = kFoldPi * j / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * kFoldPi * s / segments;
      p.push_back(Vector3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                          std::cos(theta)));
    }
  }
  p.push_back(Vector3(0, 0, -1));
  const int south = static_cast<int>(p.size()) - 1;
  auto at = [&](int j, int s) { return 1 + (j - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) {
    t.push_back({0, at(1, s), at(1, s + 1)});
    t.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    for (int j = 1; j + 1 < rings; ++j) {
      t.push_back({at(j, s), at(j + 1, s), at(j + 1, s + 1)});
      t.push_back({at(j, s), at(j + 1, s + 1), at(j, s + 1)});
    }
  }
  axis.Normalise();
  const double limit = std::cos(radius);
  return FoldKeep(p, t, [&](const Vector3& c) {
    Vector3 u = c;
    u.Normalise();
    return u * axis < limit;
  });
}

// Open unit-radius tube along z over [-2, 2], outward triangles, without a window of
// half-width `halfArc` (radians, around +x) and half-height `halfHeight`.
std::unique_ptr<TriMesh> TubeWithWindow(int segments, int rows, double halfArc,
                                        double halfHeight) {
  std::vector<Vector3> p;
  std::vector<std::array<int, 3>> t;
  for (int j = 0; j <= rows; ++j) {
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * kFoldPi * s / segments;
      p.push_back(Vector3(std::cos(phi), std::sin(phi), -2.0 + 4.0 * j / rows));
    }
  }
  auto at = [&](int j, int s) { return j * segments + (s % segments); };
  for (int j = 0; j < rows; ++j) {
    for (int s = 0; s < segments; ++s) {
      t.push_back({at(j, s), at(j, s + 1), at(j + 1, s + 1)});
      t.push_back({at(j, s), at(j + 1, s + 1), at(j + 1, s)});
    }
  }
  return FoldKeep(p, t, [&](const Vector3& c) {
    return !(std::fabs(std::atan2(c.y, c.x)) < halfArc && std::fabs(c.z) < halfHeight);
  });
}

struct FoldCase {
  std::string name;
  std::function<std::unique_ptr<TriMesh>()> make;
  // Distance of a point from the surface the mesh samples.
  std::function<double(const Vector3&)> offSurface;
  // The hole to fill passes through the mesh vertex nearest to this point.
  Vector3 onHole;
  // No new vertex lies farther than this many hole radii from the true surface (a flat
  // patch lies as far off as the rim's sagitta).
  double offLimit = 0.75;
  // Bit m: method m must leave no rim dihedral above 90 degrees, and no corner angle below
  // half a degree.
  int foldFree = 0xf;
  int shapely = 0xf;
};

std::vector<FoldCase> FoldCases() {
  auto sphereDistance = [](const Vector3& q) { return std::fabs(q.Length() - 1.0); };
  auto saddle = [](double x, double y) { return x * x - y * y; };
  auto monkey = [](double x, double y) { return x * x * x - 3 * x * y * y; };
  const double degree = kFoldPi / 180;
  return {
      {"sphere cap 67.5 deg",
       [=] { return SphereWithHole(32, 64, Vector3(0, 0, 1), 67.5 * degree); }, sphereDistance,
       Vector3(0, 0, 1)},
      {"sphere window off axis",
       [=] { return SphereWithHole(32, 64, Vector3(1, 0.3, 0.8), 65 * degree); },
       sphereDistance, Vector3(1, 0.3, 0.8)},
      // More than a hemisphere: the closing by area alone folds right over the rim.
      {"sphere window past the equator",
       [=] { return SphereWithHole(32, 64, Vector3(1, 0.3, 0.8), 95 * degree); },
       sphereDistance, Vector3(1, 0.3, 0.8), 0.85},
      {"noisy sphere window",
       [=] {
         auto m = SphereWithHole(32, 64, Vector3(-0.2, 1, 0.5), 60 * degree);
         mesh_fixtures::AddNormalNoise(*m, 0.01, 7);
         return m;
       },
       // The rim runs by the pole, where the noise crumples the mesh itself (its own triangles
       // bend by up to 135 degrees). No closing over the loop's own vertices avoids a bend
       // there (the least one possible is 94.5 degrees), and the flat fill adds no vertex; the
       // refined methods must close it without one.
       sphereDistance, Vector3(-0.2, 1, 0.5), 0.75, 0x7, 0xf},
      // The relaxation leaves a sliver against the straight side of the window.
      {"tube window", [=] { return TubeWithWindow(64, 40, 70 * degree, 0.8); },
       [](const Vector3& q) { return std::fabs(std::hypot(q.x, q.y) - 1.0); }, Vector3(1, 0, 0),
       0.2},
      {"saddle", [=] { return mesh_fixtures::MakeRingAroundHole(48, 7, saddle); },
       [=](const Vector3& q) { return std::fabs(q.z - saddle(q.x, q.y)); }, Vector3(0, 0, 0),
       0.4},
      {"monkey saddle", [=] { return mesh_fixtures::MakeRingAroundHole(48, 7, monkey); },
       [=](const Vector3& q) { return std::fabs(q.z - monkey(q.x, q.y)); }, Vector3(0, 0, 0),
       0.5},
  };
}

double FoldAngleDeg(Vector3 u, Vector3 w) {
  u.Normalise();
  w.Normalise();
  return std::acos(std::max(-1.0, std::min(1.0, u * w))) * 180.0 / kFoldPi;
}

Vector3 FoldNormal(const ITriMesh& m, int t) {
  int ids[3];
  m.GetTriangleVertexIds(t, ids);
  const Vector3 a = m.GetVertexCoord(ids[0]), b = m.GetVertexCoord(ids[1]),
                c = m.GetVertexCoord(ids[2]);
  Vector3 n = (b - a).CrossProduct(c - a);
  n.Normalise();
  return n;
}

struct FoldFigures {
  double maxRim = 0;       // largest angle between the normals across a rim edge, degrees
  double minAngle = 180;   // smallest corner angle of a patch triangle, degrees
  double maxOff = 0;       // largest distance of a patch vertex from the true surface
  double holeRadius = 0;   // largest distance of a rim vertex from the rim's centroid
  bool closed = false;     // the filled hole is gone and no other hole opened
  int added = 0;           // vertices added
  int rimEdges = 0;        // rim edges with a patch triangle on one side, a mesh one on the other
  double maxInner = 0;     // the same angle over every edge of the patch
  int loopSize = 0;
  // The least largest rim bend that any closing over the loop's own vertices can give.
  double leastFlatBend = 0;
};

// Over every triangulation of the loop by its own vertices (spans of consecutive loop
// positions, as in a minimum-weight closing), the least possible largest rim bend: the
// angle at a loop edge between the closing's triangle and the mesh triangle across it.
double LeastFlatRimBend(const ITriMesh& mesh, const std::vector<int>& loop,
                        const std::map<std::pair<int, int>, int>& sideOf) {
  const int n = static_cast<int>(loop.size());
  // Bend at the loop edge (loop[i], loop[j]) for the apex loop[q].
  auto bend = [&](int i, int j, int q) {
    const Vector3 a = mesh.GetVertexCoord(loop[i]), b = mesh.GetVertexCoord(loop[j]),
                  c = mesh.GetVertexCoord(loop[q]);
    return FoldAngleDeg((b - a).CrossProduct(c - a),
                        FoldNormal(mesh, sideOf.at({loop[j], loop[i]})));
  };
  std::vector<std::vector<double>> least(n, std::vector<double>(n, 0.0));
  for (int d = 2; d < n; ++d) {
    for (int i = 0; i + d < n; ++i) {
      const int k = i + d;
      double best = 1e9;
      for (int j = i + 1; j < k; ++j) {
        double worst = std::max(least[i][j], least[j][k]);
        if (j == i + 1) worst = std::max(worst, bend(i, j, k));
        if (k == j + 1) worst = std::max(worst, bend(j, k, i));
        if (i == 0 && k == n - 1) worst = std::max(worst, bend(k, i, j));
        best = std::min(best, worst);
      }
      least[i][k] = best;
    }
  }
  return least[0][n - 1];
}

FoldFigures FillAndMeasure(const FoldCase& c, FillMeshHoleType method) {
  FoldFigures f;
  std::unique_ptr<TriMesh> mesh = c.make();
  int seed = 0;
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    if (mesh->GetVertexCoord(v).Distance(c.onHole) < mesh->GetVertexCoord(seed).Distance(c.onHole))
      seed = v;
  }
  std::vector<std::vector<int>> holes;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(mesh.get(), nullptr, nullptr, &holes), 0);
  std::vector<int> loop;
  for (const auto& h : holes) {
    if (std::find(h.begin(), h.end(), seed) != h.end()) loop = h;
  }
  EXPECT_FALSE(loop.empty()) << c.name;
  if (loop.empty()) return f;
  // Directed rim edges of the mesh triangles (against the loop's direction on the patch side).
  std::map<std::pair<int, int>, int> sideOf;
  const int oldTriangles = mesh->GetTriangleCount(), oldVertices = mesh->GetVertexCount();
  int ids[3];
  for (int t = 0; t < oldTriangles; ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) sideOf[{ids[k], ids[(k + 1) % 3]}] = t;
  }
  f.loopSize = static_cast<int>(loop.size());
  Vector3 centre(0, 0, 0);
  for (int v : loop) centre = centre + mesh->GetVertexCoord(v);
  centre = centre * (1.0 / loop.size());
  for (int v : loop) f.holeRadius = std::max(f.holeRadius, mesh->GetVertexCoord(v).Distance(centre));
  if (method == FILL_HOLE_FLAT) f.leastFlatBend = LeastFlatRimBend(*mesh, loop, sideOf);

  const std::vector<int> seeds = {loop[0]};
  EXPECT_EQ(FillMeshHoleInternal::FillHoles(mesh.get(), &seeds, method, nullptr, nullptr), 0)
      << c.name;
  f.added = mesh->GetVertexCount() - oldVertices;
  std::vector<std::vector<int>> after;
  EXPECT_EQ(ComputeMeshTopology::FindTriMeshHoles(mesh.get(), nullptr, nullptr, &after), 0);
  f.closed = after.size() + 1 == holes.size();
  for (const auto& h : after) {
    if (std::find(h.begin(), h.end(), loop[0]) != h.end()) f.closed = false;
  }
  for (int t = oldTriangles; t < mesh->GetTriangleCount(); ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    const Vector3 n = FoldNormal(*mesh, t);
    for (int k = 0; k < 3; ++k) {
      const Vector3 a = mesh->GetVertexCoord(ids[k]);
      f.minAngle = std::min(f.minAngle, FoldAngleDeg(mesh->GetVertexCoord(ids[(k + 1) % 3]) - a,
                                                     mesh->GetVertexCoord(ids[(k + 2) % 3]) - a));
      const auto across = sideOf.find({ids[(k + 1) % 3], ids[k]});
      if (across != sideOf.end()) ++f.rimEdges;
      if (across != sideOf.end())
        f.maxRim = std::max(f.maxRim, FoldAngleDeg(n, FoldNormal(*mesh, across->second)));
    }
  }
  std::map<std::pair<int, int>, int> allSides;
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) allSides[{ids[k], ids[(k + 1) % 3]}] = t;
  }
  for (int t = oldTriangles; t < mesh->GetTriangleCount(); ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      const auto across = allSides.find({ids[(k + 1) % 3], ids[k]});
      if (across != allSides.end())
        f.maxInner = std::max(f.maxInner, FoldAngleDeg(FoldNormal(*mesh, t), FoldNormal(*mesh, across->second)));
    }
  }
  for (int v = oldVertices; v < mesh->GetVertexCount(); ++v)
    f.maxOff = std::max(f.maxOff, c.offSurface(mesh->GetVertexCoord(v)));
  return f;
}

// Per fixture and method: the hole closes, the patch continues the surface across the rim
// (no rim dihedral above 90 degrees), keeps usable triangles and stays near the true surface.
TEST(HoleFillFold, CurvedAndNonPlanarHolesCloseWithoutAFold) {
  for (const FoldCase& c : FoldCases()) {
    for (int method = 0; method < 4; ++method) {
      SCOPED_TRACE(c.name + ", method " + std::to_string(method));
      const FoldFigures f = FillAndMeasure(c, static_cast<FillMeshHoleType>(method));
      RecordProperty(c.name + " m" + std::to_string(method),
                     "rim " + std::to_string(f.maxRim) + " inner " + std::to_string(f.maxInner) +
                         " min " + std::to_string(f.minAngle));
      EXPECT_TRUE(f.closed);
      EXPECT_EQ(f.rimEdges, f.loopSize);
      EXPECT_EQ(f.added == 0, method == FILL_HOLE_FLAT);
      if (c.foldFree & (1 << method)) {
        EXPECT_LE(f.maxRim, 90.0);
      } else {
        // Exempt only where no closing can avoid the bend; the flat fill then comes near the
        // least one possible.
        EXPECT_EQ(method, FILL_HOLE_FLAT);
        EXPECT_GT(f.leastFlatBend, 90.0);
        EXPECT_LE(f.maxRim, f.leastFlatBend + 5.0);
      }
      if (c.shapely & (1 << method)) {
        EXPECT_GE(f.minAngle, 0.5);
      }
      EXPECT_LE(f.maxOff, c.offLimit * f.holeRadius);
    }
  }
}

// A patch repaired after the interpolation gains vertices of its own: their values follow in
// outFields, in vertex order, and the geometry does not depend on whether values are asked for.
TEST(HoleFillFold, ValuesFollowTheVerticesThatAFoldRepairAdds) {
  for (const FoldCase& c : FoldCases()) {
    if (c.name != "noisy sphere window" && c.name != "tube window") continue;
    SCOPED_TRACE(c.name);
    std::unique_ptr<TriMesh> plain = c.make(), valued = c.make();
    const int vertices = valued->GetVertexCount();
    // Values well away from zero, so that a value left unwritten cannot pass for one.
    const Vector3 shift(10, 20, 30);
    std::vector<double> fields;
    for (int v = 0; v < vertices; ++v) {
      const Vector3 p = valued->GetVertexCoord(v) + shift;
      fields.insert(fields.end(), {p.x, p.y, p.z});
    }
    int seed = 0;
    for (int v = 0; v < vertices; ++v) {
      if (valued->GetVertexCoord(v).Distance(c.onHole) <
          valued->GetVertexCoord(seed).Distance(c.onHole)) {
        seed = v;
      }
    }
    const std::vector<int> seeds = {seed};
    std::vector<double> out;
    ASSERT_EQ(FillMeshHoleInternal::FillHoles(plain.get(), &seeds, FILL_HOLE_REFINE, nullptr,
                                              nullptr),
              0);
    ASSERT_EQ(FillMeshHoleInternal::FillHoles(valued.get(), &seeds, FILL_HOLE_REFINE, &fields,
                                              &out),
              0);
    ASSERT_EQ(valued->GetVertexCount(), plain->GetVertexCount());
    ASSERT_EQ(valued->GetTriangleCount(), plain->GetTriangleCount());
    for (int v = 0; v < valued->GetVertexCount(); ++v) {
      EXPECT_EQ(valued->GetVertexCoord(v).Distance(plain->GetVertexCoord(v)), 0.0) << v;
    }
    const int added = valued->GetVertexCount() - vertices;
    ASSERT_GT(added, 0);
    ASSERT_EQ(out.size(), 3u * added);
    // Means of loop values: within the unit sphere's ball, or the tube window's (radius 1.28),
    // around the shift.
    for (int s = 0; s < added; ++s) {
      const Vector3 value(out[3 * s], out[3 * s + 1], out[3 * s + 2]);
      EXPECT_LE(value.Distance(shift), 1.5) << s;
    }
  }
}

}  // namespace
