#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

class IPointCloud;
class NNQuery;
class PointCloudInfo;

// The common routine of the point-cloud ICP entries; list arguments are null when absent.
int ICPRegistrateInternal(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                          const IPointCloud* pointCloudFrom, PointCloudInfo* fromInfo,
                          Matrix4x4* resultTransform, const Matrix4x4* initTransform,
                          const RegistratePointCloud::ICPParm* parm, double* overlapRatio,
                          int attrDim, int** refAttrs, int** fromAttrs, int maxAttrTryCount,
                          const std::vector<Vector3>* refDirs,
                          const std::vector<Vector3>* fromDirs,
                          const std::vector<Vector3>* refMarks,
                          const std::vector<Vector3>* fromMarks, double markWeight);

// The iterative cores of pairwise ICP. resultTransform receives the product of the accepted
// increments (newest on the left); workingTransform starts as the initial pose and ends as
// the pose the iterations reached, always equal to resultTransform x initial pose.
// Both return 0; point-to-plane returns -3 when the marker tree cannot be built and -2 when
// estimated normals are needed but missing (nothing is changed then).
int MinimizeICPEnergybyPoint2Plane(const IPointCloud* pointCloudRef,
                                   const IPointCloud* pointCloudFrom,
                                   const std::vector<int>& samples,
                                   const std::vector<Vector3>& sampleNormals,
                                   const std::vector<double>* pointWeights, double distanceTol,
                                   double maxDistTolCount, int maxTryCount, bool hasNormalInfo,
                                   NNQuery* refQuery, Matrix4x4& workingTransform,
                                   Matrix4x4* resultTransform, double* overlapRatio,
                                   const std::vector<Vector3>* refDirs,
                                   const std::vector<Vector3>* fromDirs,
                                   const std::vector<Vector3>* refMarks,
                                   const std::vector<Vector3>* fromMarks, double markWeight);

int MinimizeICPEnergybyPoint2Point(const IPointCloud* pointCloudRef,
                                   const IPointCloud* pointCloudFrom,
                                   const std::vector<int>& samples,
                                   const std::vector<double>* pointWeights, double distanceTol,
                                   double maxDistTolCount, int maxTryCount, bool hasNormalInfo,
                                   NNQuery* refQuery, int attrDim, int** fromAttrs,
                                   int maxAttrTryCount, Matrix4x4& workingTransform,
                                   Matrix4x4* resultTransform, double* overlapRatio);

}  // namespace RIR
