/*
 * Thins point clouds by voxel fusion and by ball sampling, and merges lists of posed clouds before
 * thinning them. SimplifyPointCloud fuses the input straight into voxels sized from the
 * bounding-box diagonal. SimplifyPointCloudByDensity fuses around the centroid, then hands the
 * voxel averages to BallSampling as centres, which re-averages the original input points around
 * each one. FusePointCloudList checks the list with CheckPointCloudList, concatenates the clouds
 * through AppendPosedPointCloud and passes the merged cloud to SimplifyPointCloudByDensity. The
 * cloud-returning routines hand back a new heap cloud, or null after a log line.
 */
#include "geometry/cloud/SimplifyPointCloud.h"

#include <algorithm>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"

namespace RIR {

namespace {

// The simplifications take no part in the API dump; they only consume a pending request.
void ClearDumpOnce() {
  // The flag is only written when it is set, so a call with no pending request leaves it
  // untouched.
  if (GetDumpOnce()) SetDumpOnce(false);
}

// Fuses the whole cloud into voxels of `interval` around `origin` and writes one point per
// voxel into `out`; false on failure (logged by the fuser).
bool FuseIntoVoxels(const IPointCloud* pointCloud, double interval, const Vector3& origin,
                    PointCloud* out) {
  // Normal and colour channels are fused only when the input carries them.
  FusePointCloud fuser(interval, origin, pointCloud->HasNormal(), pointCloud->HasColor());
  // Both steps report success as 0. A failed update returns before any extraction, and any nonzero
  // status becomes false.
  if (fuser.UpdateFuseFunction(pointCloud, nullptr, nullptr, 0, false) != 0) return false;
  return fuser.ExtractPointCloud(out, nullptr, nullptr, 1.0) == 0;
}

}  // namespace

// Each input point is consumed by at most one ball: the first reference point, in index order,
// whose radius query returns it. A ball with no unclaimed point yields nothing, so the output can
// have fewer points than the reference. Example: reference points A then B, with input point p in
// range of both; p is averaged into A's output point only.
PointCloud* BallSampling(const IPointCloud* pointCloud, const PointCloud* reference,
                         double radius) {
  if (!pointCloud || !reference) {
    RIR_LOG(1) << "BallSampling: pointCloud == NULL || refPointCloud == NULL";
    return nullptr;
  }
  const int m = pointCloud->GetPointCount();
  // Holds one flag per input point, marking points already averaged into an earlier ball. A
  // non-positive count gives an empty vector.
  std::vector<bool> claimed(m > 0 ? m : 0, false);
  PointCloudPointList list(pointCloud);
  NNQuery query;
  // The index is built once over the input and queried once per reference point.
  int result = query.Init(&list, nullptr);
  if (result != 0) {
    RIR_LOG(1) << "BallSampling: nnQuery Init failed " << result;
    return nullptr;
  }
  const bool hasNormal = reference->HasNormal();
  const bool hasColor = reference->HasColor();
  PointCloud* out = new PointCloud();
  std::vector<Vector3> normals;
  std::vector<Vector3> colors;
  std::vector<int> ids;
  // The query is given the squared radius, so radius 2 is passed as 4.
  const double sqRadius = radius * radius;
  const int r = reference->GetPointCount();
  for (int j = 0; j < r; ++j) {
    const Vector3 centre = reference->GetPointCoord(j);
    result = query.FindRadiusNN(centre.x, centre.y, centre.z, sqRadius, ids, nullptr);
    if (result != 0) {
      RIR_LOG(1) << "BallSampling: nnQuery FindRadiusNN failed " << result;
      // A failed query discards the partial output rather than returning a cloud that is missing
      // the later balls.
      delete out;
      return nullptr;
    }
    Vector3 sum, normalSum, colorSum;
    int count = 0;
    for (int id : ids) {
      if (claimed[id]) continue;
      claimed[id] = true;
      sum += pointCloud->GetPointCoord(id);
      if (hasNormal) normalSum += pointCloud->GetPointNormal(id);
      if (hasColor) colorSum += pointCloud->GetPointColor(id);
      ++count;
    }
    // Empty balls are skipped before anything is pushed, which keeps the normal and colour lists
    // aligned one-to-one with the inserted points.
    if (count == 0) continue;
    out->InsertPoint(sum / count);
    if (hasNormal) {
      // Normals are summed and then normalised instead of divided by count, giving a unit-length
      // mean direction.
      normalSum.Normalise();
      normals.push_back(normalSum);
    }
    if (hasColor) colors.push_back(colorSum / count);
  }
  // The normal and colour flags come from the reference, but the values are read from the sampled
  // cloud. They are attached after all points exist, with entry i going to the i-th inserted
  // point.
  if (hasNormal) {
    out->SetHasNormal(true);
    for (size_t i = 0; i < normals.size(); ++i) out->SetPointNormal(static_cast<int>(i), normals[i]);
  }
  if (hasColor) {
    out->SetHasColor(true);
    for (size_t i = 0; i < colors.size(); ++i) out->SetPointColor(static_cast<int>(i), colors[i]);
  }
  return out;
}

// The negated comparison also rejects a NaN density, as well as a null cloud and any density below
// REAL_TOL.
PointCloud* SimplifyPointCloudByDensity(const IPointCloud* pointCloud, double density) {
  ClearDumpOnce();
  if (!pointCloud || !(density >= REAL_TOL)) {
    RIR_LOG(1) << "SimplifyPointCloud: pointCloud == NULL || density < REAL_TOL";
    return nullptr;
  }
  const int n = pointCloud->GetPointCount();
  if (n < 1) {
    RIR_LOG(1) << "SimplifyPointCloud: pointCount < 1";
    return nullptr;
  }
  Vector3 origin;
  // The centroid anchors the voxel grid, so the voxel boundaries follow the data.
  for (int i = 0; i < n; ++i) origin += pointCloud->GetPointCoord(i);
  origin /= n;
  PointCloud voxels;
  // This local cloud only supplies the ball centres and is freed on return. Example: density 0.1
  // gives balls of radius about 0.0866 around each voxel average.
  if (!FuseIntoVoxels(pointCloud, density, origin, &voxels)) return nullptr;
  // Half the voxel diagonal: sqrt(3) / 2 of the edge.
  return BallSampling(pointCloud, &voxels, density * 0.5 * 1.7320508075688772);
}

// resolution counts voxels along the bounding-box diagonal, not along an axis.
PointCloud* SimplifyPointCloud(const IPointCloud* pointCloud, int resolution) {
  ClearDumpOnce();
  if (!pointCloud || resolution < 1) {
    RIR_LOG(1) << "SimplifyPointCloud: pointCloud == NULL || resolution < 1";
    return nullptr;
  }
  if (pointCloud->GetPointCount() < 1) {
    RIR_LOG(1) << "SimplifyPointCloud: pointCount < 1";
    return nullptr;
  }
  PointCloudPointList list(pointCloud);
  Vector3 bboxMin, bboxMax;
  if (CalculatePointListBoundingBox(&list, nullptr, bboxMin, bboxMax) != 0) {
    RIR_LOG(1) << "SimplifyPointCloud: CalculatePointListBoundingBox failed";
    return nullptr;
  }
  // Example: a box from (0,0,0) to (3,4,0) has a diagonal of 5, so resolution 10 gives an edge of
  // 0.5. The REAL_TOL floor keeps the edge positive when all points coincide.
  const double interval = std::max(REAL_TOL, (bboxMax - bboxMin).Length() / resolution);
  PointCloud* out = new PointCloud();
  // The grid is centred on the box centre. out is freed here if fusion fails, since the caller
  // never receives it.
  if (!FuseIntoVoxels(pointCloud, interval, (bboxMin + bboxMax) / 2, out)) {
    delete out;
    return nullptr;
  }
  return out;
}

// Rejects an empty list, a transform list of a different length and any null cloud, all before the
// first cloud is dereferenced. Normals are carried when the first cloud has them; colours only
// when fuseColor is set and the first cloud has them. Later clouds must have each carried
// attribute, and their extra attributes are dropped rather than rejected.
bool CheckPointCloudList(const std::vector<IPointCloud*>& clouds,
                         const std::vector<Matrix4x4>* transformList, bool fuseColor,
                         bool* hasNormal, bool* hasColor) {
  if (clouds.empty()) {
    RIR_LOG(1) << "FusePointCloudList: pointCloudList is empty";
    return false;
  }
  if (transformList && transformList->size() != clouds.size()) {
    RIR_LOG(1) << "FusePointCloudList: transformList->size() != pointCloudList->size() "
               << transformList->size() << " != " << clouds.size();
    return false;
  }
  for (const IPointCloud* cloud : clouds) {
    if (!cloud) {
      RIR_LOG(1) << "FusePointCloudList: pointCloud is NULL";
      return false;
    }
  }
  *hasNormal = clouds[0]->HasNormal();
  *hasColor = fuseColor && clouds[0]->HasColor();
  for (const IPointCloud* cloud : clouds) {
    // A cloud without normals would add zero normals silently.
    if (*hasNormal && !cloud->HasNormal()) {
      RIR_LOG(1) << "FusePointCloudList: first pointCloud has normal, but pointCloud has no normal";
      return false;
    }
    if (*hasColor && !cloud->HasColor()) {
      RIR_LOG(1) << "FusePointCloudList: fuseColor is true, but pointCloud has no color";
      return false;
    }
  }
  return true;
}

// Points keep their order, so merged indices run through the list order and then the point order.
// Coordinates take the full transform; normals take only its rotation, so translation never shifts
// them.
void AppendPosedPointCloud(PointCloud* merged, const IPointCloud* cloud, const Matrix4x4* matrix,
                           bool hasNormal, bool hasColor) {
  const int n = cloud->GetPointCount();
  for (int i = 0; i < n; ++i) {
    Vector3 coord = cloud->GetPointCoord(i);
    if (matrix) coord = matrix->TransformPoint(coord);
    int id;
    if (hasNormal) {
      Vector3 normal = cloud->GetPointNormal(i);
      if (matrix) normal = matrix->RotateVector(normal);
      // InsertPoint returns the new index, which the colour write below needs.
      id = merged->InsertPoint(coord, normal);
    } else {
      id = merged->InsertPoint(coord);
    }
    if (hasColor) merged->SetPointColor(id, cloud->GetPointColor(i));
  }
}

PointCloud* FusePointCloudList(const std::vector<IPointCloud*>* pointCloudList,
                               const std::vector<Matrix4x4>* transformList,
                               const std::vector<std::vector<double>>* /*weightList*/,
                               const double* density, double /*credibleRatio*/,
                               bool fuseColor) {
  if (!pointCloudList) {
    RIR_LOG(1) << "FusePointCloudList: pointCloudList == NULL";
    return nullptr;
  }
  const std::vector<IPointCloud*>& clouds = *pointCloudList;
  bool hasNormal = false;
  bool hasColor = false;
  if (!CheckPointCloudList(clouds, transformList, fuseColor, &hasNormal, &hasColor)) return nullptr;

  double targetDensity = 0;
  if (density) {
    targetDensity = *density;
  } else {
    // Without a density, the target is estimated from the first cloud alone, with 5 passed to the
    // estimator.
    int result = CalculatePointCloudDensity(clouds[0], nullptr, 5, targetDensity, nullptr);
    if (result != 0) {
      RIR_LOG(1) << "FusePointCloudList: CalculatePointListDensity failed " << result;
      return nullptr;
    }
  }

  long long total = 0;
  for (const IPointCloud* cloud : clouds) total += cloud->GetPointCount();
  PointCloud merged(hasNormal, hasColor, false);
  // The summed count is reserved once, before any point is appended.
  merged.ReservePoint(static_cast<int>(total));
  for (size_t c = 0; c < clouds.size(); ++c) {
    const IPointCloud* cloud = clouds[c];
    // The c-th transform belongs to the c-th cloud; CheckPointCloudList has already matched the
    // lengths.
    const Matrix4x4* matrix = transformList ? &(*transformList)[c] : nullptr;
    AppendPosedPointCloud(&merged, cloud, matrix, hasNormal, hasColor);
  }

  // A target density below REAL_TOL, given or estimated, makes this call fail.
  PointCloud* result = SimplifyPointCloudByDensity(&merged, targetDensity);
  if (!result) {
    RIR_LOG(1) << "FusePointCloudList: SimplifyPointCloudByDensity failed ";
  }
  return result;
}

}  // namespace RIR
