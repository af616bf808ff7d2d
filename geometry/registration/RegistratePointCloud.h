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

  struct ICPParm {
    // Pair distance tolerance in scene units; negative: estimated from the reference cloud.
    double distanceTol = -1.0;
    // Most tries (each up to 15-20 iterations); at least 1.
    int maxTryCount = 10;
    // Farthest pair distance, in tolerances; at least 1e-15.
    double maxDistTolCount = 5.0;
    // Both clouds carry usable normals (sampling, pair tests, weights).
    bool hasNormalInfo = true;
    RegistrateEnergy regEnergy = REGISTRATE_ENERGY_POINT2PLANE;
    // From-cloud point ids to use as samples; null: chosen by the operation.
    const std::vector<int>* fromSampleIndex = nullptr;
    // Per from-cloud point id, the weight of its pairs; null: built-in weights.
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
    int fixId = 0;
    int maxTryCount = 1;
    int maxIterationCount = 10;
    // Negative: estimated per cloud, the mean is used.
    double distanceTol = -1.0;
    double maxDistTolCount = 10.0;
    bool hasNormalInfo = true;
    RegistrateEnergy regEnergy = REGISTRATE_ENERGY_POINT2PLANE;
    // Optional per-point confidence, one list per cloud.
    const std::vector<std::vector<double>>* cloudValueList = nullptr;
    // In [0, 1]: how strongly the graph of matched pairs is thinned once.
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

  // Marker-free coarse alignment: effort, acceptance and early-stop scores, normal handling,
  // reference simplification and the verification tolerances.
  struct AlignNoMarkParm {
    double accuracy = 0.0;
    double overlapRatioMin = 0.05;
    double overlapRatioOK = 0.66;
    bool hasNormalInfo = true;
    bool simplifyRef = true;
    double overlapDistRatio = 1.0;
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
