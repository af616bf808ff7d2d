#pragma once

// The SSE2 forms of the fusion's per-point steps, each beside the plain form it matches bit for
// bit (every lane does the plain form's operations in its order).

#include <emmintrin.h>

#include <cstdint>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR::detail {

// A matrix's upper 3 x 4 values (row-major), each in both lanes.
struct SplatRows {
  __m128d v[12];
  void Set(const double* m) {
    for (int k = 0; k < 12; ++k) v[k] = _mm_set1_pd(m[k]);
  }
};

// TransformPointByRows / RotateVectorByRows (translate false) on two single-precision
// points at once, each lane one point with the same products and sums in the same order as
// the scalar form; m[k] broadcast in splat.v[k].
inline void MoveFloatPointPair(const SplatRows& splat, const Vector3f& a, const Vector3f& b,
                               bool translate, Vector3& outA, Vector3& outB) {
  const __m128d ab0 =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.x))));
  const __m128d ab1 =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.x))));
  const __m128d x = _mm_unpacklo_pd(ab0, ab1), y = _mm_unpackhi_pd(ab0, ab1);
  const __m128d z = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&a.z), _mm_load_ss(&b.z)));
  const __m128d* m = splat.v;
  __m128d r0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m[0], x), _mm_mul_pd(m[1], y)), _mm_mul_pd(m[2], z));
  __m128d r1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m[4], x), _mm_mul_pd(m[5], y)), _mm_mul_pd(m[6], z));
  __m128d r2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m[8], x), _mm_mul_pd(m[9], y)), _mm_mul_pd(m[10], z));
  if (translate) {
    r0 = _mm_add_pd(r0, m[3]);
    r1 = _mm_add_pd(r1, m[7]);
    r2 = _mm_add_pd(r2, m[11]);
  }
  _mm_storeu_pd(&outA.x, _mm_unpacklo_pd(r0, r1));
  _mm_store_sd(&outA.z, r2);
  _mm_storeu_pd(&outB.x, _mm_unpackhi_pd(r0, r1));
  _mm_storeh_pd(&outB.z, r2);
}

// n points of a list moved as TransformPointByRows (kTranslate) or RotateVectorByRows do,
// two at a time.
template <bool kTranslate>
inline void MoveFloatPoints(const SplatRows& splat, const double* m, const Vector3f* in, int n,
                     Vector3* out) {
  int k = 0;
  for (; k + 1 < n; k += 2) MoveFloatPointPair(splat, in[k], in[k + 1], kTranslate, out[k], out[k + 1]);
  if (k < n) {
    out[k] = kTranslate ? TransformPointByRows(m, in[k].ToVector3()) : RotateVectorByRows(m, in[k].ToVector3());
  }
}

// The plain form of a voxel's running mean: (stored * w + added * weight) / total.
inline Vector3 BlendMean(const Vector3& stored, const Vector3& added, double w, double weight,
                         double total) {
  return (stored * w + added * weight) / total;
}

// BlendMean on a voxel's point and normal, six doubles side by side from d (16-byte aligned),
// two coordinates at a time; without a normal only the point.
inline void BlendPointNormal(double* d, const Vector3& c, const Vector3* normal, double w,
                             double weight, double total) {
  const __m128d vw = _mm_set1_pd(w), vweight = _mm_set1_pd(weight), vtotal = _mm_set1_pd(total);
  const __m128d pXY = _mm_load_pd(d);
  _mm_store_pd(d, _mm_div_pd(_mm_add_pd(_mm_mul_pd(pXY, vw), _mm_mul_pd(_mm_loadu_pd(&c.x), vweight)), vtotal));
  if (normal != nullptr) {
    // (point.z, normal.x), then (normal.y, normal.z).
    const __m128d in1 = _mm_loadh_pd(_mm_load_sd(&c.z), &normal->x);
    const __m128d in2 = _mm_loadu_pd(&normal->y);
    const __m128d p1 = _mm_load_pd(d + 2), p2 = _mm_load_pd(d + 4);
    _mm_store_pd(d + 2, _mm_div_pd(_mm_add_pd(_mm_mul_pd(p1, vw), _mm_mul_pd(in1, vweight)), vtotal));
    _mm_store_pd(d + 4, _mm_div_pd(_mm_add_pd(_mm_mul_pd(p2, vw), _mm_mul_pd(in2, vweight)), vtotal));
  } else {
    d[2] = (d[2] * w + c.z * weight) / total;
  }
}

// A map's origin and interval laid out for two points side by side (x0 y0, z0 x1, y1 z1).
struct KeyPairGrid {
  KeyPairGrid(const Vector3& origin, double interval)
      : origin{_mm_set_pd(origin.y, origin.x), _mm_set_pd(origin.x, origin.z),
               _mm_set_pd(origin.z, origin.y)},
        interval(_mm_set1_pd(interval)) {}
  __m128d origin[3];
  __m128d interval;
};

// The SSE2 form of FuseMap::KeyOf followed by FuseMap::PackKey, for two points.
// The packed keys of two points side by side in memory (six doubles: x0 y0, z0 x1, y1 z1)
// while all their voxel coordinates lie within int range (the common case), two coordinates
// to a division: the same divisions and floor as KeyOf, so the same keys. False when any
// falls outside (or is not finite); KeyOf then decides.
inline bool PackedKeyPairInIntRange(const Vector3* coords, const KeyPairGrid& grid,
                                    uint64_t& packed0, uint64_t& packed1) {
  const __m128d* origin = grid.origin;
  const __m128d interval = grid.interval;
  const double* d = &coords[0].x;
  const __m128d tA = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(d), origin[0]), interval);
  const __m128d tB = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(d + 2), origin[1]), interval);
  const __m128d tC = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(d + 4), origin[2]), interval);
  const __m128d lo = _mm_set1_pd(-2147483647.0), hi = _mm_set1_pd(2147483647.0);
  const __m128d inA = _mm_and_pd(_mm_cmpgt_pd(tA, lo), _mm_cmplt_pd(tA, hi));
  const __m128d inB = _mm_and_pd(_mm_cmpgt_pd(tB, lo), _mm_cmplt_pd(tB, hi));
  const __m128d inC = _mm_and_pd(_mm_cmpgt_pd(tC, lo), _mm_cmplt_pd(tC, hi));
  if (_mm_movemask_pd(_mm_and_pd(_mm_and_pd(inA, inB), inC)) != 3) return false;
  // Truncation stepped down where it rounded up: floor.
  auto floorOf = [](__m128d t) {
    const __m128i i = _mm_cvttpd_epi32(t);
    const __m128d up = _mm_cmpgt_pd(_mm_cvtepi32_pd(i), t);
    return _mm_add_epi32(i, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
  };
  // The low 16 bits of x0 y0 z0 x1 as four words, of y1 z1 as two.
  __m128i first = _mm_unpacklo_epi64(floorOf(tA), floorOf(tB));
  first = _mm_shufflehi_epi16(_mm_shufflelo_epi16(first, _MM_SHUFFLE(3, 3, 2, 0)), _MM_SHUFFLE(3, 3, 2, 0));
  first = _mm_shuffle_epi32(first, _MM_SHUFFLE(3, 3, 2, 0));
  const uint64_t words = static_cast<uint64_t>(_mm_cvtsi128_si64(first));
  const uint64_t rest = static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_shufflelo_epi16(floorOf(tC), _MM_SHUFFLE(3, 3, 2, 0))));
  packed0 = words & 0xFFFFFFFFFFFFull;
  packed1 = (words >> 48) | (rest << 16);
  return true;
}

}  // namespace RIR::detail
