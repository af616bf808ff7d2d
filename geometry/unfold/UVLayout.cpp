/*
 * Tests a planar triangle layout for overlapping triangles, and separately centres and scales
 * texture coordinates into a square. IsTriMesh2DOverlapped can first fuse coincident points. It
 * then computes each triangle's bounding box and enters the triangles into a uniform grid whose
 * cell side is the mean box diagonal. Triangles spanning too many cells are set aside and compared
 * with every lower-numbered triangle. Every other triangle is compared only with lower-numbered
 * triangles sharing a cell, first by box and then by TrianglesOverlap, which tries corner
 * containment before edge crossings.
 */
#include "geometry/unfold/UVLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/reconstruct/detail/TriangleArea2D.h"

namespace RIR {

namespace {

// Threshold on the magnitude of the cosine between two unit directions; above it,
// ArePointsOnSameLine counts the three points as collinear.
constexpr double kSameLine = 0.99999999;
// A triangle whose box spans more cells than this is tested against every other triangle
// instead of being entered cell by cell (a few huge boxes beside a small mean cell would
// otherwise cost time and memory without bound).
constexpr double kMaxCellsPerTriangle = 4096;

// Axis-aligned box: min holds the smaller x and y, max the larger, as both EdgesCross and
// IsTriMesh2DOverlapped fill it.
struct BoundingBox2D {
  Vector2 min;
  Vector2 max;
};

// Strict overlap: boxes that only touch do not overlap.
bool BoxesOverlap(const BoundingBox2D& a, const BoundingBox2D& b) {
  return a.min.x < b.max.x && a.min.y < b.max.y && b.min.x < a.max.x && b.min.y < a.max.y;
}

// Tests whether point p with vertex id `id` lies in triangle t0 t1 t2, whose ids are triIds. A
// corner id shared with the triangle is reported through `shared` and never counts as overlap, so
// triangles joined at a vertex or edge are not flagged here. Containment holds when the three
// sub-triangle areas around p add up to no more than the triangle's own area plus REAL_TOL.
bool IsVertexOverlapTriangle(int id, const Vector2& p, const int* triIds, const Vector2& t0,
                             const Vector2& t1, const Vector2& t2, const BoundingBox2D& box,
                             bool& shared) {
  shared = false;
  if (id == triIds[0] || id == triIds[1] || id == triIds[2]) {
    shared = true;
    return false;
  }
  // Cheap rejection: a point outside the triangle's box cannot lie in it; the box border itself
  // counts as inside.
  if (p.x < box.min.x || p.x > box.max.x || p.y < box.min.y || p.y > box.max.y) return false;
  const double a = TriangleArea2D(t0, t1, t2);
  const double s = TriangleArea2D(p, t0, t1) + TriangleArea2D(p, t1, t2) + TriangleArea2D(p, t2, t0);
  // A triangle of no area whose sub-areas also vanish, such as p on a collapsed triangle, is not
  // counted as containing p.
  if (a < REAL_TOL && s < REAL_TOL) return false;
  // Points on the border count as inside.
  return s <= a + REAL_TOL;
}

// Both directions from a are normalised, so the dot product is the cosine of the angle at a; a
// magnitude near 1 puts c on the line through a and b, on either side of a.
bool ArePointsOnSameLine(const Vector2& a, const Vector2& b, const Vector2& c) {
  Vector2 u = b - a;
  Vector2 w = c - a;
  u.Normalise();
  w.Normalise();
  return std::fabs(u * w) > kSameLine;
}

// Assumes p lies on the line through a and b: strictly between them?
bool IsPointInLineSegment(const Vector2& p, const Vector2& a, const Vector2& b) {
  // Solves p = b + t(a - b) along the coordinate where a - b is longer, keeping the divisor away
  // from zero for any segment of nonzero length; t in (0, 1) excludes both endpoints.
  const Vector2 d = a - b;
  const int k = std::fabs(d.y) > std::fabs(d.x) ? 1 : 0;
  const double t = (p - b)[k] / d[k];
  return t > 0 && t < 1;
}

// Unit direction; false when the vector is shorter than 1e-15.
bool Direction(Vector2& v) { return v.Normalise() >= REAL_TOL; }

// The same edge, with ids in either order, never crosses itself, and segments with disjoint boxes
// never cross. With one shared endpoint id, the edges cross only when the other q end lies on the
// line through p0 and p1, meaning the edges run along each other.
bool EdgesCross(int p0Id, int p1Id, const Vector2& p0, const Vector2& p1, int q0Id, int q1Id,
                const Vector2& q0, const Vector2& q1) {
  if ((p0Id == q0Id && p1Id == q1Id) || (p0Id == q1Id && p1Id == q0Id)) return false;
  const BoundingBox2D pb{Vector2(std::min(p0.x, p1.x), std::min(p0.y, p1.y)),
                         Vector2(std::max(p0.x, p1.x), std::max(p0.y, p1.y))};
  const BoundingBox2D qb{Vector2(std::min(q0.x, q1.x), std::min(q0.y, q1.y)),
                         Vector2(std::max(q0.x, q1.x), std::max(q0.y, q1.y))};
  if (!BoxesOverlap(pb, qb)) return false;
  if (q0Id == p0Id || q0Id == p1Id) return ArePointsOnSameLine(p0, p1, q1);
  if (q1Id == p0Id || q1Id == p1Id) return ArePointsOnSameLine(p0, p1, q0);

  // The cross products of q0 and q1, taken as unit directions from p0, against p0p1 tell which
  // side of line p each q end lies on. An end on the line counts as a crossing only when it lies
  // strictly inside the p segment.
  Vector2 d0 = q0 - p0, d1 = p1 - p0, d2 = q1 - p0;
  if (!Direction(d0) || !Direction(d1) || !Direction(d2)) return false;
  const double c1 = d0.CrossProduct(d1);
  const double c2 = d2.CrossProduct(d1);
  if (std::fabs(c1) < REAL_TOL && IsPointInLineSegment(q0, p0, p1)) return true;
  if (std::fabs(c2) < REAL_TOL && IsPointInLineSegment(q1, p0, p1)) return true;
  // Both q ends on one side means no crossing; an exact zero cross product falls on the
  // non-positive side.
  if ((c1 > 0) == (c2 > 0)) return false;

  // The same test with the roles swapped: the p ends must lie on opposite sides of line q as well.
  Vector2 e0 = p0 - q0, e1 = q1 - q0, e2 = p1 - q0;
  if (!Direction(e0) || !Direction(e1) || !Direction(e2)) return false;
  const double c3 = e0.CrossProduct(e1);
  const double c4 = e2.CrossProduct(e1);
  if (std::fabs(c3) < REAL_TOL && IsPointInLineSegment(p0, q0, q1)) return true;
  if (std::fabs(c4) < REAL_TOL && IsPointInLineSegment(p1, q0, q1)) return true;
  return (c3 > 0) != (c4 > 0);
}

// Does triangle f overlap triangle g (ids fused or not, points by id)?
bool TrianglesOverlap(const int* f, const int* g, const std::vector<Vector2>& points,
                      const BoundingBox2D& fBox, const BoundingBox2D& gBox) {
  const Vector2 fp[3] = {points.at(f[0]), points.at(f[1]), points.at(f[2])};
  const Vector2 gp[3] = {points.at(g[0]), points.at(g[1]), points.at(g[2])};
  // allShared ends true only when every corner of each triangle is among the other's ids, so both
  // use the same id set. In that case the edge tests would compare identical edges, and the
  // decision is made from repeats and area instead.
  bool allShared = true;
  bool shared = false;
  for (int k = 0; k < 3; ++k) {
    if (IsVertexOverlapTriangle(f[k], fp[k], g, gp[0], gp[1], gp[2], gBox, shared)) return true;
    allShared = allShared && shared;
    if (IsVertexOverlapTriangle(g[k], gp[k], f, fp[0], fp[1], fp[2], fBox, shared)) return true;
    allShared = allShared && shared;
  }
  if (allShared) {
    // The same three ids: a copy overlaps unless it repeats an id or neither has area.
    const bool repeats = f[0] == f[1] || f[1] == f[2] || f[2] == f[0];
    const bool noArea = TriangleArea2D(fp[0], fp[1], fp[2]) < REAL_TOL &&
                        TriangleArea2D(gp[0], gp[1], gp[2]) < REAL_TOL;
    return !(repeats || noArea);
  }
  // Nine edge pairs: each edge (i, i + 1 mod 3) of f against each edge of g.
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3;
      if (EdgesCross(f[i], f[i1], fp[i], fp[i1], g[j], g[j1], gp[j], gp[j1])) return true;
    }
  }
  return false;
}

