#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"

namespace RIR {

namespace {

// Neighbour sets (ascending, distinct) and corner-use counts of the vertices a filter looks
// at, kept in slots so that the V-sized arrays hold only one int per vertex.
struct Neighbourhoods {
  std::vector<int> slot;  // per vertex: its slot, -1 when not looked at
  std::vector<std::vector<int>> neighbours;
  std::vector<int> cornerUses;

  // Gives every vertex with wanted(v) a slot and fills the sets from all triangles.
  template <class Wanted>
  void Build(const ITriMesh* mesh, Wanted wanted) {
    const int V = mesh->GetVertexCount();
    slot.assign(V, -1);
    for (int v = 0; v < V; ++v) {
      if (!wanted(v)) continue;
      slot[v] = static_cast<int>(neighbours.size());
      neighbours.emplace_back();
    }
    cornerUses.assign(neighbours.size(), 0);
    const int F = mesh->GetTriangleCount();
    int ids[3];
    for (int t = 0; t < F; ++t) {
      mesh->GetTriangleVertexIds(t, ids);
      for (int c = 0; c < 3; ++c) {
        const int s = slot[ids[c]];
        if (s < 0) continue;
        neighbours[s].push_back(ids[(c + 1) % 3]);
        neighbours[s].push_back(ids[(c + 2) % 3]);
        ++cornerUses[s];
      }
    }
    for (std::vector<int>& set : neighbours) {
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
    }
  }
  const std::vector<int>& Of(int v) const { return neighbours[slot[v]]; }
  // An open or non-manifold fan: the neighbour count differs from the corner uses.
  bool OnBoundary(int v) const {
    return static_cast<int>(neighbours[slot[v]].size()) != cornerUses[slot[v]];
  }
};

// Right-hand sides of x, y and z, one value per row.
struct RightHandSides {
  std::vector<double> x, y, z;
  explicit RightHandSides(int rows) : x(rows, 0.0), y(rows, 0.0), z(rows, 0.0) {}
  void Add(int row, const Vector3& p) {
    x[row] += p.x;
    y[row] += p.y;
    z[row] += p.z;
  }
};

// True when some connected part of the selection has no unselected neighbour: without
// position or ring rows its square system is then singular (its rows only ask every vertex
// to be the mean of the others) and a sparse LU may still return a collapsed "solution".
bool HasFreeComponent(const Neighbourhoods& hood, const std::vector<int>& ids,
                      const std::vector<int>& variable) {
  std::vector<char> seen(ids.size(), 0);
  std::vector<int> stack;
  for (size_t start = 0; start < ids.size(); ++start) {
    if (seen[start]) continue;
    bool anchored = false;
    seen[start] = 1;
    stack.assign(1, ids[start]);
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      for (int u : hood.Of(v)) {
        const int k = variable[u];
        if (k < 0) {
          anchored = true;
        } else if (!seen[k]) {
          seen[k] = 1;
          stack.push_back(u);
        }
      }
    }
    if (!anchored) return true;
  }
  return false;
}

// Factorises, solves x, y, z and writes the selection's new positions; nothing is written
// unless all three solves succeed.
template <class Solver>
int SolveAndWrite(const char* filter, const SparseMatrix& matrix, const RightHandSides& rhs,
                  ITriMesh* mesh, const std::vector<int>& ids, bool singular = false) {
  Solver solver;
  int r = singular ? -3 : solver.Factorize(matrix);
  if (r != 0) {
    RIR_LOG(1) << filter << ": solver.Factorize failed " << r;
    return r;
  }
  std::vector<double> x, y, z;
  if ((r = solver.Solve(rhs.x, x)) != 0) {
    RIR_LOG(1) << filter << ": solver.Solve X failed " << r;
    return r;
  }
  if ((r = solver.Solve(rhs.y, y)) != 0) {
    RIR_LOG(1) << filter << ": solver.Solve Y failed " << r;
    return r;
  }
  if ((r = solver.Solve(rhs.z, z)) != 0) {
    RIR_LOG(1) << filter << ": solver.Solve Z failed " << r;
    return r;
  }
  for (size_t k = 0; k < ids.size(); ++k) mesh->SetVertexCoord(ids[k], Vector3(x[k], y[k], z[k]));
  return 0;
}

// Membrane filter: each selected vertex at the mean of its neighbours, unit weights.
int FilterOutFlat(ITriMesh* mesh, const std::vector<int>& ids, double filterWeight) {
  const int V = mesh->GetVertexCount();
  const int n = static_cast<int>(ids.size());
  std::vector<int> variable(V, -1);
  for (int k = 0; k < n; ++k) variable[ids[k]] = k;
  Neighbourhoods hood;
  hood.Build(mesh, [&](int v) { return variable[v] >= 0; });
  for (int v = 0; v < V; ++v) {
    if (variable[v] >= 0 && hood.OnBoundary(v)) {
      RIR_LOG(1) << "FilterOutFlat: select vertex " << v << " is on mesh boundary";
      return -2;
    }
  }
  const bool hasPos = filterWeight < 1.0 - REAL_TOL;
  const int rows = hasPos ? 2 * n : n;
  SparseMatrix matrix(rows, n);
  RightHandSides rhs(rows);
  for (int k = 0; k < n; ++k) {
    const std::vector<int>& N = hood.Of(ids[k]);
    const int m = static_cast<int>(N.size());
    if (m < 3) {
      RIR_LOG(1) << "FilterOutFlat: invalid vertex neighbor size " << m << " < 3";
      return -2;
    }
    matrix.AddTriplet(k, k, 1.0);
    const double w = 1.0 / m;
    for (int u : N) {
      if (variable[u] >= 0) {
        matrix.AddTriplet(k, variable[u], -w);
      } else {
        rhs.Add(k, mesh->GetVertexCoord(u) * w);
      }
    }
  }
  if (hasPos) {
    const double c = 1.0 - filterWeight;
    for (int k = 0; k < n; ++k) {
      matrix.AddTriplet(n + k, k, c);
      rhs.Add(n + k, mesh->GetVertexCoord(ids[k]) * c);
    }
  }
  if (!matrix.BuildFromTriplets()) {
    RIR_LOG(1) << "FilterOutFlat: matA.BuildFromTriplets failed ";
    return -3;
  }
  if (hasPos) return SolveAndWrite<LeastSquareSparseLLTSolver>("FilterOutFlat", matrix, rhs, mesh, ids);
  return SolveAndWrite<LinearSparseLUSolver>("FilterOutFlat", matrix, rhs, mesh, ids,
                                             HasFreeComponent(hood, ids, variable));
}

constexpr int kOtherType = 0;
constexpr int kSelectType = 1;
constexpr int kBoundaryType = 2;  // unselected corner of a triangle with a selected corner

// Smooth filter: the membrane rows scaled by the inverse local edge length, plus one row per
// ring vertex, whose fixed position must stay at the mean of its neighbours.
int FilterOutSmooth(ITriMesh* mesh, const std::vector<int>& ids, double filterWeight) {
  const int V = mesh->GetVertexCount();
  const int F = mesh->GetTriangleCount();
  const int n = static_cast<int>(ids.size());
  std::vector<int> type(V, kOtherType);
  for (int v : ids) type[v] = kSelectType;
  int tri[3];
  for (int t = 0; t < F; ++t) {
    mesh->GetTriangleVertexIds(t, tri);
    if (type[tri[0]] != kSelectType && type[tri[1]] != kSelectType &&
        type[tri[2]] != kSelectType) {
      continue;
    }
    for (int v : tri) {
      if (type[v] == kOtherType) type[v] = kBoundaryType;
    }
  }
  Neighbourhoods hood;
  hood.Build(mesh, [&](int v) { return type[v] != kOtherType; });
  std::vector<int> ring;
  for (int v = 0; v < V; ++v) {
    if (type[v] == kBoundaryType) {
      if (hood.OnBoundary(v)) {
        RIR_LOG(1) << "FilterOutSmooth: BOUNDARYTYPE vertex " << v << " is on mesh boundary";
        return -2;
      }
      ring.push_back(v);
    } else if (type[v] == kSelectType && hood.OnBoundary(v)) {
      RIR_LOG(1) << "FilterOutSmooth: SELECTTYPE vertex " << v << " is on mesh boundary";
      return -2;
    }
  }
  const int R = static_cast<int>(ring.size());
  RIR_LOG(0) << "FilterOutSmooth: selectSize=" << n << " boundarySize=" << R
             << " vertexCount=" << V;

  // Scales: inverse mean edge length, capped at ten times the inverse of its mean.
  std::vector<double> scale(V, 0.0);
  double lengthSum = 0;
  auto addScale = [&](int v) {
    const std::vector<int>& N = hood.Of(v);
    const Vector3 p = mesh->GetVertexCoord(v);
    double sum = 0;
    for (int u : N) sum += (p - mesh->GetVertexCoord(u)).Length();
    const double L = N.empty() ? 0.0 : sum / static_cast<double>(N.size());
    lengthSum += L;
    scale[v] = 1.0 / (L + REAL_TOL);
  };
  for (int v : ids) addScale(v);
  for (int v : ring) addScale(v);
  const double meanLength = REAL_TOL + lengthSum / (n + R);
  const double cap = 10.0 / meanLength;

  std::vector<int> variable(V, -1);
  for (int k = 0; k < n; ++k) variable[ids[k]] = k;
  const bool hasPos = filterWeight < 1.0 - REAL_TOL;
  RIR_LOG(0) << "FilterOutSmooth: hasPosConstrait=" << hasPos << " filterWeight=" << filterWeight;
  const int rows = n + R + (hasPos ? n : 0);
  SparseMatrix matrix(rows, n);
  RightHandSides rhs(rows);
  // Row `row` asks v to lie at the mean of its neighbours; v itself is variable `self` or,
  // when self < 0, fixed.
  auto addMeanRow = [&](int row, int v, int self) {
    const std::vector<int>& N = hood.Of(v);
    const int m = static_cast<int>(N.size());
    if (m < 3) {
      RIR_LOG(1) << "FilterOutSmooth: invalid vertex neighbor size " << m << " < 3";
      return false;
    }
    const double s = std::min(scale[v], cap);
    if (self >= 0) {
      matrix.AddTriplet(row, self, s);
    } else {
      rhs.Add(row, mesh->GetVertexCoord(v) * -s);
    }
    const double w = s / m;
    for (int u : N) {
      if (type[u] == kSelectType) {
        matrix.AddTriplet(row, variable[u], -w);
      } else {
        rhs.Add(row, mesh->GetVertexCoord(u) * w);
      }
    }
    return true;
  };
  for (int k = 0; k < n; ++k) {
    if (!addMeanRow(k, ids[k], k)) return -2;
  }
  for (int r = 0; r < R; ++r) {
    if (!addMeanRow(n + r, ring[r], -1)) return -2;
  }
  if (hasPos) {
    const double p = (1.0 - filterWeight) / meanLength;
    for (int k = 0; k < n; ++k) {
      matrix.AddTriplet(n + R + k, k, p);
      rhs.Add(n + R + k, mesh->GetVertexCoord(ids[k]) * p);
    }
  }
  if (!matrix.BuildFromTriplets()) {
    RIR_LOG(1) << "FilterOutSmooth: matA.BuildFromTriplets failed ";
    return -3;
  }
  if (rows == n) {
    return SolveAndWrite<LinearSparseLUSolver>("FilterOutSmooth", matrix, rhs, mesh, ids,
                                               HasFreeComponent(hood, ids, variable));
  }
  return SolveAndWrite<LeastSquareSparseLLTSolver>("FilterOutSmooth", matrix, rhs, mesh, ids);
}

}  // namespace

