#pragma once

// Texture test scene shared by the texture tests and benchmarks: a simulated-scanner mesh with
// a known surface colour, and depth and colour frames rendered at known poses, each turned into
// what the texture operations take (a cloud with normals in the depth camera's frame, the
// colour image, every point's colour pixel, the depth-camera-to-world pose). Header-only; the
// depth frames are back-projected here, as the texture operations see them.

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

namespace TextureTest {

struct TextureFrame {
  std::unique_ptr<RIR::PointCloud> cloud;  // depth camera frame, with normals
  RIR::ImageInfo image;                    // colour image
  std::vector<int> pixels;                 // colour pixel (x, y) per cloud point
  std::vector<int> mask;                   // ids of the cloud points in the masked region
  SIM::Pose depthToWorld;
  RIR::Matrix4x4 pose;  // depthToWorld as a matrix

  // One colour id per cloud point, image index `image`.
  std::vector<RIR::ImageColorId> ColorIds(int imageIndex) const {
    std::vector<RIR::ImageColorId> ids(pixels.size() / 2);
    for (size_t j = 0; j < ids.size(); ++j)
      ids[j].Set(imageIndex, pixels[2 * j], pixels[2 * j + 1]);
    return ids;
  }
};

struct TextureSceneOptions {
  bool sphere = false;      // bumpy sphere instead of the open height field
  int cells = 60;           // height field: cells per side (2 cells^2 faces)
  double size = 160.0;      // height field: side in mm; sphere: radius is size / 3
  int frameCount = 4;       // 4 to 12
  double elevationDeg = 60;  // camera elevation over the plane z = 0
  double distance = 250.0;
  bool faceColors = false;  // face colours instead of a checker
  // Removes the cloud points of frame holeFrame within holeRadius (mm, world) of holeCentre.
  int holeFrame = -1;
  Eigen::Vector3d holeCentre = Eigen::Vector3d::Zero();
  double holeRadius = 0;
  // Removes the points within unseenRadius of unseenCentre from every frame: no camera sees
  // that region.
  Eigen::Vector3d unseenCentre = Eigen::Vector3d::Zero();
  double unseenRadius = 0;
  // Multiplies the colour image of frame gainFrame by gain (clamped to 255).
  int gainFrame = -1;
  double gain = 1.0;
  // Lists, per frame, the cloud points within maskRadius of maskCentre (TextureFrame::mask).
  Eigen::Vector3d maskCentre = Eigen::Vector3d::Zero();
  double maskRadius = 0;
};

class TextureScene {
 public:
  explicit TextureScene(const TextureSceneOptions& o = TextureSceneOptions()) : mOptions(o) {
    SIM::SimMesh sim;
    if (o.sphere) {
      sim = SIM::MakeBumpySphereMesh(o.size / 3.0, o.size / 40.0, o.cells, 2 * o.cells);
    } else {
      const double size = o.size;
      sim = SIM::MakeHeightFieldMesh(size, size, o.cells, o.cells, [size](double x, double y) {
        return SIM::AsymmetricBumpsHeight(x, y, size);
      });
    }
    SIM::SurfaceTexture tex = SIM::SurfaceTexture::MakeChecker(
        RIR::Color4(220, 60, 40, 255), RIR::Color4(40, 90, 200, 255), 10.0);
    if (o.faceColors) {
      sim.faceColors.resize(sim.triangles.size());
      for (size_t t = 0; t < sim.triangles.size(); ++t)
        sim.faceColors[t] = RIR::Color4(static_cast<unsigned char>(37 * t % 256),
                                        static_cast<unsigned char>(91 * t % 256),
                                        static_cast<unsigned char>(53 * t % 256), 255);
      tex = SIM::SurfaceTexture::MakeFaceColors();
    }
    for (const Eigen::Vector3d& v : sim.vertices) mMesh.InsertVertex(RIR::Vector3(v.x(), v.y(), v.z()));
    for (const auto& t : sim.triangles) mMesh.InsertTriangle(t[0], t[1], t[2]);
    mMesh.UpdateNormal();
    mObject = mScene.AddMesh(std::move(sim), SIM::Pose::Identity(), tex);

    SIM::OrbitParams orbit;
    orbit.distance = o.distance;
    orbit.elevationDeg = o.elevationDeg;
    orbit.degreesPerFrame = 360.0 / o.frameCount;
    orbit.frames = o.frameCount;
    SIM::CameraPath path = SIM::MakeOrbit(orbit);
    SIM::ScannerRenderer renderer(mScene, mRig);
    SIM::RenderOptions ro;
    ro.infrared = false;
    for (int i = 0; i < static_cast<int>(path.Poses().size()); ++i) {
      SIM::FrameSet fs;
      renderer.Render(path.Poses()[i], i, fs, ro);
      mFrames.push_back(MakeFrame(fs, path.Poses()[i], i == o.holeFrame, i == o.gainFrame));
    }
  }

