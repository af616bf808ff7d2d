#include "processor/KrProc.h"

#include <algorithm>

namespace {

// Rows (or columns) [begin, end) of the window: the central 100, or all of a side of 50 or
// less. Sides of 51 to 99 would start the window before the image; it is clamped to it.
void WindowOf(int size, int& begin, int& end) {
  if (size <= 50) {
    begin = 0;
    end = size;
    return;
  }
  begin = std::max(0, size / 2 - 50);
  end = std::min(size, size / 2 + 50);
}

}  // namespace

int KrProc::GetDepthAverageDistance(const uint16_t* depth, int width, int height, int zmax,
                                    float scale) {
  int r0, r1, c0, c1;
  WindowOf(height, r0, r1);
  WindowOf(width, c0, c1);
  const int limit = static_cast<int>(static_cast<float>(zmax) / scale);
  uint32_t sum = 0;
  int count = 0;
  for (int r = r0; r < r1; r += 2) {
    for (int c = c0; c < c1; c += 2) {
      const int v = depth[static_cast<size_t>(r) * width + c];
      if (v == 0 || v > limit) continue;
      sum += static_cast<uint32_t>(v);
      ++count;
    }
  }
  if (count == 0) return 0;
  return static_cast<int>(static_cast<float>(sum) * scale / static_cast<float>(count));
}
