/*
 * Computes per-point geometric fields over point lists and grid clouds: flatness from how well
 * neighbouring normals agree, 22-bin LFSH histograms, and a camera direction from the spread of
 * normals. List flatness uses the neighbours that PointCloudInfo finds. Grid flatness uses dense
 * row kernels over a GridFrame, run in row bands on a thread pool, when the cloud has normals and
 * grid maps, and otherwise walks neighbour pairs through the interface. LFSH loads coordinates and
 * normals once into a shared block. Strided tasks then fill disjoint slots of one store, and the
 * caller checks every task's done flag before concatenating the histograms.
 */
#include "geometry/cloud/GeometryField.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "geometry/cloud/detail/CloudInternal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/GridFrame.h"
#include "geometry/foundation/GridKernels.h"

namespace RIR {

using detail::LoadCoords;
using detail::LoadNormals;
using detail::StatDue;
using detail::StatElapsed;
using detail::StatStart;

int GeometryField::CalculateFlatness(const IPointList* pointList, PointCloudInfo* info,
                                     int neighborCount, std::vector<double>& flatness) {
  const double t0 = StatStart();
  if (pointList == nullptr) {
    RIR_LOG(1) << "CalculateFlatness: invalid input";
    return -2;
  }
  const int n = pointList->GetPointCount();
  if (n <= 0) {
    RIR_LOG(1) << "CalculateFlatness invalid pointCount: " << n;
    return -2;
  }
  // k = 0 would divide by zero below.
  if (neighborCount < 1) {
    RIR_LOG(1) << "CalculateFlatness: invalid neighborCount " << neighborCount;
    return -2;
  }
  // Clamping keeps a small cloud usable: with n = 3 and neighborCount = 10, every point is
  // compared with the k = 3 neighbours that exist.
  const int k = std::min(neighborCount, n);
  std::unique_ptr<PointCloudInfo> local;
  if (info == nullptr) {
    local.reset(new PointCloudInfo());
    info = local.get();
  }
  // The query must be initialised before ComputeNeighbors, and both before GetNeighbor; a
  // caller-supplied info keeps the neighbours after return, while a local one is freed.
  int code = info->InitNNQuery(pointList, k);
  if (code != 0) {
    RIR_LOG(1) << "CalculateFlatness: InitNNQuery failed " << code;
    return code;
  }
  code = info->ComputeNeighbors(k, pointList, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "CalculateFlatness: ComputeNeighbors failed " << code;
    return code;
  }
  flatness.assign(n, 0.0);
  std::vector<Vector3> normals;
  LoadNormals(*pointList, normals);
  for (int i = 0; i < n; ++i) {
    const int* ids = nullptr;
    code = info->GetNeighbor(i, k, &ids, nullptr, pointList);
    if (code != 0) {
      RIR_LOG(1) << "CalculateFlatness: GetNeighbor failed " << code;
      return code;
    }
    double sum = 0;
    // Example with k = 4 and absolute dots 1, 1, 0.5, 0.5: sum = 3, so flatness = 1 - 3/4 = 0.25.
    // Parallel or antiparallel neighbours give 0, and more scattered normals give larger values.
    for (int j = 0; j < k; ++j) sum += std::fabs(normals[i] * normals[ids[j]]);
    flatness[i] = 1 - sum / k;
  }
  double dt = StatElapsed(t0);
  if (StatDue(dt)) { RIR_LOG(1) << "CalculateFlatness time: total " << dt; }
  return 0;
}

namespace {

using grid::GridFrame;

// The grid flatness of a grid with normals from dense rows of its normals. Same
// values as the pair walk below: there a cell (x, y) with x < w - 1 and y < h - 1 adds the
// pair values with its right and upper neighbours to both cells, so a filled cell's sum is
// (((0 + below) + left) + right) + up over the pairs that walk reaches (a missing pair adds
// +0, which changes no sum of non-negative values), and the cells of the last column and
// row only get their left resp. lower pair.
// Rows [r0, r1) of it, with a buffer of 12 rows of doubles.
void GridFlatnessBand(const GridFrame& cells, int r0, int r1, double* buffer,
                      double* flatness) {
  const int w = cells.Width();
  const int h = cells.Height();
  const size_t W = static_cast<size_t>(w);
  const Vector3f* normals = cells.Normals();
  // Three row slots of 3 * W doubles each, reused in turn by y % 3. At row y they hold rows y - 1,
  // y and y + 1, and loading y + 2 overwrites y - 1, which is no longer read.
  double* rows[3] = {buffer, buffer + 3 * W, buffer + 6 * W};
  double* across = buffer + 9 * W;  // |n(x, y) . n(x + 1, y)|
  double* below = across + W;       // |n(x, y - 1) . n(x, y)|
  double* up = below + W;           // |n(x, y) . n(x, y + 1)|
  const int* cellPoint = cells.CellPoint();
  // LoadGridRow is given three W-wide planes of one slot, so a row's normals sit as three separate
  // component arrays.
  auto load = [&](int y) {
    double* row = rows[y % 3];
    grid::LoadGridRow(cellPoint + static_cast<size_t>(y) * W, w, normals, row, row + W, row + 2 * W);
  };
  if (r0 >= r1) return;
  load(r0);
  // A band that starts mid-grid needs the pair values with the row just below its first row. The
  // first band has no such row, so its first row has no lower pair.
  if (r0 > 0) {
    load(r0 - 1);
    grid::AbsDotRow(rows[(r0 - 1) % 3], rows[r0 % 3], W, w, below);
  }
  for (int y = r0; y < r1; ++y) {
    const int* ids = cellPoint + static_cast<size_t>(y) * W;
    double* here = rows[y % 3];
    double* next = rows[(y + 1) % 3];
    const bool hasUp = y + 1 < h;
    if (hasUp) {
      // The last row has no upper neighbour, so its up values are neither computed nor passed (a
      // null upper id row).
      load(y + 1);
      grid::AbsDotRow(here, next, W, w, up);
    }
    // Shifting the row by one element pairs each cell x with x + 1, over w - 1 cells; a
    // single-column grid has no horizontal pairs.
    if (w > 1) grid::AbsDotRow(here, here + 1, W, w - 1, across);
    double* out = flatness + static_cast<size_t>(y) * W;
    grid::FlatnessRow(ids, y > 0 ? ids - W : nullptr, hasUp ? ids + W : nullptr, below, across,
                        up, w, out);
    // Row y's upper pairs are row y + 1's lower pairs, so swapping the two buffers reuses them
    // instead of recomputing.
    std::swap(below, up);
  }
}

// The whole grid (flatness already sized), in row bands on a pool's workers when there are
// several threads: a cell only reads its own and its neighbour rows.
void GridFlatnessFromRows(const GridFrame& cells, std::vector<double>& flatness) {
  const int h = cells.Height();
  const size_t W = static_cast<size_t>(cells.Width());
  // The caller takes a band as well, so one worker fewer is started.
  ThreadPool pool;
  const int threads = GetThreadCount();
  // Threading needs at least two rows per thread; for example 4 threads need h >= 8, otherwise the
  // whole grid runs as one band on the caller.
  const int participants = threads > 1 && h >= 2 * threads ? pool.Init(threads - 1) + 1 : 1;
  // Several bands per thread, taken in turn: a worker that starts late takes fewer.
  const int bandCount =
      participants > 1 ? std::min(4 * participants, std::max(participants, h / 8)) : 1;
  // The workers get parts of it.
  std::vector<double> buffer(static_cast<size_t>(bandCount) * 12 * W);
  // Each band writes only its own rows of flatness and its own 12 * W slice of buffer, so bands
  // share no writable memory.
  ParallelFor(&pool, bandCount > 1 ? participants - 1 : 0, bandCount, 1, [&](int b, int) {
    // The products are taken in long long so h * b cannot overflow int. Example with h = 1000 and
    // 16 bands: band 3 covers rows [187, 250).
    const int r0 = static_cast<int>(static_cast<long long>(h) * b / bandCount);
    const int r1 = static_cast<int>(static_cast<long long>(h) * (b + 1) / bandCount);
    GridFlatnessBand(cells, r0, r1, buffer.data() + static_cast<size_t>(b) * 12 * W,
                     flatness.data());
    return 0;
  });
}

}  // namespace

int GeometryField::CalculateFlatness(const IGridPointCloud* pointCloud,
                                     std::vector<double>& flatness) {
  const double t0 = StatStart();
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "CalculateFlatness: invalid input: pointCloud == NULL";
    return -2;
  }
  const int w = pointCloud->GetWidth();
  const int h = pointCloud->GetHeight();
  if (w < 1 || h < 1) {
    RIR_LOG(1) << "CalculateFlatness: width < 1 || height < 1 ";
    return -2;
  }
  const size_t cells = static_cast<size_t>(w) * h;
  // The row kernels read normals and cell-to-point maps directly, so both must exist. Any other
  // grid takes the slower pair walk below.
  if (pointCloud->HasNormal() && pointCloud->HasGridTopology()) {
    const GridFrame frame(pointCloud);
    flatness.resize(cells);
    GridFlatnessFromRows(frame, flatness);
    double dt = StatElapsed(t0);
    if (StatDue(dt)) { RIR_LOG(1) << "CalculateFlatness time: total " << dt; }
    return 0;
  }
  // Without normals (every pair 0) or grid maps: the pair walk through the interface.
  flatness.assign(cells, 0.0);
  std::vector<int> count(cells, 0);
  auto valid = [&](int x, int y) { return pointCloud->IsGridValid(x, y); };
  auto normalAt = [&](int x, int y) { return pointCloud->GetGridNormal(x, y); };
  // Turns a cell's summed pair values into its flatness: invalid cells get -1, and valid cells
  // with no valid neighbour get REAL_TOL. Otherwise the value is 1 minus the mean absolute dot,
  // floored at REAL_TOL so a valid cell stays positive; two pairs summing 1.8 give 1 - 0.9 = 0.1.
  auto finish = [&](int x, int y) {
    const size_t c = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
    if (count[c] < 1) {
      flatness[c] = valid(x, y) ? REAL_TOL : -1.0;
    } else {
      double v = 1 - flatness[c] / count[c];
      flatness[c] = v < REAL_TOL ? REAL_TOL : v;
    }
  };
  // Each cell adds its pairs with its right and upper neighbours to both cells of the pair. By the
  // time a cell is finished, its left and lower pairs have already been added by the cells before
  // it.
  for (int y = 0; y + 1 < h; ++y) {
    for (int x = 0; x + 1 < w; ++x) {
      const size_t c = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
      if (!valid(x, y)) {
        flatness[c] = -1.0;
        continue;
      }
      const Vector3 normal = normalAt(x, y);
      if (valid(x + 1, y)) {
        double d = std::fabs(normal * normalAt(x + 1, y));
        flatness[c] += d;
        flatness[c + 1] += d;
        ++count[c];
        ++count[c + 1];
      }
      if (valid(x, y + 1)) {
        double d = std::fabs(normal * normalAt(x, y + 1));
        flatness[c] += d;
        flatness[c + w] += d;
        ++count[c];
        ++count[c + w];
      }
      // Cell (x, y) can gain nothing more, because later cells only add pairs to themselves and to
      // cells to their right or above.
      finish(x, y);
    }
  }
  // The last column and row are never visited by the walk above, so they are finished here using
  // only the pairs their neighbours added.
  for (int y = 0; y < h; ++y) finish(w - 1, y);
  for (int x = 0; x < w; ++x) finish(x, h - 1);
  double dt = StatElapsed(t0);
  if (StatDue(dt)) { RIR_LOG(1) << "CalculateFlatness time: total " << dt; }
  return 0;
}

