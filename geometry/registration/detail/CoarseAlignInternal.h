#pragma once

// Shared state and steps of marker-free coarse alignment (preparation, triangle search and
// pose verification), used only inside the registration library.

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/Vector.h"
#include "geometry/registration/AlignNoMarkInfo.h"

namespace RIR {

class IPointCloud;

// Spatial hash of the reference working cloud: cells of 4 epsilon, answering distance shells.
class PointHashMap {
 public:
  using Key = TripleCoord<unsigned int>;

  PointHashMap(const IPointCloud* cloud, double cellSize);
  ~PointHashMap();
  PointHashMap(const PointHashMap&) = delete;
  PointHashMap& operator=(const PointHashMap&) = delete;

  // Ids of the points P with | |P - centre| - distance | < tolerance.
  void FindDistanceNeighbors(const IPointCloud* cloud, const Vector3& centre, double distance,
                             double tolerance, std::vector<int>& result) const;

  int bucketCount;
  std::vector<std::multimap<Key, int>*> buckets;
  std::map<Key, Vector3> cellCentres;
  Vector3 minCorner;
  double maxX;
  double cellSize;
  double cellHalfDiagonal;

 private:
  size_t Bucket(const Key& k) const;
};

struct LineIndex {
  int p1, p2;
};
struct TriangleIndex {
  int p1, p2, p3;
};
struct TrianglePairIndex {
  int p1, p2, p3, a, b, c;
};

// A pose seen from the from cloud: its moved box centre and its turned z axis.
struct PoseInfo {
  Vector3 position;
  Vector3 direction;
};

struct AlignPointCloudParmsFree {
  AlignPointCloudParmsFree(AlignNoMarkInfo& ref, AlignNoMarkInfo& from)
      : refInfo(ref), fromInfo(from) {}

  AlignNoMarkInfo& refInfo;
  PointHashMap* pointHashMap = nullptr;
  AlignNoMarkInfo& fromInfo;
  // The options of AlignNoMarkParm as the entry resolved them.
  bool hasNormalInfo = true;
  // From triangles drawn and searched.
  int maxSampleTripleCount = 0;
  double accuracy = 0.0;
  // Distinct poses kept (1: the best only).
  int poseCount = 1;
  std::atomic<int> minMissCount{0};
  int giveUpMissCount = 0;
  Matrix4x4* resultTransform = nullptr;
  std::multimap<int, std::pair<PoseInfo, Matrix4x4>> poseMap;
  Vector3 poseCentre;
  int earlyStopMissCount = 0;
  std::atomic<bool> earlyStop{false};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  double lfshRadius = 0.0;
  std::vector<int> tripleBase;
  std::multimap<double, TrianglePairIndex> triPairMap;
  double overlapDistRatio = 1.0;
  double overlapAngleRatio = 1.0;
  // Sameness of two poses: closer positions than posTol and directions with a dot product
  // above dirTol. Kept per alignment so that concurrent alignments do not share them.
  double posTol = 0.0;
  double dirTol = 1.0;
};

int FindCongruent(AlignPointCloudParmsFree& parms, int a, int b, int c);
void CalculateAlignMissCount(AlignPointCloudParmsFree& parms, int p1, int p2, int p3, int a,
                             int b, int c);

class PrepareAlignFreeMT : public TaskBase {
 public:
  PrepareAlignFreeMT(AlignPointCloudParmsFree* parms, const IPointCloud* ref,
                     const IPointCloud* from, double eps, bool simplify, int limit, int s)
      : mpParms(parms), pointCloudRef(ref), pointCloudFrom(from), epsilon(eps),
        simplifyRef(simplify), uniformLimit(limit), side(s) {}
  int Run() override;

 private:
  int RunRef();
  int RunFrom();
  AlignPointCloudParmsFree* mpParms;
  const IPointCloud* pointCloudRef;
  const IPointCloud* pointCloudFrom;
  double epsilon;
  bool simplifyRef;
  int uniformLimit;
  int side;
};

class SubPrepareAlignFreeMT : public TaskBase {
 public:
  SubPrepareAlignFreeMT(AlignPointCloudParmsFree* parms, int p) : mpParms(parms), part(p) {}
  int Run() override;

 private:
  AlignPointCloudParmsFree* mpParms;
  int part;
};

class FindCongruentMT : public TaskBase {
 public:
  FindCongruentMT(AlignPointCloudParmsFree* parms, int index, int count)
      : mpParms(parms), taskIndex(index), taskCount(count) {}
  int Run() override;

 private:
  AlignPointCloudParmsFree* mpParms;
  int taskIndex;
  int taskCount;
};

class VerifyTriPairMapMT : public TaskBase {
 public:
  VerifyTriPairMapMT(AlignPointCloudParmsFree* parms, int index, int count)
      : mpParms(parms), taskIndex(index), taskCount(count) {}
  int Run() override;

 private:
  AlignPointCloudParmsFree* mpParms;
  int taskIndex;
  int taskCount;
};

}  // namespace RIR
