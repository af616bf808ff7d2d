#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"

namespace RIR {

class IPointCloud;
class PointCloud;

// Each returns a new cloud owned by the caller, or null after a log line. The input is
// never changed.

// One averaged point per ball of the given radius around each reference point, in
// reference order; every sampled point counts in the first ball that holds it. Normals and
// colours follow the reference's flags and are read from the sampled cloud.
PointCloud* BallSampling(const IPointCloud* pointCloud, const PointCloud* reference,
                         double radius);

// Thins a cloud to the point spacing `density`: voxel averages of that edge, then the input
// points within half a voxel diagonal of each average.
PointCloud* SimplifyPointCloudByDensity(const IPointCloud* pointCloud, double density);

// Voxel averages with cells of the bounding-box diagonal / resolution.
PointCloud* SimplifyPointCloud(const IPointCloud* pointCloud, int resolution);

// The list fusion's input check (logged): clouds present, transforms matching, attributes the
// first cloud has present in all. Gives the attributes the fusion carries.
bool CheckPointCloudList(const std::vector<IPointCloud*>& clouds,
                         const std::vector<Matrix4x4>* transformList, bool fuseColor,
                         bool* hasNormal, bool* hasColor);

// Appends `cloud` to `merged` (single precision), moved by `matrix` when given; the list
// fusion's merge step.
void AppendPosedPointCloud(PointCloud* merged, const IPointCloud* cloud, const Matrix4x4* matrix,
                           bool hasNormal, bool hasColor);

// Concatenates the clouds (each through its transform when given) and thins the result to
// `density` (the first cloud's density when null). The weight lists and the ratio are not
// read.
PointCloud* FusePointCloudList(const std::vector<IPointCloud*>* pointCloudList,
                               const std::vector<Matrix4x4>* transformList,
                               const std::vector<std::vector<double>>* weightList,
                               const double* density, double credibleRatio, bool fuseColor);

}  // namespace RIR
