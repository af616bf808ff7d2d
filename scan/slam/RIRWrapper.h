#pragma once

#include <vector>

namespace RIR {
class IPointCloud;
class PointCloud;
class PointCloudInfo;
class Matrix4x4;
}  // namespace RIR

namespace QN {

// The scan layer's one door to the geometry code: a step per call, its parameters fixed or
// reduced to a few arguments, result codes turned into bool and console lines. No instances.
//
// Clouds and matrices stay the caller's; operations change the given cloud in place or fill a
// blank output. A pixel list holds two ints per point (x, y of the colour pixel a point came
// from); operations that drop or pick points keep a given list in step with the cloud.
// No operation takes a lock: different clouds may be processed on several threads at once,
// sharing only the geometry code's thread count, progress and log.
class RIRWrapper {
 public:
  // Stage of the batch reconstruction pipeline; 0 is idle.
  typedef int ProgressCode;

  RIRWrapper() = delete;

  // One-time set-up: thread count from the hardware, progress reset. Later calls do nothing
  // (whatever the name). An empty name keeps the geometry log where it is (its default
  // time-stamped file) instead of opening an empty path; any other name becomes the log file.
  // Unguarded: the first call must come before any other thread uses the facade. Always true.
  static bool LazyInit(const char* logFileName);
  static void SetProgress(ProgressCode code);

  // Points by TransformPoint, normals by RotateVector (not renormalised).
  static void TransformPointCloud(RIR::IPointCloud* cloud, const RIR::Matrix4x4* transform);
  // The same through the model-file transform (in parallel above 10000 points).
  static void TransformPointCloudEx(RIR::PointCloud* cloud, const RIR::Matrix4x4* transform);

  // Picks at most targetCount points of source into the blank destination (normals, colours
  // and, when both lists are given, pixel pairs follow). A source of at most targetCount points
  // is copied whole. Grid sources: mode 1 by geometry, other modes uniformly over cells.
  // Other sources: mode 1 by geometry, mode 2 on a voxel grid, other modes farthest-point.
  // Mode 2 searches the voxel edge from density x sqrt(points / target): the first edge whose
  // cell count is at or below the target and within 10 % of it (at most 8 tries, else the
  // largest count tried that fits), so the result is at most the target, spread evenly.
  // False for an empty source, a failed sampler, a sampler that gave fewer grid cells than
  // asked, or a source pixel list that does not hold exactly two entries per point (logged).
  static bool SamplePointCloud(unsigned targetCount, int mode, const RIR::PointCloud* source,
                               RIR::PointCloud* destination, const std::vector<int>* srcPixels,
                               std::vector<int>* dstPixels);

  // Negates every normal (nothing without normals). The hint (more than 10000 points) does
  // not change the result.
  static void InversePointCloudNormal(RIR::PointCloud* cloud, bool largeCloud);
  // A cloud with normals is left alone (true). Unorganised: normals from 9 neighbours,
  // oriented towards the camera when orientToCamera. Grid: grid normals, negated when invert.
  static bool CalcPointCloudNormal(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                   bool orientToCamera, bool invert);

  // Deletes points whose isolation value (neighbourCount neighbours, normals within
  // angleDegrees) is below threshold; the pixel list follows. False (cloud and list
  // untouched) when a step fails or a given pixel list does not hold two entries per point.
  static bool RemoveIsolation(RIR::IPointCloud* cloud, RIR::PointCloudInfo* info,
                              std::vector<int>* pixels, float threshold, int neighbourCount,
                              int angleDegrees);
  // Deletes points with a parallel layer within distanceFactor x density along their normal;
  // a density of at most 1e-6 is computed first (2 neighbours).
  static bool RemoveOverlap(RIR::IPointCloud* cloud, float distanceFactor, double density);
  // Point spacing: of the grid for grid clouds, else over neighbourCount neighbours.
  static bool CalcPointCloudDensity(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                    double& density, int neighbourCount);

  // Point-to-plane ICP of the grid cloud onto the reference from startTransform on a
  // geometry-aware sample of min(n, max(512, n / 100)) cells. result receives the ICP's
  // correction: the grid's registered pose is result x startTransform.
  // Caches may be null; the reference's cache is reused across calls on the same cloud.
  // The sample size of ICPGridFast for a grid of n points.
  static int ICPGridSampleCount(int n);
  static bool ICPGridFast(RIR::PointCloud* reference, RIR::PointCloudInfo* referenceInfo,
                          RIR::PointCloud* grid, RIR::PointCloudInfo* gridInfo,
                          RIR::Matrix4x4* startTransform, RIR::Matrix4x4* result);
  // Aligns b onto a (coarse, ICP, global) and sums both into the blank result. Both inputs
  // stay as they were; on failure the result is blank or partial and is to be discarded.
  static bool Merge2PointCloud(RIR::PointCloud* a, RIR::PointCloud* b, RIR::PointCloud* result);

  // Arms the geometry code's call recorder for its next instrumented call and returns the
  // number of earlier Dump calls (0, 1, 2, ...).
  static int Dump();

  // Set when LazyInit has completed; never cleared.
  static bool bInit;
  // Hardware threads found by LazyInit (1 before it).
  static int sCPUCount;
  static int sDumpCount;
  static ProgressCode sProgress;
};

}  // namespace QN
