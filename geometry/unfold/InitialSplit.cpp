#include "geometry/unfold/detail/InitialSplit.h"

#include <cmath>
#include <map>
#include <set>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/Curvature.h"
#include "geometry/reconstruct/CurveOnMesh.h"
#include "geometry/reconstruct/SplitMesh.h"

namespace RIR {
namespace detail {

namespace {

// Candidates with a key above this (|K| below about 0.01) are too flat to mark.
constexpr double kMaxMarkKey = 0.9900990099009901;

// Marks of one connected component in discovery order, per component in vertex order.
std::vector<std::vector<int>> MarksPerComponent(const std::vector<std::set<int>>& neighbours,
                                                const std::vector<char>& marked) {
  const int vertexCount = static_cast<int>(neighbours.size());
  std::vector<char> visited(vertexCount, 0);
  std::vector<std::vector<int>> components;
  std::vector<int> level, nextLevel;
  for (int v = 0; v < vertexCount; ++v) {
    if (visited[v]) continue;
    visited[v] = 1;
    std::vector<int> found;
    if (marked[v]) found.push_back(v);
    level.assign(1, v);
    while (!level.empty()) {
      nextLevel.clear();
      for (int u : level) {
        for (int n : neighbours[u]) {
          if (visited[n]) continue;
          visited[n] = 1;
          if (marked[n]) found.push_back(n);
          nextLevel.push_back(n);
        }
      }
      level.swap(nextLevel);
    }
    if (found.size() >= 2) components.push_back(std::move(found));
  }
  return components;
}

}  // namespace

int InitialSplitMesh(ITriMesh* partMesh, int markCount, std::vector<int>* marks,
                     std::vector<std::vector<int>>* cutLines) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  if (partMesh == nullptr) {
    RIR_LOG(1) << "InitialSplitMesh: invalid input partMesh == NULL";
    return -2;
  }
  const int vertexCount = partMesh->GetVertexCount();
  const int sampleCount = 2 * markCount;
  if (vertexCount < sampleCount) return 0;

  TriMeshPointList points(partMesh);
  std::vector<int> samples;
  int code = SamplePointCloud::UniformSample(&points, sampleCount, samples, 0,
                                             SAMPLE_QUALITY_HIGH);
  if (code != 0) {
    RIR_LOG(1) << "InitialSplitMesh::UniformSample failed " << code;
    return code;
  }
  std::vector<double> curvature;
  code = Curvature::ComputeGaussCurvature(partMesh, curvature);
  if (code != 0) {
    RIR_LOG(1) << "InitialSplitMesh::ComputeGaussCurvature failed " << code;
    return code;
  }

  // Triangle counts of all vertices, neighbour sets of the samples only: that is all the
  // boundary test needs, and a part with fewer than 2 marks needs nothing more.
  std::vector<int> triangleCount(vertexCount, 0);
  std::map<int, std::set<int>> sampleNeighbours;
  for (int s : samples) sampleNeighbours[s];
  std::vector<char> isSample(vertexCount, 0);
  for (int s : samples) isSample[s] = 1;
  int ids[3];
  for (int t = 0; t < partMesh->GetTriangleCount(); ++t) {
    partMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      ++triangleCount[ids[k]];
      if (!isSample[ids[k]]) continue;
      std::set<int>& n = sampleNeighbours[ids[k]];
      n.insert(ids[(k + 1) % 3]);
      n.insert(ids[(k + 2) % 3]);
    }
  }

  // Largest |K| first; equal keys keep the sample order. Boundary samples (their fan of
  // triangles is open) are never candidates.
  std::multimap<double, int> candidates;
  for (int s : samples) {
    if (triangleCount[s] != static_cast<int>(sampleNeighbours[s].size())) continue;
    candidates.insert({1.0 / (std::fabs(curvature[s]) + 1.0), s});
  }
  std::vector<char> marked(vertexCount, 0);
  int markTotal = 0;
  std::vector<int> markOrder;
  for (const auto& [key, vertex] : candidates) {
    if (key > kMaxMarkKey || markTotal >= markCount) break;
    marked[vertex] = 1;
    markOrder.push_back(vertex);
    ++markTotal;
  }
  RIR_LOG(0) << "InitialSplitMesh: markCount=" << markTotal;
  if (marks != nullptr) *marks = markOrder;
  if (markTotal < 2) return 0;

  // The neighbour sets of all vertices serve the component walk and, through the same
  // cache, every geodesic search (built once instead of once per path).
  TriMeshInfo info;
  code = info.CacheVertexVertexNeighbors(partMesh);
  if (code != 0) return code;
  const std::vector<std::set<int>>& neighbours = info.GetVertexVertexNeighbors();

  std::vector<std::vector<int>> lines;
  int pathCount = 0;
  for (const std::vector<int>& mark : MarksPerComponent(neighbours, marked)) {
    // Prim's tree over the marks on squared straight distances.
    const int m = static_cast<int>(mark.size());
    std::vector<char> inTree(m, 0);
    std::vector<double> distance(m, REAL_LARGE);
    std::vector<int> parent(m, -1);
    inTree[0] = 1;
    int last = 0;
    for (int added = 1; added < m; ++added) {
      const Vector3 p = partMesh->GetVertexCoord(mark[last]);
      int best = -1;
      double bestDistance = REAL_LARGE;
      for (int i = 0; i < m; ++i) {
        if (inTree[i]) continue;
        const double d = (partMesh->GetVertexCoord(mark[i]) - p).LengthSquared();
        if (distance[i] > d) {
          distance[i] = d;
          parent[i] = last;
        }
        if (distance[i] < bestDistance) {
          bestDistance = distance[i];
          best = i;
        }
      }
      if (best < 0) break;  // only non-finite positions are left
      inTree[best] = 1;
      last = best;

      ++pathCount;
      progress->PushProgressStack(static_cast<double>(pathCount) / (markTotal + 1));
      std::vector<int> path;
      double length = -1.0;
      code = CurveOnMesh::ComputeApproximateGeodesics(
          partMesh, &info, {mark[best], mark[parent[best]]}, false, path, length, nullptr);
      progress->PopProgressStack();
      if (code != 0) return code;
      lines.push_back(std::move(path));
    }
  }

  code = SplitMesh::SplitByLines(partMesh, lines, nullptr, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "InitialSplitMesh: SplitByLines failed " << code;
    return code;
  }
  if (cutLines != nullptr) cutLines->swap(lines);
  progress->SetLocalProgress(1.0);
  return 0;
}

}  // namespace detail
}  // namespace RIR
