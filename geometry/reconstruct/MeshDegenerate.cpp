/*
 * Checks a triangle mesh for triangles without area and smooths small triangles away.
 * IsGeometryDegenerate scans the triangles once. ConsolidateDegenerateAreas copies the vertex
 * positions, then for up to kConsolidateRounds rounds marks the corners of triangles under an area
 * threshold and passes them to SolveRound. SolveRound moves the marked vertices by one sparse
 * linear solve while the unmarked ones stay put. The mesh is only read; results go to positions,
 * which keeps earlier rounds' moves when a later round fails.
 */
#include <algorithm>
#include <set>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"

namespace RIR {

namespace {

constexpr int kConsolidateRounds = 10;

// Twice the triangle's area; both functions compare this doubled value, not the area itself.
double DoubledArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  return (b - a).CrossProduct(c - a).Length();
}

// One sparse LU round over the unknowns. Returns 0 or -3 (after its line).
int SolveRound(const std::vector<int>& corners, const std::vector<char>& singularAtStart,
               std::vector<Vector3>& positions) {
  const int v = static_cast<int>(positions.size());
  const int f = static_cast<int>(corners.size() / 3);
  // Copied because boundary and non-manifold vertices are unmarked below without touching the
  // caller's marks.
  std::vector<char> singular = singularAtStart;
  // variable maps a mesh vertex to its unknown index (-1 when not marked); vertexOf maps an
  // unknown back to its vertex.
  std::vector<int> variable(v, -1);
  std::vector<int> vertexOf;
  for (int i = 0; i < v; ++i) {
    if (singular[i]) {
      variable[i] = static_cast<int>(vertexOf.size());
      vertexOf.push_back(i);
    }
  }
  const int n = static_cast<int>(vertexOf.size());
  std::vector<std::set<int>> neighbours(n);
  std::vector<int> cornerUses(n, 0);
  for (int t = 0; t < f; ++t) {
    const int* c = &corners[static_cast<size_t>(t) * 3];
    for (int k = 0; k < 3; ++k) {
      const int var = variable[c[k]];
      if (var < 0) continue;
      // A set, so a neighbour shared by two triangles counts once, while cornerUses counts every
      // triangle.
      neighbours[var].insert(c[(k + 1) % 3]);
      neighbours[var].insert(c[(k + 2) % 3]);
      ++cornerUses[var];
    }
  }
  // An interior vertex of a closed fan has as many neighbours as triangles; one on a
  // boundary or at a non-manifold spot does not. Such a vertex keeps its row but is held
  // fixed in the rows of the others.
  for (int k = 0; k < n; ++k) {
    // E.g. a vertex inside a closed fan of 6 triangles has 6 neighbours and 6 uses, but a boundary
    // vertex in 3 triangles has 4 neighbours and 3 uses, so it is unmarked.
    if (static_cast<int>(neighbours[k].size()) != cornerUses[k]) singular[vertexOf[k]] = 0;
  }

  SparseMatrix matrix(n, n);
  std::vector<double> rhs[3] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                                std::vector<double>(n, 0.0)};
  for (int k = 0; k < n; ++k) {
    const int vertex = vertexOf[k];
    const double m = static_cast<double>(neighbours[k].size());
    matrix.AddTriplet(k, k, 1.0);
    // A marked row says the vertex equals the mean of its neighbours; unmarked neighbours enter
    // with their current positions on the right-hand side.
    if (singular[vertex]) {
      const double w = 1.0 / m;
      for (int u : neighbours[k]) {
        if (singular[u]) {
          matrix.AddTriplet(k, variable[u], -w);
        } else {
          for (int a = 0; a < 3; ++a) rhs[a][k] += w * positions[u][a];
        }
      }
    } else {
      Vector3 sum;
      for (int u : neighbours[k]) sum += positions[u];
      // An unmarked unknown gets an identity row whose target lies halfway between its position
      // and its neighbours' mean, while the other rows still use its old position.
      const Vector3 target = (positions[vertex] + sum / m) * 0.5;
      for (int a = 0; a < 3; ++a) rhs[a][k] = target[a];
    }
  }
  if (!matrix.BuildFromTriplets()) {
    RIR_LOG(1) << "ConsolidateDegenerateAreas::Sparse Matrix Build Failed";
    return -3;
  }
  LinearSparseLUSolver solver;
  if (solver.Factorize(matrix) != 0) {
    RIR_LOG(1) << "ConsolidateDegenerateAreas::Sparse Matrix Factorize Failed";
    solver.Free();
    return -3;
  }
  std::vector<double> solution[3];
  static const char* const kSolveLines[3] = {
      "ConsolidateDegenerateAreas::Sparse Matrix Solve X Failed",
      "ConsolidateDegenerateAreas::Sparse Matrix Solve Y Failed",
      "ConsolidateDegenerateAreas::Sparse Matrix Solve Z Failed"};
  // One factorization serves the x, y and z solves.
  for (int a = 0; a < 3; ++a) {
    if (solver.Solve(rhs[a], solution[a]) != 0) {
      RIR_LOG(1) << kSolveLines[a];
      solver.Free();
      return -3;
    }
  }
  solver.Free();
  // Only the unknowns are written; every other vertex keeps its position.
  for (int k = 0; k < n; ++k)
    positions[vertexOf[k]] = Vector3(solution[0][k], solution[1][k], solution[2][k]);
  return 0;
}

}  // namespace

