// Disc maps of a chart: the convex-boundary (pinned rim) and virtual-ring (free rim)
// mean-value maps, and the rim choice with the flat fill of the other holes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/reconstruct/HoleFill.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/HalfEdgeTables.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

namespace RIR {
namespace detail {

// Quantises x onto the PLATFORMPRECISION grid through RirRound; the corner tangents and the circle
// points pass through it, so they carry no digits finer than that grid.
double Snap(double x) { return RirRound(x / PLATFORMPRECISION) * PLATFORMPRECISION; }

// For each half-edge h of a face, tanHalf[h] gets tan(angle/2) of the corner opposite h, and
// length[h] gets |h|, never below PLATFORMPRECISION. Half-edges with no face keep tanHalf 0 and
// length REAL_TOL unless pairLength fills them. The return value sums the face half-edges only, so
// an inner edge counts twice and sum / (3 * faces) is the mean half-edge length: one 3-4-5
// triangle gives 12 / 3 = 4.
double FillMeanValueTables(const HalfMesh& mesh, bool pairLength, std::vector<double>& tanHalf,
                           std::vector<double>& length) {
  tanHalf.assign(mesh.GetEdgeCount(), 0.0);
  length.assign(mesh.GetEdgeCount(), REAL_TOL);
  double sum = 0.0;
  for (int f = 0; f < mesh.GetFaceCount(); ++f) {
    const Edge3D* h[3];
    h[0] = mesh.GetFace(f)->GetEdge();
    h[1] = h[0]->GetNext();
    h[2] = h[0]->GetPre();
    Vector3 d[3];
    double len[3];
    for (int k = 0; k < 3; ++k) {
      // d[k] runs from the origin of h[k] to its tip; it is normalised after its length is kept.
      d[k] = h[k]->GetVertex()->GetCoord() - EdgeOrigin(h[k])->GetCoord();
      len[k] = d[k].Length();
      d[k].Normalise();
    }
    for (int k = 0; k < 3; ++k) {
      // d[k+1] and d[k+2] meet at the corner opposite h[k]; negating their dot product gives the
      // cosine of that corner, since one of them points into the corner.
      double c = Snap(-(d[(k + 1) % 3] * d[(k + 2) % 3]));
      // Snapping can push the cosine just past ±1, where acos has no real result.
      c = c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
      tanHalf[h[k]->GetId()] = Snap(std::tan(std::acos(c) / 2.0));
      // With pairLength a faceless pair half-edge (the outer side of the rim) gets the raw length.
      // Map2VirtualDisc divides by it for rim half-edges that have no face. A pair that has a face
      // overwrites this value with its own clamped length later or earlier in the loop.
      if (pairLength && h[k]->GetPair() != nullptr) length[h[k]->GetPair()->GetId()] = len[k];
      double l = len[k] < PLATFORMPRECISION ? PLATFORMPRECISION : len[k];
      length[h[k]->GetId()] = l;
      sum += l;
    }
  }
  return sum;
}

namespace {

void ApplyPositions(HalfMesh& mesh, const std::vector<Vector3>& vertexCoords) {
  // An empty list keeps the half-mesh's own coordinates. Otherwise the list is read by vertex id
  // for every vertex.
  if (vertexCoords.empty()) return;
  for (int i = 0; i < mesh.GetVertexCount(); ++i) mesh.GetVertex(i)->SetCoord(vertexCoords[i]);
}

// A vertex with an outgoing half-edge shorter than tau gets uniform weights from its callers,
// because the mean-value weight divides by that length.
bool IsDegenerateVertex(const Vertex3D* v, const std::vector<double>& length, double tau) {
  bool degenerate = false;
  ForEachOutgoing(v, [&](const Edge3D* e) {
    if (length[e->GetId()] < tau) degenerate = true;
  });
  return degenerate;
}

// Mean-value weight of an outgoing half-edge with faces on both sides (SidesOpen false).
double MeanValueWeight(const Edge3D* e, const std::vector<double>& tanHalf,
                       const std::vector<double>& length) {
  // tanHalf[next] is the half-angle at e's origin inside e's face, and tanHalf[pair->pre] is the
  // one inside the pair's face. Two right-angled corners on an edge of length 2 give (1 + 1) / 2 =
  // 1.
  return (tanHalf[e->GetNext()->GetId()] + tanHalf[e->GetPair()->GetPre()->GetId()]) /
         length[e->GetId()];
}

// True when a half-edge lacks a face on either side. A vertex solved inside needs both
// faces of every outgoing half-edge: its mean-value weight reads the corner across each.
bool SidesOpen(const Edge3D* e) {
  return e->GetFace() == nullptr || e->GetPair() == nullptr || e->GetPair()->GetFace() == nullptr;
}

uint64_t EdgeKey(int from, int to) {
  // from fills the high 32 bits and to fills the low ones, so sorted keys group by origin, then by
  // tip. The uint32 casts keep a negative id from sign-extending over the high half.
  return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
}

// Factorises once and solves for u and v; logs with the caller's name.
int SolveTwice(const char* name, const SparseMatrix& matA, const std::vector<double>& bu,
               const std::vector<double>& bv, std::vector<double>& xu, std::vector<double>& xv) {
  // One LU factorisation serves both right-hand sides. The first nonzero solver code is returned
  // unchanged, and xu or xv may then hold partial results.
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.5);
  LinearSparseLUSolver solver;
  int res = solver.Factorize(matA);
  if (res != 0) {
    RIR_LOG(1) << name << ": solver.Factorize failed " << res;
    return res;
  }
  progress->SetLocalProgress(0.8);
  res = solver.Solve(bu, &xu);
  if (res != 0) {
    RIR_LOG(1) << name << ": solver.Solve X failed " << res;
    return res;
  }
  progress->SetLocalProgress(0.9);
  res = solver.Solve(bv, &xv);
  if (res != 0) {
    RIR_LOG(1) << name << ": solver.Solve Y failed " << res;
    return res;
  }
  return 0;
}

}  // namespace

// Two triangles that disagree on orientation share one half-edge, which the half-edge mesh
// gives to the later one; its pair keeps no face: an opening inside the chart that no
// boundary loop names.
bool IsDiscSolveMesh(const char* name, const ITriMesh* mesh, const std::vector<int>* rim) {
  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();
  std::vector<uint64_t> keys;
  keys.reserve(3 * static_cast<size_t>(faceCount));
  // Collects every directed edge of every triangle, three per triangle.
  for (int t = 0; t < faceCount; ++t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      const int a = ids[k], b = ids[(k + 1) % 3];
      // Checking each consecutive pair covers all three pairs of a triangle cyclically, so any
      // repeated vertex is caught. A negative or too large tip b is caught when it becomes a of
      // the next step.
      if (a < 0 || a >= vertexCount || a == b) {
        RIR_LOG(1) << name << ": triangle " << t << " is not over three vertices of the mesh";
        return false;
      }
      keys.push_back(EdgeKey(a, b));
    }
  }
  std::sort(keys.begin(), keys.end());
  auto ends = [](uint64_t key) {
    return std::to_string(key >> 32) + "-" + std::to_string(key & 0xffffffffu);
  };
  // After sorting, equal neighbours mean two triangles run one edge the same way. An edge shared
  // by three or more triangles also lands here, since two of them must run it alike.
  auto shared = std::adjacent_find(keys.begin(), keys.end());
  if (shared != keys.end()) {
    RIR_LOG(1) << name << ": two triangles run edge " << ends(*shared)
               << " the same way (their orientations disagree)";
    return false;
  }
  // Without a rim only indices and orientation are checked, and open edges anywhere pass.
  if (rim == nullptr) return true;
  std::vector<uint64_t> rimKeys;
  const size_t n = rim->size();
  // The rim is a closed loop: entry n-1 joins back to entry 0. Its edges are stored undirected,
  // because the rim may be listed in either direction.
  for (size_t i = 0; i < n; ++i) {
    const int a = (*rim)[i], b = (*rim)[(i + 1) % n];
    rimKeys.push_back(EdgeKey(std::min(a, b), std::max(a, b)));
  }
  std::sort(rimKeys.begin(), rimKeys.end());
  size_t boundaryCount = 0;
  for (uint64_t key : keys) {
    const int a = static_cast<int>(key >> 32), b = static_cast<int>(key & 0xffffffffu);
    // A directed edge whose reverse exists is an inner edge; otherwise it is a boundary edge.
    if (std::binary_search(keys.begin(), keys.end(), EdgeKey(b, a))) continue;
    ++boundaryCount;
    const uint64_t undirected = EdgeKey(std::min(a, b), std::max(a, b));
    if (!std::binary_search(rimKeys.begin(), rimKeys.end(), undirected)) {
      RIR_LOG(1) << name << ": boundary edge " << ends(key) << " is not on the rim";
      return false;
    }
  }
  // Every boundary edge lies on the rim, and the counts must match. For a rim of 4 vertices the
  // mesh needs exactly 4 boundary edges, so no rim edge is left inner and no second hole is left
  // open.
  if (boundaryCount != n) {
    RIR_LOG(1) << name << ": the rim has " << n << " edges but the mesh " << boundaryCount
               << " boundary edges";
    return false;
  }
  return true;
}

