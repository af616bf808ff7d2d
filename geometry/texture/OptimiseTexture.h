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
};

}  // namespace RIR