// Returns true only for a mesh with at least 3 vertices and a triangle whose triangles all reach a
// doubled area of REAL_TOL; it returns false at the first smaller one.
bool ComputeMeshGeometry::IsGeometryDegenerate(const ITriMesh* triMesh) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "IsGeometryDegenerate: input triMesh is NULL";
    return false;
  }
  const int v = triMesh->GetVertexCount();
  const int f = triMesh->GetTriangleCount();
  if (v < 3 || f < 1) {
    RIR_LOG(1) << "IsGeometryDegenerate: vertexCount < 3 || faceCount < 1";
    return false;
  }
  int ids[3];
  for (int t = 0; t < f; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    if (DoubledArea(triMesh->GetVertexCoord(ids[0]), triMesh->GetVertexCoord(ids[1]),
                    triMesh->GetVertexCoord(ids[2])) < REAL_TOL) {
      return false;
    }
  }
  return true;
}

int ComputeMeshGeometry::ConsolidateDegenerateAreas(const ITriMesh* triMesh,
                                                    const std::vector<bool>* vertexFlags,
                                                    double areaRatio,
                                                    std::vector<Vector3>& positions) {
  const int v = triMesh->GetVertexCount();
  positions.resize(v);
  for (int i = 0; i < v; ++i) positions[i] = triMesh->GetVertexCoord(i);
  const int f = triMesh->GetTriangleCount();
  std::vector<int> corners(static_cast<size_t>(f) * 3);
  for (int t = 0; t < f; ++t) triMesh->GetTriangleVertexIds(t, &corners[static_cast<size_t>(t) * 3]);

  std::vector<double> areas(f);
  std::vector<char> singular(v);
  for (int round = 0; round < kConsolidateRounds; ++round) {
    std::fill(singular.begin(), singular.end(), 0);
    if (f >= 1) {
      double sum = 0;
      for (int t = 0; t < f; ++t) {
        const int* c = &corners[static_cast<size_t>(t) * 3];
        areas[t] = DoubledArea(positions[c[0]], positions[c[1]], positions[c[2]]);
        sum += areas[t];
      }
      // E.g. doubled areas 2, 2, 2 and 0.002 give a mean of 1.5005; with areaRatio 0.01 the
      // threshold is 0.015005, so only the last triangle's corners are marked.
      const double threshold = std::max(REAL_TOL, sum / f * areaRatio);
      for (int t = 0; t < f; ++t) {
        // A NaN area fails the test, so its triangle is never marked.
        if (!(areas[t] < threshold)) continue;
        const int* c = &corners[static_cast<size_t>(t) * 3];
        // With vertexFlags, a small triangle counts only when at least one of its corners is
        // flagged.
        if (vertexFlags != nullptr && !(*vertexFlags)[c[0]] && !(*vertexFlags)[c[1]] &&
            !(*vertexFlags)[c[2]]) {
          continue;
        }
        singular[c[0]] = singular[c[1]] = singular[c[2]] = 1;
      }
    }
    const int n = static_cast<int>(std::count(singular.begin(), singular.end(), 1));
    RIR_LOG(0) << "ConsolidateDegenerateAreas: Singular vertex detected: " << n
               << " itrId=" << round;
    // With no marks there is nothing to smooth; with every vertex marked no fixed vertex anchors
    // the solve. Either way the positions are returned as they stand.
    if (n == 0 || n == v) return 0;
    // Each round measures the positions the previous round produced.
    const int r = SolveRound(corners, singular, positions);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace RIR
