#pragma once

// Internal to NNQuery (and its tests): exact k nearest neighbours of a 3-d cloud's own points
// through a uniform grid of cells. Each cell's candidates (its 3 x 3 x 3 block) are gathered
// once and shared by all its points, which is much cheaper than one tree descent per point
// for scanned surfaces. Lists are ordered by (squared distance, id) with the distance
// computed exactly as the tree's metric does, so they equal the tree's lists entry for entry.
//
// A point whose block cannot prove its list (the k-th distance is not below the distance to
// the block's faces) searches growing shells of cells; past a few shells it is left to the
// caller (the tree).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <vector>

#include "geometry/foundation/RecycledVector.h"

namespace RIR {
namespace detail {

class KnnGrid {
 public:
  // The id of a missing entry.
  static constexpr uint32_t kNone = 0xffffffffu;
  // Points per occupied cell aimed at, per neighbour asked for.
  static constexpr double kCellFill = 0.4;
  // Shells searched around a cell before a point is handed back.
  static constexpr int kMaxShell = 3;

  // coords: n points of 3 doubles. False when the grid does not suit the cloud (non-finite
  // coordinates, too few points, or too many points sharing cells); the caller then uses
  // the tree.
  bool Build(const double* coords, size_t n, int k) {
    mCoords = coords;
    mN = n;
    mK = k;
    if (n < 64 || k < 1) return false;
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = coords[a];
    for (size_t i = 0; i < n; ++i) {
      for (int a = 0; a < 3; ++a) {
        const double v = coords[3 * i + a];
        if (!std::isfinite(v)) return false;
        lo[a] = v < lo[a] ? v : lo[a];
        hi[a] = v > hi[a] ? v : hi[a];
      }
    }
    double ext[3], maxAbs = 0;
    for (int a = 0; a < 3; ++a) {
      ext[a] = hi[a] - lo[a];
      mOrigin[a] = lo[a];
      maxAbs = std::max(maxAbs, std::max(std::fabs(lo[a]), std::fabs(hi[a])));
    }
    // First guess: the points cover a surface spanned by the two largest extents.
    double e[3] = {ext[0], ext[1], ext[2]};
    std::sort(e, e + 3);
    const double target = std::max(1.0, kCellFill * k);
    double area = e[2] * e[1];
    if (!(area > 0)) area = e[2] * e[2];
    if (!(area > 0)) return false;  // all points coincide
    double h = std::sqrt(area * target / static_cast<double>(n));
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!Bucket(h, ext, maxAbs)) return false;
      const double fill = static_cast<double>(n) / static_cast<double>(mCellCount);
      if (fill > 0.4 * target && fill < 2.5 * target) break;
      if (attempt == 2) break;
      // Surfaces fill cells in proportion to the cell's area.
      h *= std::sqrt(target / fill);
    }
    // The block settles a point when its k-th neighbour lies within about one cell edge; the
    // first guess assumed an even surface. Measure the k-th distances of a sample of points
    // and size the cells to them when the guess is far off.
    const double ratio = SampledKthRatio();
    if (ratio > 1.05 || (ratio > 0 && ratio < 0.5)) {
      if (!Bucket(mH * ratio / 0.85, ext, maxAbs)) return false;
    }
    // A cell holding a large share of the cloud (coincident points) makes the block search
    // quadratic.
    size_t squares = 0;
    for (size_t c = 0; c < mCellCount; ++c) {
      const size_t m = mCellStart[c + 1] - mCellStart[c];
      squares += m * m;
    }
    if (squares > static_cast<size_t>(16 * target) * n + 1024) return false;
    return true;
  }

  size_t CellCount() const { return mCellCount; }

  // Per-worker scratch.
  struct Scratch {
    std::vector<double> cx, cy, cz, d;
    std::vector<uint32_t> cid;
    std::vector<uint64_t> bits;
    std::vector<uint32_t> topId;
    std::vector<double> topDist;
    // A squared radius that likely holds k neighbours of the next point; 0 when unknown.
    double hint = 0;
  };

