#pragma once

// Internal to geometry/reconstruct: the units of the mesh reconstruction that tests call
// directly.

#include <functional>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
namespace detail {

// The octree depth a quality gives, and whether the solve runs on the cloud plus one extra
// point at centre + extraScale * (max corner - centre) of the cloud's box.
struct PoissonDepth {
  int depth = 0;
  bool extraPoint = false;
  double extraScale = 0;
};
PoissonDepth PoissonDepthOfQuality(double quality);

// A read-only cloud: a base cloud followed by extra points with normals. Writes do nothing,
// both InsertPoint forms return -1, colours are absent. An id past the extras throws
// std::out_of_range.
class CompositeCloud : public IPointCloud {
 public:
  CompositeCloud(const IPointCloud* base, std::vector<Vector3> extraCoords,
                 std::vector<Vector3> extraNormals);
  int GetPointCount() const override { return mTotalCount; }
  Vector3 GetPointCoord(int id) const override;
  void SetPointCoord(int, const Vector3&) override {}
  bool HasNormal() const override { return true; }
  void SetHasNormal(bool) override {}
  Vector3 GetPointNormal(int id) const override;
  void SetPointNormal(int, const Vector3&) override {}
  bool HasColor() const override { return false; }
  void SetHasColor(bool) override {}
  Vector3 GetPointColor(int) const override { return Vector3(); }
  void SetPointColor(int, const Vector3&) override {}
  int InsertPoint(const Vector3&) override { return -1; }
  int InsertPoint(const Vector3&, const Vector3&) override { return -1; }
  void SwapPoint(int, int) override {}
  void PopbackPoints(int) override {}
  void Clear() override {}

 private:
  const IPointCloud* mpBase;
  std::vector<Vector3> mExtraCoords;
  std::vector<Vector3> mExtraNormals;
  int mTotalCount;
  int mBaseCount;
};

// Ascending, distinct neighbour ids of every vertex (the vertices sharing a triangle with
// it): those of vertex v are ids[offsets[v]] .. ids[offsets[v + 1] - 1].
struct VertexNeighbors {
  std::vector<int> offsets;
  std::vector<int> ids;
  int Count(int v) const { return offsets[v + 1] - offsets[v]; }
  const int* Begin(int v) const { return ids.data() + offsets[v]; }
  const int* End(int v) const { return ids.data() + offsets[v + 1]; }
};

// The neighbours of every vertex of the mesh and, per vertex, whether it is inner: as many
// triangles at it as neighbours (a closed fan; a vertex on an open border has one neighbour
// more than triangles).
void BuildVertexNeighbors(const ITriMesh* mesh, VertexNeighbors* neighbors,
                          std::vector<bool>* inner);

// What MakeEdgeManifold changed.
struct ManifoldRepair {
  int droppedTriangles = 0;   // with a repeated corner, or coincident with another one
  int splitVertices = 0;      // copies made for the second and further fans of a vertex
  int droppedParts = 0;       // tiny parts near the rest (bubbles) removed
  int droppedPartTriangles = 0;
};

// Makes a closed iso-surface edge-manifold in place: triangles with a repeated corner and
// pairs of coincident, opposite triangles go; an edge joins two triangles only when exactly
// two use it, in opposite directions; a vertex where several such fans meet (at an edge in
// three or more triangles, or a bow-tie) becomes one vertex per fan; then parts that are
// tiny beside the whole (fewer than 1 % of the triangles and smaller across than twelve
// mean edge lengths) and lie within that size of a larger part are dropped, with the
// vertices no triangle uses any more. Vertices keep
// their order, copies follow. A mesh that needs none of this is left exactly as it is.
// Returns whether the mesh changed.
bool MakeEdgeManifold(TriMesh* mesh, ManifoldRepair* report = nullptr);

// Cuts the closed Poisson mesh along a smooth line between the vertices that input points
// support and the vertices whose inner flag is clear, into output (see ReconstructMesh.cpp).
// 0: the cut surface with normals; 1: nothing to solve, the whole Poisson mesh with normals;
// -3: a failure (logged).
// solveSeconds, when given, receives the time of the factorisation and solve.
int TrimByHarmonicField(const IPointCloud* pointCloud, const TriMesh* poissonMesh,
                        const VertexNeighbors& neighbors, const std::vector<bool>& inner,
                        ITriMesh* output, double* solveSeconds = nullptr);

// Per mesh vertex the mean of pointFields over its nearest points (k = V / N + 1, at most N).
// 0 (also with nothing to do: no fields, no vertex or no point); -2 for a field size that is
// not a multiple of the point count; -3 when the neighbour tree fails; the query's code
// (vertexField then all zeros).
int ComputeVertexFields(const IPointCloud* pointCloud, const ITriMesh* mesh,
                        const std::vector<double>* pointFields, std::vector<double>* vertexField);

// Wall seconds of the steps of one reconstruction, for the benchmarks.
struct ReconstructStepTimes {
  double poisson = 0;      // the closed-mesh step
  double manifold = 0;     // MakeEdgeManifold
  double adjacency = 0;    // neighbour sets and border flags
  double farMarking = 0;   // distances, median, far regions
  double trimming = 0;     // the whole cut, its solve included
  double trimmingSolve = 0;
  double fields = 0;       // the vertex fields
};

// ReconstructMesh::Reconstruct with the closed-mesh step passed in (it returns a new mesh, or
// null for a failure); times, when given, receives the step times.
using CloseMeshFunction = std::function<TriMesh*(const IPointCloud* cloud, int depth)>;
int ReconstructWith(const CloseMeshFunction& closeMesh, const IPointCloud* pointCloud,
                    ITriMesh* recontructedMesh, double quality, bool fillHoles,
                    const std::vector<double>* pointFields, std::vector<double>* vertexField,
                    double maxHoleAreaRatio, ReconstructStepTimes* times = nullptr);

}  // namespace detail
}  // namespace RIR
