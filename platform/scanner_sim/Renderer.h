#pragma once

#include <cstdint>
#include <vector>

#include "platform/scanner_sim/Scene.h"
#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

struct RenderOptions {
  bool infrared = true;  // left and right infrared images
  bool color = true;
};

// The virtual scanner camera: renders the depth image, the two infrared images and the colour
// image that the scanner would see from a pose. Each camera has its own z-buffer: meshes are
// rasterised (both infrared cameras in one pass), the analytic shapes ray-cast per pixel,
// markers drawn with sub-pixel coverage. Infrared brightness comes from the projector, so a
// point both infrared cameras see looks the same in both: the right image takes it from the
// left one, shifted by its disparity. One renderer keeps its scratch buffers between frames;
// it is not shared between threads.
class ScannerRenderer {
 public:
  ScannerRenderer(const Scene& scene, const ScannerRig& rig);

  void SetNoise(const NoiseModel& noise) { mNoise = noise; }
  const NoiseModel& Noise() const { return mNoise; }
  const ScannerRig& Rig() const { return mRig; }

  // depthToWorld: pose of the depth camera. Fills everything of the frame set but the time
  // stamp.
  void Render(const Pose& depthToWorld, int frameIndex, FrameSet& out,
              const RenderOptions& options = RenderOptions());

  // Depth value of a length z (mm): rounded depth units, 0 outside the rig's near/far range.
  // 0xFFFF is never produced (the receiving side reads it as an invalid frame).
  uint16_t DepthValue(double z) const;

 private:
  // Rigid transform y = r x + t, r row-major: plain arithmetic in the per-pixel loops.
  struct Xf {
    double r[9];
    double t[3];
  };
  struct View {
    int width = 0, height = 0;
    double fx = 0, fy = 0, cx = 0, cy = 0;
    std::vector<double> xn, yn;    // normalised ray coordinates per column and row
    std::vector<float> z;          // +inf where nothing was hit
    std::vector<int16_t> object;   // -1 where nothing was hit
    std::vector<int32_t> prim;
    std::vector<uint8_t> marker;   // marker coverage in sixteenths
  };
  // What shading needs of an object, independent of the view.
  struct ObjShade {
    int kind = 0;
    int texKind = 0;
    const float* normals = nullptr;  // meshes: face normals
    double invCell = 0;              // checker: 1 / cell, 0 when the cell is not positive
    double invRadius = 0;            // sphere
    RIR::Color4 colorA, colorB;
    double irA = 0, irB = 0;  // infrared reflectance of the two colours
  };
  struct PixelSurface {
    double p[3];  // camera frame
    double n[3];  // unit, facing the camera
    RIR::Color4 albedo;
    double ir;    // infrared reflectance, from the albedo's grey level
  };

  void SetupView(const Intrinsics& k, double shift, View& v);
  // The objects' transforms for a camera pose (kept for shading until the next call).
  void SetTransforms(const Pose& camToWorld);
  void ClearView(View& v);
  // Everything but the meshes: analytic shapes and markers.
  void FinishView(const Pose& camToWorld, View& v);
  void Rasterise(const Pose& camToWorld, View& v);
  // Rasterises a mesh into v and, when given, into the right view of the stereo pair, which
  // shares v's intrinsics and sees every vertex fx * baseline / z pixels further left.
  void RasteriseMesh(int object, const SimMesh& mesh, View& v, View* right);
  void RasteriseProjected(const double* sx, const double* sy, const double* iz, bool cull, int object,
                          int prim, View& v);
  void RasteriseClipped(const Eigen::Vector3d* p, int object, int prim, View& v);
  void CastPlanar(int object, View& v);
  void CastGeneric(int object, View& v);
  void DrawMarkers(const Pose& camToWorld, View& v);
  void Surface(const View& v, int x, int y, PixelSurface& s) const;
  uint8_t InfraredValue(const View& v, int i, const PixelSurface& s, double projectorX) const;
  void ShadeInfrared(const View& v, double projectorX, std::vector<uint8_t>& out) const;
  // The right infrared image: a surface point seen by both cameras has the same depth and the
  // same brightness (lit by the projector), so it is read from the left image at
  // x + fx * baseline / z (linear along the row); points the left camera does not see are
  // shaded.
  void ShadeRightInfrared(const View& right, const View& left, const std::vector<uint8_t>& irLeft,
                          std::vector<uint8_t>& out) const;
  void ShadeColor(const View& v, std::vector<uint8_t>& out) const;
  // Depth image of the depth view; with ir given, the left infrared image in the same pass.
  void MakeDepth(const View& v, int frameIndex, std::vector<uint16_t>& out, std::vector<uint8_t>* ir) const;

  const Scene& mScene;
  ScannerRig mRig;
  NoiseModel mNoise;
  // Of the view rendered last: object-to-camera and camera-to-object transforms.
  std::vector<Xf> mObjToCam, mCamToObj;
  // Face normals of every mesh (object frame), x y z per triangle.
  std::vector<std::vector<float>> mFaceNormals;
  std::vector<ObjShade> mShade;
  // Per-vertex scratch: projections and inverse depths (single precision keeps them in cache).
  std::vector<float> mSx, mSy, mIz, mSxRight;
  std::vector<uint8_t> mInFront;                      // vertex in front of the clip plane
  // Per object, of the view shaded next: the object-frame direction of the pixel rays split
  // into a column part (3 per column) and a row part (3 per row), so that the object-frame
  // point of a pixel at depth z is z (col + row) + t.
  std::vector<std::vector<double>> mLocalCol, mLocalRow;
  std::vector<int16_t> mObjectIds;
  View mDepthView, mRightView, mColorView;
};

}  // namespace SIM
