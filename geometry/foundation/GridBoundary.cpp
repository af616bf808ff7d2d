#include "geometry/foundation/GridBoundary.h"

#include <algorithm>

#include "geometry/foundation/GridCellAccess.h"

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
  const GridCellAccess cells(pointCloud);
  const int width = cells.Width();
  const int height = cells.Height();
  // Kept per thread between calls: a fresh array per frame costs its page faults every time.
  static thread_local std::vector<char> marked;
  marked.assign(cells.CellCount(), 0);
  const double gapDist = 8.0 * density;
  const double gapThreshold = gapDist * gapDist;
  auto isGap = [&](int id0, int id1) {
    return cells.Coord(id0).DistanceSquared(cells.Coord(id1)) >= gapThreshold;
  };

  // Horizontal pairs, reported column by column (x outer, y inner). A cell only meets the
  // pairs of its own row, so the rows are walked in memory order and the events are put in
  // reporting order afterwards by a stable sort on the pair's column.
  if (width >= 2) {
    struct Event {
      int pairX;
      int id;
    };
    std::vector<Event> events;
    for (int y = 0; y < height; ++y) {
      const size_t row = static_cast<size_t>(y) * width;
      for (int x = 0; x + 1 < width; ++x) {
        const size_t left = row + x;
        const int leftId = cells.CellPoint(left);
        const int rightId = cells.CellPoint(left + 1);
        if (leftId >= 0 && rightId >= 0) {
          if (!isGap(leftId, rightId)) continue;
          marked[left + 1] = 1;
          events.push_back({x, rightId});
          if (!marked[left]) {
            marked[left] = 1;
            events.push_back({x, leftId});
          }
        } else if (leftId >= 0) {
          if (!marked[left]) {
            marked[left] = 1;
            events.push_back({x, leftId});
          }
        } else if (rightId >= 0) {
          marked[left + 1] = 1;
          events.push_back({x, rightId});
        }
      }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.pairX < b.pairX; });
    for (const Event& e : events) boundaryIds.push_back(e.id);
  }
  if (height >= 2) {
    auto markIfClear = [&](size_t cell, int id) {
      if (marked[cell]) return;
      marked[cell] = 1;
      boundaryIds.push_back(id);
    };
    for (int y = 0; y + 1 < height; ++y) {
      const size_t row = static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const size_t low = row + x;
        const size_t up = low + width;
        const int lowId = cells.CellPoint(low);
        const int upId = cells.CellPoint(up);
        if (lowId >= 0 && upId >= 0) {
          if (!isGap(lowId, upId)) continue;
          markIfClear(up, upId);
          markIfClear(low, lowId);
        } else if (lowId >= 0) {
          markIfClear(low, lowId);
        } else if (upId >= 0) {
          markIfClear(up, upId);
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
        const size_t cell = cells.PointCell(id);
        const int x = static_cast<int>(cell % width);
        const int y = static_cast<int>(cell / width);
        for (const auto& o : kOffsets) {
          const int nx = x + o[0];
          const int ny = y + o[1];
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
          const size_t nc = static_cast<size_t>(nx) + static_cast<size_t>(ny) * width;
          const int nid = cells.CellPoint(nc);
          if (nid < 0 || marked[nc]) continue;
          marked[nc] = 1;
          ring.push_back(nid);
        }
      }
      boundaryIds.insert(boundaryIds.end(), ring.begin(), ring.end());
      frontier.swap(ring);
    }
  }

  if (gLogStat) {
    const double elapsed = Profiler::GetTime() - startTime;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "DetectGridBoundary time: " << elapsed;
    }
  }
  return 0;
}

}  // namespace RIR
