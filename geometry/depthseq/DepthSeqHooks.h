#pragma once

#include <functional>
#include <vector>

#include "geometry/depthseq/FitGate.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Vector.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

class IPointCloud;

// Replacements for the operations of a RegistrateDepthSeqs pipeline, for tests that script
// them. A pipeline is given them at construction and copies them when Init starts a run, so
// a change never affects a running run. Empty functions (the default) mean the real
// operations; the default numbers are the real pipeline's.
struct DepthSeqHooks {
  // Force stop while Finish runs elsewhere: poll interval and the time after which the wait
  // is reported as endless (it goes on: the stages must end before anything is freed).
  double forceStopPollSeconds = 1.0;
  double forceStopGiveUpSeconds = 60.0;
  // Threads asked of the stage pool (a smaller value stands for a system refusing threads).
  int stageThreadCount = 3;

  std::function<int(const IPointCloud* ref, PointCloudInfo* refInfo, const IPointCloud* from,
                    PointCloudInfo* fromInfo, Matrix4x4* result, const Matrix4x4* init,
                    const RegistratePointCloud::ICPParm* parm)>
      icp;
  std::function<int(const IPointCloud* ref, PointCloudInfo* refInfo, const IPointCloud* from,
                    PointCloudInfo* fromInfo, Matrix4x4* result, const Matrix4x4* init,
                    const RegistratePointCloud::ICPParm* parm,
                    const std::vector<Vector3>& refMarks, const std::vector<Vector3>& fromMarks,
                    double markWeight)>
      icpWithMarks;
  std::function<int(const IPointCloud* ref, PointCloudInfo* refInfo, const double* refDensity,
                    const IPointCloud* from, const std::vector<int>& fromSampleIndex,
                    const Matrix4x4* transform, double maxNormalAngle, double& overlap)>
      overlap;
  std::function<int(const std::vector<Vector3>& refMarks, const std::vector<Vector3>& fromMarks,
                    double markDistTol, double minOverlapRatio, double maxNormalAngle,
                    Matrix4x4* result, double* markOverlap)>
      alignByMark;
  std::function<int(const IPointCloud* cloud, PointCloudInfo& info, double& density)> density;
  // Median point-to-plane distance (in point spacings) of the frame's samples that land on
  // the reference under transform.
  std::function<int(const IPointCloud* ref, const IPointCloud* from,
                    const std::vector<int>& fromSampleIndex, const Matrix4x4& transform,
                    double bound, double& residual)>
      residual;
  // Bounds of the plausibility checks of every fit.
  FitGate::Limits gateLimits;
  // Called before a frame is fused into its fragment; a non-zero result is taken as the
  // fusion's failure.
  std::function<int(int frameId)> beforeFuse;
  // Registration of a fragment group (marks null when they are not used), and a call at the
  // end of every optimisation pass with the number of groups optimised so far.
  std::function<int(const std::vector<IPointCloud*>& clouds,
                    const std::vector<std::vector<Vector3>>* marks,
                    std::vector<Matrix4x4>& result)>
      globalRegistrate;
  std::function<void(int groupCount)> afterOptimisePass;
};

}  // namespace RIR
