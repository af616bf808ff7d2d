/*
 * Generates ground-truth camera paths for the simulated scanner and stores them as text. Every
 * generator builds world poses through LookAt; the orbit generators do so via OrbitPose after
 * CheckOrbit has accepted the distance and frame count. MakeHandHeld adds a seeded sine wobble on
 * top of the orbit. FormatPose and WritePoses print each pose as a row-major 4 x 4 matrix, and
 * ReadPoses parses that text back with each index checked against the frame count.
 */
#include "platform/scanner_sim/CameraPath.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/SaveFile.h"
#include "platform/scanner_sim/SimRandom.h"

namespace SIM {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

bool CheckOrbit(const OrbitParams& p, const char* op) {
  // Written as a negated range test so that a NaN distance is refused as well.
  if (!(p.distance >= kMinWorkingDistance && p.distance <= kMaxWorkingDistance)) {
    RIR_LOG(1) << op << ": distance " << p.distance << " outside the working range";
    return false;
  }
  if (p.frames < 0) {
    RIR_LOG(1) << op << ": negative frame count " << p.frames;
    return false;
  }
  return true;
}

Pose OrbitPose(const OrbitParams& p, double angleDeg) {
  double a = angleDeg * kDeg, e = p.elevationDeg * kDeg;
  // Spherical offset: azimuth a around the z axis and elevation e above the target's plane. At a =
  // 0 and e = 0 the eye lies distance along +x from the target.
  Eigen::Vector3d eye = p.target + p.distance * Eigen::Vector3d(std::cos(a) * std::cos(e),
                                                                std::sin(a) * std::cos(e), std::sin(e));
  return LookAt(eye, p.target);
}

}  // namespace

Pose LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target, const Eigen::Vector3d& up) {
  // The camera's z axis points at the target. x = z × up is perpendicular to both, and y = z × x
  // works out to the part of up perpendicular to z, negated, so the image's -y follows up.
  Eigen::Vector3d z = (target - eye).normalized();
  Eigen::Vector3d x = z.cross(up);
  // When the view direction is parallel to up the cross product vanishes, so UnitY is taken as the
  // reference instead.
  if (x.norm() < 1e-9) x = z.cross(Eigen::Vector3d::UnitY());  // looking along up
  x.normalize();
  // z and x are unit length and orthogonal, so y needs no normalising.
  Eigen::Vector3d y = z.cross(x);
  Pose p = Pose::Identity();
  p.linear().col(0) = x;
  p.linear().col(1) = y;
  p.linear().col(2) = z;
  p.translation() = eye;
  return p;
}

CameraPath MakeOrbit(const OrbitParams& p) {
  CameraPath path;
  if (!CheckOrbit(p, "MakeOrbit")) return path;
  // Frame i sits at startDeg + i * degreesPerFrame; with the defaults, frame 10 is at 30 degrees.
  for (int i = 0; i < p.frames; ++i) path.Add(OrbitPose(p, p.startDeg + i * p.degreesPerFrame));
  return path;
}

CameraPath MakeOrbitWithJump(const OrbitParams& p, int jumpFrame, double jumpDeg) {
  CameraPath path;
  if (!CheckOrbit(p, "MakeOrbitWithJump")) return path;
  for (int i = 0; i < p.frames; ++i)
    path.Add(OrbitPose(p, p.startDeg + i * p.degreesPerFrame + (i >= jumpFrame ? jumpDeg : 0.0)));
  return path;
}

CameraPath MakeOrbitWithSwing(const OrbitParams& p, double swingFrame, double swingDeg, double swingFrames,
                              double holdFrames) {
  CameraPath path;
  if (!CheckOrbit(p, "MakeOrbitWithSwing")) return path;
  // Share of the swing done u frames into a ramp: half a cosine, no sudden start or stop.
  auto ramp = [swingFrames](double u) {
    if (u >= swingFrames) return 1.0;
    return 0.5 - 0.5 * std::cos(3.141592653589793 * u / swingFrames);
  };
  for (int i = 0; i < p.frames; ++i) {
    // u counts frames since the swing began; it is negative before it, which leaves share at 0.
    const double u = i - swingFrame;
    double share = 0;
    // Example with swingFrame 10, swingFrames 4 and holdFrames 6: frames 10-13 ramp out, frames
    // 14-20 hold the full share, frames 21-23 ramp back, and from frame 24 on the share is 0
    // again.
    if (u >= swingFrames + holdFrames) share = 1.0 - ramp(u - swingFrames - holdFrames);
    else if (u >= 0) share = ramp(u);
    path.Add(OrbitPose(p, p.startDeg + i * p.degreesPerFrame + share * swingDeg));
  }
  return path;
}

