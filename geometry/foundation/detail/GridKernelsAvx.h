#pragma once

// The AVX2 and AVX-512 forms of the grid row kernels (GridKernelsAvx.cpp), for the
// dispatchers in GridKernels.cpp only. Each does the first cells of a row and returns how many
// (a multiple of its width, or all); the plain form does the rest. The AVX-512 forms call for
// AVX-512F and AVX2, the others for AVX2.

#include <cstddef>
#include <cstdint>

#include "geometry/foundation/Vector.h"
#include "geometry/foundation/GridKernels.h"

namespace RIR::grid::avx {

size_t AllInRangeAvx2(const int* v, size_t n, int lo, int hi, bool& ok);

int SumGridRowsAvx2(const double* const* rows, int count, const std::uint64_t* mask, double* out,
                    int n);
int SumGridRowsAvx512(const double* const* rows, int count, const std::uint64_t* mask, double* out,
                      int n);
int SumGridRowsAvx2(const float* const* rows, int count, const std::uint64_t* mask, double* out,
                    int n);
int SumGridRowsAvx512(const float* const* rows, int count, const std::uint64_t* mask, double* out,
                      int n);

int NormaliseGridRowsAvx2(double* x, double* y, double* z, int n, double* lengths);
int NormaliseGridRowsAvx512(double* x, double* y, double* z, int n, double* lengths);

int LoadGridRowAvx2(const int* ids, int n, const Vector3f* list, double* x, double* y, double* z,
                    double* count);
int LoadGridRowAvx2(const int* ids, int n, const Vector3f* list, float* x, float* y, float* z,
                    float* count);
int StoreGridRowAvx2(const int* ids, int n, const double* x, const double* y, const double* z,
                     Vector3f* list);
int StoreGridRowAvx2(const int* ids, int n, const float* x, const float* y, const float* z,
                     Vector3f* list);

int PickGridRowAvx2(const std::uint64_t* pick, const double* a, const float* b, float* out, int n);
int GridRowMaskAvx2(const int* ids, int n, std::uint64_t* mask);
size_t MovableIdsAvx2(const int* ids, const char* fixed, size_t n, int* movable);

int SplitPairRowAvx2(GridPairTest test, const int* aIds, const int* bIds, const double* a,
                     const double* b, size_t stride, int n, double limit, unsigned char* out);
int AbsDotRowAvx2(const double* a, const double* b, size_t stride, int n, double* d);

// The cells [1, returned) of the row (none below width 6): every one has both row neighbours.
int GridCrossRowAvx2(const int* ids, const int* idsUp, const int* idsDown, const double* here,
                     const double* up, const double* down, int n, double* normal, char* crossed);
int FlatnessRowAvx2(const int* ids, const int* idsBelow, const int* idsUp, const double* below,
                    const double* across, const double* up, int n, double* out);

size_t CountFlatnessAvx2(const double* f, size_t n, double curved, double flatLimit, bool flat,
                         int& curvedCount, int& flatCount);

// The normal sums normalised already.
int SmoothRowTargetsAvx2(double* s, const float* own, int width, bool withNormal);
int SmoothRowTargetsAvx512(double* s, const float* own, int width, bool withNormal);
int NextSmoothRowAvx2(const int* movable, const double* sums, const double* move, bool hasLimit,
                      double limit, const float* own, float* next, int width, bool withNormal);
int NextSmoothRowAvx512(const int* movable, const double* sums, const double* move, bool hasLimit,
                        double limit, const float* own, float* next, int width, bool withNormal);
// Writes the four cells x .. x+3 when all four move and hold consecutive point ids; false
// (nothing written) otherwise.
bool StoreMovedBlockAvx2(const int* ids, const char* fixed, const double* sums, const double* move,
                         bool hasLimit, double limit, size_t width, size_t x, Vector3f* coords,
                         Vector3f* normals);

}  // namespace RIR::grid::avx