// Pins boundaryIds to boundaryTexCoords (one u,v pair per entry, in the same order) and solves
// every other vertex as the mean-value average of its neighbours. Returns 0, -3 for a mesh or
// matrix failure, or the solver's code.
int Map2ConvexBoundary(const ITriMesh* triMesh, const std::vector<Vector3>& vertexCoords,
                       const std::vector<int>& boundaryIds,
                       const std::vector<double>& boundaryTexCoords,
                       std::vector<double>* texCoords) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(triMesh));
  if (!mesh) {
    RIR_LOG(1) << "Map2ConvexBoundary: CreateHalfMeshFromITriMesh failed";
    return -3;
  }
  progress->SetLocalProgress(0.1);
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  // resize keeps existing entries. Pinned entries are written next and free ones after the solve,
  // so anything left from before is overwritten.
  texCoords->resize(2 * static_cast<size_t>(vertexCount), 0.0);
  std::vector<char> pinned(vertexCount, 0);
  for (size_t i = 0; i < boundaryIds.size(); ++i) {
    int b = boundaryIds[i];
    // at() throws on an id outside the mesh or a short boundaryTexCoords, rather than writing past
    // the end.
    pinned.at(b) = 1;
    texCoords->at(2 * b) = boundaryTexCoords.at(2 * i);
    texCoords->at(2 * b + 1) = boundaryTexCoords.at(2 * i + 1);
  }
  // With every vertex pinned there is nothing to solve. The count is compared, so a repeated id
  // leaves some vertex free and goes on.
  if (static_cast<int>(boundaryIds.size()) == vertexCount) return 0;

  // freeIndex gives each free vertex its matrix row in ascending vertex order; freeList is the
  // inverse.
  std::vector<int> freeIndex(vertexCount, -1);
  std::vector<int> freeList;
  for (int v = 0; v < vertexCount; ++v) {
    if (pinned[v]) continue;
    freeIndex[v] = static_cast<int>(freeList.size());
    freeList.push_back(v);
  }
  ApplyPositions(*mesh, vertexCoords);
  std::vector<double> tanHalf, length;
  double lengthSum = FillMeanValueTables(*mesh, false, tanHalf, length);
  // Edges under 1% of the mean half-edge length count as degenerate. With a mean of 4, tau is
  // 0.04.
  double tau = std::max(PLATFORMPRECISION, 0.01 * lengthSum / (3.0 * faceCount));

  progress->SetLocalProgress(0.2);
  const int n = static_cast<int>(freeList.size());
  SparseMatrix matA(n, n);
  std::vector<double> bu(n, 0.0), bv(n, 0.0);
  for (int k = 0; k < n; ++k) {
    const Vertex3D* v = mesh->GetVertex(freeList[k]);
    bool open = false;
    // A free vertex needs faces on both sides of each outgoing half-edge, because its weight reads
    // the corner across each one.
    ForEachOutgoing(v, [&](const Edge3D* e) { open = open || SidesOpen(e); });
    if (open) {
      RIR_LOG(1) << "Map2ConvexBoundary: free vertex " << v->GetId() << " is on a boundary";
      return -3;
    }
    bool degenerate = IsDegenerateVertex(v, length, tau);
    double s = 0.0;
    // Row k reads s*x_k - sum(w*x_free) = sum(w*uv_pinned), so each free vertex sits at the
    // weighted average of its neighbours. Pinned neighbours move to the right-hand side.
    ForEachOutgoing(v, [&](const Edge3D* e) {
      double w = degenerate ? 1.0 : MeanValueWeight(e, tanHalf, length);
      int t = e->GetVertex()->GetId();
      if (pinned[t]) {
        bu[k] += w * (*texCoords)[2 * t];
        bv[k] += w * (*texCoords)[2 * t + 1];
      } else {
        matA.AddTriplet(k, freeIndex[t], -w);
      }
      s += w;
    });
    matA.AddTriplet(k, k, s);
  }
  // The half-mesh is only needed to build the rows. Freeing it here lowers the peak memory during
  // factorisation.
  mesh.reset();
  progress->SetLocalProgress(0.3);
  if (!matA.BuildFromTriplets()) {
    RIR_LOG(1) << "Map2ConvexBoundary: matA.BuildFromTriplets failed ";
    return -3;
  }
  std::vector<double> xu, xv;
  int res = SolveTwice("Map2ConvexBoundary", matA, bu, bv, xu, xv);
  if (res != 0) return res;
  // Only free vertices are written; pinned ones keep the coordinates set above.
  for (int k = 0; k < n; ++k) {
    (*texCoords)[2 * freeList[k]] = xu[k];
    (*texCoords)[2 * freeList[k] + 1] = xv[k];
  }
  progress->SetLocalProgress(1.0);
  return 0;
}

