#pragma once
// The true surface behind a simulated scan: what the scanner saw, without noise, in world
// coordinates. Tests and benchmarks score reconstructions against it.
#include <memory>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

namespace SIM {

// The depth image's valid pixels as points in depth-camera coordinates (mm), no normals.
std::unique_ptr<RIR::PointCloud> BackProject(const FrameSet& frame, const ScannerRig& rig);

// Noise-free renders of the given path frames (indices into the path), back-projected, given
// normals turned toward their camera, and moved to world coordinates by their true poses.
// Samples deeper than maxDepth (mm; 0: no limit) are left out, as the scanner's depth range
// leaves them out of the scan.
std::unique_ptr<RIR::PointCloud> TrueSurface(const Scene& scene, const ScannerRig& rig,
                                             const CameraPath& path,
                                             const std::vector<int>& frames,
                                             double maxDepth = 0);

}  // namespace SIM
