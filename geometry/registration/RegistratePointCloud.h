#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloudInfo;
class BglAbort;
class AlignNoMarkInfo;

// Static registration operations. Pairwise results (ICP, point-pair fit) are corrections:
// the registered pose of the from cloud is result x initial transform.
class RegistratePointCloud {
 public:
  RegistratePointCloud() {}
  ~RegistratePointCloud() {}

  enum RegistrateEnergy : int32_t {
    REGISTRATE_ENERGY_POINT2POINT = 0,
    REGISTRATE_ENERGY_POINT2PLANE = 1
  };

  // Options of the pairwise ICP; a null record means a default-constructed one. Lengths are in
  // the clouds' own units.
  struct ICPParm {
    // Pairing tolerance; negative: estimated from the reference cloud's point spacing; values
    // below 1e-15 (zero included) count as 1e-15.
    double distanceTol = -1.0;
    // Tries of the minimisation (each pairs anew and iterates); below 1 (with the attribute
    // tries of the variants that have them): -2.
    int maxTryCount = 10;
    // Farthest pair accepted, in tolerances; below 1e-15 (zero or negative) or NaN: -2.
    double maxDistTolCount = 5.0;
    // Both clouds carry usable normals (sampling, pair tests, weights); false: the samples'
    // normals are estimated.
    bool hasNormalInfo = true;
    // Energy of the least-squares step; any other value: -2.
    RegistrateEnergy regEnergy = REGISTRATE_ENERGY_POINT2PLANE;
    // From-cloud point indices used as samples (valid, non-empty; unchecked); null: chosen
    // by the operation.
    const std::vector<int>* fromSampleIndex = nullptr;
    // Weight of the pairs of each from-cloud point (one per point index sampled); null: the
    // built-in weights.
    const std::vector<double>* pointWeights = nullptr;
  };

  // Refines the from cloud's pose by ICP. resultTransform receives the correction (the pose
  // is result x initTransform). -2 for invalid input, among it an initTransform holding a NaN
  // or infinite value; a failed step's code otherwise. Points with a NaN or infinite
  // coordinate, or with a non-finite or zero normal where normals are used, are left out of
  // both clouds (one line counts them); such a cloud is registered through a copy of its
  // other points, so the caller's cache of it is left unused.
  //
  // 0 means the iterations ran, not that they found a pose: judge the result by
  // overlapRatio, which receives accepted pairs / samples of the last iteration that paired
  // at least 2 % of the samples. An overlapRatio of 0 means nothing was done: no iteration
  // found enough pairs within maxDistTolCount tolerances (a start too far off, or a
  // tolerance below the point spacing), and resultTransform is the identity.
  //
  // The tries end early only when an increment moves by less than 1e-5 tolerances, when the
  // pairs' mean distance grows, or when a try counts too few updates. Noisy data whose pose
  // jitters by more than that runs every one of maxTryCount tries, each up to 15 to 20
  // iterations; a caller that needs a bound on time lowers maxTryCount.
  static int ICPRegistrate(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                           const IPointCloud* pointCloudFrom, PointCloudInfo* fromInfo,
                           Matrix4x4* resultTransform, const Matrix4x4* initTransform,
                           const ICPParm* parm, double* overlapRatio);

  // Point-to-plane ICP with a marker term; markWeight x tolerance bounds a mark pair.
  static int ICPRegistrateWithMarks(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                                    const IPointCloud* pointCloudFrom, PointCloudInfo* fromInfo,
                                    Matrix4x4* resultTransform, const Matrix4x4* initTransform,
                                    const ICPParm* parm, double* overlapRatio,
                                    const std::vector<Vector3>& refMarks,
                                    const std::vector<Vector3>& fromMarks, double markWeight);

  // Closed-form rigid transform carrying pointsFrom[i] onto pointsRef[i] (not least squares:
  // from three pairs on, the first two points fix the rotation about the centroids).
  static int AlignPointPair(const std::vector<Vector3>& pointsRef,
                            const std::vector<Vector3>& pointsFrom, Matrix4x4* resultTransform,
                            const Matrix4x4* initTransform);

  // Share of the listed from points that land within the threshold of a reference point with
  // an agreeing normal. refDensity null: the reference point spacing is the threshold.
  static int ComputeOverlapRatio(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                                 const double* refDensity, const IPointCloud* pointCloudFrom,
                                 const std::vector<int>& fromSampleIndex,
                                 const Matrix4x4* transform, double maxNormalAngle,
                                 double& overlapRatio);

