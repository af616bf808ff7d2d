#include "geometry/reconstruct/HoleFill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/cloud/SampleMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/SubdivideMesh.h"
#include "geometry/reconstruct/detail/HoleFillDetail.h"

namespace RIR {

namespace {

constexpr double kCollinearLimit = 0.99985;
constexpr double kFoldLimit = 0.9;
constexpr double kDegeneratePenalty = 1e10;
constexpr double kFoldPenalty = 1e8;
// A triangle bent by more than a right angle against the mesh triangle across a loop edge
// folds the surface back over the rim; the area weight alone happily picks such triangles on
// curved or non-planar loops.
constexpr double kBendPenalty = 1e5;
constexpr double kNonManifoldPenalty = 1e15;

CrossEdgeInfo& CrossEdge(CrossEdgeTable& table, int a, int b) {
  return table.entries[std::min(a, b)][std::max(a, b)];
}

// The best triangulation of every span (i, k) of the loop (k - i >= 2), kept as its weight
// and its middle position only: the children of a span are the spans (i, j) and (j, k), so
// the patch is rebuilt from the middles, at about a quarter of the memory of linked span
// records. Spans are stored by start, so that the spans (i, j) a row weighs for one i lie
// side by side.
class SpanTable {
 public:
  explicit SpanTable(int n) : mStart(n) {
    size_t total = 0;
    for (int i = 0; i + 2 < n; ++i) {
      mStart[i] = total;
      total += static_cast<size_t>(n - i - 2);
    }
    mWeight.resize(total);
    mMiddle.resize(total);
  }
  double Weight(int i, int k) const { return mWeight[Index(i, k)]; }
  int Middle(int i, int k) const { return mMiddle[Index(i, k)]; }
  void Set(int i, int k, double weight, int middle) {
    const size_t at = Index(i, k);
    mWeight[at] = weight;
    mMiddle[at] = middle;
  }

 private:
  size_t Index(int i, int k) const { return mStart[i] + static_cast<size_t>(k - i - 2); }

  std::vector<size_t> mStart;
  std::vector<double> mWeight;
  std::vector<int> mMiddle;
};

// Unit vector of v (unchanged when shorter than 1e-15).
Vector3 Unit(const Vector3& v) {
  Vector3 u = v;
  u.Normalise();
  return u;
}

// The unit normal of the triangle (p0, p1, p) seen across the edge (p0, p1); false when it
// is degenerate.
bool AcrossNormal(const Vector3& p0, const Vector3& p1, const Vector3& p, Vector3& n) {
  n = Unit(p - p0).CrossProduct(Unit(p1 - p));
  return n.Normalise() > REAL_TOL;
}

// -(nt . normal of the triangle across the table's edge (id0, id1)), computing and caching
// that normal on first use; -1 when it is degenerate, so that it never counts as a fold.
double TableFoldValue(CrossEdgeTable& table, const std::vector<Vector3>& coords, int id0,
                      int id1, const Vector3& p0, const Vector3& p1, const Vector3& nt) {
  CrossEdgeInfo& entry = CrossEdge(table, id0, id1);
  if (entry.normal.x < -10) {
    Vector3 n;
    if (AcrossNormal(p0, p1, coords.at(entry.oppositeVertex), n)) {
      entry.normal = n;
      return -(nt * n);
    }
    entry.normal = Vector3(100, 100, 100);
    return -1;
  }
  if (entry.normal.x >= 10) return -1;
  return -(nt * entry.normal);
}

// True when the mesh edge (a, b) exists and already has two or more triangles.
bool EdgeIsFull(const TriMeshInfo& info, int a, int b) {
  const std::vector<VertexEdgeMap>& maps = info.GetVertexEdgeMaps();
  if (a < 0 || a >= static_cast<int>(maps.size())) return false;
  auto it = maps[a].find(b);
  if (it == maps[a].end()) return false;
  return info.GetEdgeInfoList()[it->second].mFaceIds.size() >= 2;
}

}  // namespace

double ComputeMeshArea(const ITriMesh* triMesh) { return ComputeTriMeshArea(triMesh); }

void FillMeshHoleInternal::SeedCrossEdges(const ITriMesh* triMesh,
                                          const std::vector<std::vector<int>>& holes,
                                          CrossEdgeTable& table) {
  const int vertexCount = triMesh->GetVertexCount();
  std::vector<int> holeCount(vertexCount, 0);
  for (const std::vector<int>& hole : holes) {
    std::vector<int> ids = hole;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int v : ids) ++holeCount.at(v);
  }
  table.entries.assign(vertexCount, std::map<int, CrossEdgeInfo>());
  table.sharedVertex.assign(vertexCount, 0);
  for (int v = 0; v < vertexCount; ++v) table.sharedVertex[v] = holeCount[v] > 1;
  int ids[3];
  for (int t = 0; t < triMesh->GetTriangleCount(); ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      const int a = ids[k], b = ids[(k + 1) % 3], c = ids[(k + 2) % 3];
      if (holeCount[a] > 0 && holeCount[b] > 0) {
        CrossEdgeInfo& entry = CrossEdge(table, a, b);
        entry.oppositeVertex = c;
        entry.normal = Vector3(-100, -100, -100);
      }
    }
  }
}

