/*
 * Converts poses between Eigen isometries and the geometry library's 4x4 matrix by copying rows
 * 0-2, and builds the default colour-camera placement in the depth frame.
 */
#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

RIR::Matrix4x4 ToMatrix4x4(const Pose& p) {
  RIR::Matrix4x4 m;
  // The identity supplies the bottom row 0 0 0 1; the loop overwrites only rows 0-2.
  m.InitIdentityTransform();
  const Eigen::Matrix4d& a = p.matrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m.SetValue(r, c, a(r, c));
  return m;
}

Pose FromMatrix4x4(const RIR::Matrix4x4& m) {
  Pose p = Pose::Identity();
  if (m.IsEmpty()) return p;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) p.matrix()(r, c) = m.GetValue(r, c);
  return p;
}

Pose ScannerRig::DefaultColorInDepth() {
  // Beside the projector, slightly below the baseline and toed in a little.
  Pose p = Pose::Identity();
  p.translate(Eigen::Vector3d(25.0, 8.0, 0.0));
  p.rotate(Eigen::AngleAxisd(-0.5 * 3.141592653589793 / 180.0, Eigen::Vector3d::UnitY()));
  return p;
}

}  // namespace SIM