  // Pose of the from cloud from congruent marker triangles; clouds optional.
  static int AlignPointCloudByMark(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                                   const double* refDensity, const std::vector<Vector3>& marksRef,
                                   const IPointCloud* pointCloudFrom,
                                   const std::vector<int>* fromSampleIndex,
                                   const std::vector<Vector3>& marksFrom, double markDistTol,
                                   double minOverlapRatio, double maxNormalAngle, bool fastOnly,
                                   Matrix4x4* resultTransform, double* overlapRatio,
                                   double* markScore);

  // Multi-view rigid registration: one pose per cloud into a common frame in which cloud
  // fixId keeps its initial pose.
  struct GlobalRegistrateParm {
    // Index of the cloud that keeps its initial pose; outside [0, cloud count): -2.
    int fixId = 0;
    // Relaxation tries (each pairs anew); below 1: -2.
    int maxTryCount = 1;
    // Iterations per try; below 1: -2.
    int maxIterationCount = 10;
    // Pairing tolerance in the clouds' units; negative: estimated per cloud, the mean is used;
    // zero or positive: used as given.
    double distanceTol = -1.0;
    // Pair search radius of the relaxation, in tolerances; below 1e-15 (zero or negative): -2.
    double maxDistTolCount = 10.0;
    // The clouds carry normals; false: the samples' normals are estimated.
    bool hasNormalInfo = true;
    // Energy of the relaxation (0 point-to-point, 1 point-to-plane).
    RegistrateEnergy regEnergy = REGISTRATE_ENERGY_POINT2PLANE;
    // Per-point confidence, one list per cloud and one value per point: a pair weighs the
    // smaller of its two values; null: every pair weighs alike.
    const std::vector<std::vector<double>>* cloudValueList = nullptr;
    // Thinning of the graph of matched cloud pairs, in [0, 1]: 0 keeps every pair; larger
    // values keep about the (1 - regSpeed) share of each cloud's nearest partners (at least
    // 3); outside [0, 1]: -2.
    double regSpeed = 0.0;
  };

  // 0; -2 invalid input; -3 preparation or thread failure; -9 aborted; else the relaxation's
  // code. infoList (one cache per cloud, kept after the call), initTransformList, parm and
  // abort may be null.
  static int GlobalRegistrate(const std::vector<IPointCloud*>* pointCloudList,
                              std::vector<PointCloudInfo*>* infoList,
                              std::vector<Matrix4x4>* resultTransformList,
                              const std::vector<Matrix4x4>* initTransformList,
                              const GlobalRegistrateParm* parm, BglAbort* abort);

  // Marker-free coarse alignment. Scores are shares of the from cloud's samples that land on
  // the reference (0 to 1); epsilon is the working clouds' spacing, in the clouds' units.
  struct AlignNoMarkParm {
    // Effort in [0, 1]: triangles drawn, fineness of the working clouds, candidates tried;
    // outside [0, 1]: -2.
    double accuracy = 0.0;
    // Smallest score a pose is kept with; zero or negative: every verified pose qualifies.
    double overlapRatioMin = 0.05;
    // Score above which the search stops early (for references of up to 9999 points only a
    // pose without misses stops it); 1 or more: never early.
    double overlapRatioOK = 0.66;
    // Normals are consistently oriented (signed comparisons and descriptors, geometry-aware
    // sampling); false: absolute comparisons and uniform sampling.
    bool hasNormalInfo = true;
    // The reference works on a voxel-fused copy, epsilon from its box; false: on the cloud as
    // it is, epsilon from its point spacing.
    bool simplifyRef = true;
    // Factor of the verification's inlier distance 2 epsilon; zero: only coincident points
    // count; the sign is ignored (the distance is squared).
    double overlapDistRatio = 1.0;
    // Factor of the verification's inlier normal angle of 15 degrees; zero: only parallel
    // normals count; the sign is ignored.
    double overlapAngleRatio = 1.0;
  };

