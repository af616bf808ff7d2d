#include "geometry/cloud/SamplePointCloud.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "geometry/cloud/detail/CloudInternal.h"
#include "geometry/cloud/GeometryField.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Morton.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

using detail::StatDue;
using detail::StatElapsed;
using detail::StatStart;

namespace {

// Coordinates of the subset's points, one array per axis.
struct SubsetCoords {
  std::vector<double> x, y, z;
  SubsetCoords(const IPointList* list, const std::vector<int>& subset) {
    const size_t m = subset.size();
    x.resize(m);
    y.resize(m);
    z.resize(m);
    for (size_t k = 0; k < m; ++k) {
      const Vector3 p = list->GetPointCoord(subset.at(k));
      x[k] = p.x;
      y[k] = p.y;
      z[k] = p.z;
    }
  }
};

// The position with the largest dist, the lowest on ties; -1 when none is above -1.
inline int Farthest(const std::vector<double>& dist) {
  double best = -1.0;
  int next = -1;
  const int m = static_cast<int>(dist.size());
  for (int k = 0; k < m; ++k) {
    if (dist[k] > best) {
      best = dist[k];
      next = k;
    }
  }
  return next;
}

// The sequential farthest-point sampler over the positions of `subset`, one pass over every
// position per sample. A chosen position gets the distance -1: it is never lowered again and
// never wins the search.
void SamplePlain(const SubsetCoords& coords, const std::vector<int>& subset, int s,
                 std::vector<int>& out, int p) {
  const int m = static_cast<int>(subset.size());
  std::vector<double> dist(m, REAL_LARGE);
  dist[p] = -1.0;
  out[0] = subset[p];
  const double* xs = coords.x.data();
  const double* ys = coords.y.data();
  const double* zs = coords.z.data();
  double* ds = dist.data();
  for (int j = 1; j < s; ++j) {
    // Lower every distance by the last sample and find the farthest in one pass.
    const double cx = xs[p], cy = ys[p], cz = zs[p];
    double best = -1.0;
    int next = -1;
    for (int k = 0; k < m; ++k) {
      const double dx = xs[k] - cx, dy = ys[k] - cy, dz = zs[k] - cz;
      const double d = dx * dx + dy * dy + dz * dz;
      const double cur = d < ds[k] ? d : ds[k];
      ds[k] = cur;
      if (cur > best) {
        best = cur;
        next = k;
      }
    }
    if (next < 0) break;
    p = next;
    out[j] = subset[p];
    dist[p] = -1.0;
  }
}

constexpr int kBlockSize = 16;

// The same sampler over a tree of boxes: the positions in Z-order, halved down to blocks of
// at most kBlockSize, every node holding the box of its points and the largest distance
// below it (with its lowest position). A node whose box is no nearer to the new sample than
// its largest distance cannot change and is skipped whole: the rounded distance of a point
// is never below the rounded distance to a box holding it (subtraction, squaring and
// addition are monotone under rounding to nearest, and both are computed in the same
// order). Inside a block the positions ascend, and nodes compare their children's best on
// value, then position, so the lowest position wins ties as in SamplePlain.
class TreeSampler {
 public:
  TreeSampler(const SubsetCoords& coords, int m) : mCoords(coords) {
    mOrder.resize(m);
    for (int k = 0; k < m; ++k) mOrder[k] = k;
    mX.resize(m);
    mY.resize(m);
    mZ.resize(m);
    mPos.resize(m);
    mSlot.resize(m);
    mLeafOf.resize(m);
    mD.assign(m, REAL_LARGE);
    const int nodes = 2 * (m / (kBlockSize / 2) + 1);
    mBox.reserve(6 * nodes);
    mBest.reserve(nodes);
    mBestPos.reserve(nodes);
    mLeft.reserve(nodes);
    mRight.reserve(nodes);
    mParent.reserve(nodes);
    mBegin.reserve(nodes);
    mEnd.reserve(nodes);
    MortonOrder(m);
    Build(0, m, -1);
  }

  void Run(const std::vector<int>& subset, int s, std::vector<int>& out, int p) {
    Choose(p);
    out[0] = subset[p];
    for (int j = 1; j < s; ++j) {
      const int slot = mSlot[p];
      Visit(0, mX[slot], mY[slot], mZ[slot]);
      p = mBestPos[0];
      if (p < 0) break;
      out[j] = subset[p];
      Choose(p);
    }
  }

