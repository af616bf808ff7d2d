// Atlas packing: one texel density for all charts, each turned so that its widest reach runs
// along v, then dropped widest first onto a skyline over a square integer raster.

#include "geometry/unfold/detail/PackAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <vector>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/TexPointList.h"
#include "geometry/unfold/UnfoldMesh.h"

namespace RIR {
namespace detail {

namespace {

// Doubled area of 0.9 x 512 x 512: all charts together fill about 45 % of the first raster.
constexpr double kDensityTarget = 235929.6;
constexpr double kRoundingQuantum = 1e-8;
constexpr int kInitialRasterSide = 512;
constexpr int kMaxGap = 8;
constexpr int kMinGap = 2;
constexpr int kSampleCount = 8;
// Raster units, 16 first rasters. The charts of a scanned object reach a little over 100
// (57 charts of a 630k-triangle scan on the hand-paced profile, raster 512); a chart this
// long has a layout squeezed to a sliver or a mesh of next to no area, and the raster it
// would take costs seconds to hours of placement scans (side times chart width each) and
// leaves every other chart a few texels.
constexpr double kMaxChartExtent = 8192;

// Fills the columns marked `empty` from their neighbours: between two filled columns by
// linear interpolation from the (already filled) column on the left plus `lift`, at either
// end by copying the one filled neighbour. False when every column is empty.
bool FillGaps(std::vector<int>& values, int empty, int lift) {
  const int m = static_cast<int>(values.size());
  // The right neighbours lie past the column being filled, so they are read as built.
  std::vector<int> nextFilled(m, -1);
  for (int i = m - 2; i >= 0; --i)
    nextFilled[i] = values[i + 1] != empty ? i + 1 : nextFilled[i + 1];
  for (int i = 0; i < m; ++i) {
    if (values[i] != empty) continue;
    const int left = i - 1;  // columns on the left are all filled by now
    const int right = nextFilled[i];
    if (left >= 0 && right >= 0) {
      const int64_t l = values[left], r = values[right];
      values[i] = static_cast<int>((l * (right - i) + r * (i - left)) / (right - left)) + lift;
    } else if (left >= 0) {
      values[i] = values[left];
    } else if (right >= 0) {
      values[i] = values[right];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PackSingleRegion(const std::vector<ITriMesh*>& singleRegionList, int rid,
                      const std::vector<double>& widths,
                      const std::vector<std::vector<double>>& texCoordList, const int& maxGap,
                      const int& minGap, int& discreteSize, std::vector<int>& topValues,
                      std::vector<int>& downValues, bool useAllVertices) {
  const ITriMesh* mesh = singleRegionList.at(rid);
  const std::vector<double>& uv = texCoordList.at(rid);
  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();

  // Directed corner pairs, sorted: the neighbours of vertex v are the distinct second ids
  // of the run of pairs starting with v (one flat array instead of a list per vertex).
  std::vector<int64_t> pairs;
  pairs.reserve(6 * static_cast<size_t>(faceCount));
  std::vector<int> triangleCount(vertexCount, 0);
  for (int t = 0; t < faceCount; ++t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    for (int c = 0; c < 3; ++c) {
      const int64_t v = ids[c];
      pairs.push_back(v << 32 | static_cast<uint32_t>(ids[(c + 1) % 3]));
      pairs.push_back(v << 32 | static_cast<uint32_t>(ids[(c + 2) % 3]));
      ++triangleCount.at(ids[c]);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<int> neighbourStart(vertexCount + 1, 0);
  for (int64_t pr : pairs) ++neighbourStart[static_cast<int>(pr >> 32) + 1];
  for (int v = 0; v < vertexCount; ++v) neighbourStart[v + 1] += neighbourStart[v];
  std::vector<char> flagged(vertexCount, 0);
  for (int v = 0; v < vertexCount; ++v) {
    // A boundary vertex whose triangles form one fan has one neighbour more than triangles.
    flagged[v] =
        useAllVertices || neighbourStart[v + 1] - neighbourStart[v] == triangleCount[v] + 1;
  }

  const int w = static_cast<int>(widths.at(rid));
  const int columnCount = w + std::clamp(w / 5, minGap, maxGap);
  if (columnCount > discreteSize) {
    RIR_LOG(0) << "PackUVAtlas: error xCoordSize > discreteSize: " << columnCount << " > "
               << discreteSize;
    discreteSize = columnCount;
  }
  topValues.assign(std::max(columnCount, 0), -1);
  downValues.assign(std::max(columnCount, 0), INT_LARGE);

  std::vector<int> cellX(vertexCount), cellY(vertexCount);
  for (int v = 0; v < vertexCount; ++v) {
    cellX[v] = static_cast<int>(std::floor(uv.at(2 * static_cast<size_t>(v))));
    cellY[v] = static_cast<int>(std::floor(uv.at(2 * static_cast<size_t>(v) + 1)));
  }
  auto record = [&](int j, int y) {
    if (topValues.at(j) < y) topValues[j] = y + 1;
    if (y < downValues.at(j)) downValues[j] = y - 1;
  };
  // Each edge would be met again from its other end with the same points, which can no
  // longer change a profile, so it is drawn once, from its smaller end. A vertex repeated in
  // a degenerate triangle is its own neighbour; that edge gives its one cell.
  for (int t = 0; t < vertexCount; ++t) {
    if (!flagged[t]) continue;
    const int x0 = cellX[t], y0 = cellY[t];
    for (int e = neighbourStart[t]; e < neighbourStart[t + 1]; ++e) {
      const int p = static_cast<int>(pairs[e] & 0xffffffff);
      if (p < t || !flagged[p]) continue;
      const int x1 = cellX[p], y1 = cellY[p];
      if (x1 != x0) {
        // Always walk from the left end; both branches of the line give the same points.
        const int xa = std::min(x0, x1), xb = std::max(x0, x1);
        const int64_t ya = x1 > x0 ? y0 : y1, yb = x1 > x0 ? y1 : y0;
        for (int j = xa; j <= xb; ++j)
          record(j, static_cast<int>(((xb - xa) * ya + (j - xa) * (yb - ya)) / (xb - xa)));
      } else {
        record(x0, y0);
        record(x0, y1);
      }
    }
  }

  if (!FillGaps(topValues, -1, 1)) {
    RIR_LOG(0) << "error: leftTopValue == -1 && rightTopValue == -1, rid=" << rid
               << ", regionVertexCount=" << vertexCount << " regionFaceCount=" << faceCount;
    return false;
  }
  if (!FillGaps(downValues, INT_LARGE, 0)) {
    RIR_LOG(0) << "error: leftDownValue == INT_LARGE && rightDownValue == INT_LARGE, rid=" << rid
               << ", regionVertexCount=" << vertexCount << " regionFaceCount=" << faceCount;
    return false;
  }
  return true;
}

PackPlacement FindPackPlacement(const std::vector<int>& heights, const std::vector<int>& top,
                                const std::vector<int>& down, int side) {
  const int m = static_cast<int>(top.size());
  PackPlacement best;
  if (m == 0) return best;
  const int maxTopValue = *std::max_element(top.begin(), top.end());
  int64_t bestCost = INT_LARGE;
  for (int x = 0; x < side - m; ++x) {
    int64_t sum = 0;
    int64_t mn = INT_LARGE;
    bool rejected = false;
    for (int k = 0; k < m; ++k) {
      const int64_t h = heights[x + k];
      if (top[k] + h - down[k] > side) {
        rejected = true;
        break;
      }
      const int64_t g = down[k] - h;
      sum += g;
      mn = std::min(mn, g);
    }
    if (rejected) continue;
    // The chart drops until one column rests on the skyline; every column must then still
    // end inside the raster, or v would pass 1 after the final division.
    const int64_t dy = -mn;
    if (maxTopValue + dy > side) continue;
    const int64_t cost = sum - mn * 2 * m;
    if (cost < bestCost) {
      bestCost = cost;
      best.x = x;
      best.dy = static_cast<int>(dy);
    }
  }
  return best;
}

int PackUVAtlasRaster(const std::vector<ITriMesh*>& singleRegionList, bool boundaryFirst,
                      std::vector<std::vector<double>>& texCoordList, int* discreteSizeOut) {
  if (singleRegionList.empty() || singleRegionList.size() != texCoordList.size()) {
    RIR_LOG(1) << "PackUVAtlas: singleRegionList.empty() || singleRegionList.size() != "
                  "texCoordList.size()";
    return -2;
  }
  const double start = Profiler::GetTime();
  const int chartCount = static_cast<int>(singleRegionList.size());
  RIR_LOG(0) << "Single Region Count = " << chartCount;

  // Density: the ratio of 3D area to texture area per chart.
  std::vector<char> valid(chartCount, 1);
  std::vector<double> ratios(chartCount, 1.0);
  double total3d = 0.0;
  for (int i = 0; i < chartCount; ++i) {
    const ITriMesh* mesh = singleRegionList[i];
    const int faceCount = mesh->GetTriangleCount();
    if (faceCount < 1) {
      RIR_LOG(1) << "PackUVAtlas: invalid regionFaceCount: " << faceCount;
      return -2;
    }
    const std::vector<double>& uv = texCoordList[i];
    double area3d = 0.0, areaUv = 0.0;
    for (int t = 0; t < faceCount; ++t) {
      int ids[3];
      mesh->GetTriangleVertexIds(t, ids);
      const Vector3 p0 = mesh->GetVertexCoord(ids[0]);
      area3d += (mesh->GetVertexCoord(ids[1]) - p0)
                    .CrossProduct(mesh->GetVertexCoord(ids[2]) - p0)
                    .Length();
      const double u0 = uv.at(2 * static_cast<size_t>(ids[0]));
      const double v0 = uv.at(2 * static_cast<size_t>(ids[0]) + 1);
      const double du1 = uv.at(2 * static_cast<size_t>(ids[1])) - u0;
      const double dv1 = uv.at(2 * static_cast<size_t>(ids[1]) + 1) - v0;
      const double du2 = uv.at(2 * static_cast<size_t>(ids[2])) - u0;
      const double dv2 = uv.at(2 * static_cast<size_t>(ids[2]) + 1) - v0;
      areaUv += std::fabs(du1 * dv2 - dv1 * du2);
    }
    if (areaUv > REAL_TOL) {
      ratios[i] = area3d / areaUv;
    } else {
      RIR_LOG(0) << "PackAtlas: invalid texArea: " << areaUv;
      valid[i] = 0;
    }
    total3d += area3d;
  }

  // One scale per chart, rounded to a fixed quantum so that equal inputs give equal rasters.
  const double s0 = kDensityTarget / (total3d + REAL_TOL);
  for (int i = 0; i < chartCount; ++i) {
    const double s = std::sqrt(ratios[i] * s0);
    for (double& x : texCoordList[i]) x = RirRound(x * s / kRoundingQuantum) * kRoundingQuantum;
  }

  // Widest reach of each chart along v; charts are placed in descending order of it.
  std::multimap<double, int> order;
  std::vector<int> samples;
  for (int i = 0; i < chartCount; ++i) {
    const ITriMesh* mesh = singleRegionList[i];
    std::vector<double>& uv = texCoordList[i];
    const int vertexCount = mesh->GetVertexCount();
    if (vertexCount <= 2) {
      RIR_LOG(0) << "PackAtlas: invalid regionVertexCount: " << vertexCount;
      continue;
    }
    TexPointList points(vertexCount, &uv);
    if (SamplePointCloud::UniformSample(&points, std::min(vertexCount, kSampleCount), samples, 0,
                                        SAMPLE_QUALITY_HIGH) != 0) {
      continue;
    }
    double maxDist = -1.0;
    int ref0 = -1, ref1 = -1;
    for (int s : samples) {
      const double us = uv.at(2 * static_cast<size_t>(s));
      const double vs = uv.at(2 * static_cast<size_t>(s) + 1);
      for (int j = 0; j < vertexCount; ++j) {
        const double du = uv.at(2 * static_cast<size_t>(j)) - us;
        const double dv = uv.at(2 * static_cast<size_t>(j) + 1) - vs;
        const double d = std::sqrt(du * du + dv * dv);
        if (d > maxDist) {
          maxDist = d;
          ref0 = j;
          ref1 = s;
        }
      }
    }
    if (ref0 == -1 || ref1 == -1 || ref0 == ref1) {
      RIR_LOG(0) << "PackAtlas: invalid chart: refVertexId0 == refVertexId1 || refVertexId0 == "
                    "-1 || refVertexId1 == -1";
      continue;
    }
    order.emplace(1.0 / (maxDist + REAL_TOL), i);

    Vector3 dir(uv.at(2 * static_cast<size_t>(ref0)) - uv.at(2 * static_cast<size_t>(ref1)),
                uv.at(2 * static_cast<size_t>(ref0) + 1) - uv.at(2 * static_cast<size_t>(ref1) + 1),
                0.0);
    dir.Normalise();
    // Never the exact opposite of +v, so the turn is always the short one.
    if (dir.y < 0) dir = dir * -1.0;
    Matrix4x4 turn;
    turn.GenerateVectorToVectorRotation(dir, Vector3(0.0, 1.0, 0.0));
    for (int j = 0; j < vertexCount; ++j) {
      const Vector3 p = turn.TransformPoint(
          Vector3(uv.at(2 * static_cast<size_t>(j)), uv.at(2 * static_cast<size_t>(j) + 1), 0.0));
      uv[2 * static_cast<size_t>(j)] = p.x;
      uv[2 * static_cast<size_t>(j) + 1] = p.y;
    }
  }

  // Box corners to the origin; a chart at least as wide as the raster widens it.
  int discreteSize = kInitialRasterSide;
  std::vector<double> widths(chartCount, 0.0);
  for (int i = 0; i < chartCount; ++i) {
    const int vertexCount = singleRegionList[i]->GetVertexCount();
    std::vector<double>& uv = texCoordList[i];
    if (vertexCount < 1) continue;
    double minU = uv.at(0), maxU = uv.at(0), minV = uv.at(1), maxV = uv.at(1);
    for (int j = 1; j < vertexCount; ++j) {
      const double u = uv.at(2 * static_cast<size_t>(j));
      const double v = uv.at(2 * static_cast<size_t>(j) + 1);
      minU = std::min(minU, u);
      maxU = std::max(maxU, u);
      minV = std::min(minV, v);
      maxV = std::max(maxV, v);
    }
    for (int j = 0; j < vertexCount; ++j) {
      uv.at(2 * static_cast<size_t>(j)) -= minU;
      uv.at(2 * static_cast<size_t>(j) + 1) -= minV;
    }
    widths[i] = maxU - minU;
    // A degenerate set (no 3D area at all: an unmeasured chart is scaled by ~1e10) or a
    // chart laid out as a sliver.
    if (!(widths[i] < kMaxChartExtent) || !(maxV - minV < kMaxChartExtent)) {
      RIR_LOG(1) << "PackUVAtlas: chart too large for the raster: " << i << " width=" << widths[i]
                 << " height=" << maxV - minV;
      return -3;
    }
    if (widths[i] >= discreteSize) {
      discreteSize = static_cast<int>(std::floor(widths[i]) + kMaxGap + 1);
      RIR_LOG(0) << "PackUVAtlas: update discrete = " << discreteSize;
    }
  }

  std::vector<std::vector<int>> tops(chartCount), downs(chartCount);
  for (int i = 0; i < chartCount; ++i) {
    bool built = PackSingleRegion(singleRegionList, i, widths, texCoordList, kMaxGap, kMinGap,
                                  discreteSize, tops[i], downs[i], !boundaryFirst);
    if (!built && boundaryFirst) {
      // No usable boundary (a closed chart, or fans that touch): outline all vertices.
      built = PackSingleRegion(singleRegionList, i, widths, texCoordList, kMaxGap, kMinGap,
                               discreteSize, tops[i], downs[i], true);
    }
    if (!built) {
      RIR_LOG(1) << "PackUVAtlas: PackSingleRegion failed ";
      return -3;
    }
  }

  std::vector<int> heights(discreteSize, 0);
  for (const auto& entry : order) {
    const int c = entry.second;
    if (!valid[c]) continue;
    const std::vector<int>& top = tops[c];
    const std::vector<int>& down = downs[c];
    const int m = static_cast<int>(top.size());
    if (m == 0) continue;
    const int step = std::max(1, m / 10);
    const int maxTopValue = *std::max_element(top.begin(), top.end());
    const int minDownValue = *std::min_element(down.begin(), down.end());
    // No smaller side takes the chart whatever the skyline: its columns side by side, and
    // lifted onto an empty skyline it reaches maxTop - minDown. The steps' own grid is kept,
    // so the side found is the one the steps would reach: a tall narrow chart of a fuzzed
    // mesh took 140 steps of a scan of the whole skyline each (0.5 s for 160 triangles).
    const int64_t fits = std::max<int64_t>(m + 1, int64_t{maxTopValue} - minDownValue);
    if (discreteSize < fits) {
      discreteSize += static_cast<int>((fits - discreteSize + step - 1) / step) * step;
      heights.resize(discreteSize, 0);
    }
    PackPlacement place;
    while ((place = FindPackPlacement(heights, top, down, discreteSize)).x < 0) {
      // Grow the raster in small steps: doubling would waste most of a texture.
      discreteSize += step;
      heights.resize(discreteSize, 0);
      RIR_LOG(0) << "PackUVAtlas: add diameter: " << step << " discreteSize = " << discreteSize;
    }
    const int margin = std::clamp(std::max(maxTopValue, 0) / 5, kMinGap, kMaxGap);
    for (int k = 0; k < m; ++k) heights[place.x + k] = top[k] + margin + place.dy;
    std::vector<double>& uv = texCoordList[c];
    for (size_t j = 0; j + 1 < uv.size(); j += 2) {
      uv[j] += place.x;
      uv[j + 1] += place.dy;
    }
  }

  // A chart left unplaced keeps its box at the origin, as wide as the raster allows but
  // perhaps taller: the side must still cover it, or its v would pass 1 (a fuzzed mesh's
  // collinear layout, 532 units long on a raster of 512).
  double reach = 0.0;
  for (const auto& uv : texCoordList)
    for (size_t j = 1; j < uv.size(); j += 2) reach = std::max(reach, uv[j]);
  if (reach > discreteSize) discreteSize = static_cast<int>(std::ceil(reach));

  const double side = discreteSize;
  for (auto& uv : texCoordList)
    for (double& x : uv) x /= side;

  const double elapsed = Profiler::GetTime() - start;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "UnfoldMesh::PackAtlas time: " << elapsed << " discreteSize=" << discreteSize;
  }
  if (discreteSizeOut != nullptr) *discreteSizeOut = discreteSize;
  return 0;
}

}  // namespace detail

int UnfoldMesh::PackUVAtlas(const std::vector<ITriMesh*>& singleRegionList, bool boundaryFirst,
                            std::vector<std::vector<double>>& texCoordList) {
  // Callers run this inside pool tasks, where an escaping exception would end the process.
  try {
    return detail::PackUVAtlasRaster(singleRegionList, boundaryFirst, texCoordList, nullptr);
  } catch (const std::exception& e) {
    RIR_LOG(1) << "PackUVAtlas: exception: " << e.what();
    return -3;
  }
}

}  // namespace RIR
