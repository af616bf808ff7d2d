#pragma once

#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
// A namespace, not a class: the other texture operations of the same name live in their
// own files and join it there.
namespace OptimiseTexture {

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
// of the failing step (vertex neighbours, solver, offset rasteriser). Errors and the timing
// go to the geometry log, one line each.
int TuneTextureImageColor(const ITriMesh* triMesh, const std::vector<double>& textureCoords,
                          const std::vector<Color4>& faceVertexColors,
                          const std::vector<int>& faceVertexImageIds, int imageWidth,
                          int imageHeight, std::vector<Color4>& textureColors,
                          const Vector3& sharpColorDiff);

}  // namespace OptimiseTexture
}  // namespace RIR