  // The lists of the points of cell c whose flag in `todo` is set (all when null). emit(point,
  // ids, dists) gets k entries; points the grid cannot settle go to giveUp(point).
  template <class Emit, class GiveUp>
  void SearchCell(size_t c, const char* todo, Scratch& s, Emit&& emit, GiveUp&& giveUp) const {
    const uint32_t first = mCellStart[c], last = mCellStart[c + 1];
    bool any = todo == nullptr;
    for (uint32_t j = first; j < last && !any; ++j) any = todo[mOrder[j]] != 0;
    if (!any) return;
    int ci[3];
    Unpack(mCellKey[c], ci);
    // The 3 x 3 x 3 block's points. Cells are sorted by (x, y, z), so the existing cells
    // of each (x, y) column of the block hold one run of points.
    uint32_t ranges[9][2];
    int rangeCount = 0;
    size_t m = 0;
    // The own column first, then the edge neighbours, then the corners: candidates come
    // roughly nearest first, so the sorted insertion below moves little.
    static const int kColumns[9][2] = {{0, 0},  {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                       {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& column : kColumns) {
      const int dx = column[0], dy = column[1];
      {
        int64_t lo = -1, hi = -1;
        for (int dz = -1; dz <= 1; ++dz) {
          const int64_t cell = FindAt(ci[0] + dx, ci[1] + dy, ci[2] + dz);
          if (cell < 0) continue;
          if (lo < 0) lo = cell;
          hi = cell;
        }
        if (lo < 0) continue;
        ranges[rangeCount][0] = mCellStart[lo];
        ranges[rangeCount][1] = mCellStart[hi + 1];
        m += ranges[rangeCount][1] - ranges[rangeCount][0];
        ++rangeCount;
      }
    }
    // Padded to a whole number of pairs for the two-wide loop.
    const size_t padded = (m + 1) & ~size_t(1);
    const size_t words = (padded + 63) / 64;
    if (s.cx.size() < padded) {
      s.cx.resize(padded);
      s.cy.resize(padded);
      s.cz.resize(padded);
      s.d.resize(padded);
      s.cid.resize(padded);
    }
    if (s.bits.size() < words) s.bits.resize(words);
    {
      double* cx = s.cx.data();
      double* cy = s.cy.data();
      double* cz = s.cz.data();
      uint32_t* cid = s.cid.data();
      size_t at = 0;
      for (int r = 0; r < rangeCount; ++r) {
        for (uint32_t b = ranges[r][0]; b < ranges[r][1]; ++b, ++at) {
          cx[at] = mX[b];
          cy[at] = mY[b];
          cz[at] = mZ[b];
          cid[at] = mOrder[b];
        }
      }
      if (padded > m) {
        cx[m] = cy[m] = cz[m] = INFINITY;
        cid[m] = kNone;
      }
    }
    s.topId.resize(static_cast<size_t>(mK));
    s.topDist.resize(static_cast<size_t>(mK));
    for (uint32_t j = first; j < last; ++j) {
      const uint32_t p = mOrder[j];
      if (todo != nullptr && !todo[p]) continue;
      const double qx = mX[j], qy = mY[j], qz = mZ[j];
      double* d = s.d.data();
      Top top(s.topId.data(), s.topDist.data(), static_cast<size_t>(mK));
      // Only candidates closer than the block's faces can be proven; when k of them lie
      // below a radius within that, the list is among them. The previous point's k-th
      // distance, a little enlarged, is usually such a radius and keeps the sort short.
      const double bound = ProvenSqRadius(qx, qy, qz, ci, 1);
      double radius = s.hint > 0 && s.hint < bound ? s.hint : bound;
      // The distances, with a bit per candidate below the radius (the padding is infinite,
      // never below).
      uint64_t* bits = s.bits.data();
      size_t count = SquaredDistancesBelow(qx, qy, qz, s.cx.data(), s.cy.data(), s.cz.data(),
                                           padded, radius, d, bits);
      if (count < static_cast<size_t>(mK) && radius != bound) {
        radius = bound;
        count = MarkBelow(d, padded, radius, bits);
      }
      bool done = false;
      if (count >= static_cast<size_t>(mK)) {
        // Top keeps the k smallest by (distance, id), whatever the order of the additions.
        for (size_t w = 0; w < words; ++w) {
          for (uint64_t b = bits[w]; b != 0; b &= b - 1) {
            const size_t i = 64 * w + static_cast<size_t>(__builtin_ctzll(b));
            top.Add(d[i], s.cid[i]);
          }
        }
        done = true;
      }
      if (done) {
        s.hint = top.dist[mK - 1] * 1.5;
        emit(p, s.topId.data(), s.topDist.data());
        continue;
      }
      top.count = 0;
      for (size_t i = 0; i < m; ++i) top.Add(d[i], s.cid[i]);
      int r = 1;
      while (!Settled(top, qx, qy, qz, ci, r)) {
        if (r == kMaxShell) break;
        ++r;
        AddShell(ci, r, qx, qy, qz, top);
      }
      if (Settled(top, qx, qy, qz, ci, r)) {
        // Fewer points than k: the tree pads with id -1 at distance -1.
        for (size_t j = top.count; j < top.capacity; ++j) {
          s.topId[j] = kNone;
          s.topDist[j] = -1.0;
        }
        emit(p, s.topId.data(), s.topDist.data());
      } else {
        giveUp(p);
      }
    }
  }

 private:
  // k smallest by (distance, id).
  struct Top {
    Top(uint32_t* ids, double* dists, size_t cap) : id(ids), dist(dists), capacity(cap) {}
    void Add(double d, uint32_t i) {
      if (count == capacity) {
        const double w = dist[capacity - 1];
        if (d > w || (d == w && i > id[capacity - 1])) return;
      }
      size_t j = count < capacity ? count : capacity - 1;
      while (j > 0 && (dist[j - 1] > d || (dist[j - 1] == d && id[j - 1] > i))) {
        dist[j] = dist[j - 1];
        id[j] = id[j - 1];
        --j;
      }
      dist[j] = d;
      id[j] = i;
      if (count < capacity) ++count;
    }
    uint32_t* id;
    double* dist;
    size_t capacity;
    size_t count = 0;
  };

  static constexpr int kBits = 21;
  static constexpr uint64_t kMask = (uint64_t(1) << kBits) - 1;

  static uint64_t Pack(int x, int y, int z) {
    return (static_cast<uint64_t>(x) << (2 * kBits)) | (static_cast<uint64_t>(y) << kBits) |
           static_cast<uint64_t>(z);
  }
  static void Unpack(uint64_t key, int* c) {
    c[0] = static_cast<int>(key >> (2 * kBits));
    c[1] = static_cast<int>((key >> kBits) & kMask);
    c[2] = static_cast<int>(key & kMask);
  }
  static uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
  }

  // Cell index of a key, or -1.
  int64_t Find(uint64_t key) const {
    size_t slot = Mix(key) & mSlotMask;
    for (;;) {
      const uint32_t v = mSlotCell[slot];
      if (v == kEmpty) return -1;
      if (mCellKey[v] == key) return v;
      slot = (slot + 1) & mSlotMask;
    }
  }

  int64_t FindAt(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= mDim[0] || y >= mDim[1] || z >= mDim[2]) return -1;
    return Find(Pack(x, y, z));
  }

