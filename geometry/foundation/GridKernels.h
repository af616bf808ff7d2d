#pragma once

// Row kernels of the grid operations: plain declarations over dense rows. Each kernel has a
// plain scalar form (GridKernels.cpp), which the baseline path runs and the tests compare
// against, and AVX2 / AVX-512 forms (GridKernelsAvx.cpp) chosen at run time. Every form does
// the same operations in the same order per cell (no fused multiply-add), so all paths give
// the same results.

#include <cstddef>
#include <cstdint>

#include "geometry/foundation/Vector.h"

namespace RIR::grid {

// The kernel forms in use, chosen once per process from the machine and the environment:
// ORVANE_GRID_NO_AVX2 keeps the plain forms, ORVANE_GRID_NO_AVX512 the AVX2 ones (to compare).
enum class GridPath { kPlain, kAvx2, kAvx512 };
GridPath GridKernelPath();
// Sets the path for the calling process, for tests; returns the previous one. A path the
// machine lacks is lowered to the best it has.
GridPath SetGridKernelPath(GridPath path);

// True when lo <= v[i] <= hi for every i.
bool AllInRange(const int* v, size_t n, int lo, int hi);

// out[x] = (((0 + rows[0][x]) + rows[1][x]) + ...) + rows[count-1][x] for 0 <= x < n, each
// sum in that order (float terms widened first); with a mask, out[x] = 0 where mask[x] == 0
// (mask entries are 0 or ~0).
void SumGridRows(const double* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n);
void SumGridRows(const float* const* rows, int count, const std::uint64_t* mask, double* out,
                 int n);

// Vector3::Normalise on each (x[i], y[i], z[i]), in place; the measured lengths go into
// lengths[i] when given.
void NormaliseGridRows(double* x, double* y, double* z, int n, double* lengths = nullptr);

// Dense rows from a point list: x[i], y[i], z[i] = list[ids[i]], +0 where ids[i] < 0;
// count[i] = 1 or 0 likewise when count is given.
void LoadGridRow(const int* ids, int n, const Vector3f* list, double* x, double* y, double* z,
                 double* count = nullptr);
void LoadGridRow(const int* ids, int n, const Vector3f* list, float* x, float* y, float* z,
                 float* count = nullptr);
// Asks the caches for the points of a row (ids as for LoadGridRow) when they lie close
// together in the list, as the next row's points usually do: a row is loaded while others are
// being summed, too late for the hardware to find its stream on its own.
void PrefetchGridRow(const int* ids, int n, const Vector3f* list);
// list[ids[i]] = (x[i], y[i], z[i]) as floats where ids[i] >= 0.
void StoreGridRow(const int* ids, int n, const double* x, const double* y, const double* z,
                  Vector3f* list);
void StoreGridRow(const int* ids, int n, const float* x, const float* y, const float* z,
                  Vector3f* list);

// out[i] = a[i] rounded to float (as the cloud's lists store it) where pick[i] != 0, b[i]
// elsewhere (pick entries 0 or ~0).
void PickGridRow(const std::uint64_t* pick, const double* a, const float* b, float* out, int n);

// mask[i] = ~0 where ids[i] >= 0, 0 elsewhere.
void GridRowMask(const int* ids, int n, std::uint64_t* mask);
// movable[i] = ids[i], or -1 where fixed[i] != 0.
void MovableIds(const int* ids, const char* fixed, size_t n, int* movable);

// Which neighbour pairs (a[i], b[i]) of two dense rows are split: out[i] = 1 when a cell is
// empty (ids < 0) or the test holds, else 0. Normals: a . b < limit (their angle is more
// than acos(limit)); Points: |a - b|^2 >= limit (they are at least sqrt(limit) apart).
// Vector3's dot product and DistanceSquared in their order.
enum class GridPairTest { kNormalsApart, kPointsApart };
void SplitPairRow(GridPairTest test, const int* aIds, const int* bIds, const double* a,
                  const double* b, size_t stride, int n, double limit, unsigned char* out);

// d[i] = |a[i] . b[i]| for dense normal rows (x, y, z rows `stride` apart).
void AbsDotRow(const double* a, const double* b, size_t stride, int n, double* d);

// The unnormalised normal of the filled cell c of a grid (width x height, cells x + y * width)
// from its neighbours: the forward difference where the next cell is filled, else the backward
// one, in x and in y; dx x dy. False when a direction has no filled neighbour.
bool GridCellCross(const int* cellPoint, const Vector3f* coords, int width, int height, size_t c,
                   Vector3& n);
// GridCellCross over row y: the normals go to `normal` (3 rows of width), crossed[x] = 1; cells
// that are empty or have no normal get (0, 0, 0) and crossed[x] = 0. down, here, up: the dense
// coordinate rows y - 1, y, y + 1 (LoadGridRow; null where the row is absent).
void GridCrossRow(const int* cellPoint, const Vector3f* coords, int width, int height, int y,
                  const double* down, const double* here, const double* up, double* normal,
                  char* crossed);

// The flatness of a grid row (width n) from the |n . n'| of its pairs: below[x] with the cell
// below, across[x] with the one to the right, up[x] with the one above (idsBelow / idsUp null
// where there is no such row). A filled cell adds (((0 + below) + left) + right) + up over the
// pairs the grid's pair walk reaches (below only for x + 1 < n; left, right and up only with a
// row above, right and up only for x + 1 < n); out[x] = max(REAL_TOL, 1 - sum / count), or
// REAL_TOL without pairs, -1 for an empty cell.
void FlatnessRow(const int* ids, const int* idsBelow, const int* idsUp, const double* below,
                 const double* across, const double* up, int n, double* out);

// The cells with f > curved, and (when flat) those with -REAL_TOL < f < flatLimit, added to
// the counts.
void CountFlatness(const double* f, size_t n, double curved, double flatLimit, bool flat,
                   int& curvedCount, int& flatCount);

// Targets of one row of the geometry smoothing from its window sums s (position 0-2, count 3,
// normal 4-6 when withNormal; one more row after them) and the cells' own positions (3 rows):
// the mean of the window, with normals moved onto the line through the own position along the
// normalised normal sum; the target goes into s[0-2], the normal into s[4-6] and the squared
// move into the row after the sums. Vector3's arithmetic in its order.
void SmoothRowTargets(double* s, const float* own, int width, bool withNormal);

// A cell of the geometry smoothing moves when it holds a movable point (movable[x] >= 0: filled
// and not fixed), has a window (!(count <= 0)) and does not move too far (!(move > limit) with
// a limit): the row after the iteration, `next`, gets the moved cells' targets (from sums) as
// floats and the others' values from `own`; positions and, with normals, the normals
// (channels 0-2, 4-6 of rows `width` apart).
void NextSmoothRow(const int* movable, const double* sums, const double* move, bool hasLimit,
                   double limit, const float* own, float* next, int width, bool withNormal);
// The same test, the results written into the lists: coords[ids[x]] (and normals[ids[x]] when
// not null) for the cells that move (fixed: per cell, null for none).
void StoreMovedRow(const int* ids, const char* fixed, const double* sums, const double* move,
                   bool hasLimit, double limit, int width, Vector3f* coords, Vector3f* normals);

}  // namespace RIR::grid
