/*
 * Smooths, scores and filters unordered point clouds through their k-nearest-neighbour lists.
 * SmoothGeometry builds a neighbour cache in a PointCloudInfo, then runs each pass as strided
 * PlaneProjectMT tasks on a thread pool. The tasks read the cloud and the cache, write into one
 * shared output array, and report failures through a status guarded by a mutex; the array is
 * copied back after all tasks finish. CalculateIsolation grows regions whose normals agree and
 * whose points are mutual neighbours, and DetectOverlap flags points lying just below a surface
 * that faces the same way. SmoothPointCloudGeometry alternates normal updates with weighted
 * single-pass smoothing. SmoothGeometry, CalculateIsolation and DetectOverlap first offer their
 * input to a one-shot dump.
 */
#include "geometry/cloud/ConsolidatePointCloud.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/EigenSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

namespace RIR {

namespace {

void SetProgress(double x) { ApiProgress::Get()->SetLocalProgress(x); }

// Creates a new file for writing: never follows a link and never replaces an existing file.
FILE* CreateDumpFile(const std::string& path) {
  // O_CREAT with O_EXCL fails with EEXIST when the path exists, and O_NOFOLLOW makes open fail
  // when the last component is a symbolic link; the 0644 mode is still reduced by the process
  // umask.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  // When fdopen fails, the descriptor still belongs to this function, so it is closed here to
  // avoid a leak.
  if (f == nullptr) close(fd);
  return f;
}

// The API dump facility: when the dump-once flag is set, the operation's input cloud is
// written once into the dump folder as "<operation>_<time stamp>.gcloud" (count, coordinates,
// then 1 and the normals or 0), and the flag is cleared. The name holds nothing that a caller
// supplies; without a dump folder nothing is written.
void DumpInputOnce(const char* operation, const IPointCloud* pointCloud) {
  if (!GetDumpOnce()) return;
  // The flag is cleared before the null check, so a call with a null cloud still uses up the
  // single dump.
  SetDumpOnce(false);
  if (pointCloud == nullptr) return;
  const std::string dir = GetDumpDirectory();
  if (dir.empty()) {
    RIR_LOG(1) << operation << ": API dump skipped, no dump folder";
    return;
  }
  // The folder string and the operation name are joined with no separator, so the file lands
  // inside the folder only if that string already ends with one.
  const std::string stem = dir + operation + "_" + GetTimeString();
  FILE* f = nullptr;
  std::string path;
  // Tries the stem alone, then stem_1 up to stem_99. It stops at the first file it creates, or at
  // any error other than EEXIST, so only a name clash moves on to the next suffix.
  for (int attempt = 0; attempt < 100 && f == nullptr; ++attempt) {
    path = attempt == 0 ? stem + ".gcloud" : stem + "_" + std::to_string(attempt) + ".gcloud";
    f = CreateDumpFile(path);
    if (f == nullptr && errno != EEXIST) break;
  }
  if (f == nullptr) {
    // path holds the last name tried, which is the one that failed.
    RIR_LOG(1) << operation << ": API dump file could not open " << path;
    return;
  }
  const int n = pointCloud->GetPointCount();
  // Nine significant digits are enough to write a float exactly, which keeps the dumped
  // coordinates exact if they are float values.
  std::fprintf(f, "%d\n", n);
  for (int i = 0; i < n; ++i) {
    const Vector3 p = pointCloud->GetPointCoord(i);
    std::fprintf(f, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
  }
  if (pointCloud->HasNormal()) {
    std::fprintf(f, "1\n");
    for (int i = 0; i < n; ++i) {
      const Vector3 v = pointCloud->GetPointNormal(i);
      std::fprintf(f, "%.9g %.9g %.9g\n", v.x, v.y, v.z);
    }
  } else {
    std::fprintf(f, "0\n");
  }
  std::fclose(f);
  RIR_LOG(0) << operation << ": API dump written " << path;
}

}  // namespace

// Describes one task's share of a pass. The cloud, cache, mask, output, weights and status are
// borrowed pointers and must outlive the task.
PlaneProjectMT::PlaneProjectMT(const IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo,
                               double density, int neighborCount,
                               const std::vector<char>* moveMask,
                               std::vector<Vector3>* outputPositions, int firstIndex, int stride,
                               ConsolidatePointCloud::SmoothQuality quality,
                               const std::vector<double>* smoothWeights,
                               PlaneProjectStatus* status)
    : TaskBase(TASK_WORK),
      mpPointCloud(pointCloud),
      mpPointCloudInfo(pointCloudInfo),
      mDensity(density),
      mNeighborCount(neighborCount),
      mpMoveMask(moveMask),
      mpOutputPositions(outputPositions),
      mFirstIndex(firstIndex),
      mStride(stride),
      mQuality(quality),
      mpSmoothWeights(smoothWeights),
      mpStatus(status) {}

// Every task records the first nonzero code under the lock and counts itself as completed, even
// when it fails; SmoothGeometry compares that count with the number of tasks it inserted.
int PlaneProjectMT::Run() {
  const int res = RunShare();
  if (mpStatus != nullptr) {
    ScopedLock lock(mpStatus->mutex);
    if (res != 0 && mpStatus->failureCode == 0) mpStatus->failureCode = res;
    ++mpStatus->completedTasks;
  }
  return res;
}

// Handles points firstIndex, firstIndex + stride, and so on; with 4 tasks, task 1 handles 1, 5, 9
// and onward. Each point moves only along the normal of its neighbours' plane, by an offset chosen
// by the quality mode.
int PlaneProjectMT::RunShare() {
  const int n = mpPointCloud->GetPointCount();
  const int k = mNeighborCount;
  PointCloudPointList pointList(mpPointCloud);
  std::vector<Vector3> neighbors(static_cast<size_t>(k));
  std::vector<double> eigenVector;
  const double sigma = mDensity;
  const double sin60 = std::sin(60.0 * ONE_RADIAN);
  const double distDenom = 2.0 * sigma * sigma;
  // sin60 squared is 0.75, so with sigma = 1 distDenom is 2 and offsetDenom is 1.5. Offsets along
  // the normal are therefore damped a little faster than distances.
  const double offsetDenom = distDenom * sin60 * sin60;
  for (int i = mFirstIndex; i < n; i += mStride) {
    const Vector3 p = mpPointCloud->GetPointCoord(i);
    // A point outside the mask keeps its position, and no neighbour lookup is made for it.
    if (!(*mpMoveMask)[i]) {
      (*mpOutputPositions)[i] = p;
      continue;
    }
    const int* ids = nullptr;
    // The returned list is read as holding k ids. A failed lookup ends this task's share, and the
    // points it has not reached keep the positions set before the pass.
    int res = mpPointCloudInfo->GetNeighbor(i, k, &ids, nullptr, &pointList);
    if (res != 0) return res;
    Vector3 centroid(0, 0, 0);
    for (int j = 0; j < k; ++j) {
      neighbors[j] = mpPointCloud->GetPointCoord(ids[j]);
      centroid += neighbors[j];
    }
    // The centroid is the plain mean of the k neighbours; the scatter matrix below is built around
    // it.
    centroid /= k;
    GeneralMatrix3 scatter;
    double s[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int j = 0; j < k; ++j) {
      const Vector3 d = neighbors[j] - centroid;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) s[r][c] += d[r] * d[c];
      }
    }
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) scatter.SetValue(r, c, s[r][c]);
    }
    SelfAdjointEigenSolver solver;
    res = solver.Compute(scatter);
    if (res != 0) {
      RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry::EigenSolver failed";
      return res;
    }
    // Eigenvector 0 of the neighbours' scatter is used as the plane normal. Only its direction
    // matters here, because delta is always measured along that same vector.
    solver.GetEigenVector(0, eigenVector);
    const Vector3 normal(eigenVector[0], eigenVector[1], eigenVector[2]);
    double delta = 0;
    if (mQuality == ConsolidatePointCloud::SMOOTH_PLANE_PROJECT) {
      // Plane projection: delta is the centroid's offset from p along the normal, so p moves onto
      // the fitted plane through the centroid.
      delta = (centroid - p) * normal;
    } else if (sigma >= REAL_TOL) {
      // A zero spacing (over half the points duplicated) would make every weight 0/0.
      double weightSum = 0, offsetSum = 0;
      // Bilateral mode: each neighbour's offset a along the normal gets a Gaussian weight in its
      // full distance and in a. For example, a neighbour at distance 0 with a = 0 has weight 1.
      // Delta is the weighted mean offset.
      for (int j = 0; j < k; ++j) {
        const double a = (neighbors[j] - p) * normal;
        const double w =
            std::exp(-p.DistanceSquared(neighbors[j]) / distDenom) * std::exp(-a * a / offsetDenom);
        weightSum += w;
        offsetSum += w * a;
      }
      // If every weight underflows to REAL_TOL or below, delta stays 0 and the point does not
      // move.
      if (weightSum > REAL_TOL) delta = offsetSum / weightSum;
    }
    // The per-point weight scales the move: 0 keeps p, and 1 applies the full offset.
    if (mpSmoothWeights != nullptr) delta *= (*mpSmoothWeights)[i];
    (*mpOutputPositions)[i] = p + normal * delta;
  }
  return 0;
}

