/*
 * Checks Math's index enumerations and small statistics helpers. Permutation and Combination
 * append every k-arrangement or k-subset of 0..n-1 to a list in lexicographic order. The Next*
 * steppers report the end of the sequence, and a k outside 1..n returns false with nothing
 * appended. The Dump variants print 1-based lines.
 */
#include "scan/utils/Math.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QN::Math;
using Lists = std::vector<std::vector<int>>;

namespace {

TEST(Math, EnumerationsInLexicographicOrder) {
  struct Case {
    int n, k;
    bool permutation;
    Lists expected;
  };
  const Case cases[] = {
      {3, 3, true, {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}},
      {3, 2, true, {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}},
      {3, 3, false, {{0, 1, 2}}},
      {3, 1, false, {{0}, {1}, {2}}},
      {4, 2, false, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
  };
  for (const Case& c : cases) {
    Lists out = {{9}};  // appended after what the list holds
    EXPECT_TRUE(c.permutation ? Math::Permutation(c.n, c.k, out)
                              : Math::Combination(c.n, c.k, out));
    // The expected list keeps the {9} sentinel in front, so a call that cleared the list before
    // appending would fail here.
    Lists expected = {{9}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.n << " " << c.k << " " << c.permutation;
  }
  Lists out;
  EXPECT_TRUE(Math::Permutation(4, 3, out));
  EXPECT_EQ(out.size(), 24u);
  out.clear();
  EXPECT_TRUE(Math::Combination(4, 3, out));
  EXPECT_EQ(out.size(), 4u);

  int last[2] = {2, 3};
  EXPECT_FALSE(Math::NextCombination(last, 4, 2));
  // {2,1} is the last 2-arrangement of 0..2; the step still moves the first index to 3, one past
  // the range, before reporting false.
  int end[2] = {2, 1};
  EXPECT_FALSE(Math::NextPermutation(end, 3, 2));
  EXPECT_EQ(end[0], 3);

  // k outside 1 .. n: nothing, no out-of-bounds step.
  for (int k : {0, -1, 4}) {
    out.clear();
    EXPECT_FALSE(Math::Permutation(3, k, out)) << k;
    EXPECT_FALSE(Math::Combination(3, k, out)) << k;
    EXPECT_TRUE(out.empty());
    int p[4] = {0, 1, 2, 3};
    EXPECT_FALSE(Math::NextPermutation(p, 3, k));
    EXPECT_FALSE(Math::NextCombination(p, 3, k));
  }

  ::testing::internal::CaptureStdout();
  // Dump output is 1-based, so the arrangement {0,1} prints as 1,2. The permutations print first,
  // then the combinations, and the failing k = 0 call prints nothing.
  EXPECT_TRUE(Math::DumpPermuation(3, 2));
  EXPECT_TRUE(Math::DumpCombination(3, 2));
  EXPECT_FALSE(Math::DumpCombination(3, 0));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "1,2\n1,3\n2,1\n2,3\n3,1\n3,2\n1,2\n1,3\n2,3\n");
}

TEST(Math, MembershipAndStatistics) {
  const int values[] = {4, 7, 1};
  EXPECT_TRUE(Math::IsContainValue(values, 3, 1));
  // The count limits the scan to the first two values, so the 1 at index 2 is not found.
  EXPECT_FALSE(Math::IsContainValue(values, 2, 1));
  EXPECT_FALSE(Math::IsContainValue(values, 0, 4));
  EXPECT_FLOAT_EQ(Math::Mean({1, 2, 3, 4}), 2.5f);
  EXPECT_EQ(Math::Mean({}), 0.0f);
  // Population variance: (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25.
  EXPECT_FLOAT_EQ(Math::Variance({1, 2, 3, 4}, 2.5f), 1.25f);
  EXPECT_EQ(Math::Variance({}, 1), 0.0f);
  // Only the first three pairs count: (-1)(-2) + 0 + (1)(2) = 4, divided by 3.
  EXPECT_FLOAT_EQ(Math::Covariance({1, 2, 3}, 2, {2, 4, 6, 8}, 4), 4.0f / 3.0f);
  EXPECT_EQ(Math::Covariance({}, 0, {1}, 0), 0.0f);
}

}  // namespace
