#pragma once

#include <vector>

namespace RIR {

class IGridPointCloud;
class ThreadPool;

// Point ids of the border of a grid cloud's valid region: valid cells beside an empty cell
// and both cells of a neighbour pair at least 8 grid spacings apart, widened by
// boundarySize - 1 rings of 4-neighbours. 0 on success; -2 for invalid input; the code of
// CalculateGridDensity when that fails. On failure boundaryIds is left as it was.
int DetectGridBoundary(const IGridPointCloud* pointCloud, int boundarySize,
                       std::vector<int>& boundaryIds);

// The same border as marks per cell (x + y * width): 1 for a cell whose point
// DetectGridBoundary reports, else 0, for operations that only need the set. The rows are
// split into up to bandCount bands run on the pool's workers (pool null: on the caller). Same checks, log lines and result codes as DetectGridBoundary; on
// failure cellMarks is left as it was.
int DetectGridBoundaryCells(const IGridPointCloud* pointCloud, int boundarySize,
                            ThreadPool* pool, int bandCount, std::vector<char>& cellMarks);

}  // namespace RIR
