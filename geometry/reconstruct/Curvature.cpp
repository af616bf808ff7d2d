/*
 * Computes each vertex's discrete Gaussian curvature as its angle deficit: the sum of its
 * triangles' corner angles is taken from 2 pi inside the surface, or from pi on its border. The
 * output list is replaced only when the call succeeds, and is left as it was on the -2 returns.
 */
#include "geometry/reconstruct/Curvature.h"

#include <algorithm>
#include <cmath>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/detail/VertexGraph.h"

namespace RIR {

namespace {

double Snap(double x) { return RirRound(x / PLATFORMPRECISION) * PLATFORMPRECISION; }

// Snapping through Snap can push the cosine past 1 or -1; the clamp keeps acos from returning NaN.
double CornerAngle(double cosine) {
  return std::acos(std::min(1.0, std::max(-1.0, Snap(cosine))));
}

}  // namespace

int Curvature::ComputeGaussCurvature(const ITriMesh* triMesh, std::vector<double>& curvatures) {
  const double startTime = Profiler::GetTime();
  if (triMesh == nullptr) {
    RIR_LOG(1) << "Curvature::ComputeGaussCurvature input triMesh is NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || triangleCount < 1) {
    RIR_LOG(1) << "Curvature::ComputeGaussCurvature invalid vertexCount: " << vertexCount
               << " triangleCount: " << triangleCount;
    return -2;
  }
  std::vector<double> angleSum(vertexCount, 0.0);
  std::vector<int> incidentTriangles(vertexCount, 0);
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    const Vector3 p0 = triMesh->GetVertexCoord(ids[0]);
    const Vector3 p1 = triMesh->GetVertexCoord(ids[1]);
    const Vector3 p2 = triMesh->GetVertexCoord(ids[2]);
    Vector3 e0 = p0 - p2, e1 = p1 - p0, e2 = p2 - p1;
    e0.Normalise();
    e1.Normalise();
    e2.Normalise();
    // -(e0 * e1) is the dot product of the unit directions from p0 to p2 and from p0 to p1, which
    // is the cosine of the corner at p0. The other two corners follow by rotating the edges.
    angleSum[ids[0]] += CornerAngle(-(e0 * e1));
    angleSum[ids[1]] += CornerAngle(-(e1 * e2));
    angleSum[ids[2]] += CornerAngle(-(e2 * e0));
    for (int k = 0; k < 3; ++k) ++incidentTriangles[ids[k]];
  }
  // Inside the surface the triangles close a full fan: as many distinct neighbours as
  // triangles.
  detail::VertexGraph graph;
  detail::BuildVertexGraph(triMesh, graph);
  std::vector<double> result(vertexCount);
  for (int v = 0; v < vertexCount; ++v) {
    const int distinct = graph.offset[v + 1] - graph.offset[v];
    // For example, an inner vertex with six 60-degree corners gets 2 pi - 2 pi = 0, and a vertex
    // on a straight border with three 60-degree corners gets pi - pi = 0.
    const double full = distinct == incidentTriangles[v] ? 2.0 * RIR_PI : RIR_PI;
    result[v] = Snap(full - angleSum[v]);
  }
  curvatures.swap(result);

  const double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "Curvature::ComputeGaussCurvature time: total " << elapsed;
  }
  return 0;
}

}  // namespace RIR
