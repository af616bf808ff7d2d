#pragma once

namespace RIR {

class ITriMesh;
class TriMeshInfo;

// Denoising of triangle meshes that keeps sharp edges. Not to be confused with
// ConsolidatePointCloud::SmoothGeometry, which smooths point clouds.
class ConsolidateMesh {
 public:
  ConsolidateMesh() {}
  ~ConsolidateMesh() {}

  // Bilateral filtering of the face normals, then the vertices are moved onto the planes of
  // their filtered faces, then the normals are recomputed from the new positions. The
  // topology never changes; only vertex coordinates and normals do.
  //   iterationCount: rounds of normal filtering, >= 1.
  //   smoothIntensity: range scale of the filter in [0, 1] (larger smooths more across
  //     creases); below 1e-15 the call returns 0 and touches nothing.
  // Runs on GetThreadCount() threads; the result does not depend on their number and never
  // holds non-finite values made by the filter. Returns 0; -2 for a null mesh, a bad count
  // or intensity, fewer than 3 vertices or no triangle (mesh untouched); the adjacency's or
  // vertex update's own code when that step fails (a failed vertex update leaves the
  // filtered face normals with the old coordinates); -3 when an exception was caught.
  static int SmoothGeometry(ITriMesh* triMesh, int iterationCount, double smoothIntensity);

  // The vertex step of SmoothGeometry: iterationCount rounds in which every vertex moves by
  // the mean of its faces' offsets to their centroid planes (plane normal = the mesh's face
  // normal, unchanged here). Every round reads the positions of the round before. `info` is
  // the mesh's adjacency cache (its vertex-face lists are built when missing). Runs on the
  // caller's thread. Returns 0; -2 for a mesh without face normals, fewer than 3 vertices or
  // no triangle; the cache's code when it cannot be built.
  static int UpdateCoordByTriangleNormal(ITriMesh* triMesh, TriMeshInfo* info,
                                         int iterationCount);
};

}  // namespace RIR
