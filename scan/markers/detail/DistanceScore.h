#pragma once

// Internal to scan/markers: the pair score of set matching (MarkPoint::CalMatchedDistanceNum
// with tolerance t) for every pair of distance rows, without comparing every distance with
// every other.

#include <vector>

namespace QN {
namespace detail {

// One distance row prepared for scoring: its values of at least 1e-6, sorted.
struct ScoreRow {
  std::vector<float> values;
};

ScoreRow PrepareRow(const float* row, int n);
// The number of pairs (x of a, y of b) with |x - y| < t, as CalMatchedDistanceNum counts them:
// one sweep, since the matches of x form one run of b that only moves right as x grows.
int CountMatched(const ScoreRow& a, const ScoreRow& b, float t);

}  // namespace detail
}  // namespace QN
