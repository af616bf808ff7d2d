#include "geometry/cloud/ConsolidateGrid.h"

#include <cmath>

#include "geometry/foundation/GridBoundary.h"
#include "geometry/foundation/GridCellAccess.h"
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
  const GridCellAccess cells(pointCloud);
  const int width = cells.Width();
  const int height = cells.Height();
  static const int kOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

  std::vector<int> region, frontier, next;
  for (int seed = 0; seed < pointCount; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    region.assign(1, seed);
    frontier.assign(1, seed);
    while (!frontier.empty()) {
      next.clear();
      for (int id : frontier) {
        const size_t cell = cells.PointCell(id);
        const int x = static_cast<int>(cell % width);
        const int y = static_cast<int>(cell / width);
        const Vector3 m = cells.Normal(id);
        for (const auto& o : kOffsets) {
          const int nx = x + o[0];
          const int ny = y + o[1];
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
          const int nid = cells.CellPoint(nx, ny);
          if (nid < 0 || visited[nid]) continue;
          // A neighbour refused here stays unvisited, so another cell may still reach it.
          if (cells.Normal(nid) * m < minCos) continue;
          visited[nid] = 1;
          region.push_back(nid);
          next.push_back(nid);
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

  const GridCellAccess cells(pointCloud);
  struct ColumnEntry {
    Vector3 pos;
    Vector3 normal;
    int count;
  };
  struct Result {
    Vector3 pos;
    Vector3 normal;
    bool move;
  };
  std::vector<ColumnEntry> columnRing, line;
  std::vector<Result> outputRing;

  // Column pass: sums over the valid cells of the column window, from the cloud as it was at
  // the start of the iteration.
  auto column = [&](int y, ColumnEntry* out) {
    const int y0 = y - w < 0 ? 0 : y - w;
    const int y1 = y + w >= height ? height - 1 : y + w;
    for (int x = 0; x < width; ++x) {
      ColumnEntry e{Vector3(0, 0, 0), Vector3(0, 0, 0), 0};
      if (cells.CellPoint(x, y) >= 0) {
        for (int yy = y0; yy <= y1; ++yy) {
          const int id = cells.CellPoint(x, yy);
          if (id < 0) continue;
          e.pos += cells.Coord(id);
          if (withNormal) e.normal += cells.Normal(id);
          ++e.count;
        }
      }
      out[x] = e;
    }
  };
  // Row pass over the linear cell index: near the left and right borders the window runs
  // on into the neighbouring row.
  auto row = [&](int y, const ColumnEntry* lineAt, Result* out) {
    const long long rowStart = static_cast<long long>(y) * width;
    for (int x = 0; x < width; ++x) {
      out[x].move = false;
      const int id = cells.CellPoint(x, y);
      if (id < 0) continue;
      if (withNormal && fixedPoint[id]) continue;
      const long long c = rowStart + x;
      const long long d0 = (c - w < 0 ? 0 : c - w) - rowStart;
      const long long d1 = (c + w >= cellCount ? cellCount - 1 : c + w) - rowStart;
      Vector3 pos(0, 0, 0), nor(0, 0, 0);
      int count = 0;
      for (long long d = d0; d <= d1; ++d) {
        const ColumnEntry& e = lineAt[d];
        pos += e.pos;
        if (withNormal) nor += e.normal;
        count += e.count;
      }
      if (count <= 0) continue;
      const Vector3 mean = pos / count;
      const Vector3 p = cells.Coord(id);
      if (withNormal) {
        nor.Normalise();
        const Vector3 moved = p + nor * (nor * (mean - p));
        if (hasLimit && p.DistanceSquared(moved) > limit) continue;
        out[x] = Result{moved, nor, true};
      } else {
        if (hasLimit && p.DistanceSquared(mean) > limit) continue;
        out[x] = Result{mean, Vector3(0, 0, 0), true};
      }
    }
  };
  auto commit = [&](int y, const Result* out) {
    for (int x = 0; x < width; ++x) {
      if (!out[x].move) continue;
      const int id = cells.CellPoint(x, y);
      if (withNormal) pointCloud->SetPointNormal(id, out[x].normal);
      pointCloud->SetPointCoord(id, out[x].pos);
    }
  };
  for (int it = 0; it < iterationCount; ++it) {
    RunGridWindowPass(width, height, w, columnRing, line, outputRing, column, row, commit);
  }

  RIR_LOG(0) << "SmoothGridGeometry time: " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