namespace {

constexpr int kDepthBins = 12;
constexpr int kDistanceBins = 4;
constexpr int kAngleBins = 6;
constexpr int kTotalBins = kDepthBins + kDistanceBins + kAngleBins;

// Adds one unit to a histogram of `bins` entries at the fractional position x, split between
// the two nearest bins; positions outside land on the end bins.
inline void Spread(double x, double* hist, int bins) {
  // A NaN position also fails x > 0 and lands in bin 0.
  if (!(x > 0)) {
    hist[0] += 1;
  } else if (x >= bins - 1) {
    hist[bins - 1] += 1;
  } else {
    const double f = std::floor(x);
    const int b = static_cast<int>(f);
    // Linear split between neighbouring bins: x = 2.3 adds 0.7 to bin 2 and 0.3 to bin 3.
    hist[b] += 1 - (x - f);
    hist[b + 1] += x - f;
  }
}

// State shared by all LFSH tasks: coordinates and normals loaded once before any task runs, a
// failure flag written under the mutex, and one done flag per task.
struct LFSHShared {
  std::vector<Vector3> coords;
  std::vector<Vector3> normals;
  std::mutex mutex;
  bool failed = false;
  // Indexed by a task's first position; a task sets its flag only after finishing all of its
  // positions.
  std::vector<char> done;
};

class ComputeLFSHMT : public TaskBase {
 public:
  ComputeLFSHMT(const std::vector<int>* index, const IPointList* pointList, const NNQuery* tree,
                double radius, std::vector<std::vector<double>>* store, bool keepSign, int first,
                int step, LFSHShared* shared)
      : TaskBase(TASK_WORK),
        mIndex(index),
        mPointList(pointList),
        mTree(tree),
        mRadius(radius),
        mDepthBins(kDepthBins),
        mDistanceBins(kDistanceBins),
        mAngleBins(kAngleBins),
        mTotalBins(kTotalBins),
        mStore(store),
        mKeepSign(keepSign),
        mFirst(first),
        mStep(step),
        mShared(shared) {}

