#include "app/headless/SurfaceAccuracy.h"

#include <algorithm>
#include <cmath>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/reconstruct/PointTriangleDistance.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace {

constexpr double kCoverageDistance = 1.0;  // mm
constexpr int kIcpSamples = 60000;

std::vector<double> Coords(const std::vector<RIR::Vector3>& points) {
  std::vector<double> out(3 * points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    out[3 * i] = points[i].x;
    out[3 * i + 1] = points[i].y;
    out[3 * i + 2] = points[i].z;
  }
  return out;
}

// Rigid ICP of the vertices onto the surface: a wide pass that tolerates a few millimetres of
// misplacement, then a fine one. The correction is the product of both.
RIR::Matrix4x4 Align(const std::vector<RIR::Vector3>& vertices, const RIR::PointCloud& surface,
                     double& overlap) {
  RIR::PointCloud from(false, false, false);
  const size_t step = std::max<size_t>(1, vertices.size() / kIcpSamples);
  for (size_t i = 0; i < vertices.size(); i += step) from.InsertPoint(vertices[i]);
  RIR::Matrix4x4 total;
  total.InitIdentityTransform();
  overlap = 0;
  for (const double tol : {2.0, 0.5}) {
    RIR::RegistratePointCloud::ICPParm parm;
    parm.distanceTol = tol;
    parm.maxDistTolCount = tol > 1 ? 8.0 : 5.0;
    // The vertices' normals are estimated by the operation (a mesh's winding may face either
    // way).
    parm.hasNormalInfo = false;
    RIR::Matrix4x4 result;
    double ratio = 0;
    const int code = RIR::RegistratePointCloud::ICPRegistrate(&surface, nullptr, &from, nullptr,
                                                              &result, &total, &parm, &ratio);
    if (code != 0 || ratio <= 0) continue;
    total = result * total;
    overlap = ratio;
  }
  return total;
}

}  // namespace

SurfaceAccuracy ScoreMesh(const MeshData& mesh, const RIR::Matrix4x4& placement,
                          const RIR::PointCloud& surface, bool icp) {
  SurfaceAccuracy out;
  const int samples = surface.GetPointCount();
  if (mesh.vertices.empty() || mesh.triangles.empty() || samples == 0) return out;
  std::vector<RIR::Vector3> placed(mesh.vertices.size());
  RIR::Vector3 centroid(0, 0, 0);
  for (size_t i = 0; i < placed.size(); ++i) {
    placed[i] = placement.TransformPoint(mesh.vertices[i]);
    centroid = centroid + placed[i];
  }
  centroid = centroid * (1.0 / placed.size());
  if (icp) {
    const RIR::Matrix4x4 correction = Align(placed, surface, out.icpOverlap);
    for (RIR::Vector3& v : placed) v = correction.TransformPoint(v);
    const double trace = correction.GetValue(0, 0) + correction.GetValue(1, 1) + correction.GetValue(2, 2);
    out.correctionDeg = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180.0 / M_PI;
    out.correctionMm = correction.TransformPoint(centroid).Distance(centroid);
  }

  // Vertex distances: point to the tangent plane of the nearest true sample.
  std::vector<RIR::Vector3> truth(samples);
  for (int i = 0; i < samples; ++i) truth[i] = surface.GetPointCoord(i);
  RIR::NNQuery truthTree;
  truthTree.Init(truth, nullptr);
  const std::vector<double> query = Coords(placed);
  const int n = static_cast<int>(placed.size());
  std::vector<int> ids(n);
  std::vector<double> sq(n);
  truthTree.FindKNN(query.data(), n, 1, ids.data(), sq.data());
  std::vector<double> dist(n);
  double sum = 0, sumSq = 0;
  for (int i = 0; i < n; ++i) {
    const double d = std::abs((placed[i] - truth[ids[i]]) * surface.GetPointNormal(ids[i]));
    dist[i] = d;
    sum += d;
    sumSq += d * d;
  }
  out.vertices = n;
  out.surfaceSamples = samples;
  out.mean = sum / n;
  out.rms = std::sqrt(sumSq / n);
  std::nth_element(dist.begin(), dist.begin() + (n * 95) / 100, dist.end());
  out.p95 = dist[(n * 95) / 100];

  // Coverage: a true sample is covered when a triangle around its nearest vertex lies within
  // the distance (vertices are about a millimetre apart, so that ring holds the closest face).
  std::vector<std::vector<int>> ring(placed.size());
  const int triangles = static_cast<int>(mesh.triangles.size() / 3);
  for (int t = 0; t < triangles; ++t)
    for (int k = 0; k < 3; ++k) ring[mesh.triangles[3 * t + k]].push_back(t);
  RIR::NNQuery vertexTree;
  vertexTree.Init(placed, nullptr);
  const std::vector<double> truthCoords = Coords(truth);
  std::vector<int> near(samples);
  std::vector<double> nearSq(samples);
  vertexTree.FindKNN(truthCoords.data(), samples, 1, near.data(), nearSq.data());
  long covered = 0;
  for (int i = 0; i < samples; ++i) {
    if (near[i] < 0) continue;
    if (nearSq[i] <= kCoverageDistance * kCoverageDistance) {
      ++covered;
      continue;
    }
    for (int t : ring[near[i]]) {
      const int* tri = &mesh.triangles[3 * t];
      double d = 0;
      RIR::PointToTriangleDistance(truth[i], placed[tri[0]], placed[tri[1]], placed[tri[2]], d,
                                   nullptr, nullptr, nullptr);
      if (d <= kCoverageDistance) {
        ++covered;
        break;
      }
    }
  }
  out.coverage = static_cast<double>(covered) / samples;
  out.valid = true;
  return out;
}
