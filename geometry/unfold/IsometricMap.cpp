// Isometric layout of a chart: disc map, then local rotation fits and global cotangent
// solves accepted by a line search on the symmetric Dirichlet energy.

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/HalfEdgeTables.h"
#include "geometry/unfold/detail/KitLayers.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

namespace RIR {
namespace detail {

// Returns the area-weighted mean, over triangles, of the symmetric Dirichlet density |J|² +
// |J⁻¹|², where J maps the 3D triangle onto its uv triangle. An isometric layout scores 4, and any
// stretch or squeeze scores higher. Vertex i reads its uv from texCoords[2i] and [2i+1]. On a
// short array .at throws std::out_of_range, which UnfoldMesh::IsometricMap turns into -3.
double ComputeSymmetricDirichletEnergy(const ITriMesh* triMesh,
                                       const std::vector<double>& texCoords) {
  double termSum = 0.0;
  double areaSum = 0.0;
  for (int t = 0; t < triMesh->GetTriangleCount(); ++t) {
    int ids[3];
    triMesh->GetTriangleVertexIds(t, ids);
    Vector2 q0(texCoords.at(2 * ids[0]), texCoords.at(2 * ids[0] + 1));
    Vector2 q1(texCoords.at(2 * ids[1]), texCoords.at(2 * ids[1] + 1));
    Vector2 q2(texCoords.at(2 * ids[2]), texCoords.at(2 * ids[2] + 1));
    Vector3 p0 = triMesh->GetVertexCoord(ids[0]);
    Vector2 a = q1 - q0, b = q2 - q0;
    Vector3 A = triMesh->GetVertexCoord(ids[1]) - p0;
    Vector3 B = triMesh->GetVertexCoord(ids[2]) - p0;
    // This is the signed uv area, but only its square is used. A flipped uv triangle therefore
    // scores like its mirror image, and the REAL_TOL floor keeps a collapsed one finite but very
    // large.
    double halfCross = 0.5 * b.CrossProduct(a);
    double uvAreaSq = std::max(REAL_TOL, halfCross * halfCross);
    double area = std::max(REAL_TOL, 0.5 * B.CrossProduct(A).Length());
    // dirichlet / area equals area·|J|², and the factor area²/uvArea² adds area·|J⁻¹|². Example:
    // legs of 1 mapped unchanged give area 0.5, uvAreaSq 0.25 and dirichlet 0.5, so the term is
    // (1+1)·0.5/0.5 = 2, and 2/0.5 = 4.
    double dirichlet =
        0.25 * (a.LengthSquared() * B.LengthSquared() + b.LengthSquared() * A.LengthSquared()) -
        0.5 * (a * b) * (A * B);
    termSum += (area * area / uvAreaSq + 1.0) * dirichlet / area;
    areaSum += area;
  }
  return termSum / areaSum;
}

namespace {

// The part of the optimisation that depends only on the 3D geometry: per-half-edge frame
// vectors and opposite-corner cotangents, and the free-vertex numbering.
struct IsometricFrames {
  // All three vectors are indexed by half-edge id. X and Y hold the half-edge's vector in its
  // face's 2D orthonormal frame, and cot holds the cotangent of the face angle opposite it.
  // Half-edges without a face keep 0.
  std::vector<double> X, Y, cot;
};

// Each face's frame has x along its first half-edge and y = normal × x, so pa maps to (0,0), pb to
// (L,0) and pc to (a,b). Example: pa=(0,0,0), pb=(2,0,0), pc=(0,1,0) give frame vectors (2,0),
// (-2,1) and (0,-1), with cotangents 0.5 for h0 (angle at pc), 0 for h1 (right angle at pa) and 2
// for h2 (angle at pb).
void BuildFrames(const HalfMesh& mesh, IsometricFrames& fr) {
  const int edgeCount = mesh.GetEdgeCount();
  fr.X.assign(edgeCount, 0.0);
  fr.Y.assign(edgeCount, 0.0);
  fr.cot.assign(edgeCount, 0.0);
  // Clamping the cosines into [-limit, limit] keeps acos away from exactly 0 and pi, so the
  // cotangents stay finite on slivers.
  const double limit = std::cos(0.001 * ONE_RADIAN);
  auto clampCos = [&](double c) {
    c = Snap(c);
    return c < -limit ? -limit : (c > limit ? limit : c);
  };
  for (int f = 0; f < mesh.GetFaceCount(); ++f) {
    const Edge3D* h0 = mesh.GetFace(f)->GetEdge();
    const Edge3D* h1 = h0->GetNext();
    const Edge3D* h2 = h0->GetPre();
    Vector3 pa = EdgeOrigin(h0)->GetCoord();
    Vector3 pb = h0->GetVertex()->GetCoord();
    Vector3 pc = h1->GetVertex()->GetCoord();
    Vector3 normal = (pb - pa).CrossProduct(pc - pa);
    normal.Normalise();
    Vector3 x = pb - pa;
    double L = x.Length();
    x.Normalise();
    Vector3 y = normal.CrossProduct(x);
    y.Normalise();
    double a = (pc - pa) * x;
    double b = (pc - pa) * y;
    fr.X[h0->GetId()] = L;
    fr.Y[h0->GetId()] = 0.0;
    fr.X[h1->GetId()] = a - L;
    fr.Y[h1->GetId()] = b;
    fr.X[h2->GetId()] = -a;
    fr.Y[h2->GetId()] = -b;
    double lab = std::max(PLATFORMPRECISION, L);
    double lbc = std::max(PLATFORMPRECISION, std::sqrt((a - L) * (a - L) + b * b));
    double lac = std::max(PLATFORMPRECISION, std::sqrt(a * a + b * b));
    double cosB = clampCos(L * (L - a) / lab / lbc);
    double cosC = clampCos((a * (a - L) + b * b) / lbc / lac);
    double cosA = clampCos(L * a / lac / lab);
    fr.cot[h2->GetId()] = 1.0 / std::tan(std::acos(cosB));
    fr.cot[h0->GetId()] = 1.0 / std::tan(std::acos(cosC));
    fr.cot[h1->GetId()] = 1.0 / std::tan(std::acos(cosA));
  }
}

// Gives the cotangent weight of the undirected edge: the cotangents opposite it in each adjacent
// face, with a faceless side adding nothing. Both half-edges give the same value, which keeps the
// assembled matrix symmetric.
double EdgeWeight(const Edge3D* e, const std::vector<double>& cot) {
  double w = e->GetFace() != nullptr ? cot[e->GetId()] : 0.0;
  if (e->GetPair()->GetFace() != nullptr) w += cot[e->GetPair()->GetId()];
  return w;
}

}  // namespace

// Runs a local/global iteration. Each pass fits a rotation per triangle, then solves one cotangent
// Laplacian system for u and one for v. The solved layout becomes a direction that is accepted
// only if the energy falls. The Laplacian is factorised once, before the loop. fixedVertexIds is
// ignored; one vertex is pinned instead. texCoords changes in place, so a failure inside the loop
// leaves the last accepted layout.
int OptimizeIsometricInternal(const ITriMesh* triMesh, std::vector<double>* texCoords,
                              int iterationCount, const std::vector<int>* /*fixedVertexIds*/,
                              bool consolidateDegenerate) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  if (triMesh == nullptr || texCoords == nullptr) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric invalid input parameters";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric invalid vertexCount: " << vertexCount
               << " triangleCount: " << faceCount;
    return -2;
  }
  if (iterationCount < 1) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric invalid iterationCount: " << iterationCount;
    return -2;
  }
  std::vector<Vector3> positions;
  if (consolidateDegenerate) {
    // The consolidated positions are applied to the half mesh by vertex index. Without
    // consolidateDegenerate, positions stays empty and the copy loop does nothing.
    int res = ComputeMeshGeometry::ConsolidateDegenerateAreas(triMesh, nullptr, 0.001, positions);
    if (res != 0) {
      RIR_LOG(1) << "UnfoldMesh:: ConsolidateDegenerateAreas failed " << res;
      return res;
    }
  }
  const double startTime = Profiler::GetTime();
  std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(triMesh));
  if (!mesh) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric: CreateHalfMeshFromITriMesh failed";
    return -3;
  }
  for (size_t i = 0; i < positions.size(); ++i)
    mesh->GetVertex(static_cast<int>(i))->SetCoord(positions[i]);
  IsometricFrames fr;
  BuildFrames(*mesh, fr);
  progress->SetLocalProgress(0.2);

  // The first vertex of triangle 0 is pinned at its current uv, which removes the translation
  // freedom of the Laplacian. Free vertices are renumbered densely: with V=8 and fixed vertex 5,
  // freeList is 0,1,2,3,4,6,7 and freeIndex[6]=5.
  int tri0[3];
  triMesh->GetTriangleVertexIds(0, tri0);
  const int fixed = tri0[0];
  std::vector<int> freeIndex(vertexCount, -1);
  std::vector<int> freeList;
  for (int v = 0; v < vertexCount; ++v) {
    if (v == fixed) continue;
    freeIndex[v] = static_cast<int>(freeList.size());
    freeList.push_back(v);
  }
  const int n = static_cast<int>(freeList.size());
  std::vector<SparseEntry> entries;
  entries.reserve(7 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    double s = 0.0;
    // In row k, the diagonal is the weight sum over all neighbours, and off-diagonal -w entries
    // appear only for free neighbours. An edge to the pinned vertex therefore adds to the diagonal
    // alone; its known uv is added to the right-hand side in the global step.
    ForEachOutgoing(mesh->GetVertex(freeList[k]), [&](const Edge3D* e) {
      double w = EdgeWeight(e, fr.cot);
      int t = freeIndex[e->GetVertex()->GetId()];
      if (t >= 0) entries.push_back({k, t, -w});
      s += w;
    });
    entries.push_back({k, k, s});
  }
  LinearSparseLLTSolver solver;
  int res = solver.Factorize(n, entries);
  // A -2 from Factorize means n or an index is out of range. Any other nonzero code means the
  // Cholesky factorisation itself failed.
  if (res == -2) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric::Sparse Matrix Build Failed";
    return -3;
  }
  progress->SetLocalProgress(0.25);
  if (res != 0) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric::Sparse Matrix Factorize Failed";
    solver.Free();
    return -3;
  }
  entries = std::vector<SparseEntry>();
  progress->SetLocalProgress(0.5);

  std::vector<double>& uv = *texCoords;
  double energy = ComputeSymmetricDirichletEnergy(triMesh, uv);
  std::vector<double> trial(uv);
  // dir stays 0 for the pinned vertex, so that vertex never moves. rot holds one row-major 2 x 2
  // rotation per face.
  std::vector<double> dir(2 * static_cast<size_t>(vertexCount), 0.0);
  std::vector<double> rot(4 * static_cast<size_t>(faceCount), 0.0);
  std::vector<double> bu(n), bv(n), xu, xv;
  for (int it = 0; it < iterationCount; ++it) {
    progress->SetLocalProgress(0.5 + 0.5 * it / iterationCount);
    // Local step: the rotation nearest to each triangle's present map.
    for (int f = 0; f < faceCount; ++f) {
      // m accumulates Σ w·(du,dv)ᵀ(X,Y) in row-major order. It is the cotangent-weighted
      // correlation between each uv half-edge and the same half-edge in the face's 3D frame.
      double m[4] = {0.0, 0.0, 0.0, 0.0};
      const Edge3D* h = mesh->GetFace(f)->GetEdge();
      for (int c = 0; c < 3; ++c, h = h->GetNext()) {
        int from = EdgeOrigin(h)->GetId();
        int to = h->GetVertex()->GetId();
        double du = uv[2 * to] - uv[2 * from];
        double dv = uv[2 * to + 1] - uv[2 * from + 1];
        double w = fr.cot[h->GetId()];
        m[0] += w * du * fr.X[h->GetId()];
        m[1] += w * du * fr.Y[h->GetId()];
        m[2] += w * dv * fr.X[h->GetId()];
        m[3] += w * dv * fr.Y[h->GetId()];
      }
      OrthgonalApproximation(m, 2, 2, &rot[4 * f]);
    }
    // Global step: normal equations of the cotangent-weighted fit to the rotated frames.
    for (int k = 0; k < n; ++k) {
      // These sums build the right-hand side of Σ w(u_i − u_j) = Σ c·R(x_i − x_j) for free vertex
      // i. A half-edge's own face contributes −c·R·(X,Y), since its vector is x_j − x_i. The
      // pair's face contributes +c·R·(X,Y), since that vector is x_i − x_j.
      double su = 0.0, sv = 0.0;
      ForEachOutgoing(mesh->GetVertex(freeList[k]), [&](const Edge3D* e) {
        int t = e->GetVertex()->GetId();
        // The pinned neighbour's term w·u_fixed moves to the right-hand side, which matches the
        // off-diagonal entry left out of the matrix.
        if (t == fixed) {
          double w = EdgeWeight(e, fr.cot);
          su += w * uv[2 * t];
          sv += w * uv[2 * t + 1];
        }
        if (e->GetFace() != nullptr) {
          const double* r = &rot[4 * e->GetFace()->GetId()];
          double c = fr.cot[e->GetId()], x = fr.X[e->GetId()], y = fr.Y[e->GetId()];
          su -= c * (r[0] * x + r[1] * y);
          sv -= c * (r[2] * x + r[3] * y);
        }
        const Edge3D* p = e->GetPair();
        if (p->GetFace() != nullptr) {
          const double* r = &rot[4 * p->GetFace()->GetId()];
          double c = fr.cot[p->GetId()], x = fr.X[p->GetId()], y = fr.Y[p->GetId()];
          su += c * (r[0] * x + r[1] * y);
          sv += c * (r[2] * x + r[3] * y);
        }
      });
      bu[k] = su;
      bv[k] = sv;
    }
    // xu and xv hold the new coordinates of the free vertices, in freeList order.
    if (solver.Solve(bu, &xu) != 0) {
      RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric::Sparse Matrix Solve U Failed";
      solver.Free();
      return -3;
    }
    if (solver.Solve(bv, &xv) != 0) {
      RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric::Sparse Matrix Solve V Failed";
      solver.Free();
      return -3;
    }
    for (int k = 0; k < n; ++k) {
      int v = freeList[k];
      dir[2 * v] = xu[k] - uv[2 * v];
      dir[2 * v + 1] = xv[k] - uv[2 * v + 1];
    }
    bool accepted = false;
    double step = 1.0;
    // Backtracks over steps 1, 0.8, 0.64, 0.512 and 0.4096. A step is taken once the energy falls
    // by at least 0.01% of the new energy. For example, 4.5 to 4.4 gives 0.1/4.4 ≈ 0.023, so it is
    // accepted at once.
    for (int attempt = 0; attempt < 5 && !accepted; ++attempt, step *= 0.8) {
      for (size_t j = 0; j < dir.size(); ++j) trial[j] = uv[j] + step * dir[j];
      double trialEnergy = ComputeSymmetricDirichletEnergy(triMesh, trial);
      double deltaRatio = (energy - trialEnergy) / trialEnergy;
      if (deltaRatio >= 0.0001) {
        uv.swap(trial);
        energy = trialEnergy;
        accepted = true;
      }
    }
    // Without an accepted step, uv and the rotations derived from it are unchanged, so the next
    // pass would produce the same direction.
    if (!accepted) break;
    // The swapped-out layout may lack the values past 2V; keep the trial a full copy.
    std::copy(uv.begin() + dir.size(), uv.end(), trial.begin() + dir.size());
  }
  mesh.reset();
  progress->SetLocalProgress(1.0);
  double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "UnfoldMesh::Optimize2Isometric time: " << elapsed;
  }
  return 0;
}

