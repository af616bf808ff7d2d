#pragma once

// Internal to geometry/texture: what a frame's colour camera sees of the mesh. A frame's points
// were seen by its depth camera, which sits beside the colour camera; a surface the depth camera
// sees can be hidden from the colour camera behind a nearer one, and its pixels then show the
// nearer surface.

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace RIR::detail {

class ColourCameraView {
 public:
  // Fits a pinhole projection (3 x 4, least squares) from frame coordinates to the pixels of
  // the valid points (a pixel (x, y) covers x .. x + 1, y .. y + 1). False, and Hidden() is
  // then false for every point, when the points do not pin one down: under 12 valid points, a
  // flat or affine map (no camera centre), or a median residual over kMaxResidual pixels.
  bool Fit(const std::vector<Vector3>& coords, const std::vector<Vector2>& pixels,
           const std::vector<unsigned char>& valid);

  // Draws the mesh (mesh coordinates; toFrame maps them to frame coordinates) into a depth
  // buffer of the pixels from pixelMin to pixelMax: per pixel the nearest distance from the
  // camera centre. Does nothing after a failed fit or for a buffer over kMaxPixels.
  void Render(const ITriMesh* mesh, const Matrix4x4& toFrame, const Vector2& pixelMin,
              const Vector2& pixelMax);

  // True when the frame point p lies more than `tolerance` behind the nearest drawn surface
  // at its pixel or those within kEdgeMargin of it. The drawn outline of an object lies inside
  // its outline in the colour image (the depth camera sees little of the rim, so the mesh's
  // rim falls short: by up to 3 pixels in the object profile's scans, measured), and the
  // pixels just outside show a blend of both surfaces: ground there took the object's colour.
  bool Hidden(const Vector3& p, double tolerance) const;

  bool Ready() const { return !mDepth.empty(); }

  static constexpr double kMaxResidual = 2.0;
  static constexpr int kEdgeMargin = 4;
  static constexpr long long kMaxPixels = 16LL << 20;

 private:
  // Pixel position and distance from the centre; false behind the camera.
  bool Project(const Vector3& p, double& x, double& y, double& distance) const;

  bool mFitted = false;
  double mP[3][4] = {};
  Vector3 mCentre;
  int mX0 = 0, mY0 = 0, mWidth = 0, mHeight = 0;
  std::vector<float> mDepth;  // row-major over the box; +inf where nothing was drawn
};

}  // namespace RIR::detail
