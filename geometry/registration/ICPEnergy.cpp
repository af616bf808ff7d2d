#include "geometry/registration/ICPEnergy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/detail/GlobalRegistrateInternal.h"

namespace RIR {

namespace {

const double kCos10 = std::cos(10.0 * RIR_PI / 180.0);
const double kCos15 = std::cos(15.0 * RIR_PI / 180.0);
const double kCos20 = std::cos(20.0 * RIR_PI / 180.0);
const double kCos30 = std::cos(30.0 * RIR_PI / 180.0);

// Small rigid increment Rz(gamma) Ry(beta) Rx(alpha) with translation t.
Matrix4x4 IncrementTransform(const std::vector<double>& x) {
  return detail::IncrementFromParams(x.data());
}

// Three rows of a point-to-point (or rotation-only) constraint: f + w x f (+ t) = r.
void SetPointRows(GeneralMatrix& a, std::vector<double>& b, int row, const Vector3& f,
                  const Vector3& r, double w, bool withTranslation) {
  a.SetValue(row, 1, w * f.z);
  a.SetValue(row, 2, -w * f.y);
  a.SetValue(row + 1, 0, -w * f.z);
  a.SetValue(row + 1, 2, w * f.x);
  a.SetValue(row + 2, 0, w * f.y);
  a.SetValue(row + 2, 1, -w * f.x);
  if (withTranslation) {
    a.SetValue(row, 3, w);
    a.SetValue(row + 1, 4, w);
    a.SetValue(row + 2, 5, w);
  }
  b[row] = w * (r.x - f.x);
  b[row + 1] = w * (r.y - f.y);
  b[row + 2] = w * (r.z - f.z);
}

// Sample batches up to this size are answered by the ICP call itself; larger sample lists (a
// caller's full cloud) go to the tree in one pooled batch. From kSplitQueryMin samples the
// call's searches are split between the calling thread and workers started once for the whole
// call: an iteration's searches take well under a millisecond, so a pool per iteration would
// cost more than it saves.
constexpr int kSplitQueryMin = 512;

// The nearest reference point of each transformed sample, for every iteration of one call.
// Every query is answered on its own, so the split gives the same lists as one thread.
class NearestSearch {
 public:
  NearestSearch(const NNQuery* query, int count)
      : mQuery(query), mCrew(count < kSplitQueryMin ? 1 : GetThreadCount()) {}

  // Only pairs within maxSqDist are ever used: a sample whose nearest point lies farther
  // gets id -1. Each search starts from the sample's answer of the previous iteration.
  int Run(const std::vector<double>& coords, int count, double maxSqDist, std::vector<int>& ids,
          std::vector<double>& d2) {
    // A bound that rejects everything or nothing is searched without a cut: same pairs.
    mMaxSqDist = maxSqDist >= 0 ? maxSqDist : std::numeric_limits<double>::infinity();
    if (mSeeds.size() != static_cast<size_t>(count)) mSeeds.assign(count, -1);
    const int res = RunParts(coords, count, ids, d2);
    if (res == 0) std::copy(ids.begin(), ids.begin() + count, mSeeds.begin());
    return res;
  }

 private:
  // One contiguous part per crew member (the answers do not depend on where a part starts).
  int RunParts(const std::vector<double>& coords, int count, std::vector<int>& ids,
               std::vector<double>& d2) {
    const int parts = mCrew.GetSize();
    return mCrew.ParallelFor(count, (count + parts - 1) / parts, [&](int begin, int end) {
      return RunRange(coords, begin, end, ids, d2);
    });
  }

  int RunRange(const std::vector<double>& coords, int begin, int end, std::vector<int>& ids,
               std::vector<double>& d2) const {
    if (end <= begin) return 0;
    return mQuery->FindNearestSingleThread(coords.data() + 3 * static_cast<size_t>(begin),
                                           end - begin, mMaxSqDist, mSeeds.data() + begin,
                                           ids.data() + begin, d2.data() + begin);
  }