// Moves the points in moveIds, or all points when moveIds is null, for iterationCount passes.
// Every pass reads only the positions from before that pass.
int ConsolidatePointCloud::SmoothGeometry(IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo,
                                          int neighborCount, int iterationCount,
                                          const std::vector<int>* moveIds, SmoothQuality quality,
                                          const std::vector<double>* smoothWeights) {
  DumpInputOnce("SmoothGeometry", pointCloud);
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry: input pointCloud is NULL";
    return -2;
  }
  if (neighborCount < 3 || iterationCount < 1) {
    RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry: neighborCount < 3 || iterationCount < 1";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  // Too few points for the neighbourhood returns success with the cloud unchanged, after the dump
  // has already been offered.
  if (n < neighborCount || n < 3) return 0;
  if (smoothWeights != nullptr && static_cast<int>(smoothWeights->size()) != n) {
    RIR_LOG(1) << "SmoothGeometry: invalid smoothWeights.size=" << smoothWeights->size()
               << " != pointCount " << n;
    return -2;
  }

  SetProgress(0);
  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  std::unique_ptr<PointCloudInfo> localInfo;
  if (pointCloudInfo == nullptr) {
    localInfo.reset(new PointCloudInfo());
    pointCloudInfo = localInfo.get();
  }
  const int k = neighborCount;
  PointCloudPointList pointList(pointCloud);
  int res = pointCloudInfo->InitNNQuery(&pointList, k);
  if (res != 0) {
    RIR_LOG(1) << "_SmoothGeometry: InitNNQuery Failed " << res;
    return res;
  }
  SetProgress(0.1);

  // at() throws std::out_of_range for an id outside [0, n), and duplicate ids simply set the same
  // mark again.
  std::vector<char> moveMask(static_cast<size_t>(n), moveIds == nullptr ? 1 : 0);
  if (moveIds != nullptr) {
    for (int id : *moveIds) moveMask.at(static_cast<size_t>(id)) = 1;
  }
  // Every moving point's list is cached before the passes, so the tasks only read the cache.
  res = pointCloudInfo->ComputeNeighbors(k, &pointList, moveIds);
  if (res != 0) {
    RIR_LOG(1) << "_SmoothGeometry: ComputeNeighbors Failed " << res;
    return res;
  }
  SetProgress(0.175);

  // The spacing sigma is needed only by the bilateral weights. Plane projection never reads it, so
  // density can stay 0 in that mode.
  double density = 0;
  if (quality == SMOOTH_BILATERAL) {
    res = CalculatePointCloudDensity(pointCloud, pointCloudInfo, k, density, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "_SmoothGeometry: _CalculatePointListDensity Failed " << res;
      return res;
    }
  }
  SetProgress(0.2);

  ThreadPool pool;
  const int taskCount = pool.Init(std::max(1, GetThreadCount()));
  if (taskCount < 1) {
    RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry: invalid thread count = " << taskCount;
    return -3;
  }
  std::vector<Vector3> output(static_cast<size_t>(n));
  for (int r = 0; r < iterationCount; ++r) {
    // Progress runs from 0.2 up to just under 1 across the passes; with 4 passes it reports 0.2,
    // 0.4, 0.6 and 0.8.
    SetProgress(static_cast<double>(r) / iterationCount * 0.8 + 0.2);
    // Points whose task stops early keep their current position.
    for (int i = 0; i < n; ++i) output[i] = pointCloud->GetPointCoord(i);
    PlaneProjectStatus status;
    for (int j = 0; j < taskCount; ++j) {
      res = pool.InsertTask(new PlaneProjectMT(pointCloud, pointCloudInfo, density, k, &moveMask,
                                               &output, j, taskCount, quality, smoothWeights,
                                               &status));
      if (res != 0) {
        RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry: ThreadPool InsertTask PlaneProjectMT Failed";
        // The tasks already queued reference this pass's state: let them finish first.
        pool.WaitUntilAllDone();
        return res;
      }
    }
    pool.WaitUntilAllDone();
    // The write-back comes before the failure check, so after a failed pass the points finished by
    // the tasks are moved and the rest keep their positions.
    for (int i = 0; i < n; ++i) pointCloud->SetPointCoord(i, output[i]);
    // A task that never reported leaves completedTasks short, which is also treated as a failure
    // and reported as -3.
    if (status.failureCode != 0 || status.completedTasks != taskCount) {
      const int code = status.failureCode != 0 ? status.failureCode : -3;
      RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry: PlaneProjectMT failed " << code;
      return -3;
    }
  }

  SetProgress(1);
  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "ConsolidatePointCloud::SmoothGeometry: time: total " << elapsed;
    }
  }
  return 0;
}

