#pragma once

#include <vector>

namespace RIR {

class IGridPointCloud;

// Point ids of the border of a grid cloud's valid region: valid cells beside an empty cell
// and both cells of a neighbour pair at least 8 grid spacings apart, widened by
// boundarySize - 1 rings of 4-neighbours. 0 on success; -2 for invalid input; the code of
// CalculateGridDensity when that fails. On failure boundaryIds is left as it was.
int DetectGridBoundary(const IGridPointCloud* pointCloud, int boundarySize,
                       std::vector<int>& boundaryIds);

}  // namespace RIR
