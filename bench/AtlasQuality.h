#pragma once

// Quality measures of a finished texture atlas (one (u, v) pair per chart vertex, 3 pair ids
// per face), shared by the atlas benchmarks, and the plain shelf packing used as their
// baseline.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "geometry/foundation/TriMesh.h"

namespace benchatlas {

// A chart's box in the layout.
struct Box {
  double w, h;
};

// Plain shelf packing: boxes sorted by height, rows filled left to right up to the square
// root of the box area; the fill ratio (chartArea over the square that holds all rows).
inline double ShelfFill(std::vector<Box> boxes, double chartArea) {
  double boxArea = 0, widest = 0;
  for (const Box& b : boxes) {
    boxArea += b.w * b.h;
    widest = std::max(widest, b.w);
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.h > b.h; });
  const double rowWidth = std::max(widest, std::sqrt(boxArea));
  double x = 0, y = 0, rowHeight = 0;
  for (const Box& b : boxes) {
    if (x + b.w > rowWidth) {
      y += rowHeight;
      x = 0;
      rowHeight = 0;
    }
    x += b.w;
    rowHeight = std::max(rowHeight, b.h);
  }
  const double square = std::max(rowWidth, y + rowHeight);
  return chartArea / (square * square);
}

struct AtlasQuality {
  int charts = 0;
  double singleShare = 0;  // share of single-triangle charts
  double conformal = 0;    // area-weighted mean of sigma max / sigma min (1: conformal)
  // Coefficient of variation of uv area / 3D area per face, weighted by 3D area, over the
  // faces of at least 0.001 of the mean area (also for conformal): the atlas unfolds a copy
  // whose slivers are relaxed, so their own ratios say nothing of the texel density.
  double densityCv = 0;
  int slivers = 0;  // faces left out of densityCv
  // The same over the faces of at least 0.1 of the mean area, away from the relaxed slivers.
  double densityCvRegular = 0;
  double fill = 0;         // uv area over the unit square
  double fillSpanned = 0;  // uv area over the square the layout spans
  double shelfFill = 0;    // the same charts' boxes shelf-packed
};

