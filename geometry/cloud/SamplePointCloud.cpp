#include "geometry/cloud/SamplePointCloud.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "geometry/cloud/CloudInternal.h"
#include "geometry/cloud/GeometryField.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"

namespace RIR {

using cloud_internal::StatDue;
using cloud_internal::StatElapsed;
using cloud_internal::StatStart;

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

// The same sampler with the positions grouped into small spatial blocks (a median split),
// each holding its box and the largest distance of its points. A block whose box is no
// nearer to the new sample than its largest distance cannot change and is skipped: the
// rounded distance of a point is never below the rounded distance to its block's box
// (subtraction, squaring and addition are monotone under rounding to nearest, and both are
// computed in the same order). Inside a block the positions ascend, and blocks compare
// their best on value then position, so the lowest position wins ties as in SamplePlain.
class BlockSampler {
 public:
  BlockSampler(const SubsetCoords& coords, int m) {
    std::vector<int> order(m);
    for (int k = 0; k < m; ++k) order[k] = k;
    Split(coords, order, 0, m);
    const size_t b = mBegin.size();
    mBegin.push_back(m);
    mX.resize(m);
    mY.resize(m);
    mZ.resize(m);
    mPos.resize(m);
    mSlot.resize(m);
    mBlockOf.resize(m);
    mD.assign(m, REAL_LARGE);
    mMin.resize(3 * b);
    mMax.resize(3 * b);
    mBest.assign(b, REAL_LARGE);
    mBestPos.resize(b);
    for (size_t i = 0; i < b; ++i) {
      const int e0 = mBegin[i], e1 = mBegin[i + 1];
      std::sort(order.begin() + e0, order.begin() + e1);
      const int k0 = order[e0];
      double lo[3] = {coords.x[k0], coords.y[k0], coords.z[k0]};
      double hi[3] = {lo[0], lo[1], lo[2]};
      for (int e = e0; e < e1; ++e) {
        const int k = order[e];
        mX[e] = coords.x[k];
        mY[e] = coords.y[k];
        mZ[e] = coords.z[k];
        mPos[e] = k;
        mSlot[k] = e;
        mBlockOf[e] = static_cast<int>(i);
        const double v[3] = {mX[e], mY[e], mZ[e]};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], v[a]);
          hi[a] = std::max(hi[a], v[a]);
        }
      }
      for (int a = 0; a < 3; ++a) {
        mMin[3 * i + a] = lo[a];
        mMax[3 * i + a] = hi[a];
      }
      mBestPos[i] = order[e0];
    }
  }

  void Run(const std::vector<int>& subset, int s, std::vector<int>& out, int p) {
    const int b = static_cast<int>(mBest.size());
    Choose(p);
    out[0] = subset[p];
    for (int j = 1; j < s; ++j) {
      const int slot = mSlot[p];
      const double cx = mX[slot], cy = mY[slot], cz = mZ[slot];
      double best = -1.0;
      int next = -1;
      for (int i = 0; i < b; ++i) {
        const double* lo = &mMin[3 * i];
        const double* hi = &mMax[3 * i];
        const double gx = cx < lo[0] ? lo[0] - cx : (cx > hi[0] ? cx - hi[0] : 0.0);
        const double gy = cy < lo[1] ? lo[1] - cy : (cy > hi[1] ? cy - hi[1] : 0.0);
        const double gz = cz < lo[2] ? lo[2] - cz : (cz > hi[2] ? cz - hi[2] : 0.0);
        const double bound = gx * gx + gy * gy + gz * gz;
        if (bound < mBest[i]) Update(i, cx, cy, cz);
        const double v = mBest[i];
        if (v > best || (v == best && mBestPos[i] < next)) {
          best = v;
          next = mBestPos[i];
        }
      }
      if (next < 0) break;
      p = next;
      out[j] = subset[p];
      Choose(p);
    }
  }

 private:
  // Median split along the widest axis down to blocks of at most kBlockSize positions.
  void Split(const SubsetCoords& coords, std::vector<int>& order, int e0, int e1) {
    if (e1 - e0 <= kBlockSize) {
      mBegin.push_back(e0);
      return;
    }
    const std::vector<double>* axes[3] = {&coords.x, &coords.y, &coords.z};
    int axis = 0;
    double widest = -1;
    for (int a = 0; a < 3; ++a) {
      double lo = REAL_LARGE, hi = -REAL_LARGE;
      for (int e = e0; e < e1; ++e) {
        const double v = (*axes[a])[order[e]];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo > widest) {
        widest = hi - lo;
        axis = a;
      }
    }
    const std::vector<double>& v = *axes[axis];
    const int mid = e0 + (e1 - e0) / 2;
    std::nth_element(order.begin() + e0, order.begin() + mid, order.begin() + e1,
                     [&v](int l, int r) { return v[l] < v[r]; });
    Split(coords, order, e0, mid);
    Split(coords, order, mid, e1);
  }

  // Lowers the block's distances by the sample (cx, cy, cz) and finds its farthest.
  void Update(int i, double cx, double cy, double cz) {
    double best = -1.0;
    int bestPos = -1;
    for (int e = mBegin[i], e1 = mBegin[i + 1]; e < e1; ++e) {
      const double dx = mX[e] - cx, dy = mY[e] - cy, dz = mZ[e] - cz;
      const double d = dx * dx + dy * dy + dz * dz;
      const double cur = d < mD[e] ? d : mD[e];
      mD[e] = cur;
      if (cur > best) {
        best = cur;
        bestPos = mPos[e];
      }
    }
    mBest[i] = best;
    mBestPos[i] = bestPos;
  }

  // Marks position p as chosen and refreshes its block's farthest.
  void Choose(int p) {
    const int slot = mSlot[p];
    mD[slot] = -1.0;
    const int i = mBlockOf[slot];
    double best = -1.0;
    int bestPos = -1;
    for (int e = mBegin[i], e1 = mBegin[i + 1]; e < e1; ++e) {
      if (mD[e] > best) {
        best = mD[e];
        bestPos = mPos[e];
      }
    }
    mBest[i] = best;
    mBestPos[i] = bestPos;
  }

  std::vector<int> mBegin;  // first slot of each block, then the end
  std::vector<double> mX, mY, mZ, mD;
  std::vector<int> mPos, mSlot, mBlockOf;
  std::vector<double> mMin, mMax;  // block boxes, three per block
  std::vector<double> mBest;       // largest distance in the block
  std::vector<int> mBestPos;       // its lowest position, -1 when all are chosen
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
    finite = std::isfinite(coords.x[k]) && std::isfinite(coords.y[k]) && std::isfinite(coords.z[k]);
  }
  // Blocks pay off from a few blocks on; the box bound needs finite coordinates.
  if (finite && m >= 4 * kBlockSize && s >= 8) {
    BlockSampler sampler(coords, m);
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
  const double t0 = StatStart();
  sampleIndex.clear();
  const int n = pointList->GetPointCount();
  if (n <= 0) {
    RIR_LOG(1) << "GridSample: pointCount is 0";
    return 0;
  }
  // Origin from the finite points only: a NaN would poison every comparison.
  bool haveOrigin = false;
  Vector3 origin;
  for (int i = 0; i < n; ++i) {
    const Vector3 p = pointList->GetPointCoord(i);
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
  std::vector<Candidate> cand;
  cand.reserve(n);
  int skipped = 0;
  for (int i = 0; i < n; ++i) {
    const Vector3 t = (pointList->GetPointCoord(i) - origin) / interval;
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
  std::vector<Candidate> tmp(count);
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