int ComputeMeshGeometry::FilterOutGeometry(ITriMesh* triMesh, const std::vector<int>& selection,
                                           FilterOutType filterType, double filterWeight) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ComputeMeshGeometry::FilterOutGeometry input triMesh is NULL";
    return -2;
  }
  const int V = triMesh->GetVertexCount();
  const int F = triMesh->GetTriangleCount();
  if (V < 3 || F < 1) {
    RIR_LOG(1) << "ComputeMeshGeometry::FilterOutGeometry invalid vertexCount: " << V
               << " triangleCount: " << F;
    return -2;
  }
  if (selection.empty()) return 0;
  // Written so that NaN fails too.
  if (!(filterWeight >= 0.0 && filterWeight <= 1.0)) {
    RIR_LOG(1) << "ComputeMeshGeometry::FilterOutGeometry invalid filterWeight " << filterWeight;
    return -2;
  }
  int r;
  if (filterType == FilterOutSmooth) {
    r = RIR::FilterOutSmooth(triMesh, selection, filterWeight);
  } else if (filterType == FilterOutFlat) {
    r = RIR::FilterOutFlat(triMesh, selection, filterWeight);
  } else {
    RIR_LOG(1) << "ComputeMeshGeometry::FilterOutGeometry invalid filterType "
               << static_cast<int>(filterType);
    return -2;
  }
  if (r != 0) {
    RIR_LOG(1) << "ComputeMeshGeometry::FilterOutGeometry type " << static_cast<int>(filterType)
               << " failed " << r;
    return r;
  }
  triMesh->UpdateNormal();
  return 0;
}

}  // namespace RIR
