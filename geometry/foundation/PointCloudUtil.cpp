/*
 * Edits, measures and combines point clouds through the IPointCloud and IPointList interfaces:
 * copies, in-place deletion or keeping of subsets with an old-id map, detection of non-finite
 * points, bounding boxes, spacing (density) estimates, transforms and appends. Several functions
 * take a direct path over a PointCloud's float coordinate lists when the concrete type and list
 * sizes match, and fall back to per-point virtual calls otherwise. Density estimates read squared
 * distances from an NNQuery, through a PointCloudInfo cache or a one-off tree, and reduce
 * per-point mean spacings to their lower median. Timing lines go out only when gLogStat is set and
 * the elapsed time reaches gMinStatTime.
 */
#include "geometry/foundation/PointCloudUtil.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

namespace RIR {

namespace {

// Zero when statistics are off; DueElapsed then returns -1 without reading the clock.
double StartTime() { return gLogStat ? Profiler::GetTime() : 0.0; }

// Elapsed seconds when a timing line with the usual threshold is due, otherwise -1.
double DueElapsed(double start) {
  if (!gLogStat) return -1;
  double elapsed = Profiler::GetTime() - start;
  return elapsed >= gMinStatTime ? elapsed : -1;
}

// Keeps the valid points: every hole, from the lowest id up, receives the valid point of
// the highest remaining id; then the tail is popped.
void RemoveInvalidPointElements(IPointCloud* cloud, std::vector<bool>& valid,
                                std::vector<int>* oldIds) {
  // valid, and oldIds when given, must hold n entries; valid is modified and the point order is
  // not kept.
  int n = cloud->GetPointCount();
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (!valid[i]) ++m;
  }
  int j = n - 1;
  while (j >= 0 && !valid[j]) --j;
  // No valid point at all: the whole cloud is popped.
  if (j < 0) {
    cloud->PopbackPoints(n);
    if (oldIds) oldIds->clear();
    return;
  }
  // Example: valid T,F,T,F,T gives m 2 and j 4; hole 1 takes point 4 (order 0,4,2,3,1), j falls to
  // 2 and the loop ends; popping 2 leaves points 0,4,2 and oldIds 0,4,2.
  for (int k = 0; k < j; ++k) {
    if (valid[k]) continue;
    cloud->SwapPoint(k, j);
    if (oldIds) std::swap((*oldIds)[k], (*oldIds)[j]);
    valid[j] = false;
    valid[k] = true;
    while (j > k && !valid[j]) --j;
  }
  // m counts the invalid points, and after the swaps they all sit at the tail.
  cloud->PopbackPoints(m);
  if (oldIds) oldIds->resize(static_cast<size_t>(n - m));
}

// Identity map, so after removal entry i names the original id of the point now at i.
void ResetOldIds(std::vector<int>* oldIds, int n) {
  if (!oldIds) return;
  oldIds->resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) (*oldIds)[i] = i;
}

// Position ceil(m / 2) - 1 of the values in ascending order, by partial selection.
double LowerMedian(std::vector<double>& values) {
  // Example: 4 values give pos 1, the second smallest; 5 give pos 2, the middle. values must be
  // non-empty and is reordered.
  size_t pos = (values.size() + 1) / 2 - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(pos), values.end());
  return values[pos];
}

// The else suffices because min never exceeds max on an axis: a value below min cannot also lie
// above max.
void Extend(const Vector3& p, Vector3& bboxMin, Vector3& bboxMax) {
  for (int c = 0; c < 3; ++c) {
    if (bboxMin[c] > p[c]) {
      bboxMin[c] = p[c];
    } else if (p[c] > bboxMax[c]) {
      bboxMax[c] = p[c];
    }
  }
}

}  // namespace

PointCloud* CopyPointCloud(const PointCloud* cloud) {
  if (!cloud) return nullptr;
  // The copy keeps the normal, colour and grid-topology state of the source.
  return cloud->GetCopy(cloud->HasNormal(), cloud->HasColor(), cloud->HasGridTopology());
}