 private:
  // Spreads the low 10 bits of v to every third bit.
  // Positions in Z-order of a 1024^3 grid over their box (a stable radix sort, so equal
  // cells keep ascending positions): halves of this order are compact regions.
  void MortonOrder(int m) {
    const double* axes[3] = {mCoords.x.data(), mCoords.y.data(), mCoords.z.data()};
    double lo[3], scale[3];
    for (int a = 0; a < 3; ++a) {
      double l = axes[a][0], h = l;
      for (int k = 1; k < m; ++k) {
        const double v = axes[a][k];
        l = v < l ? v : l;
        h = v > h ? v : h;
      }
      lo[a] = l;
      const double extent = h - l;
      scale[a] = std::isfinite(extent) && extent > 0 ? 1023.0 / extent : 0.0;
    }
    std::vector<uint64_t> key(m), scratch;
    for (int k = 0; k < m; ++k) {
      uint32_t code = 0;
      for (int a = 0; a < 3; ++a) {
        const double t = scale[a] > 0 ? (axes[a][k] - lo[a]) * scale[a] : 0.0;
        const uint32_t q = t < 1023.0 ? static_cast<uint32_t>(t) : 1023u;
        code |= MortonSpread(q) << a;
      }
      key[k] = (static_cast<uint64_t>(code) << 32) | static_cast<uint32_t>(mOrder[k]);
    }
    SortByMortonCode(key.data(), key.size(), scratch);
    for (int k = 0; k < m; ++k) mOrder[k] = static_cast<int>(static_cast<uint32_t>(key[k]));
  }

  // Node for the slots [e0, e1) of the Z-order: a block, or its two halves.
  int Build(int e0, int e1, int parent) {
    const int n = static_cast<int>(mBest.size());
    mBox.resize(mBox.size() + 6);
    mBest.push_back(REAL_LARGE);
    mBestPos.push_back(-1);
    mLeft.push_back(-1);
    mRight.push_back(-1);
    mParent.push_back(parent);
    mBegin.push_back(e0);
    mEnd.push_back(e1);
    double* box = &mBox[6 * n];
    if (e1 - e0 <= kBlockSize) {
      std::sort(mOrder.begin() + e0, mOrder.begin() + e1);
      for (int e = e0; e < e1; ++e) {
        const int k = mOrder[e];
        mX[e] = mCoords.x[k];
        mY[e] = mCoords.y[k];
        mZ[e] = mCoords.z[k];
        mPos[e] = k;
        mSlot[k] = e;
        mLeafOf[e] = n;
      }
      box[0] = box[3] = mX[e0];
      box[1] = box[4] = mY[e0];
      box[2] = box[5] = mZ[e0];
      for (int e = e0 + 1; e < e1; ++e) {
        const double v[3] = {mX[e], mY[e], mZ[e]};
        for (int a = 0; a < 3; ++a) {
          box[a] = v[a] < box[a] ? v[a] : box[a];
          box[3 + a] = v[a] > box[3 + a] ? v[a] : box[3 + a];
        }
      }
      mBestPos[n] = mPos[e0];
      return n;
    }
    const int mid = e0 + (e1 - e0) / 2;
    const int left = Build(e0, mid, n);
    const int right = Build(mid, e1, n);
    mLeft[n] = left;
    mRight[n] = right;
    box = &mBox[6 * n];  // the children may have moved the boxes
    const double* l = &mBox[6 * left];
    const double* r = &mBox[6 * right];
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(l[a], r[a]);
      box[3 + a] = std::max(l[3 + a], r[3 + a]);
    }
    Combine(n);
    return n;
  }

  // The node's best from its children's: larger value, then lower position.
  void Combine(int n) {
    const int l = mLeft[n], r = mRight[n];
    const bool takeRight =
        mBest[r] > mBest[l] || (mBest[r] == mBest[l] && mBestPos[r] < mBestPos[l]);
    const int c = takeRight ? r : l;
    mBest[n] = mBest[c];
    mBestPos[n] = mBestPos[c];
  }

