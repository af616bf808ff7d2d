#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

// Ground-truth poses (depth camera to world) by frame index.
class CameraPath {
 public:
  CameraPath() = default;
  explicit CameraPath(std::vector<Pose> poses) : mPoses(std::move(poses)) {}
  int Size() const { return static_cast<int>(mPoses.size()); }
  bool Empty() const { return mPoses.empty(); }
  const Pose& At(int index) const { return mPoses[index]; }
  void Add(const Pose& p) { mPoses.push_back(p); }
  void Append(const CameraPath& other) { mPoses.insert(mPoses.end(), other.mPoses.begin(), other.mPoses.end()); }
  const std::vector<Pose>& Poses() const { return mPoses; }

 private:
  std::vector<Pose> mPoses;
};

// Camera at eye looking at target; the image's up (-y) as close to `up` as possible.
Pose LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
            const Eigen::Vector3d& up = Eigen::Vector3d::UnitZ());

// The scanner's working distances.
constexpr double kMinWorkingDistance = 150.0;
constexpr double kMaxWorkingDistance = 400.0;
constexpr double kDefaultWorkingDistance = 250.0;

struct OrbitParams {
  Eigen::Vector3d target = Eigen::Vector3d::Zero();
  double distance = kDefaultWorkingDistance;  // camera to target, 150..400 mm
  double elevationDeg = 35.0;                 // above the plane z = target.z
  double degreesPerFrame = 3.0;
  double startDeg = 0.0;
  int frames = 120;
};

// Orbit around the z axis through the target. Distances outside the working range and
// negative frame counts give an empty path (after a log line).
CameraPath MakeOrbit(const OrbitParams& p);
// The same orbit with one sudden jump of jumpDeg along the orbit from frame jumpFrame on: the
// tracking-loss case.
CameraPath MakeOrbitWithJump(const OrbitParams& p, int jumpFrame, double jumpDeg);
// The orbit with a swing: from frame swingFrame the camera swings swingDeg along the orbit,
// arriving swingFrames later (smooth start and stop), stays that far ahead for holdFrames and
// swings back as fast. The frame counts may be fractional (seconds times a frame rate).
CameraPath MakeOrbitWithSwing(const OrbitParams& p, double swingFrame, double swingDeg, double swingFrames,
                              double holdFrames);
// Looks straight down at groundPoint from `distance` above it, moving by driftPerFrame each
// frame: with groundPoint away from the object, the frames see only the ground plane.
// The image's up (-y) points along `up` (in the ground plane).
CameraPath MakeGroundOnly(const Eigen::Vector3d& groundPoint, double distance, int frames,
                          const Eigen::Vector3d& driftPerFrame = Eigen::Vector3d(2, 0, 0),
                          const Eigen::Vector3d& up = Eigen::Vector3d::UnitX());
// The orbit held by a hand: smooth seeded wobble of the position (amplitudeMm) and the
// viewing direction (amplitudeDeg) on top of the orbit.
CameraPath MakeHandHeld(const OrbitParams& p, double amplitudeMm, double amplitudeDeg, uint64_t seed);

// Text form: one line per frame, "index m00 m01 ... m33" (row-major 4 x 4, depth camera to
// world, millimetres).
std::string FormatPose(int index, const Pose& p);
// Saves the text form whole or not at all (a failed save keeps the old file).
bool WritePoses(const std::string& path, const CameraPath& path_);
// Reads the text form of a sequence of frameCount frames; poses[i] with found[i] false where a
// frame index has no line. False (after a log line) for a malformed line, a non-finite value
// or an index outside 0 .. frameCount - 1.
bool ReadPoses(const std::string& path, std::vector<Pose>& poses, std::vector<bool>& found, int frameCount);

}  // namespace SIM
