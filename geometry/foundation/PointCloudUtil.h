#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;
class PointCloudInfo;

// Cloud helpers. Results: 0 success, -2 invalid input (after a log line), otherwise the code
// of a failed neighbour query. None of them starts threads of its own.

// GetCopy with the cloud's own normal, colour and grid flags; null for a null cloud.
PointCloud* CopyPointCloud(const PointCloud* cloud);
// Replaces copyCloud's points by pointCloud's points, normals and colours (no grid).
int CopyPointCloud(const IPointCloud* pointCloud, IPointCloud* copyCloud);

// Deletion swaps survivors from the end into the holes. oldIds (optional) receives, per
// point of the result, its id before the call. An id outside the cloud throws
// std::out_of_range before anything changes.
int DeletePointCloudElements(IPointCloud* cloud, const std::vector<int>& deleteIds,
                             std::vector<int>* oldIds);
// Removes every point not listed (an empty list removes them all).
int KeepPointCloudElements(IPointCloud* cloud, const std::vector<int>& keepIds,
                           std::vector<int>* oldIds);

// Ids, ascending, of the points no geometric operation can use: a NaN or infinite
// coordinate, or (checkNormal, on a cloud with normals) a non-finite or zero normal. A depth
// camera's missing pixels arrive as such points.
void FindUnusablePoints(const IPointCloud* cloud, bool checkNormal, std::vector<int>& ids);
// A new cloud, the caller's, of the points of cloud less the listed ids (ascending), with
// their normals and colours and without a grid. copyIds (optional) receives per point of
// cloud its id in the copy, -1 for the points left out.
PointCloud* CopyPointCloudWithout(const IPointCloud* cloud, const std::vector<int>& leaveOut,
                                  std::vector<int>* copyIds);

int CalculatePointListBoundingBox(const IPointList* pointList, const Matrix4x4* transform,
                                  Vector3& bboxMin, Vector3& bboxMax);
// Joint box of the clouds, cloud i transformed by transform i. Null and empty clouds add
// nothing; -2 when no cloud has points.
int CalculatePointCloudListBoundingBox(std::vector<IPointCloud*> pointCloudList,
                                       const std::vector<Matrix4x4>* transformList,
                                       Vector3& bboxMin, Vector3& bboxMax);

// Typical point spacing: the lower median over the points of the mean distance to their
// nearest others. neighborCount counts the point itself here and not in the list version.
// Both need at least two points. density is written only on success.
int CalculatePointCloudDensity(const IPointCloud* pointCloud, PointCloudInfo* info,
                               int neighborCount, double& density,
                               const std::vector<int>* selectIndex);
int CalculatePointListDensity(const IPointList* list, int neighborCount, double& density);
// Mean distance between neighbouring valid grid cells (about one point in a hundred is
// measured from 1000 points on).
int CalculateGridDensity(const IGridPointCloud* cloud, double& density);

// Coordinates by TransformPoint, normals by RotateVector (not renormalised).
void TransformPointCloud(IPointCloud* cloud, const Matrix4x4& transform);
// Appends through InsertPoint, so a grid cloud becomes unorganised. refCloud is unchanged on
// failure.
int AppendPointCloud(IPointCloud* refCloud, const IPointCloud* appendCloud,
                     const Matrix4x4* transform, const Vector3* appendColor);

}  // namespace RIR
