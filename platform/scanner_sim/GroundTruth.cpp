/*
 * Turns depth frames into point clouds. BackProject maps every nonzero depth pixel through the
 * depth camera's pinhole intrinsics. TrueSurface renders each chosen path frame noise-free,
 * without infrared or colour, drops samples beyond maxDepth, back-projects the rest, gives them
 * normals and appends them in world coordinates by the frame's pose.
 */
#include "platform/scanner_sim/GroundTruth.h"

#include "geometry/cloud/PointCloudNormal.h"
#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

std::unique_ptr<RIR::PointCloud> BackProject(const FrameSet& frame, const ScannerRig& rig) {
  std::unique_ptr<RIR::PointCloud> cloud(new RIR::PointCloud(false, false, false));
  const Intrinsics& k = rig.depth;
  for (int v = 0; v < frame.depthHeight; ++v)
    for (int u = 0; u < frame.depthWidth; ++u) {
      const uint16_t d = frame.depth[static_cast<size_t>(v) * frame.depthWidth + u];
      if (d == 0) continue;
      // With depthUnit 0.1, d = 5000 gives z = 500 mm; a pixel 100 columns right of cx with fx =
      // 500 then lies at x = 100 mm.
      const double z = d * rig.depthUnit;
      cloud->InsertPoint(RIR::Vector3((u - k.cx) * z / k.fx, (v - k.cy) * z / k.fy, z));
    }
  return cloud;
}

std::unique_ptr<RIR::PointCloud> TrueSurface(const Scene& scene, const ScannerRig& rig,
                                             const CameraPath& path,
                                             const std::vector<int>& frames,
                                             double maxDepth) {
  ScannerRenderer clean(scene, rig);
  RenderOptions options;
  options.infrared = false;
  options.color = false;
  std::unique_ptr<RIR::PointCloud> surface(new RIR::PointCloud(true, false, false));
  for (int i : frames) {
    // Indices outside the path are skipped without notice.
    if (i < 0 || i >= path.Size()) continue;
    FrameSet f;
    clean.Render(path.At(i), i, f, options);
    if (maxDepth > 0)
      for (uint16_t& d : f.depth)
        if (d * rig.depthUnit > maxDepth) d = 0;
    std::unique_ptr<RIR::PointCloud> part = BackProject(f, rig);
    RIR::PointCloudNormal::Compute(part.get(), nullptr, true, 9, nullptr);
    const RIR::Matrix4x4 pose = ToMatrix4x4(path.At(i));
    surface->AppendPointCloud(part.get(), &pose, nullptr);
  }
  return surface;
}

}  // namespace SIM
