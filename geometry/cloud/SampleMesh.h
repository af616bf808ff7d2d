#pragma once

#include <vector>

#include "geometry/foundation/TriMeshInfo.h"

namespace RIR {

class IPointCloud;
class ITriMesh;

// Places a given number of samples on a triangle mesh: corner vertices where three or more
// feature edges meet, points spaced evenly along hole boundaries and sharp edges, and points
// on the faces. Deterministic: equal meshes and arguments give equal lists in equal order.
class SampleMesh {
 public:
  SampleMesh() {}
  ~SampleMesh() {}

  // Area-weighted faces thinned by farthest-point sampling. sharpAngle in radians.
  static int UniformSample(const ITriMesh* mesh, int sampleCount, double sharpAngle,
                           std::vector<PointOnTriangle>& pointsOnFace,
                           std::vector<PointOnEdge>& pointsOnEdge,
                           std::vector<int>& cornerVertices, bool ignoreHoles);
  // uniformWeight in [0, 1]: below 1 bent faces weigh more and the thinning follows the
  // geometry (the mesh then needs vertex normals).
  static int GeometrySample(const ITriMesh* mesh, int sampleCount, double sharpAngle,
                            double uniformWeight, std::vector<PointOnTriangle>& pointsOnFace,
                            std::vector<PointOnEdge>& pointsOnEdge,
                            std::vector<int>& cornerVertices, bool ignoreHoles);
};

int SampleMeshInternal(const ITriMesh* mesh, int sampleCount, double sharpAngle,
                       double uniformWeight, std::vector<PointOnTriangle>& pointsOnFace,
                       std::vector<PointOnEdge>& pointsOnEdge, std::vector<int>& cornerVertices,
                       bool ignoreHoles);

// Turns a sampling result into points with normals: edge samples, then face samples, then
// corners. The mesh must carry vertex and triangle normals.
int ConstructSamplePointCloud(IPointCloud* cloud, const ITriMesh* mesh,
                              const std::vector<PointOnTriangle>& pointsOnFace,
                              const std::vector<PointOnEdge>& pointsOnEdge,
                              const std::vector<int>& cornerVertices);

}  // namespace RIR
