/*
 * Extrapolates rigid scanner poses from their recent history. FitSteadyMotion reduces newest-first
 * poses to one relative transform and its time span; Carry replays a fraction of that span from
 * any pose through ScaledMotion. NewestSteadyPose refits on ever older frames until that
 * prediction meets the next pose, measured by TurnBetween.
 */
#include "geometry/depthseq/SteadyMotion.h"

#include <algorithm>
#include <cmath>

#include "geometry/depthseq/FitGate.h"

namespace RIR {

Matrix4x4 ScaledMotion(const Matrix4x4& transform, double factor) {
  Matrix4x4 out = ScaledRotation(transform, factor);
  const Vector3 t(transform.GetValue(0, 3), transform.GetValue(1, 3), transform.GetValue(2, 3));
  double degrees = 0;
  RigidMotion(transform, &degrees, nullptr);
  Vector3 axis(transform.GetValue(2, 1) - transform.GetValue(1, 2),
               transform.GetValue(0, 2) - transform.GetValue(2, 0),
               transform.GetValue(1, 0) - transform.GetValue(0, 1));
  const double length = axis.Length();
  const double angle = degrees * 0.017453292519943295;
  // The axis vector is the skew part of R, 2 sin(angle) times the unit axis, so it vanishes both
  // at no turn and at a half turn; the negated test also catches a NaN length.
  if (!(length > 1e-12) || angle < 1e-9) {
    for (int r = 0; r < 3; ++r) out.SetValue(r, 3, factor * t[r]);
    return out;
  }
  axis = axis * (1.0 / length);
  // The slide along the axis scales; across it the transform turns about a line through c,
  // where (I - R) c is the translation's part across the axis.
  const Vector3 along = axis * (axis * t);
  const Vector3 across = t - along;
  // Solving (I - R) c = across for c perpendicular to the axis gives half of across plus half of
  // axis x across times cot(angle/2).
  const Vector3 c = (across + axis.CrossProduct(across) * (1.0 / std::tan(angle / 2))) * 0.5;
  // With factor 1 the rotation is R and c - R c equals across, so the translation comes back as
  // along + across = t.
  const Vector3 moved = along * factor + c - out.RotateVector(c);
  for (int r = 0; r < 3; ++r) out.SetValue(r, 3, moved[r]);
  return out;
}

double TurnBetween(const Matrix4x4& a, const Matrix4x4& b) {
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += a.GetValue(i, k) * b.GetValue(i, k);
  // The sum of elementwise products of the two rotation blocks is trace(A^T B); the clamp keeps
  // rounding from pushing acos outside [-1, 1].
  return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 57.29577951308232;
}

Matrix4x4 SteadyMotion::Carry(const Matrix4x4& from, double seconds) const {
  if (!(spanSeconds > 0)) return from;
  // The scaled span is applied on the right, in the scanner's own axes; seconds equal to
  // spanSeconds reproduce the whole span.
  return from * ScaledMotion(span, seconds / spanSeconds);
}

double SteadyMotion::OffDeg(const Matrix4x4& from, const Matrix4x4& to, double seconds) const {
  return TurnBetween(Carry(from, seconds), to);
}

bool FitSteadyMotion(const std::vector<Matrix4x4>& poses, const std::vector<double>& seconds,
                     SteadyMotion* motion) {
  const size_t count = std::min(poses.size(), seconds.size());
  if (count < 2) return false;
  // With five poses the span runs from poses[4] to poses[1]; with exactly two, from poses[1] to
  // poses[0].
  const size_t newest = count > 2 ? 1 : 0, oldest = count - 1;
  const double span = seconds[newest] - seconds[oldest];
  if (!(span > 0)) return false;
  motion->span = poses[oldest].AffineInverse() * poses[newest];
  RigidMotion(motion->span, &motion->spanDeg, nullptr);
  motion->spanSeconds = span;
  motion->rateDegPerSecond = motion->spanDeg / span;
  return true;
}

size_t NewestSteadyPose(const std::vector<Matrix4x4>& poses, const std::vector<double>& seconds,
                        size_t maxPassed, double toleranceDeg) {
  const size_t count = std::min(poses.size(), seconds.size());
  for (size_t i = 0; i <= maxPassed && i + 2 < count; ++i) {
    const std::vector<Matrix4x4> older(poses.begin() + i + 1, poses.begin() + count);
    const std::vector<double> olderSeconds(seconds.begin() + i + 1, seconds.begin() + count);
    SteadyMotion motion;
    if (!FitSteadyMotion(older, olderSeconds, &motion)) continue;
    const double step = seconds[i] - seconds[i + 1];
    if (!(step >= 0)) continue;
    const double off = motion.OffDeg(poses[i + 1], poses[i], step);
    // i + 2 < count leaves at least two older poses to fit. Example: at 13 deg/s and a 0.1 s step
    // half the turn is 0.65 deg, so a toleranceDeg of 1 sets the bound.
    if (off <= std::max(toleranceDeg, 0.5 * motion.rateDegPerSecond * step)) return i;
  }
  return 0;
}

}  // namespace RIR
