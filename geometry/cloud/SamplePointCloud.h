#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;
class IPointCloud;
class PointCloud;
class PointCloudInfo;

// Quality switch of the farthest-point sampling: 1 adds a cheaper pre-sampling pass and
// raises the thresholds at which a large problem is split into spatial parts.
enum SampleQuality : int { SAMPLE_QUALITY_NORMAL = 0, SAMPLE_QUALITY_HIGH = 1 };

// Chooses subsets of a point list and returns their indices. All operations are static and
// deterministic: equal inputs give equal indices in equal order, whatever the thread count.
class SamplePointCloud {
 public:
  SamplePointCloud() {}
  ~SamplePointCloud() {}

  // Farthest-point sampling: exactly sampleCount distinct indices, each the point farthest
  // from those chosen before it. 0, -2 for invalid input, or the code of a failed pass.
  static int UniformSample(const IPointList* pointList, int sampleCount,
                           std::vector<int>& sampleIndex, int startIndex, SampleQuality quality);

  // One point per occupied cubic cell of edge `interval`: the point nearest the cell's lower
  // corner. Points with non-finite coordinates are left out. 0 or -2.
  static int GridSample(const IPointList* pointList, double interval,
                        std::vector<int>& sampleIndex);

  // Feature-aware sampling of a list with normals: a share (1 - uniformWeight) of the samples
  // goes to curved points, the rest is spread uniformly. Feature samples come first.
  static int GeometrySample(const IPointList* pointList, int sampleCount,
                            std::vector<int>& sampleIndex, double uniformWeight,
                            int neighborCount, int startIndex, SampleQuality quality,
                            double* planeRatio);
};

// The farthest-point sampler over all positions of a list (start index taken as |startIndex|).
int UniformSamplePointList(const IPointList* pointList, int sampleCount,
                           std::vector<int>& sampleIndex, int startIndex, SampleQuality quality);

// Samples sampleCount entries of `subset` (indices into the list); large problems are split
// into spatial parts, sampled on a pool when `parallel` is set and threads are available.
int UniformSampleSubpart(const IPointList* pointList, const std::vector<int>& subset,
                         int sampleCount, std::vector<int>& sampleIndex, int startIndex,
                         SampleQuality quality, bool parallel);

// GeometrySample with the flatness neighbours read from (and left in) a caller's cache, which
// must belong to the list's points: a caller that has just searched them (the normal smoothing
// of the per-frame sampler) does not search again. Same result as GeometrySample.
int GeometrySampleWithCache(const IPointList* pointList, PointCloudInfo* info, int sampleCount,
                            std::vector<int>& sampleIndex, double uniformWeight, int neighborCount,
                            int startIndex, SampleQuality quality, double* planeRatio);

// ---- Per-frame sampling, distance tolerance and outliers (SamplePointCloudFast.cpp) ----

// Feature-aware sampling on a grid-reduced copy (cell = bounding-box diagonal / resolution);
// the result indexes the input cloud and has exactly sampleCount entries.
int FastGeometrySample(const IPointCloud* pointCloud, int sampleCount,
                       std::vector<int>& sampleIndex, int resolution, double uniformWeight,
                       int neighborCount, bool smoothNormal, SampleQuality quality,
                       double* planeRatio);

// Farthest-point sampling on the same grid-reduced copy.
int FastUniformSample(const IPointCloud* pointCloud, int sampleCount,
                      std::vector<int>& sampleIndex, int resolution, SampleQuality quality);

// The shared reduction: a new cloud (caller owns it) with one point per occupied grid cell,
// and the input index of each of its points; null on failure.
PointCloud* GetGridSampledPointCloud(const IPointCloud* pointCloud,
                                     std::vector<int>& gridSampleIndex, int resolution);

// Mean distance from the grid samples to their (neighborCount - 1)-th nearest other point.
int FastCalculateDistanceTol(const IPointCloud* pointCloud, PointCloudInfo& info,
                             int neighborCount, int resolution, double& distanceTol);

// Deletes the points of lowest weight, keeping the share credibleRatio (and none below
// *minWeight when given); indexMap receives the new-to-old ids.
int ExtractCloudByWeight(IPointCloud* pointCloud, const std::vector<double>& weights,
                         double credibleRatio, const double* minWeight,
                         std::vector<int>* indexMap);

// Points with fewer neighbours within radius than densityRatio times the median count.
int ComputeOutlierByRadiusDensity(const IPointCloud* pointCloud, double radius,
                                  double densityRatio, std::vector<int>& outlierIndex);

// Points whose normal is steep against the viewing direction (estimated when null).
int DetectBoundaryPointByZAngle(IPointCloud* pointCloud, double maxZAngle,
                                const Vector3* viewDirection, std::vector<int>& boundaryIndex);

}  // namespace RIR