  // Lowers the distances below node n by the sample (cx, cy, cz).
  void Visit(int n, double cx, double cy, double cz) {
    const double* b = &mBox[6 * n];
    const double gx = cx < b[0] ? b[0] - cx : (cx > b[3] ? cx - b[3] : 0.0);
    const double gy = cy < b[1] ? b[1] - cy : (cy > b[4] ? cy - b[4] : 0.0);
    const double gz = cz < b[2] ? b[2] - cz : (cz > b[5] ? cz - b[5] : 0.0);
    const double bound = gx * gx + gy * gy + gz * gz;
    if (!(bound < mBest[n])) return;
    if (mLeft[n] < 0) {
      double best = -1.0;
      int bestPos = -1;
      for (int e = mBegin[n], e1 = mEnd[n]; e < e1; ++e) {
        const double dx = mX[e] - cx, dy = mY[e] - cy, dz = mZ[e] - cz;
        const double d = dx * dx + dy * dy + dz * dz;
        const double cur = d < mD[e] ? d : mD[e];
        mD[e] = cur;
        if (cur > best) {
          best = cur;
          bestPos = mPos[e];
        }
      }
      mBest[n] = best;
      mBestPos[n] = bestPos;
      return;
    }
    Visit(mLeft[n], cx, cy, cz);
    Visit(mRight[n], cx, cy, cz);
    Combine(n);
  }

  // Marks position p as chosen and refreshes the best along its path to the root.
  void Choose(int p) {
    const int slot = mSlot[p];
    mD[slot] = -1.0;
    int n = mLeafOf[slot];
    double best = -1.0;
    int bestPos = -1;
    for (int e = mBegin[n], e1 = mEnd[n]; e < e1; ++e) {
      if (mD[e] > best) {
        best = mD[e];
        bestPos = mPos[e];
      }
    }
    mBest[n] = best;
    mBestPos[n] = bestPos;
    for (n = mParent[n]; n >= 0; n = mParent[n]) Combine(n);
  }

  const SubsetCoords& mCoords;
  std::vector<int> mOrder;             // positions in slot order while building
  std::vector<double> mX, mY, mZ, mD;  // per slot
  std::vector<int> mPos, mSlot, mLeafOf;
  std::vector<double> mBox;  // per node: low corner, then high corner
  std::vector<double> mBest;
  std::vector<int> mBestPos;  // -1 when every position below is chosen
  std::vector<int> mLeft, mRight, mParent, mBegin, mEnd;
};

int SampleSequential(const IPointList* list, const std::vector<int>& subset, int s,
                     std::vector<int>& out, int start) {
  const int m = static_cast<int>(subset.size());
  const SubsetCoords coords(list, subset);
  out.clear();
  out.resize(s);
  const int p = start % m;
  bool finite = true;
  for (int k = 0; k < m && finite; ++k) {
    finite = std::isfinite(coords.x[k]) && std::isfinite(coords.y[k]) &&
             std::isfinite(coords.z[k]);
  }
  // The tree pays off from a few blocks on; its box bound needs finite coordinates.
  if (finite && m >= 4 * kBlockSize && s >= 8) {
    TreeSampler sampler(coords, m);
    sampler.Run(subset, s, out, p);
  } else {
    SamplePlain(coords, subset, s, out, p);
  }
  if (static_cast<int>(out.size()) != s) {
    RIR_LOG(1) << "UniformSampleSubpart: sampleCount != sampleIndex.size(): " << s << " "
               << out.size();
    return -3;
  }
  return 0;
}

class UniformSampleSubpartTask : public TaskBase {
 public:
  UniformSampleSubpartTask(const IPointList* list, std::vector<int> subset, int quota,
                           std::vector<int>* output, int start, SampleQuality quality,
                           std::mutex* mutex, bool* success, char* done)
      : TaskBase(TASK_WORK),
        mList(list),
        mSubset(std::move(subset)),
        mQuota(quota),
        mOutput(output),
        mStart(start),
        mQuality(quality),
        mMutex(mutex),
        mSuccess(success),
        mDone(done) {}

  int Run() override {
    int code = UniformSampleSubpart(mList, mSubset, mQuota, *mOutput, mStart, mQuality, false);
    if (code != 0 || static_cast<int>(mOutput->size()) != mQuota) {
      RIR_LOG(1) << "UniformSampleSubpartTask failed " << code;
      ScopedLock lock(*mMutex);
      *mSuccess = false;
      return code;
    }
    // Set only after a complete result; a task that threw leaves it clear.
    *mDone = 1;
    return 0;
  }

