#pragma once

#include <utility>
#include <vector>

namespace RIR {

class IGridPointCloud;

// Deterministic sampling of grid clouds: cells are walked in a recursive block order and
// picked by an error-diffusion quota. Results are (x, y) cells.
class SampleGrid {
 public:
  SampleGrid() {}
  ~SampleGrid() {}

  // Exactly sampleCount valid cells spread evenly; -3 when the count does not come out.
  static int UniformSample(const IGridPointCloud* grid, int sampleCount,
                           std::vector<std::pair<int, int>>* sampleIndex);
  // Most samples on curved cells, the share uniformWeight spread evenly over the rest;
  // planeRatio (may be null) receives the share of flat cells. The grid needs normals.
  static int GeometrySample(const IGridPointCloud* grid, int sampleCount, double uniformWeight,
                            std::vector<std::pair<int, int>>* sampleIndex, double* planeRatio);
};

// One block of the uniform pass: every valid cell is a candidate.
void SubUniformSample(const IGridPointCloud* grid, int x0, int x1, int y0, int y1,
                      double& quota, double ratio,
                      std::vector<std::pair<int, int>>* sampleIndex);
// One block of a flatness-filtered pass: cells with flatness above threshold are candidates.
void SubGeometrySample(const IGridPointCloud* grid, int x0, int x1, int y0, int y1,
                       double& quota, double ratio, const std::vector<double>& flatness,
                       double threshold, std::vector<std::pair<int, int>>* sampleIndex);

}  // namespace RIR
