/*
 * Removes a dominant background plane from a row-major depth grid and its points. Square blocks
 * with enough depth each get a least-squares plane. GroupPlaneBlocks gathers blocks with parallel
 * normals and near offsets into groups, largest first. Groups are tried in that order, and the
 * first plane with almost every valid point on one side loses the points lying near it.
 */
#include "scan/utils/detail/PlaneRemoval.h"

#include <algorithm>
#include <cmath>

namespace QN::detail {

std::vector<_plane_class> GroupPlaneBlocks(const std::vector<_plane_param>& records,
                                           float distance, float angleCos) {
  // Greedy grouping: a valid block joins the first group whose seed (its first member) has a
  // normal within the angle either way and an offset within distance; otherwise it seeds a new
  // group.
  std::vector<_plane_class> groups;
  for (size_t i = 0; i < records.size(); ++i) {
    const _plane_param& r = records[i];
    if (!r.valid) continue;
    bool joined = false;
    for (_plane_class& g : groups) {
      const _plane_param& seed = records[static_cast<size_t>(g.members.front())];
      const float dot = seed.nx * r.nx + seed.ny * r.ny + seed.nz * r.nz;
      if (std::fabs(dot) > angleCos && std::fabs(seed.d - r.d) < distance) {
        g.members.push_back(static_cast<int>(i));
        joined = true;
        break;
      }
    }
    if (!joined) groups.push_back(_plane_class{{static_cast<int>(i)}, r.d});
  }
  // Larger groups come first, ties go to the larger offset, and the stable sort keeps creation
  // order for full ties.
  std::stable_sort(groups.begin(), groups.end(), [](const _plane_class& x, const _plane_class& y) {
    if (x.members.size() != y.members.size()) return x.members.size() > y.members.size();
    return x.d > y.d;
  });
  return groups;
}

int RemoveBackgroundPlane(int cols, int rows, unsigned step, float* depths, st_vector3f* points,
                          int count, int blockSize, float distance, float angleCos) {
  const unsigned s = step == 0 ? 1 : step;
  // Block side in grid cells: blockSize 32 with step 2 gives 16; cells past the last full block
  // are never fitted.
  const int bc = blockSize > 0 ? static_cast<int>(static_cast<unsigned>(blockSize) / s) : 0;
  // Blocks need a side of one cell at least and one whole block in the grid.
  if (bc < 1 || count <= 0) return count;
  const int bx = cols / bc, by = rows / bc;
  if (bx < 1 || by < 1) return count;

  std::vector<_plane_param> records(static_cast<size_t>(bx) * by);
  std::vector<st_vector3f> blockPoints;
  blockPoints.reserve(static_cast<size_t>(bc) * bc);
  const size_t quarter = static_cast<size_t>(bc) * bc / 4;
  for (int i = 0; i < by; ++i) {
    for (int j = 0; j < bx; ++j) {
      blockPoints.clear();
      for (int r = i * bc; r < (i + 1) * bc; ++r) {
        const size_t rowStart = static_cast<size_t>(r) * cols;
        for (int c = j * bc; c < (j + 1) * bc; ++c) {
          if (depths[rowStart + c] >= 0.1) blockPoints.push_back(points[rowStart + c]);
        }
      }
      // A block needs more than a quarter of its cells valid: with 16 cells a side, 65 of 256.
      if (blockPoints.size() <= quarter) continue;
      _plane_param& rec = records[static_cast<size_t>(i) * bx + j];
      double a, b, c, d;
      if (!Geometry::FitPlaneLeastSquares(blockPoints, a, b, c, d, &rec)) continue;
      rec.row = i;
      rec.col = j;
      rec.a = rec.nx = static_cast<float>(a);
      rec.b = rec.ny = static_cast<float>(b);
      rec.c = rec.nz = static_cast<float>(c);
      rec.d = static_cast<float>(d);
      rec.valid = true;
    }
  }

  const std::vector<_plane_class> groups = GroupPlaneBlocks(records, distance, angleCos);
  const size_t n = static_cast<size_t>(cols) * rows;
  for (const _plane_class& g : groups) {
    const _plane_param& seed = records[static_cast<size_t>(g.members.front())];
    double a = seed.a, b = seed.b, c = seed.c, d = seed.d;
    if (g.members.size() >= 3) {
      double fa, fb, fc, fd;
      // A failed combined fit keeps the seed block's own plane.
      if (Geometry::FitPlaneLeastSquares(records, g.members, fa, fb, fc, fd)) {
        a = fa;
        b = fb;
        c = fc;
        d = fd;
      }
    }
    auto signedDistance = [&](const st_vector3f& p) {
      return static_cast<float>(a * p.x + b * p.y + c * p.z - d);
    };
    int inFront = 0;
    for (size_t k = 0; k < n; ++k) {
      if (depths[k] > 0.1 && signedDistance(points[k]) < distance) ++inFront;
    }
    // With a count of 1000, 981 points on the plane's negative side or within distance of it are
    // needed; only those within distance either way are then cleared.
    if (static_cast<float>(inFront) / static_cast<float>(count) > 0.98) {
      for (size_t k = 0; k < n; ++k) {
        if (depths[k] > 0.1 && std::fabs(signedDistance(points[k])) < distance) {
          depths[k] = 0;
          points[k] = st_vector3f{0, 0, 0};
          --count;
        }
      }
      return count;
    }
    // Groups are sorted by size, so once a single-block group fails every later one is single too,
    // and testing stops.
    if (g.members.size() == 1) return count;
  }
  return count;
}

}  // namespace QN::detail
