#pragma once

#include <array>
#include <vector>

#include <opencv2/core/types.hpp>

namespace QN {

struct float3 {
  float x = 0, y = 0, z = 0;
};

struct float4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// Sort order of key points: ascending row (y); equal rows in no fixed order.
struct MarkPointCompare {
  bool operator()(const cv::KeyPoint& a, const cv::KeyPoint& b) const { return a.pt.y < b.pt.y; }
};

// The neighbourhood of one marker key point in its image, as stereo matching compares it:
// where the marker lies from the centroid of all markers (radial frame), and how its nearest
// neighbours (at most three, within the largest pair offset) lie in that frame.
struct MatchKeyPoint {
  cv::KeyPoint keyPoint;
  // Distance-weighted directions of the neighbours, 30 degrees a bin, from the radial direction.
  std::array<float, 12> angleHist{};
  // Per neighbour: cosine and sine of its direction, its row, the direction in whole degrees
  // (0..359); ascending by direction.
  std::vector<float4> neighbourDescs;
  // Per neighbour: its x, y and distance; ascending by y.
  std::vector<float3> neighbours;
  // Unit vector from the centroid of the image's key points; (0, 1) at the centroid.
  cv::Vec2f radialDir{0.f, 0.f};
  float radialDist = 0;
  // Unit sum of the neighbour offsets in the radial frame; not a number without neighbours.
  cv::Vec2f meanDir{0.f, 0.f};
  float meanLen = 0;
  int spare = 0;

  // The likeness of left record a and right record b: 0 when their radial directions differ
  // by more than 40 degrees; otherwise twice the radial agreement plus the mean-direction
  // agreement, the agreement of the edges between row-paired neighbours (tolerance in rows),
  // and the histogram overlap. Not a number when either has no neighbours. Returns 0 (the
  // number of paired descriptors: descriptors are not paired).
  static int Match(const MatchKeyPoint& a, const MatchKeyPoint& b, float& score, float tolerance);
};

}  // namespace QN