namespace detail {

int TrianglateOneHole(const std::vector<int>& loop, const std::vector<Vector3>& coords,
                      double meshArea, const TriMeshInfo& info, CrossEdgeTable& table,
                      TriMesh& patch, bool diagonalsInTable) {
  const int n = static_cast<int>(loop.size());
  if (n < 3) return 0;
  const int m = n - 2;
  // A mesh of zero area would make every penalty vanish and every root look non-manifold.
  const double scale = std::max(meshArea, REAL_TOL);
  const double degeneratePenalty = kDegeneratePenalty * scale;
  const double foldPenalty = kFoldPenalty * scale;
  const double bendPenalty = kBendPenalty * scale;
  const double nonManifoldPenalty = kNonManifoldPenalty * scale;
  const int foldRows = m / 10 + 1;
  double acc = 0.5;
  const double inc = 500.0 / m;
  ApiProgress* progress = ApiProgress::Get();

  std::vector<Vector3> p(n);
  for (int i = 0; i < n; ++i) p[i] = coords.at(loop[i]);
  SpanTable spans(n);

  // The triangle across a diagonal (i, k) of the fold rows is the one its span chose, so its
  // far corner is the span's middle and its normal is computed from the positions whenever it
  // is asked for, exactly as a cached copy would hold it: such diagonals need no table entry
  // while their hole is triangulated. Only a loop that meets a vertex twice can look one up
  // under another pair of positions; it keeps them in the table.
  std::vector<int> sorted = loop;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) diagonalsInTable = true;
  const int foldRowCount = std::min(foldRows, m - 1) + 1;
  // Per fold-row span: whether its normal was asked for (what a cache would then hold).
  std::vector<char> normalAsked(diagonalsInTable ? 0 : static_cast<size_t>(foldRowCount) * n, 0);
  auto foldValue = [&](int i, int j, const Vector3& nt) {
    if (j - i < 2 || diagonalsInTable) {
      return TableFoldValue(table, coords, loop[i], loop[j], p[i], p[j], nt);
    }
    normalAsked[static_cast<size_t>(j - i - 2) * n + i] = 1;
    Vector3 across;
    if (!AcrossNormal(p[i], p[j], coords.at(loop[spans.Middle(i, j)]), across)) return -1.0;
    return -(nt * across);
  };

  // The loop edge (n - 1, 0) closes the root triangle; its mesh triangle is read from the
  // seeded table without caching, so that no other look-up sees a normal of this order.
  auto closingFold = [&](const Vector3& nt) {
    const auto& row = table.entries.at(std::min(loop[0], loop[n - 1]));
    const auto entry = row.find(std::max(loop[0], loop[n - 1]));
    if (entry == row.end() || entry->second.normal.x >= 10) return -1.0;
    Vector3 across;
    if (!AcrossNormal(p[n - 1], p[0], coords.at(entry->second.oppositeVertex), across)) {
      return -1.0;
    }
    return -(nt * across);
  };

  for (int d = 0; d < m; ++d) {
    progress->SetLocalProgress(static_cast<double>(d) / m);
    const bool foldTest = d <= foldRows;
    // From row 101 on only every step-th middle candidate is tried, plus `margin` next to
    // either end; most rows of long loops take the coarse step.
    double step = (d - 19) / 80.0;
    int margin = 10;
    if (d >= 101 && d + 100 < m) {
      acc += inc;
      if (acc < 1) {
        step = (d - 3) * 0.5;
        margin = 2;
      } else {
        acc -= 1;
      }
    }
    for (int i = 0; i + d + 2 < n; ++i) {
      const int k = i + d + 2;
      double best = REAL_LARGE;
      int bestMiddle = -1;
      double r = i + 1;
      for (int j = i + 1; j < k;) {
        const double wl = j - i < 2 ? 0.0 : spans.Weight(i, j);
        if (best > wl) {
          const double sum = wl + (k - j < 2 ? 0.0 : spans.Weight(j, k));
          if (best > sum) {
            const Vector3& a = p[i];
            const Vector3& b = p[j];
            const Vector3& c = p[k];
            Vector3 e1 = b - a, e2 = c - b, e3 = a - c;
            // Twice the area, and a tie-break that depends on the middle vertex id.
            double w = e2.CrossProduct(e3).Length() + (loop[j] % 101) * REAL_TOL;
            if (w <= best - sum) {
              bool degenerate = e1.Normalise() <= REAL_TOL || e2.Normalise() <= REAL_TOL ||
                                e3.Normalise() <= REAL_TOL;
              if (!degenerate) {
                degenerate = e1 * e2 > kCollinearLimit || e2 * e3 > kCollinearLimit ||
                             e3 * e1 > kCollinearLimit;
              }
              // Loop edges are tested in every row (a cached look-up each), the closing
              // edge at the root too; diagonals only in the fold rows.
              const bool leftRim = j - i == 1, rightRim = k - j == 1;
              const bool closingRim = i == 0 && k == n - 1;
              if (degenerate) {
                w += degeneratePenalty;
              } else if (foldTest || leftRim || rightRim || closingRim) {
                Vector3 nt = e2.CrossProduct(e3);
                if (nt.Normalise() >= REAL_TOL) {
                  // fold: across any tested edge; bend: across a loop edge.
                  double fold = -1, bend = -1;
                  if (foldTest || leftRim) {
                    fold = foldValue(i, j, nt);
                    if (leftRim) bend = fold;
                  }
                  if (fold <= kFoldLimit && (foldTest || rightRim)) {
                    const double right = foldValue(j, k, nt);
                    fold = std::max(fold, right);
                    if (rightRim) bend = std::max(bend, right);
                  }
                  if (fold <= kFoldLimit && closingRim) {
                    bend = std::max(bend, closingFold(nt));
                    fold = std::max(fold, bend);
                  }
                  if (fold > kFoldLimit) {
                    w += foldPenalty;
                  } else if (bend > 0) {
                    w += bendPenalty;
                  }
                }
              }
            }
            double total = sum + w;
            if (best > total) {
              if (EdgeIsFull(info, loop[i], loop[j]) || EdgeIsFull(info, loop[j], loop[k]) ||
                  EdgeIsFull(info, loop[k], loop[i])) {
                total += nonManifoldPenalty;
              }
              if (best > total) {
                best = total;
                bestMiddle = j;
              }
            }
          }
        }
        if (d < 101) {
          ++j;
        } else if (j <= i + 1 + margin || j >= k - margin) {
          r += 1;
          ++j;
        } else {
          r += step;
          j = static_cast<int>(r);
        }
      }
      if (bestMiddle < 0) {
        // Only positions that are not numbers leave a span without any candidate.
        RIR_LOG(1) << "FillHole: invalid boundary coordinates";
        return -3;
      }
      spans.Set(i, k, best, bestMiddle);
      if (foldTest && diagonalsInTable) {
        CrossEdgeInfo& entry = CrossEdge(table, loop[i], loop[k]);
        entry.oppositeVertex = loop[bestMiddle];
        entry.normal = Vector3(-100, -100, -100);
      }
    }
  }
  if (!diagonalsInTable && !table.sharedVertex.empty()) {
    // Diagonals between two vertices that a later hole shares can be that hole's loop edges:
    // they go into the table as a cache would have left them.
    for (int d = 0; d < foldRowCount; ++d) {
      for (int i = 0; i + d + 2 < n; ++i) {
        const int k = i + d + 2;
        if (!table.sharedVertex[loop[i]] || !table.sharedVertex[loop[k]]) continue;
        CrossEdgeInfo& entry = CrossEdge(table, loop[i], loop[k]);
        entry.oppositeVertex = loop[spans.Middle(i, k)];
        entry.normal = Vector3(-100, -100, -100);
        if (normalAsked[static_cast<size_t>(d) * n + i]) {
          Vector3 across;
          entry.normal = AcrossNormal(p[i], p[k], coords.at(entry.oppositeVertex), across)
                             ? across
                             : Vector3(100, 100, 100);
        }
      }
    }
  }
  if (spans.Weight(0, n - 1) >= nonManifoldPenalty) {
    RIR_LOG(1) << "FillHole: there is non-manifold structure in the result triMesh";
    return -3;
  }

