#pragma once

#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

// Triangle mesh of a fused, oriented point cloud.
class ReconstructMesh {
 public:
  // The quality range Reconstruct takes (octree depths 4 to 11).
  static constexpr double kMinQuality = 0;
  static constexpr double kMaxQuality = 7;

  ReconstructMesh() {}
  ~ReconstructMesh() {}

  // The screened Poisson surface of the cloud, from which the surface far from the points is
  // cut away along a smooth line. Far regions are judged by their distance to the nearest
  // point (more than five times the median vertex distance away from it). Before the cut the
  // closed surface is made edge-manifold and its tiny separate bubbles (noise) are dropped, so
  // that they open no hole in sampled surface.
  //
  // pointCloud        points with normals, at least 3.
  // recontructedMesh  output; emptied and rebuilt with vertex and triangle normals (nothing
  //                   else of it is set).
  // quality           kMinQuality to kMaxQuality; the octree depth is 4 + its integer part,
  //                   one more from a fraction of 0.05 on; fractions 0.05 to 0.95 solve in a
  //                   cube enlarged the more the smaller the fraction, for a coarser result
  //                   between two depths.
  // fillHoles         true: far regions whose area share of the surface is at most
  //                   maxHoleAreaRatio stay, closing the holes of the data; false: every far
  //                   vertex is cut away, whatever the ratio.
  // pointFields       null, or D values per point (value j of point i at i * D + j) carried to
  //                   the vertices as the plain mean of the nearest points; vertexField then
  //                   receives D values per output vertex. Both null or both given.
  // maxHoleAreaRatio  0 to 1, the largest area share of the surface a kept far region may
  //                   have; 1 with fillHoles keeps the whole closed surface.
  //
  // Returns 0; -2 for bad input (after a log line; nothing changed), also for point fields
  // whose size is not a multiple of the point count (then with the mesh delivered and the
  // vertex field untouched); -3 when a step fails (no usable Poisson surface, a failed
  // trimming solve: the output then holds the uncut surface with normals, or the trimming
  // keeping no vertex at all, or any exception); or the non-zero code of a failing
  // neighbour query; kStepCancelled (StepCancel.h) when a cancel was requested, checked after
  // each stage (adjacency, far marking, trimming) and every 20 ms of the Poisson solve, which
  // runs on a copy of the cloud and is left to finish unobserved; the output then unspecified.
  // Progress runs from 0 to 0.9 on a result without cut, to 1 after a cut.
  static int Reconstruct(const IPointCloud* pointCloud, ITriMesh* recontructedMesh, double quality,
                         bool fillHoles, const std::vector<double>* pointFields,
                         std::vector<double>* vertexField, double maxHoleAreaRatio);
};

}  // namespace RIR
