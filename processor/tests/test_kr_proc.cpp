#include <gtest/gtest.h>

#include <vector>

#include "processor/KrProc.h"

namespace {

// The mean over the listed rows and columns, as the distance indicator defines it.
int ReferenceMean(const std::vector<uint16_t>& depth, int width, int rowFirst, int rowLast,
                  int colFirst, int colLast) {
  double sum = 0;
  int count = 0;
  for (int r = rowFirst; r <= rowLast; r += 2)
    for (int c = colFirst; c <= colLast; c += 2) {
      sum += depth[r * width + c];
      ++count;
    }
  return static_cast<int>(static_cast<float>(sum) * 0.1f / count);
}

TEST(KrProc, DistanceWindowAndInvalidSamples) {
  struct Case {
    int width, height;
    int rowFirst, rowLast, colFirst, colLast;  // the samples that count
  };
  const Case cases[] = {
      {320, 200, 50, 148, 110, 208},
      {40, 30, 0, 28, 0, 38},
      {60, 60, 0, 58, 0, 58},  // a side of 51 to 99: the window is clamped to the image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Samples that must not count are valid but far away, so that counting one shows.
    std::vector<uint16_t> depth(c.width * c.height, 9000);
    for (int r = c.rowFirst; r <= c.rowLast; r += 2)
      for (int col = c.colFirst; col <= c.colLast; col += 2)
        depth[r * c.width + col] = static_cast<uint16_t>(3000 + (r * 7 + col * 3) % 200);
    const int expected = ReferenceMean(depth, c.width, c.rowFirst, c.rowLast, c.colFirst,
                                       c.colLast);
    EXPECT_EQ(KrProc::GetDepthAverageDistance(depth.data(), c.width, c.height, 1000, 0.1f),
              expected);
  }

  // 0 and values above zmax / scale do not count; none left gives 0.
  std::vector<uint16_t> invalid(40 * 30, 0);
  for (size_t i = 0; i < invalid.size(); i += 3) invalid[i] = 3001;
  EXPECT_EQ(KrProc::GetDepthAverageDistance(invalid.data(), 40, 30, 300, 0.1f), 0);
  invalid[0] = 3000;  // exactly the limit counts
  EXPECT_EQ(KrProc::GetDepthAverageDistance(invalid.data(), 40, 30, 300, 0.1f), 300);
}

}  // namespace
