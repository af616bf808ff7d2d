#pragma once

// The simulated bumps scene seen from a turntable orbit of 3 degrees a frame (640 x 400 depth),
// rendered once, and each frame's grid cloud as the scan layer's conversion gives it (pixel step
// 2, normals facing the camera). Shared by the SLAM engine's benchmarks.

#include <memory>
#include <vector>

#include "ScanDepthBench.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/utils/QuenbyUtils.h"

namespace benchslam {

struct OrbitFrames {
  SIM::ScannerRig rig;
  QN::CameraParams records;
  std::vector<SIM::FrameSet> frames;
  // The point spacing of the first frame's cloud.
  double spacing = 0;

  // colour: render colour frames too (at colourWidth x colourHeight when given).
  explicit OrbitFrames(int count, bool colour = false, int colourWidth = 0, int colourHeight = 0) {
    if (colourWidth > 0 && colourHeight > 0) {
      rig.color = SIM::Intrinsics{colourWidth, colourHeight, 520.0 * colourWidth / 640,
                                  520.0 * colourWidth / 640, colourWidth / 2.0,
                                  colourHeight / 2.0};
    }
    records = benchdepth::RigRecords(rig);
    SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
    SIM::ScannerRenderer renderer(scene, rig);
    SIM::OrbitParams op;
    op.target = Eigen::Vector3d(0, 0, 30);
    op.degreesPerFrame = 3.0;
    op.frames = count;
    SIM::CameraPath path = SIM::MakeOrbit(op);
    SIM::RenderOptions ro;
    ro.infrared = false;
    ro.color = colour;
    frames.resize(count);
    for (int i = 0; i < count; ++i) renderer.Render(path.At(i), i, frames[i], ro);
    std::unique_ptr<RIR::PointCloud> c(Cloud(0));
    RIR::CalculateGridDensity(c.get(), spacing);
  }

  // A new cloud of frame i, the caller's.
  RIR::PointCloud* Cloud(int i) const {
    return QN::QuenbyUtils::Depth2PointCloud(frames[i].depth.data(), &records.pl, true, false, 0,
                                             0, nullptr, 2, nullptr, true, nullptr, nullptr,
                                             nullptr, nullptr);
  }
};

}  // namespace benchslam
