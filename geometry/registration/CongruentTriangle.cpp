/*
 * Finds candidate rigid alignments between two simplified clouds by matching triangles.
 * PointHashMap sorts reference points into cubic cells and finds the points lying on a spherical
 * shell around a centre. FindCongruent takes one from-cloud triangle and finds reference triangles
 * with the same three edge lengths, ranked by field and normal mismatch. It checks the best one at
 * once and queues the rest in parms.triPairMap. CalculateAlignMissCount turns a triangle pair into
 * a transform, counts from samples that miss the reference, and keeps the best transforms in
 * shared state under parms.mutex. FindCongruentMT and VerifyTriPairMapMT split the triangles and
 * then the queue across tasks, and both stop once any task sets earlyStop.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/registration/detail/CoarseAlignInternal.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

// Cells are cubes of side size. minCorner sits one cell below the smallest coordinate on every
// axis, so each offset divided by size is at least 1 and casts to unsigned without going negative.
// Each point goes into the multimap of its cell's hash bucket. cellCentres keeps one centre per
// occupied cell for the ordered walk in FindDistanceNeighbors.
PointHashMap::PointHashMap(const IPointCloud* cloud, double size)
    : bucketCount(1024), buckets(1024, nullptr), maxX(0.0), cellSize(size),
      cellHalfDiagonal(std::sqrt(3.0) * size / 2.0) {
  const int n = cloud->GetPointCount();
  Vector3 lo(REAL_LARGE, REAL_LARGE, REAL_LARGE);
  maxX = -REAL_LARGE;
  for (int i = 0; i < n; ++i) {
    const Vector3 p = cloud->GetPointCoord(i);
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
    maxX = std::max(maxX, p.x);
  }
  minCorner = lo - Vector3(size, size, size);
  for (int i = 0; i < n; ++i) {
    const Vector3 d = (cloud->GetPointCoord(i) - minCorner) / size;
    const Key key(static_cast<unsigned int>(d.x), static_cast<unsigned int>(d.y),
                  static_cast<unsigned int>(d.z));
    std::multimap<Key, int>*& bucket = buckets[Bucket(key)];
    if (!bucket) bucket = new std::multimap<Key, int>();
    // Hinting at upper_bound keeps points of the same cell in insertion order.
    bucket->emplace_hint(bucket->upper_bound(key), key, i);
    if (cellCentres.find(key) == cellCentres.end()) {
      cellCentres.emplace(key, minCorner + Vector3((key.x + 0.5) * size, (key.y + 0.5) * size,
                                                   (key.z + 0.5) * size));
    }
  }
}

PointHashMap::~PointHashMap() {
  for (std::multimap<Key, int>* b : buckets) delete b;
}

// Different cells can share a bucket, so lookups filter by equal_range on the exact key.
size_t PointHashMap::Bucket(const Key& k) const {
  const uint64_t h = (static_cast<uint64_t>(k.x) * 73856093ULL) ^
                     (static_cast<uint64_t>(k.y) * 19349669ULL) ^
                     (static_cast<uint64_t>(k.z) * 83492791ULL);
  return static_cast<size_t>(h % static_cast<uint64_t>(bucketCount));
}

// Fills result with points whose distance from centre differs from distance by less than
// tolerance. result is cleared first, so one vector can be reused across calls.
void PointHashMap::FindDistanceNeighbors(const IPointCloud* cloud, const Vector3& centre,
                                         double distance, double tolerance,
                                         std::vector<int>& result) const {
  result.clear();
  result.reserve(128);
  // Every point of a cell lies within cellHalfDiagonal of its centre, so a cell whose centre
  // misses the shell by more than margin holds no match; for size 1 and tolerance 0.1, margin is
  // about 0.966.
  const double margin = cellHalfDiagonal + tolerance;
  const double upper = centre.x + distance + margin;
  const double lower = centre.x - distance - margin;
  // Cells whose centre lies left of `lower` fail the shell test anyway: start the upward walk
  // at the first column that can pass it.
  const double firstColumn = std::floor((lower - minCorner.x) / cellSize - 0.5);
  // With minCorner.x 0, cellSize 1 and lower 3.7 this gives floor(3.2) = 3; column 3 has its
  // centre at 3.5, so it is scanned but fails the shell test. The clamp keeps the value inside
  // unsigned range.
  const unsigned int startX =
      firstColumn > 0.0 ? static_cast<unsigned int>(std::min(firstColumn, 4.0e9)) : 0u;
  for (auto it = cellCentres.lower_bound(Key(startX, 0u, 0u)); it != cellCentres.end(); ++it) {
    const Vector3& cc = it->second;
    // This break needs cellCentres to ascend in x first, so that every later cell lies further
    // right.
    if (cc.x > upper) break;
    if (std::fabs((centre - cc).Length() - distance) > margin) continue;
    const std::multimap<Key, int>* bucket = buckets[Bucket(it->first)];
    if (!bucket) continue;
    const auto range = bucket->equal_range(it->first);
    for (auto e = range.first; e != range.second; ++e) {
      if (std::fabs((cloud->GetPointCoord(e->second) - centre).Length() - distance) < tolerance)
        result.push_back(e->second);
    }
  }
}

namespace {

// With oriented normals this is the distance between the two normals; otherwise it is the absolute
// dot product, which ignores their sign.
double NormalRelation(bool hasNormalInfo, const Vector3& u, const Vector3& v) {
  return hasNormalInfo ? (u - v).Length() : std::fabs(u * v);
}

double FieldL1(const double* u, const double* v, int dim) {
  double s = 0.0;
  for (int i = 0; i < dim; ++i) s += std::fabs(u[i] - v[i]);
  return s;
}

// Two poses match when their positions are closer than posTol and their directions have a dot
// product above dirTol.
bool SamePose(const AlignPointCloudParmsFree& parms, const PoseInfo& a, const PoseInfo& b) {
  return (a.position - b.position).Length() < parms.posTol &&
         a.direction * b.direction > parms.dirTol;
}

}  // namespace

// Edge roles are fixed: reference p1 stands for a, p2 for b and r for c. So dAB is matched between
// p1 and p2, dCA between p1 and r, and dBC between p2 and r. Returns 0 unless the field query
// fails.
int FindCongruent(AlignPointCloudParmsFree& parms, int a, int b, int c) {
  const AlignNoMarkInfo& ref = parms.refInfo;
  const AlignNoMarkInfo& from = parms.fromInfo;
  const IPointCloud* refCloud = ref.simplifiedCloud;
  const IPointCloud* fromCloud = from.simplifiedCloud;
  const bool hn = parms.hasNormalInfo;
  const int dim = ref.fieldDim;
  const double tol = ref.distanceTol;

  const Vector3 pa = fromCloud->GetPointCoord(a), pb = fromCloud->GetPointCoord(b),
                pc = fromCloud->GetPointCoord(c);
  const Vector3 na = fromCloud->GetPointNormal(a), nb = fromCloud->GetPointNormal(b),
                nc = fromCloud->GetPointNormal(c);
  const double dAB = (pa - pb).Length(), dBC = (pb - pc).Length(), dCA = (pc - pa).Length();
  const double nAB = NormalRelation(hn, na, nb), nBC = NormalRelation(hn, nb, nc),
               nCA = NormalRelation(hn, nc, na);
  auto refField = [&](int p) { return ref.fieldValues.data() + static_cast<size_t>(p) * dim; };
  auto fromField = [&](int p) {
    return from.fieldValues.data() + static_cast<size_t>(p) * from.fieldDim;
  };
  // Only the field components both clouds have are compared; with none, the field terms are 0 and
  // ranking rests on normals alone.
  const int fieldDim = std::min(dim, from.fieldDim);

  // The seed count grows with accuracy: accuracy 0.5 asks for the 20 reference points nearest to a
  // in field space.
  const int k = static_cast<int>(std::ceil(20.0 * parms.accuracy)) + 10;
  std::vector<int> seeds(k, -1);
  std::vector<double> query(fromField(a), fromField(a) + from.fieldDim);
  int res = ref.nnQueryField.FindKNNSingleThread(query.data(), 1, k, seeds.data(), nullptr);
  if (res != 0) {
    RIR_LOG(1) << "FindCongruent: nnQueryFieldRef FindNearestNeighbors failed";
    RIR_LOG(1) << "FindCongruentTriangleMap failed " << res;
    return res;
  }

  std::multimap<double, LineIndex> lines;
  std::vector<int> shell;
  for (int p1 : seeds) {
    if (p1 < 0) continue;  // fewer reference points than seeds asked for
    const Vector3 P1 = refCloud->GetPointCoord(p1);
    const Vector3 N1 = refCloud->GetPointNormal(p1);
    // The first edge uses a quarter of the tolerance, which narrows the line set that later steps
    // multiply.
    parms.pointHashMap->FindDistanceNeighbors(refCloud, P1, dAB, 0.25 * tol, shell);
    const double l1a = fieldDim > 0 ? FieldL1(refField(p1), fromField(a), fieldDim) : 0.0;
    for (int q : shell) {
      const double l1b = fieldDim > 0 ? FieldL1(refField(q), fromField(b), fieldDim) : 0.0;
      // The line score sums the field mismatch at both ends with how far the reference normal
      // relation differs from the from edge's.
      const double key1 =
          (l1a + l1b) + std::fabs(nAB - NormalRelation(hn, refCloud->GetPointNormal(q), N1));
      // Hinting at upper_bound keeps equal scores in insertion order.
      lines.emplace_hint(lines.upper_bound(key1), key1, LineIndex{p1, q});
    }
  }

  std::multimap<double, TriangleIndex> triangles;
  // Only the best-scored lines are extended; accuracy 0.5 keeps 19.
  const int expand = static_cast<int>(std::ceil(20.0 * parms.accuracy)) + 9;
  int pos = 0;
  for (auto it = lines.begin(); it != lines.end() && pos < expand; ++it, ++pos) {
    const int p1 = it->second.p1, p2 = it->second.p2;
    const Vector3 P1 = refCloud->GetPointCoord(p1), P2 = refCloud->GetPointCoord(p2);
    const Vector3 N1 = refCloud->GetPointNormal(p1), N2 = refCloud->GetPointNormal(p2);
    // The shell around P1 at dCA gives the third-point candidates, and the test below adds the dBC
    // edge from P2. shell is overwritten here because the seed loop no longer needs it.
    parms.pointHashMap->FindDistanceNeighbors(refCloud, P1, dCA, tol, shell);
    for (int r : shell) {
      const Vector3 Pr = refCloud->GetPointCoord(r);
      if (std::fabs((Pr - P2).Length() - dBC) > tol) continue;
      const Vector3 Nr = refCloud->GetPointNormal(r);
      const double key2 =
          (std::fabs(nCA - NormalRelation(hn, Nr, N1)) +
           (it->first + std::fabs(nBC - NormalRelation(hn, Nr, N2)))) +
          (fieldDim > 0 ? FieldL1(refField(r), fromField(c), fieldDim) : 0.0);
      triangles.emplace_hint(triangles.upper_bound(key2), key2, TriangleIndex{p1, p2, r});
    }
  }

  // Accuracy 0.5 keeps 9 triangles: the best is verified now and the other 8 are queued.
  const int candidates = static_cast<int>(std::ceil(12.0 * parms.accuracy)) + 3;
  pos = 0;
  for (auto it = triangles.begin(); it != triangles.end() && pos < candidates; ++it, ++pos) {
    const TriangleIndex& t = it->second;
    if (pos == 0) {
      CalculateAlignMissCount(parms, t.p1, t.p2, t.p3, a, b, c);
    } else {
      // triPairMap is shared by all FindCongruentMT tasks, so inserts take the mutex.
      ScopedLock lock(parms.mutex);
      parms.triPairMap.emplace_hint(parms.triPairMap.upper_bound(it->first), it->first,
                                    TrianglePairIndex{t.p1, t.p2, t.p3, a, b, c});
    }
  }
  return 0;
}

// Works on the simplified clouds and returns silently on any failure, leaving shared state
// unchanged.
void CalculateAlignMissCount(AlignPointCloudParmsFree& parms, int p1, int p2, int p3, int a,
                             int b, int c) {
  const IPointCloud* refCloud = parms.refInfo.simplifiedCloud;
  const IPointCloud* fromCloud = parms.fromInfo.simplifiedCloud;
  const std::vector<Vector3> pointsRef = {refCloud->GetPointCoord(p1),
                                          refCloud->GetPointCoord(p2),
                                          refCloud->GetPointCoord(p3)};
  const std::vector<Vector3> pointsFrom = {fromCloud->GetPointCoord(a),
                                           fromCloud->GetPointCoord(b),
                                           fromCloud->GetPointCoord(c)};
  Matrix4x4 T;
  if (RegistratePointCloud::AlignPointPair(pointsRef, pointsFrom, &T, nullptr) != 0 ||
      T.IsEmpty()) {
    RIR_LOG(1) << "RegistratePointCloud::CalculateAlignMissCount AlignPointPair failed";
    return;
  }
  // The hit radius is overlapDistRatio times the reference distance tolerance, compared squared.
  const double d2Max = (parms.overlapDistRatio * parms.refInfo.distanceTol) *
                       (parms.overlapDistRatio * parms.refInfo.distanceTol);
  const double cosLimit = std::cos(15.0 * ONE_RADIAN * parms.overlapAngleRatio);
  // Read once before the loop; another task may lower it meanwhile, hence the second check under
  // the lock.
  const int limit = parms.minMissCount.load();
  int misses = 0;
  for (int s : parms.fromInfo.sampleIds) {
    const Vector3 q = T.TransformPoint(fromCloud->GetPointCoord(s));
    const double qv[3] = {q.x, q.y, q.z};
    int id = -1;
    double d2 = 0.0;
    if (parms.refInfo.nnQuery.FindKNNSingleThread(qv, 1, 1, &id, &d2) != 0) {
      RIR_LOG(1) << "RegistratePointCloud::CalculateAlignMissCount FindNearestNeighbors failed";
      return;
    }
    bool miss = id < 0 || d2 > d2Max;
    if (!miss) {
      const double dot = refCloud->GetPointNormal(id) * T.RotateVector(fromCloud->GetPointNormal(s));
      // Without normal info the sign of the dot product is ignored, as in NormalRelation.
      miss = (parms.hasNormalInfo ? dot : std::fabs(dot)) < cosLimit;
    }
    // Once misses reach the current bound this pair cannot beat what is kept, so counting stops.
    if (miss && ++misses >= limit) return;
  }

  ScopedLock lock(parms.mutex);
  if (misses >= parms.minMissCount.load()) return;
  // With at most one pose wanted, only the single best transform is stored.
  if (parms.poseCount <= 1) {
    parms.minMissCount = misses;
    *parms.resultTransform = T;
    RIR_LOG(0) << "RegistratePointCloud:: minMiss Count: " << misses;
    return;
  }
  // A pose is where T puts poseCentre and the z axis, so two transforms are compared by one point
  // and one direction.
  const PoseInfo pose{T.TransformPoint(parms.poseCentre), T.RotateVector(Vector3(0, 0, 1))};
  // A similar pose with no more misses blocks the new one; a similar but worse pose is removed so
  // the new one replaces it.
  for (auto it = parms.poseMap.begin(); it != parms.poseMap.end(); ++it) {
    if (!SamePose(parms, it->second.first, pose)) continue;
    if (misses >= it->first) return;
    parms.poseMap.erase(it);
    break;
  }
  // poseMap is ordered by miss count, so its last entry is the worst and is dropped when the map
  // is full.
  if (static_cast<int>(parms.poseMap.size()) >= parms.poseCount) {
    parms.poseMap.erase(std::prev(parms.poseMap.end()));
  }
  parms.poseMap.emplace_hint(parms.poseMap.upper_bound(misses), misses, std::make_pair(pose, T));
  if (static_cast<int>(parms.poseMap.size()) >= parms.poseCount) {
    // Once the map is full, new candidates must beat the worst kept pose. With poseCount 3, a map
    // of {10, 14, 20} and a new unrelated pose with 12, entry 20 is dropped. That gives {10, 12,
    // 14} and a bound of 14.
    parms.minMissCount = parms.poseMap.rbegin()->first;
  }
  RIR_LOG(0) << "RegistratePointCloud:: minMiss Count(M): " << parms.minMissCount.load();
}

int FindCongruentMT::Run() {
  AlignPointCloudParmsFree& parms = *mpParms;
  // tripleBase holds from-cloud triangles as consecutive index triples.
  const int count = static_cast<int>(parms.tripleBase.size()) / 3;
  const int half = count / 2;
  for (int j = 0; j < count; ++j) {
    // The shared flags are checked on every j, including those owned by other tasks, so all tasks
    // stop soon after one sets them.
    if (parms.earlyStop) {
      RIR_LOG(0) << "FindCongruentMT::Run: earlyStop";
      return 0;
    }
    if (parms.failed) {
      RIR_LOG(0) << "FindCongruentMT::Run: failed";
      return -3;
    }
    // Triples are dealt round-robin: with 4 tasks, task 1 takes j = 1, 5, 9 and so on.
    if (j % taskCount != taskIndex) continue;
    // Only task 0 reports progress, mapped into the range 0.2 to 0.85.
    if (taskIndex == 0) ApiProgress::Get()->SetLocalProgress(0.2 + 0.65 * j / (count + 1.0));
    const int res = FindCongruent(parms, parms.tripleBase[3 * j], parms.tripleBase[3 * j + 1],
                                  parms.tripleBase[3 * j + 2]);
    if (res != 0) {
      RIR_LOG(0) << "FindCongruentMT::Run: FindCongruent failed";
      parms.failed = true;
      return res;
    }
    if (parms.minMissCount < parms.earlyStopMissCount) {
      parms.earlyStop = true;
      RIR_LOG(0) << "AlignPointCloud: early stop " << parms.minMissCount.load() << " < "
                 << parms.earlyStopMissCount;
      return 0;
    }
    // After half the triples, a best miss count still above giveUpMissCount ends this task only;
    // the other tasks check it for themselves.
    if (j > half && parms.minMissCount > parms.giveUpMissCount) {
      RIR_LOG(0) << "FindCongruentMT::Run: FindCongruent found no valid pair";
      return 0;
    }
  }
  return 0;
}

// Walks triPairMap without taking the mutex, so no task may still be adding to it.
int VerifyTriPairMapMT::Run() {
  AlignPointCloudParmsFree& parms = *mpParms;
  if (parms.triPairMap.empty()) return 0;
  const size_t size = parms.triPairMap.size();
  // Only the best-scored part is verified: 1000 queued pairs at accuracy 0.5 allow indices up to
  // 270.
  const long long limit =
      static_cast<long long>(static_cast<double>(size) * parms.accuracy * parms.accuracy) + 20;
  long long p = 0;
  // Map order is ascending score, so each task verifies the most promising pairs first.
  for (auto it = parms.triPairMap.begin(); it != parms.triPairMap.end(); ++it, ++p) {
    if (p % taskCount != taskIndex) continue;
    if (p > limit) return 0;
    if (taskIndex == 0)
      ApiProgress::Get()->SetLocalProgress(0.85 + 0.15 * p / (static_cast<double>(size) + 1.0));
    if (parms.earlyStop) {
      RIR_LOG(0) << "VerifyTriPairMapMT::Run: earlyStop";
      return 0;
    }
    if (parms.minMissCount < parms.earlyStopMissCount) {
      parms.earlyStop = true;
      RIR_LOG(0) << "AlignPointCloud: early stop" << parms.minMissCount.load() << " < "
                 << parms.earlyStopMissCount;
      return 0;
    }
    const TrianglePairIndex& t = it->second;
    CalculateAlignMissCount(parms, t.p1, t.p2, t.p3, t.a, t.b, t.c);
  }
  return 0;
}

}  // namespace RIR
