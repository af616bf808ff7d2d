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
    std::vector<float> xnf, ynf;   // the same in single precision, for shading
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
    float invCell = 0;               // checker: 1 / cell, 0 when the cell is not positive
    float invRadius = 0;             // sphere
    RIR::Color4 colorA, colorB;
    float irA = 0, irB = 0;  // infrared reflectance of the two colours
  };
  // Shading inputs of one image row, by column: cosine between viewing ray and normal, albedo,
  // infrared reflectance and, when a light is given, the cosine towards it and its squared
  // distance.
  struct RowSurface {
    std::vector<float> cosView, red, green, blue, ir, cosLight, dist2;
    void Resize(int width);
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
  // A view's buffers as plain pointers: the pixel loops keep them in registers.
  struct RasterTarget {
    float* z;
    int16_t* object;
    int32_t* prim;
    int width, height;
  };
  // Vertices in fixed point (1 / 4096 pixel). Exact integer edge functions with an inclusive
  // rule: no gap between triangles sharing an edge (pixels on the edge are drawn by both).
  void RasteriseFixed(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float iz0, float iz1,
                      float iz2, bool cull, int object, int prim, const RasterTarget& v);
  // Triangles under 4 pixels across (most of a fine mesh), out of line.
  void RasteriseSmall(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float iz0, float iz1,
                      float iz2, int px0, int px1, int py0, int py1, double twiceArea, int object, int prim,
                      const RasterTarget& v);
  // Double-precision path for triangles reaching past the fixed-point range or clipped.
  void RasteriseProjected(const double* sx, const double* sy, const double* iz, bool cull, int object,
                          int prim, View& v);
  void RasteriseClipped(const Eigen::Vector3d* p, int object, int prim, View& v);
  void CastPlanar(int object, View& v);
  void CastGeneric(int object, View& v);
  void DrawMarkers(const Pose& camToWorld, View& v);
  // Shading inputs of the pixels xa..xb-1 of row y, all showing object k, worked out in the
  // object's frame; lightX: the light's x in the camera frame (on the baseline), used when
  // withLight.
  void SurfaceRun(const View& v, int y, int xa, int xb, int k, bool withLight, double lightX, RowSurface& s) const;
  template <int Kind, int Tex, bool Light>
  void SurfaceRunT(const View& v, int y, int xa, int xb, int k, double lightX, RowSurface& s) const;
  // The same for every object pixel of row y.
  void SurfaceRow(const View& v, int y, bool withLight, double lightX, RowSurface& s) const;
  // The right infrared image: a surface point seen by both cameras has the same depth and the
  // same brightness (lit by the projector), so it is read from the left image at
  // x + fx * baseline / z (linear along the row); points the left camera does not see are
  // shaded.
  void ShadeRightInfrared(const View& right, const View& left, const std::vector<uint8_t>& irLeft,
                          std::vector<uint8_t>& out);
  void ShadeColor(const View& v, std::vector<uint8_t>& out);
  // Depth image of the depth view; with ir given, the left infrared image in the same pass.
  void MakeDepth(const View& v, int frameIndex, std::vector<uint16_t>& out, std::vector<uint8_t>* ir);

  const Scene& mScene;
  ScannerRig mRig;
  NoiseModel mNoise;
  // Of the view rendered last: object-to-camera and camera-to-object transforms.
  std::vector<Xf> mObjToCam, mCamToObj;
  // Face normals of every mesh (object frame), x y z per triangle.
  std::vector<std::vector<float>> mFaceNormals;
  // Closed meshes: consecutive triangles in groups of kClusterSize, each bounded by a sphere
  // (centre, radius) and a cone of normals (unit axis; every face normal within spread of it).
  static constexpr size_t kClusterSize = 8;
  struct Cluster {
    float centre[3], axis[3];
    float spread, radius;
    // True when the camera at eye (object frame) sees every triangle of the group from behind.
    bool FacesAway(const float* eye) const;
  };
  static std::vector<Cluster> MakeClusters(const SimMesh& m, const std::vector<float>& normals);
  std::vector<std::vector<Cluster>> mClusters;  // per mesh; empty for open meshes
  std::vector<ObjShade> mShade;
  // Per-vertex scratch: fixed-point projections in both infrared views (or the colour view)
  // and the inverse depth; iz is 0 behind the clip plane and -1 past the fixed-point range.
  struct ProjVert {
    int32_t x, y, xRight;
    float iz;
  };
  std::vector<ProjVert> mProj;
  // Projects n vertices (x y z each) with the object-to-camera rotation r (row-major) and
  // translation t into the fixed-point vertices of a view (and of the right view, shift =
  // fx * baseline).
  static void ProjectVertices(size_t n, const double* vertices, const double* r, const double* t, double fx,
                              double fy, double cx, double cy, double shift, ProjVert* out);
  RowSurface mRow;
  std::vector<int16_t> mObjectIds;
  View mDepthView, mRightView, mColorView;
};

}  // namespace SIM
