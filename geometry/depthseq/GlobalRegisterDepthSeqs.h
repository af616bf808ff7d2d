#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloud;

// The registration-only form of GlobalFuseDepthSeqs (frames in, one final transform per frame
// out, no fused cloud). Not built yet: every operation answers -3 ("not initialised") with a
// log line, and Abort and Clear do nothing, so an owner can hold, abort and clear one safely.
class GlobalRegisterDepthSeqs {
 public:
  GlobalRegisterDepthSeqs() = default;
  GlobalRegisterDepthSeqs(const GlobalRegisterDepthSeqs&) = delete;
  GlobalRegisterDepthSeqs& operator=(const GlobalRegisterDepthSeqs&) = delete;

  int Init(int group0Size, int group1Size, double inputDensity, double registerDensity,
           double credibleRatio, int initRegThreadCount, double regSpeed);
  // The cloud stays the caller's unless 0 is returned.
  int AddDepthFrame(PointCloud* pointCloud, const std::vector<Vector3>* marks,
                    const Matrix4x4* initTransform, int seqId);
  int FinishInitialRegistrate();
  int GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList, bool copy);
  int GlobalRegistrate();
  int GetTransformList(std::vector<Matrix4x4>& transformList);
  void Clear() {}
  void Abort() {}
};

}  // namespace RIR
