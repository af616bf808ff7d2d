#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Scene.h"
#include "platform/scanner_sim/SimTypes.h"

namespace headless_detail {

// A frame of the engine's frame cache: its depth image and its pose in the engine's axes.
struct CachedFrame {
  std::vector<uint16_t> depth;
  RIR::Matrix4x4 pose;
};

// Reads "<name>.dph" (width x height samples) and the pose of "<name>.inf" beside it (the
// identity when it has none). False when the depth file is missing or short.
bool ReadCachedFrame(const QString& depthFile, int width, int height, CachedFrame& out);

// The path frame whose noise-free render agrees best with the depth image (same rig): the
// share of pixels valid in either image that are valid in both and within 2 mm. A coarse pass
// over the path, then the neighbours of the best.
int MatchPathFrame(const SIM::Scene& scene, const SIM::ScannerRig& rig, const SIM::CameraPath& path,
                   const std::vector<uint16_t>& depth);

// About a dozen path frames from first to last (forward, wrapping round a closed path of n
// frames); the whole path when the scan went round it (more frames used than it holds).
std::vector<int> FramesBetween(int first, int last, int n, long long framesUsed);

}  // namespace headless_detail
