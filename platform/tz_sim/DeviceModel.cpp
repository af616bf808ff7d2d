/*
 * Turns a device profile into what the renderer needs: a scene picked by the profile's scene text,
 * a camera path picked by its path kind, a rig scaled to the stream sizes, and a noise model
 * seeded from the profile. PoseAt then maps a stream's frame index onto the built path.
 */
#include "platform/tz_sim/DeviceModel.h"

namespace tzsim {

std::unique_ptr<SIM::Scene> MakeDeviceScene(const DeviceProfile& profile) {
  // A replaying device renders nothing, so it gets no scene. Callers see the same null as for a
  // mesh that fails to load.
  if (!profile.replayFolder.empty()) return nullptr;
  SIM::SceneOptions options;
  options.markers = profile.markers;
  if (profile.scene == "shapes") return std::make_unique<SIM::Scene>(SIM::MakeShapesScene(options));
  if (profile.scene == "sphere")
    return std::make_unique<SIM::Scene>(
        SIM::MakeMeshOnTurntableScene(SIM::MakeBumpySphereMesh(60, 4, 224, 224), options));
  // An rfind at position 0 is a prefix test, and substr(5) drops "mesh:", so "mesh:a.obj" loads
  // "a.obj". Any other text, "bumps" included, falls through to the bumps scene.
  if (profile.scene.rfind("mesh:", 0) == 0) {
    SIM::SimMesh mesh;
    if (!SIM::LoadMesh(profile.scene.substr(5), mesh)) return nullptr;
    return std::make_unique<SIM::Scene>(SIM::MakeMeshOnTurntableScene(std::move(mesh), options));
  }
  return std::make_unique<SIM::Scene>(SIM::MakeBumpsOnTurntableScene(options));
}

SIM::CameraPath MakeDevicePath(const DeviceProfile& profile) {
  const PathProfile& p = profile.path;
  SIM::OrbitParams orbit;
  orbit.distance = p.distance;
  orbit.elevationDeg = p.elevationDeg;
  // With the time pace, degrees per second become degrees per path frame: 20 degrees a second at
  // 30 frames a second gives about 0.667 degrees a frame.
  orbit.degreesPerFrame = p.pace == "time" ? p.degreesPerSecond / kPathFramesPerSecond : p.degreesPerFrame;
  orbit.frames = p.frames;
  if (p.kind == "orbit-jump") return SIM::MakeOrbitWithJump(orbit, p.jumpFrame, p.jumpDeg);
  if (p.kind == "swing")
    return SIM::MakeOrbitWithSwing(orbit, p.swingAtSeconds * kPathFramesPerSecond, p.swingDeg,
                                   p.swingSeconds * kPathFramesPerSecond, p.swingHoldSeconds * kPathFramesPerSecond);
  if (p.kind == "hand-held") return SIM::MakeHandHeld(orbit, p.amplitudeMm, p.amplitudeDeg, profile.seed);
  if (p.kind == "ground") return SIM::MakeGroundOnly(Eigen::Vector3d::Zero(), p.distance, p.frames);
  return SIM::MakeOrbit(orbit);
}

const SIM::Pose& PoseAt(const SIM::CameraPath& path, long long index, bool loop) {
  const long long n = path.Size();
  long long i = index < 0 ? 0 : index;
  // A negative index counts as 0. On a 120-pose path, index 125 gives pose 5 when looping; without
  // looping, any index past 119 stays on pose 119.
  i = loop ? i % n : std::min(i, n - 1);
  return path.At(static_cast<int>(i));
}

SIM::ScannerRig MakeDeviceRig(int depthWidth, int depthHeight, int colorWidth, int colorHeight) {
  SIM::ScannerRig rig;
  // Only the width ratio scales both focal lengths, so the height never changes them. The
  // principal point moves to the new image centre.
  const double s = static_cast<double>(depthWidth) / rig.depth.width;
  rig.depth = {depthWidth, depthHeight, rig.depth.fx * s, rig.depth.fy * s, depthWidth / 2.0, depthHeight / 2.0};
  // When either colour size is zero or negative, the colour camera keeps the rig's default
  // intrinsics.
  if (colorWidth > 0 && colorHeight > 0) {
    const double c = static_cast<double>(colorWidth) / rig.color.width;
    rig.color = {colorWidth, colorHeight, rig.color.fx * c, rig.color.fy * c, colorWidth / 2.0, colorHeight / 2.0};
  }
  return rig;
}

SIM::NoiseModel MakeDeviceNoise(const DeviceProfile& profile) {
  SIM::NoiseModel noise;
  noise.enabled = profile.noise;
  noise.seed = profile.seed;
  return noise;
}

}  // namespace tzsim
