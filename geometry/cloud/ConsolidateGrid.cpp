#include "geometry/cloud/ConsolidateGrid.h"

#include <cmath>

#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace RIR {

int ConsolidateGrid::CalculateGridIsolation(const IGridPointCloud* pointCloud,
                                            std::vector<double>* isolation, double angle) {
  if (pointCloud == nullptr || isolation == nullptr) {
    RIR_LOG(1) << "CalculateGridIsolation: invalid input pointCloud == NULL || isolation == NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "CalculateGridIsolation: pointCloud should have normal first";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount <= 0) {
    RIR_LOG(1) << "CalculateGridIsolation: there is no valid grid point " << pointCount;
    return -2;
  }
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "CalculateGridIsolation: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  isolation->assign(static_cast<size_t>(pointCount), 0.0);
  std::vector<char> visited(static_cast<size_t>(pointCount), 0);
  const double minCos = std::cos(angle);
  const int width = pointCloud->GetWidth();
  const int height = pointCloud->GetHeight();
  static const int kOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

  std::vector<int> region;
  std::vector<std::pair<int, int>> frontier, next;
  for (int seed = 0; seed < pointCount; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    int sx = 0, sy = 0;
    pointCloud->GetPointGridId(seed, sx, sy);
    region.assign(1, seed);
    frontier.assign(1, std::make_pair(sx, sy));
    while (!frontier.empty()) {
      next.clear();
      for (const auto& cell : frontier) {
        const Vector3 m = pointCloud->GetGridNormal(cell.first, cell.second);
        for (const auto& o : kOffsets) {
          const int nx = cell.first + o[0];
          const int ny = cell.second + o[1];
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
          if (!pointCloud->IsGridValid(nx, ny)) continue;
          const int id = pointCloud->GetGridPointId(nx, ny);
          if (visited[id]) continue;
          // A neighbour refused here stays unvisited, so another cell may still reach it.
          if (pointCloud->GetGridNormal(nx, ny) * m < minCos) continue;
          visited[id] = 1;
          region.push_back(id);
          next.emplace_back(nx, ny);
        }
      }
      frontier.swap(next);
    }
    const double value = static_cast<double>(region.size()) / pointCount;
    for (int id : region) (*isolation)[id] = value;
  }

  RIR_LOG(0) << "CalculateGridIsolation time: " << Profiler::GetTime() - startTime;
  return 0;
}

