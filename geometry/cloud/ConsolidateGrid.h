#pragma once

#include <vector>

namespace RIR {

class IGridPointCloud;

// Cleaning of single grid clouds (depth frames) through the grid's own neighbourhoods.
class ConsolidateGrid {
 public:
  ConsolidateGrid() {}
  ~ConsolidateGrid() {}

  // Every point gets the size of its normal-coherent 4-connected region divided by the
  // point count. Neighbours join when the dot product of their normals is >= cos(angle).
  static int CalculateGridIsolation(const IGridPointCloud* pointCloud,
                                    std::vector<double>* isolation, double angle);
  // Smooths positions over a (2w+1) x (2w+1) window for iterationCount rounds. With normals
  // points move only along the averaged normal and the border band stays fixed. A point whose
  // move would exceed *maxMoveDist (when given) stays put for that round.
  static int SmoothGridGeometry(IGridPointCloud* pointCloud, int neighborWidth,
                                int iterationCount, const double* maxMoveDist);
};

}  // namespace RIR
