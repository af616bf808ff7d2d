/*
 * Runs each grid kernel on every vector path this machine supports and compares its output bytes
 * with those of the plain path. Rows builds seeded random input with holes, repeated and scrambled
 * ids, masks, fixed flags, a NaN, a zero vector and a near-zero value. ExpectSameOnEveryPath first
 * switches to the plain path to get the reference bytes, then tries each vector path in turn.
 * PathGuard puts the global path back afterwards, so later tests run on the path they started
 * with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "geometry/foundation/GridKernels.h"

using namespace RIR;
using namespace RIR::grid;

namespace {

// Restores the kernel path when a test ends.
class PathGuard {
 public:
  // The saved path is restored in the destructor, so the path is put back however the enclosing
  // scope is left.
  PathGuard() : mSaved(GridKernelPath()) {}
  ~PathGuard() { SetGridKernelPath(mSaved); }

 private:
  GridPath mSaved;
};

// Rows of awkward content: holes, runs of consecutive ids and scrambled ids, values with a
// NaN, zeros and near-zero vectors.
struct Rows {
  // The cell count of one row, n; a, b and f each hold three such rows back to back, component by
  // component.
  int n = 0;
  std::vector<int> ids, idsB;
  std::vector<Vector3f> list;
  std::vector<double> a, b;  // 3 rows of n each
  std::vector<float> f;      // 3 rows of n
  std::vector<std::uint64_t> mask;
  std::vector<char> fixed;

  // The point list has 3n + 8 entries, so every scrambled id drawn below is a valid index into it.
  Rows(int width, unsigned seed) : n(width) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2, 2);
    list.resize(static_cast<size_t>(3 * n + 8));
    for (Vector3f& p : list)
      p = Vector3f(static_cast<float>(u(rng)), static_cast<float>(u(rng)),
                   static_cast<float>(u(rng)));
    int next = 0;
    for (int i = 0; i < n; ++i) {
      const unsigned r = rng() % 10;
      // About 20% of cells are holes (-1) and 60% take the next consecutive id. The remaining 20%
      // take a random index, which may repeat or clash with the consecutive ids.
      ids.push_back(r < 2 ? -1 : (r < 8 ? next++ : static_cast<int>(rng() % list.size())));
      idsB.push_back(rng() % 5 == 0 ? -1 : static_cast<int>(rng() % list.size()));
      mask.push_back(rng() % 4 == 0 ? 0 : ~0ULL);
      fixed.push_back(rng() % 6 == 0);
    }
    for (int k = 0; k < 3 * n; ++k) {
      a.push_back(u(rng));
      b.push_back(u(rng));
      f.push_back(static_cast<float>(u(rng)));
    }
    // With n > 3 the index 3 lies in the first row, so a[3], a[3+n] and a[3+2n] are the same cell
    // in all three rows, giving an exact zero vector. Cell 2 gets a NaN and cell 1 a near-zero
    // component.
    if (n > 3) {
      a[2] = std::numeric_limits<double>::quiet_NaN();
      a[3] = a[3 + n] = a[3 + 2 * n] = 0;
      a[1] = 1e-17;
    }
  }
};

// Runs `run` on every kernel path this machine has and expects the bytes it returns to be
// those of the plain path.
template <class Run>
void ExpectSameOnEveryPath(const char* what, Run run) {
  PathGuard guard;
  SetGridKernelPath(GridPath::kPlain);
  // The plain result is computed once and serves as the reference for every other path.
  const std::vector<unsigned char> plain = run();
  for (GridPath path : {GridPath::kAvx2, GridPath::kAvx512}) {
    SetGridKernelPath(path);
    if (GridKernelPath() != path) continue;  // lowered: the machine lacks it
    EXPECT_EQ(run(), plain) << what << " path " << static_cast<int>(path);
  }
}

template <class T>
void Append(std::vector<unsigned char>& out, const std::vector<T>& v) {
  // Outputs are compared as raw bytes rather than as values. A NaN then matches itself, and a zero
  // of a different sign still shows up as a difference.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
  out.insert(out.end(), p, p + v.size() * sizeof(T));
}

}  // namespace

// Every vector form against the plain form, on widths around the vector widths (1 to 37
// cells) and several seeds.
TEST(GridKernels, VectorFormsGiveThePlainFormsBytes) {
  // Widths 1 to 37 cover runs shorter than a vector, exact multiples and partial tails. The seed
  // seed·100 + n differs for each width and seed pair.
  for (int n = 1; n <= 37; ++n) {
    for (unsigned seed : {1u, 2u}) {
      const Rows r(n, seed * 100 + static_cast<unsigned>(n));
      const size_t N = static_cast<size_t>(n);
      ExpectSameOnEveryPath("sums", [&] {
        const double* rows[3] = {r.a.data(), r.a.data() + N, r.a.data() + 2 * N};
        const float* frows[3] = {r.f.data(), r.f.data() + N, r.f.data() + 2 * N};
        std::vector<double> out(N), fout(N), masked(N);
        // The three calls cover double and float inputs, masked and unmasked sums, and row counts
        // of 3 and 2.
        SumGridRows(rows, 3, nullptr, out.data(), n);
        SumGridRows(frows, 3, r.mask.data(), fout.data(), n);
        SumGridRows(rows, 2, r.mask.data(), masked.data(), n);
        std::vector<unsigned char> bytes;
        Append(bytes, out);
        Append(bytes, fout);
        Append(bytes, masked);
        return bytes;
      });
      ExpectSameOnEveryPath("normalise", [&] {
        std::vector<double> v = r.a, len(N);
        // Normalises in place, so the NaN, the zero vector and the near-zero cell go through the
        // same code as ordinary cells.
        NormaliseGridRows(v.data(), v.data() + N, v.data() + 2 * N, n, len.data());
        std::vector<unsigned char> bytes;
        Append(bytes, v);
        Append(bytes, len);
        return bytes;
      });
      ExpectSameOnEveryPath("load, store, pick, masks", [&] {
        std::vector<double> d(4 * N);
        std::vector<float> f(4 * N), picked(N);
        LoadGridRow(r.ids.data(), n, r.list.data(), d.data(), d.data() + N, d.data() + 2 * N,
                    d.data() + 3 * N);
        LoadGridRow(r.ids.data(), n, r.list.data(), f.data(), f.data() + N, f.data() + 2 * N,
                    f.data() + 3 * N);
        std::vector<Vector3f> list = r.list, flist = r.list;
        // Stores go into copies of the point list, leaving r unchanged for later calls. Repeated
        // scrambled ids also put the order of writes to one entry under comparison.
        StoreGridRow(r.ids.data(), n, r.a.data(), r.a.data() + N, r.a.data() + 2 * N, list.data());
        StoreGridRow(r.ids.data(), n, r.f.data(), r.f.data() + N, r.f.data() + 2 * N, flist.data());
        PickGridRow(r.mask.data(), r.a.data(), r.f.data(), picked.data(), n);
        std::vector<std::uint64_t> mask(N);
        std::vector<int> movable(N);
        GridRowMask(r.ids.data(), n, mask.data());
        MovableIds(r.ids.data(), r.fixed.data(), N, movable.data());
        std::vector<unsigned char> bytes;
        Append(bytes, d);
        Append(bytes, f);
        Append(bytes, list);
        Append(bytes, flist);
        Append(bytes, picked);
        Append(bytes, mask);
        Append(bytes, movable);
        return bytes;
      });
      ExpectSameOnEveryPath("pairs and flatness", [&] {
        std::vector<unsigned char> gaps(N), apart(N);
        std::vector<double> dots(N), flat(N);
        // Both pair tests read rows of a and b with stride N, with different thresholds. Holes in
        // either id row are included.
        SplitPairRow(GridPairTest::kPointsApart, r.ids.data(), r.idsB.data(), r.a.data(),
                     r.b.data(), N, n, 2.0, gaps.data());
        SplitPairRow(GridPairTest::kNormalsApart, r.ids.data(), r.idsB.data(), r.a.data(),
                     r.b.data(), N, n, 0.1, apart.data());
        AbsDotRow(r.a.data(), r.b.data(), N, n, dots.data());
        FlatnessRow(r.ids.data(), r.idsB.data(), r.idsB.data(), r.b.data(), r.a.data(),
                    r.b.data() + N, n, flat.data());
        int curved = 0, flatCount = 0;
        CountFlatness(r.a.data(), N, 0.01, 0.5, true, curved, flatCount);
        std::vector<unsigned char> bytes;
        Append(bytes, gaps);
        Append(bytes, apart);
        Append(bytes, dots);
        Append(bytes, flat);
        // The two counts go through Append as a small int vector, so they are compared byte for
        // byte like the rows.
        Append(bytes, std::vector<int>{curved, flatCount});
        return bytes;
      });
      for (bool withNormal : {false, true}) {
        ExpectSameOnEveryPath("smoothing", [&] {
          // Sums: channels 0-6 (count 3 positive or not), then the move row.
          std::vector<double> sums(8 * N);
          // Each of channels 0 to 6 takes values from a plus k mod 5, so the channels differ from
          // one another.
          for (size_t k = 0; k < 7 * N; ++k)
            sums[k] = r.a[k % (3 * N)] + static_cast<double>(k % 5);
          // Channel 3 is overwritten with x mod 4, so every fourth cell has a zero count.
          for (size_t x = 0; x < N; ++x) sums[3 * N + x] = static_cast<double>(x % 4);
          std::vector<float> own(7 * N);
          for (size_t k = 0; k < 7 * N; ++k) own[k] = r.f[k % (3 * N)];
          SmoothRowTargets(sums.data(), own.data(), n, withNormal);
          // With normals the move row is channel 7; without them it is channel 4, right after the
          // count.
          const double* move = sums.data() + (withNormal ? 7 : 4) * N;
          std::vector<float> next(7 * N);
          NextSmoothRow(r.ids.data(), sums.data(), move, true, 0.5, own.data(), next.data(), n,
                        withNormal);
          std::vector<Vector3f> coords = r.list, normals = r.list;
          // The fixed flags and the normals array are passed only with normals. Coords and normals
          // both start as copies of the point list.
          StoreMovedRow(r.ids.data(), withNormal ? r.fixed.data() : nullptr, sums.data(), move,
                        true, 0.5, n, coords.data(), withNormal ? normals.data() : nullptr);
          std::vector<unsigned char> bytes;
          Append(bytes, sums);
          Append(bytes, next);
          Append(bytes, coords);
          Append(bytes, normals);
          return bytes;
        });
      }
    }
  }
}

// The normals from neighbouring cells on a small grid with holes: every path gives the bytes
// of the plain cell-by-cell form.
TEST(GridKernels, CrossRowsGiveThePlainFormsBytes) {
  // Widths 1 and 2 leave cells with no horizontal neighbour on one side or both. The other widths
  // straddle vector widths.
  for (int width : {1, 2, 5, 6, 9, 14}) {
    const int height = 4;
    const Rows r(width * height, 7u + static_cast<unsigned>(width));
    std::vector<int> cellPoint(r.ids);
    const size_t W = static_cast<size_t>(width);
    ExpectSameOnEveryPath("cross", [&] {
      std::vector<double> dense(3 * W * height);
      // Each grid row is loaded into its own block of three component rows, 3W values per row, the
      // layout GridCrossRow reads its neighbour rows from.
      for (int y = 0; y < height; ++y) {
        double* d = dense.data() + static_cast<size_t>(y) * 3 * W;
        LoadGridRow(cellPoint.data() + y * W, width, r.list.data(), d, d + W, d + 2 * W);
      }
      std::vector<unsigned char> bytes;
      for (int y = 0; y < height; ++y) {
        // Rows outside the grid are passed as null, so the first and last rows are computed
        // without a row above or below.
        auto row = [&](int yy) {
          return yy < 0 || yy >= height ? nullptr : dense.data() + static_cast<size_t>(yy) * 3 * W;
        };
        std::vector<double> normal(3 * W);
        std::vector<char> crossed(W);
        GridCrossRow(cellPoint.data(), r.list.data(), width, height, y, row(y - 1), row(y),
                     row(y + 1), normal.data(), crossed.data());
        Append(bytes, normal);
        Append(bytes, crossed);
      }
      return bytes;
    });
  }
}
