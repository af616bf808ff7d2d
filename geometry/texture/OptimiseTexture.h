#pragma once

#include <utility>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

// How FuseImageColorIds picks one source image per face. Stored as an int, so that any int a
// caller passes is a value of the type and reaches the call's check of it (an enumeration
// without one holds only 0..3, and casting -1 to it is undefined).
enum FuseImageColorIdType : int {
  FUSE_DIRECT = 0,          // the lowest image all three corners share
  FUSE_GRAPH_CUT = 1,       // graph cut, at most two optimisation passes
  FUSE_GRAPH_CUT_FAST = 2,  // graph cut, one pass
};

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
  // The colour camera sits beside the depth camera that took the cloud, so it does not see all
  // that the cloud holds: a pinhole projection fitted to the points' pixels draws the mesh as
  // the colour camera sees it, and a vertex lying more than pointDensity behind the drawn
  // surface at its pixel (or one within four pixels of it) is out of the frame's view, in both
  // passes.
  // Without such a projection (pixels that are no perspective view of the points, or points
  // all on one plane) no vertex is hidden.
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

  // One source per face corner from the per-vertex candidates (imageColorIdList, one list per
  // vertex): fusedColorIds gets each used (vertex, image) candidate once, in order of first
  // use; faceColorIds 3 indices per face into it, -1 where a vertex of the face has no
  // candidate. Type 0 takes per face the lowest image all three corners share (else each
  // corner its vertex's smallest). Types 1 and 2 label the faces by a graph cut that prefers
  // images seeing a face frontally and seams where the images' colours agree; they need the
  // reference images (refImageList: row-major pixels per image; refImageInfos: width, height
  // per image) and check every candidate against them. Optional for types 1 and 2:
  //   cameraDirs: one viewing direction per image (camera into the scene); another size, or
  //   null, estimates them from the mesh's vertex normals.
  //   refImageWeights: one per image, >= 1e-15; an image's node costs are divided by its
  //   weight; null or empty means 1.
  // Returns 0; -2 for bad input (outputs untouched for types 1 and 2; type 0 checks only the
  // mesh, list size and type); otherwise the failing step's code.
  static int FuseImageColorIds(const ITriMesh* triMesh,
                               const std::vector<std::vector<ImageColorId>>& imageColorIdList,
                               std::vector<ImageColorId>& fusedColorIds,
                               std::vector<int>& faceColorIds, FuseImageColorIdType fuseType,
                               const std::vector<Vector3>* cameraDirs,
                               const std::vector<std::vector<Color4>>* refImageList,
                               const std::vector<int>* refImageInfos,
                               const std::vector<double>* refImageWeights);

  // Levels the colour steps along the seams between regions of a texture taken from different
  // source images, separately in hue, saturation and value.
  //
  // One offset per channel is solved (least squares, 100 conjugate-gradient iterations) for
  // every pair (vertex, source image) used by a levelled face (a face whose three corners have
  // a source image): corners of one face agree after the offsets, the two sides of every seam
  // agree, and each connected piece of the mesh is re-centred to a zero mean offset. A step of
  // at least sharpColorDiff (hue in turns, saturation, value; each in 0..1) counts as a real
  // colour edge and is kept. The offsets are rasterised through textureCoords (six values per
  // face) and added, in HSV, to every texel the offset image covers; corners of unlevelled
  // faces carry no offset. A texel whose shifted hue passes 360 degrees stays as it was, and so
  // does one whose offset is zero in all three channels.
  //
  // faceVertexColors and faceVertexImageIds hold three entries per face (image -1: none);
  // textureColors is row-major, imageWidth x imageHeight, and is changed only on success.
  // Returns 0 (also for meshes under 4 vertices or 2 faces and images under 8 x 8, left
  // unchanged); -2 for invalid input; -3 when the system cannot be built; otherwise the code
  // of the failing step (vertex neighbours, solver, offset rasteriser); kStepCancelled
  // (StepCancel.h) on a cancel request, which the solve (on a thread of its own) does not
  // wait for. Errors and the timing go to the geometry log, one line each.
  static int TuneTextureImageColor(const ITriMesh* triMesh, const std::vector<double>& textureCoords,
                                   const std::vector<Color4>& faceVertexColors,
                                   const std::vector<int>& faceVertexImageIds, int imageWidth,
                                   int imageHeight, std::vector<Color4>& textureColors,
                                   const Vector3& sharpColorDiff);
};

}  // namespace RIR