  // Pose of the from cloud in the reference frame without markers or initial guess; both
  // clouds need normals. score: the overlap ratio under the pose. The caches (optional, two
  // distinct objects) keep each cloud's preparation for later calls with the same cloud.
  // 0 also when no pose was accepted (identity); -2 invalid input; -3 a failed step.
  static int AlignPointCloud(const IPointCloud* pointCloudRef, AlignNoMarkInfo* refInfo,
                             const IPointCloud* pointCloudFrom, AlignNoMarkInfo* fromInfo,
                             Matrix4x4* resultTransform, double* score,
                             const AlignNoMarkParm* parm);

  // Largest marker list either side of AlignPointCloudByMark accepts: the triangle tables grow
  // with the cube of the count.
  static constexpr int kMaxMarkCount = 200;
};

// ICP variants no part of the system calls; kept for the library's completeness.
class RegistratePointCloudAdvanced {
 public:
  // Up to poseCount distinct marker-free poses with their scores, best first.
  static int AlignMultiPose(const IPointCloud* pointCloudRef, const IPointCloud* pointCloudFrom,
                            std::vector<std::pair<double, Matrix4x4>>* resultTransforms,
                            int poseCount, const RegistratePointCloud::AlignNoMarkParm* parm);

  static int ICPRegistrateWithAttr(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                                   const IPointCloud* pointCloudFrom, PointCloudInfo* fromInfo,
                                   Matrix4x4* resultTransform, const Matrix4x4* initTransform,
                                   const RegistratePointCloud::ICPParm* parm,
                                   double* overlapRatio, int attrDim, int** refAttrs,
                                   int** fromAttrs, int maxAttrTryCount);
  static int ICPRegistrateWithDirs(const IPointCloud* pointCloudRef, PointCloudInfo* refInfo,
                                   const IPointCloud* pointCloudFrom, PointCloudInfo* fromInfo,
                                   Matrix4x4* resultTransform, const Matrix4x4* initTransform,
                                   const RegistratePointCloud::ICPParm* parm,
                                   double* overlapRatio, const std::vector<Vector3>& refDirs,
                                   const std::vector<Vector3>& fromDirs);

  // Global registration with marker points (one list per cloud, own coordinates); markers
  // pair within markWeight x distanceTol.
  static int GlobalRegistrateWithMarks(const std::vector<IPointCloud*>* pointCloudList,
                                       std::vector<PointCloudInfo*>* infoList,
                                       std::vector<Matrix4x4>* resultTransformList,
                                       const std::vector<Matrix4x4>* initTransformList,
                                       const RegistratePointCloud::GlobalRegistrateParm* parm,
                                       const std::vector<std::vector<Vector3>>& markList,
                                       double markWeight, BglAbort* abort);
  static int GlobalRegistrateWithFeature(const std::vector<IPointCloud*>* pointCloudList,
                                         std::vector<PointCloudInfo*>* infoList,
                                         std::vector<Matrix4x4>* resultTransformList,
                                         const std::vector<Matrix4x4>* initTransformList,
                                         const RegistratePointCloud::GlobalRegistrateParm* parm,
                                         const std::vector<std::vector<int>>& featureIndexList);
  static int GlobalRegistrateWithAttr(const std::vector<IPointCloud*>* pointCloudList,
                                      std::vector<PointCloudInfo*>* infoList,
                                      std::vector<Matrix4x4>* resultTransformList,
                                      const std::vector<Matrix4x4>* initTransformList,
                                      const RegistratePointCloud::GlobalRegistrateParm* parm,
                                      int attrDim, const std::vector<int**>* attrList,
                                      int maxAttrTryCount);
  static int GlobalRegistrateWithDirs(const std::vector<IPointCloud*>* pointCloudList,
                                      std::vector<PointCloudInfo*>* infoList,
                                      std::vector<Matrix4x4>* resultTransformList,
                                      const std::vector<Matrix4x4>* initTransformList,
                                      const RegistratePointCloud::GlobalRegistrateParm* parm,
                                      const std::vector<std::vector<Vector3>>& dirList);
  static int GlobalRegistrateWithFeatureAndDirs(
      const std::vector<IPointCloud*>* pointCloudList, std::vector<PointCloudInfo*>* infoList,
      std::vector<Matrix4x4>* resultTransformList,
      const std::vector<Matrix4x4>* initTransformList,
      const RegistratePointCloud::GlobalRegistrateParm* parm,
      const std::vector<std::vector<int>>& featureIndexList,
      const std::vector<std::vector<Vector3>>& dirList);
};

}  // namespace RIR
