#pragma once

// The unfolding's internal steps, shared by its source files and tests.

#include <mutex>
#include <vector>

#include "geometry/foundation/Vector.h"
#include "geometry/unfold/UnfoldMesh.h"

namespace RIR {

class HalfMesh;
class ITriMesh;
class TriMesh;

namespace detail {

// Whether mesh can be the solve mesh of a disc map: every triangle over three different
// vertices of the mesh and no edge run the same way by two triangles (their orientations
// would disagree); with rim non-null, also its boundary edges exactly the rim loop's edges.
// false after a log line starting with name and naming the first fault.
bool IsDiscSolveMesh(const char* name, const ITriMesh* mesh, const std::vector<int>* rim);

// Mean-value map with the boundaryIds pinned at boundaryTexCoords (2 per id). vertexCoords
// empty or one position per vertex. texCoords is sized to 2V and gets the pinned values
// before the solve. 0; -3 for a failed half-edge mesh or assembly, or a free vertex on a
// boundary (an edge with a face on one side only); the solver's code.
int Map2ConvexBoundary(const ITriMesh* triMesh, const std::vector<Vector3>& vertexCoords,
                       const std::vector<int>& boundaryIds,
                       const std::vector<double>& boundaryTexCoords,
                       std::vector<double>* texCoords);

// Mean-value map whose rim (boundaryIds, the only boundary loop) is free inside
// virtualBoundarySize - 1 rings of virtual vertices and a fixed unit circle. texCoords is
// touched only on success. 0; -2 for virtualBoundarySize < 1 or a rim vertex outside the
// mesh or named twice; -3 as above; the solver's code.
int Map2VirtualDisc(const ITriMesh* triMesh, const std::vector<Vector3>& vertexCoords,
                    int virtualBoundarySize, const std::vector<int>& boundaryIds,
                    std::vector<double>* texCoords);

// Rings of the virtual disc: 0 for the convex map (max 0), else min(max, V / rim size).
int VirtualRingCount(int maxVirtualBoundarySize, int vertexCount, int rimSize);

int Map2DiscInternal(const ITriMesh* triMesh, int maxVirtualBoundarySize,
                     std::vector<double>* texCoords, bool consolidateDegenerate);

// Area-weighted mean over the triangles of |J|^2 + |J^-1|^2 (4 for an isometry).
double ComputeSymmetricDirichletEnergy(const ITriMesh* triMesh,
                                       const std::vector<double>& texCoords);

// Local/global isometric optimisation of a valid layout; only the first vertex of
// triangle 0 is held (fixedVertexIds is not used).
int OptimizeIsometricInternal(const ITriMesh* triMesh, std::vector<double>* texCoords,
                              int iterationCount, const std::vector<int>* fixedVertexIds,
                              bool consolidateDegenerate);

int IsometricMapInternal(const ITriMesh* triMesh, std::vector<double>* texCoords,
                         int iterationCount, bool consolidateDegenerate);

// Flattens the chart of the part faces faceIndex and accepts it (appending its mesh and
// layout to the chart lists under the mutex) or divides it, appending the pieces to
// backRegions. Writes regionVertexIds of its own vertices and faceMapInfo of its own faces
// only. 0 (also when divided); -3 when the half-edge mesh cannot be built.
int TryUnfoldSingleRegion(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                          std::vector<int>& regionVertexIds,
                          std::vector<ITriMesh*>& singleRegionList,
                          std::vector<std::vector<double>>& texCoordList,
                          std::vector<FaceMapInfo>& faceMapInfo, int stackDepth, std::mutex* mutex,
                          bool forceHalfSplit, bool forceHalfSplit2,
                          std::vector<std::vector<int>>& backRegions);

// Steps of TryUnfoldSingleRegion, apart for tests.
// The chart mesh of the part faces faceIndex (caller owns): vertices in ascending part order
// (chartVertices), face l = part face faceIndex[l]; writes regionVertexIds and regionFaceId.
TriMesh* BuildChartMesh(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                        std::vector<int>& regionVertexIds, std::vector<FaceMapInfo>& faceMapInfo,
                        std::vector<int>* chartVertices);
// No flipped triangle (a zero cross product passes) and no boundary loop touching itself.
bool IsChartLayoutGood(const ITriMesh* chart, const std::vector<double>& uv);
// Labels a failed chart (halves, cut-out overlaps, or one face per piece from pass 33),
// appends the pieces to backRegions and accepts the non-overlapping groups of the cut-out.
void DivideRegion(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                  const std::vector<int>& chartVertices, const HalfMesh& chartHalfMesh,
                  const std::vector<double>& uv, bool needSplit, int stackDepth,
                  std::vector<int>& regionVertexIds, std::vector<ITriMesh*>& singleRegionList,
                  std::vector<std::vector<double>>& texCoordList,
                  std::vector<FaceMapInfo>& faceMapInfo, std::mutex* mutex,
                  std::vector<std::vector<int>>& backRegions);

}  // namespace detail
}  // namespace RIR
