/*
 * Picks a fixed number of grid cells without randomness. Both entry points walk the grid through
 * WalkBlocks, which splits a rectangle into quadrants down to small leaf blocks. A leaf lambda
 * adds ratio to a quota for each candidate cell and emits the cell each time the quota reaches 1.
 * The quota is passed by reference, so its leftover carries from block to block in walk order.
 * UniformSample treats every valid cell as a candidate; GeometrySample runs one pass over curved
 * cells, masks the picked cells, then fills the remaining count with a second pass over the other
 * cells.
 */
#include "geometry/cloud/SampleGrid.h"

#include <cmath>

#include "geometry/cloud/GeometryField.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/GridFrame.h"
#include "geometry/foundation/GridKernels.h"

namespace RIR {

namespace {

// Splits a block into quadrants while both sides have at least 4 cells; `visit` handles a
// leaf. uniformOrder visits LL, HH, HL, LH (diagonal second), otherwise LL, HL, LH, HH.
template <typename Leaf>
void WalkBlocks(int x0, int x1, int y0, int y1, bool uniformOrder, Leaf& leaf) {
  // A block becomes a leaf once either side spans fewer than 4 cells (x1 - x0 + 1 < 4, e.g. 0..2).
  // An empty range (x1 < x0) also lands here, and the leaf's loops then do nothing.
  if (x1 - x0 < 3 || y1 - y0 < 3) {
    leaf(x0, x1, y0, y1);
    return;
  }
  // The lower half takes the extra cell on odd sizes: 0..8 gives xm = 4, so the halves are 0..4
  // and 5..8.
  const int xm = x0 + (x1 - x0) / 2;
  const int ym = y0 + (y1 - y0) / 2;
  WalkBlocks(x0, xm, y0, ym, uniformOrder, leaf);
  // The visit order decides which cells are picked, because the quota left by one block seeds the
  // next.
  if (uniformOrder) {
    WalkBlocks(xm + 1, x1, ym + 1, y1, uniformOrder, leaf);
    WalkBlocks(xm + 1, x1, y0, ym, uniformOrder, leaf);
    WalkBlocks(x0, xm, ym + 1, y1, uniformOrder, leaf);
  } else {
    WalkBlocks(xm + 1, x1, y0, ym, uniformOrder, leaf);
    WalkBlocks(x0, xm, ym + 1, y1, uniformOrder, leaf);
    WalkBlocks(xm + 1, x1, ym + 1, y1, uniformOrder, leaf);
  }
}

}  // namespace

void SubUniformSample(const IGridPointCloud* grid, int x0, int x1, int y0, int y1,
                      double& quota, double ratio,
                      std::vector<std::pair<int, int>>* sampleIndex) {
  const grid::GridFrame cells(grid);
  auto leaf = [&](int lx0, int lx1, int ly0, int ly1) {
    for (int x = lx0; x <= lx1; ++x) {
      for (int y = ly0; y <= ly1; ++y) {
        // Cells inside the grid are read through the frame at index x + y * width, where a
        // negative entry means the cell holds no point.
        const bool inside = x >= 0 && x < cells.Width() && y >= 0 && y < cells.Height();
        // Outside the grid the cloud's own checked access reports the caller's error.
        if (!(inside ? cells.CellPoint(static_cast<size_t>(x) +
                                       static_cast<size_t>(y) * cells.Width()) >= 0
                     : grid->IsGridValid(x, y)))
          continue;
        // Worked example with ratio 0.25 and a starting quota of 0.5: the second candidate reaches
        // 1.0 and is picked, then every fourth candidate after it, so picks are spread evenly.
        quota += ratio;
        if (quota >= 1.0) {
          quota -= 1.0;
          sampleIndex->emplace_back(x, y);
        }
      }
    }
  };
  WalkBlocks(x0, x1, y0, y1, true, leaf);
}

void SubGeometrySample(const IGridPointCloud* grid, int x0, int x1, int y0, int y1,
                       double& quota, double ratio, const std::vector<double>& flatness,
                       double threshold, std::vector<std::pair<int, int>>* sampleIndex) {
  const size_t width = static_cast<size_t>(grid->GetWidth());
  const size_t height = static_cast<size_t>(grid->GetHeight());
  // With ratio <= 1 a quota in [+0, 1) is below 1 again after every cell.
  const bool steady = ratio <= 1.0 && quota < 1.0 && !std::signbit(quota);
  auto leaf = [&](int lx0, int lx1, int ly0, int ly1) {
    // Blocks outside the grid (a caller's error) go through the checked access.
    const bool inside = lx0 >= 0 && ly0 >= 0 && static_cast<size_t>(lx1) < width &&
                        static_cast<size_t>(ly1) < height && flatness.size() >= width * height;
    // The quota lives in a register within a block.
    double q = quota;
    for (int x = lx0; x <= lx1; ++x) {
      for (int y = ly0; y <= ly1; ++y) {
        // Flatness is laid out row by row, so cell (x, y) sits at x + y * width, which matches the
        // index used when masking cells in GeometrySample.
        const double f = inside ? flatness[x + y * width] : flatness.at(x + y * width);
        if (steady) {
          // A cell that is no candidate adds nothing and leaves the quota below 1, so the
          // cell's value needs no branch.
          q += f > threshold ? ratio : 0.0;
        } else if (f > threshold) {
          q += ratio;
        } else {
          continue;
        }
        if (q >= 1.0) {
          q -= 1.0;
          sampleIndex->emplace_back(x, y);
        }
      }
    }
    // Writing the quota back lets the next leaf continue from the same leftover.
    quota = q;
  };
  // This pass uses the LL, HL, LH, HH order, unlike the uniform pass.
  WalkBlocks(x0, x1, y0, y1, false, leaf);
}

int SampleGrid::UniformSample(const IGridPointCloud* grid, int sampleCount,
                              std::vector<std::pair<int, int>>* sampleIndex) {
  if (grid == nullptr) {
    RIR_LOG(1) << "SampleGrid::UniformSample input pointCloud is NULL";
    return -2;
  }
  const int pointCount = grid->GetPointCount();
  // Together these checks keep ratio within (0, 1].
  if (pointCount < 1 || sampleCount > pointCount || sampleCount < 1) {
    RIR_LOG(1) << "SampleGrid::UniformSample: invalid input: pointCount < 1 || sampleCount > "
                  "pointCount || sampleCount < 1";
    return -2;
  }
  if (!grid->HasGridTopology()) {
    RIR_LOG(1) << "SampleGrid::UniformSample: pointCloud has no grid topology";
    return -2;
  }
  if (sampleIndex == nullptr) {
    RIR_LOG(1) << "SampleGrid::UniformSample sampleIndex is NULL";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  sampleIndex->clear();
  sampleIndex->reserve(static_cast<size_t>(sampleCount));
  // Starting at 0.5 rounds the total. With 10 valid cells and ratio 0.3 the quota ends at 0.5 +
  // 3.0, which gives 3 picks. When the valid cells number pointCount, the total is sampleCount,
  // and the 0.5 margin absorbs floating-point drift in the running sum.
  const double ratio = static_cast<double>(sampleCount) / pointCount;
  double quota = 0.5;
  SubUniformSample(grid, 0, grid->GetWidth() - 1, 0, grid->GetHeight() - 1, quota, ratio,
                   sampleIndex);
  // This fails when the grid's valid cells do not add up to pointCount.
  if (static_cast<int>(sampleIndex->size()) != sampleCount) {
    RIR_LOG(1) << "SampleGrid::UniformSample: sampleIndex->size() != sampleCount: "
               << sampleIndex->size() << " != " << sampleCount;
    return -3;
  }
  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "SampleGrid::UniformSample time: total " << elapsed;
    }
  }
  return 0;
}

