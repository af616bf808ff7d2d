#pragma once

// Helpers shared by the benchmarks that run on simulated-scanner frames.

#include <Eigen/Geometry>
#include <cstdint>
#include <memory>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/SyntheticScan.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/GroundTruth.h"
#include "platform/scanner_sim/Renderer.h"

namespace benchscan {

using RIR::Matrix4x4;
using RIR::Vector3;

// Rigid motions and pose errors as the tests build and measure them.
using RIR::testscan::AxisAngle;
using RIR::testscan::PoseError;

// Depth frame to a cloud in depth-camera coordinates (pinhole back-projection, no normals).
using SIM::BackProject;

inline Eigen::Matrix4d ToEigen(const Matrix4x4& m) {
  Eigen::Matrix4d e;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) e(r, c) = m.GetValue(r, c);
  return e;
}

inline Matrix4x4 FromEigen(const Eigen::Matrix4d& e) {
  Matrix4x4 m;
  m.InitIdentityTransform();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.SetValue(r, c, e(r, c));
  return m;
}

// Depth frame to a cloud in depth-camera coordinates, normals turned toward the camera.
inline std::unique_ptr<RIR::PointCloud> DepthToCloud(const SIM::FrameSet& f,
                                                     const SIM::ScannerRig& rig) {
  std::unique_ptr<RIR::PointCloud> cloud = BackProject(f, rig);
  RIR::PointCloudNormal::Compute(cloud.get(), nullptr, true, 9, nullptr);
  return cloud;
}

// Noisy depth-only frames of the bumpy plate on its turntable (no markers), seen from an
// orbit around it at 260 mm and 50 degrees elevation.
class BumpsOrbit {
 public:
  BumpsOrbit(double degreesPerFrame, int frames)
      : mScene(MakeScene()), mRenderer(mScene, mRig), mPath(MakePath(degreesPerFrame, frames)) {
    SIM::NoiseModel noise;
    noise.enabled = true;
    mRenderer.SetNoise(noise);
  }
  std::unique_ptr<RIR::PointCloud> Cloud(int i) const {
    SIM::FrameSet f;
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = false;
    mRenderer.Render(mPath.At(i), i, f, ro);
    return DepthToCloud(f, mRig);
  }
  Matrix4x4 Pose(int i) const { return SIM::ToMatrix4x4(mPath.At(i)); }

 private:
  static SIM::Scene MakeScene() {
    SIM::SceneOptions opt;
    opt.markers = false;
    return SIM::MakeBumpsOnTurntableScene(opt);
  }
  static SIM::CameraPath MakePath(double degreesPerFrame, int frames) {
    SIM::OrbitParams op;
    op.target = Eigen::Vector3d(0, 0, 15);
    op.distance = 260;
    op.elevationDeg = 50;
    op.degreesPerFrame = degreesPerFrame;
    op.frames = frames;
    return SIM::MakeOrbit(op);
  }
  SIM::Scene mScene;
  SIM::ScannerRig mRig;
  mutable SIM::ScannerRenderer mRenderer;
  SIM::CameraPath mPath;
};

}  // namespace benchscan