int Map2VirtualDisc(const ITriMesh* triMesh, const std::vector<Vector3>& vertexCoords,
                    int virtualBoundarySize, const std::vector<int>& boundaryIds,
                    std::vector<double>* texCoords) {
  // At least one ring is needed: m - 1 ring layers sit between the rim and the circle.
  if (virtualBoundarySize < 1) {
    RIR_LOG(1) << "Map2VirtualDisc: invalid virtualBoundarySize " << virtualBoundarySize;
    return -2;
  }
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(triMesh));
  if (!mesh) {
    RIR_LOG(1) << "Map2VirtualDisc: CreateHalfMeshFromITriMesh failed";
    return -3;
  }
  progress->SetLocalProgress(0.1);
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  const int n = static_cast<int>(boundaryIds.size());
  const int m = virtualBoundarySize;
  const int d = vertexCount - n;
  // d interior rows, n rim rows and (m-1)*n ring rows. With 10 vertices, n = 4 and m = 3: d = 6,
  // and there are 18 unknowns, with the rings at 10..13 and 14..17.
  const int unknowns = vertexCount + (m - 1) * n;

  // Interior vertices first (ascending), then the rim in loop order, then the rings.
  std::vector<int> variable(vertexCount, -1);
  std::vector<int> vertexOf(vertexCount, -1);
  for (int i = 0; i < n; ++i) {
    const int b = boundaryIds[i];
    // A rim vertex named twice would leave another vertex without a row.
    if (b < 0 || b >= vertexCount || variable[b] >= 0) {
      RIR_LOG(1) << "Map2VirtualDisc: invalid rim vertex " << b;
      return -2;
    }
    // Rim vertex i takes row d + i, so rim rows follow the loop order that the circle indices use.
    variable[b] = d + i;
  }
  int next = 0;
  for (int v = 0; v < vertexCount; ++v) {
    if (variable[v] >= 0) continue;
    variable[v] = next++;
  }
  // vertexOf inverts variable. Every slot is filled, because each vertex got exactly one distinct
  // row.
  for (int v = 0; v < vertexCount; ++v) vertexOf[variable[v]] = v;
  if (vertexCount > 0) ApplyPositions(*mesh, vertexCoords);

  std::vector<double> tanHalf, length;
  double lengthSum = FillMeanValueTables(*mesh, true, tanHalf, length);
  // A mesh with no faces would divide by zero here.
  const double meanLength = lengthSum / (3.0 * faceCount);
  const double tau = std::max(PLATFORMPRECISION, 0.01 * meanLength);

  progress->SetLocalProgress(0.2);
  // Circle point k sits at angle 2πk/n, with sin as u and cos as v. For n = 4 that gives (0,1),
  // (1,0), (0,-1), (-1,0).
  std::vector<double> circle(2 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    double angle = 2.0 * RIR_PI * k / n;
    circle[2 * k] = Snap(std::sin(angle));
    circle[2 * k + 1] = Snap(std::cos(angle));
  }
  SparseMatrix matA(unknowns, unknowns);
  std::vector<double> bu(unknowns, 0.0), bv(unknowns, 0.0);
  // The virtual side of a rim edge is an equilateral triangle of the mean edge length.
  const double vTanTheta = std::tan(RIR_PI / 6.0);
  // An edge with an equilateral triangle on both sides has weight (tan30° + tan30°) / meanLength.
  // This is the weight from a rim vertex to each of its two outer neighbours.
  const double vWeight = 2.0 * vTanTheta / meanLength;

  // Inner rows match the convex-boundary rows, except that every neighbour is an unknown and the
  // right-hand side stays zero.
  for (int row = 0; row < d; ++row) {
    const Vertex3D* v = mesh->GetVertex(vertexOf[row]);
    bool open = false;
    ForEachOutgoing(v, [&](const Edge3D* e) { open = open || SidesOpen(e); });
    if (open) {
      RIR_LOG(1) << "Map2VirtualDisc: vertex " << v->GetId() << " off the rim is on a boundary";
      return -3;
    }
    bool degenerate = IsDegenerateVertex(v, length, tau);
    double s = 0.0;
    ForEachOutgoing(v, [&](const Edge3D* e) {
      double w = degenerate ? 1.0 : MeanValueWeight(e, tanHalf, length);
      matA.AddTriplet(row, variable[e->GetVertex()->GetId()], -w);
      s += w;
    });
    matA.AddTriplet(row, row, s);
  }
  for (int i = 0; i < n; ++i) {
    const int row = d + i;
    const Vertex3D* v = mesh->GetVertex(boundaryIds[i]);
    bool degenerate = IsDegenerateVertex(v, length, tau);
    double s = 0.0;
    ForEachOutgoing(v, [&](const Edge3D* e) {
      double w = 1.0;
      // A rim half-edge with faces on both sides gets the usual weight. If the face on one side is
      // missing, tan30° of the virtual equilateral corner stands in for that side's half-angle. A
      // faceless e reads its length from the pair-filled table.
      if (!degenerate) {
        bool pairFace = e->GetPair()->GetFace() != nullptr;
        if (e->GetFace() != nullptr && pairFace) {
          w = MeanValueWeight(e, tanHalf, length);
        } else if (e->GetFace() != nullptr) {
          w = (tanHalf[e->GetNext()->GetId()] + vTanTheta) / length[e->GetId()];
        } else {
          w = (tanHalf[e->GetPair()->GetPre()->GetId()] + vTanTheta) / length[e->GetId()];
        }
      }
      matA.AddTriplet(row, variable[e->GetVertex()->GetId()], -w);
      s += w;
    });
    const double omega = degenerate ? 1.0 : vWeight;
    const int i1 = (i + 1) % n;
    // Rim vertex i joins outer points i and i+1. With m == 1 these are fixed circle points, which
    // move into the right-hand side. Otherwise they are ring-0 unknowns vertexCount + i and
    // vertexCount + i1.
    if (m == 1) {
      bu[row] += omega * (circle[2 * i] + circle[2 * i1]);
      bv[row] += omega * (circle[2 * i + 1] + circle[2 * i1 + 1]);
    } else {
      matA.AddTriplet(row, vertexCount + i, -omega);
      matA.AddTriplet(row, vertexCount + i1, -omega);
    }
    // The diagonal holds the sum of all weights, the two virtual ones included, so the row still
    // averages.
    s += 2.0 * omega;
    matA.AddTriplet(row, row, s);
  }
  mesh.reset();

  // Ring (r, q) joins (r, q +- 1), inward (r - 1, q) and (r - 1, q - 1) (the rim for r = 0),
  // outward (r + 1, q) and (r + 1, q + 1) (the circle for the last ring).
  auto ring = [&](int r, int q) { return vertexCount + r * n + ((q % n) + n) % n; };
  for (int r = 0; r <= m - 2; ++r) {
    for (int q = 0; q < n; ++q) {
      const int row = ring(r, q);
      // Each ring node has six unit-weight neighbours, a uniform triangular lattice, so the
      // diagonal is 6.
      matA.AddTriplet(row, row, 6.0);
      matA.AddTriplet(row, ring(r, q - 1), -1.0);
      matA.AddTriplet(row, ring(r, q + 1), -1.0);
      if (r == 0) {
        // Ring 0 node q links to rim q and rim q-1, the mirror of rim i linking to ring nodes i
        // and i+1. This keeps the coupling symmetric.
        matA.AddTriplet(row, d + q, -1.0);
        matA.AddTriplet(row, d + (q + n - 1) % n, -1.0);
      } else {
        matA.AddTriplet(row, ring(r - 1, q), -1.0);
        matA.AddTriplet(row, ring(r - 1, q - 1), -1.0);
      }
      // The last ring's outer neighbours are circle points q and q+1, so they go to the right-hand
      // side. With m = 2, ring 0 is both the first ring and the last.
      if (r == m - 2) {
        const int q1 = (q + 1) % n;
        bu[row] += circle[2 * q] + circle[2 * q1];
        bv[row] += circle[2 * q + 1] + circle[2 * q1 + 1];
      } else {
        matA.AddTriplet(row, ring(r + 1, q), -1.0);
        matA.AddTriplet(row, ring(r + 1, q + 1), -1.0);
      }
    }
  }
  progress->SetLocalProgress(0.3);
  if (!matA.BuildFromTriplets()) {
    RIR_LOG(1) << "Map2VirtualDisc: matA.BuildFromTriplets failed ";
    return -3;
  }
  std::vector<double> xu, xv;
  int res = SolveTwice("Map2VirtualDisc", matA, bu, bv, xu, xv);
  if (res != 0) return res;
  // Only the first vertexCount unknowns map back to mesh vertices; ring solutions are dropped.
  texCoords->resize(2 * static_cast<size_t>(vertexCount));
  for (int k = 0; k < vertexCount; ++k) {
    (*texCoords)[2 * vertexOf[k]] = xu[k];
    (*texCoords)[2 * vertexOf[k] + 1] = xv[k];
  }
  progress->SetLocalProgress(1.0);
  return 0;
}

