/*
 * Judges whether a new registration fit is plausible against a sliding window of earlier fits.
 * Judge reads only the history that Accept builds, so a sample influences later verdicts only
 * after it is passed to Accept. Judge first checks rotation and translation rates, per second when
 * the sample is timed and per frame step otherwise, against floors widened by the recent median
 * rate. Once enough history exists, it checks overlap and residual against the history's median
 * and MAD spread. RigidMotion and ScaledRotation extract a transform's turn and build a partial
 * rotation, and Reason maps each verdict to text.
 */
#include "geometry/depthseq/FitGate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace RIR {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

// Takes the vector by value because nth_element reorders it. For an even count, the elements
// before mid are no larger than values[mid], so their maximum is the lower middle value. For
// example, {4,1,3,2} gives (3+2)/2 = 2.5. An empty input gives 0.
double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  double m = values[mid];
  if (values.size() % 2 == 0) {
    m = (m + *std::max_element(values.begin(), values.begin() + mid)) / 2;
  }
  return m;
}

// Median and robust deviation (1.4826 MAD) of a window.
void RobustSpread(const std::vector<double>& values, double* median, double* sigma) {
  *median = MedianOf(values);
  // Sigma is 1.4826 times the median absolute deviation from the median. For example, {1,2,3,10}
  // has median 2.5, deviations {1.5,0.5,0.5,7.5} with median 1, and so sigma is 1.4826.
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::fabs(v - *median));
  *sigma = 1.4826 * MedianOf(deviations);
}

}  // namespace

// A rotation's trace equals 1 + 2cos(angle). The clamp keeps rounding error from pushing acos
// outside [-1,1], where it would return NaN. For example, the identity gives trace 3 and 0
// degrees. Either output pointer may be null, and translation is the length of the last column.
void RigidMotion(const Matrix4x4& transform, double* rotationDeg, double* translation) {
  const double trace =
      transform.GetValue(0, 0) + transform.GetValue(1, 1) + transform.GetValue(2, 2);
  const double c = std::max(-1.0, std::min(1.0, (trace - 1) / 2));
  if (rotationDeg) *rotationDeg = std::acos(c) * kRadiansToDegrees;
  if (translation) {
    const double x = transform.GetValue(0, 3), y = transform.GetValue(1, 3),
                 z = transform.GetValue(2, 3);
    *translation = std::sqrt(x * x + y * y + z * z);
  }
}

Matrix4x4 ScaledRotation(const Matrix4x4& transform, double factor) {
  Matrix4x4 out;
  out.InitIdentityTransform();
  double degrees = 0;
  RigidMotion(transform, &degrees, nullptr);
  const double angle = degrees / kRadiansToDegrees;
  // R minus its transpose holds 2 sin(angle) times the rotation axis, so normalising these
  // differences yields the axis.
  double x = transform.GetValue(2, 1) - transform.GetValue(1, 2);
  double y = transform.GetValue(0, 2) - transform.GetValue(2, 0);
  double z = transform.GetValue(1, 0) - transform.GetValue(0, 1);
  const double length = std::sqrt(x * x + y * y + z * z);
  // Near no turn (or a half turn, whose axis this cannot tell) there is nothing to scale.
  if (!(length > 1e-12) || angle < 1e-9) return out;
  x /= length;
  y /= length;
  z /= length;
  // Rodrigues' formula for the scaled angle about that axis. For example, factor 0.5 on a 90
  // degree turn about z gives 45 degrees about z. The translation is dropped, since out began as
  // the identity.
  const double a = angle * factor, c = std::cos(a), s = std::sin(a), t = 1 - c;
  out.SetValue(0, 0, t * x * x + c);
  out.SetValue(0, 1, t * x * y - s * z);
  out.SetValue(0, 2, t * x * z + s * y);
  out.SetValue(1, 0, t * x * y + s * z);
  out.SetValue(1, 1, t * y * y + c);
  out.SetValue(1, 2, t * y * z - s * x);
  out.SetValue(2, 0, t * x * z - s * y);
  out.SetValue(2, 1, t * y * z + s * x);
  out.SetValue(2, 2, t * z * z + c);
  return out;
}