  // A vertex met twice on the loop maps to its last position.
  std::map<int, int> patchId;
  for (int i = 0; i < n; ++i) {
    patch.InsertVertex(p[i]);
    patchId[loop[i]] = i;
  }
  // Level by level from the root; each span adds its triangle, then its left and right span.
  std::deque<std::pair<int, int>> level;
  level.emplace_back(0, n - 1);
  while (!level.empty()) {
    const auto [i, k] = level.front();
    level.pop_front();
    const int j = spans.Middle(i, k);
    patch.InsertTriangle(patchId[loop[i]], patchId[loop[j]], patchId[loop[k]]);
    if (j - i >= 2) level.emplace_back(i, j);
    if (k - j >= 2) level.emplace_back(j, k);
  }
  return 0;
}

}  // namespace detail

int FillMeshHoleInternal::TrianglateOneHole(const std::vector<int>& loop,
                                            const std::vector<Vector3>& coords, double meshArea,
                                            const TriMeshInfo& info, CrossEdgeTable& table,
                                            TriMesh& patch) {
  return detail::TrianglateOneHole(loop, coords, meshArea, info, table, patch, false);
}

int FillMeshHoleInternal::InterpolateVertexField(const ITriMesh& patch, int loopSize,
                                                 const std::vector<int>& loop,
                                                 const std::vector<double>& vertexFields, int dim,
                                                 std::vector<double>& outFields) {
  const int count = patch.GetVertexCount();
  const int g = count - loopSize;
  if (g < 0) {
    RIR_LOG(1) << "InterpolateVertexField: holeVertexCount > vertexCount, holeVertexCount="
               << loopSize << " vertexCount=" << count;
    return -3;
  }
  if (g == 0) return 0;
  std::vector<std::set<int>> neighbours(count);
  int ids[3];
  for (int t = 0; t < patch.GetTriangleCount(); ++t) {
    patch.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      neighbours[ids[k]].insert(ids[(k + 1) % 3]);
      neighbours[ids[(k + 1) % 3]].insert(ids[k]);
    }
  }
  // Free vertex s is patch vertex loopSize + s.
  SparseMatrix matrix(g, g);
  for (int s = 0; s < g; ++s) {
    const std::set<int>& around = neighbours[loopSize + s];
    matrix.AddTriplet(s, s, 1.0);
    if (around.empty()) continue;
    const double w = 1.0 / static_cast<double>(around.size());
    for (int u : around) {
      if (u >= loopSize) matrix.AddTriplet(s, u - loopSize, -w);
    }
  }
  if (!matrix.BuildFromTriplets()) {
    RIR_LOG(1) << "InterpolateVertexField::Sparse Matrix Build Failed";
    return -3;
  }
  LinearSparseLUSolver solver;
  if (solver.Factorize(matrix) != 0) {
    RIR_LOG(1) << "InterpolateVertexField::Sparse Matrix Factorize Failed";
    solver.Free();
    return -3;
  }
  const size_t base = outFields.size();
  outFields.resize(base + static_cast<size_t>(g) * dim, 0.0);
  std::vector<double> b(g), x;
  for (int c = 0; c < dim; ++c) {
    std::fill(b.begin(), b.end(), 0.0);
    for (int s = 0; s < g; ++s) {
      const std::set<int>& around = neighbours[loopSize + s];
      if (around.empty()) {
        RIR_LOG(1) << "InterpolateVertexField: vertex degree is zero";
        solver.Free();
        return -3;
      }
      const double w = 1.0 / static_cast<double>(around.size());
      for (int p : around) {
        if (p < loopSize) b[s] += w * vertexFields.at(static_cast<size_t>(loop[p]) * dim + c);
      }
    }
    if (solver.Solve(b, x) != 0) {
      RIR_LOG(1) << "InterpolateVertexField::Sparse Matrix Solve X Failed";
      solver.Free();
      return -3;
    }
    for (int s = 0; s < g; ++s) outFields[base + static_cast<size_t>(s) * dim + c] = x[s];
  }
  solver.Free();
  return 0;
}

