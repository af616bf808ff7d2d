#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "scan/slam/SLAMParams.h"

namespace RIR {
class IGridPointCloud;
class PointCloud;
}  // namespace RIR

namespace QN {

// The module's erosion kernel for depth images: a 5 x 5 rectangle until SetDepthErodeInfo.
extern cv::Mat sErodeKernel;

// Preparation of depth frames before registration and global fusion, and the clean-up of the
// fused cloud. Static and stateless (the erosion kernel aside): calls on different clouds may
// run at once. The engine wraps these as its own statics.
//
// Pixel list: two ints per point (the colour pixel the point came from). The deleting
// operations rewrite a given list to the remaining points in their new order; a list that
// does not hold two entries per point is refused (false, logged) before anything changes.
class DepthPreprocess {
 public:
  DepthPreprocess() = delete;

  // In order: range clip (needClip), boundary removal, normals (grid normals negated to face
  // the camera), isolated patches (rate > 0.001), geometric then normal smoothing (passes and
  // size both > 0), then sampling. Live frames (global false): with sampleIndices and
  // preSampling > 0, the ids of points / preSampling feature samples (at least 1024, at most
  // all) and the sampler's flat share in planeRatio; the cloud keeps its points. Global: the
  // cloud is cut to maxPointCount evenly spread points when it has more. frameId names the
  // frame in log lines. False after the first failing step (the cloud partly processed).
  static bool PreProcDepthData(int frameId, RIR::PointCloud* cloud, std::vector<int>* sampleIndices,
                               double* planeRatio, const RegDepthParams& params, bool global);
  // Deletes `width` rings of the grid's boundary (0: nothing).
  static bool DeleteGridBoundary(RIR::IGridPointCloud* cloud, unsigned width,
                                 std::vector<int>* pixels);
  // Deletes points whose normal-coherent region holds less than `rate` of the points.
  static bool DeleteIsolation(RIR::IGridPointCloud* cloud, double rate, std::vector<int>* pixels);
  // Deletes points whose normal is more than maxAngle degrees from the ray to the camera at
  // the origin.
  static bool FilterNormalViewAngle(RIR::PointCloud* cloud, double maxAngle,
                                    std::vector<int>* pixels);
  // Clean-up of the fused cloud: isolated points (ratio > 1e-5), overlapping layers
  // (distance > 1e-5, with density, 0: computed), smoothing (both counts > 0), strong
  // smoothing. False for a null cloud or at the first failing step.
  static bool PostProcPointCloud(RIR::PointCloud* cloud, float density, float isolationRatio,
                                 float overlapDistance, int smoothNeighborCount,
                                 int smoothIterationCount, bool magicSmooth);
  // sErodeKernel = OpenCV structuring element of the shape (0 rectangle, 1 cross, 2 ellipse),
  // size x size, anchored in its centre.
  static void SetDepthErodeInfo(int shape, int size);
  // Worker threads: the processor count less `reserved` (threads left free), at least 1.
  // The second argument has no effect.
  static int GetThreadCount(int reserved, int unused);
};

}  // namespace QN
