#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloud;
class GlobalFuseDepthSeqsImpl;

// Registers and fuses all depth frames of a finished scan: groups of consecutive frames are
// registered and fused on a pool while frames arrive, optionally grouped once more, then all
// group clouds are registered against each other and fused into one cloud. Every frame ends
// with pose G . H . T (global, level-1 and level-0 group poses).
class GlobalFuseDepthSeqs {
 public:
  enum MergeType : int { MERGE_TYPE_POINT = 0, MERGE_TYPE_SDF = 1 };

  GlobalFuseDepthSeqs();
  ~GlobalFuseDepthSeqs();
  GlobalFuseDepthSeqs(const GlobalFuseDepthSeqs&) = delete;
  GlobalFuseDepthSeqs& operator=(const GlobalFuseDepthSeqs&) = delete;

  // 0, or -2 for invalid settings (an existing state is then kept).
  int Init(int group0Size, int group1Size, double inputDensity, double targetDensity,
           double credibleRatio, MergeType mergeType, int initRegThreadCount, bool fuseColor,
           double regSpeed);
  // The cloud belongs to this object when 0 is returned, else it stays the caller's. Its
  // points without coordinates or normals are dropped from it first; none usable: -2.
  // 0; -2 bad input; -3 after FinishInitialRegistrate; -9 aborted; a failed task's code.
  int AddDepthFrame(PointCloud* pointCloud, const std::vector<Vector3>* marks,
                    const Matrix4x4* initTransform, int seqId);
  int FinishInitialRegistrate();
  int GetRegistrateCount();
  int RegistrateGroupCloudList();
  int GlobalRegistrate();
  int GlobalNonRigidRegistrate(int nonRigidSize);
  int FuseSeqs();
  int GetTransformList(std::vector<Matrix4x4>& transformList);
  int GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList, bool copy);
  PointCloud* GetFusedCloud(bool copy);
  void Clear();
  void Abort();

 private:
  GlobalFuseDepthSeqsImpl* mpImpl;
};

}  // namespace RIR
