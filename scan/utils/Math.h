#pragma once

#include <vector>

namespace QN {

// Enumeration of k-permutations and k-combinations of 0 .. n-1 in lexicographic order, and
// plain statistics of float lists. No state.
class Math {
 public:
  // One of the first count values equals value (false for count 0 or less).
  static bool IsContainValue(const int* values, int count, int value);
  // Advance the k values in place to the next k-permutation (k-combination); false at the
  // end, and for k < 1 or k > n.
  static bool NextPermutation(int* values, int n, int k);
  static bool NextCombination(int* values, int n, int k);
  // Append every k-permutation (k-combination), in order; the list is not cleared. False,
  // appending nothing, for k < 1 or k > n.
  static bool Permutation(int n, int k, std::vector<std::vector<int>>& result);
  static bool Combination(int n, int k, std::vector<std::vector<int>>& result);
  // Print each one as 1-based values joined by "," on its own line of standard output.
  static bool DumpPermuation(int n, int k);
  static bool DumpCombination(int n, int k);
  // Float sums in order; 0 for an empty list. Variance and Covariance divide by n (not n - 1);
  // Covariance runs over the shorter list's length.
  static float Mean(const std::vector<float>& values);
  static float Variance(const std::vector<float>& values, float mean);
  static float Covariance(const std::vector<float>& a, float meanA, const std::vector<float>& b,
                          float meanB);
};

}  // namespace QN
