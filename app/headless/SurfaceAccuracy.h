#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
class PointCloud;
}

// How close a reconstructed mesh lies to a true surface (samples with normals, world
// coordinates, mm). The mesh is first placed by a given pose, then a rigid ICP of its vertices
// onto the surface absorbs what the placement got wrong; the correction is reported, since a
// large one means the placement (not the mesh) was off.
struct SurfaceAccuracy {
  int vertices = 0;
  int surfaceSamples = 0;
  // Point-to-plane distance of each vertex to its nearest true sample, mm.
  double mean = 0, rms = 0, p95 = 0;
  // Share of the true samples within 1 mm of the mesh's triangles.
  double coverage = 0;
  // The ICP correction: its rotation (degrees) and how far it moved the mesh's centroid (mm);
  // the overlap of its last iteration (0: it found nothing to pair).
  double correctionDeg = 0, correctionMm = 0, icpOverlap = 0;
  bool valid = false;
};

struct MeshData {
  std::vector<RIR::Vector3> vertices;
  std::vector<int> triangles;  // three vertex ids each
};

// vertices are moved by `placement` before the ICP; `icp` false scores the placed mesh as is.
SurfaceAccuracy ScoreMesh(const MeshData& mesh, const RIR::Matrix4x4& placement,
                          const RIR::PointCloud& surface, bool icp);
