#pragma once

// Internal to scan/markers: the steps of stereo marker matching, apart so that tests can
// drive the pairing rules with chosen scores.

#include <functional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "scan/markers/MatchKeyPoint.h"

namespace QN {
namespace detail {

// One record per key point (in list order): radial frame from the centroid of all key
// points, the up to three nearest others at a distance of 1 to maxOff, their histogram.
void BuildMatchRecords(const std::vector<cv::KeyPoint>& keyPoints, float maxOff,
                       std::vector<MatchKeyPoint>& out);

// For left key point i the right key points [first[i], end[i]) lie within `thr` rows. Both
// lists sorted by row.
void FindRowCandidates(const std::vector<cv::KeyPoint>& left, const std::vector<cv::KeyPoint>& right,
                       float thr, std::vector<int>& first, std::vector<int>& end);

// The right partner of every left key point (-1: none) from the scores of its row candidates:
// the first highest positive score wins (a best below 1e-6 gives way to the closest row); the
// disparity (left x - right x) must lie strictly between minOff and maxOff; a right key point
// chosen twice goes to the higher score, or, when a score is below 1e-6, to the closer row and
// for nearly equal rows to the smaller x offset.
std::vector<int> SelectPairs(const std::vector<cv::KeyPoint>& left,
                             const std::vector<cv::KeyPoint>& right, const std::vector<int>& first,
                             const std::vector<int>& end,
                             const std::function<float(int left, int right)>& score, float minOff,
                             float maxOff);

}  // namespace detail
}  // namespace QN
