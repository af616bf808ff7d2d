#pragma once

// Internal to scan/utils: the background-plane removal of the depth-to-cloud conversion.

#include <vector>

#include "scan/utils/Geometry.h"

namespace QN::detail {

// A group of blocks on one plane; the first member is the seed, d its plane's d.
struct _plane_class {
  std::vector<int> members;
  float d = 0;
};

// Groups the valid records in index order: a record joins the first group whose seed's normal
// is within the angle (|n_seed . n| > angleCos) and whose d is within the distance
// (|d_seed - d| < distance); otherwise it seeds a new group. The groups come sorted: more
// members first, then the farther plane (larger d) first.
std::vector<_plane_class> GroupPlaneBlocks(const std::vector<_plane_param>& records,
                                           float distance, float angleCos);

// Finds the dominant background plane of a grid (cells of depth >= 0.1 fitted in blocks of
// blockSize / step cells) and removes the valid cells near it when more than 98 % of the
// valid cells lie in front of it or near it. count is the current number of valid cells; the
// result is the count afterwards. Nothing happens when no whole block fits the grid.
// depths and points hold cols * rows cells.
int RemoveBackgroundPlane(int cols, int rows, unsigned step, float* depths, st_vector3f* points,
                          int count, int blockSize, float distance, float angleCos);

}  // namespace QN::detail