// Gives every point a score for the region grown around it. A neighbour v joins from u only if v
// is unvisited, is in the seed's cloud when cloudIds is given, has a normal within maxNormalAngle
// of u's, and lists u among its own k neighbours.
int ConsolidatePointCloud::CalculateIsolation(const IPointCloud* pointCloud,
                                              PointCloudInfo* pointCloudInfo,
                                              std::vector<double>* isolation, int neighborCount,
                                              const std::vector<int>* cloudIds,
                                              double maxNormalAngle,
                                              std::vector<int>* regionIds) {
  DumpInputOnce("CalculateIsolation", pointCloud);
  const bool multiple = cloudIds != nullptr;
  const char* name = multiple ? "CalculateMultipleIsolation" : "CalculateSingleIsolation";
  SetProgress(0);
  if (pointCloud == nullptr || isolation == nullptr) {
    RIR_LOG(1) << "ConsolidatePointCloud::" << name << " input pointCloud or isolation is NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "ConsolidatePointCloud::" << name << " input pointCloud should have normal";
    return -2;
  }
  if (neighborCount < 2) {
    RIR_LOG(1) << "ConsolidatePointCloud::" << name << " neighborCount < 2";
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  if (n < 1) {
    RIR_LOG(1) << "ConsolidatePointCloud::" << name << " invalid pointCount: " << n;
    return -2;
  }
  if (multiple && static_cast<int>(cloudIds->size()) != n) {
    RIR_LOG(1) << "ConsolidatePointCloud::CalculateMultipleIsolation cloudIds->size() != pointCount ";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  std::unique_ptr<PointCloudInfo> localInfo;
  if (pointCloudInfo == nullptr) {
    localInfo.reset(new PointCloudInfo());
    pointCloudInfo = localInfo.get();
  }
  PointCloudPointList pointList(pointCloud);
  int res = pointCloudInfo->InitNNQuery(&pointList, neighborCount);
  if (res != 0) {
    RIR_LOG(1) << "ConsolidatePointCloud::" << name << ": pointCloudInfo InitNNQuery failed " << res;
    return res;
  }
  SetProgress(0.1);
  // k is capped at n, so a cloud smaller than neighborCount still reads only as many ids as exist.
  const int k = std::min(neighborCount, n);

  isolation->assign(static_cast<size_t>(n), 0.0);
  if (regionIds != nullptr) regionIds->assign(static_cast<size_t>(n), -1);
  // With maxNormalAngle = 30 degrees, minCos is about 0.866, so normals more than 30 degrees apart
  // do not join.
  const double minCos = std::cos(maxNormalAngle);
  std::vector<char> visited(static_cast<size_t>(n), 0);
  std::vector<int> region, frontier, next;
  std::vector<double> regionScores;
  int joinedTotal = 0;
  int regionNumber = 0;

  for (int seed = 0; seed < n; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    const int seedCloud = multiple ? (*cloudIds)[seed] : 0;
    region.assign(1, seed);
    frontier.assign(1, seed);
    double score = 0;
    while (!frontier.empty()) {
      next.clear();
      for (int u : frontier) {
        const int* uIds = nullptr;
        if (pointCloudInfo->GetNeighbor(u, k, &uIds, nullptr, &pointList) != 0) {
          RIR_LOG(1) << name << ": pointCloudInfo.GetNeighbor failed";
          return -3;
        }
        // Copied: the cache may hand out the next list through the same storage.
        const std::vector<int> uList(uIds, uIds + k);
        const Vector3 nu = pointCloud->GetPointNormal(u);
        int joined = 0;
        for (int v : uList) {
          // Negative ids are skipped, and a point in another region's visited set is never taken
          // over.
          if (v < 0 || visited[v]) continue;
          if (multiple && (*cloudIds)[v] != seedCloud) continue;
          if (pointCloud->GetPointNormal(v) * nu < minCos) continue;
          const int* vIds = nullptr;
          if (pointCloudInfo->GetNeighbor(v, k, &vIds, nullptr, &pointList) != 0) {
            RIR_LOG(1) << name << ": pointCloudInfo.GetNeighbor failed";
            return -3;
          }
          // The mutual-neighbour test stops a point from joining through a neighbour that does not
          // list it back.
          if (std::find(vIds, vIds + k, u) == vIds + k) continue;
          visited[v] = 1;
          next.push_back(v);
          region.push_back(v);
          ++joined;
          ++joinedTotal;
          SetProgress(static_cast<double>(joinedTotal + 1) / n * 0.9 + 0.1);
        }
        // Adds the share of u's neighbours that joined through u; with k = 8 and 2 joined, the
        // score grows by 0.25. A region of one point scores 0.
        score += static_cast<double>(joined) / k;
      }
      frontier.swap(next);
    }
    // Single cloud: a region of 50 points in a cloud of 1000 gives each of its points 0.05.
    const double value = multiple ? score : static_cast<double>(region.size()) / n;
    for (int id : region) {
      (*isolation)[id] = value;
      if (regionIds != nullptr) (*regionIds)[id] = regionNumber;
    }
    if (multiple) regionScores.push_back(score);
    ++regionNumber;
  }
  // Multiple clouds: every point gets its region's score divided by the total of all region
  // scores. For scores 3 and 1, the points of the first region get 0.75 and those of the second
  // 0.25. The REAL_TOL floor avoids division by zero when nothing joined.
  if (multiple) {
    double total = 0;
    for (double s : regionScores) total += s;
    const double denom = std::max(REAL_TOL, total);
    for (double& v : *isolation) v /= denom;
  }

  SetProgress(1);
  if (gLogStat) {
    RIR_LOG(1) << "ConsolidatePointCloud::" << name << " time: total "
               << Profiler::GetTime() - startTime;
  }
  return 0;
}

// A point s counts as an overlap when a point o lies within maxOverlapDist of the seed, inside a
// 45 degree cone about the seed's normal. In addition, o's normal, s's normal and the direction
// from s to o must all be within 30 degrees of each other.
int ConsolidatePointCloud::DetectOverlap(const IPointCloud* pointCloud, double maxOverlapDist,
                                         std::vector<int>& overlapIndex) {
  DumpInputOnce("DetectOverlap", pointCloud);
  SetProgress(0);
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "ConsolidatePointCloud::DetectOverlap input pointCloud is NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "ConsolidatePointCloud::DetectOverlap pointCloud should have normal";
    return -2;
  }
  // The negated comparison also rejects NaN.
  if (!(maxOverlapDist >= REAL_TOL)) {
    RIR_LOG(1) << "ConsolidatePointCloud::DetectOverlap invalid maxOverlapDist " << maxOverlapDist;
    return -2;
  }
  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  overlapIndex.clear();
  const int n = pointCloud->GetPointCount();
  if (n < 2) return 0;

  PointCloudPointList pointList(pointCloud);
  NNQuery tree;
  int res = tree.Init(&pointList, nullptr);
  if (res != 0) {
    RIR_LOG(1) << "ConsolidatePointCloud::DetectOverlap: nnQuery init failed " << res;
    return res;
  }
  SetProgress(0.1);

  const double angle30 = 30.0 * ONE_RADIAN;
  const double angle45 = 45.0 * ONE_RADIAN;
  const double cos30 = std::cos(angle30);
  const double cos45 = std::cos(angle45);
  // For maxOverlapDist = 1, the inner radius is (1 - 0.577) = 0.423, so innerSq is about 0.179.
  // FindRadiusNN is given squared radii.
  const double innerRadius = (std::tan(angle45) - std::tan(angle30)) * maxOverlapDist;
  const double innerSq = innerRadius * innerRadius;
  const double outerSq = maxOverlapDist * maxOverlapDist;

  std::vector<char> visited(static_cast<size_t>(n), 0);
  std::vector<int> inner, outer, candidates;
  for (int i = 0; i < n; ++i) {
    if (visited[i]) continue;
    SetProgress(i * 0.9 / n + 0.1);
    const Vector3 p = pointCloud->GetPointCoord(i);
    const Vector3 ni = pointCloud->GetPointNormal(i);
    // The inner ball supplies the points tested against this seed, and the outer ball supplies
    // their possible partners.
    res = tree.FindRadiusNN(p.x, p.y, p.z, innerSq, inner, nullptr);
    if (res == 0) res = tree.FindRadiusNN(p.x, p.y, p.z, outerSq, outer, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "ConsolidatePointCloud::DetectOverlap: nnQuery FindNearestNeighbors failed "
                 << res;
      return res;
    }
    // Points within 45 degrees of p's normal, above p.
    candidates.clear();
    for (int j : outer) {
      Vector3 d = pointCloud->GetPointCoord(j) - p;
      const double len = d.Normalise();
      // Normalise returns the length, so the seed itself and exact duplicates are left out as
      // candidates.
      if (len > REAL_TOL && d * ni >= cos45) candidates.push_back(j);
    }
    int partner = -1;
    for (int s : inner) {
      if (visited[s]) continue;
      // A point is marked before it is tested, so it is tested at most once and is never used as a
      // later seed.
      visited[s] = 1;
      const Vector3 q = pointCloud->GetPointCoord(s);
      const Vector3 m = pointCloud->GetPointNormal(s);
      if (partner >= 0) {
        const Vector3 nh = pointCloud->GetPointNormal(partner);
        Vector3 u = pointCloud->GetPointCoord(partner) - q;
        // The previous match is tried first; nearby points usually share the same surface above
        // them, so this often avoids the candidate scan.
        if (u.Normalise() > REAL_TOL && m * nh >= cos30 && u * nh >= cos30 && u * m >= cos30) {
          overlapIndex.push_back(s);
          continue;
        }
      }
      for (int o : candidates) {
        if (o == s) continue;
        const Vector3 no = pointCloud->GetPointNormal(o);
        if (m * no < cos30) continue;
        Vector3 u = pointCloud->GetPointCoord(o) - q;
        if (u.Normalise() <= REAL_TOL) continue;
        if (u * no >= cos30 && u * m >= cos30) {
          partner = o;
          overlapIndex.push_back(s);
          break;
        }
      }
    }
  }

  SetProgress(1);
  RIR_LOG(0) << "DetectOverlap: maxOverlapDist=" << maxOverlapDist
             << " overlapIndex.size=" << overlapIndex.size();
  if (gLogStat) {
    RIR_LOG(1) << "ConsolidatePointCloud::DetectOverlap time: total "
               << Profiler::GetTime() - startTime;
  }
  return 0;
}

// Alternates normal updates with single bilateral passes whose weights grow with the normal change
// since entry. It then runs passes with a fixed weight and recomputes the normals at the end.
int SmoothPointCloudGeometry(IPointCloud* pointCloud, PointCloudInfo* pointCloudInfo,
                             int normalNeighborCount, int smoothNeighborCount,
                             int maxConsolidationIterationCount, int maxSmoothIterationCount,
                             double smoothWeight) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "SmoothPointCloudGeometry: pointCloud is NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "SmoothPointCloudGeometry: pointCloud should have normal";
    return -2;
  }
  if (!(smoothWeight >= 0 && smoothWeight <= 1) || normalNeighborCount < 5 ||
      smoothNeighborCount < 5 || maxConsolidationIterationCount < 0 ||
      maxSmoothIterationCount < 0) {
    RIR_LOG(1) << "SmoothPointCloudGeometry: invalid input normalNeighborCount="
               << normalNeighborCount << " smoothNeighborCount=" << smoothNeighborCount
               << " maxConsolidationIterationCount=" << maxConsolidationIterationCount
               << " maxSmoothIterationCount=" << maxSmoothIterationCount
               << " smoothWeight=" << smoothWeight;
    return -2;
  }
  const int n = pointCloud->GetPointCount();
  if (n < 1) {
    RIR_LOG(1) << "SmoothPointCloudGeometry: invalid pointCount " << n;
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  // The entry normals stay fixed as the reference for every consolidation round.
  std::vector<Vector3> entryNormals(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) entryNormals[i] = pointCloud->GetPointNormal(i);
  std::vector<double> weights(static_cast<size_t>(n), 0.0);
  std::unique_ptr<PointCloudInfo> localInfo;
  if (pointCloudInfo == nullptr) {
    localInfo.reset(new PointCloudInfo());
    pointCloudInfo = localInfo.get();
  }

  const double cos30 = std::cos(30.0 * ONE_RADIAN);
  double previous = 0;
  for (int r = 0; r < maxConsolidationIterationCount; ++r) {
    int res = PointCloudNormal::Update(pointCloud, pointCloudInfo, normalNeighborCount);
    if (res != 0) {
      RIR_LOG(1) << "SmoothPointCloudGeometry: PointCloudNormal Update failed " << res;
      return res;
    }
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      double c = entryNormals[j] * pointCloud->GetPointNormal(j);
      c = std::min(1.0, std::max(-1.0, c));
      sum += std::fabs(c);
      // The weight falls from 1 at c = cos30 to 0 at c = 1; c = 0.933 gives about 0.5. A normal
      // turned by more than 30 degrees, or reversed, is clipped to 1, so points whose normals
      // changed most move fully.
      weights[j] = std::min(1.0, 1.0 - (c - cos30) / (1.0 - cos30));
    }
    // The absolute value counts a flipped normal as agreeing.
    const double avgCosAngle = sum / n;
    RIR_LOG(0) << "avgCosAngle=" << avgCosAngle << " / " << r;
    res = ConsolidatePointCloud::SmoothGeometry(pointCloud, pointCloudInfo, smoothNeighborCount,
                                                1, nullptr, ConsolidatePointCloud::SMOOTH_BILATERAL,
                                                &weights);
    if (res != 0) {
      RIR_LOG(1) << "SmoothPointCloudGeometry: SmoothGeometry failed " << res;
      return res;
    }
    // The loop stops once the mean gains less than 0.003 over the last round. In the first round
    // previous is 0, so it stops only if the mean is below 0.003, and it stops only after that
    // round's smoothing.
    if (avgCosAngle - previous < 0.003) {
      RIR_LOG(0) << "SmoothPointCloudGeometry: consolidation break at " << r;
      break;
    }
    previous = avgCosAngle;
  }

  // In the second phase every point moves by the same fraction, smoothWeight, of its bilateral
  // offset.
  std::fill(weights.begin(), weights.end(), smoothWeight);
  for (int r = 0; r < maxSmoothIterationCount; ++r) {
    int res = ConsolidatePointCloud::SmoothGeometry(pointCloud, pointCloudInfo, smoothNeighborCount,
                                                    1, nullptr,
                                                    ConsolidatePointCloud::SMOOTH_BILATERAL,
                                                    &weights);
    if (res != 0) {
      RIR_LOG(1) << "SmoothPointCloudGeometry: SmoothGeometry failed " << res;
      return res;
    }
  }
  // The positions have changed since the last normal update, so the normals are computed once more
  // before returning.
  int res = PointCloudNormal::Update(pointCloud, pointCloudInfo, normalNeighborCount);
  if (res != 0) {
    RIR_LOG(1) << "SmoothPointCloudGeometry: PointCloudNormal Update failed " << res;
    return res;
  }
  if (gLogStat) {
    RIR_LOG(1) << "SmoothPointCloudGeometry time: total " << Profiler::GetTime() - startTime;
  }
  return 0;
}

}  // namespace RIR
