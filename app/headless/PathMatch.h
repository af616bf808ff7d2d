#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <cstdint>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "platform/scanner_sim/SimTypes.h"

namespace headless {

// A frame of the engine's frame cache: its depth image and its pose in the engine's axes.
struct CachedFrame {
  std::vector<uint16_t> depth;
  RIR::Matrix4x4 pose;
};

// Reads "<name>.dph" (width x height samples) and the pose of "<name>.inf" beside it (the
// identity when it has none). False when the depth file is missing or short.
bool ReadCachedFrame(const QString& depthFile, int width, int height, CachedFrame& out);

// Finds which frames of a simulated scanner's path the engine kept, by their depth images:
// the path frame whose noise-free render agrees best with a depth image of the rig's size (the
// share of pixels valid in either image that are valid in both and within 2 mm). Renders at
// half size, compared with every other pixel of every other row. Neighbouring frames of a
// densely sampled path agree almost alike at that tolerance, so the best few are then told
// apart at full size by their mean depth difference.
class PathMatcher {
 public:
  PathMatcher(const SIM::Scene& scene, const SIM::ScannerRig& rig, const SIM::CameraPath& path);
  // A coarse pass over the whole path, then the neighbours of the best.
  int match(const std::vector<uint16_t>& depth);
  // Among the `count` frames from `from` on (wrapping round the path).
  int matchAfter(const std::vector<uint16_t>& depth, int from, int count);
  // The neighbour of `frame` (within a few path frames) whose render differs least.
  int refine(int frame, const std::vector<uint16_t>& depth);

 private:
  double agreement(int frame, const std::vector<uint16_t>& depth);
  // Mean depth difference (mm) over the pixels valid in both images within a few mm; a large
  // value when they share few pixels.
  double meanDifference(int frame, const std::vector<uint16_t>& depth);

  const SIM::Scene& scene_;
  SIM::ScannerRig rig_, half_;
  const SIM::CameraPath& path_;
  SIM::ScannerRenderer renderer_, fullRenderer_;
};

// About a dozen path frames from first to last (forward, wrapping round a closed path of n
// frames); the whole path when the scan went round it (the scanner passed more path frames
// while scanning than the path holds).
std::vector<int> FramesBetween(int first, int last, int n, long long pathFramesPassed);

// The true surface a scan of a synthetic profile saw, and where the engine's axes lie in the
// world: the path frames of the engine's first and last kept frames (from the project's frame
// cache), the noise-free surface of the path between them (to the scanner's depth range), and
// the placement that carries the engine's axes onto the world (the first kept frame's true
// pose after its engine pose).
struct ScanTruth {
  int firstFrame = -1, lastFrame = -1;
  std::unique_ptr<RIR::PointCloud> surface;
  RIR::Matrix4x4 placement;
  // Uniform samples of the object's whole true surface (the scene's meshes, not the ground
  // they stand on) with normals, and which of them the path frames above see; empty when
  // the scene has no mesh.
  std::unique_ptr<RIR::PointCloud> object;
  std::vector<char> objectSeen;
};
// False when the profile has no scene, the cache no frame or the frames do not read.
// shownFrame, when given, tells the path frame a cached depth image was rendered at (the
// scanner's own record; -1: unknown); a frame it does not know is matched by its image.
bool FindScanTruth(const SIM::Scene& scene, const SIM::CameraPath& path, const SIM::ScannerRig& rig,
                   const QString& projectFolder, long long pathFramesPassed, double maxDepth,
                   ScanTruth& out,
                   const std::function<long long(const std::vector<uint16_t>&)>& shownFrame = {});

// Uniform samples (about `count`, by area) of the scene's mesh objects in world coordinates,
// with normals; seen[i] tells whether one of the path frames sees sample i: in its view and
// depth range (maxDepth, 0: none), not hidden, and not so oblique that the scanner starts to
// lose its returns there.
std::unique_ptr<RIR::PointCloud> ObjectSurface(const SIM::Scene& scene, const SIM::ScannerRig& rig,
                                               const SIM::CameraPath& path, const std::vector<int>& frames,
                                               double maxDepth, int count, std::vector<char>& seen);

// The cached depth files of a project folder, in the engine's order (fragment, then frame).
QStringList CachedDepthFiles(const QString& projectFolder);

}  // namespace headless