 private:
  const IPointList* mList;
  std::vector<int> mSubset;
  int mQuota;
  std::vector<int>* mOutput;
  int mStart;
  SampleQuality mQuality;
  std::mutex* mMutex;
  bool* mSuccess;
  char* mDone;
};

}  // namespace

int UniformSampleSubpart(const IPointList* list, const std::vector<int>& subset,
                         int sampleCount, std::vector<int>& sampleIndex, int startIndex,
                         SampleQuality quality, bool parallel) {
  const int m = static_cast<int>(subset.size());
  const int s = sampleCount;
  if (s == 0) {
    sampleIndex.clear();
    return 0;
  }
  if (list == nullptr || s < 0 || s > m) {
    RIR_LOG(1) << "UniformSampleSubpart: invalid sampleCount " << s << " / " << m;
    return -2;
  }
  const int start = startIndex < 0 ? -startIndex : startIndex;
  const int minimum = quality == SAMPLE_QUALITY_HIGH ? 512 : 200;
  const int64_t threshold = quality == SAMPLE_QUALITY_HIGH ? 1000000 : 100000;
  const int64_t work = static_cast<int64_t>(s) * (static_cast<int64_t>(m) - s / 2);
  if (s < minimum || work < threshold) return SampleSequential(list, subset, s, sampleIndex, start);

  // Split: label every position with its nearest of p farthest-point seeds.
  int p = static_cast<int>(std::sqrt(static_cast<double>(work) / static_cast<double>(threshold))) + 1;
  if (p > 32) p = 32;
  const SubsetCoords coords(list, subset);
  std::vector<int> label(m, 0);
  std::vector<double> dist(m, REAL_LARGE);
  int seed = 0;
  dist[0] = -1.0;  // seeds keep -1: never relabelled, never the farthest
  bool anyPositive = false;
  for (int w = 1; w <= p; ++w) {
    const double cx = coords.x[seed], cy = coords.y[seed], cz = coords.z[seed];
    for (int k = 0; k < m; ++k) {
      if (dist[k] < 0) continue;
      const double dx = coords.x[k] - cx, dy = coords.y[k] - cy, dz = coords.z[k] - cz;
      const double d = dx * dx + dy * dy + dz * dz;
      if (w == 1 && d > 0) anyPositive = true;
      if (d < dist[k]) {
        dist[k] = d;
        label[k] = w - 1;
      }
    }
    if (w < p) {
      const int far = Farthest(dist);
      if (far >= 0) {
        seed = far;
        dist[far] = -1.0;
        label[far] = w;
      }
    }
  }
  if (!anyPositive) {
    for (int k = 0; k < m; ++k) label[k] = k % p;
  }

  std::vector<int> size(p, 0);
  for (int k = 0; k < m; ++k) ++size[label[k]];
  std::vector<int> quota(p, 0);
  const int base = static_cast<int>(static_cast<double>(s) / p) + 1;
  int sum = 0;
  for (int i = 0; i < p; ++i) {
    quota[i] = std::min(size[i], sum + base <= s ? base : s - sum);
    sum += quota[i];
  }
  int rest = s - sum;
  for (int i = 0; i < p && rest > 0; ++i) {
    int take = std::min(rest, size[i] - quota[i]);
    quota[i] += take;
    rest -= take;
  }
  if (rest > 0) {
    RIR_LOG(1) << "UniformSampleSubpart: sampleLeftCount=" << rest << " is not zero";
    return -3;
  }

  sampleIndex.clear();
  sampleIndex.reserve(s);
  const int threadCount = GetThreadCount();
  const bool inParallel = threadCount > 1 && parallel && s > 3000 && p > 1;
  std::vector<std::vector<int>> parts;
  std::vector<char> partDone;
  std::vector<char> partInserted;
  std::mutex mutex;
  bool success = true;
  ThreadPool pool;
  if (inParallel) {
    pool.Init(std::min(threadCount, p));
    parts.resize(p);
    partDone.assign(p, 0);
    partInserted.assign(p, 0);
  }
  std::vector<int> partSubset;
  for (int i = 0; i < p; ++i) {
    if (size[i] == 0 || quota[i] == 0) continue;
    partSubset.clear();
    partSubset.reserve(size[i]);
    for (int k = 0; k < m; ++k) {
      if (label[k] == i) partSubset.push_back(subset[k]);
    }
    if (quota[i] == size[i]) {
      std::vector<int>& target = inParallel ? parts[i] : sampleIndex;
      target.insert(target.end(), partSubset.begin(), partSubset.end());
    } else if (inParallel) {
      partInserted[i] = 1;
      // A task the pool refuses is deleted here; its part stays empty and the merge fails.
      TaskBase* task = new UniformSampleSubpartTask(list, partSubset, quota[i], &parts[i], start,
                                                    quality, &mutex, &success, &partDone[i]);
      if (pool.InsertTask(task) != 0) delete task;
    } else {
      std::vector<int> local;
      int code = UniformSampleSubpart(list, partSubset, quota[i], local, start, quality, false);
      if (code != 0) {
        RIR_LOG(1) << "UniformSampleSubpart: failed";
        return code;
      }
      if (static_cast<int>(local.size()) != quota[i]) {
        RIR_LOG(1) << "UniformSampleSubpart: subSampleCount != subSampleIndex.size(): "
                   << quota[i] << " " << local.size();
        return -3;
      }
      sampleIndex.insert(sampleIndex.end(), local.begin(), local.end());
    }
  }
  if (inParallel) {
    pool.WaitUntilAllDone();
    if (!success) return -3;
    for (int i = 0; i < p; ++i) {
      if (partInserted[i] && !partDone[i]) return -3;
      sampleIndex.insert(sampleIndex.end(), parts[i].begin(), parts[i].end());
    }
  }
  if (static_cast<int>(sampleIndex.size()) != s) {
    RIR_LOG(0) << "UniformSampleSubpart: sampleCount != infact: " << s << " " << sampleIndex.size();
    return -3;
  }
  return 0;
}