int SampleGrid::GeometrySample(const IGridPointCloud* grid, int sampleCount,
                               double uniformWeight,
                               std::vector<std::pair<int, int>>* sampleIndex,
                               double* planeRatio) {
  if (grid == nullptr) {
    RIR_LOG(1) << "SampleGrid::GeometrySample input pointCloud is NULL";
    return -2;
  }
  if (!grid->HasNormal()) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: pointCloud should have normal first ";
    return -2;
  }
  const int pointCount = grid->GetPointCount();
  if (pointCount < 1 || sampleCount > pointCount || sampleCount < 1) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: invalid input: pointCount < 1 || sampleCount > "
                  "pointCount || sampleCount < 1";
    return -2;
  }
  if (!grid->HasGridTopology()) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: pointCloud has no grid topology";
    return -2;
  }
  const int width = grid->GetWidth();
  const int height = grid->GetHeight();
  if (width < 1 || height < 1) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: width < 1 || height < 1";
    return -2;
  }
  if (sampleIndex == nullptr) {
    RIR_LOG(1) << "SampleGrid::GeometrySample sampleIndex is NULL";
    return -2;
  }
  if (uniformWeight < 0 || uniformWeight > 1) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: invalid uniformWeight " << uniformWeight;
    return -2;
  }

  // The uniform share is truncated, so the geometry share is rounded up. For example, 100 samples
  // with weight 0.25 give 100 - 25 = 75. Weight 1 gives 0, and without planeRatio the call becomes
  // a plain UniformSample.
  int geometrySampleCount =
      sampleCount - static_cast<int>(std::trunc(sampleCount * uniformWeight));
  if (planeRatio == nullptr && geometrySampleCount == 0) {
    return UniformSample(grid, sampleCount, sampleIndex);
  }

  std::vector<double> flatness;
  int res = GeometryField::CalculateFlatness(grid, flatness);
  if (res != 0) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: CalculateFlatness Failed " << res;
    return res;
  }

  const double curvedThreshold = 0.01;
  const double flatLimit = 1.0 - std::cos(5.0 * ONE_RADIAN);
  int geometryPointCount = 0;
  int flatCount = 0;
  // Counts only: the cells are read in memory order.
  grid::CountFlatness(flatness.data(), static_cast<size_t>(width) * static_cast<size_t>(height),
                curvedThreshold, flatLimit, planeRatio != nullptr, geometryPointCount, flatCount);
  if (planeRatio != nullptr) {
    *planeRatio = static_cast<double>(flatCount) / pointCount;
    RIR_LOG(0) << "SampleGrid::GeometrySample: planeRatio=" << *planeRatio;
  }
  RIR_LOG(0) << "SampleGrid::GeometrySample: geometryPointCount=" << geometryPointCount
             << ", geometrySampleCount=" << geometrySampleCount;

  // When there are no curved cells everything is sampled uniformly; planeRatio has already been
  // written by then.
  if (geometrySampleCount == 0 || geometryPointCount == 0) {
    return UniformSample(grid, sampleCount, sampleIndex);
  }

  // Clamping keeps the ratio at or below 1. For example, if 75 are wanted but only 40 cells are
  // curved, the ratio is 1 and all 40 are picked.
  if (geometrySampleCount > geometryPointCount) geometrySampleCount = geometryPointCount;
  sampleIndex->clear();
  sampleIndex->reserve(static_cast<size_t>(sampleCount));
  double quota = 0.5;
  SubGeometrySample(grid, 0, width - 1, 0, height - 1, quota,
                    static_cast<double>(geometrySampleCount) / geometryPointCount, flatness,
                    curvedThreshold, sampleIndex);
  const int picked = static_cast<int>(sampleIndex->size());
  // A shortfall is only logged, because the second pass is sized from the actual count picked.
  if (picked != geometrySampleCount) {
    RIR_LOG(0) << "SampleGrid::GeometrySample: warning: sampleIndex->size=" << picked
               << " geometrySampleCount=" << geometrySampleCount;
  }

  const int uniformSampleCount = sampleCount - picked;
  if (uniformSampleCount < 0) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: invalid uniformSampleCount = "
               << uniformSampleCount;
    return -3;
  }
  if (uniformSampleCount > 0) {
    // Setting picked cells to -1 puts them below the second pass's threshold of -REAL_TOL, so no
    // cell is chosen twice.
    for (const auto& cell : *sampleIndex) {
      flatness[cell.first + static_cast<size_t>(cell.second) * width] = -1;
    }
    quota = 0.5;
    // The ratio is spread over the points that were not yet picked. For example, 1000 points with
    // 60 already picked out of 100 wanted give 40 / 940.
    SubGeometrySample(grid, 0, width - 1, 0, height - 1, quota,
                      static_cast<double>(uniformSampleCount) / (pointCount - picked), flatness,
                      -REAL_TOL, sampleIndex);
  }
  // Both passes must together land exactly on sampleCount; otherwise the call fails with -3 and
  // keeps the partial list.
  if (static_cast<int>(sampleIndex->size()) != sampleCount) {
    RIR_LOG(1) << "SampleGrid::GeometrySample: sampleIndex->size() != sampleCount: "
               << sampleIndex->size() << " != " << sampleCount;
    return -3;
  }
  return 0;
}

}  // namespace RIR