  // d[i] = ((q - c_i).x^2 + (q - c_i).y^2) + (q - c_i).z^2, two at a time: the same
  // operations in the same order as the scalar metric, so the same values. Also bit i of
  // bits is set when d[i] < radius; returns the number of set bits. count is even.
  static size_t SquaredDistancesBelow(double qx, double qy, double qz, const double* cx,
                                      const double* cy, const double* cz, size_t count,
                                      double radius, double* d, uint64_t* bits) {
    const __m128d x = _mm_set1_pd(qx), y = _mm_set1_pd(qy), z = _mm_set1_pd(qz);
    const __m128d r = _mm_set1_pd(radius);
    size_t total = 0;
    for (size_t w = 0; 64 * w < count; ++w) {
      const size_t end = std::min(count, 64 * (w + 1));
      uint64_t word = 0;
      for (size_t i = 64 * w; i < end; i += 2) {
        const __m128d ex = _mm_sub_pd(x, _mm_loadu_pd(cx + i));
        const __m128d ey = _mm_sub_pd(y, _mm_loadu_pd(cy + i));
        const __m128d ez = _mm_sub_pd(z, _mm_loadu_pd(cz + i));
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey)),
                                       _mm_mul_pd(ez, ez));
        _mm_storeu_pd(d + i, sum);
        word |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmplt_pd(sum, r))) << (i & 63);
      }
      bits[w] = word;
      total += static_cast<size_t>(__builtin_popcountll(word));
    }
    return total;
  }

  // The bits of d[i] < radius again, for another radius; returns their number.
  static size_t MarkBelow(const double* d, size_t count, double radius, uint64_t* bits) {
    size_t total = 0;
    for (size_t w = 0; 64 * w < count; ++w) {
      const size_t end = std::min(count, 64 * (w + 1));
      uint64_t word = 0;
      for (size_t i = 64 * w; i < end; ++i) word |= static_cast<uint64_t>(d[i] < radius) << (i & 63);
      bits[w] = word;
      total += static_cast<size_t>(__builtin_popcountll(word));
    }
    return total;
  }

  void AddShell(const int* ci, int r, double qx, double qy, double qz, Top& top) const {
    for (int dx = -r; dx <= r; ++dx) {
      for (int dy = -r; dy <= r; ++dy) {
        const bool inner = dx != -r && dx != r && dy != -r && dy != r;
        for (int dz = -r; dz <= r; dz += inner ? 2 * r : 1) {
          const int x = ci[0] + dx, y = ci[1] + dy, z = ci[2] + dz;
          if (x < 0 || y < 0 || z < 0 || x >= mDim[0] || y >= mDim[1] || z >= mDim[2]) continue;
          const int64_t c = Find(Pack(x, y, z));
          if (c < 0) continue;
          for (uint32_t j = mCellStart[c]; j < mCellStart[c + 1]; ++j) {
            const double ex = qx - mX[j], ey = qy - mY[j], ez = qz - mZ[j];
            top.Add(ex * ex + ey * ey + ez * ez, mOrder[j]);
          }
        }
      }
    }
  }

  // The 90th percentile, over a sample of points, of the k-th neighbour distance in cell
  // edges; 0 when it cannot be measured.
  double SampledKthRatio() const {
    const size_t samples = std::min<size_t>(64, mN);
    std::vector<uint32_t> ids(static_cast<size_t>(mK));
    std::vector<double> dists(static_cast<size_t>(mK));
    std::vector<double> ratios;
    for (size_t s = 0; s < samples; ++s) {
      const size_t j = s * mN / samples;
      const size_t c = static_cast<size_t>(
          std::upper_bound(mCellStart.begin(), mCellStart.begin() + mCellCount + 1,
                           static_cast<uint32_t>(j)) -
          mCellStart.begin() - 1);
      int ci[3];
      Unpack(mCellKey[c], ci);
      Top top(ids.data(), dists.data(), static_cast<size_t>(mK));
      for (int r = 0; r <= kMaxShell; ++r) {
        AddShell(ci, r, mX[j], mY[j], mZ[j], top);
        if (Settled(top, mX[j], mY[j], mZ[j], ci, r)) {
          if (top.count == top.capacity) ratios.push_back(std::sqrt(dists[mK - 1]) / mH);
          break;
        }
      }
    }
    if (ratios.size() < samples / 2 || ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() * 9 / 10];
  }

  // Squared distances below this hold no point outside the block of radius r around cell
  // ci; infinite when the block holds every point, 0 when nothing can be proven.
  double ProvenSqRadius(double qx, double qy, double qz, const int* ci, int r) const {
    const double q[3] = {qx, qy, qz};
    double gap = INFINITY;
    for (int a = 0; a < 3; ++a) {
      if (ci[a] - r > 0) gap = std::min(gap, q[a] - (mOrigin[a] + (ci[a] - r) * mH));
      if (ci[a] + r < mDim[a] - 1) gap = std::min(gap, mOrigin[a] + (ci[a] + r + 1) * mH - q[a]);
    }
    if (gap == INFINITY) return INFINITY;
    gap -= mMargin;
    if (!(gap > 0)) return 0;
    return gap * gap * (1 - 1e-12);
  }

  // True when no point outside the block of radius r around cell ci can enter the list.
  bool Settled(const Top& top, double qx, double qy, double qz, const int* ci, int r) const {
    const double bound = ProvenSqRadius(qx, qy, qz, ci, r);
    if (bound == INFINITY) return true;  // the block holds every point
    if (top.count < top.capacity) return false;
    return top.dist[top.capacity - 1] < bound;
  }

  // Sorts the points into cells of edge h: cells in key ((x, y, z)) order, points by id inside
  // a cell. False when the box needs more cells per axis than keys hold.
  bool Bucket(double h, const double* ext, double maxAbs) {
    if (!(h > 0) || !std::isfinite(h)) return false;
    for (int a = 0; a < 3; ++a) {
      const double cells = std::floor(ext[a] / h) + 1;
      if (!(cells < static_cast<double>(kMask - 2))) return false;
      mDim[a] = static_cast<int>(cells);
    }
    mH = h;
    const double inv = 1.0 / h;
    // Rounding of the cell coordinate can misplace a point by a few ulps of the coordinates.
    mMargin = 1e-9 * (maxAbs + h);
    const size_t n = mN;
    const uint64_t dimY = static_cast<uint64_t>(mDim[1]), dimZ = static_cast<uint64_t>(mDim[2]);
    // Each point's rank in (x, y, z) cell order, in id order. The arrays only grow (entries
    // from n on are unused) and are not cleared: every entry below n is written.
    GrowTo(mSortA, n);
    GrowTo(mSortB, n);
    uint64_t maxRank = 0;
    for (size_t i = 0; i < n; ++i) {
      int c[3];
      for (int a = 0; a < 3; ++a) {
        int v = static_cast<int>((mCoords[3 * i + a] - mOrigin[a]) * inv);
        c[a] = v < 0 ? 0 : (v >= mDim[a] ? mDim[a] - 1 : v);
      }
      const uint64_t rank =
          (static_cast<uint64_t>(c[0]) * dimY + static_cast<uint64_t>(c[1])) * dimZ +
          static_cast<uint64_t>(c[2]);
      mSortA[i].rank = rank;
      mSortA[i].id = static_cast<uint32_t>(i);
      maxRank = std::max(maxRank, rank);
    }
    // Stable radix passes of 11 bits: ids stay ascending among equal ranks.
    constexpr int kDigits = 2048;
    for (int shift = 0; shift == 0 || (maxRank >> shift) != 0; shift += 11) {
      uint32_t counts[kDigits + 1] = {0};
      for (size_t i = 0; i < n; ++i) ++counts[((mSortA[i].rank >> shift) & (kDigits - 1)) + 1];
      for (int d = 0; d < kDigits; ++d) counts[d + 1] += counts[d];
      for (size_t i = 0; i < n; ++i) {
        mSortB[counts[(mSortA[i].rank >> shift) & (kDigits - 1)]++] = mSortA[i];
      }
      mSortA.swap(mSortB);
      if (shift > 52) break;
    }
    // Runs of equal rank are the cells.
    mCellKey.clear();
    mCellStart.clear();
    mCellKey.reserve(n);
    mCellStart.reserve(n + 1);
    GrowTo(mOrder, n);
    GrowTo(mX, n);
    GrowTo(mY, n);
    GrowTo(mZ, n);
    const uint64_t perX = dimY * dimZ;
    for (size_t j = 0; j < n; ++j) {
      const uint64_t rank = mSortA[j].rank;
      if (j == 0 || rank != mSortA[j - 1].rank) {
        mCellStart.push_back(static_cast<uint32_t>(j));
        mCellKey.push_back(Pack(static_cast<int>(rank / perX),
                                static_cast<int>((rank / dimZ) % dimY),
                                static_cast<int>(rank % dimZ)));
      }
      const uint32_t i = mSortA[j].id;
      mOrder[j] = i;
      mX[j] = mCoords[3 * static_cast<size_t>(i)];
      mY[j] = mCoords[3 * static_cast<size_t>(i) + 1];
      mZ[j] = mCoords[3 * static_cast<size_t>(i) + 2];
    }
    mCellCount = mCellKey.size();
    mCellStart.push_back(static_cast<uint32_t>(n));
    // The table of cells by key: at most half full.
    size_t slots = 1024;
    while (slots < n / 2) slots <<= 1;
    while (2 * mCellCount > slots) slots <<= 1;
    mSlotCell.assign(slots, kEmpty);
    mSlotMask = slots - 1;
    for (size_t c = 0; c < mCellCount; ++c) {
      size_t slot = Mix(mCellKey[c]) & mSlotMask;
      while (mSlotCell[slot] != kEmpty) slot = (slot + 1) & mSlotMask;
      mSlotCell[slot] = static_cast<uint32_t>(c);
    }
    return true;
  }

  template <class V>
  static void GrowTo(V& v, size_t n) {
    if (v.size() < n) v.resize(n);
  }

  static constexpr uint32_t kEmpty = 0xffffffffu;

  const double* mCoords = nullptr;
  size_t mN = 0;
  int mK = 0;
  double mOrigin[3] = {0, 0, 0};
  double mH = 0;
  double mMargin = 0;
  int mDim[3] = {0, 0, 0};
  size_t mCellCount = 0;
  struct Ranked {
    uint64_t rank;
    uint32_t id;
  };
  // Recycled blocks: fresh pages for every frame cost more than the search.
  RecycledVector<Ranked> mSortA, mSortB;
  RecycledVector<uint64_t> mCellKey;
  RecycledVector<uint32_t> mCellStart;
  RecycledVector<uint32_t> mSlotCell;
  size_t mSlotMask = 0;
  RecycledVector<uint32_t> mOrder;
  RecycledVector<double> mX, mY, mZ;
};

}  // namespace detail
}  // namespace RIR