FitGate::Verdict FitGate::Judge(const FitSample& sample) const {
  const Limits& l = mLimits;
  // A negative seconds value marks a sample without stream time. Its rates are then per frame
  // step.
  const bool timed = sample.seconds >= 0;
  // The recent motion in the frame's own unit: per second of stream time, or without times per
  // frame step.
  std::vector<double> rotationRates, translationRates, overlaps, residuals;
  for (const FitSample& s : mHistory) {
    // Only history samples with the same timing mode as this one feed the rate medians. Overlaps
    // and non-negative residuals are gathered from every sample.
    if ((s.seconds >= 0) == timed) {
      // minSeconds and a floor of one step keep tiny or zero intervals from inflating the rates.
      const double t = timed ? std::max(s.seconds, l.minSeconds) : std::max(1, s.steps);
      rotationRates.push_back(s.rotationDeg / t);
      translationRates.push_back(s.translation / t);
    }
    overlaps.push_back(s.overlap);
    if (s.residual >= 0) residuals.push_back(s.residual);
  }
  const double interval =
      timed ? std::max(sample.seconds, l.minSeconds) : std::max(1, sample.steps);
  const double rotationRate = sample.rotationDeg / interval;
  const double translationRate = sample.translation / interval;
  const double recentRotation = MedianOf(rotationRates);
  const double recentTranslation = MedianOf(translationRates);
  const double rotationFloor = timed ? l.rotationFloorDegPerSecond : l.rotationFloorDegPerStep;
  const double translationFloor =
      timed ? l.translationFloorPerSecond : l.translationFloorPerStep;

  // Motion: the caps always hold; the recent motion widens the floor up to them. Without times
  // a step has no cap, and the recent steps must be known first: the first step of a scan may
  // be any size.
  if (timed || static_cast<int>(rotationRates.size()) >= l.minHistory) {
    // Example: a recent median of 20 deg/s over a 3 s gap predicts 60 degrees of unseen turn. That
    // turn is compared with maxUnseenTurnDeg.
    if (timed && !rotationRates.empty() && sample.seconds > l.maxGapSeconds &&
        recentRotation * sample.seconds > l.maxUnseenTurnDeg) {
      return kGap;
    }
    // With no history the recent rate is 0, so the limit falls back to the floor, since floor/3 is
    // smaller.
    double rotationLimit =
        std::max(rotationFloor, l.motionFactor * recentRotation + rotationFloor / 3);
    double translationLimit =
        std::max(translationFloor, l.motionFactor * recentTranslation + translationFloor / 3);
    if (timed) {
      rotationLimit = std::min(l.rotationCapDegPerSecond, rotationLimit);
      translationLimit = std::min(l.translationCapPerSecond, translationLimit);
    }
    // The comparisons are negated so that a NaN rate is rejected rather than accepted.
    if (!(rotationRate <= rotationLimit)) return kRotation;
    if (!(translationRate <= translationLimit)) return kTranslation;
    if (timed && sample.offPredictionDeg > l.predictionFloorDeg &&
        sample.offPredictionDeg / interval > l.predictionCapDegPerSecond) {
      return kPrediction;
    }
  }

  // Until minHistory samples have been accepted, only the motion checks apply.
  if (static_cast<int>(mHistory.size()) < l.minHistory) return kAccept;
  double residualMedian = 0, residualSigma = 0;
  const bool residualsKnown = static_cast<int>(residuals.size()) >= l.minHistory;
  if (residualsKnown) RobustSpread(residuals, &residualMedian, &residualSigma);
  double median = 0, sigma = 0;
  RobustSpread(overlaps, &median, &sigma);
  // Overlap must be low both against the MAD band and as a share of the median. Such a fit is
  // still accepted only when it agrees with the prediction, has a usual residual and shows usual
  // motion.
  if (sample.overlap < median - l.madScale * sigma && sample.overlap < l.overlapShare * median) {
    const bool onPrediction =
        sample.offPredictionDeg >= 0 && sample.offPredictionDistance >= 0 &&
        sample.offPredictionDeg <= std::max(l.agreeDeg, l.agreeShare * sample.rotationDeg) &&
        sample.offPredictionDistance <=
            std::max(l.agreeDistance, l.agreeShare * sample.translation);
    const bool usualResidual =
        residualsKnown && sample.residual >= 0 &&
        sample.residual <= std::max(l.residualFloor, l.usualResidualFactor * residualMedian);
    const bool usualMotion =
        !rotationRates.empty() &&
        rotationRate <= std::max(l.usualMotionFactor * recentRotation, rotationFloor / 3) &&
        translationRate <= std::max(l.usualMotionFactor * recentTranslation, translationFloor / 3);
    if (!onPrediction || !usualResidual || !usualMotion) return kOverlap;
  }
  // Without a residual for this sample, or without enough past residuals, the residual test is
  // skipped.
  if (sample.residual < 0 || !residualsKnown) return kAccept;
  // A residual is rejected only when it exceeds all three bounds.
  if (sample.residual > residualMedian + l.madScale * residualSigma &&
      sample.residual > l.residualFactor * residualMedian && sample.residual > l.residualFloor) {
    return kResidual;
  }
  return kAccept;
}

// The window is at least 1, and the oldest samples are dropped first.
void FitGate::Accept(const FitSample& sample) {
  mHistory.push_back(sample);
  while (static_cast<int>(mHistory.size()) > std::max(1, mLimits.window)) mHistory.pop_front();
}

// Returns static strings. A value outside the enum gives "unknown".
const char* FitGate::Reason(Verdict verdict) {
  switch (verdict) {
    case kAccept:
      return "accepted";
    case kOverlap:
      return "overlap far below the recent frames'";
    case kResidual:
      return "residual far above the recent frames'";
    case kRotation:
      return "rotation faster than a hand turns";
    case kTranslation:
      return "translation faster than a hand moves";
    case kPrediction:
      return "turn far from the one the recent motion predicts";
    case kGap:
      return "too long since the last accepted frame to tell where it is";
  }
  return "unknown";
}

}  // namespace RIR
