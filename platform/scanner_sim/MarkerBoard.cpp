#include "platform/scanner_sim/MarkerBoard.h"

#include <algorithm>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Scene.h"

namespace SIM {

MarkerBoardFrame RenderMarkerBoard(double distance, int count, double radius, uint64_t seed,
                                   const NoiseModel& noise, const ScannerRig& rig) {
  Scene scene;
  scene.AddPlane(Pose::Identity(), 4 * distance, 4 * distance,
                 SurfaceTexture::MakeSolid(RIR::Color4{150, 150, 150, 255}));
  // The disc both cameras see: the half image height at this distance, less a margin.
  const double halfHeight = rig.depth.cy / rig.depth.fy * distance;
  const double halfWidth = std::min(rig.depth.cx, rig.depth.width - rig.depth.cx) / rig.depth.fx * distance -
                           0.5 * rig.baseline;
  const double reach = 0.85 * std::min(halfHeight, halfWidth) - 2 * radius;
  ScatterGroundMarkers(scene, count, radius, 0.0, reach, 0.0, seed);

  // Straight down onto the board; the depth camera's x runs along world x, so the cameras sit
  // at x = -baseline / 2 and +baseline / 2.
  const Eigen::Vector3d eye(-0.5 * rig.baseline, 0, distance);
  const Pose leftToWorld = LookAt(eye, eye - Eigen::Vector3d(0, 0, distance), Eigen::Vector3d::UnitY());
  ScannerRenderer renderer(scene, rig);
  renderer.SetNoise(noise);
  MarkerBoardFrame out;
  renderer.Render(leftToWorld, 0, out.frame, RenderOptions{true, false});
  const Pose worldToLeft = leftToWorld.inverse(Eigen::Isometry);
  for (const Marker& m : scene.Markers()) out.markers.push_back(worldToLeft * m.centre);
  return out;
}

}  // namespace SIM