  const RIR::TriMesh& Mesh() const { return mMesh; }
  RIR::TriMesh& Mesh() { return mMesh; }
  const std::vector<TextureFrame>& Frames() const { return mFrames; }
  const SIM::Scene& Scene() const { return mScene; }
  const SIM::ScannerRig& Rig() const { return mRig; }
  int Object() const { return mObject; }

  // The colour-camera pixel (continuous) of a world point in frame i; false behind the camera.
  bool ProjectToColor(int i, const Eigen::Vector3d& world, Eigen::Vector2d& px) const {
    Eigen::Vector3d c = (mFrames[i].depthToWorld * mRig.colorInDepth).inverse() * world;
    if (c.z() <= 0) return false;
    px = Eigen::Vector2d(mRig.color.fx * c.x() / c.z() + mRig.color.cx,
                         mRig.color.fy * c.y() / c.z() + mRig.color.cy);
    return true;
  }
  // True when the colour camera of frame i sees the world point unoccluded.
  bool VisibleInColor(int i, const Eigen::Vector3d& world) const {
    Eigen::Vector3d eye = (mFrames[i].depthToWorld * mRig.colorInDepth).translation();
    SIM::SurfaceHit hit;
    if (!mScene.Intersect(eye, world - eye, 1e-9, hit)) return false;
    return hit.t > 1.0 - 1e-3;
  }

 private:
  TextureFrame MakeFrame(const SIM::FrameSet& fs, const SIM::Pose& depthToWorld, bool hole,
                         bool gain) const {
    TextureFrame f;
    f.depthToWorld = depthToWorld;
    f.pose = SIM::ToMatrix4x4(depthToWorld);
    f.image.width = fs.colorWidth;
    f.image.height = fs.colorHeight;
    f.image.pixels.resize(static_cast<size_t>(fs.colorWidth) * fs.colorHeight);
    const double g = gain ? mOptions.gain : 1.0;
    auto scale = [g](uint8_t c) {
      return static_cast<unsigned char>(std::min(255.0, std::floor(c * g + 0.5)));
    };
    for (size_t p = 0; p < f.image.pixels.size(); ++p)
      f.image.pixels[p] = RIR::Color4(scale(fs.color[3 * p]), scale(fs.color[3 * p + 1]),
                                      scale(fs.color[3 * p + 2]), 255);
    const SIM::Intrinsics& k = mRig.depth;
    const Eigen::Isometry3d depthToColor = mRig.colorInDepth.inverse();
    std::vector<RIR::Vector3> coords;
    for (int v = 0; v < fs.depthHeight; ++v) {
      for (int u = 0; u < fs.depthWidth; ++u) {
        uint16_t d = fs.depth[static_cast<size_t>(v) * fs.depthWidth + u];
        if (d == 0) continue;
        double z = d * mRig.depthUnit;
        Eigen::Vector3d p((u - k.cx) * z / k.fx, (v - k.cy) * z / k.fy, z);
        const Eigen::Vector3d world = depthToWorld * p;
        if (hole && (world - mOptions.holeCentre).norm() < mOptions.holeRadius) continue;
        if ((world - mOptions.unseenCentre).norm() < mOptions.unseenRadius) continue;
        Eigen::Vector3d c = depthToColor * p;
        double px = mRig.color.fx * c.x() / c.z() + mRig.color.cx;
        double py = mRig.color.fy * c.y() / c.z() + mRig.color.cy;
        if (!(px >= 0 && py >= 0 && px < fs.colorWidth && py < fs.colorHeight)) continue;
        if ((world - mOptions.maskCentre).norm() < mOptions.maskRadius)
          f.mask.push_back(static_cast<int>(coords.size()));
        coords.emplace_back(p.x(), p.y(), p.z());
        f.pixels.push_back(static_cast<int>(px));
        f.pixels.push_back(static_cast<int>(py));
      }
    }
    f.cloud = std::make_unique<RIR::PointCloud>(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
    RIR::PointCloudNormal::Compute(f.cloud.get(), nullptr, true, 9, nullptr);
    return f;
  }

  TextureSceneOptions mOptions;
  SIM::Scene mScene;
  SIM::ScannerRig mRig;
  RIR::TriMesh mMesh;
  int mObject = -1;
  std::vector<TextureFrame> mFrames;
};

}  // namespace TextureTest
