#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;
class IPointCloud;
class ITriMesh;

// Deformation graph of a point list: control nodes on points of the list, every point bound
// to its nearest nodes with weights, and weighted neighbourhoods between nodes.
class DeformPointList {
 public:
  struct ControlInfo {
    ControlInfo() : boxDiagonal(0.0) {}
    void Reset();

    // Node index -> point id the node sits on.
    std::vector<int> controlPointIds;
    // Per node: neighbour nodes ascending, then the node itself.
    std::vector<std::vector<int>> controlNeighbors;
    std::vector<std::vector<double>> controlNeighborWeights;
    // k entries per point (k = min(node count, 7)); -1 where a node has no influence.
    std::vector<int> pointControlIds;
    std::vector<double> pointControlWeights;
    double boxDiagonal;
  };

  DeformPointList() {}
  ~DeformPointList() {}

  // 0, -2 for null arguments, else the failing step's code.
  static int ComputeControlInfo(const IPointList* pointList, int controlCount,
                                ControlInfo* controlInfo);
  // Not provided: -8.
  static int Deform(ITriMesh* mesh, ControlInfo* controlInfo, const std::vector<int>& ids,
                    const std::vector<Vector3>& coords, const std::vector<bool>& flags);
  static int Deform(IPointCloud* cloud, ControlInfo* controlInfo, const std::vector<int>& ids,
                    const std::vector<Vector3>& coords, const std::vector<bool>& flags);
};

// Blend of the node transforms of point pointId applied to coord. A point bound to no node
// stays where it is.
Vector3 ComputeTranformedCoord(const Vector3& coord, int pointId,
                               const std::vector<int>& pointControlIds,
                               const std::vector<double>& pointControlWeights, int k,
                               const std::vector<Matrix4x4>& controlTransforms);
// The same for a normal, normalised; a point bound to no node keeps its normal.
Vector3 ComputeTranformedNormal(const Vector3& normal, int pointId,
                                const std::vector<int>& pointControlIds,
                                const std::vector<double>& pointControlWeights, int k,
                                const std::vector<Matrix4x4>& controlTransforms);

}  // namespace RIR