// The triangles entered under each grid cell, as one list with offsets: triangles of a cell
// in ascending order.
struct CellGrid {
  std::vector<int> cellOfPair;  // per (triangle, cell) pair: the cell's slot
  std::vector<int> offsets;     // per slot
  // Triangle ids slot by slot: slot s holds triangles[offsets[s]] up to, but not including,
  // triangles[offsets[s + 1]].
  std::vector<int> triangles;
  // Cell key to slot number, numbered in order of first use.
  std::unordered_map<uint64_t, int> slots;

  // Puts column x in the high 32 bits and row y in the low 32 bits, so each (x, y) has its own
  // key; for example, Key(3, 5) is 3 * 2^32 + 5.
  static uint64_t Key(uint32_t x, uint32_t y) { return (uint64_t(x) << 32) | y; }
};

}  // namespace

// One pass finds the box of all pairs; s maps the longer side to scale, and each value is shifted
// so the box centre lands on 0.5. For example, with u in [2, 6], v in [0, 2] and scale 1: extent
// 4, s = 0.25, centre (4, 1). Then u = 2 becomes (2 - 4) * 0.25 + 0.5 = 0, and v = 2 becomes 0.75.
void UnifyTextureCoords(std::vector<double>& uv, double scale) {
  if (uv.size() < 2) return;
  const size_t n = uv.size() / 2;
  double minU = uv[0], maxU = uv[0], minV = uv[1], maxV = uv[1];
  for (size_t i = 1; i < n; ++i) {
    const double u = uv[2 * i], v = uv[2 * i + 1];
    // A value above the running max cannot also be below the running min, since both start at the
    // first pair.
    if (u > maxU) {
      maxU = u;
    } else if (u < minU) {
      minU = u;
    }
    if (v > maxV) {
      maxV = v;
    } else if (v < minV) {
      minV = v;
    }
  }
  const double extent = std::max(maxU - minU, maxV - minV);
  if (extent <= REAL_TOL) return;
  const double s = scale / extent;
  const double cu = (minU + maxU) * 0.5, cv = (minV + maxV) * 0.5;
  for (size_t i = 0; i < n; ++i) {
    uv[2 * i] = (uv[2 * i] - cu) * s + 0.5;
    uv[2 * i + 1] = (uv[2 * i + 1] - cv) * s + 0.5;
  }
}

