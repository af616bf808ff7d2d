/*
 * Builds weights that tie each point of a list to a few control points sampled from it, and
 * applies per-control transforms through them. ComputeControlInfo samples up to controlCount
 * controls. Each point gets weights on its nearest controls that fall to zero at a per-control
 * radius. Controls that share a point are linked into a graph with distance-based neighbour
 * weights. ComputeTranformedCoord and ComputeTranformedNormal blend the control transforms using
 * the point weights.
 */
#include "geometry/registration/DeformationGraph.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

namespace RIR {

void DeformPointList::ControlInfo::Reset() {
  controlPointIds.clear();
  controlNeighbors.clear();
  controlNeighborWeights.clear();
  pointControlIds.clear();
  pointControlWeights.clear();
  boxDiagonal = 0.0;
}

// Returns 0, -2 for null arguments, or the first failing step's code. Reset runs first, so a
// failure part-way leaves controlInfo partly filled.
int DeformPointList::ComputeControlInfo(const IPointList* pointList, int controlCount,
                                        ControlInfo* controlInfo) {
  if (!pointList || !controlInfo) {
    RIR_LOG(1) << "ComputeControlInfo: pointList == NULL || controlInfo == NULL";
    return -2;
  }
  controlInfo->Reset();
  const double start = Profiler::GetTime();
  Vector3 bmin, bmax;
  int res = CalculatePointListBoundingBox(pointList, nullptr, bmin, bmax);
  if (res != 0) {
    RIR_LOG(1) << "ComputeControlInfo: CalculatePointListBoundingBox failed " << res;
    return res;
  }
  controlInfo->boxDiagonal = (bmax - bmin).Length();
  const int n = pointList->GetPointCount();
  // m caps the control count at the point count, and only the first m sampled ids are kept.
  const int m = std::min(controlCount, n);
  std::vector<int> ids;
  res = SamplePointCloud::UniformSample(pointList, m, ids, 0, SAMPLE_QUALITY_HIGH);
  if (res != 0) {
    RIR_LOG(1) << "ComputeControlInfo: UniformSample failed " << res;
    return res;
  }
  controlInfo->controlPointIds.assign(ids.begin(), ids.begin() + m);
  RIR_LOG(0) << "ComputeControlInfo controlCoords time: " << Profiler::GetTime() - start;

  std::vector<double> coords(3 * static_cast<size_t>(m));
  std::vector<Vector3> nodes(m);
  for (int v = 0; v < m; ++v) {
    nodes[v] = pointList->GetPointCoord(controlInfo->controlPointIds[v]);
    coords[3 * v] = nodes[v].x;
    coords[3 * v + 1] = nodes[v].y;
    coords[3 * v + 2] = nodes[v].z;
  }
  NNQuery tree;
  res = tree.Init(coords.data(), m, 3);
  if (res != 0) {
    RIR_LOG(1) << "ComputeControlInfo: controlAnn init failed " << res;
    return res;
  }
  // Each point gets k slots, stored flat at i * k + j in pointControlIds and pointControlWeights;
  // with fewer than 7 controls every point sees all of them.
  const int k = std::min(m, 7);
  std::vector<int>& pIds = controlInfo->pointControlIds;
  std::vector<double>& pW = controlInfo->pointControlWeights;
  pIds.reserve(static_cast<size_t>(k) * n);
  pW.reserve(static_cast<size_t>(k) * n);
  std::vector<double> radius(m, 0.0);
  std::vector<int> nn(k);
  std::vector<double> d2(k);
  for (int i = 0; i < n; ++i) {
    const Vector3 p = pointList->GetPointCoord(i);
    const double q[3] = {p.x, p.y, p.z};
    res = tree.FindKNN(q, 1, k, nn.data(), d2.data());
    if (res != 0) {
      RIR_LOG(1) << "ComputeControlInfo: controlAnn.FindNearestNeighbors failed " << res;
      return res;
    }
    for (int j = 0; j < k; ++j) {
      const double d = std::sqrt(std::max(0.0, d2[j]));
      pIds.push_back(nn[j]);
      // The slot holds the distance for now; the next pass turns it into a weight.
      pW.push_back(d);
      // A control's radius is the distance to the farthest point that lists it among its nearest.
      if (nn[j] >= 0) radius[nn[j]] = std::max(radius[nn[j]], d);
    }
  }
  // With 8 or more controls the radius shrinks by 0.7, so a control's reach ends before its
  // farthest points; with fewer, only each control's farthest point gets zero weight.
  if (m >= 8) {
    for (double& r : radius) r *= 0.7;
  }
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    const size_t base = static_cast<size_t>(i) * k;
    for (int j = 0; j < k; ++j) {
      int& id = pIds[base + j];
      if (id < 0) continue;
      const double r = radius[id];
      // Weight falls from 1 at the control to 0 at its radius and is then squared: r 2 and d 0.5
      // give 0.75, stored as 0.5625. A control with a zero radius gets full weight.
      const double P = r <= 1e-15 ? 1.0 : 1.0 - pW[base + j] / r;
      if (P < 1e-15) {
        // Slots at or beyond the radius are unbound by setting -1, which later readers skip.
        id = -1;
        continue;
      }
      pW[base + j] = P * P;
      s += P * P;
    }
    // If every slot was unbound, s is 0, nothing is divided and the point stays unbound.
    const double div = std::max(1e-15, s);
    for (int j = 0; j < k; ++j) {
      if (pIds[base + j] >= 0) pW[base + j] /= div;
    }
  }
  // Two controls are graph neighbours when some point keeps both among its bound controls.
  std::vector<std::set<int>> neighbours(m);
  for (int i = 0; i < n; ++i) {
    const size_t base = static_cast<size_t>(i) * k;
    for (int j1 = 0; j1 < k; ++j1) {
      const int a = pIds[base + j1];
      if (a < 0) continue;
      for (int j2 = j1 + 1; j2 < k; ++j2) {
        const int b = pIds[base + j2];
        if (b < 0 || b == a) continue;
        neighbours[a].insert(b);
        neighbours[b].insert(a);
      }
    }
  }
  controlInfo->controlNeighbors.resize(m);
  controlInfo->controlNeighborWeights.resize(m);
  for (int a = 0; a < m; ++a) {
    std::vector<int>& list = controlInfo->controlNeighbors[a];
    list.assign(neighbours[a].begin(), neighbours[a].end());
    // Each control lists itself last, with distance 0 and so the largest raw weight.
    list.push_back(a);
    std::vector<double> dist(list.size());
    double S = 0.0;
    for (size_t e = 0; e < list.size(); ++e) {
      dist[e] = list[e] == a ? 0.0 : (nodes[a] - nodes[list[e]]).Length();
      S += dist[e];
    }
    std::vector<double>& w = controlInfo->controlNeighborWeights[a];
    w.resize(list.size());
    double sum = 0.0;
    for (size_t e = 0; e < list.size(); ++e) {
      // Example: neighbours at 1 and 3 give S 4, raw weights 0.5625 and 0.0625, and 1 for the
      // control itself, all divided by their sum 1.625.
      const double t = 1.0 - dist[e] / std::max(1e-15, S);
      w[e] = std::max(1e-15, t * t);
      sum += w[e];
    }
    for (double& x : w) x /= sum;
  }
  const double elapsed = Profiler::GetTime() - start;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "ComputeControlInfo total time: " << elapsed;
  }
  return 0;
}

