#include "geometry/reconstruct/Curvature.h"

#include <algorithm>
#include <cmath>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

namespace {

double Snap(double x) { return RirRound(x / PLATFORMPRECISION) * PLATFORMPRECISION; }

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
  // Two neighbour entries per corner, gathered per vertex (offsets by corner count) so the
  // distinct neighbours are counted by sorting short runs instead of a set per vertex.
  std::vector<int> cornerCount(vertexCount + 1, 0);
  std::vector<int> triangleIds(3 * static_cast<size_t>(triangleCount));
  for (int t = 0; t < triangleCount; ++t) {
    int* ids = &triangleIds[3 * static_cast<size_t>(t)];
    triMesh->GetTriangleVertexIds(t, ids);
    const Vector3 p0 = triMesh->GetVertexCoord(ids[0]);
    const Vector3 p1 = triMesh->GetVertexCoord(ids[1]);
    const Vector3 p2 = triMesh->GetVertexCoord(ids[2]);
    Vector3 e0 = p0 - p2, e1 = p1 - p0, e2 = p2 - p1;
    e0.Normalise();
    e1.Normalise();
    e2.Normalise();
    angleSum[ids[0]] += CornerAngle(-(e0 * e1));
    angleSum[ids[1]] += CornerAngle(-(e1 * e2));
    angleSum[ids[2]] += CornerAngle(-(e2 * e0));
    for (int k = 0; k < 3; ++k) ++cornerCount[ids[k] + 1];
  }
  std::vector<int> offset(vertexCount + 1, 0);
  for (int v = 0; v < vertexCount; ++v) offset[v + 1] = offset[v] + 2 * cornerCount[v + 1];
  std::vector<int> fill(offset.begin(), offset.end() - 1);
  std::vector<int> neighbours(offset[vertexCount]);
  for (int t = 0; t < triangleCount; ++t) {
    const int* ids = &triangleIds[3 * static_cast<size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      const int v = ids[k];
      neighbours[fill[v]++] = ids[(k + 1) % 3];
      neighbours[fill[v]++] = ids[(k + 2) % 3];
    }
  }

  std::vector<double> result(vertexCount);
  for (int v = 0; v < vertexCount; ++v) {
    auto begin = neighbours.begin() + offset[v], end = neighbours.begin() + offset[v + 1];
    std::sort(begin, end);
    const int distinct = static_cast<int>(std::unique(begin, end) - begin);
    const double full = distinct == cornerCount[v + 1] ? 2.0 * RIR_PI : RIR_PI;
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
