// The cutting step of the mesh reconstruction. Vertices of the closed Poisson surface are
// outside (inner flag clear: a border or a far vertex to go; value 0), fixed (among the k
// nearest vertices of an input point; value 1) or variable. The variables solve the discrete
// Laplace equation (each the mean of its neighbours), the field is smoothed, and the surface
// is cut along an iso-line halfway between the lowest fixed value and 1, with new vertices on
// the crossed edges.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/reconstruct/detail/ReconstructMeshInternal.h"

namespace RIR {
namespace detail {

namespace {

// The uncut surface, as the failure rows after the solve deliver it.
void CopyWhole(const TriMesh* poissonMesh, ITriMesh* output) {
  ConvertTriMeshToITriMesh(poissonMesh, output);
  output->UpdateNormal();
}

// Marks the vertices among the k nearest mesh vertices of some input point. 0 or -3.
int MarkSupported(const IPointCloud* pointCloud, const TriMesh* poissonMesh,
                  std::vector<bool>* supported) {
  const int V = poissonMesh->GetVertexCount();
  const int N = pointCloud->GetPointCount();
  TriMeshPointList vertices(poissonMesh);
  NNQuery tree;
  if (tree.Init(&vertices, nullptr) != 0) {
    RIR_LOG(1) << "ReconstructMesh: annTool Init Failed";
    return -3;
  }
  const int k = static_cast<int>(std::floor(static_cast<double>(V) / N + 0.5)) + 1;
  RIR_LOG(0) << " split neighborCount = " << k;
  std::vector<int> ids(static_cast<size_t>(N) * k);
  PointCloudPointList points(pointCloud);
  if (tree.FindKNN(&points, nullptr, k, ids.data(), nullptr) != 0) {
    RIR_LOG(1) << "ReconstructMesh: annTool FindNearestNeighbors Failed";
    return -3;
  }
  supported->assign(V, false);
  for (int id : ids)
    if (id >= 0) (*supported)[id] = true;
  return 0;
}

// A group of connected variables with no fixed or outside neighbour (a component of the
// surface without data and without anything to cut) has no boundary value to solve for: it
// becomes fixed and stays whole.
void FixIsolatedGroups(const VertexNeighbors& neighbors, const std::vector<bool>& inner,
                       std::vector<bool>* supported) {
  const int V = static_cast<int>(inner.size());
  auto isVariable = [&](int v) { return inner[v] && !(*supported)[v]; };
  std::vector<bool> visited(V, false);
  std::vector<int> group, front, next;
  for (int s = 0; s < V; ++s) {
    if (visited[s]) continue;
    visited[s] = true;
    if (!isVariable(s)) continue;
    group.assign(1, s);
    front.assign(1, s);
    bool touches = false;
    while (!front.empty()) {
      next.clear();
      for (int v : front)
        for (const int* u = neighbors.Begin(v); u != neighbors.End(v); ++u) {
          if (!isVariable(*u)) {
            touches = true;
          } else if (!visited[*u]) {
            visited[*u] = true;
            next.push_back(*u);
            group.push_back(*u);
          }
        }
      front.swap(next);
    }
    if (!touches) {
      RIR_LOG(0) << "ReconstructMesh: Isolated inner variable vertex group detected";
      for (int v : group) (*supported)[v] = true;
    }
  }
}

}  // namespace

int TrimByHarmonicField(const IPointCloud* pointCloud, const TriMesh* poissonMesh,
                        const VertexNeighbors& neighbors, const std::vector<bool>& inner,
                        ITriMesh* output, double* solveSeconds) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.91);
  const int V = poissonMesh->GetVertexCount();
  std::vector<bool> supported;
  if (MarkSupported(pointCloud, poissonMesh, &supported) != 0) return -3;
  progress->SetLocalProgress(0.92);
  FixIsolatedGroups(neighbors, inner, &supported);
  progress->SetLocalProgress(0.93);

  std::vector<int> number(V, -1);
  int n = 0;
  for (int v = 0; v < V; ++v)
    if (inner[v] && !supported[v]) number[v] = n++;
  RIR_LOG(0) << "ReconstructMesh:: variableCount = " << n;
  if (n == 0) {
    RIR_LOG(0) << "ReconstructMesh: no variable vertex";
    CopyWhole(poissonMesh, output);
    return 1;
  }