  // Handles the described positions mFirst, mFirst + mStep, and so on. Each position has its own
  // store slot, so tasks never write the same slot.
  int Run() override {
    const double r = mRadius;
    // Depth bins cover [-0.3 r, 0.3 r] along the normal: with r = 1 the step is 0.6 / 11 ≈ 0.0545,
    // and a = 0 maps to 5.5, split evenly between bins 5 and 6.
    const double depthStep = 0.6 * r / (mDepthBins - 1);
    const double distanceStep = r / (mDistanceBins - 1);
    // Angle bins cover cosines from 0.94 to 1 in steps of 0.012; any cosine below 0.94 falls in
    // the first angle bin.
    const double angleRange = 1.0 - 0.94;
    const double angleStep = angleRange / (mAngleBins - 1);
    const std::vector<Vector3>& coords = mShared->coords;
    const std::vector<Vector3>& normals = mShared->normals;
    std::vector<int> near;
    const int count = static_cast<int>(mIndex->size());
    for (int pos = mFirst; pos < count; pos += mStep) {
      const int p = (*mIndex)[pos];
      const Vector3& P = coords.at(p);
      const Vector3& n = normals[p];
      std::vector<double> h(mTotalBins, 0.0);
      int code = mTree->FindRadiusNN(P.x, P.y, P.z, r * r, near, nullptr);
      if (code != 0) {
        RIR_LOG(1) << "CalculateLFSH: FindRadiusNN failed " << code;
        ScopedLock lock(mShared->mutex);
        mShared->failed = true;
        return code;
      }
      // A point with no other point within the radius gets a histogram with all its weight in the
      // last angle bin.
      if (near.size() <= 1) {
        h[mTotalBins - 1] = 1;
      } else {
        for (int q : near) {
          if (q == p) continue;
          const Vector3 v = coords[q] - P;
          double a = v * n;
          if (!mKeepSign) a = std::fabs(a);
          // Shifting by 0.3 r puts a point on the tangent plane in the middle of the depth bins;
          // without keepSign only the upper half of the range is used.
          Spread((a + 0.3 * r) / depthStep, &h[0], mDepthBins);
          const double vv = v.LengthSquared();
          // The neighbour lies on the normal line, or rounding makes a² exceed its squared length,
          // so it counts as tangent distance 0.
          if (a >= std::sqrt(vv)) {
            h[mDepthBins] += 1;
          } else {
            // The in-plane distance is divided by r / 3, so distances 0 to r span the 4 distance
            // bins.
            Spread(std::sqrt(std::max(0.0, vv - a * a)) / distanceStep, &h[mDepthBins],
                   mDistanceBins);
          }
          double c = n * normals[q];
          if (!mKeepSign) c = std::fabs(c);
          Spread((c - 0.94) / angleStep, &h[mDepthBins + mDistanceBins], mAngleBins);
        }
        // The query result includes p itself, which the loop skips, so each of the three
        // sub-histograms sums to 1 over the remaining points.
        const double inv = 1.0 / static_cast<double>(near.size() - 1);
        for (double& v : h) v *= inv;
      }
      (*mStore)[pos].swap(h);
    }
    // Not reached after a failed search, which leaves the flag at 0 and makes the caller report
    // the run as incomplete.
    mShared->done[mFirst] = 1;
    return 0;
  }