namespace {

constexpr double kSharpAngleDegrees = 50.0;
// The refined patch aims at half the mesh's vertex density, at most this many samples per
// patch triangle.
constexpr int kMaxSamplesPerTriangle = 5;
constexpr double kSmoothHoleRatio = 0.01;

// Sample count of a patch of area patchArea with t triangles in a mesh of V vertices over
// area A. A mesh without area gives 0 (flat patch), and the value is clamped before the
// conversion so that a huge or undefined ratio cannot overflow the int.
int SampleCount(double patchArea, int V, double A, int t) {
  if (!(A > REAL_TOL)) return 0;
  const double count = patchArea * V / A * 0.5;
  const double cap = static_cast<double>(kMaxSamplesPerTriangle) * t;
  if (!(count > 0)) return 0;
  return static_cast<int>(std::min(count, cap));
}

void InsertFlat(ITriMesh* mesh, const TriMesh& patch, const std::vector<int>& loop) {
  int ids[3];
  for (int t = 0; t < patch.GetTriangleCount(); ++t) {
    patch.GetTriangleVertexIds(t, ids);
    mesh->InsertTriangle(loop[ids[0]], loop[ids[1]], loop[ids[2]]);
  }
}

// Edges of the mesh at entry joining two vertices of this loop, as patch id pairs in both
// directions: the relaxation's flips must not create them a second time.
std::vector<int> KeptEdges(const std::vector<int>& loop, const TriMeshInfo& info,
                           const std::vector<char>& holeVertex) {
  std::map<int, int> firstPosition;
  for (int p = 0; p < static_cast<int>(loop.size()); ++p) firstPosition.emplace(loop[p], p);
  std::vector<int> kept;
  const std::vector<VertexEdgeMap>& maps = info.GetVertexEdgeMaps();
  for (int p = 0; p < static_cast<int>(loop.size()); ++p) {
    for (const auto& [w, edge] : maps[loop[p]]) {
      (void)edge;
      if (!holeVertex[w]) continue;
      const auto at = firstPosition.find(w);
      if (at == firstPosition.end()) continue;
      kept.push_back(p);
      kept.push_back(at->second);
    }
  }
  return kept;
}

// A patch bent by more than a right angle anywhere folds: across a loop edge against the
// mesh triangle there, or between two of its own triangles.
constexpr double kPatchFoldCosine = 0.0;

Vector3 PatchTriangleNormal(const ITriMesh* mesh, const int ids[3]) {
  const Vector3 a = mesh->GetVertexCoord(ids[0]);
  Vector3 n = (mesh->GetVertexCoord(ids[1]) - a).CrossProduct(mesh->GetVertexCoord(ids[2]) - a);
  n.Normalise();
  return n;
}

// The smallest cosine between the normal of a triangle of `surface` (those from
// firstTriangle on) and that of its neighbour, among those triangles or across a loop edge
// (the triangle of `mesh` there at entry, from `info`). Vertex v of `surface` stands for mesh
// vertex toMesh[v] when toMesh is given (a patch before its merge), for itself otherwise.
// Degenerate triangles count as folded.
double PatchLeastCosine(const ITriMesh* surface, int firstTriangle, const std::vector<int>* toMesh,
                        const ITriMesh* mesh, const TriMeshInfo& info) {
  const int count = surface->GetTriangleCount();
  std::map<std::pair<int, int>, int> side;
  std::vector<Vector3> normal(count - firstTriangle);
  int ids[3];
  for (int t = firstTriangle; t < count; ++t) {
    surface->GetTriangleVertexIds(t, ids);
    normal[t - firstTriangle] = PatchTriangleNormal(surface, ids);
    for (int k = 0; k < 3; ++k) side[{ids[k], ids[(k + 1) % 3]}] = t;
  }
  auto meshId = [&](int v) {
    if (toMesh == nullptr) return v;
    return v < static_cast<int>(toMesh->size()) ? (*toMesh)[v] : -1;
  };
  const std::vector<VertexEdgeMap>& maps = info.GetVertexEdgeMaps();
  double least = 1;
  for (int t = firstTriangle; t < count; ++t) {
    const Vector3& nt = normal[t - firstTriangle];
    if (nt.Length() < 0.5) return -1;
    surface->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      const auto inside = side.find({ids[(k + 1) % 3], ids[k]});
      if (inside != side.end()) {
        least = std::min(least, nt * normal[inside->second - firstTriangle]);
        continue;
      }
      const int a = meshId(ids[k]), b = meshId(ids[(k + 1) % 3]);
      if (a < 0 || b < 0 || a >= static_cast<int>(maps.size())) continue;
      const auto edge = maps[a].find(b);
      if (edge == maps[a].end()) continue;
      const std::vector<int>& faces = info.GetEdgeInfoList()[edge->second].mFaceIds;
      if (faces.size() != 1) continue;
      int across[3];
      mesh->GetTriangleVertexIds(faces[0], across);
      least = std::min(least, nt * PatchTriangleNormal(mesh, across));
    }
  }
  return least;
}

