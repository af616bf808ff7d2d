/*
 * Turns a triangle mesh and a sample count into three lists: corner vertices, points on feature
 * curves (hole loops and edges between sharply angled faces) and points inside faces. After the
 * corners are taken, the remaining count is split between curves and faces by comparing total
 * curve length with total area. Curve points are dealt out along the curves by a running length
 * total. Face points come from twice as many jittered candidates, dealt to faces by area
 * (optionally bend-weighted) and then thinned by the point-cloud farthest-point samplers.
 * ConstructSamplePointCloud turns the three lists into positioned points with normals, and every
 * random draw is seeded from a face id and its count, so results repeat.
 */
#include "geometry/cloud/SampleMesh.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

namespace {

// Point of the mesh at the sample's barycentric weights: x, y and z weight the triangle's first,
// second and third vertex.
Vector3 Barycentric(const ITriMesh* mesh, const PointOnTriangle& p) {
  int ids[3];
  mesh->GetTriangleVertexIds(p.mFaceId, ids);
  return mesh->GetVertexCoord(ids[0]) * p.mWeights.x + mesh->GetVertexCoord(ids[1]) * p.mWeights.y +
         mesh->GetVertexCoord(ids[2]) * p.mWeights.z;
}

// n jittered lattice points on face f, seeded by the face and its count.
void SamplePointOnTriangle(int f, int n, std::vector<PointOnTriangle>& out) {
  // Seeded from f + n, so the same face and count always give the same points, whatever the call
  // order.
  RirRand rng(f + n);
  // A k by k lattice over the (u, v) unit square, with cells of half-width cell = 1/(2k); for
  // example n = 5 gives k = 3, so 9 cells for 5 points.
  const int k = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const double cell = 1.0 / (2 * k);
  const double jitter = cell / 3;
  const double margin = cell * 0.01;
  const double density = static_cast<double>(n) / (static_cast<double>(k) * k);
  // A running total that emits one point each time it exceeds 1; adding density per cell adds n
  // over all k*k cells. The tiny start lets an exact total of 1 count: for n = 5 (density 5/9),
  // the ninth cell reaches 1 plus 5.6e-6 and emits the fifth point.
  double t = density * 1e-5;
  int generated = 0;
  for (int r = 0; r < k; ++r) {
    for (int q = 0; q < k; ++q) {
      t += density;
      if (!(t > 1)) continue;
      const int g1 = rng.GetRand();
      const int g2 = rng.GetRand();
      // (2g/32767 - 1) maps a draw from 0..32767 onto -1..1, giving a jitter of at most a third of
      // the cell. The offsets 0.37 and 1.62 place u and v at different fractions of their cells.
      double u = (2.0 * g1 / 32767 - 1) * jitter + (2 * r + 0.37) * cell;
      double v = (2.0 * g2 / 32767 - 1) * jitter + (2 * q + 1.62) * cell;
      // Lattice points past the diagonal are reflected through (0.5, 0.5), which folds the square
      // onto u + v <= 1 and keeps the third weight 1 - u - v from going negative.
      if (u + v > 1) {
        u = 1 - u;
        v = 1 - v;
      }
      // Points landing almost on the far edge are pushed inward by 1% of a cell on both axes.
      if (1 - u - v < margin) {
        u -= margin;
        v -= margin;
      }
      out.emplace_back(f, Vector3(u, v, 1 - u - v));
      t -= 1;
      ++generated;
    }
  }
  // A mismatch is only logged; the caller keeps whatever number of points was emitted.
  if (generated != n) {
    RIR_LOG(0) << "SamplePointOnTriangle error: pointsOnFace.size=" << generated
               << " sampleCount=" << n;
  }
}

}  // namespace

// A uniform weight of 1 selects the area-only path, which needs no vertex normals.
int SampleMesh::UniformSample(const ITriMesh* mesh, int sampleCount, double sharpAngle,
                              std::vector<PointOnTriangle>& pointsOnFace,
                              std::vector<PointOnEdge>& pointsOnEdge,
                              std::vector<int>& cornerVertices, bool ignoreHoles) {
  return SampleMeshInternal(mesh, sampleCount, sharpAngle, 1.0, pointsOnFace, pointsOnEdge,
                            cornerVertices, ignoreHoles);
}

