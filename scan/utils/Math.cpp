/*
 * Steps an index array in place through the k-permutations or k-combinations of 0 .. n-1, and
 * gives the population mean, variance and covariance of float lists. Enumerate seeds the array
 * with 0 .. k-1, which is the first item in both orders. It then records or prints each state
 * until the step function reports the end. The step functions check k themselves, so they can also
 * be called directly on a caller's array.
 */
#include "scan/utils/Math.h"

#include <algorithm>
#include <cstdio>

namespace QN {

namespace {

bool ValidK(int n, int k) { return k >= 1 && k <= n; }

template <class Step>
bool Enumerate(int n, int k, Step step, std::vector<std::vector<int>>* result, bool print) {
  if (!ValidK(n, k)) return false;
  std::vector<int> p(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) p[i] = i;
  do {
    if (result) result->push_back(p);
    if (print) {
      // Values are printed 1-based, so the state 0,2 prints as 1,3.
      for (int i = 0; i < k; ++i) std::printf(i ? ",%d" : "%d", p[i] + 1);
      std::printf("\n");
    }
  } while (step(p.data(), n, k));
  return true;
}

}  // namespace

bool Math::IsContainValue(const int* values, int count, int value) {
  for (int i = 0; i < count; ++i)
    if (values[i] == value) return true;
  return false;
}

bool Math::NextPermutation(int* p, int n, int k) {
  if (!ValidK(n, k)) return false;
  // Works from the last position leftward. A position is raised past any value already held to its
  // left; when it runs past n-1, the position to its left is raised instead. For n = 3, k = 2:
  // from 0,2, p[1] reaches 3, so p[0] becomes 1 and p[1] is refilled with 0, giving 1,0.
  int i = k - 1;
  for (;;) {
    do {
      ++p[i];
    } while (i > 0 && p[i] < n && IsContainValue(p, i, p[i]));
    if (p[i] < n || i == 0) break;
    --i;
  }
  if (p[0] >= n) return false;
  // Refill the positions after the changed one with the smallest unused numbers.
  int next = 0;
  for (int j = i + 1; j < k; ++j) {
    while (IsContainValue(p, j, next)) ++next;
    p[j] = next++;
  }
  return true;
}

bool Math::NextCombination(int* p, int n, int k) {
  if (!ValidK(n, k)) return false;
  int changed = -1;
  for (int i = k - 1; i >= 0; --i) {
    // Position i may hold at most n - k + i; positions already at that limit pass the step
    // leftward and are refilled ascending afterwards. For n = 4, k = 2: 0,3 gives 1,2, and 2,3
    // ends the enumeration.
    const int old = p[i]++;
    if (old < n - k + i) {
      changed = i;
      break;
    }
  }
  if (p[0] > n - k) return false;
  for (int j = changed + 1; j < k; ++j) p[j] = p[j - 1] + 1;
  return true;
}

bool Math::Permutation(int n, int k, std::vector<std::vector<int>>& result) {
  return Enumerate(n, k, NextPermutation, &result, false);
}

bool Math::Combination(int n, int k, std::vector<std::vector<int>>& result) {
  return Enumerate(n, k, NextCombination, &result, false);
}

bool Math::DumpPermuation(int n, int k) {
  const bool ok = Enumerate(n, k, NextPermutation, nullptr, true);
  std::fflush(stdout);
  return ok;
}

bool Math::DumpCombination(int n, int k) {
  const bool ok = Enumerate(n, k, NextCombination, nullptr, true);
  std::fflush(stdout);
  return ok;
}

float Math::Mean(const std::vector<float>& values) {
  if (values.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

float Math::Variance(const std::vector<float>& values, float mean) {
  if (values.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : values) sum += (v - mean) * (v - mean);
  return sum / static_cast<float>(values.size());
}

float Math::Covariance(const std::vector<float>& a, float meanA, const std::vector<float>& b,
                       float meanB) {
  const size_t m = std::min(a.size(), b.size());
  if (m == 0) return 0.0f;
  float sum = 0.0f;
  for (size_t i = 0; i < m; ++i) sum += (a[i] - meanA) * (b[i] - meanB);
  return sum / static_cast<float>(m);
}

}  // namespace QN
