#pragma once

#include <vector>

namespace RIR {

class ITriMesh;
class ITriangleList;
class TriMeshInfo;

// Length of an edge between two adjacent mesh vertices; the geodesic search asks only for
// adjacent pairs. Lengths must not be negative (the search fails on one).
class IMeshDistance {
 public:
  virtual double GetEdgeLength(int vertexA, int vertexB) = 0;
  virtual ~IMeshDistance() {}
};

// Euclidean distance between the two vertex positions of a triangle list it does not own.
class EuclidDistance : public IMeshDistance {
 public:
  explicit EuclidDistance(const ITriangleList* triangleList) : mpTriangleList(triangleList) {}
  ~EuclidDistance() override { mpTriangleList = nullptr; }
  double GetEdgeLength(int vertexA, int vertexB) override;

 private:
  const ITriangleList* mpTriangleList;
};

// Paths along mesh edges.
class CurveOnMesh {
 public:
  // Short path along mesh edges through sectionVertexIds in order: consecutive section
  // vertices are joined by a best-first search over the vertex graph, guided by the straight
  // distance to the segment's end (with Euclidean edge lengths this is a shortest edge path).
  //   meshInfo: adjacency cache of triMesh, or null for a local one; a given cache keeps the
  //     vertex neighbour sets built here.
  //   isClosed: false runs from the first to the last section vertex; true also returns to
  //     the first, whose id is then not repeated at the end of the path.
  //   path: emptied once the mesh is accepted; receives the path's vertex ids in order.
  //     Equal consecutive section vertices add nothing.
  //   distance: set to 0 once the input is accepted; the summed edge lengths of the path.
  //   meshDistance: edge lengths, or null for Euclidean ones.
  // Returns 0; -2 for a null mesh, fewer than 3 vertices or no triangle, fewer than 2
  // section vertices on an open path (none on a closed one) or a section id out of range;
  // -3 when a section vertex cannot be reached from the next or the metric gives a negative
  // length (path and distance then hold the segments found before and the failing
  // segment's first vertex); the cache's code when the neighbour sets cannot be built.
  static int ComputeApproximateGeodesics(const ITriMesh* triMesh, TriMeshInfo* meshInfo,
                                         const std::vector<int>& sectionVertexIds,
                                         bool isClosed, std::vector<int>& path,
                                         double& distance, IMeshDistance* meshDistance);
};

}  // namespace RIR
