#pragma once

#include <map>
#include <vector>

#include "platform/tz_types/TzSdk.h"

namespace tz {

// A depth colour map: blue (near) through cyan, yellow and red to dark red (far), with the
// colours precomputed into a table.
class colorizer {
 public:
  colorizer(int minimum = 0, int maximum = 5000) : minDepth(minimum), maxDepth(maximum) {}

  // Sets the five stops and fills the table with steps + 1 entries (entry i = calc(i / steps)).
  void initColormap(int steps);
  // The colour at x in 0..1: a stop's own colour, else the linear blend of the two stops around
  // it; each component limited to 0..255.
  float3 calc(float x) const;

  int minimum() const { return minDepth; }
  int maximum() const { return maxDepth; }
  const std::vector<float3>& table() const { return cache; }

 private:
  int minDepth, maxDepth;
  std::map<float, float3> stops;
  std::vector<float3> cache;
};

}  // namespace tz