 private:
  const std::vector<int>* mIndex;
  const IPointList* mPointList;
  const NNQuery* mTree;
  double mRadius;
  int mDepthBins;
  int mDistanceBins;
  int mAngleBins;
  int mTotalBins;
  std::vector<std::vector<double>>* mStore;
  bool mKeepSign;
  int mFirst;
  int mStep;
  LFSHShared* mShared;
};

}  // namespace

int GeometryField::CalculateLFSH(const IPointList* pointList, double radius, bool keepSign,
                                 std::vector<double>& descriptors, const std::vector<int>* index) {
  if (pointList == nullptr) {
    RIR_LOG(1) << "CalculateLFSH: invalid input";
    return -2;
  }
  const int n = pointList->GetPointCount();
  if (n <= 0) {
    RIR_LOG(1) << "CalculateLFSH invalid pointCount: " << n;
    return -2;
  }
  // The bin widths are fractions of the radius.
  if (!(radius > 0)) {
    RIR_LOG(1) << "CalculateLFSH: invalid radius " << radius;
    return -2;
  }
  RIR_LOG(0) << "CalculateLFSH: pointCount=" << n;
  const double t0 = StatStart();
  NNQuery tree;
  int code = tree.Init(pointList, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "CalculateLFSH: NNQuery initialize failed";
    return code;
  }
  std::vector<int> described;
  if (index != nullptr) {
    // A caller index may list ids in any order or repeat them; descriptors follow that order, one
    // histogram per entry.
    described = *index;
  } else {
    described.resize(n);
    for (int i = 0; i < n; ++i) described[i] = i;
  }
  // One slot per described position, so the output order does not depend on which task finished
  // first.
  std::vector<std::vector<double>> store(described.size());
  LFSHShared shared;
  LoadCoords(*pointList, shared.coords);
  LoadNormals(*pointList, shared.normals);

  const int threads = GetThreadCount();
  if (threads <= 1) {
    shared.done.assign(1, 0);
    ComputeLFSHMT task(&described, pointList, &tree, radius, &store, keepSign, 0, 1, &shared);
    task.Run();
  } else {
    ThreadPool pool;
    // With m tasks striding by m, task i handles positions i, i + m, i + 2m and so on.
    const int m = pool.Init(threads);
    if (m < 1) {
      RIR_LOG(1) << "CalculateGridLFSH:: invalid thread count = " << m;
      return -3;
    }
    shared.done.assign(m, 0);
    for (int i = 0; i < m; ++i) {
      TaskBase* task =
          new ComputeLFSHMT(&described, pointList, &tree, radius, &store, keepSign, i, m, &shared);
      code = pool.InsertTask(task);
      if (code != 0) {
        delete task;
        RIR_LOG(1) << "CalculateGridLFSH: Insert Task Failed " << code;
        return code;
      }
    }
    pool.WaitUntilAllDone();
  }
  // The result is accepted only if no task failed and every task set its done flag.
  bool complete = !shared.failed;
  for (char d : shared.done) complete = complete && d;
  if (!complete) {
    RIR_LOG(1) << "CalculateLFSH: a task failed";
    return -3;
  }
  // The output is laid out as kTotalBins doubles per described point: 12 depth bins, then 4
  // distance bins, then 6 angle bins.
  descriptors.clear();
  descriptors.reserve(described.size() * kTotalBins);
  for (const std::vector<double>& h : store) descriptors.insert(descriptors.end(), h.begin(), h.end());
  double dt = StatElapsed(t0);
  if (gLogStat) { RIR_LOG(0) << "CalculateLFSH time: total " << dt; }
  return 0;
}

