#include "geometry/foundation/GridBoundary.h"

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"

namespace RIR {

int DetectGridBoundary(const IGridPointCloud* pointCloud, int boundarySize,
                       std::vector<int>& boundaryIds) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "DetectGridBoundary: invalid input pointCloud == NULL";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount < 1) {
    RIR_LOG(1) << "DetectGridBoundary: there is no valid grid point " << pointCount;
    return -2;
  }
  if (boundarySize < 1) {
    RIR_LOG(1) << "DetectGridBoundary: invalid boundarySize " << boundarySize;
    return -2;
  }
  // Without grid maps every cell look-up below would throw.
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "DetectGridBoundary: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  double density = 0;
  int res = CalculateGridDensity(pointCloud, density);
  if (res != 0) {
    RIR_LOG(1) << "DetectGridBoundary: CalculateGridDensity failed " << res;
    return res;
  }

  boundaryIds.clear();
  const int width = pointCloud->GetWidth();
  const int height = pointCloud->GetHeight();
  std::vector<char> marked(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  const double gapDist = 8.0 * density;
  const double gapThreshold = gapDist * gapDist;

  auto cellIndex = [width](int x, int y) { return static_cast<size_t>(x) + static_cast<size_t>(y) * width; };
  auto markCell = [&](int x, int y) {
    marked[cellIndex(x, y)] = 1;
    boundaryIds.push_back(pointCloud->GetGridPointId(x, y));
  };
  auto markIfClear = [&](int x, int y) {
    if (!marked[cellIndex(x, y)]) markCell(x, y);
  };
  auto isGap = [&](int x0, int y0, int x1, int y1) {
    return pointCloud->GetGridCoord(x0, y0).DistanceSquared(pointCloud->GetGridCoord(x1, y1)) >=
           gapThreshold;
  };

  if (width >= 2) {
    for (int x = 0; x + 1 < width; ++x) {
      for (int y = 0; y < height; ++y) {
        const bool leftValid = pointCloud->IsGridValid(x, y);
        const bool rightValid = pointCloud->IsGridValid(x + 1, y);
        if (leftValid && rightValid) {
          if (!isGap(x, y, x + 1, y)) continue;
          markCell(x + 1, y);
          markIfClear(x, y);
        } else if (leftValid) {
          markIfClear(x, y);
        } else if (rightValid) {
          markCell(x + 1, y);
        }
      }
    }
  }
  if (height >= 2) {
    for (int y = 0; y + 1 < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool lowValid = pointCloud->IsGridValid(x, y);
        const bool upValid = pointCloud->IsGridValid(x, y + 1);
        if (lowValid && upValid) {
          if (!isGap(x, y, x, y + 1)) continue;
          markIfClear(x, y + 1);
          markIfClear(x, y);
        } else if (lowValid) {
          markIfClear(x, y);
        } else if (upValid) {
          markIfClear(x, y + 1);
        }
      }
    }
  }

  if (boundarySize > 1) {
    std::vector<int> frontier = boundaryIds;
    std::vector<int> ring;
    static const int kOffsets[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    for (int r = 1; r < boundarySize && !frontier.empty(); ++r) {
      ring.clear();
      for (int id : frontier) {
        int x = 0, y = 0;
        pointCloud->GetPointGridId(id, x, y);
        for (const auto& o : kOffsets) {
          const int nx = x + o[0];
          const int ny = y + o[1];
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
          if (!pointCloud->IsGridValid(nx, ny) || marked[cellIndex(nx, ny)]) continue;
          marked[cellIndex(nx, ny)] = 1;
          ring.push_back(pointCloud->GetGridPointId(nx, ny));
        }
      }
      boundaryIds.insert(boundaryIds.end(), ring.begin(), ring.end());
      frontier.swap(ring);
    }
  }

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) RIR_LOG(1) << "DetectGridBoundary time: " << elapsed;
  }
  return 0;
}

}  // namespace RIR