inline AtlasQuality MeasureAtlas(const RIR::ITriMesh& mesh, const std::vector<double>& uv,
                                 const std::vector<int>& ids) {
  AtlasQuality q;
  const int faceCount = mesh.GetTriangleCount();
  const int pairCount = static_cast<int>(uv.size() / 2);
  // Charts: faces joined through shared pairs (every chart has pairs of its own).
  std::vector<int> parent(pairCount);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  for (int f = 0; f < faceCount; ++f)
    for (int c = 1; c < 3; ++c) parent[find(ids[3 * f + c])] = find(ids[3 * f]);
  std::vector<int> chartOf(pairCount, -1), faces;
  std::vector<double> chartArea;
  std::vector<double> minU, maxU, minV, maxV;
  std::vector<double> ratios, weights;
  std::vector<char> regular;
  double ratioSum = 0, areaSum = 0, uvAreaSum = 0;
  double lowU = 1e300, highU = -1e300, lowV = 1e300, highV = -1e300;
  auto faceArea = [&](int f) {
    int v[3];
    mesh.GetTriangleVertexIds(f, v);
    const RIR::Vector3 p0 = mesh.GetVertexCoord(v[0]);
    return 0.5 *
           (mesh.GetVertexCoord(v[1]) - p0).CrossProduct(mesh.GetVertexCoord(v[2]) - p0).Length();
  };
  double meanArea = 0;
  for (int f = 0; f < faceCount; ++f) meanArea += faceArea(f);
  meanArea /= std::max(1, faceCount);
  for (int f = 0; f < faceCount; ++f) {
    const int root = find(ids[3 * f]);
    if (chartOf[root] < 0) {
      chartOf[root] = static_cast<int>(faces.size());
      faces.push_back(0);
      chartArea.push_back(0);
      minU.push_back(1e300), maxU.push_back(-1e300), minV.push_back(1e300), maxV.push_back(-1e300);
    }
    const int chart = chartOf[root];
    ++faces[chart];
    int v[3];
    mesh.GetTriangleVertexIds(f, v);
    const RIR::Vector3 p0 = mesh.GetVertexCoord(v[0]);
    const RIR::Vector3 e1 = mesh.GetVertexCoord(v[1]) - p0, e2 = mesh.GetVertexCoord(v[2]) - p0;
    const double area = 0.5 * e1.CrossProduct(e2).Length();
    const int a = ids[3 * f], b = ids[3 * f + 1], c = ids[3 * f + 2];
    for (int k : {a, b, c}) {
      minU[chart] = std::min(minU[chart], uv[2 * k]);
      maxU[chart] = std::max(maxU[chart], uv[2 * k]);
      minV[chart] = std::min(minV[chart], uv[2 * k + 1]);
      maxV[chart] = std::max(maxV[chart], uv[2 * k + 1]);
      lowU = std::min(lowU, uv[2 * k]), highU = std::max(highU, uv[2 * k]);
      lowV = std::min(lowV, uv[2 * k + 1]), highV = std::max(highV, uv[2 * k + 1]);
    }
    const double u1 = uv[2 * b] - uv[2 * a], v1 = uv[2 * b + 1] - uv[2 * a + 1];
    const double u2 = uv[2 * c] - uv[2 * a], v2 = uv[2 * c + 1] - uv[2 * a + 1];
    const double uvArea = 0.5 * std::fabs(u1 * v2 - v1 * u2);
    uvAreaSum += uvArea;
    chartArea[chart] += uvArea;
    const double l1 = e1.Length();
    if (area < 0.001 * meanArea || l1 <= 0) {
      ++q.slivers;
      continue;
    }
    ratios.push_back(uvArea / area);
    weights.push_back(area);
    regular.push_back(area >= 0.1 * meanArea);
    // Jacobian against the triangle in its own plane: edges (l1, 0) and (x2, y2).
    const double x2 = e1 * e2 / l1, y2 = 2 * area / l1;
    const double j00 = u1 / l1, j10 = v1 / l1;
    const double j01 = (u2 - j00 * x2) / y2, j11 = (v2 - j10 * x2) / y2;
    const double frob = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
    const double det = std::fabs(j00 * j11 - j01 * j10);
    const double disc = std::sqrt(std::max(0.0, frob * frob - 4 * det * det));
    const double smax = std::sqrt((frob + disc) / 2);
    const double smin = std::sqrt(std::max(0.0, (frob - disc) / 2));
    ratioSum += area * (smin > 0 ? smax / smin : 1e12);
    areaSum += area;
  }
  // Area-weighted coefficient of variation of the ratios, over all or the regular faces.
  auto cv = [&](bool regularOnly) {
    double mean = 0, var = 0, weight = 0;
    for (size_t k = 0; k < ratios.size(); ++k)
      if (!regularOnly || regular[k]) mean += weights[k] * ratios[k], weight += weights[k];
    mean /= weight;
    for (size_t k = 0; k < ratios.size(); ++k)
      if (!regularOnly || regular[k]) var += weights[k] * (ratios[k] - mean) * (ratios[k] - mean);
    var /= weight;
    return mean > 0 ? std::sqrt(var) / mean : 0;
  };

  std::vector<Box> boxes;
  for (size_t k = 0; k < faces.size(); ++k) boxes.push_back({maxU[k] - minU[k], maxV[k] - minV[k]});
  q.charts = static_cast<int>(faces.size());
  q.singleShare = static_cast<double>(std::count(faces.begin(), faces.end(), 1)) / faces.size();
  q.conformal = ratioSum / areaSum;
  q.densityCv = cv(false);
  q.densityCvRegular = cv(true);
  q.fill = uvAreaSum;
  const double span = std::max(highU - lowU, highV - lowV);
  q.fillSpanned = span > 0 ? uvAreaSum / (span * span) : 0;
  q.shelfFill = ShelfFill(boxes, uvAreaSum);
  return q;
}

}  // namespace benchatlas
