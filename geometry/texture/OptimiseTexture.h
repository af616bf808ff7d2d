#pragma once

#include <utility>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

// Texture colour operations; a class of static operations without state.
class OptimiseTexture {
 public:
  OptimiseTexture() {}
  ~OptimiseTexture() {}

  // Gives every mesh vertex that faces the frame's camera and lies within the frame's extent
  // the pixel it falls on: a local affine map from frame coordinates to pixels, fitted on the
  // valid cloud points within pointDensity of the vertex (at most 36, all of one image), is
  // evaluated at the vertex and truncated to whole pixels; vertices beyond the sampled surface
  // and pixels outside the valid points' pixel box get nothing. With fillHoles, regions of
  // in-view vertices without a pixel that are ringed by vertices with one are filled from a
  // map fitted on the points nearest to the ring.
  //   pointCloud: frame cloud in frame coordinates, with normals.
  //   pose: frame to mesh coordinates; null for the identity.
  //   pointColorIds: one per cloud point; a negative image index marks a point without colour.
  //   pointDensity: neighbour radius in cloud units (the pipeline passes 10 x point spacing).
  //   triMesh: needs vertex normals.
  //   meshColorIds: emptied once the input is accepted; then (vertex, pixel) pairs, each
  //   vertex at most once from the main pass, blocks of the main pass in the order the
  //   workers finish them, then the hole pass's pairs.
  // Returns 0; -2 for bad input (meshColorIds untouched); -3 when no worker starts or a worker
  // meets an exception; otherwise the failing step's code after a log line.
  static int ProjectImageColorIdToMesh(const IPointCloud* pointCloud, const Matrix4x4* pose,
                                       const std::vector<ImageColorId>& pointColorIds,
                                       double pointDensity, const ITriMesh* triMesh,
                                       bool fillHoles,
                                       std::vector<std::pair<int, ImageColorId>>& meshColorIds);

  // Fills the missing corners (negative entries of faceColorIds, 3 per triangle, else indices
  // into fusedColorIds). Every vertex of a missing corner is free, the others fixed with the id
  // of their last valid corner; boundary vertices with an id are fixed too. A connected region
  // of free vertices whose border shows one image gets its pixels interpolated harmonically
  // (uniform weights, rounded half up, never below 0); one whose border mixes images takes,
  // per vertex, the image of the nearest border vertex and a pixel from a distance-weighted
  // affine fit over that image's border vertices. Each free vertex that ends with an id
  // appends it to fusedColorIds (in vertex order) and its missing corners point at it; a region
  // without a border keeps its ids. Vertices without triangles take no part.
  // Returns 0 (also when nothing is missing); -2 for bad input or a fixed vertex without an
  // image; -3 when a sparse solve fails; otherwise the failing step's code. On failure neither
  // list has changed.
  static int InterpolateFaceImageColorIds(const ITriMesh* triMesh,
                                          std::vector<ImageColorId>& fusedColorIds,
                                          std::vector<int>& faceColorIds);
};

}  // namespace RIR
