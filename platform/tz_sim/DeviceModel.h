#pragma once
// What a simulated device renders: its scene, camera path and rig, built from its profile. The
// devices use these, and tests and benchmarks build the same to compare frames.
#include <memory>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Scene.h"
#include "platform/scanner_sim/SimTypes.h"
#include "platform/tz_sim/Profile.h"

namespace tzsim {

// Path frames per second of a path given in seconds: the time pace and the swing.
constexpr double kPathFramesPerSecond = 30.0;

// The profile's scene; null when a mesh file does not load or the profile replays a recording.
std::unique_ptr<SIM::Scene> MakeDeviceScene(const DeviceProfile& profile);
SIM::CameraPath MakeDevicePath(const DeviceProfile& profile);
// Pose of frame index of a stream: after the last pose the camera stays there, or the path
// starts again when the profile loops.
const SIM::Pose& PoseAt(const SIM::CameraPath& path, long long index, bool loop);
// The default rig with its depth intrinsics scaled to the depth size (320 x 200 halves them)
// and its colour intrinsics scaled to the colour width, centred in the colour image.
SIM::ScannerRig MakeDeviceRig(int depthWidth, int depthHeight, int colorWidth, int colorHeight);
SIM::NoiseModel MakeDeviceNoise(const DeviceProfile& profile);

}  // namespace tzsim