int VirtualRingCount(int maxVirtualBoundarySize, int vertexCount, int rimSize) {
  // Bounded by V / n so the rings never hold more unknowns than the mesh itself.
  if (maxVirtualBoundarySize <= 0 || rimSize <= 0) return 0;
  // A vertex count of 40 with a rim of 16 caps the rings at 2, whatever the maximum is above that.
  return std::min(maxVirtualBoundarySize, vertexCount / rimSize);
}

int Map2DiscInternal(const ITriMesh* triMesh, int maxVirtualBoundarySize,
                     std::vector<double>* texCoords, bool consolidateDegenerate) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  if (triMesh == nullptr || texCoords == nullptr) {
    RIR_LOG(1) << "Map2DiscInternal: invalid input triMesh == NULL || texCoords == NULL";
    return -2;
  }
  if (maxVirtualBoundarySize < 0) {
    RIR_LOG(1) << "Map2DiscInternal: invalid maxVirtualBoundarySize " << maxVirtualBoundarySize;
    return -2;
  }
  // The holes are found by counting triangles per edge, blind to orientation: a triangle
  // turned against its neighbour would give the half-edge mesh an opening inside the chart,
  // whose vertices the solve would take as inner ones.
  if (!IsDiscSolveMesh("Map2DiscInternal", triMesh, nullptr)) return -2;
  std::vector<Vector3> positions;
  // Without consolidation, positions stays empty and both solvers keep the mesh's own coordinates.
  if (consolidateDegenerate) {
    int res = ComputeMeshGeometry::ConsolidateDegenerateAreas(triMesh, nullptr, 0.001, positions);
    if (res != 0) {
      RIR_LOG(1) << "Map2DiscInternal: ConsolidateDegenerateAreas failed " << res;
      return res;
    }
  }
  progress->SetLocalProgress(0.1);
  std::vector<std::vector<int>> holes;
  int res = ComputeMeshTopology::FindTriMeshHoles(triMesh, nullptr, nullptr, &holes);
  if (res != 0) {
    RIR_LOG(1) << "Map2DiscInternal: FindHoles failed " << res;
    return res;
  }
  if (holes.empty()) {
    RIR_LOG(1) << "Map2DiscInternal: there is no boundary ";
    return -2;
  }
  // The rim is measured on the mesh's own positions, whatever the solver uses.
  auto loopLength = [&](const std::vector<int>& loop, std::vector<double>* prefix) {
    double sum = 0.0;
    for (size_t j = 0; j < loop.size(); ++j) {
      sum += triMesh->GetVertexCoord(loop[j]).Distance(
          triMesh->GetVertexCoord(loop[(j + 1) % loop.size()]));
      if (prefix != nullptr) prefix->push_back(sum);
    }
    return sum;
  };
  // The longest loop becomes the rim; on equal lengths the first such loop is kept.
  int chosen = -1;
  double best = -1.0;
  for (size_t i = 0; i < holes.size(); ++i) {
    double length = loopLength(holes[i], nullptr);
    if (length > best) {
      best = length;
      chosen = static_cast<int>(i);
    }
  }
  progress->SetLocalProgress(0.2);
  std::unique_ptr<TriMesh> filled;
  // With a single hole the input is solved directly. Otherwise a copy has every other hole filled
  // flat, seeded by that hole's first vertex.
  if (holes.size() >= 2) {
    filled.reset(new TriMesh());
    res = CopyTriMesh(triMesh, filled.get());
    if (res != 0) {
      RIR_LOG(1) << "Map2DiscInternal: CopyTriMesh failed " << res;
      return res;
    }
    std::vector<int> seeds;
    for (size_t i = 0; i < holes.size(); ++i)
      if (static_cast<int>(i) != chosen && !holes[i].empty()) seeds.push_back(holes[i][0]);
    // The fill is bracketed by MakeDummy and MakeActive, and MakeActive runs before the result is
    // checked.
    progress->MakeDummy();
    res = FillMeshHoleInternal::FillHoles(filled.get(), &seeds, FILL_HOLE_FLAT, nullptr, nullptr);
    progress->MakeActive();
    if (res != 0) {
      RIR_LOG(1) << "Map2DiscInternal: FillHoles failed " << res;
      return res;
    }
    // Every hole but the rim must be closed, and closed the way the chart runs.
    if (!IsDiscSolveMesh("Map2DiscInternal: filled copy", filled.get(), &holes[chosen])) return -3;
  }
  const std::vector<int> rim = holes[chosen];
  const int n = static_cast<int>(rim.size());
  const int vertexCount = triMesh->GetVertexCount();
  const int virtualBoundarySize = VirtualRingCount(maxVirtualBoundarySize, vertexCount, n);
  // The filled copy is solved when it exists, with the vertex count and positions taken from the
  // input mesh.
  const ITriMesh* solveMesh = filled ? static_cast<const ITriMesh*>(filled.get()) : triMesh;

  if (virtualBoundarySize > 0) {
    progress->PushProgressStack(1.0);
    res = Map2VirtualDisc(solveMesh, positions, virtualBoundarySize, rim, texCoords);
    progress->PopProgressStack();
  } else {
    std::vector<double> arc;
    // arc[k] is the distance walked from vertex 0 to the end of edge k, so vertex k is placed at
    // arc[k]. A unit square gives arc 1, 2, 3, 4 over a perimeter of 4. The vertices land at
    // (1,0), (0,-1), (-1,0) and (0,1), with vertex 0 at the angle of the first edge's end.
    double perimeter = loopLength(rim, &arc);
    // Coincident rim vertices would put every rim vertex at angle 0 / 0.
    if (perimeter <= REAL_TOL) {
      RIR_LOG(1) << "Map2DiscInternal: invalid boundary length";
      return -2;
    }
    std::vector<double> rimCoords(2 * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      double theta = 2.0 * RIR_PI * arc[k] / perimeter;
      rimCoords[2 * k] = Snap(std::sin(theta));
      rimCoords[2 * k + 1] = Snap(std::cos(theta));
    }
    progress->PushProgressStack(1.0);
    res = Map2ConvexBoundary(solveMesh, positions, rim, rimCoords, texCoords);
    progress->PopProgressStack();
  }
  if (res != 0) {
    RIR_LOG(1) << "Map2DiscInternal: SolveMVCEnergy failed " << res;
    return res;
  }
  progress->SetLocalProgress(1.0);
  return 0;
}

}  // namespace detail

int UnfoldMesh::Map2Disc(const ITriMesh* triMesh, int maxVirtualBoundarySize,
                         std::vector<double>* texCoords) {
  // The public entry always relaxes sliver areas before solving.
  return detail::Map2DiscInternal(triMesh, maxVirtualBoundarySize, texCoords, true);
}

}  // namespace RIR
