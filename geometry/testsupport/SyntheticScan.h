#pragma once
// A small simulated depth scanner for the tests and benchmarks: a bumpy, asymmetric
// height-field object seen by a pinhole camera. Each frame is a cloud in camera coordinates
// with unit normals facing the camera; the camera pose (camera to world) is the ground truth.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
namespace testscan {

struct Bump {
  double x, y, height, radius;
};

// z = slope . (x, y) + sum of Gaussian bumps, defined on |x| <= halfSize, |y| <= halfSize.
struct HeightField {
  double halfSize = 60;
  double slopeX = 0.08, slopeY = -0.05;
  std::vector<Bump> bumps;
  // Periodic ripple amplitude and period (0: none); gives a repetitive surface.
  double rippleAmplitude = 0, ripplePeriod = 10;

  double Eval(double x, double y, double* dx, double* dy) const {
    double z = slopeX * x + slopeY * y;
    double gx = slopeX, gy = slopeY;
    for (const Bump& b : bumps) {
      const double ex = x - b.x, ey = y - b.y;
      const double e = b.height * std::exp(-(ex * ex + ey * ey) / (2 * b.radius * b.radius));
      z += e;
      gx += -e * ex / (b.radius * b.radius);
      gy += -e * ey / (b.radius * b.radius);
    }
    if (rippleAmplitude > 0) {
      const double w = 2 * M_PI / ripplePeriod;
      z += rippleAmplitude * std::cos(w * x) * std::cos(w * y);
      gx += -rippleAmplitude * w * std::sin(w * x) * std::cos(w * y);
      gy += -rippleAmplitude * w * std::cos(w * x) * std::sin(w * y);
    }
    if (dx) *dx = gx;
    if (dy) *dy = gy;
    return z;
  }
  bool Inside(double x, double y) const { return std::fabs(x) <= halfSize && std::fabs(y) <= halfSize; }
};

// An asymmetric object: bumps of different sizes at irregular places.
HeightField BumpyObject();

// Mostly plane: a tilted plane with two low, wide bumps.
HeightField PlaneDominated();

// A flat egg-crate: identical cells of the ripple period, nothing else.
HeightField Repetitive(double period);

struct Camera {
  int width = 640, height = 400;
  double fx = 460, fy = 460;
  double cx() const { return (width - 1) * 0.5; }
  double cy() const { return (height - 1) * 0.5; }
};

// Camera-to-world pose at `eye` looking at `target`, with world +y roughly up in the image.
Matrix4x4 LookAt(const Vector3& eye, const Vector3& target);

// Rotation about an axis by an angle (radians) with a translation.
Matrix4x4 AxisAngle(const Vector3& axis, double angle, const Vector3& t);

// Deterministic standard normal numbers (Box-Muller over a 64-bit LCG).
class Gauss {
 public:
  explicit Gauss(uint64_t seed) : mState(seed * 2862933555777941757ull + 3037000493ull) {}
  double Next() {
    const double u1 = (Uniform() + 1.0) / (kScale + 2.0);
    const double u2 = Uniform() / kScale;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }

 private:
  static constexpr double kScale = 9007199254740992.0;  // 2^53
  double Uniform() {
    mState = mState * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(mState >> 11);
  }
  uint64_t mState;
};

// Renders one frame: every pixel's ray is intersected with the height field (a coarse march
// then bisection); misses leave no point. noiseSigma adds depth noise along the ray.
// Returns a new cloud in camera coordinates with normals; cell (u, v) of the image maps to
// the points in row-major order of the valid pixels.
std::unique_ptr<PointCloud> Render(const HeightField& f, const Camera& cam,
                                   const Matrix4x4& camToWorld, double noiseSigma = 0,
                                   uint64_t seed = 1);

// Pose error of `estimate` against `truth`: rotation angle (degrees) and translation length.
void PoseError(const Matrix4x4& estimate, const Matrix4x4& truth, double& angleDeg,
               double& translation);

}  // namespace testscan
}  // namespace RIR
