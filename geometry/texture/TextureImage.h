#pragma once

#include <vector>

#include "geometry/foundation/Color.h"

namespace RIR {

// Texture images of a textured mesh, rasterised through its UV layout.
//
// Layout lists: texCoordinates holds (u, v) pairs in 0..1 (pair k at 2k, 2k + 1; values
// outside are clamped); faceTextureIds holds 3 pair indices per triangle. Texel (x, y) of a
// W x H texture is entry y * W + x and sits at u = x / (W - 1), v = y / (H - 1); a texel is
// covered by a triangle only when it lies strictly inside it.
//
// Tag image (one int per texel beside the colours): 0 empty, 1 filled by the growth around
// the charts, 2 filled by blending corner colours, 3 + i sampled from source image i.
//
// Growth pass count: negative means max(W, H) / 256 + 1 rings (9 for 2048), 0 none, a
// positive count is used as it is. Texels nothing fills stay (0, 0, 0, 0) with tag 0.
class TextureImage {
 public:
  // How a source pixel is read; any other value gives opaque black texels for triangles
  // sampled from one image.
  // Any other value samples as Nearest.
  enum InterpolationType : int { Nearest = 0, Bilinear = 1 };

  // Triangles whose three corners come from one image are sampled from it at the pixel
  // their barycentric position maps to; the others blend their three corner pixels.
  // colorIds holds the source (image, column, row) of every uv pair; refImageList the
  // row-major pixels of each image, refImageInfos its width at 2i and height at 2i + 1.
  // Returns 0, or -2 after one geometry-log line for inputs that do not fit together
  // (nothing is written then).
  static int CreateTextureImageByRefImages(const std::vector<double>& texCoordinates,
                                           const std::vector<int>& faceTextureIds,
                                           const std::vector<ImageColorId>& colorIds,
                                           const std::vector<std::vector<Color4>>& refImageList,
                                           const std::vector<int>& refImageInfos, int width,
                                           int height, std::vector<Color4>& textureColors,
                                           std::vector<int>* tags, int growthPassCount,
                                           InterpolationType type);

  // Every triangle blends the colours of its three corners (texColors, one per uv pair);
  // the growth copies the nearest covered neighbour. Ids beyond the last full triple are
  // ignored. Returns 0, or -2 after one geometry-log line (nothing is written then).
  static int CreateTextureImageByVertexColors(const std::vector<double>& texCoordinates,
                                              const std::vector<int>& faceTextureIds,
                                              const std::vector<Color4>& texColors, int width,
                                              int height, std::vector<Color4>& textureColors,
                                              std::vector<int>* tags, int growthPassCount);

  // Grows the flagged texels' colours by one ring into their unflagged neighbours (last
  // row and column excepted). Returns 0, or -2 when a list does not hold width x height
  // entries.
  static int _ExpandImagePixels(std::vector<Color4>& imageData, int width, int height,
                                const std::vector<bool>& isPixelInsideTags,
                                InterpolationType type);
};

}  // namespace RIR