// A patch corner below this many degrees is a sliver worth repairing.
constexpr double kPatchSliverDegrees = 1.0;

// The smallest corner angle, in degrees, of the mesh triangles from firstTriangle on.
double PatchLeastCorner(const ITriMesh* mesh, int firstTriangle) {
  double least = 180;
  int ids[3];
  for (int t = firstTriangle; t < mesh->GetTriangleCount(); ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      const Vector3 a = mesh->GetVertexCoord(ids[k]);
      const Vector3 u = Unit(mesh->GetVertexCoord(ids[(k + 1) % 3]) - a);
      const Vector3 w = Unit(mesh->GetVertexCoord(ids[(k + 2) % 3]) - a);
      least = std::min(least, std::acos(std::max(-1.0, std::min(1.0, u * w))) / ONE_RADIAN);
    }
  }
  return least;
}

// Patch triangles (from firstTriangle on) whose corners all lie on the loop (ids below
// firstNew) cannot be moved by fairing: each gets its longest side inside the patch split at
// its midpoint, both triangles on that side halved. The split sides go to `split`, in the
// order of the vertices appended to the mesh. A triangle with no side inside the patch (a
// loop of three) stays.
void SplitLoopOnlyTriangles(ITriMesh* mesh, int firstTriangle, int firstNew,
                            std::vector<std::pair<int, int>>& split) {
  std::map<std::pair<int, int>, int> side;
  auto index = [&](int t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) side[{ids[k], ids[(k + 1) % 3]}] = t;
  };
  for (int t = firstTriangle; t < mesh->GetTriangleCount(); ++t) index(t);
  for (int t = firstTriangle; t < mesh->GetTriangleCount(); ++t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    if (ids[0] >= firstNew || ids[1] >= firstNew || ids[2] >= firstNew) continue;
    int longest = -1;
    double length = -1;
    for (int k = 0; k < 3; ++k) {
      if (side.find({ids[(k + 1) % 3], ids[k]}) == side.end()) continue;
      const double l =
          mesh->GetVertexCoord(ids[k]).Distance(mesh->GetVertexCoord(ids[(k + 1) % 3]));
      if (l > length) {
        length = l;
        longest = k;
      }
    }
    if (longest < 0) continue;
    const int u = ids[longest], v = ids[(longest + 1) % 3], w1 = ids[(longest + 2) % 3];
    const int other = side.at({v, u});
    int far[3];
    mesh->GetTriangleVertexIds(other, far);
    int w2 = far[0];
    for (int k = 0; k < 3; ++k) {
      if (far[k] != u && far[k] != v) w2 = far[k];
    }
    const int z =
        mesh->InsertVertex((mesh->GetVertexCoord(u) + mesh->GetVertexCoord(v)) * 0.5);
    split.emplace_back(u, v);
    side.erase({u, v});
    side.erase({v, u});
    mesh->SetTriangleVertexIds(t, u, z, w1);
    mesh->SetTriangleVertexIds(other, v, z, w2);
    index(t);
    index(other);
    index(mesh->InsertTriangle(z, v, w1));
    index(mesh->InsertTriangle(z, u, w2));
  }
}

// Smallest corner angle (radians) of the triangle (a, b, c); 0 when degenerate.
double TriangleLeastCorner(const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 p[3] = {a, b, c};
  double least = RIR_PI;
  for (int k = 0; k < 3; ++k) {
    Vector3 u = p[(k + 1) % 3] - p[k], w = p[(k + 2) % 3] - p[k];
    if (u.Normalise() <= REAL_TOL || w.Normalise() <= REAL_TOL) return 0;
    least = std::min(least, std::acos(std::max(-1.0, std::min(1.0, u * w))));
  }
  return least;
}

