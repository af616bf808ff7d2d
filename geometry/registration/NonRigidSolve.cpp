/*
 * Builds and solves one linearised least-squares step of the non-rigid registration.
 * ComputeRelationRowCount numbers each graph's free nodes and sizes the rows their smoothness and
 * damping terms need. SolveRigidPoint2PlaneTransformList then stacks point-to-plane match rows,
 * node smoothness rows and damping rows into one sparse system with six unknowns per free node of
 * every cloud. rowCount must equal the match count plus those relation rows, because each row is
 * written at a running index r. The solution either reports convergence or becomes one incremental
 * transform per free node.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/registration/detail/GlobalRegistrateInternal.h"
#include "geometry/registration/NonRigidRegistrate.h"

namespace RIR {

// Returns 0 and leaves the outputs untouched when there are no nodes or every node is fixed. Free
// nodes are numbered in index order, and fixed nodes map to -1.
int ComputeRelationRowCount(const std::vector<bool>& fixedFlags,
                            const std::vector<std::vector<int>>& controlNeighbors,
                            std::vector<int>& nodeToFree, std::vector<int>& freeToNode,
                            int& freeCount) {
  const int m = static_cast<int>(fixedFlags.size());
  if (m < 1) return 0;
  std::vector<int> freeNodes, fixedNodes;
  for (int v = 0; v < m; ++v) (fixedFlags[v] ? fixedNodes : freeNodes).push_back(v);
  if (freeNodes.empty()) return 0;
  freeCount = static_cast<int>(freeNodes.size());
  nodeToFree.assign(m, -1);
  for (int j = 0; j < freeCount; ++j) nodeToFree[freeNodes[j]] = j;
  freeToNode = freeNodes;
  long long relations = 0;
  // Each free node adds its neighbor count minus one (its own entry), and each fixed node adds one
  // per free neighbor. Example: nodes 0 and 1 free and node 2 fixed, with lists {0,1}, {1,0,2} and
  // {2,1}, give 1+2+1 = 4 relations and 6x2 + 3x4 = 24 rows. The solver writes the same 24: six
  // for each of edges (0,1) and (1,2), plus 12 damping rows.
  for (int v : freeNodes) relations += static_cast<long long>(controlNeighbors[v].size()) - 1;
  for (int v : fixedNodes) {
    for (int b : controlNeighbors[v]) {
      if (b != v && !fixedFlags[b]) ++relations;
    }
  }
  return static_cast<int>(6LL * freeCount + 3LL * relations);
}

int SolveRigidPoint2PlaneTransformList(
    int rowCount, const std::vector<int>& freeCountList,
    const std::vector<DeformPointList::ControlInfo*>& controlInfoList,
    const std::vector<std::vector<int>>& nodeToFreeList,
    const std::vector<std::vector<int>>& freeToNodeList,
    const std::vector<std::vector<int>>& sourceIdList,
    const std::vector<std::vector<int>>& targetIdList,
    const std::vector<std::vector<Vector3>>& sourcePointList,
    const std::vector<std::vector<Vector3>>& sourceNormalList,
    const std::vector<std::vector<Vector3>>& targetPointList, std::vector<int> pairList,
    const std::vector<std::map<int, int>>& useCountList, int k, double dataWeight,
    double stepTol, bool& converged, std::vector<std::vector<Matrix4x4>>& controlTransformList,
    int fixId) {
  const int n = static_cast<int>(freeCountList.size());
  // offset holds prefix sums of the free counts, so free node j of cloud c is unknown block
  // offset[c]+j. Example: free counts 3 and 4 give offset {0,3,7} and U = 42, and free node 1 of
  // cloud 1 uses columns 24 to 29.
  std::vector<int> offset(n + 1, 0);
  for (int c = 0; c < n; ++c) offset[c + 1] = offset[c] + freeCountList[c];
  const int U = 6 * offset[n];
  std::vector<bool> fixedVar(U, false);
  // The fixed cloud's unknowns stay in the system but get the heavy damping weight below.
  if (fixId >= 0 && fixId < n) {
    for (int x = 6 * offset[fixId]; x < 6 * offset[fixId + 1]; ++x) fixedVar[x] = true;
  }
  // Gives -1 for a fixed node or for a cloud with an empty numbering, so that node's terms drop
  // out.
  auto globalFree = [&](int c, int v) {
    const int f = nodeToFreeList[c].empty() ? -1 : nodeToFreeList[c][v];
    return f < 0 ? -1 : f + offset[c];
  };

  SparseMatrix A(rowCount, U);
  std::vector<double> rhs(rowCount, 0.0);
  int r = 0;
  const int pairCount = static_cast<int>(pairList.size() / 2);
  std::vector<int> order(pairCount);
  std::iota(order.begin(), order.end(), 0);
  // Pairs are visited by their (target, source) key, and the stable sort keeps input order among
  // equal keys, so the row order is deterministic.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return pairList[2 * a] * n + pairList[2 * a + 1] < pairList[2 * b] * n + pairList[2 * b + 1];
  });
  auto addPointEntries = [&](int c, int pointId, const Vector3& p, const Vector3& nrm,
                             double sign, double q) {
    const DeformPointList::ControlInfo& info = *controlInfoList[c];
    const Vector3 pxn = p.CrossProduct(nrm);
    for (int j = 0; j < k; ++j) {
      const size_t e = static_cast<size_t>(pointId) * k + j;
      const int v = info.pointControlIds[e];
      if (v < 0) continue;
      const int f = globalFree(c, v);
      if (f < 0) continue;
      const double w = sign * info.pointControlWeights[e] * q;
      A.AddTriplet(r, 6 * f, pxn.x * w);
      A.AddTriplet(r, 6 * f + 1, pxn.y * w);
      A.AddTriplet(r, 6 * f + 2, pxn.z * w);
      A.AddTriplet(r, 6 * f + 3, nrm.x * w);
      A.AddTriplet(r, 6 * f + 4, nrm.y * w);
      A.AddTriplet(r, 6 * f + 5, nrm.z * w);
    }
  };
  for (int p : order) {
    const int t = pairList[2 * p], s = pairList[2 * p + 1];
    for (size_t e = 0; e < sourceIdList[p].size(); ++e) {
      const int sId = sourceIdList[p][e], tId = targetIdList[p][e];
      const Vector3& sp = sourcePointList[p][e];
      const Vector3& nrm = sourceNormalList[p][e];
      const Vector3& tp = targetPointList[p][e];
      // Each residual is divided by how often the source point is used; at() throws if the point
      // has no use count. The target side enters with the opposite sign and uses the source
      // normal.
      const double q = dataWeight / useCountList[s].at(sId);
      rhs[r] = ((tp - sp) * nrm) * q;
      addPointEntries(s, sId, sp, nrm, 1.0, q);
      addPointEntries(t, tId, tp, nrm, -1.0, q);
      ++r;
    }
  }
  for (int c = 0; c < n; ++c) {
    const DeformPointList::ControlInfo& info = *controlInfoList[c];
    for (size_t a = 0; a < info.controlNeighbors.size(); ++a) {
      const std::vector<int>& list = info.controlNeighbors[a];
      for (size_t j = 0; j < list.size(); ++j) {
        const int b = list[j];
        // Each undirected edge is taken once, from its smaller end. When one end is fixed, that
        // end's increment counts as zero and the free end is pulled toward it.
        if (static_cast<int>(a) >= b) continue;
        const int fa = globalFree(c, static_cast<int>(a)), fb = globalFree(c, b);
        if (fa < 0 && fb < 0) continue;
        const double S = 10000.0 * info.controlNeighborWeights[a][j];
        for (int i = 0; i < 6; ++i) {
          if (fa >= 0) {
            A.AddTriplet(r + i, 6 * fa + i, S);
            if (fb >= 0) A.AddTriplet(r + i, 6 * fb + i, -S);
          } else {
            A.AddTriplet(r + i, 6 * fb + i, S);
          }
        }
        r += 6;
      }
    }
  }
  // The damping rows have a zero right-hand side and keep every increment small. The fixed cloud's
  // weight is scaled by U and dataWeight, which pins its increments near zero.
  const double fixedWeight = static_cast<double>(U) * dataWeight * 1e10;
  for (int x = 0; x < U; ++x) A.AddTriplet(r + x, x, fixedVar[x] ? fixedWeight : 1.0);
  if (!A.BuildFromTriplets()) {
    RIR_LOG(1) << "SolveRigidPoint2PlaneTransformList: build triplets failed itrId = ";
    return -3;
  }
  LeastSquareSparseLLTSolver solver;
  int res = solver.Factorize(A);
  if (res != 0) {
    RIR_LOG(1) << "SolveRigidPoint2PlaneTransformList: LeastSquareSparseLLTSolver Factorize "
                  "failed";
    return res;
  }
  std::vector<double> x;
  res = solver.Solve(rhs, x);
  if (res != 0) {
    RIR_LOG(1) << "SolveRigidPoint2PlaneTransformList: LeastSquareSparseLLTSolver Solve failed";
    return res;
  }
  // The step counts as converged when no parameter exceeds stepTol, and the transforms then stay
  // identities.
  converged = true;
  for (double v : x) {
    if (std::fabs(v) > stepTol) {
      converged = false;
      break;
    }
  }
  if (converged) {
    RIR_LOG(1) << "early stop at iteration ";
    return 0;
  }
  // Fixed nodes keep their entry transforms.
  for (int c = 0; c < n; ++c) {
    for (int j = 0; j < freeCountList[c]; ++j) {
      controlTransformList[c][freeToNodeList[c][j]] =
          detail::IncrementFromParams(&x[6 * (offset[c] + j)]);
    }
  }
  return 0;
}

}  // namespace RIR
