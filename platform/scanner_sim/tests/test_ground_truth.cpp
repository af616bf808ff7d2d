#include <gtest/gtest.h>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/GroundTruth.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

using namespace SIM;

namespace {

// Two frames of an orbit round the turntable object: every sample lies on the scene where its
// camera's ray meets it, its normal faces that camera, and a depth limit leaves out exactly
// the deeper samples.
TEST(GroundTruth, SamplesLieOnTheSurfaceFacingTheirCamera) {
  const Scene scene = MakeBumpsOnTurntableScene();
  const ScannerRig rig;
  OrbitParams orbit;
  orbit.frames = 40;
  const CameraPath path = MakeOrbit(orbit);
  const std::vector<int> frames{3, 30};

  ScannerRenderer renderer(scene, rig);
  RenderOptions options;
  options.infrared = options.color = false;
  size_t valid = 0, shallow = 0, firstFrame = 0;
  const double limit = 260.0;
  for (int i : frames) {
    FrameSet f;
    renderer.Render(path.At(i), i, f, options);
    for (uint16_t d : f.depth) {
      valid += d != 0;
      shallow += d != 0 && d * rig.depthUnit <= limit;
    }
    if (i == frames[0]) firstFrame = valid;
  }
  const std::unique_ptr<RIR::PointCloud> surface = TrueSurface(scene, rig, path, frames);
  ASSERT_EQ(static_cast<size_t>(surface->GetPointCount()), valid);
  ASSERT_TRUE(surface->HasNormal());
  // The first frame's samples come first: check them against its camera.
  const Eigen::Vector3d eye = path.At(frames[0]).translation();
  int checked = 0;
  for (int k = 0; k < static_cast<int>(firstFrame); k += 997) {
    const RIR::Vector3 p = surface->GetPointCoord(k), n = surface->GetPointNormal(k);
    const Eigen::Vector3d point(p.x, p.y, p.z), toEye = eye - point;
    SurfaceHit hit;
    ASSERT_TRUE(scene.Intersect(eye, -toEye.normalized(), 1e-6, hit));
    EXPECT_NEAR(hit.t, toEye.norm(), 0.2) << k;
    EXPECT_GT(n.x * toEye.x() + n.y * toEye.y() + n.z * toEye.z(), 0) << k;
    ++checked;
  }
  EXPECT_GT(checked, 20);

  const std::unique_ptr<RIR::PointCloud> near = TrueSurface(scene, rig, path, frames, limit);
  EXPECT_EQ(static_cast<size_t>(near->GetPointCount()), shallow);
  EXPECT_LT(shallow, valid);
  EXPECT_GT(shallow, 0u);
  // Frames outside the path are skipped.
  EXPECT_EQ(TrueSurface(scene, rig, path, {-1, 40})->GetPointCount(), 0);
}

}  // namespace