// Flips the sides inside the patch (triangles from firstTriangle on) whose two triangles gain
// in their least corner by the flip, until none does (or a bound on the rounds). A flip never
// makes a side that the patch or the rest of the mesh (`outside`, sides between loop
// vertices) already has, nor a triangle over loop vertices alone (ids below firstNew), nor
// turns either new triangle against the pair it replaces.
void FlipPatchSlivers(ITriMesh* mesh, int firstTriangle, int firstNew,
                      const std::set<std::pair<int, int>>& outside) {
  // In radians: flips for a vanishing gain could go round in circles.
  const double gain = 1e-3;
  for (int round = 0; round < 20; ++round) {
    std::map<std::pair<int, int>, int> side;
    int ids[3];
    for (int t = firstTriangle; t < mesh->GetTriangleCount(); ++t) {
      mesh->GetTriangleVertexIds(t, ids);
      for (int k = 0; k < 3; ++k) side[{ids[k], ids[(k + 1) % 3]}] = t;
    }
    std::set<int> touched;
    int flips = 0;
    for (const auto& [edge, t1] : side) {
      const auto [u, v] = edge;
      if (u > v) continue;
      const auto other = side.find({v, u});
      if (other == side.end()) continue;
      const int t2 = other->second;
      if (touched.count(t1) || touched.count(t2)) continue;
      int a[3], b[3];
      mesh->GetTriangleVertexIds(t1, a);
      mesh->GetTriangleVertexIds(t2, b);
      int w1 = -1, w2 = -1;
      for (int k = 0; k < 3; ++k) {
        if (a[k] != u && a[k] != v) w1 = a[k];
        if (b[k] != u && b[k] != v) w2 = b[k];
      }
      if (w1 < 0 || w2 < 0 || w1 == w2) continue;
      if (side.count({w1, w2}) || side.count({w2, w1}) ||
          outside.count({std::min(w1, w2), std::max(w1, w2)})) {
        continue;
      }
      if (std::max(w1, w2) < firstNew && std::min(u, v) < firstNew) continue;
      const Vector3 pu = mesh->GetVertexCoord(u), pv = mesh->GetVertexCoord(v),
                    p1 = mesh->GetVertexCoord(w1), p2 = mesh->GetVertexCoord(w2);
      // (u, v, w1) and (v, u, w2) become (w1, u, w2) and (w2, v, w1).
      const double before =
          std::min(TriangleLeastCorner(pu, pv, p1), TriangleLeastCorner(pv, pu, p2));
      const double after =
          std::min(TriangleLeastCorner(p1, pu, p2), TriangleLeastCorner(p2, pv, p1));
      if (after <= before + gain) continue;
      const Vector3 n1 = Unit((pv - pu).CrossProduct(p1 - pu));
      const Vector3 n2 = Unit((pu - pv).CrossProduct(p2 - pv));
      const Vector3 m1 = Unit((pu - p1).CrossProduct(p2 - p1));
      const Vector3 m2 = Unit((pv - p2).CrossProduct(p1 - p2));
      if (m1 * n1 <= 0 || m1 * n2 <= 0 || m2 * n1 <= 0 || m2 * n2 <= 0 || m1 * m2 <= 0) continue;
      mesh->SetTriangleVertexIds(t1, w1, u, w2);
      mesh->SetTriangleVertexIds(t2, w2, v, w1);
      touched.insert(t1);
      touched.insert(t2);
      ++flips;
    }
    if (flips == 0) break;
  }
}

double LoopPerimeter(const std::vector<int>& loop, const std::vector<Vector3>& coords) {
  double sum = 0;
  for (size_t p = 0; p < loop.size(); ++p) {
    sum += coords[loop[p]].Distance(coords[loop[(p + 1) % loop.size()]]);
  }
  return sum;
}

}  // namespace

