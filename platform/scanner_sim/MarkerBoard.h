#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

// A flat grey board facing the scanner square-on at `distance` (mm), with `count` round markers
// of `radius` scattered (seeded, 6 radii apart at least) over a disc that both infrared cameras
// see, centred between them: the scene of marker detection and triangulation checks.
struct MarkerBoardFrame {
  FrameSet frame;  // depth and both infrared images, no colour
  // The true marker centres in the left infrared (depth) camera's frame.
  std::vector<Eigen::Vector3d> markers;
};

MarkerBoardFrame RenderMarkerBoard(double distance, int count, double radius, uint64_t seed,
                                   const NoiseModel& noise = NoiseModel(),
                                   const ScannerRig& rig = ScannerRig());

}  // namespace SIM