int ConsolidateGrid::SmoothGridGeometry(IGridPointCloud* pointCloud, int neighborWidth,
                                        int iterationCount, const double* maxMoveDist) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "SmoothGridGeometry: invalid input pointCloud == NULL";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount < 1) {
    RIR_LOG(1) << "SmoothGridGeometry: there is no valid grid point " << pointCount;
    return -2;
  }
  if (neighborWidth < 1 || iterationCount < 1) {
    RIR_LOG(1) << "SmoothGridGeometry: iterationCount < 1 || neighborWidth < 1 "
               << iterationCount << " / " << neighborWidth;
    return -2;
  }
  if (maxMoveDist != nullptr && *maxMoveDist < 0) {
    RIR_LOG(1) << "SmoothGridGeometry: invalid input *maxMoveDist < 0";
    return -2;
  }
  if (!pointCloud->HasGridTopology()) {
    RIR_LOG(1) << "SmoothGridGeometry: pointCloud has no grid topology";
    return -2;
  }

  const double startTime = gLogStat ? Profiler::GetTime() : 0;
  const int w = neighborWidth;
  const int width = pointCloud->GetWidth();
  const int height = pointCloud->GetHeight();
  const long long cellCount = static_cast<long long>(width) * height;
  const bool hasLimit = maxMoveDist != nullptr;
  const double limit = hasLimit ? (*maxMoveDist) * (*maxMoveDist) : 0;
  const bool withNormal = pointCloud->HasNormal();

  std::vector<char> fixedPoint;
  if (withNormal) {
    std::vector<int> boundary;
    int res = DetectGridBoundary(pointCloud, neighborWidth, boundary);
    if (res != 0) {
      RIR_LOG(1) << "SmoothGridGeometry: DetectGridBoundary failed " << res;
      RIR_LOG(1) << "SmoothGridGeometry failed " << res;
      return res;
    }
    fixedPoint.assign(static_cast<size_t>(pointCount), 0);
    for (int id : boundary) fixedPoint[id] = 1;
  }

  // Per-cell snapshots of the iteration's start state; the window sums read only these.
  std::vector<int> cellPoint(static_cast<size_t>(cellCount));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      cellPoint[x + static_cast<size_t>(y) * width] =
          pointCloud->IsGridValid(x, y) ? pointCloud->GetGridPointId(x, y) : -1;
    }
  }
  std::vector<Vector3> position(static_cast<size_t>(cellCount));
  std::vector<Vector3> normal(withNormal ? static_cast<size_t>(cellCount) : 0);
  std::vector<Vector3> columnPos(static_cast<size_t>(cellCount));
  std::vector<Vector3> columnNormal(withNormal ? static_cast<size_t>(cellCount) : 0);
  std::vector<int> columnCount(static_cast<size_t>(cellCount));

  for (int it = 0; it < iterationCount; ++it) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const size_t c = x + static_cast<size_t>(y) * width;
        if (cellPoint[c] < 0) continue;
        position[c] = pointCloud->GetGridCoord(x, y);
        if (withNormal) normal[c] = pointCloud->GetGridNormal(x, y);
      }
    }
    // Column pass.
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) {
        const size_t c = x + static_cast<size_t>(y) * width;
        Vector3 pos(0, 0, 0), nor(0, 0, 0);
        int count = 0;
        if (cellPoint[c] >= 0) {
          const int y0 = y - w < 0 ? 0 : y - w;
          const int y1 = y + w >= height ? height - 1 : y + w;
          for (int yy = y0; yy <= y1; ++yy) {
            const size_t cc = x + static_cast<size_t>(yy) * width;
            if (cellPoint[cc] < 0) continue;
            pos += position[cc];
            if (withNormal) nor += normal[cc];
            ++count;
          }
        }
        columnPos[c] = pos;
        if (withNormal) columnNormal[c] = nor;
        columnCount[c] = count;
      }
    }
    // Row pass over the linear cell index: near the left and right borders the window runs
    // on into the neighbouring row.
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) {
        const long long c = x + static_cast<long long>(y) * width;
        const int id = cellPoint[static_cast<size_t>(c)];
        if (id < 0) continue;
        if (withNormal && fixedPoint[id]) continue;
        const long long c0 = c - w < 0 ? 0 : c - w;
        const long long c1 = c + w >= cellCount ? cellCount - 1 : c + w;
        Vector3 pos(0, 0, 0), nor(0, 0, 0);
        int count = 0;
        for (long long cc = c0; cc <= c1; ++cc) {
          pos += columnPos[static_cast<size_t>(cc)];
          if (withNormal) nor += columnNormal[static_cast<size_t>(cc)];
          count += columnCount[static_cast<size_t>(cc)];
        }
        if (count <= 0) continue;
        const Vector3 mean = pos / count;
        const Vector3& p = position[static_cast<size_t>(c)];
        if (withNormal) {
          nor.Normalise();
          const Vector3 moved = p + nor * (nor * (mean - p));
          if (hasLimit && p.DistanceSquared(moved) > limit) continue;
          pointCloud->SetGridNormal(x, y, nor);
          pointCloud->SetGridCoord(x, y, moved);
        } else {
          if (hasLimit && p.DistanceSquared(mean) > limit) continue;
          pointCloud->SetGridCoord(x, y, mean);
        }
      }
    }
  }

  RIR_LOG(0) << "SmoothGridGeometry time: " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