int UniformSamplePointList(const IPointList* pointList, int sampleCount,
                           std::vector<int>& sampleIndex, int startIndex, SampleQuality quality) {
  int n = pointList != nullptr ? pointList->GetPointCount() : 0;
  std::vector<int> subset(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) subset[i] = i;
  int code = UniformSampleSubpart(pointList, subset, sampleCount, sampleIndex,
                                  std::abs(startIndex), quality, true);
  if (code != 0) {
    RIR_LOG(1) << "UniformSample failed";
    return code;
  }
  return 0;
}

int SamplePointCloud::UniformSample(const IPointList* pointList, int sampleCount,
                                    std::vector<int>& sampleIndex, int startIndex,
                                    SampleQuality quality) {
  if (pointList == nullptr) {
    RIR_LOG(1) << "SamplePointCloud::UniformSample input pointCloud is NULL";
    return -2;
  }
  const int n = pointList->GetPointCount();
  // A count below 1 is rejected too: the sampler writes its first sample unconditionally.
  if (n < 1 || sampleCount > n || sampleCount < 1) {
    RIR_LOG(1) << "SamplePointCloud::UniformSample pointCount < 1 || sampleCount > pointCount ";
    return -2;
  }
  if (static_cast<unsigned>(quality) > 1u) {
    RIR_LOG(1) << "SamplePointCloud::UniformSample: invalid quality parameter: "
               << static_cast<int>(quality);
    return -2;
  }
  const double t0 = StatStart();
  const int s = sampleCount;
  int code = 0;
  if (quality == SAMPLE_QUALITY_NORMAL) {
    code = UniformSamplePointList(pointList, s, sampleIndex, startIndex, SAMPLE_QUALITY_NORMAL);
  } else {
    const int e = std::min(static_cast<int>(s * 0.2), 10000);
    if (e == 0 || static_cast<int64_t>(s) + e >= n) {
      code = UniformSamplePointList(pointList, s, sampleIndex, startIndex, SAMPLE_QUALITY_HIGH);
      if (code == 0) return 0;
    } else {
      std::vector<int> pre;
      code = UniformSamplePointList(pointList, s + e, pre, startIndex, SAMPLE_QUALITY_NORMAL);
      if (code == 0) {
        SampledPointList view(pointList, &pre);
        code = UniformSamplePointList(&view, s, sampleIndex, startIndex, SAMPLE_QUALITY_NORMAL);
        if (code == 0) {
          for (int& v : sampleIndex) v = pre[v];
        }
      }
    }
  }
  if (code != 0) {
    RIR_LOG(1) << "SamplePointCloud::UniformSample failed";
    return code;
  }
  double dt = StatElapsed(t0);
  if (StatDue(dt)) { RIR_LOG(1) << "SamplePointCloud::UniformSample time: total " << dt; }
  return 0;
}