int CopyPointCloud(const IPointCloud* pointCloud, IPointCloud* copyCloud) {
  if (!pointCloud || !copyCloud) {
    RIR_LOG(1) << "CopyPointCloud: pointCloud == NULL || copyCloud == NULL";
    return -2;
  }
  // Clearing the target first would lose the source.
  if (pointCloud == copyCloud) return 0;
  copyCloud->Clear();
  // The normal flag is set before inserting so that each InsertPoint matches it.
  copyCloud->SetHasNormal(pointCloud->HasNormal());
  int n = pointCloud->GetPointCount();
  for (int i = 0; i < n; ++i) {
    if (pointCloud->HasNormal()) {
      copyCloud->InsertPoint(pointCloud->GetPointCoord(i), pointCloud->GetPointNormal(i));
    } else {
      copyCloud->InsertPoint(pointCloud->GetPointCoord(i));
    }
  }
  // Colours are set after all points exist, since SetPointColor addresses inserted points by
  // index.
  if (pointCloud->HasColor()) {
    copyCloud->SetHasColor(true);
    for (int i = 0; i < n; ++i) copyCloud->SetPointColor(i, pointCloud->GetPointColor(i));
  }
  return 0;
}

int DeletePointCloudElements(IPointCloud* cloud, const std::vector<int>& deleteIds,
                             std::vector<int>* oldIds) {
  if (!cloud) {
    RIR_LOG(1) << "DeletePointCloudElements: input point cloud is null";
    return -2;
  }
  double start = StartTime();
  int n = cloud->GetPointCount();
  ResetOldIds(oldIds, n);
  // oldIds is the identity even when nothing is deleted.
  if (deleteIds.empty()) return 0;
  std::vector<bool> valid(static_cast<size_t>(n), true);
  // at() throws std::out_of_range for an id outside [0, n); a negative id cast to size_t is out of
  // range too. Repeated ids are harmless.
  for (int id : deleteIds) valid.at(static_cast<size_t>(static_cast<long long>(id))) = false;
  RemoveInvalidPointElements(cloud, valid, oldIds);
  double elapsed = DueElapsed(start);
  if (elapsed >= 0) {
    RIR_LOG(1) << "DeletePointCloudElements: result pointCount=" << cloud->GetPointCount()
               << " time=" << elapsed;
  }
  return 0;
}

int KeepPointCloudElements(IPointCloud* cloud, const std::vector<int>& keepIds,
                           std::vector<int>* oldIds) {
  if (!cloud) {
    RIR_LOG(1) << "KeepPointCloudElements: input point cloud is null";
    return -2;
  }
  double start = StartTime();
  int n = cloud->GetPointCount();
  ResetOldIds(oldIds, n);
  std::vector<bool> valid(static_cast<size_t>(n), false);
  // All points start invalid, so an empty keepIds removes every point; out-of-range ids throw as
  // in the deletion above.
  for (int id : keepIds) valid.at(static_cast<size_t>(static_cast<long long>(id))) = true;
  RemoveInvalidPointElements(cloud, valid, oldIds);
  double elapsed = DueElapsed(start);
  if (elapsed >= 0) {
    RIR_LOG(1) << "KeepPointCloudElements: result pointCount=" << cloud->GetPointCount()
               << " time=" << elapsed;
  }
  return 0;
}

