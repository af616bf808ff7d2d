#pragma once

#include <vector>

namespace RIR {

class ITriMesh;
class TriMeshInfo;

// Cut curves that divide a mesh into charts.
class MeshCutCurve {
 public:
  // The edges along which the mesh is cut into charts for the UV atlas. Regions grow over
  // the triangles from min(initSplitCount, triangle count, vertex count) evenly spread seed
  // vertices, nearest triangle first (summed squared centre distances); the edges no region
  // grew across are the candidates. Dead-end branches are pruned back to junctions and
  // loops, the mesh boundary is never cut, a lone cut edge gets one neighbour, and two cut
  // edges around one triangle are replaced by its third edge where that shortens the cut.
  // A triangle no seed reaches starts a region of its own.
  //   meshInfo: adjacency cache of triMesh, or null for a local one; a given cache keeps the
  //     edge list built here (the caller clears it when the mesh changes).
  //   initSplitCount: wanted number of charts, at least 1.
  //   splitLines: on success replaced by one line per cut edge in ascending edge order, each
  //     {smaller vertex id, larger vertex id}; left as it was on any failure.
  // Returns 0; -2 for a null mesh, initSplitCount < 1, fewer than 3 vertices or no triangle,
  // or an edge of three or more triangles; -3 for an internal inconsistency; the cache's or
  // the sampler's code when those fail.
  static int GenerateAtlasSplitLines(const ITriMesh* triMesh, TriMeshInfo* meshInfo,
                                     int initSplitCount,
                                     std::vector<std::vector<int>>& splitLines);
};

}  // namespace RIR