namespace {

constexpr uint64_t kBucketCount = 2560000;

struct CellKey {
  uint32_t x, y, z;
};

inline uint64_t BucketOf(const CellKey& k) {
  return ((static_cast<uint64_t>(k.x) * 73856093ull) ^ (static_cast<uint64_t>(k.y) * 19349669ull) ^
          (static_cast<uint64_t>(k.z) * 83492791ull)) %
         kBucketCount;
}

struct Candidate {
  uint32_t bucket;
  CellKey key;
  int index;
  double offset;
};

inline bool KeyLess(const CellKey& a, const CellKey& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// Cell coordinate of one axis: t truncated toward zero to 64 bits, low 32 bits kept.
// Returns false when t cannot be converted (non-finite or outside the 64-bit range).
inline bool CellOf(double t, uint32_t& cell, double& whole) {
  if (!(t > -9.2e18 && t < 9.2e18)) return false;
  int64_t c = static_cast<int64_t>(t);
  cell = static_cast<uint32_t>(static_cast<uint64_t>(c));
  whole = static_cast<double>(c);
  return true;
}

}  // namespace

namespace detail {

int GridSampleCoords(const CoordSource& coords, int n, double interval,
                     std::vector<int>& sampleIndex) {
  const double t0 = StatStart();
  sampleIndex.clear();
  if (n <= 0) {
    RIR_LOG(1) << "GridSample: pointCount is 0";
    return 0;
  }
  // Origin from the finite points only: a NaN would poison every comparison.
  bool haveOrigin = false;
  Vector3 origin;
  for (int i = 0; i < n; ++i) {
    const Vector3 p = coords[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    if (!haveOrigin) {
      origin = p;
      haveOrigin = true;
      continue;
    }
    if (p.x < origin.x) origin.x = p.x;
    if (p.y < origin.y) origin.y = p.y;
    if (p.z < origin.z) origin.z = p.z;
  }
  origin -= Vector3(REAL_TOL, REAL_TOL, REAL_TOL);

  // The table's walk order is bucket index, then cell key; among the points of a cell the one
  // nearest its lower corner wins, the lowest index on equal offsets. Instead of the 2,560,000
  // buckets: consecutive points of one cell (common in scanned frames) are first reduced to
  // their best one, the candidates are sorted by bucket (two stable 11-bit radix passes, so
  // indices stay ascending within a bucket), and each bucket's run is resolved on its own.
  // The candidate lists are kept by the thread (taken out while in use): fresh pages for
  // every frame cost more than the pass itself.
  static thread_local std::vector<Candidate> keptCand, keptTmp;
  std::vector<Candidate> cand, tmp;
  cand.swap(keptCand);
  tmp.swap(keptTmp);
  struct GiveBack {
    std::vector<Candidate>& cand;
    std::vector<Candidate>& tmp;
    ~GiveBack() {
      cand.swap(keptCand);
      tmp.swap(keptTmp);
    }
  } giveBack{cand, tmp};
  cand.clear();
  cand.reserve(n);
  int skipped = 0;
  for (int i = 0; i < n; ++i) {
    const Vector3 t = (coords[i] - origin) / interval;
    CellKey k;
    double wx, wy, wz;
    if (!CellOf(t.x, k.x, wx) || !CellOf(t.y, k.y, wy) || !CellOf(t.z, k.z, wz)) {
      ++skipped;
      continue;
    }
    const double off = (t - Vector3(wx, wy, wz)).LengthSquared();
    if (!cand.empty()) {
      Candidate& last = cand.back();
      if (last.key.x == k.x && last.key.y == k.y && last.key.z == k.z) {
        if (off < last.offset) {
          last.offset = off;
          last.index = i;
        }
        continue;
      }
    }
    cand.push_back(Candidate{static_cast<uint32_t>(BucketOf(k)), k, i, off});
  }
  if (skipped > 0) { RIR_LOG(0) << "GridSample: skipped non-finite points " << skipped; }

  const int count = static_cast<int>(cand.size());
  if (tmp.size() < static_cast<size_t>(count)) tmp.resize(static_cast<size_t>(count));
  for (int pass = 0; pass < 2; ++pass) {
    const int shift = pass * 11;
    std::vector<int> start(2049, 0);
    for (int c = 0; c < count; ++c) ++start[((cand[c].bucket >> shift) & 2047u) + 1];
    for (int b = 0; b < 2048; ++b) start[b + 1] += start[b];
    for (int c = 0; c < count; ++c) tmp[start[(cand[c].bucket >> shift) & 2047u]++] = cand[c];
    cand.swap(tmp);
  }
  auto sameKey = [](const Candidate& l, const Candidate& r) {
    return l.key.x == r.key.x && l.key.y == r.key.y && l.key.z == r.key.z;
  };
  for (int a = 0; a < count;) {
    int e = a + 1;
    bool oneCell = true;
    while (e < count && cand[e].bucket == cand[a].bucket) {
      if (oneCell && !sameKey(cand[e], cand[a])) oneCell = false;
      ++e;
    }
    if (oneCell) {
      // The first strictly smallest offset: indices ascend within the run.
      int best = a;
      for (int c = a + 1; c < e; ++c) {
        if (cand[c].offset < cand[best].offset) best = c;
      }
      sampleIndex.push_back(cand[best].index);
    } else {
      // Several cells share the bucket: key order, then offset, then index.
      std::sort(cand.begin() + a, cand.begin() + e, [&](const Candidate& l, const Candidate& r) {
        if (!sameKey(l, r)) return KeyLess(l.key, r.key);
        if (l.offset != r.offset) return l.offset < r.offset;
        return l.index < r.index;
      });
      for (int c = a; c < e; ++c) {
        if (c == a || !sameKey(cand[c], cand[c - 1])) sampleIndex.push_back(cand[c].index);
      }
    }
    a = e;
  }

  double dt = StatElapsed(t0);
  if (StatDue(dt)) { RIR_LOG(1) << "GridSample time: total " << dt; }
  return 0;
}

}  // namespace detail

int SamplePointCloud::GridSample(const IPointList* pointList, double interval,
                                 std::vector<int>& sampleIndex) {
  if (pointList == nullptr) {
    RIR_LOG(1) << "GridSample: input pointList is NULL";
    return -2;
  }
  // Written as a negated test so that a NaN interval is rejected too.
  if (!(interval >= REAL_TOL)) {
    RIR_LOG(1) << "GridSample: invalid interval " << interval;
    return -2;
  }
  // A plain cloud's floats are read where they are (a copy of a frame's coordinates would
  // fault in fresh pages every call).
  const Vector3f* plain = PlainCoordList(pointList);
  if (plain != nullptr) {
    detail::CoordSource source;
    source.floats = plain;
    return detail::GridSampleCoords(source, pointList->GetPointCount(), interval,
                                            sampleIndex);
  }
  std::vector<Vector3> coords;
  detail::LoadCoords(*pointList, coords);
  return detail::GridSampleCoords(detail::CoordsOf(coords),
                                          static_cast<int>(coords.size()), interval, sampleIndex);
}

int SamplePointCloud::GeometrySample(const IPointList* pointList, int sampleCount,
                                     std::vector<int>& sampleIndex, double uniformWeight,
                                     int neighborCount, int startIndex, SampleQuality quality,
                                     double* planeRatio) {
  return GeometrySampleWithCache(pointList, nullptr, sampleCount, sampleIndex, uniformWeight,
                                 neighborCount, startIndex, quality, planeRatio);
}

int GeometrySampleWithCache(const IPointList* pointList, PointCloudInfo* info, int sampleCount,
                            std::vector<int>& sampleIndex, double uniformWeight, int neighborCount,
                            int startIndex, SampleQuality quality, double* planeRatio) {
  if (pointList == nullptr) {
    RIR_LOG(1) << "GeometrySamplePointList input pointList is NULL";
    return -2;
  }
  if (!pointList->HasNormal()) {
    RIR_LOG(1) << "GeometrySamplePointList input pointList should have normal";
    return -2;
  }
  const int n = pointList->GetPointCount();
  if (n < 1) {
    RIR_LOG(1) << "GeometrySamplePointList invalid pointCount: " << n;
    return -2;
  }
  if (sampleCount < 1 || sampleCount > n) {
    RIR_LOG(1) << "GeometrySamplePointList invalid sample count: " << sampleCount;
    return -2;
  }
  if (uniformWeight < 0 || uniformWeight > 1) {
    RIR_LOG(1) << "GeometrySamplePointList uniformWeight < 0 || uniformWeight > 1";
    return -2;
  }
  const double t0 = StatStart();
  int uniformCount = static_cast<int>(sampleCount * uniformWeight);
  const int featureCount = sampleCount - uniformCount;
  if (featureCount == 0 && planeRatio == nullptr) {
    return UniformSamplePointList(pointList, sampleCount, sampleIndex, startIndex, quality);
  }

  std::vector<double> flatness;
  int code = GeometryField::CalculateFlatness(pointList, info, neighborCount, flatness);
  if (code != 0) {
    RIR_LOG(1) << "GeometrySamplePointList CalculateFlatness Failed " << code;
    return code;
  }
  auto countAbove = [&](double x) {
    int64_t c = 0;
    for (double f : flatness) {
      if (f > x) ++c;
    }
    return c;
  };
  // The largest of the thresholds 0.02, 0.03, ... (ten in all) at which at least eight times
  // the feature count of points still count as features; 0.01 when even 0.02 is too strict.
  const int64_t demand = static_cast<int64_t>(8) * featureCount;
  double minFlatness = 0.01;
  if (countAbove(0.02) >= demand) {
    minFlatness = 0.02;
    for (int i = 1; i < 10; ++i) {
      const double x = minFlatness + 0.01;
      if (countAbove(x) < demand) break;
      minFlatness = x;
    }
  }
  RIR_LOG(0) << "minFlatness=" << minFlatness;

  const double planeLimit = 1 - std::cos(5 * ONE_RADIAN);
  int featurePoints = 0;
  int planePoints = 0;
  for (int i = 0; i < n; ++i) {
    if (flatness[i] > minFlatness) ++featurePoints;
    if (flatness[i] < planeLimit) ++planePoints;
  }
  if (planeRatio != nullptr) {
    *planeRatio = static_cast<double>(planePoints) / n;
    RIR_LOG(0) << "GeometrySample: planeRatio=" << *planeRatio;
  }
  if (featureCount == 0 || featurePoints == 0) {
    return UniformSamplePointList(pointList, sampleCount, sampleIndex, startIndex, quality);
  }

  const int featureSamples = std::min(featureCount, featurePoints);
  if (featureCount > featurePoints) uniformCount = sampleCount - featurePoints;
  RIR_LOG(0) << "geometryPointCount=" << featurePoints
             << " geometrySampleCount=" << featureSamples;

  std::vector<int> feature;
  feature.reserve(featurePoints);
  for (int i = 0; i < n; ++i) {
    if (flatness[i] > minFlatness) feature.push_back(i);
  }
  std::vector<int> local;
  {
    SampledPointList view(pointList, &feature);
    code = UniformSamplePointList(&view, featureSamples, local, startIndex, quality);
  }
  if (code != 0) {
    RIR_LOG(1) << "GeometrySamplePointList: UniformSamplePointList Failed " << code;
    return code;
  }
  sampleIndex.resize(sampleCount);
  std::vector<char> chosen(n, 0);
  for (int j = 0; j < featureSamples; ++j) {
    sampleIndex[j] = feature[local[j]];
    chosen[sampleIndex[j]] = 1;
  }
  if (uniformCount == 0) return 0;

  std::vector<int> rest;
  rest.reserve(n - featureSamples);
  for (int i = 0; i < n; ++i) {
    if (!chosen[i]) rest.push_back(i);
  }
  {
    SampledPointList view(pointList, &rest);
    code = UniformSamplePointList(&view, uniformCount, local, startIndex, quality);
  }
  if (code != 0) {
    RIR_LOG(1) << "GeometrySamplePointList Uniform Sample Process Failed " << code;
    return code;
  }
  for (int j = 0; j < uniformCount; ++j) sampleIndex[featureSamples + j] = rest[local[j]];
  double dt = StatElapsed(t0);
  if (StatDue(dt)) { RIR_LOG(1) << "GeometrySamplePointList time: total " << dt; }
  return 0;
}

}  // namespace RIR
