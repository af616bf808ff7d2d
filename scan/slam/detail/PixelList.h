#pragma once

#include <vector>

namespace RIR {
class IPointCloud;
}

namespace QN::detail {

// True when a pixel list (null: none) holds exactly two entries per point.
bool PixelListFits(const std::vector<int>* pixels, int pointCount);

// Deletes the points and, when a pixel list is given, rewrites it to the remaining points in
// their new order. The geometry kit's code (0 on success); the list is unchanged on failure.
int DeletePointsWithPixels(RIR::IPointCloud* cloud, const std::vector<int>& ids,
                           std::vector<int>* pixels);

}  // namespace QN::detail