CameraPath MakeGroundOnly(const Eigen::Vector3d& groundPoint, double distance, int frames,
                          const Eigen::Vector3d& driftPerFrame, const Eigen::Vector3d& up) {
  CameraPath path;
  for (int i = 0; i < frames; ++i) {
    // The ground point drifts linearly, and the eye stays distance straight above it along +z.
    Eigen::Vector3d g = groundPoint + i * driftPerFrame;
    path.Add(LookAt(g + Eigen::Vector3d(0, 0, distance), g, up));
  }
  return path;
}

CameraPath MakeHandHeld(const OrbitParams& p, double amplitudeMm, double amplitudeDeg, uint64_t seed) {
  CameraPath path;
  if (!CheckOrbit(p, "MakeHandHeld")) return path;
  // Three sines per degree of freedom with seeded phases and periods of 15 to 60 frames.
  SeqRandom rnd(seed);
  // All 36 random draws happen before the frame loop, so the frame count does not change the
  // wobble of any earlier frame.
  double freq[6][3], phase[6][3];
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 3; ++j) {
      freq[k][j] = 2 * 3.141592653589793 / rnd.Uniform(15.0, 60.0);
      phase[k][j] = rnd.Uniform(0, 2 * 3.141592653589793);
    }
  auto wobble = [&](int k, int i) {
    double s = 0;
    for (int j = 0; j < 3; ++j) s += std::sin(freq[k][j] * i + phase[k][j]);
    // The mean of three sines lies in [-1, 1], so the shift on each axis stays within amplitudeMm.
    return s / 3.0;
  };
  for (int i = 0; i < p.frames; ++i) {
    Pose base = OrbitPose(p, p.startDeg + i * p.degreesPerFrame);
    Eigen::Vector3d dt(wobble(0, i), wobble(1, i), wobble(2, i));
    Eigen::Vector3d dr(wobble(3, i), wobble(4, i), wobble(5, i));
    Pose q = base;
    q.translation() += amplitudeMm * dt;
    // The rotation axis is dr's direction and the angle scales with dr's length, so it can reach
    // about 1.73 times amplitudeDeg. Right-multiplying applies the rotation in the camera's own
    // frame.
    double ang = amplitudeDeg * kDeg * dr.norm();
    // The norm check avoids normalising a zero vector.
    if (dr.norm() > 0) q.linear() = q.linear() * Eigen::AngleAxisd(ang, dr.normalized()).toRotationMatrix();
    path.Add(q);
  }
  return path;
}

std::string FormatPose(int index, const Pose& p) {
  std::ostringstream s;
  s << index;
  char buf[40];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // %.17g prints enough digits for a double to read back unchanged.
      std::snprintf(buf, sizeof(buf), " %.17g", p.matrix()(r, c));
      s << buf;
    }
  return s.str();
}

bool WritePoses(const std::string& path, const CameraPath& poses) {
  std::string text;
  // Indices are written 0, 1, 2, ... in path order.
  for (int i = 0; i < poses.Size(); ++i) text += FormatPose(i, poses.At(i)) + '\n';
  if (!RIR::SaveFileContent(path, text.data(), text.size())) {
    RIR_LOG(1) << "WritePoses: cannot write " << path;
    return false;
  }
  return true;
}

bool ReadPoses(const std::string& path, std::vector<Pose>& poses, std::vector<bool>& found, int frameCount) {
  poses.clear();
  found.clear();
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    long index;
    double m[16];
    // A line whose first token is not an integer is skipped without an error.
    if (!(s >> index)) continue;
    bool ok = true;
    // Once ok is false, && skips the remaining reads.
    for (double& v : m) ok = ok && static_cast<bool>(s >> v) && std::isfinite(v);
    if (!ok) {
      RIR_LOG(1) << "ReadPoses: bad line " << lineNo << " in " << path;
      return false;
    }
    // The list grows only to the frames there are: a stray line must not allocate for a huge
    // frame number.
    if (index < 0 || index >= frameCount) {
      RIR_LOG(1) << "ReadPoses: line " << lineNo << " in " << path << " is for frame " << index << ", but there are "
                 << frameCount << " frames";
      return false;
    }
    // Grows both lists to cover the index. Frames without a line keep the identity pose and found
    // false; a later line for the same index overwrites the earlier one.
    if (static_cast<size_t>(index) >= poses.size()) {
      poses.resize(index + 1, Pose::Identity());
      found.resize(index + 1, false);
    }
    Pose p = Pose::Identity();
    // Only the top three rows are taken, so the bottom row stays 0 0 0 1 whatever the file holds.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) p.matrix()(r, c) = m[r * 4 + c];
    poses[index] = p;
    found[index] = true;
  }
  return true;
}

}  // namespace SIM