int SampleMesh::GeometrySample(const ITriMesh* mesh, int sampleCount, double sharpAngle,
                               double uniformWeight, std::vector<PointOnTriangle>& pointsOnFace,
                               std::vector<PointOnEdge>& pointsOnEdge,
                               std::vector<int>& cornerVertices, bool ignoreHoles) {
  return SampleMeshInternal(mesh, sampleCount, sharpAngle, uniformWeight, pointsOnFace,
                            pointsOnEdge, cornerVertices, ignoreHoles);
}

// Returns 0 on success; -2 on invalid input or missing vertex normals; -3 when the area is
// degenerate or the lists do not add up; otherwise a helper's error. Progress runs from 0 to 1
// through fixed steps.
int SampleMeshInternal(const ITriMesh* mesh, int sampleCount, double sharpAngle,
                       double uniformWeight, std::vector<PointOnTriangle>& pointsOnFace,
                       std::vector<PointOnEdge>& pointsOnEdge, std::vector<int>& cornerVertices,
                       bool ignoreHoles) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (mesh == nullptr || sampleCount <= 0) {
    RIR_LOG(1) << "SampleMeshInternal: invalid input triMesh == NULL || sampleCount < 0";
    return -2;
  }
  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "SampleMeshInternal: vertexCount < 3 || faceCount < 1";
    return -2;
  }
  if (!(uniformWeight >= 0 && uniformWeight <= 1)) {
    RIR_LOG(1) << "SampleMeshInternal: invalid unformWeight " << uniformWeight;
    return -2;
  }
  // Weights within REAL_TOL of 1 count as uniform, which skips both the bend weighting and the
  // normal-aware thinning.
  const bool uniform = uniformWeight > 1 - REAL_TOL;
  // The geometry path blends vertex normals into the candidates; without them every read
  // would throw.
  if (!uniform && !mesh->HasVertexNormal()) {
    RIR_LOG(1) << "SampleMeshInternal: triMesh has no vertex normal";
    return -2;
  }
  const double startTime = gLogStat ? Profiler::GetTime() : 0;

  // Curves: hole loops first, then one two-vertex polyline per sharp edge.
  std::vector<std::vector<int>> curves;
  // A failed hole search drops any partial loops, so sampling goes on with sharp edges only.
  if (!ignoreHoles) {
    if (ComputeMeshTopology::FindTriMeshHoles(mesh, nullptr, nullptr, &curves) != 0) {
      RIR_LOG(1) << "SampleMeshInternal: FindHole failed, but continue to sample mesh";
      curves.clear();
    }
  }

  std::vector<Vector3> normals;
  int r = ComputeTriangleNormal(mesh, normals);
  if (r != 0) return r;
  progress->SetLocalProgress(0.1);

  std::vector<EdgeInfo> edges;
  std::vector<VertexEdgeMap> maps;
  r = ConstructEdgeInfo(mesh, edges, &maps, false, nullptr, nullptr);
  if (r != 0) return r;
  progress->SetLocalProgress(0.3);

  const double cosSharp = std::cos(sharpAngle);
  std::vector<int> featureCount(vertexCount, 0);
  for (const EdgeInfo& edge : edges) {
    const int a = edge.mVertexIds[0];
    const int b = edge.mVertexIds[1];
    // Only edges with exactly two faces can be sharp. An edge with any other face count still
    // raises its endpoints' feature degree but adds no curve here.
    if (edge.mFaceIds.size() == 2) {
      if (normals[edge.mFaceIds[0]] * normals[edge.mFaceIds[1]] < cosSharp) {
        curves.push_back({a, b});
        ++featureCount[a];
        ++featureCount[b];
      }
    } else {
      ++featureCount[a];
      ++featureCount[b];
    }
  }

  // Corners are vertices meeting three or more feature edges; when there are more than
  // sampleCount, only the lowest-numbered ones are kept.
  int cornerCandidates = 0;
  for (int c : featureCount) cornerCandidates += (c >= 3) ? 1 : 0;
  const int cornerCount = std::min(cornerCandidates, sampleCount);
  RIR_LOG(0) << " conerVertexCount=" << cornerCount;
  cornerVertices.clear();
  for (int v = 0; v < vertexCount && static_cast<int>(cornerVertices.size()) < cornerCount; ++v) {
    if (featureCount[v] >= 3) cornerVertices.push_back(v);
  }
  progress->SetLocalProgress(0.4);

  std::vector<std::vector<double>> segmentLengths(curves.size());
  double curveLength = 0;
  for (size_t c = 0; c < curves.size(); ++c) {
    const std::vector<int>& curve = curves[c];
    for (size_t i = 0; i + 1 < curve.size(); ++i) {
      const double len = (mesh->GetVertexCoord(curve[i]) - mesh->GetVertexCoord(curve[i + 1])).Length();
      segmentLengths[c].push_back(len);
      curveLength += len;
    }
  }
  // Each weight is the cross-product length, twice the face's area, so doubleArea is twice the
  // mesh area.
  std::vector<double> weights(faceCount);
  double doubleArea = 0;
  int ids[3];
  for (int f = 0; f < faceCount; ++f) {
    mesh->GetTriangleVertexIds(f, ids);
    const Vector3 p0 = mesh->GetVertexCoord(ids[0]);
    weights[f] = (mesh->GetVertexCoord(ids[1]) - p0)
                     .CrossProduct(mesh->GetVertexCoord(ids[2]) - p0)
                     .Length();
    doubleArea += weights[f];
  }
  // Only the total is checked. A single zero-area face adds nothing to the accumulator below and
  // so gets no candidates.
  if (doubleArea < REAL_TOL) {
    RIR_LOG(1) << "SampleMeshInternal: faceArea < REAL_TOL";
    return -3;
  }

  // Curve share: the root of a n^2 + n = R, so that curve spacing matches face spacing.
  const int rest = sampleCount - cornerCount;
  int featureSampleCount = 0;
  if (curveLength > REAL_TOL) {
    // a*n^2 is the face share that goes with n curve samples. The root n = (sqrt(4*a*rest + 1) -
    // 1) / (2a) is truncated, and the faces get what is left. For example, a = 1 and rest = 20
    // give sqrt(81) = 9, so 4 curve samples and 16 for the faces.
    const double a = (2 * doubleArea) / 1.732 / curveLength / curveLength;
    const double n = std::trunc((std::sqrt(4 * a * rest + 1) - 1) * 0.5 / a);
    featureSampleCount = n < 0 ? 0 : static_cast<int>(n);
  }
  pointsOnEdge.clear();
  pointsOnEdge.reserve(featureSampleCount);
  RIR_LOG(0) << " featureSampleCount=" << featureSampleCount;

  if (featureSampleCount > 0 && !curves.empty()) {
    const double h = curveLength / featureSampleCount;
    // The total starts one spacing ahead. Each segment takes trunc(total / h) points and keeps a
    // remainder of at most h, so in exact arithmetic at least featureSampleCount points come out,
    // and the cap trims any excess. For example, h = 1 and a first segment of 2.5 give 3 points
    // and carry 0.5.
    double accumulator = h;
    int placed = 0;
    for (size_t c = 0; c < curves.size(); ++c) {
      const std::vector<int>& curve = curves[c];
      for (size_t i = 0; i + 1 < curve.size(); ++i) {
        accumulator += segmentLengths[c][i];
        if (!(accumulator > h)) continue;
        int n = static_cast<int>(std::trunc(accumulator / h));
        if (placed + n > featureSampleCount) n = featureSampleCount - placed;
        // n reaches 0 only once the quota is full; the break leaves this curve, and every later
        // curve then stops the same way.
        if (n == 0) break;
        for (int j = n; j >= 1; --j) {
          // Points are placed at start-vertex weights n/(n+1) down to 1/(n+1), evenly spaced
          // inside the segment and never on its ends.
          pointsOnEdge.emplace_back(curve[i], curve[i + 1], static_cast<double>(j) / (n + 1));
        }
        accumulator -= n * h;
        placed += n;
      }
    }
  }
  progress->SetLocalProgress(0.6);

  const int faceSampleCount = rest - featureSampleCount;
  RIR_LOG(0) << " faceSampleCount=" << faceSampleCount;
  if (faceSampleCount == 0) {
    pointsOnFace.clear();
  } else {
    if (!uniform) {
      // A face's bend is the sum, over its two-face edges, of the angle between the face normals,
      // each angle capped at 45*ONE_RADIAN.
      std::vector<double> bend(faceCount, 0.0);
      for (const EdgeInfo& edge : edges) {
        if (edge.mFaceIds.size() != 2) continue;
        double dot = normals[edge.mFaceIds[0]] * normals[edge.mFaceIds[1]];
        dot = std::max(-1.0, std::min(1.0, dot));
        const double angle = std::min(45 * ONE_RADIAN, std::acos(dot));
        bend[edge.mFaceIds[0]] += angle;
        bend[edge.mFaceIds[1]] += angle;
      }
      for (int f = 0; f < faceCount; ++f) {
        // Flat faces keep their area weight; bent faces grow by a factor whose extra part vanishes
        // as uniformWeight reaches 1.
        weights[f] *= 1 + (1 - uniformWeight) * bend[f] / ONE_RADIAN;
      }
    }
    double total = 0;
    for (double w : weights) total += w;
    // Twice the needed count is drawn so the thinning has a surplus to choose from. The
    // accumulator starts one step ahead, as on the curves, so that in exact arithmetic the quota
    // is reached.
    const long long candidateQuota = 2LL * faceSampleCount;
    const double step = total / candidateQuota;

    // Faces in breadth-first order per component, so neighbouring faces' candidates stay
    // together; candidates are spread over them by an accumulator.
    std::vector<PointOnTriangle> candidates;
    candidates.reserve(candidateQuota);
    std::vector<char> vertexVisited(vertexCount, 0);
    std::vector<char> faceVisited(faceCount, 0);
    std::vector<int> frontier, nextFrontier, componentFaces;
    double accumulator = step;
    long long placed = 0;
    // Each unvisited vertex seeds a breadth-first walk. maps[v] entries give a vertex (first) and
    // an edge index (second), and each face of that edge joins the component once.
    for (int s = 0; s < vertexCount; ++s) {
      if (vertexVisited[s]) continue;
      vertexVisited[s] = 1;
      frontier.assign(1, s);
      componentFaces.clear();
      while (!frontier.empty()) {
        nextFrontier.clear();
        for (int v : frontier) {
          for (const auto& entry : maps[v]) {
            for (int f : edges[entry.second].mFaceIds) {
              if (faceVisited[f]) continue;
              faceVisited[f] = 1;
              componentFaces.push_back(f);
            }
            if (!vertexVisited[entry.first]) {
              vertexVisited[entry.first] = 1;
              nextFrontier.push_back(entry.first);
            }
          }
        }
        frontier.swap(nextFrontier);
      }
      for (int f : componentFaces) {
        accumulator += weights[f];
        // A face whose running total stays at or under one step gets no candidates and passes its
        // weight on to the next face.
        if (!(accumulator > step)) continue;
        long long n = static_cast<long long>(std::trunc(accumulator / step));
        if (placed + n > candidateQuota) n = candidateQuota - placed;
        if (n == 0) break;
        SamplePointOnTriangle(f, static_cast<int>(n), candidates);
        accumulator -= n * step;
        placed += n;
      }
    }
    // Released before the candidate cloud is built, to keep the peak low.
    std::vector<EdgeInfo>().swap(edges);
    std::vector<VertexEdgeMap>().swap(maps);
    progress->SetLocalProgress(0.8);

    const int candidateCount = static_cast<int>(candidates.size());
    std::vector<int> chosen;
    {
      PointCloud cloud;
      cloud.ReservePoint(candidateCount);
      // The cloud holds candidate positions and, on the geometry path, normals blended from the
      // vertex normals by the same weights without normalising.
      for (const PointOnTriangle& c : candidates) cloud.InsertPoint(Barycentric(mesh, c));
      if (!uniform) {
        cloud.SetHasNormal(true);
        for (int i = 0; i < candidateCount; ++i) {
          const PointOnTriangle& c = candidates[i];
          mesh->GetTriangleVertexIds(c.mFaceId, ids);
          cloud.SetPointNormal(i, mesh->GetVertexNormal(ids[0]) * c.mWeights.x +
                                      mesh->GetVertexNormal(ids[1]) * c.mWeights.y +
                                      mesh->GetVertexNormal(ids[2]) * c.mWeights.z);
        }
      }
      PointCloudPointList view(&cloud);
      if (uniform) {
        // Both samplers return -2 when faceSampleCount exceeds the candidate count, and that code
        // then fails this call.
        r = SamplePointCloud::UniformSample(&view, faceSampleCount, chosen, 0,
                                            SAMPLE_QUALITY_HIGH);
      } else {
        r = SamplePointCloud::GeometrySample(&view, faceSampleCount, chosen, uniformWeight, 9, 0,
                                             SAMPLE_QUALITY_HIGH, nullptr);
      }
    }
    if (r != 0) return r;
    // at() throws on an index outside the candidate list. Kept points are copied in candidate
    // order rather than the sampler's order, so the output follows the breadth-first face order.
    std::vector<char> keep(candidateCount, 0);
    for (int i = 0; i < faceSampleCount && i < static_cast<int>(chosen.size()); ++i) {
      keep.at(chosen[i]) = 1;
    }
    pointsOnFace.clear();
    pointsOnFace.reserve(faceSampleCount);
    for (int i = 0; i < candidateCount; ++i) {
      if (keep[i]) pointsOnFace.push_back(candidates[i]);
    }
  }

  const int total = static_cast<int>(pointsOnEdge.size() + pointsOnFace.size());
  // Corners are not part of rest, so this check covers edge and face points only; any shortfall
  // ends here with -3.
  if (total != rest) {
    RIR_LOG(1) << "SampleMeshInternal: pointsOnEdge.size=" << pointsOnEdge.size()
               << " pointsOnFace.size=" << pointsOnFace.size() << " sampleCount=" << rest;
    return -3;
  }
  if (gLogStat) {
    RIR_LOG(1) << "SampleMesh::Sample time: total " << Profiler::GetTime() - startTime;
  }
  progress->SetLocalProgress(1);
  return 0;
}

