#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/foundation/Matrix4x4.h"

// The simulated scanner: scenes, a virtual depth / infrared / colour camera, camera paths with
// ground-truth poses, the scanner's calibration files and a replay source for recorded frames.
// Lengths are millimetres. Camera frames: x right, y down, z forward.
namespace SIM {

using Pose = Eigen::Isometry3d;

RIR::Matrix4x4 ToMatrix4x4(const Pose& p);
// Reads rows 0-2 of a rigid transform; an empty matrix gives the identity.
Pose FromMatrix4x4(const RIR::Matrix4x4& m);

// Pinhole intrinsics. Pixel (u, v) of a depth or infrared image samples the ray through the
// image point (u, v) itself, the convention of the depth-to-cloud conversion
// x = (u - cx) z / fx. Pixel (u, v) of a colour image covers [u, u + 1) x [v, v + 1), the
// convention of the texture lookup px = int(x). The depth-to-cloud conversion truncates the
// depth intrinsics to whole numbers, so the default rig keeps them whole.
struct Intrinsics {
  int width = 0;
  int height = 0;
  double fx = 0, fy = 0, cx = 0, cy = 0;
  bool IsValid() const { return width > 0 && height > 0 && fx > 0 && fy > 0; }
};

// The scanner's cameras. The depth camera is the left infrared camera; the right infrared
// camera sits at (baseline, 0, 0) of the depth frame with the same intrinsics and axes (a
// rectified pair: a point at depth z appears fx * baseline / z pixels further left in the
// right image). The infrared projector sits midway between them.
struct ScannerRig {
  Intrinsics depth{640, 400, 480, 480, 320, 200};
  double baseline = 50.0;
  Intrinsics color{640, 480, 520, 520, 320, 240};
  // Colour camera in the depth frame (colour-to-depth transform).
  Pose colorInDepth = DefaultColorInDepth();
  // Depth values outside [nearZ, farZ] are no return (0).
  double nearZ = 80.0;
  double farZ = 800.0;
  // Length of one depth unit: 0.1 mm.
  double depthUnit = 0.1;

  static Pose DefaultColorInDepth();
  Pose RightInDepth() const { return Pose(Eigen::Translation3d(baseline, 0, 0)); }
};

// Deterministic depth noise: the same seed and frame index give the same frame.
struct NoiseModel {
  bool enabled = false;
  uint64_t seed = 1;
  // Standard deviation of z: sigmaBase + sigmaQuad * z^2 (mm).
  double sigmaBase = 0.02;
  double sigmaQuad = 1.5e-6;
  // Grazing angles: no dropout while the cosine between viewing ray and normal is above
  // grazeCosStart, certain dropout below grazeCosEnd, linear in between.
  double grazeCosStart = 0.42;  // about 65 degrees
  double grazeCosEnd = 0.17;    // about 80 degrees
  // Depth edges: a pixel whose 4-neighbour differs by more than edgeJump (or has no return)
  // drops out with probability edgeDropProbability.
  double edgeJump = 8.0;
  double edgeDropProbability = 0.7;
};

// One frame set as the scanner delivers it.
struct FrameSet {
  int index = 0;
  int32_t timestamp = 0;  // milliseconds
  int depthWidth = 0;
  int depthHeight = 0;
  std::vector<uint16_t> depth;    // depth units, 0 = no return, row-major
  std::vector<uint8_t> irLeft;    // 8-bit, depth size; empty when not available
  std::vector<uint8_t> irRight;
  int colorWidth = 0;
  int colorHeight = 0;
  std::vector<uint8_t> color;     // RGB888 rows; empty when not available
  RIR::Matrix4x4 pose;            // depth camera to world; empty when unknown
};

}  // namespace SIM