int DeformPointList::Deform(ITriMesh*, ControlInfo*, const std::vector<int>&,
                            const std::vector<Vector3>&, const std::vector<bool>&) {
  return -8;
}

int DeformPointList::Deform(IPointCloud*, ControlInfo*, const std::vector<int>&,
                            const std::vector<Vector3>&, const std::vector<bool>&) {
  return -8;
}

namespace {

// The weighted sum of what each control binding the point does to v (a position, or a
// direction when isNormal, the sum then normalised); v itself when none binds it.
Vector3 BlendControls(const Vector3& v, bool isNormal, int pointId,
                      const std::vector<int>& pointControlIds,
                      const std::vector<double>& pointControlWeights, int k,
                      const std::vector<Matrix4x4>& controlTransforms) {
  Vector3 sum;
  bool bound = false;
  const size_t base = static_cast<size_t>(pointId) * k;
  for (int j = 0; j < k; ++j) {
    const int id = pointControlIds[base + j];
    if (id < 0) continue;
    bound = true;
    const Matrix4x4& m = controlTransforms[id];
    sum += (isNormal ? m.RotateVector(v) : m.TransformPoint(v)) * pointControlWeights[base + j];
  }
  if (!bound) return v;
  if (isNormal) sum.Normalise();
  return sum;
}

}  // namespace

// k must be the same per-point slot count ComputeControlInfo used, or the flat indices read the
// wrong slots.
Vector3 ComputeTranformedCoord(const Vector3& coord, int pointId,
                               const std::vector<int>& pointControlIds,
                               const std::vector<double>& pointControlWeights, int k,
                               const std::vector<Matrix4x4>& controlTransforms) {
  return BlendControls(coord, false, pointId, pointControlIds, pointControlWeights, k,
                       controlTransforms);
}

Vector3 ComputeTranformedNormal(const Vector3& normal, int pointId,
                                const std::vector<int>& pointControlIds,
                                const std::vector<double>& pointControlWeights, int k,
                                const std::vector<Matrix4x4>& controlTransforms) {
  return BlendControls(normal, true, pointId, pointControlIds, pointControlWeights, k,
                       controlTransforms);
}

}  // namespace RIR