  const NNQuery* mQuery;
  double mMaxSqDist = 0;
  std::vector<int> mSeeds;
  // Declared last: joined first, while the members its tasks read are alive.
  TaskCrew mCrew;
};

bool TranslationBelow(const std::vector<double>& x, double tol) {
  return std::fabs(x[3]) < tol && std::fabs(x[4]) < tol && std::fabs(x[5]) < tol;
}

// Writes the transformed points as x, y, z triples (the layout the tree queries take).
void TransformInto(const Matrix4x4& m, const std::vector<Vector3>& pts,
                   std::vector<double>& coords) {
  for (size_t i = 0; i < pts.size(); ++i) {
    Vector3 p = m.TransformPoint(pts[i]);
    coords[3 * i] = p.x;
    coords[3 * i + 1] = p.y;
    coords[3 * i + 2] = p.z;
  }
}

// Solves the linearised system for the six increment parameters; false (logged) when the
// solver fails.
bool SolveIncrement(LeastSquareGeneralLDLSolver& solver, GeneralMatrix& a,
                    const std::vector<double>& b, std::vector<double>& x, int itrId) {
  if (solver.Factorize(a) != 0) {
    RIR_LOG(0) << "ICPRegistrate LeastSquareGeneralLDLSolver Factorize failed, itrId=" << itrId;
    return false;
  }
  if (solver.Solve(a, b, &x) != 0) {
    RIR_LOG(0) << "ICPRegistrate LeastSquareGeneralLDLSolver Solve failed, itrId=" << itrId;
    return false;
  }
  return true;
}

// Applies the increment to both transforms, keeping the previous ones for a rollback.
void ApplyIncrement(const std::vector<double>& x, Matrix4x4& rollback,
                    Matrix4x4& workingRollback, Matrix4x4* resultTransform,
                    Matrix4x4& workingTransform) {
  const Matrix4x4 inc = IncrementTransform(x);
  rollback = *resultTransform;
  workingRollback = workingTransform;
  *resultTransform = inc * (*resultTransform);
  workingTransform = inc * workingTransform;
}

struct Pair {
  Vector3 q;  // reference point
  Vector3 p;  // transformed from point
  Vector3 n;  // plane normal (point-to-plane)
  double w;
};

// The cap of the starved-pairing widening, in tolerances, as an int: past half the int range
// a cap is no cap (2 x count + 1 must stay an int), and a cast of a larger double is undefined.
int DeltaCountCap(double maxDistTolCount) {
  constexpr double kLargest = std::numeric_limits<int>::max() / 2;
  if (!(maxDistTolCount > 0)) return 0;
  return static_cast<int>(maxDistTolCount < kLargest ? maxDistTolCount : kLargest);
}

// Per-call constants and the state the tries share.
struct Schedule {
  explicit Schedule(double tol, double maxDistTolCount)
      : tolSquare(tol * tol),
        maxDistSquare((tol * maxDistTolCount) * (tol * maxDistTolCount)),
        earlyStopTol(std::max(REAL_TOL, 1e-10 * tol)),
        convergeTol(1e-5 * tol),
        maxDeltaCount(DeltaCountCap(maxDistTolCount)),
        base(maxDistSquare),
        lastAvgDist(maxDistSquare),
        lastAvgPlane(maxDistSquare) {}
  const double tolSquare;
  const double maxDistSquare;
  const double earlyStopTol;
  const double convergeTol;
  const int maxDeltaCount;
  double base;
  double lastAvgDist;
  // Point-to-plane only: the last mean squared distance along the normals.
  double lastAvgPlane;

  // The pairing bound of one iteration: the base widened by the failed steps so far. Until the
  // iteration's end replaces it, the widened bound is the base of the next iteration.
  double Widen(int deltaCount) {
    base += tolSquare * static_cast<double>(deltaCount) * deltaCount;
    RIR_LOG(0) << "distanceTolSquare: " << base / tolSquare << " deltaCount=" << deltaCount;
    return base;
  }