  // Row of variable v: x(v) - sum over variable neighbours u of x(u) / deg = (fixed
  // neighbours) / deg, the mean over all neighbours with 1 at fixed and 0 at outside ones.
  // Each row is multiplied by deg: deg x(v) - sum x(u) = (fixed neighbours) is the same system,
  // symmetric and positive definite (every group of variables touches a fixed or outside
  // vertex), which a Cholesky solves in a fraction of the LU's time and memory.
  std::vector<double> x;
  {
    SparseMatrix matrix(n, n);
    std::vector<double> rhs(n, 0.0);
    for (int v = 0; v < V; ++v) {
      const int r = number[v];
      if (r < 0) continue;
      matrix.AddTriplet(r, r, neighbors.Count(v));
      for (const int* u = neighbors.Begin(v); u != neighbors.End(v); ++u) {
        if (!inner[*u]) continue;
        if (number[*u] >= 0)
          matrix.AddTriplet(r, number[*u], -1.0);
        else
          rhs[r] += 1.0;
      }
    }
    if (!matrix.BuildFromTriplets()) {
      RIR_LOG(1) << "ReconstructMesh: sparseMatrix Build Failed";
      CopyWhole(poissonMesh, output);
      return -3;
    }
    progress->SetLocalProgress(0.94);
    const double solveStart = Profiler::GetTime();
    LinearSparseLDLTSolver solver;
    if (solver.Factorize(matrix) != 0) {
      RIR_LOG(1) << "ReconstructMesh: Sparse Matrix Factorize Failed";
      CopyWhole(poissonMesh, output);
      return -3;
    }
    if (solver.Solve(rhs, &x) != 0) {
      RIR_LOG(1) << "ReconstructMesh: Sparse Matrix Solve Failed";
      CopyWhole(poissonMesh, output);
      return -3;
    }
    solver.Free();
    if (solveSeconds) *solveSeconds = Profiler::GetTime() - solveStart;
  }
  progress->SetLocalProgress(0.96);

  std::vector<double> f(V), g(V);
  for (int v = 0; v < V; ++v) f[v] = !inner[v] ? 0.0 : number[v] < 0 ? 1.0 : x[number[v]];
  std::vector<double>().swap(x);
  for (int pass = 0; pass < 5; ++pass) {
    for (int v = 0; v < V; ++v) {
      const int count = neighbors.Count(v);
      if (!inner[v] || count == 0) {
        g[v] = f[v];
        continue;
      }
      double sum = 0;
      for (const int* u = neighbors.Begin(v); u != neighbors.End(v); ++u) sum += f[*u];
      g[v] = 0.5 * f[v] + 0.5 * sum / count;
    }
    f.swap(g);
  }

  double lowestFixed = 1.0;
  for (int v = 0; v < V; ++v)
    if (inner[v] && number[v] < 0) lowestFixed = std::min(lowestFixed, f[v]);
  // With no fixed vertex below 1 (no data near anything cut) the halfway rule would put the
  // threshold at 1 and keep nothing, and a hair below 1 it would cut well-supported surface
  // at random: the field is then 1 on the data and 0 on what goes, so cut halfway.
  const double threshold = 1.0 - lowestFixed < 1e-6 ? 0.5 : (lowestFixed + 1.0) * 0.5;

  output->Clear();
  std::vector<int> newIndex(V, -1);
  for (int v = 0; v < V; ++v)
    if (f[v] > threshold) newIndex[v] = output->InsertVertex(poissonMesh->GetVertexCoord(v));
  if (output->GetVertexCount() == 0) {
    RIR_LOG(1) << "ReconstructMesh: trimming keeps no vertex";
    CopyWhole(poissonMesh, output);
    return -3;
  }

  // Cut vertex on the edge from kept a to cut-away b, shared by the two triangles at the edge.
  std::map<std::pair<int, int>, int> cutCache;
  auto cutVertex = [&](int a, int b) {
    const std::pair<int, int> key(std::min(a, b), std::max(a, b));
    auto it = cutCache.find(key);
    if (it != cutCache.end()) return it->second;
    const double t = f[a] - f[b] > REAL_TOL ? (f[a] - threshold) / (f[a] - f[b]) : 0.0;
    const int id = output->InsertVertex(poissonMesh->GetVertexCoord(a) * (1 - t) +
                                        poissonMesh->GetVertexCoord(b) * t);
    cutCache.emplace(key, id);
    return id;
  };
  const int T = poissonMesh->GetTriangleCount();
  for (int t = 0; t < T; ++t) {
    int c[3];
    poissonMesh->GetTriangleVertexIds(t, c);
    const int kept = (newIndex[c[0]] >= 0) + (newIndex[c[1]] >= 0) + (newIndex[c[2]] >= 0);
    if (kept == 3) {
      output->InsertTriangle(newIndex[c[0]], newIndex[c[1]], newIndex[c[2]]);
    } else if (kept == 2) {
      int j = 0;
      while (newIndex[c[j]] >= 0) ++j;
      const int o = c[j], p = c[(j + 1) % 3], q = c[(j + 2) % 3];
      const int e1 = cutVertex(p, o);
      const int e2 = cutVertex(q, o);
      output->InsertTriangle(newIndex[p], newIndex[q], e1);
      output->InsertTriangle(newIndex[q], e2, e1);
    } else if (kept == 1) {
      int j = 0;
      while (newIndex[c[j]] < 0) ++j;
      const int i = c[j], p = c[(j + 1) % 3], q = c[(j + 2) % 3];
      const int e1 = cutVertex(i, p);
      const int e2 = cutVertex(i, q);
      output->InsertTriangle(newIndex[i], e1, e2);
    }
  }
  output->UpdateNormal();
  return 0;
}

}  // namespace detail
}  // namespace RIR