// A point is unusable when a coordinate is not finite or, with checkNormal on a cloud that has
// normals, its normal is not finite or exactly zero. ids is cleared first, also for a null cloud,
// and comes out ascending.
void FindUnusablePoints(const IPointCloud* cloud, bool checkNormal, std::vector<int>& ids) {
  ids.clear();
  if (!cloud) return;
  auto finite = [](double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
  };
  const int n = cloud->GetPointCount();
  checkNormal = checkNormal && cloud->HasNormal();
  // The plain lists when there are any: this runs at the entry of every frame.
  const PointCloud* plain = dynamic_cast<const PointCloud*>(cloud);
  // The direct path needs the float lists to match the point count; otherwise the virtual
  // accessors run the same test.
  if (plain != nullptr && plain->GetCoordList().size() == static_cast<size_t>(n) &&
      (!checkNormal || plain->GetNormalList().size() == static_cast<size_t>(n))) {
    const Vector3f* c = plain->GetCoordList().data();
    const Vector3f* v = checkNormal ? plain->GetNormalList().data() : nullptr;
    for (int i = 0; i < n; ++i) {
      bool good = finite(c[i].x, c[i].y, c[i].z);
      if (good && v != nullptr) {
        good = finite(v[i].x, v[i].y, v[i].z) && (v[i].x != 0 || v[i].y != 0 || v[i].z != 0);
      }
      if (!good) ids.push_back(i);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const Vector3 c = cloud->GetPointCoord(i);
    bool good = finite(c.x, c.y, c.z);
    if (good && checkNormal) {
      const Vector3 v = cloud->GetPointNormal(i);
      good = finite(v.x, v.y, v.z) && (v.x != 0 || v.y != 0 || v.z != 0);
    }
    if (!good) ids.push_back(i);
  }
}

PointCloud* CopyPointCloudWithout(const IPointCloud* cloud, const std::vector<int>& leaveOut,
                                  std::vector<int>* copyIds) {
  if (!cloud) return nullptr;
  const int n = cloud->GetPointCount();
  const bool withNormal = cloud->HasNormal(), withColor = cloud->HasColor();
  std::vector<int> ids(static_cast<size_t>(n), 0);
  // ids maps each source point to its index in the copy, or -1 when left out; at() throws outside
  // [0, n), and repeats are harmless. Example: n 4 and leaveOut {1} give 0,-1,1,2.
  for (int i : leaveOut) ids.at(static_cast<size_t>(i)) = -1;
  std::vector<Vector3> coords, normals;
  std::vector<Color4> colors;
  for (int i = 0; i < n; ++i) {
    if (ids[i] < 0) continue;
    ids[i] = static_cast<int>(coords.size());
    coords.push_back(cloud->GetPointCoord(i));
    if (withNormal) normals.push_back(cloud->GetPointNormal(i));
    if (withColor) colors.push_back(Color4::Vector3ToColor4(cloud->GetPointColor(i)));
  }
  // Allocated with new and handed to the caller; colours are converted to Color4 on the way.
  PointCloud* copy = new PointCloud(coords, withNormal ? &normals : nullptr,
                                    withColor ? &colors : nullptr, nullptr, nullptr, 0, 0);
  // copyIds receives the map, with n entries.
  if (copyIds) copyIds->swap(ids);
  return copy;
}

int CalculatePointListBoundingBox(const IPointList* pointList, const Matrix4x4* transform,
                                  Vector3& bboxMin, Vector3& bboxMax) {
  if (!pointList) {
    RIR_LOG(1) << "CalculatePointCloudBoundingBox: pointList is NULL";
    return -2;
  }
  int n = pointList->GetPointCount();
  if (n < 1) {
    RIR_LOG(1) << "CalculatePointCloudBoundingBox: pointCount is 0";
    return -2;
  }
  // A PointCloud's own coordinates read directly (same values and operations, no virtual
  // calls per point); registration asks for posed boxes of whole frames every iteration.
  const PointCloudPointList* cloudList = dynamic_cast<const PointCloudPointList*>(pointList);
  const PointCloud* plain =
      cloudList != nullptr ? dynamic_cast<const PointCloud*>(cloudList->GetCloud()) : nullptr;
  // The direct path needs a PointCloudPointList over a PointCloud with a full coordinate list, and
  // no transform or a non-empty one; every other case, an empty transform included, takes the
  // general loop.
  if (plain != nullptr && plain->GetCoordList().size() == static_cast<size_t>(n) &&
      (transform == nullptr || !transform->IsEmpty())) {
    const Vector3f* coords = plain->GetCoordList().data();
    // The transform's first 12 values are copied once for TransformPointByRows instead of being
    // read for each point.
    double m[12];
    if (transform != nullptr)
      for (int k = 0; k < 12; ++k) m[k] = transform->GetValue(k);
    auto at = [&](int i) {
      const Vector3 q = coords[i].ToVector3();
      return transform != nullptr ? TransformPointByRows(m, q) : q;
    };
    // Seeded from point 0, which exists since n is at least 1, then extended point by point.
    Vector3 lo = at(0), hi = lo;
    for (int i = 1; i < n; ++i) Extend(at(i), lo, hi);
    bboxMin = lo;
    bboxMax = hi;
    return 0;
  }
  Vector3 p = pointList->GetPointCoord(0);
  if (transform) p = transform->TransformPoint(p);
  Vector3 lo = p, hi = p;
  for (int i = 1; i < n; ++i) {
    p = pointList->GetPointCoord(i);
    if (transform) p = transform->TransformPoint(p);
    Extend(p, lo, hi);
  }
  bboxMin = lo;
  bboxMax = hi;
  return 0;
}

// Null clouds are skipped; transforms match clouds by position, so transform c applies to cloud c.
int CalculatePointCloudListBoundingBox(std::vector<IPointCloud*> pointCloudList,
                                       const std::vector<Matrix4x4>* transformList,
                                       Vector3& bboxMin, Vector3& bboxMax) {
  if (pointCloudList.empty()) {
    RIR_LOG(1) << "CalculatePointCloudListBoundingBox: pointCloudList is empty";
    return -2;
  }
  if (transformList && transformList->size() != pointCloudList.size()) {
    RIR_LOG(1) << "CalculatePointCloudListBoundingBox: transformList != NULL && "
                  "transformList->size() != pointCloudList.size()";
    return -2;
  }
  // Seeded from the first point of the first cloud that has one: cloud 0 may be empty.
  bool seeded = false;
  Vector3 lo, hi;
  for (size_t c = 0; c < pointCloudList.size(); ++c) {
    const IPointCloud* cloud = pointCloudList[c];
    if (!cloud) continue;
    const Matrix4x4* transform = transformList ? &(*transformList)[c] : nullptr;
    int n = cloud->GetPointCount();
    for (int i = 0; i < n; ++i) {
      Vector3 p = cloud->GetPointCoord(i);
      if (transform) p = transform->TransformPoint(p);
      if (!seeded) {
        lo = hi = p;
        seeded = true;
      } else {
        Extend(p, lo, hi);
      }
    }
  }
  if (!seeded) {
    RIR_LOG(1) << "CalculatePointCloudListBoundingBox: no cloud has points";
    return -2;
  }
  bboxMin = lo;
  bboxMax = hi;
  return 0;
}

// The density is the lower median, over the measured points, of each point's mean distance to its
// k - 1 nearest other points. Entry 0 of a cached list is the point itself at 0, so summing all k
// entries and dividing by k - 1 gives that mean: distances 0, 1, 2, 3 with k 4 give 6 / 3 = 2. k
// is capped at the point count.
int CalculatePointCloudDensity(const IPointCloud* pointCloud, PointCloudInfo* info,
                               int neighborCount, double& density,
                               const std::vector<int>* selectIndex) {
  if (!pointCloud) {
    RIR_LOG(1) << "CalculatePointListDensity: invalid input";
    return -2;
  }
  double start = StartTime();
  int n = pointCloud->GetPointCount();
  // One point has no neighbour to measure (k - 1 = 0).
  if (neighborCount < 2 || n < 2) {
    RIR_LOG(1) << "CalculatePointListDensity invalid pointCount: " << n
               << " neighborCount: " << neighborCount;
    return -2;
  }
  if (selectIndex && selectIndex->empty()) {
    RIR_LOG(1) << "CalculatePointListDensity: selectIndex is empty";
    return -2;
  }
  // Without a caller's cache a local one is built and dropped on return; a caller's cache keeps
  // its tree and lists for later calls.
  std::unique_ptr<PointCloudInfo> localInfo;
  if (!info) {
    localInfo.reset(new PointCloudInfo);
    info = localInfo.get();
  }
  PointCloudPointList list(pointCloud);
  // The cache is sized for the requested count, which may exceed n; the reads below use the capped
  // k.
  int code = info->InitNNQuery(&list, neighborCount);
  if (code != 0) {
    RIR_LOG(1) << "CalculatePointListDensity: NNQuery initialize failed";
    return code;
  }
  int k = neighborCount < n ? neighborCount : n;
  double inverse = 1.0 / (k - 1);
  int m = selectIndex ? static_cast<int>(selectIndex->size()) : n;
  std::vector<double> values(static_cast<size_t>(m));
  for (int s = 0; s < m; ++s) {
    int point = selectIndex ? (*selectIndex)[s] : s;
    const double* d = nullptr;
    // GetNeighbor computes missing lists one point at a time; distances come back squared, hence
    // the square roots.
    code = info->GetNeighbor(point, k, nullptr, &d, &list);
    if (code != 0) return code;
    double sum = 0;
    for (int j = 0; j < k; ++j) sum += std::sqrt(d[j]);
    values[s] = sum * inverse;
  }
  density = LowerMedian(values);
  double elapsed = DueElapsed(start);
  if (elapsed >= 0) {
    RIR_LOG(1) << "CalculatePointListDensity time: total " << elapsed;
  }
  return 0;
}

// Same measure without a cache: one tree and one batch search over all points, for this call only.
int CalculatePointListDensity(const IPointList* list, int neighborCount, double& density) {
  if (!list) {
    RIR_LOG(1) << "CalculatePointListDensity: invalid input";
    return -2;
  }
  int n = list->GetPointCount();
  // One point has no neighbour to measure (k - 1 = 0).
  if (neighborCount < 1 || n < 2) {
    RIR_LOG(1) << "CalculatePointListDensity invalid pointCount: " << n
               << " neighborCount: " << neighborCount;
    return -2;
  }
  NNQuery query;
  int code = query.Init(list, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "CalculatePointListDensity: NNQuery initialize failed";
    return code;
  }
  // The extra neighbour is the point itself, which the sum skips by starting at j = 1:
  // neighborCount 3 with n 10 gives k 4 and a mean over 3 distances. When neighborCount reaches n,
  // k is n.
  int k = neighborCount < n ? neighborCount + 1 : n;
  std::vector<double> dists(static_cast<size_t>(n) * static_cast<size_t>(k));
  code = query.FindKNN(list, nullptr, k, nullptr, dists.data());
  if (code != 0) {
    RIR_LOG(1) << "CalculatePointListDensity NNQuery find nearest neighbor failed";
    return code;
  }
  double inverse = 1.0 / (k - 1);
  std::vector<double> values(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double* d = dists.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
    double sum = 0;
    for (int j = 1; j < k; ++j) sum += std::sqrt(d[j]);
    values[i] = sum * inverse;
  }
  density = LowerMedian(values);
  return 0;
}

// The density is the mean distance from sampled points to their valid left (x - 1) and upper (y -
// 1) grid neighbours; 0 when no pair exists, and 0 with a warning for a single point.
int CalculateGridDensity(const IGridPointCloud* cloud, double& density) {
  if (!cloud) {
    RIR_LOG(1) << "CalculateGridDensity: invalid input pointCloud == NULL";
    return -2;
  }
  double start = StartTime();
  int count = cloud->GetPointCount();
  if (count < 1) {
    RIR_LOG(1) << "CalculateGridDensity: there is no valid grid point " << count;
    return -2;
  }
  if (count == 1) {
    RIR_LOG(1) << "CalculateGridDensity: warning, validGridCount=" << count;
    density = 0;
    return 0;
  }
  // The points measured depend on the count alone (a chain of rounded adds over every
  // point): about one in a hundred, each with its left and upper grid neighbours.
  const double step = count < 1000 ? static_cast<double>(count) / count
                                   : static_cast<double>(count / 100) / count;
  // Below 1000 points step is 1, so every point is measured. Otherwise step is count / 100 in
  // integers over count: 2500 points give 25 / 2500 = 0.01, about one point in each 100. A point
  // is measured each time the accumulator, started at REAL_TOL, reaches 1.
  double accumulator = REAL_TOL;
  double sum = 0;
  int pairs = 0;
  for (int i = 0; i < count; ++i) {
    accumulator += step;
    if (accumulator < 1) continue;
    accumulator -= 1;
    int x, y;
    cloud->GetPointGridId(i, x, y);
    Vector3 p = cloud->GetPointCoord(i);
    if (x > 0 && cloud->IsGridValid(x - 1, y)) {
      sum += p.Distance(cloud->GetGridCoord(x - 1, y));
      ++pairs;
    }
    if (y > 0 && cloud->IsGridValid(x, y - 1)) {
      sum += p.Distance(cloud->GetGridCoord(x, y - 1));
      ++pairs;
    }
  }
  density = pairs > 0 ? sum / pairs : 0.0;
  double elapsed = DueElapsed(start);
  if (elapsed >= 0) {
    RIR_LOG(1) << "CalculateGridDensity time: " << elapsed << " density=" << density;
  }
  return 0;
}

// Coordinates take the full transform, normals only its rotation through RotateVector.
void TransformPointCloud(IPointCloud* cloud, const Matrix4x4& transform) {
  if (!cloud) {
    RIR_LOG(1) << "TransformPointCloud: pointCloud is NULL";
    return;
  }
  int n = cloud->GetPointCount();
  bool normals = cloud->HasNormal();
  for (int i = 0; i < n; ++i) {
    cloud->SetPointCoord(i, transform.TransformPoint(cloud->GetPointCoord(i)));
    if (normals) cloud->SetPointNormal(i, transform.RotateVector(cloud->GetPointNormal(i)));
  }
}

int AppendPointCloud(IPointCloud* refCloud, const IPointCloud* appendCloud,
                     const Matrix4x4* transform, const Vector3* appendColor) {
  // appendColor needs a coloured refCloud; a refCloud with normals needs them in appendCloud, and
  // one with colour needs appendColor or appendCloud's colours. Normals or colours that refCloud
  // lacks are dropped.
  if (!refCloud || !appendCloud) {
    RIR_LOG(1) << "AppendPointCloud: refCloud == NULL || appendCloud == NULL";
    return -2;
  }
  if (appendColor && !refCloud->HasColor()) {
    RIR_LOG(1) << "AppendPointCloud: invalid input !refCloud->HasColor() && appendColor != NULL";
    return -2;
  }
  if (refCloud->HasNormal() && !appendCloud->HasNormal()) {
    RIR_LOG(1) << "AppendPointCloud: appendCloud should have normal since refCloud has normal";
    return -2;
  }
  if (refCloud->HasColor() && !appendColor && !appendCloud->HasColor()) {
    RIR_LOG(1) << "AppendPointCloud: appendCloud should have color since refCloud has color";
    return -2;
  }
  // f is refCloud's count before appending, so appended point i sits at f + i when the colours are
  // set after insertion.
  int f = refCloud->GetPointCount();
  int n = appendCloud->GetPointCount();
  bool normals = refCloud->HasNormal();
  for (int i = 0; i < n; ++i) {
    Vector3 p = appendCloud->GetPointCoord(i);
    if (transform) p = transform->TransformPoint(p);
    if (normals) {
      Vector3 nrm = appendCloud->GetPointNormal(i);
      if (transform) nrm = transform->RotateVector(nrm);
      refCloud->InsertPoint(p, nrm);
    } else {
      refCloud->InsertPoint(p);
    }
  }
  if (refCloud->HasColor()) {
    for (int i = 0; i < n; ++i) {
      // appendColor, when given, paints every appended point and overrides the source colours.
      refCloud->SetPointColor(f + i, appendColor ? *appendColor : appendCloud->GetPointColor(i));
    }
  }
  return 0;
}

}  // namespace RIR