  // Average squared distance of k correspondences; the next bound's base follows it.
  double Observe(double sumD2, int k, int s, int itrId, int tryId) {
    const double curAvgDist = sumD2 / k;
    RIR_LOG(0) << " lastAvgDist=" << lastAvgDist / tolSquare
               << " curAvgDist=" << curAvgDist / tolSquare << " correspondance count=" << k
               << " / " << s << ", itrId=" << itrId << " / " << tryId;
    base = 4 * curAvgDist > maxDistSquare ? maxDistSquare : std::max(tolSquare, 4 * curAvgDist);
    return curAvgDist;
  }
};

// False for a pair farther apart than the tolerance (squared distance d2) whose direction lies
// more than 30 degrees off the line of the normal n.
bool AlongNormal(const Vector3& p, const Vector3& q, const Vector3& n, double d2,
                 double tolSquare) {
  if (!(d2 > tolSquare)) return true;
  Vector3 dir = p - q;
  dir.Normalise();
  return !(std::fabs(dir * n) < kCos30);
}

// A pair's weight: the caller's for its sample, else how far the normals agree beyond 0.9
// (c: their dot product), or 1 without normals.
double PairWeight(const std::vector<double>* pointWeights, int sample, bool hasNormalInfo,
                  double c) {
  if (pointWeights) return (*pointWeights)[sample];
  return hasNormalInfo ? c - 0.9 : 1.0;
}

// How an iteration ended once its system was built.
enum class IterationEnd {
  kRefused,   // the solver failed: nothing applied
  kTaken,     // the increment was applied; converged: it fell below convergeTol
  kEarlyStop  // the increment was applied and fell below earlyStopTol: the try ends
};

// Solves and applies an iteration's increment, and moves the schedule on: the average distance
// becomes the last and, but at an early stop, the starved-pairing widening halves.
IterationEnd EndIteration(Schedule& sch, LeastSquareGeneralLDLSolver& solver, GeneralMatrix& a,
                          const std::vector<double>& b, std::vector<double>& x, int itrId,
                          double curAvgDist, int& deltaCount, Matrix4x4& rollback,
                          Matrix4x4& workingRollback, Matrix4x4* resultTransform,
                          Matrix4x4& workingTransform, bool& converged) {
  sch.lastAvgDist = curAvgDist;
  if (!SolveIncrement(solver, a, b, x, itrId)) {
    deltaCount /= 2;
    return IterationEnd::kRefused;
  }
  ApplyIncrement(x, rollback, workingRollback, resultTransform, workingTransform);
  if (TranslationBelow(x, sch.earlyStopTol)) {
    converged = true;
    RIR_LOG(0) << "ICPRegistrate early stop itrId=" << itrId;
    return IterationEnd::kEarlyStop;
  }
  converged = TranslationBelow(x, sch.convergeTol);
  deltaCount /= 2;
  return IterationEnd::kTaken;
}

}  // namespace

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
                                   const std::vector<Vector3>* fromMarks, double markWeight) {
  const double tol = distanceTol;
  NNQuery markQuery;
  const bool useMarks = refMarks && fromMarks && !refMarks->empty() && !fromMarks->empty();
  if (useMarks) {
    // A tree over non-finite coordinates answers nothing sensible: count it as a failed build.
    int res = 0;
    for (const Vector3& m : *refMarks)
      if (!std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.z)) res = -2;
    if (res == 0) res = markQuery.Init(*refMarks, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "MinimizeICPEnergybyPoint2Plane: markQuery.Init " << res;
      return -3;
    }
  }
  if (!hasNormalInfo && sampleNormals.size() < samples.size()) return -2;
  if (overlapRatio) *overlapRatio = 0;
  Matrix4x4 rollback = *resultTransform;
  Matrix4x4 workingRollback = workingTransform;
  if (maxTryCount < 1) return 0;

  Schedule sch(tol, maxDistTolCount);
  const int s = static_cast<int>(samples.size());
  const double markBound = (markWeight * tol) * (markWeight * tol);
  const bool useDirs = refDirs && fromDirs;

  // Buffers of the call.
  std::vector<Vector3> fromPts(s), fromNormals(hasNormalInfo ? s : 0);
  for (int i = 0; i < s; ++i) {
    fromPts[i] = pointCloudFrom->GetPointCoord(samples[i]);
    if (hasNormalInfo) fromNormals[i] = pointCloudFrom->GetPointNormal(samples[i]);
  }
  std::vector<double> coords(3 * static_cast<size_t>(s));
  std::vector<int> ids(s);
  std::vector<double> d2(s);
  NearestSearch nearest(refQuery, s);
  std::vector<Pair> pairs;
  pairs.reserve(s);
  const int markCount = useMarks ? static_cast<int>(fromMarks->size()) : 0;
  std::vector<double> markCoords(3 * static_cast<size_t>(markCount));
  std::vector<int> markIds(markCount);
  std::vector<double> markD2(markCount);
  NearestSearch markNearest(&markQuery, markCount);
  std::vector<std::pair<Vector3, Vector3>> markPairs;  // (reference, transformed from)
  std::vector<std::pair<Vector3, Vector3>> dirPairs;   // (reference, unrotated from)
  std::vector<Vector3> rotatedDirs;
  GeneralMatrix a;
  std::vector<double> b, x;
  LeastSquareGeneralLDLSolver solver;

  bool stop = false;
  double correspondRatio = 0;
  for (int tryId = 0; tryId < maxTryCount; ++tryId) {
    ApiProgress::Get()->SetLocalProgress(tryId / (maxTryCount + 0.1) * 0.4 + 0.6);
    RIR_LOG(0) << "-------------------------------------- ICPRegistrate try id = " << tryId
               << " --------------------------------------";
    if (stop) {
      RIR_LOG(0) << "ICPRegistrate: stop try";
      break;
    }
    int maxItr = 15;
    int itrId = 0, deltaCount = 0, energyMinizeCount = 0, failCount = 0;
    for (; itrId < maxItr && failCount < 5; ++itrId) {
      if (2 * itrId > maxItr && energyMinizeCount < 2) break;
      const double t0 = IsLogLevelWritten(0) ? Profiler::GetTime() : 0.0;
      const double distanceTolSquare = sch.Widen(deltaCount);
      const double normalThreshold = itrId < maxItr / 2 ? kCos15 : kCos10;

      TransformInto(workingTransform, fromPts, coords);
      const double t1 = IsLogLevelWritten(0) ? Profiler::GetTime() : 0.0;
      if (nearest.Run(coords, s, distanceTolSquare, ids, d2) != 0) {
        RIR_LOG(0) << "ICPRegistrate NNQuery::FindNearestNeighbors failed, itrId=" << itrId;
        ++failCount;
        continue;
      }
      const double t2 = IsLogLevelWritten(0) ? Profiler::GetTime() : 0.0;

      pairs.clear();
      double sumD2 = 0, sumAlong2 = 0;
      for (int i = 0; i < s; ++i) {
        if (ids[i] < 0 || d2[i] > distanceTolSquare) continue;
        const Vector3 p(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]);
        const Vector3 q = pointCloudRef->GetPointCoord(ids[i]);
        Vector3 nf;
        double c = 0;
        if (hasNormalInfo) {
          nf = workingTransform.RotateVector(fromNormals[i]);
          c = pointCloudRef->GetPointNormal(ids[i]) * nf;
          if (c < normalThreshold) continue;
        } else {
          nf = workingTransform.RotateVector(sampleNormals[i]);
        }
        if (!AlongNormal(p, q, nf, d2[i], sch.tolSquare)) continue;
        pairs.push_back(Pair{q, p, nf, PairWeight(pointWeights, samples[i], hasNormalInfo, c)});
        sumD2 += d2[i];
        const double along = (q - p) * nf;
        sumAlong2 += along * along;
      }
      const int k = static_cast<int>(pairs.size());
      if (100 * static_cast<long long>(k) < 2 * static_cast<long long>(s)) {
        RIR_LOG(0) << "ICPRegistrate correspondCount size is small: " << k << " continue";
        deltaCount = std::min(2 * deltaCount + 1, sch.maxDeltaCount);
        if (maxItr < 20) ++maxItr;
        ++failCount;
        continue;
      }
      correspondRatio = static_cast<double>(k) / s;
      if (overlapRatio) *overlapRatio = correspondRatio;

      markPairs.clear();
      if (useMarks) {
        TransformInto(workingTransform, *fromMarks, markCoords);
        if (markNearest.Run(markCoords, markCount, markBound, markIds, markD2) != 0) {
          RIR_LOG(0) << "ICPRegistrate NNQuery::FindNearestNeighbors failed, itrId=" << itrId;
          failCount = 0;
          deltaCount /= 2;
          continue;
        }
        for (int m = 0; m < markCount; ++m) {
          if (markIds[m] < 0 || markD2[m] > markBound) continue;
          markPairs.emplace_back((*refMarks)[markIds[m]],
                                 Vector3(markCoords[3 * m], markCoords[3 * m + 1],
                                         markCoords[3 * m + 2]));
        }
      }

      const double curAvgDist = sch.Observe(sumD2, k, s, itrId, tryId);
      // A step diverged when the distances along the normals (the energy minimised) grew as
      // well as the nearest-point distances: these alone also grow when a surface that slides
      // along itself (a plane, a near-round object turning about its axis) moves to its true
      // place from a start whose samples sat on the reference's own.
      const double curAvgAlong = sumAlong2 / k;
      auto grew = [&](double cur, double last) {
        return cur > 2 * last || (cur > 1.01 * last && tryId != 0 && last < sch.tolSquare);
      };

      if (grew(curAvgDist, sch.lastAvgDist) && grew(curAvgAlong, sch.lastAvgPlane)) {
        // Undo the last increment on both transforms, so that later increments, computed
        // from the working pose, compose onto the matching result.
        *resultTransform = rollback;
        workingTransform = workingRollback;
        if (correspondRatio > 0.33) {
          stop = true;
        } else {
          sch.base = sch.maxDistSquare;
          sch.lastAvgDist = sch.maxDistSquare;
          sch.lastAvgPlane = sch.maxDistSquare;
        }
        RIR_LOG(0) << " curAvgDist > lastAvgDist, correspondRatio=" << correspondRatio
                   << " distRatio=" << curAvgDist / sch.lastAvgDist
                   << " alongRatio=" << curAvgAlong / sch.lastAvgPlane;
        break;
      }

      dirPairs.clear();
      if (useDirs) {
        RIR_LOG(0) << "--------------------------- dir " << itrId << " / " << tryId;
        rotatedDirs.resize(fromDirs->size());
        for (size_t j = 0; j < fromDirs->size(); ++j)
          rotatedDirs[j] = workingTransform.RotateVector((*fromDirs)[j]);
        for (const Vector3& r : *refDirs) {
          int best = -1;
          double bestDot = -REAL_LARGE;
          for (size_t j = 0; j < rotatedDirs.size(); ++j) {
            double dot = rotatedDirs[j] * r;
            if (dot > bestDot) {
              bestDot = dot;
              best = static_cast<int>(j);
            }
          }
          if (best >= 0 && bestDot > kCos20) {
            dirPairs.emplace_back(r, (*fromDirs)[best]);
            RIR_LOG(0) << "dir angle " << std::acos(std::min(1.0, bestDot)) * 180.0 / RIR_PI;
          }
        }
      }

      const int extra = 3 * static_cast<int>(dirPairs.size() + markPairs.size());
      const int rows = k + extra;
      a.Reset(rows, 6);
      b.assign(rows, 0.0);
      double sumW = 0;
      for (int i = 0; i < k; ++i) {
        const Pair& pr = pairs[i];
        const Vector3 pn = pr.p.CrossProduct(pr.n);
        a.SetValue(i, 0, pr.w * pn.x);
        a.SetValue(i, 1, pr.w * pn.y);
        a.SetValue(i, 2, pr.w * pn.z);
        a.SetValue(i, 3, pr.w * pr.n.x);
        a.SetValue(i, 4, pr.w * pr.n.y);
        a.SetValue(i, 5, pr.w * pr.n.z);
        b[i] = pr.w * ((pr.q - pr.p) * pr.n);
        sumW += pr.w;
      }
      int row = k;
      if (!dirPairs.empty()) {
        const double w = k * tol / static_cast<double>(dirPairs.size());
        for (const auto& dp : dirPairs) {
          SetPointRows(a, b, row, workingTransform.RotateVector(dp.second), dp.first, w, false);
          row += 3;
        }
      }
      if (!markPairs.empty()) {
        const double w = 0.01 * sumW / (markPairs.size() + REAL_TOL);
        RIR_LOG(0) << " markWeight=" << sumW / (k + REAL_TOL) << " - " << w;
        for (const auto& mp : markPairs) {
          SetPointRows(a, b, row, mp.second, mp.first, w, true);
          row += 3;
        }
      }
      const double t3 = IsLogLevelWritten(0) ? Profiler::GetTime() : 0.0;

      sch.lastAvgPlane = curAvgAlong;
      const IterationEnd end =
          EndIteration(sch, solver, a, b, x, itrId, curAvgDist, deltaCount, rollback,
                       workingRollback, resultTransform, workingTransform, stop);
      if (end == IterationEnd::kEarlyStop) break;
      failCount = 0;
      if (end == IterationEnd::kRefused) continue;
      ++energyMinizeCount;
      if (IsLogLevelWritten(0)) {
        const double t4 = Profiler::GetTime();
        const double total = t4 - t0 > 0 ? t4 - t0 : 1.0;
        RIR_LOG(0) << "ICP itr time=" << t4 - t0 << " scale " << (t1 - t0) / total << " "
                   << (t2 - t1) / total << " " << (t3 - t2) / total << " " << (t4 - t3) / total;
      }
    }
    if (10 * energyMinizeCount < 3 * maxItr) {
      RIR_LOG(0) << "MinimizeICPEnergybyPoint2Plane energyMinizeCount == 0, break";
      break;
    }
    if (correspondRatio < 0.01) break;
  }
  return 0;
}