// Runs a disc map, a rescale with sqrt(triangle count) as UnifyTextureCoords's size argument, a
// relaxation of degenerate uv triangles, the isometric optimisation, and a final rescale with 1.0.
// The first nonzero code is returned at once, and texCoords stays as that step left it.
int IsometricMapInternal(const ITriMesh* triMesh, std::vector<double>* texCoords,
                         int iterationCount, bool consolidateDegenerate) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  if (triMesh == nullptr || texCoords == nullptr) {
    RIR_LOG(1) << "IsometricMapInternal invalid input parameters, triMesh == NULL || "
                  "texCoords == NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "IsometricMapInternal invalid vertexCount: " << vertexCount
               << " triangleCount: " << faceCount;
    return -2;
  }
  const double startTime = Profiler::GetTime();
  progress->PushProgressStack(0.3);
  int res = Map2DiscInternal(triMesh, 100, texCoords, consolidateDegenerate);
  progress->PopProgressStack();
  if (res != 0) {
    RIR_LOG(1) << "IsometricMapInternal MVCMap2Disc failed " << res;
    return res;
  }
  UnifyTextureCoords(*texCoords, std::sqrt(static_cast<double>(faceCount)));

  // Relax the disc's own slivers before the optimisation divides by their areas.
  {
    // Builds a flat copy of the layout, with z = 0 and the original triangles, so the 3D
    // consolidation can spread out collapsed uv triangles. Its x and y are then written back per
    // vertex.
    TriMesh layout;
    for (int v = 0; v < vertexCount; ++v)
      layout.InsertVertex(Vector3((*texCoords)[2 * v], (*texCoords)[2 * v + 1], 0.0));
    for (int t = 0; t < faceCount; ++t) {
      int ids[3];
      triMesh->GetTriangleVertexIds(t, ids);
      layout.InsertTriangle(ids[0], ids[1], ids[2]);
    }
    std::vector<Vector3> relaxed;
    res = ComputeMeshGeometry::ConsolidateDegenerateAreas(&layout, nullptr, 0.001, relaxed);
    if (res != 0) {
      RIR_LOG(1) << "IsometricMapInternal: ConsolidateDegenerateAreas tex failed " << res;
      return res;
    }
    for (int v = 0; v < vertexCount; ++v) {
      (*texCoords)[2 * v] = relaxed[v].x;
      (*texCoords)[2 * v + 1] = relaxed[v].y;
    }
  }
  progress->PushProgressStack(1.0);
  res =
      OptimizeIsometricInternal(triMesh, texCoords, iterationCount, nullptr, consolidateDegenerate);
  progress->PopProgressStack();
  if (res != 0) {
    RIR_LOG(1) << "IsometricMapInternal: failed " << res;
    return res;
  }
  UnifyTextureCoords(*texCoords, 1.0);
  double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "IsometricMapInternal time: " << elapsed;
  }
  progress->SetLocalProgress(1.0);
  return 0;
}

}  // namespace detail

// Always consolidates degenerate areas. Only exceptions derived from std::exception become -3; any
// others still propagate.
int UnfoldMesh::IsometricMap(const ITriMesh* triMesh, std::vector<double>* texCoords,
                             int iterationCount) {
  // The texture pipeline calls this from a pool task, where an escaping exception would be
  // lost; the chart tasks handle their own.
  try {
    return detail::IsometricMapInternal(triMesh, texCoords, iterationCount, true);
  } catch (const std::exception& e) {
    RIR_LOG(1) << "IsometricMapInternal: exception: " << e.what();
    return -3;
  }
}

}  // namespace RIR
