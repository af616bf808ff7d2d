#pragma once

#include <array>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

// Planar triangulations.
class Triangulation {
 public:
  // Delaunay triangulation of points inside one closed, directed, convex outline whose
  // corners are points of the list, by incremental insertion with Lawson flips; the outline
  // edges are kept (split only by points lying exactly on them). Orientation and in-circle
  // tests are exact: a floating-point filter, and exact rational arithmetic where it cannot
  // decide.
  //   points: the corners and the points to insert.
  //   polylineList: undirected constraint polylines; must be empty (not supported).
  //   directPolylineList: exactly one polyline, the outline: its corner ids in
  //     counter-clockwise order, optionally repeating the first at the end; at least three
  //     distinct corners, every turn strictly to the left.
  //   triangles: replaced by index triples into points, counter-clockwise, covering the
  //     outline exactly.
  //   leftOut: replaced by the ascending ids of the points not used: duplicates of an
  //     earlier used point, points outside the outline, non-finite points.
  // Returns 0; -2 (after a log line) for unsupported input (undirected polylines, not exactly
  // one outline, an id outside the list, a non-convex or clockwise outline); -3 when the
  // triangulation fails internally (outputs then empty).
  static int ConstrainedDelaunay2D(const std::vector<Vector2>& points,
                                   const std::vector<std::vector<int>>& polylineList,
                                   const std::vector<std::vector<int>>& directPolylineList,
                                   std::vector<std::array<int, 3>>& triangles,
                                   std::vector<int>& leftOut);
};

}  // namespace RIR