int MinimizeICPEnergybyPoint2Point(const IPointCloud* pointCloudRef,
                                   const IPointCloud* pointCloudFrom,
                                   const std::vector<int>& samples,
                                   const std::vector<double>* pointWeights, double distanceTol,
                                   double maxDistTolCount, int maxTryCount, bool hasNormalInfo,
                                   NNQuery* refQuery, int attrDim, int** fromAttrs,
                                   int maxAttrTryCount, Matrix4x4& workingTransform,
                                   Matrix4x4* resultTransform, double* overlapRatio) {
  if (overlapRatio) *overlapRatio = 0;
  Matrix4x4 rollback = *resultTransform;
  Matrix4x4 workingRollback = workingTransform;
  const bool hasAttr = attrDim > 0;
  const int totalTries = maxTryCount + (hasAttr ? maxAttrTryCount : 0);
  if (totalTries < 1) return 0;

  const double tol = distanceTol;
  Schedule sch(tol, maxDistTolCount);
  const int s = static_cast<int>(samples.size());

  std::vector<Vector3> fromPts(s), fromNormals(hasNormalInfo ? s : 0);
  for (int i = 0; i < s; ++i) {
    fromPts[i] = pointCloudFrom->GetPointCoord(samples[i]);
    if (hasNormalInfo) fromNormals[i] = pointCloudFrom->GetPointNormal(samples[i]);
  }
  std::vector<int> sampleAttrs;
  if (hasAttr && maxAttrTryCount > 0) {
    sampleAttrs.resize(static_cast<size_t>(s) * attrDim);
    for (int i = 0; i < s; ++i)
      for (int w = 0; w < attrDim; ++w)
        sampleAttrs[static_cast<size_t>(i) * attrDim + w] = fromAttrs[samples[i]][w];
  }
  std::vector<double> coords(3 * static_cast<size_t>(s));
  std::vector<int> ids(s), attrDists(s);
  std::vector<double> d2(s);
  NearestSearch nearest(refQuery, s);
  std::vector<Pair> pairs;
  pairs.reserve(s);
  GeneralMatrix a;
  std::vector<double> b, x;
  LeastSquareGeneralLDLSolver solver;

  int attrTries = hasAttr ? maxAttrTryCount : 0;
  int plainTries = maxTryCount;
  double attrDistTol = -1;
  double correspondRatio = 0;
  double knnTime = 0;
  int maxItr = 15;
  for (int tryId = 0; tryId < totalTries; ++tryId) {
    ApiProgress::Get()->SetLocalProgress(tryId / (totalTries + 0.1) * 0.4 + 0.6);
    RIR_LOG(0) << "-------------------------------------- ICPRegistrate try id = " << tryId
               << " --------------------------------------";
    if (attrTries == 0 && plainTries == 0) {
      RIR_LOG(0) << "ICPRegistrate: stop try";
      break;
    }
    const bool useAttr = hasAttr && attrTries > 0 && !sampleAttrs.empty();
    bool converged = false;
    int deltaCount = 0, energyMinizeCount = 0;
    for (int itrId = 0; itrId < maxItr; ++itrId) {
      const double distanceTolSquare = sch.Widen(deltaCount);
      const double normalThreshold = itrId < maxItr / 2 ? kCos15 : kCos10;
      TransformInto(workingTransform, fromPts, coords);
      const double tq = gLogStat ? Profiler::GetTime() : 0.0;
      int qres;
      if (useAttr) {
        qres = refQuery->FindRadius1NNAttr(coords.data(), s, sampleAttrs.data(),
                                           distanceTolSquare, ids.data(), d2.data(),
                                           attrDists.data());
      } else {
        qres = nearest.Run(coords, s, distanceTolSquare, ids, d2);
      }
      if (gLogStat) knnTime += Profiler::GetTime() - tq;
      if (qres != 0) {
        RIR_LOG(0) << "ICPRegistrate NNQuery::FindNearestNeighbors failed, itrId=" << itrId;
        continue;
      }
      if (useAttr && attrDistTol < 0) {
        double sum = 0;
        int found = 0;
        for (int i = 0; i < s; ++i) {
          if (ids[i] < 0) continue;
          sum += attrDists[i];
          ++found;
        }
        if (found > 0) attrDistTol = 1.5 * sum / found;
      }

      pairs.clear();
      double sumD2 = 0;
      int attrIgnoreCount = 0;
      for (int i = 0; i < s; ++i) {
        if (ids[i] < 0) continue;
        if (d2[i] > distanceTolSquare) continue;
        if (useAttr && attrDists[i] > attrDistTol) {
          ++attrIgnoreCount;
          continue;
        }
        const Vector3 p(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]);
        const Vector3 q = pointCloudRef->GetPointCoord(ids[i]);
        double c = 0;
        if (hasNormalInfo) {
          const Vector3 nf = workingTransform.RotateVector(fromNormals[i]);
          c = pointCloudRef->GetPointNormal(ids[i]) * nf;
          if (c < normalThreshold) continue;
          if (!AlongNormal(p, q, nf, d2[i], sch.tolSquare)) continue;
        }
        pairs.push_back(Pair{q, p, Vector3(), PairWeight(pointWeights, samples[i], hasNormalInfo, c)});
        sumD2 += d2[i];
      }
      RIR_LOG(0) << "attrIgnoreCount=" << attrIgnoreCount << " attrDistTol=" << attrDistTol;
      const int k = static_cast<int>(pairs.size());
      if (100 * static_cast<long long>(k) < 2 * static_cast<long long>(s)) {
        RIR_LOG(0) << "ICPRegistrate correspondCount size is small: " << k << " continue";
        deltaCount = std::min(2 * deltaCount + 1, sch.maxDeltaCount);
        if (maxItr < 20) ++maxItr;
        continue;
      }
      correspondRatio = static_cast<double>(k) / s;
      if (overlapRatio) *overlapRatio = correspondRatio;

      const double curAvgDist = sch.Observe(sumD2, k, s, itrId, tryId);
      if (curAvgDist > 1.01 * sch.lastAvgDist && tryId != 0 && sch.lastAvgDist < sch.tolSquare) {
        RIR_LOG(0) << " curAvgDist > lastAvgDist ";
        if (correspondRatio > 0.33) {
          converged = true;
          *resultTransform = rollback;
          workingTransform = workingRollback;
        } else {
          rollback = *resultTransform;
          workingRollback = workingTransform;
          sch.base = sch.maxDistSquare;
          sch.lastAvgDist = sch.maxDistSquare;
        }
        break;
      }

      a.Reset(3 * k, 6);
      b.assign(3 * static_cast<size_t>(k), 0.0);
      for (int i = 0; i < k; ++i) SetPointRows(a, b, 3 * i, pairs[i].p, pairs[i].q, pairs[i].w, true);
      const IterationEnd end =
          EndIteration(sch, solver, a, b, x, itrId, curAvgDist, deltaCount, rollback,
                       workingRollback, resultTransform, workingTransform, converged);
      if (end == IterationEnd::kEarlyStop) break;
      if (end == IterationEnd::kTaken) ++energyMinizeCount;
    }
    if (gLogStat) {
      RIR_LOG(1) << " KNN time = " << knnTime << " / tryid=" << tryId;
    }
    if (energyMinizeCount == 0) {
      RIR_LOG(0) << "MinimizeICPEnergybyPoint2Point energyMinizeCount == 0, break";
      break;
    }
    if (converged) {
      if (attrTries > 0)
        attrTries = 0;
      else
        plainTries = 0;
    } else {
      if (attrTries > 0)
        --attrTries;
      else
        --plainTries;
    }
  }
  if (gLogStat) {
    RIR_LOG(1) << " KNN time = " << knnTime << " total ";
  }
  return 0;
}

}  // namespace RIR