bool IsTriMesh2DOverlapped(const std::vector<Vector2>& uvPoints,
                           const std::vector<int>& faceVertexIds, bool fuseVertex,
                           std::vector<int>* overlapFaces, double* overlapRatio) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  // Only whole triangles count; the copy below drops a trailing one or two ids.
  const int f = static_cast<int>(faceVertexIds.size() / 3);
  if (f < 2) {
    RIR_LOG(0) << "IsTriMesh2DOverlapped: faceCount < 2 " << f;
    return false;
  }
  const double start = Profiler::GetTime();

  std::vector<int> ids(faceVertexIds.begin(), faceVertexIds.begin() + static_cast<size_t>(f) * 3);
  if (fuseVertex) {
    // Every vertex becomes the first vertex at its point (points closer than 1e-15 are one).
    std::map<Vector2, int> first;
    // `first` maps each distinct point to the lowest index holding it; emplace keeps the existing
    // entry for a repeated point, so fused[v] is that lowest index.
    std::vector<int> fused(uvPoints.size());
    for (size_t v = 0; v < uvPoints.size(); ++v)
      fused[v] = first.emplace(uvPoints[v], static_cast<int>(v)).first->second;
    RIR_LOG(0) << "FuseVertex: " << first.size() << " / " << uvPoints.size();
    // at() throws for an id beyond uvPoints rather than reading outside fused.
    for (int& id : ids) id = fused.at(id);
  }
  progress->SetLocalProgress(0.1);

  // Boxes use the possibly fused ids; the diagonal sum sets the cell size, and origin ends at the
  // lowest corner over all boxes.
  std::vector<BoundingBox2D> boxes(f);
  double diagonalSum = 0;
  Vector2 origin(REAL_LARGE, REAL_LARGE);
  for (int t = 0; t < f; ++t) {
    const Vector2& a = uvPoints.at(ids[t * 3]);
    const Vector2& b = uvPoints.at(ids[t * 3 + 1]);
    const Vector2& c = uvPoints.at(ids[t * 3 + 2]);
    BoundingBox2D& box = boxes[t];
    box.min = Vector2(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}));
    box.max = Vector2(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
    diagonalSum += (box.max - box.min).Length();
    origin.x = std::min(origin.x, box.min.x);
    origin.y = std::min(origin.y, box.min.y);
  }
  progress->SetLocalProgress(0.2);

  // Cells as large as the mean box diagonal. When every box is a point there is no area to
  // overlap (and no cell size to divide by).
  origin -= Vector2(REAL_TOL, REAL_TOL);
  const double cell = diagonalSum / f;
  if (!(cell > REAL_TOL)) {
    if (overlapFaces != nullptr) overlapFaces->clear();
    if (overlapRatio != nullptr) *overlapRatio = 0;
    progress->SetLocalProgress(1);
    return false;
  }
  struct CellRange {
    uint32_t x0, y0, x1, y1;
  };
  // ranges holds the inclusive cell range of each triangle entered in the grid; oversized lists
  // the rest in ascending order, which the candidate loop relies on when it stops at the first id
  // not below t.
  std::vector<CellRange> ranges(f);
  std::vector<int> oversized;
  std::vector<char> isOversized(f, 0);
  CellGrid grid;
  size_t pairCount = 0;
  for (int t = 0; t < f; ++t) {
    // Cell indices come from truncation relative to origin, which lies REAL_TOL below every box,
    // so indices start at 0. For example, with cell 0.5 and origin near 0, a box from x 0.25 to
    // 1.3 covers columns 0 to 2.
    const double x0 = std::trunc((boxes[t].min.x - origin.x) / cell);
    const double y0 = std::trunc((boxes[t].min.y - origin.y) / cell);
    const double x1 = std::trunc((boxes[t].max.x - origin.x) / cell);
    const double y1 = std::trunc((boxes[t].max.y - origin.y) / cell);
    // Also catches ranges that do not fit the cell keys, and positions that are not numbers.
    if (!((x1 - x0 + 1) * (y1 - y0 + 1) <= kMaxCellsPerTriangle && x1 < 4294967296.0 &&
          y1 < 4294967296.0 && x0 >= 0 && y0 >= 0)) {
      isOversized[t] = 1;
      oversized.push_back(t);
      continue;
    }
    ranges[t] = {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)};
    // pairCount sizes the pair list and the slot table before they are filled.
    pairCount += static_cast<size_t>(x1 - x0 + 1) * static_cast<size_t>(y1 - y0 + 1);
  }
  // Cells get slots in order of first use; a counting sort then lists each cell's triangles
  // in ascending order.
  grid.slots.reserve(pairCount);
  grid.cellOfPair.reserve(pairCount);
  // First pass: each (triangle, cell) pair, in triangle order and row by row, records the slot of
  // its cell.
  for (int t = 0; t < f; ++t) {
    if (isOversized[t]) continue;
    const CellRange& r = ranges[t];
    for (uint32_t y = r.y0; y <= r.y1; ++y) {
      for (uint32_t x = r.x0; x <= r.x1; ++x) {
        auto it = grid.slots.emplace(CellGrid::Key(x, y), static_cast<int>(grid.slots.size())).first;
        grid.cellOfPair.push_back(it->second);
      }
    }
  }
  const int slotCount = static_cast<int>(grid.slots.size());
  grid.offsets.assign(static_cast<size_t>(slotCount) + 1, 0);
  // Counts are stored one slot ahead, then prefix sums turn them into start offsets;
  // offsets[slotCount] ends as the pair count.
  for (int s : grid.cellOfPair) ++grid.offsets[s + 1];
  for (int s = 0; s < slotCount; ++s) grid.offsets[s + 1] += grid.offsets[s];
  grid.triangles.resize(grid.cellOfPair.size());
  {
    // The second pass repeats the first pass's order exactly, so `pair` walks cellOfPair in step.
    // fill[s] is the next free place in slot s, and because t rises, each slot's list is
    // ascending.
    std::vector<int> fill(grid.offsets.begin(), grid.offsets.end() - 1);
    size_t pair = 0;
    for (int t = 0; t < f; ++t) {
      if (isOversized[t]) continue;
      const CellRange& r = ranges[t];
      const size_t cells = size_t(r.x1 - r.x0 + 1) * size_t(r.y1 - r.y0 + 1);
      for (size_t c = 0; c < cells; ++c) grid.triangles[fill[grid.cellOfPair[pair++]]++] = t;
    }
  }
  progress->SetLocalProgress(0.3);
  if (overlapFaces != nullptr) overlapFaces->clear();

  std::vector<int> list;
  std::vector<char> marked(f, 0);
  // seen[g] == t marks g as already a candidate of triangle t, so a triangle sharing several cells
  // with t is tested once without clearing the array between triangles.
  std::vector<int> seen(f, -1);
  std::vector<int> candidates;
  // Each unordered pair is tested once, from its higher index t against the lower g. Two entered
  // triangles whose boxes overlap share a cell, since a point of the overlap falls in a cell both
  // ranges cover. Pairs with an oversized triangle come from the full scan or the oversized list,
  // so no box-overlapping pair is missed.
  for (int t = 0; t < f; ++t) {
    // Progress is updated every 256 triangles.
    if ((t & 255) == 0) progress->SetLocalProgress(0.3 + 0.7 * t / f);
    candidates.clear();
    if (isOversized[t]) {
      // An oversized t takes every lower index, already in ascending order.
      for (int g = 0; g < t; ++g) candidates.push_back(g);
    } else {
      const CellRange& r = ranges[t];
      for (uint32_t y = r.y0; y <= r.y1; ++y) {
        for (uint32_t x = r.x0; x <= r.x1; ++x) {
          const int s = grid.slots.find(CellGrid::Key(x, y))->second;
          for (int i = grid.offsets[s]; i < grid.offsets[s + 1]; ++i) {
            const int g = grid.triangles[i];
            if (g >= t) break;  // ascending within a cell
            if (seen[g] != t) {
              seen[g] = t;
              candidates.push_back(g);
            }
          }
        }
      }
      for (int g : oversized) {
        if (g >= t) break;
        candidates.push_back(g);  // never in a cell, so never seen twice
      }
      // Sorting makes the test order, and with it the order of list, independent of the order in
      // which cells are visited.
      std::sort(candidates.begin(), candidates.end());
    }
    // list gets each overlapping g the first time it is found, then t once. t itself is not
    // marked, so a later triangle can add it again, which is how an id can appear twice.
    bool noted = false;
    for (int g : candidates) {
      if (!BoxesOverlap(boxes[t], boxes[g])) continue;
      if (!TrianglesOverlap(&ids[t * 3], &ids[g * 3], uvPoints, boxes[t], boxes[g])) continue;
      if (!marked[g]) {
        marked[g] = 1;
        list.push_back(g);
      }
      noted = true;
    }
    if (noted) list.push_back(t);
  }

  // Areas come from the original ids in faceVertexIds, not the fused ones; the max with REAL_TOL
  // avoids dividing by a zero total.
  if (overlapRatio != nullptr) {
    // Areas of the input triangles; each listed triangle once.
    std::vector<char> counted(f, 0);
    double listed = 0, total = 0;
    for (int t = 0; t < f; ++t) {
      total += TriangleArea2D(uvPoints.at(faceVertexIds[t * 3]), uvPoints.at(faceVertexIds[t * 3 + 1]),
                              uvPoints.at(faceVertexIds[t * 3 + 2]));
    }
    for (int t : list) {
      if (counted[t]) continue;
      counted[t] = 1;
      listed += TriangleArea2D(uvPoints.at(faceVertexIds[t * 3]), uvPoints.at(faceVertexIds[t * 3 + 1]),
                               uvPoints.at(faceVertexIds[t * 3 + 2]));
    }
    *overlapRatio = listed / std::max(REAL_TOL, total);
  }
  RIR_LOG(0) << "Overlap count = " << list.size() << " / " << f;
  const bool overlapped = !list.empty();
  // The swap hands the list over without copying it.
  if (overlapFaces != nullptr) overlapFaces->swap(list);
  progress->SetLocalProgress(1);
  const double elapsed = Profiler::GetTime() - start;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "IsTriMesh2DOverlapped: total time: " << elapsed;
  }
  return overlapped;
}

}  // namespace RIR
