#pragma once

#include <deque>

#include "geometry/foundation/Matrix4x4.h"

namespace RIR {

// What a frame's registration looked like: its fit and its motion against the reference.
struct FitSample {
  double overlap = 0;      // share of the frame's samples that landed on the reference
  // Median point-to-plane distance of those samples, in point spacings; negative: unknown.
  double residual = -1;
  double rotationDeg = 0;  // rotation of the frame against the reference
  double translation = 0;  // translation against the reference (cloud units)
  // Stream time between the reference and the frame; negative: unknown (the motion is then
  // judged per frame step).
  double seconds = 0;
  // Angle between the fit and the pose the recent motion predicts; negative: no prediction.
  double offPredictionDeg = -1;
  // Distance (cloud units) between the fit's translation and the predicted one; negative:
  // no prediction.
  double offPredictionDistance = -1;
  // Frame steps between the reference and the frame (1 when the frame follows it; more after
  // frames dropped between them): the unit the motion of frames without times is judged in.
  int steps = 1;
};

// Angle (degrees) and translation length of a rigid transform.
void RigidMotion(const Matrix4x4& transform, double* rotationDeg, double* translation);
// The rotation of a rigid transform turned factor times as far about the same axis (no
// translation).
Matrix4x4 ScaledRotation(const Matrix4x4& transform, double factor);

// Judges each registration ICP settled on against the recently accepted ones, so that a fit
// in a wrong local minimum, or a frame that jumped, is refused before it is fused. Every
// bound is loose on purpose: a paced, noisy scan must never be refused; only a fit clearly
// outside what the recent frames did, or a motion no hand makes, is.
class FitGate {
 public:
  struct Limits {
    int window = 15;      // accepted samples the statistics look at
    int minHistory = 5;   // below this the fit statistics are not judged (motion still is)
    double madScale = 6;  // robust deviations (1.4826 MAD) beyond the median that count
    // A fit must also be this much worse than the median: a tight window of near-equal fits
    // makes its MAD tiny.
    double overlapShare = 0.8;   // overlap below this share of the median
    double residualFactor = 2.5; // residual above this multiple of the median
    double residualFloor = 0.5;  // and above this many point spacings: below, all is noise
    // A view that moves past an edge loses overlap while its fit is as good as ever: a low
    // overlap alone is no reason to refuse a fit that lies where the recent motion predicts
    // (within agreeDeg degrees and agreeDistance cloud units, or agreeShare of its own step,
    // whichever is more) with a residual in the usual range (up to usualResidualFactor times
    // the median, or the floor). A fit that slid to a wrong minimum lies off the prediction.
    double agreeDeg = 0.5;
    double agreeDistance = 2.0;
    double agreeShare = 0.25;
    double usualResidualFactor = 1.5;
    // The predicted motion must itself be the steady one: at most usualMotionFactor times the
    // recent median per second, or per step without times (or a third of the floors). A
    // prediction carried on from a jump (the first frame of a swing) puts ICP where no surface
    // of the frame lies; the part that overlaps (the turntable, the object's top) holds it
    // there, on the prediction, fitting well.
    double usualMotionFactor = 2.0;
    // Motion per second of stream time: never above the caps; above the floors only while it
    // stays within motionFactor times the recent median (plus the floor's slack).
    double rotationFloorDegPerSecond = 90;
    double rotationCapDegPerSecond = 200;
    double translationFloorPerSecond = 400;
    double translationCapPerSecond = 1000;
    double motionFactor = 2.5;
    // Frames closer in time than this are judged as this far apart: stamps taken on arrival
    // bunch when frames queued behind a stall are handed over at once.
    double minSeconds = 0.1;
    // Frames without times (a replayed list, a scan that takes each frame once the one before
    // is placed) are judged per frame step against the recent frames' steps, with these floors
    // in place of the floors per second and no cap (a step has no duration): above the floors
    // only while it stays within motionFactor times the recent median step (plus the floor's
    // slack), and usual up to usualMotionFactor times it (or a third of the floors). Judged
    // once minHistory steps without times are known. Degrees and cloud units per step: the
    // floors per second over the tenth of a second the engine's frames are usually apart.
    double rotationFloorDegPerStep = 9;
    double translationFloorPerStep = 40;
    // A fit this far from the predicted pose, per second of stream time, and beyond the floor,
    // is a jump no hand makes (a hand that stops or starts changes its turn far more gently).
    double predictionFloorDeg = 10;
    double predictionCapDegPerSecond = 120;
    // Refusals among the last refusalWindow judged fits that make tracking lost, even when
    // accepted fits come between them.
    int refusalWindow = 10;
    int refusalsToLose = 4;
    // Longer than this since the last accepted frame, while the recent motion would have
    // turned the scanner further than this, the motion no longer tells where the frame is (a
    // stall, a dropped run of frames): a fit from so far is no fit to trust on a surface that
    // looks alike after a turn, and tracking is lost at once so that resume places the frame.
    // A slow scan that stalls keeps its track.
    double maxGapSeconds = 1.0;
    double maxUnseenTurnDeg = 15;
  };

  // kPrediction: the fit lies far from the pose the recent motion predicts, faster than a hand
  // changes its motion; only a jump is refused, since a hand may stop or start at any time.
  // kGap: too long since the last accepted frame (see maxGapSeconds).
  enum Verdict : int {
    kAccept = 0, kOverlap, kResidual, kRotation, kTranslation, kPrediction, kGap
  };

  FitGate() = default;
  explicit FitGate(const Limits& limits) : mLimits(limits) {}

  Verdict Judge(const FitSample& sample) const;
  // An accepted sample joins the window.
  void Accept(const FitSample& sample);
  // A new sequence starts: nothing of the old one applies.
  void Reset() { mHistory.clear(); }
  int HistorySize() const { return static_cast<int>(mHistory.size()); }
  const Limits& GetLimits() const { return mLimits; }

  static const char* Reason(Verdict verdict);

 private:
  Limits mLimits;
  std::deque<FitSample> mHistory;
};

}  // namespace RIR
