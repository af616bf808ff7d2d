/*
 * Builds a five-stop colour ramp and a table of it sampled evenly over 0..1; calc blends linearly
 * between the neighbouring stops.
 */
#include "device/Colorizer.h"

#include <algorithm>
#include <iterator>

namespace tz {

void colorizer::initColormap(int steps) {
  stops = {{0.0f, {0, 0, 255}}, {0.25f, {0, 255, 255}}, {0.5f, {255, 255, 0}}, {0.75f, {255, 0, 0}},
           {1.0f, {50, 0, 0}}};
  // A steps of 0 gives one entry, calc(0); a negative steps skips the loop and leaves one
  // value-initialized entry.
  cache.resize(static_cast<size_t>(std::max(steps, 0)) + 1);
  for (int i = 0; i <= steps; ++i) cache[i] = calc(steps > 0 ? static_cast<float>(i) / steps : 0.0f);
}

float3 colorizer::calc(float x) const {
  if (stops.empty()) return {0, 0, 0};
  auto clamp = [](float3 c) {
    return float3{std::clamp(c.x, 0.0f, 255.0f), std::clamp(c.y, 0.0f, 255.0f), std::clamp(c.z, 0.0f, 255.0f)};
  };
  // Below the first stop the first colour is used, above the last the last one.
  auto upper = stops.lower_bound(x);
  if (upper == stops.end()) return clamp(std::prev(upper)->second);
  if (upper->first == x || upper == stops.begin()) return clamp(upper->second);
  auto lower = std::prev(upper);
  // Example: x = 0.125 lies between 0 and 0.25, so t = 0.5 and the colour is {0, 127.5, 255}.
  const float t = (x - lower->first) / (upper->first - lower->first);
  const float3 a = lower->second, b = upper->second;
  return clamp({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
}

}  // namespace tz
