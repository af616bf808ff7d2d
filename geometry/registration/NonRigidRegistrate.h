#pragma once

#include <map>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/registration/DeformationGraph.h"

namespace RIR {

class IPointCloud;

// Non-rigid multi-view registration: every cloud bends by its own deformation graph; the
// clouds are changed in place. One node per cloud selects a rigid registration.
class NonRigidRegistrateInternal {
 public:
  // Options; a null record means a default-constructed one.
  struct GlobalNonRigidRegistrateParm {
    // Control nodes per cloud; 1 selects the rigid registration; below 1: -2.
    int nonRigidSize = 16;
    // Cloud whose nodes are held still (none when negative or out of range); the rigid path
    // fixes it when it is not negative, else cloud 0.
    int fixId = -1;
    // Relaxation iterations (the rigid path's iteration count); below 1: -2.
    int maxIterationCount = 5;
    // Pairing tolerance in the clouds' units; negative: estimated per cloud, the mean is used
    // (always so on the rigid path).
    double distanceTol = -1.0;
    // First pair search radius, in tolerances (the rigid path uses 10).
    double maxDistTolCount = 5.0;
    // The clouds carry normals; false: the samples' normals are estimated and the clouds'
    // own normals are neither needed nor changed.
    bool hasNormalInfo = true;
  };

  // 0; -2 invalid input; -3 a pool or preparation failure; else the failing stage's code.
  static int GlobalNonRigidRegistrate(std::vector<IPointCloud*>* pointCloudList,
                                      const std::vector<Matrix4x4>* initTransformList,
                                      const GlobalNonRigidRegistrateParm* parm);
};

// Per-graph numbering of the free nodes; the rows its smoothness and damping terms take.
int ComputeRelationRowCount(const std::vector<bool>& fixedFlags,
                            const std::vector<std::vector<int>>& controlNeighbors,
                            std::vector<int>& nodeToFree, std::vector<int>& freeToNode,
                            int& freeCount);

// One small rigid motion per free node of every cloud from point-to-plane matches, node
// smoothness and damping. controlTransformList holds identities on entry.
int SolveRigidPoint2PlaneTransformList(
    int rowCount, const std::vector<int>& freeCountList,
    const std::vector<DeformPointList::ControlInfo*>& controlInfoList,
    const std::vector<std::vector<int>>& nodeToFreeList,
    const std::vector<std::vector<int>>& freeToNodeList,
    const std::vector<std::vector<int>>& sourceIdList,
    const std::vector<std::vector<int>>& targetIdList,
    const std::vector<std::vector<Vector3>>& sourcePointList,
    const std::vector<std::vector<Vector3>>& sourceNormalList,
    const std::vector<std::vector<Vector3>>& targetPointList, std::vector<int> pairList,
    const std::vector<std::map<int, int>>& useCountList, int k, double dataWeight,
    double stepTol, bool& converged, std::vector<std::vector<Matrix4x4>>& controlTransformList,
    int fixId);

}  // namespace RIR