// Returns -2 on null input or missing normals. The cloud is cleared first, so it holds only this
// result.
int ConstructSamplePointCloud(IPointCloud* cloud, const ITriMesh* mesh,
                              const std::vector<PointOnTriangle>& pointsOnFace,
                              const std::vector<PointOnEdge>& pointsOnEdge,
                              const std::vector<int>& cornerVertices) {
  if (cloud == nullptr || mesh == nullptr) {
    RIR_LOG(1) << "ConstructSamplePointCloud: pointCloud == NULL || triMesh == NULL";
    return -2;
  }
  // Every point takes a vertex or a triangle normal; a mesh without them would throw midway.
  if (!mesh->HasVertexNormal() || !mesh->HasTriangleNormal()) {
    RIR_LOG(1) << "ConstructSamplePointCloud: triMesh has no vertex or triangle normal";
    return -2;
  }
  cloud->Clear();
  cloud->SetHasNormal(true);
  for (const PointOnEdge& p : pointsOnEdge) {
    // mWeight applies to the start vertex and 1 - mWeight to the end, matching how curve points
    // were placed. The blended normal is renormalised because averaging shortens it.
    const double w = p.mWeight;
    const Vector3 coord =
        mesh->GetVertexCoord(p.mVertexIdStart) * w + mesh->GetVertexCoord(p.mVertexIdEnd) * (1 - w);
    Vector3 normal = mesh->GetVertexNormal(p.mVertexIdStart) * w +
                     mesh->GetVertexNormal(p.mVertexIdEnd) * (1 - w);
    normal.Normalise();
    cloud->InsertPoint(coord, normal);
  }
  for (const PointOnTriangle& p : pointsOnFace) {
    // Face points take the flat triangle normal rather than a blend of vertex normals.
    cloud->InsertPoint(Barycentric(mesh, p), mesh->GetTriangleNormal(p.mFaceId));
  }
  for (int v : cornerVertices) cloud->InsertPoint(mesh->GetVertexCoord(v), mesh->GetVertexNormal(v));
  return 0;
}

}  // namespace RIR
