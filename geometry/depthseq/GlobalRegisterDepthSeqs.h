#pragma once

#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloud;

// The registration-only form of GlobalFuseDepthSeqs: frames in, one final transform per frame
// out, no fused cloud. Frames are registered in groups on a pool while they arrive (the same
// group tasks, level-1 grouping and global registration as the full object); per group only
// a cloud sampled at the registration density and the frame transforms are kept, and the
// frames' own clouds are freed as soon as their group is registered. A caller that wants the
// fused result fuses its frames itself with the final transforms.
//
// Codes: 0; -2 invalid settings or input; -3 a failed step, a call out of order, or no Init;
// -9 aborted (running group tasks stop, and every later call until Init answers -9).
// Abort may come from any thread. Init, Clear and the destructor first wait for calls running
// on other threads and for the object's own group tasks.
class GlobalRegisterDepthSeqs {
 public:
  GlobalRegisterDepthSeqs();
  ~GlobalRegisterDepthSeqs();
  GlobalRegisterDepthSeqs(const GlobalRegisterDepthSeqs&) = delete;
  GlobalRegisterDepthSeqs& operator=(const GlobalRegisterDepthSeqs&) = delete;

  // group0Size: frames per level-0 group (at least 1; a new sequence id also closes a group);
  // group1Size: level-0 groups registered together once more (1: no second level);
  // inputDensity: the frames' point spacing in mm, the registration's distance tolerance;
  // registerDensity: spacing in mm of the sampled group clouds; credibleRatio in (0, 1];
  // initRegThreadCount: group tasks run at once (at least 1); regSpeed in [0, 1].
  // 0, or -2 for invalid settings (an existing state is then kept).
  int Init(int group0Size, int group1Size, double inputDensity, double registerDensity,
           double credibleRatio, int initRegThreadCount, double regSpeed);
  // The cloud (with normals) belongs to this object when 0 is returned (it is freed at once:
  // the object keeps a copy without colours and grid), else it stays the caller's unchanged. marks: the frame's marker points or null; initTransform: its pose or null (all
  // frames of a group give one, or none does); seqId >= 0.
  // 0; -2 bad input; -3 after FinishInitialRegistrate or a failed group task; -9 aborted.
  int AddDepthFrame(PointCloud* pointCloud, const std::vector<Vector3>* marks,
                    const Matrix4x4* initTransform, int seqId);
  // Hands over the last group and blocks until every group registration (both levels) has
  // ended. 0, a failed task's code, -3 when called twice, -9 aborted.
  int FinishInitialRegistrate();
  // The sampled group clouds in group order; the list must be empty. With copy the caller
  // owns new clouds, else they stay this object's until Clear or the next Init.
  int GetGroupCloudList(std::vector<IPointCloud*>& groupCloudList, bool copy);
  // Registers the group clouds against each other; -3 without any group.
  int GlobalRegistrate();
  // One final transform per accepted frame, in input order (empty before GlobalRegistrate).
  int GetTransformList(std::vector<Matrix4x4>& transformList);
  // Frees everything; calls answer -3 until the next Init.
  void Clear();
  void Abort();

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace RIR