int EstimateCameraDirection(const IPointCloud* depthData, const std::vector<int>* index,
                            Vector3& direction) {
  if (depthData == nullptr || !depthData->HasNormal()) {
    RIR_LOG(1) << "EstimateCameraDirection: depthData == NULL || depthData->HasNormal() == false";
    return -2;
  }
  // The normals as points on the unit sphere, thinned to one per direction cell.
  PointCloud sphere;
  if (index != nullptr) {
    sphere.ReservePoint(static_cast<int>(index->size()));
    for (int i : *index) sphere.InsertPoint(depthData->GetPointNormal(i));
  } else {
    const int n = depthData->GetPointCount();
    sphere.ReservePoint(n);
    for (int i = 0; i < n; ++i) sphere.InsertPoint(depthData->GetPointNormal(i));
  }
  PointCloudPointList list(&sphere);
  std::vector<int> samples;
  // With one sample per 0.05 cell, a direction shared by many normals weighs no more than a lone
  // one.
  int code = SamplePointCloud::GridSample(&list, 0.05, samples);
  if (code != 0) {
    RIR_LOG(1) << "EstimateCameraDirection: sample failed";
    return code;
  }
  Vector3 sum;
  for (int s : samples) sum += sphere.GetPointCoord(s);
  Vector3 result;
  // When the sampled normals cancel out, no direction can be chosen, and a default-constructed
  // vector is returned with code 0.
  if (sum.Length() > REAL_TOL) {
    result = -sum;
    result.Normalise();
  }
  direction = result;
  return 0;
}

}  // namespace RIR