int FillMeshHoleInternal::FillHoles(ITriMesh* triMesh, const std::vector<int>* boundarySeeds,
                                    FillMeshHoleType method,
                                    const std::vector<double>* vertexFields,
                                    std::vector<double>* outFields) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (triMesh == nullptr) {
    RIR_LOG(1) << "FillMeshHole::FillHoles: input triMesh is NULL";
    return -2;
  }
  if ((vertexFields == nullptr) != (outFields == nullptr)) {
    RIR_LOG(1) << "FillMeshHole::FillHoles: invalid vertex field";
    return -2;
  }
  if (static_cast<unsigned>(method) >= 4u) {
    RIR_LOG(1) << "FillMeshHole::FillHoles: invalid method " << static_cast<int>(method);
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  if (boundarySeeds != nullptr) {
    for (int seed : *boundarySeeds) {
      if (seed < 0 || seed >= vertexCount) {
        RIR_LOG(1) << "FillMeshHole::FillHoles: invalid boundary seed " << seed;
        return -2;
      }
    }
  }
  const double start = Profiler::GetTime();
  TriMeshInfo info;
  std::vector<std::vector<int>> holes;
  int r = ComputeMeshTopology::FindTriMeshHoles(triMesh, &info, boundarySeeds, &holes);
  if (r != 0) {
    RIR_LOG(1) << "FillHoles: FindHoles failed " << r;
    return r;
  }
  if (holes.empty()) return 0;

  progress->SetLocalProgress(0.1);
  const double area = ComputeMeshArea(triMesh);
  progress->SetLocalProgress(0.2);
  std::vector<char> holeVertex(vertexCount, 0);
  size_t boundaryCount = 0;
  for (const std::vector<int>& hole : holes) {
    boundaryCount += hole.size();
    for (int v : hole) holeVertex[v] = 1;
  }
  CrossEdgeTable table;
  SeedCrossEdges(triMesh, holes, table);
  if (outFields != nullptr) outFields->clear();
  const int dim = vertexFields != nullptr ? static_cast<int>(vertexFields->size() / vertexCount) : 0;
  std::vector<Vector3> coords(vertexCount);
  for (int v = 0; v < vertexCount; ++v) coords[v] = triMesh->GetVertexCoord(v);
  progress->SetLocalProgress(0.3);

  double sharpAngle = kSharpAngleDegrees * ONE_RADIAN;
  std::vector<double> perimeters;
  double perimeterSum = 0;
  size_t done = 0;
  for (size_t h = 0; h < holes.size(); ++h) {
    const std::vector<int>& hole = holes[h];
    const int n = static_cast<int>(hole.size());
    done += hole.size();
    progress->PushProgressStack(0.3 + 0.69 * static_cast<double>(done) / boundaryCount);
    TriMesh patch;
    r = TrianglateOneHole(hole, coords, area, info, table, patch);
    progress->PopProgressStack();
    if (r != 0) {
      RIR_LOG(1) << "FillHoles: TrianglateOneHole failed " << r;
      return r;
    }
    const int samples = method == FILL_HOLE_FLAT
                            ? 0
                            : SampleCount(ComputeMeshArea(&patch), vertexCount, area,
                                          patch.GetTriangleCount());
    if (samples <= 2) {
      InsertFlat(triMesh, patch, hole);
      continue;
    }

    if (perimeters.empty()) {
      for (const std::vector<int>& loop : holes) {
        perimeters.push_back(LoopPerimeter(loop, coords));
        perimeterSum += perimeters.back();
      }
    }
    std::vector<PointOnTriangle> facePoints;
    std::vector<PointOnEdge> edgePoints;
    std::vector<int> cornerVertices;
    progress->MakeDummy();
    r = SampleMesh::UniformSample(&patch, samples, sharpAngle, facePoints, edgePoints,
                                  cornerVertices, true);
    progress->MakeActive();
    if (r != 0) {
      RIR_LOG(1) << "FillHoles: UniformSample failed " << r;
      return r;
    }
    progress->MakeDummy();
    r = SubdivideMesh::MutualTessellation(&patch, &facePoints, &edgePoints, nullptr);
    progress->MakeActive();
    if (r != 0) {
      RIR_LOG(1) << "FillHoles: MutualTessellation failed " << r;
      return r;
    }
    const std::vector<int> kept = KeptEdges(hole, info, holeVertex);
    // The relaxation's flips and moves can fold a patch over a curved or non-planar rim; the
    // tessellated patch, whose triangles lie in those of the closing, is then the fallback.
    TriMesh tessellated;
    CopyTriMesh(&patch, &tessellated);
    bool unrelaxed = false;
    progress->MakeDummy();
    r = OptimiseMeshInternal::CentroidVoronoiOptimization(&patch, &sharpAngle, 2, &kept, nullptr,
                                                          nullptr, false, nullptr, nullptr,
                                                          nullptr);
    if (r == 0) {
      r = OptimiseMeshInternal::CentroidVoronoiOptimization(&patch, &sharpAngle, 2, &kept,
                                                            nullptr, nullptr, false, nullptr,
                                                            nullptr, nullptr);
    }
    progress->MakeActive();
    if (r != 0) {
      RIR_LOG(1) << "FillHoles: CentroidVoronoiOptimization failed " << r;
      return r;
    }
    if (method == FILL_HOLE_REFINE) {
      // Methods 1 and 2 smooth the patch afterwards; an unsmoothed one must not fold. Next
      // best: the relaxation kept on the closing's surface, then no relaxation at all; what
      // still folds is faired below.
      double fold = PatchLeastCosine(&patch, 0, &hole, triMesh, info);
      if (fold < kPatchFoldCosine) {
        // Flips that join loop vertices two or three apart cut off ears over the rim.
        std::vector<int> keptChords = kept;
        if (n > 6) {
          for (int p = 0; p < n; ++p) {
            for (int q : {(p + 2) % n, (p + 3) % n}) {
              keptChords.insert(keptChords.end(), {p, q, q, p});
            }
          }
        }
        TriMesh restricted;
        CopyTriMesh(&tessellated, &restricted);
        progress->MakeDummy();
        int rr = OptimiseMeshInternal::CentroidVoronoiOptimization(
            &restricted, &sharpAngle, 2, &keptChords, nullptr, nullptr, true, nullptr, nullptr,
            nullptr);
        progress->MakeActive();
        const double restrictedFold =
            rr == 0 ? PatchLeastCosine(&restricted, 0, &hole, triMesh, info) : -2.0;
        if (restrictedFold > fold) {
          CopyTriMesh(&restricted, &patch);
          fold = restrictedFold;
        }
      }
      // Its slivers are worth it only when it does not fold at all.
      if (fold < kPatchFoldCosine &&
          PatchLeastCosine(&tessellated, 0, &hole, triMesh, info) >= kPatchFoldCosine) {
        CopyTriMesh(&tessellated, &patch);
        unrelaxed = true;
      }
    }
    if (vertexFields != nullptr && dim >= 1) {
      r = InterpolateVertexField(patch, n, hole, *vertexFields, dim, *outFields);
      if (r != 0) {
        RIR_LOG(1) << "FillHoles: InterpolateVertexField failed " << r;
        return r;
      }
    }

    // Merge: loop vertices keep their mesh ids, the patch's own vertices are appended.
    std::vector<int> idMap = hole;
    std::vector<int> newIds;
    for (int p = n; p < patch.GetVertexCount(); ++p) {
      idMap.push_back(triMesh->InsertVertex(patch.GetVertexCoord(p)));
      newIds.push_back(idMap.back());
    }
    const int firstTriangle = triMesh->GetTriangleCount();
    InsertFlat(triMesh, patch, idMap);

    if (method != FILL_HOLE_REFINE && perimeters[h] / perimeterSum > kSmoothHoleRatio) {
      const double weight = method == FILL_HOLE_REFINE_SMOOTH ? 0.9 : 1.0;
      r = ComputeMeshGeometry::FilterOutGeometry(triMesh, idMap,
                                                 ComputeMeshGeometry::FilterOutSmooth, weight);
      if (r != 0) {
        // The loop may still touch another open hole; the new vertices alone may be fine.
        r = ComputeMeshGeometry::FilterOutGeometry(triMesh, newIds,
                                                   ComputeMeshGeometry::FilterOutSmooth, weight);
      }
      if (r != 0) {
        RIR_LOG(1) << "FillHoles: FilterOutGeometry failed " << r;
        return r;
      }
    }
    // A patch that still folds is faired inside its loop (the loop and the mesh stay), and
    // kept faired only when that bends it less.
    const double before = PatchLeastCosine(triMesh, firstTriangle, nullptr, triMesh, info);
    if (before < kPatchFoldCosine || unrelaxed) {
      std::vector<Vector3> unfaired(newIds.size());
      for (size_t s = 0; s < newIds.size(); ++s) unfaired[s] = triMesh->GetVertexCoord(newIds[s]);
      const int fr = ComputeMeshGeometry::FilterOutGeometry(
          triMesh, newIds, ComputeMeshGeometry::FilterOutSmooth, 1.0);
      const double after = PatchLeastCosine(triMesh, firstTriangle, nullptr, triMesh, info);
      // An unrelaxed patch is faired for the shape of its triangles too, unless that folds it.
      const bool better = after > before || (unrelaxed && after >= kPatchFoldCosine);
      if (fr == 0 && !better) {
        for (size_t s = 0; s < newIds.size(); ++s) triMesh->SetVertexCoord(newIds[s], unfaired[s]);
      }
    }
    // A patch that still folds, or keeps a sliver, usually has triangles over loop vertices
    // alone (which no fairing moves) at the worst spot: those are split, and the whole patch
    // faired again inside its loop. Kept only when it is no worse on folds and slivers, and
    // better on one of them.
    const double fold = PatchLeastCosine(triMesh, firstTriangle, nullptr, triMesh, info);
    const double corner = PatchLeastCorner(triMesh, firstTriangle);
    if (fold < kPatchFoldCosine || corner < kPatchSliverDegrees) {
      const int triangleCount = triMesh->GetTriangleCount();
      const int firstNew = triMesh->GetVertexCount() - static_cast<int>(newIds.size());
      std::vector<std::array<int, 3>> triangles(triangleCount - firstTriangle);
      for (int t = firstTriangle; t < triangleCount; ++t) {
        triMesh->GetTriangleVertexIds(t, triangles[t - firstTriangle].data());
      }
      std::vector<Vector3> unfaired(newIds.size());
      for (size_t s = 0; s < newIds.size(); ++s) unfaired[s] = triMesh->GetVertexCoord(newIds[s]);
      std::vector<std::pair<int, int>> split;
      SplitLoopOnlyTriangles(triMesh, firstTriangle, firstNew, split);
      std::set<std::pair<int, int>> outside;
      {
        std::vector<char> onLoop(firstNew, 0);
        for (int v : hole) onLoop[v] = 1;
        int ids[3];
        for (int t = 0; t < firstTriangle; ++t) {
          triMesh->GetTriangleVertexIds(t, ids);
          for (int k = 0; k < 3; ++k) {
            const int a = ids[k], b = ids[(k + 1) % 3];
            if (a < firstNew && b < firstNew && onLoop[a] && onLoop[b]) {
              outside.emplace(std::min(a, b), std::max(a, b));
            }
          }
        }
      }
      FlipPatchSlivers(triMesh, firstTriangle, firstNew, outside);
      std::vector<int> faired = newIds;
      const int splitFirst = firstNew + static_cast<int>(newIds.size());
      for (int s = 0; s < static_cast<int>(split.size()); ++s) faired.push_back(splitFirst + s);
      const int fr = ComputeMeshGeometry::FilterOutGeometry(
          triMesh, faired, ComputeMeshGeometry::FilterOutSmooth, 1.0);
      const double foldAfter = PatchLeastCosine(triMesh, firstTriangle, nullptr, triMesh, info);
      const double cornerAfter = PatchLeastCorner(triMesh, firstTriangle);
      const double f0 = std::min(fold, kPatchFoldCosine);
      const double f1 = std::min(foldAfter, kPatchFoldCosine);
      const double c0 = std::min(corner, kPatchSliverDegrees),
                   c1 = std::min(cornerAfter, kPatchSliverDegrees);
      if (fr == 0 && f1 >= f0 && c1 >= c0 && (f1 > f0 || c1 > c0)) {
        if (vertexFields != nullptr && dim >= 1) {
          // A split vertex takes the mean of its side's two loop vertices.
          for (const auto& [u, v] : split) {
            for (int c = 0; c < dim; ++c) {
              outFields->push_back(0.5 * (vertexFields->at(static_cast<size_t>(u) * dim + c) +
                                          vertexFields->at(static_cast<size_t>(v) * dim + c)));
            }
          }
        }
      } else {
        triMesh->PopbackTriangles(triMesh->GetTriangleCount() - triangleCount);
        triMesh->PopbackVertices(static_cast<int>(split.size()));
        for (int t = firstTriangle; t < triangleCount; ++t) {
          const std::array<int, 3>& ids = triangles[t - firstTriangle];
          triMesh->SetTriangleVertexIds(t, ids[0], ids[1], ids[2]);
        }
        for (size_t s = 0; s < newIds.size(); ++s) triMesh->SetVertexCoord(newIds[s], unfaired[s]);
      }
    }
  }
  triMesh->UpdateNormal();
  progress->SetLocalProgress(1);
  const double elapsed = Profiler::GetTime() - start;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "FillMeshHole::FillHoles time: " << elapsed;
  }
  return 0;
}

}  // namespace RIR
