#pragma once

// The squared distance of the nearest-point walk, in its plain form and its SSE2 form for two
// points at once. Both do the metric's operations in its order, (dx * dx + dy * dy) + dz * dz,
// so a point gets the same distance either way.

#include <emmintrin.h>

namespace RIR::detail {

inline double LeafSquaredDistance(const double* q, double x, double y, double z) {
  const double dx = q[0] - x, dy = q[1] - y, dz = q[2] - z;
  return (dx * dx + dy * dy) + dz * dz;
}

// Two leaf coordinates as doubles (exact for floats).
inline __m128d LeafLoad2(const double* p) { return _mm_loadu_pd(p); }
inline __m128d LeafLoad2(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// A query point with each coordinate in both lanes.
struct LeafQuery {
  explicit LeafQuery(const double* q)
      : x(_mm_set1_pd(q[0])), y(_mm_set1_pd(q[1])), z(_mm_set1_pd(q[2])) {}
  __m128d x, y, z;
};

// The distances of the query to the two points x[0..1], y[0..1], z[0..1] into pair; false,
// with pair unwritten, when neither is within best.
template <class T>
inline bool LeafSquaredDistancePair(const LeafQuery& q, const T* x, const T* y, const T* z,
                                    double best, double* pair) {
  const __m128d dx = _mm_sub_pd(q.x, LeafLoad2(x));
  const __m128d dy = _mm_sub_pd(q.y, LeafLoad2(y));
  const __m128d dz = _mm_sub_pd(q.z, LeafLoad2(z));
  const __m128d d =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
  if (_mm_movemask_pd(_mm_cmple_pd(d, _mm_set1_pd(best))) == 0) return false;
  _mm_storeu_pd(pair, d);
  return true;
}

}  // namespace RIR::detail
