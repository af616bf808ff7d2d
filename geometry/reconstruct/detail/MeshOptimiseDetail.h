#pragma once

// Internal to geometry/reconstruct (and its tests and benchmarks); not part of its interface:
// the edge-flip operations and the reference-surface projection behind OptimiseMeshInternal,
// and the entries that also report what they did.

#include <set>
#include <vector>

#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class ITriMesh;

namespace detail {

// ---- Distance ------------------------------------------------------------------------------

// PointToTriangleDistance step by step as its contract describes it (every edge tried, square
// roots compared): the reference the faster public form is tested against.
int PointToTriangleDistancePlain(const Vector3& p, const Vector3& a, const Vector3& b,
                                 const Vector3& c, double& distance, Vector3* closestPoint,
                                 double* s, double* t);

// ---- Edge flips ----------------------------------------------------------------------------

// The quad of an edge with triangles f0 (first in its list) and f1: q0 is f0's vertex off the
// edge, q1 the vertex after it in f0 and q3 the one after q1; q2 is f1's first vertex off the
// edge. With consistent orientation f0 = (q0, q1, q3) and f1 = (q2, q3, q1). Entries whose
// triangle has no vertex off the edge are left as they were. The edge must have two triangles.
void ConstructQuadVertices(const ITriMesh* triMesh, int edgeIndex,
                           const std::vector<EdgeInfo>& edges, int* quad);

// Whether a flip may create the edge a-b: not when one-way maps (map of the smaller id) hold
// it already, nor when it is forbidden (forbidden[min] holds max; an empty list forbids none).
bool CanInsertEdge(const std::vector<VertexEdgeMap>& edgeMaps, int a, int b,
                   const std::vector<std::set<int>>& forbidden);

// Flips edge edgeIndex to the diagonal q0-q2 of its quad: f0 becomes (q0, q1, q2) and f1
// (q0, q2, q3), both keeping their ids; the edge list, the one-way maps, the valences and the
// revisit counters (1 for both triangles) follow.
void SwapOneEdge(ITriMesh* triMesh, std::vector<EdgeInfo>& edges,
                 std::vector<VertexEdgeMap>& edgeMaps, std::vector<int>& revisitCounters,
                 std::vector<int>& valences, int edgeIndex, const int* quad);

// Replaces the first oldFace in the triangle list of the edge a-b by newFace; nothing changes
// when the edge or the id is not there.
void ReplaceEdgeFace(std::vector<VertexEdgeMap>& edgeMaps, int a, int b, int oldFace,
                     int newFace, std::vector<EdgeInfo>& edges);

// What the two sweeps did: [0] the Delaunay sweep, [1] the valence sweep.
struct FlipStats {
  int passes[2] = {0, 0};
  long long flips[2] = {0, 0};
  long long examined[2] = {0, 0};
};

// OptimiseMeshInternal::ConstrainedDelaunayOptimization, filling stats when given.
int ConstrainedDelaunayOptimization(ITriMesh* triMesh, double* sharpAngle, bool optimiseValence,
                                    const std::vector<std::vector<int>>* featureLines,
                                    const std::vector<int>* forbiddenEdges, FlipStats* stats);

// ---- Relaxation ----------------------------------------------------------------------------

enum class CellMove { kStay, kSector, kAverage };

// The cell centre of a vertex from its flattened one-ring: neighbour k at distance lengths[k],
// angles[k] the corner between neighbours k and (k + 1) mod n. The corners are scaled to a full
// turn and laid out clockwise into flat; centre is the mean of the triangles' circumcentres
// (centroids with centroidRule, or for a triangle without area) and sector the triangle whose
// angular range holds it. kStay: no angle or a centre at the vertex; kAverage: a scaled corner
// of at least pi + 1e-5, which cannot be flattened (the vertex then takes its neighbours' mean).
CellMove FlattenedCellCentre(const std::vector<double>& lengths, const std::vector<double>& angles,
                             bool centroidRule, std::vector<Vector2>& flat, Vector2& centre,
                             int& sector);

// Nearest point of the reference mesh to point, searched near startFaces (reference triangle
// ids, visited in ascending order; ids outside the mesh must be left out by the caller). One
// start face: that triangle alone. Several: for each, a breadth-first search over faceNeighbors
// until every start face is reached (or the part is exhausted), examining the triangles not
// examined for an earlier start face of this call; the first of equally near triangles wins.
// faceMarks (one per reference triangle) and markStamp carry the visits from call to call and
// are never cleared: the growing stamp makes earlier visits old. No start face: result
// unchanged. examined, when given, is increased by the number of triangles whose distance was
// measured. Returns 0 or the distance query's code.
int ProjectPoint2RefMesh(const ITriMesh* refMesh, const std::vector<std::vector<int>>& faceNeighbors,
                         std::vector<int>& faceMarks, int& markStamp, const Vector3& point,
                         const std::set<int>& startFaces, PointOnTriangle& result,
                         long long* examined = nullptr);

struct RelaxStats {
  FlipStats flips;
  double flipSeconds = 0;   // the edge flips before the iterations
  double totalSeconds = 0;  // the whole call
  long long projections = 0;
  long long projectedTriangles = 0;  // triangles examined by all projections
  // Per iteration, the vertex states it starts with: 0 circumcentre rule, 1 fixed, 2 centroid
  // rule.
  std::vector<std::vector<int>> iterationStates;
};

// OptimiseMeshInternal::CentroidVoronoiOptimization, filling stats when given.
int CentroidVoronoiOptimization(ITriMesh* triMesh, double* sharpAngle, int optimiseCount,
                                const std::vector<int>* forbiddenEdges,
                                const std::vector<int>* fixedVertices,
                                const std::vector<std::vector<int>>* featureLines,
                                bool restrictOnMesh, const ITriMesh* refMesh,
                                const std::vector<PointOnTriangle>* refCoords,
                                std::vector<PointOnTriangle>* optimisedCoords, RelaxStats* stats);

}  // namespace detail
}  // namespace RIR
