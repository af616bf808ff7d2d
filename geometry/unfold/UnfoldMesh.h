#pragma once

#include <vector>

namespace RIR {

class ITriMesh;
class ImageColorId;

// Per face of a part being unfolded: the chart that holds it (index into the chart list)
// and its face index in that chart's mesh; both -1 until the face's chart is accepted.
struct FaceMapInfo {
  int regionId = -1;
  int regionFaceId = -1;
};

class UnfoldMesh {
 public:
  // Texture atlas of a mesh: every connected part (a vertex used by no triangle is skipped)
  // is copied with its slivers relaxed, gets its share of initChartCount charts, is cut (an
  // initial split when needInitSplit, or automatically for a large closed or nearly closed
  // part; then the atlas split lines) and its charts are unfolded in parallel, charts that
  // fold being re-split pass after pass (forceHalfSplit or forceHalfSplit2: always in
  // halves). The charts are ordered by a key of their first triangle (equal keys by their
  // smallest face) and packed. texCoords gets (u, v) per chart vertex, charts one after the
  // other (u < 1, v <= 1), faceTextureIds 3 pair indices per face. initSplitLines (vertex-id
  // polylines of mesh, may be null) replace the initial split of the part holding their
  // first vertex; with needInitSplit false they draw a warning and serve only a part that
  // qualifies for the automatic split. The outcome does not depend on the thread count.
  // 0; -2 for bad input (null, initChartCount < 1, fewer than 3 vertices or no triangle);
  // -3 for a face left without a chart, a failed chart task or an exception inside;
  // otherwise the failing step's code. Outputs are written only on success.
  static int GenerateUVAtlas(const ITriMesh* mesh, int initChartCount,
                             std::vector<double>* texCoords, std::vector<int>* faceTextureIds,
                             bool needInitSplit, bool forceHalfSplit, bool forceHalfSplit2,
                             const std::vector<std::vector<int>>* initSplitLines);

  // Lays charts out side by side without overlap in one texture layout. singleRegionList holds
  // the chart meshes, texCoordList each chart's own flattening (2 values per vertex), which
  // is replaced by its place in the atlas. Every chart gets one texel density relative to its
  // 3D area, is turned so that its widest reach runs along v, and is dropped, widest first,
  // onto a skyline over a square raster that grows when a chart does not fit; the layout is
  // then divided by the raster side, so u < 1 and v <= 1. boundaryFirst builds each chart's
  // column profile from its boundary vertices, then from all vertices when that fails.
  // Charts of no texture area, of at most 2 vertices or without two distinct far vertices
  // are not placed and stay at the origin, inside the raster all the same. 0; -2 (layouts
  // untouched) for an empty or mismatched list or a chart without triangles; -3 for a
  // profile that cannot be built, a layout of the wrong size or a chart reaching past 16
  // times the first raster's side (layouts then scaled and turned but not placed).
  static int PackUVAtlas(const std::vector<ITriMesh*>& singleRegionList, bool boundaryFirst,
                         std::vector<std::vector<double>>& texCoordList);

  // Atlas straight from the source images: every face corner names (through
  // faceImageColorIds, 3 per face) the image pixel that colours it. Edge-connected faces
  // whose corners all lie in one image form a chart laid out as in that image; other faces
  // become single right triangles of the mean pixel size. The charts are packed and fitted
  // into the unit square (longer side 0.95, centred). texCoords gets (u, v) per chart vertex,
  // faceTextureIds 3 pair indices per face. 0; -2 for null arguments, fewer than 3 vertices
  // or no triangle, or a corner list not of 3 per face; -3 for an index outside imageColorIds
  // or another failure inside; the failing step's code. Outputs are written only on success.
  static int GenerateUVAtlasByImageColorId(const ITriMesh* triMesh,
                                           const std::vector<ImageColorId>& imageColorIds,
                                           const std::vector<int>& faceImageColorIds,
                                           std::vector<double>* texCoords,
                                           std::vector<int>* faceTextureIds);

  // Maps a mesh with at least one boundary loop onto a disc: the loop of greatest 3D length
  // becomes the rim, the other holes are closed flat on a copy (triMesh is never changed).
  // maxVirtualBoundarySize 0 pins the rim on the unit circle by arc length; a positive value
  // lets the rim settle inside up to that many rings of virtual vertices (bounded by
  // vertex count / rim size). Degenerate areas are relaxed for the solve. texCoords gets
  // (u, v) per vertex. 0; -2 for a null argument, a negative ring bound, a triangle not over
  // three different vertices, two triangles whose orientations disagree (an edge both run
  // the same way), a mesh without boundary or a rim of zero length; -3 when the closed copy
  // keeps a boundary besides the rim; otherwise the failing step's code.
  static int Map2Disc(const ITriMesh* triMesh, int maxVirtualBoundarySize,
                      std::vector<double>* texCoords);

  // Low-distortion layout of one chart: a virtual-ring disc map, then iterationCount rounds
  // (at least 1) of local rotation fits and global cotangent solves with a line search on
  // the symmetric Dirichlet energy; the result fits the unit square with its longer side 1,
  // centred on (0.5, 0.5). 0; -2 for bad input (null, fewer than 3 vertices or no triangle,
  // a chart Map2Disc refuses with -2, such as a closed one or one whose triangles disagree on
  // orientation, iterationCount < 1); -3 for an exception inside; otherwise the failing
  // step's code. After a failure past the disc map texCoords holds the last finished step.
  static int IsometricMap(const ITriMesh* triMesh, std::vector<double>* texCoords,
                          int iterationCount);
};

}  // namespace RIR
