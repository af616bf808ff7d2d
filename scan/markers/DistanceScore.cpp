#include "scan/markers/detail/DistanceScore.h"

#include <algorithm>
#include <cmath>

namespace QN {
namespace detail {

ScoreRow PrepareRow(const float* row, int n) {
  ScoreRow r;
  r.values.reserve(n);
  for (int j = 0; j < n; ++j)
    if (!(std::fabs(row[j]) < 0.000001f)) r.values.push_back(row[j]);
  std::sort(r.values.begin(), r.values.end());
  return r;
}

int CountMatched(const ScoreRow& a, const ScoreRow& b, float t) {
  const std::vector<float>& y = b.values;
  int count = 0;
  size_t lo = 0, hi = 0;
  // Same float tests as the plain count, so the run's ends agree with it exactly.
  for (const float x : a.values) {
    while (lo < y.size() && y[lo] <= x && !(std::fabs(x - y[lo]) < t)) ++lo;
    if (hi < lo) hi = lo;
    while (hi < y.size() && (y[hi] <= x || std::fabs(x - y[hi]) < t)) ++hi;
    count += static_cast<int>(hi - lo);
  }
  return count;
}

}  // namespace detail
}  // namespace QN
