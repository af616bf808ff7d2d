// The plausibility checks every registered frame passes: fit statistics against the recent
// accepted frames, and motion against the recent motion: per second of stream time, or per
// frame step for frames without times (a replayed list, a scan in step with its frames).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "geometry/depthseq/FitGate.h"

namespace {

using RIR::FitGate;
using RIR::FitSample;

// A frame of a steady scan: 45 degrees and about 200 mm a second at 30 frames a second, with
// the scatter of a noisy sensor in every figure.
FitSample Steady(std::mt19937& random, double seconds = 1.0 / 30) {
  std::normal_distribution<double> noise(0, 1);
  FitSample s;
  s.overlap = 0.82 + 0.04 * noise(random);
  s.residual = 0.35 + 0.06 * noise(random);
  s.rotationDeg = std::fabs(45 * seconds * (1 + 0.2 * noise(random)));
  s.translation = std::fabs(200 * seconds * (1 + 0.2 * noise(random)));
  s.seconds = seconds * (1 + 0.1 * noise(random));
  return s;
}

// The same frame without its time, steps frames after the reference.
FitSample Untimed(FitSample s, int steps = 1) {
  s.seconds = -1;
  s.steps = steps;
  return s;
}

TEST(FitGate, SteadyNoisyScanIsNeverRefused) {
  // Paces from a slow hand to a fast one, each frame rate the engine may take frames at; with
  // the frames' times and without them.
  for (bool timed : {true, false}) {
    for (double seconds : {1.0 / 30, 0.1, 0.25}) {
      SCOPED_TRACE(std::string(timed ? "timed, " : "untimed, ") + std::to_string(seconds));
      std::mt19937 random(7);
      FitGate gate;
      for (int i = 0; i < 400; ++i) {
        const FitSample s = timed ? Steady(random, seconds) : Untimed(Steady(random, seconds));
        ASSERT_EQ(gate.Judge(s), FitGate::kAccept) << "frame " << i;
        gate.Accept(s);
      }
    }
  }
}

// Each case through both entries: with the frames' times, and without them, the sample then
// lying `steps` frames after its reference (the frames a 30 frames a second stream takes in its
// time). Without times a step's motion is judged against the recent steps alone: a stall, and
// a turn off the prediction within a short time, are no reason to refuse there.
TEST(FitGate, WrongFitsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    FitSample sample;
    FitGate::Verdict timed, untimed;
  };
  const double frame = 1.0 / 30;
  const FitGate::Verdict kAccept = FitGate::kAccept, kOverlap = FitGate::kOverlap;
  const Case cases[] = {
      // A swing: 60 degrees within 0.2 s.
      {"swing", {0.8, 0.35, 12, 40, frame}, FitGate::kRotation, FitGate::kRotation},
      // A jump of the position alone.
      {"jump", {0.8, 0.35, 1.5, 60, frame}, FitGate::kTranslation, FitGate::kTranslation},
      // A fit that slid along the surface to a minimum covering half as much.
      {"lost overlap", {0.35, 0.4, 1.5, 6, frame}, kOverlap, kOverlap},
      // The same overlap where the recent motion predicts the frame, fitting as well as ever:
      // the view moved past an edge.
      {"view past an edge", {0.35, 0.4, 1.5, 6, frame, 0.05, 0.4}, kAccept, kAccept},
      {"past an edge, a step's quarter off", {0.35, 0.4, 2.8, 11, frame, 0.65, 2.5}, kAccept,
       kAccept},
      // On a prediction carried on from a jump, at twice and more the recent pace: ICP was
      // held there by the little of the frame that overlaps (a swing's first frames).
      {"low overlap on a jump's prediction", {0.35, 0.4, 3.5, 11, frame, 0.05, 0.4}, kOverlap,
       kOverlap},
      {"low overlap on a slide's prediction", {0.35, 0.4, 2.8, 14, frame, 0.05, 0.4}, kOverlap,
       kOverlap},
      // Off the prediction by more than that, or fitting worse than usual: a slid fit.
      {"low overlap off the prediction", {0.35, 0.4, 1.5, 6, frame, 1.5, 0.4}, kOverlap,
       kOverlap},
      {"low overlap slid along", {0.35, 0.4, 1.5, 6, frame, 0.05, 5}, kOverlap, kOverlap},
      {"low overlap, poorer fit", {0.35, 0.6, 1.5, 6, frame, 0.05, 0.4}, kOverlap, kOverlap},
      {"low overlap, residual unknown", {0.35, -1, 1.5, 6, frame, 0.05, 0.4}, kOverlap,
       kOverlap},
      // A fit onto the wrong part of the surface: its points float above it.
      {"residual", {0.8, 1.6, 1.5, 6, frame}, FitGate::kResidual, FitGate::kResidual},
      // A hand that stopped: no turn over a quarter second is no reason to refuse.
      {"stopped", {0.8, 0.35, 0, 0, 0.25}, kAccept, kAccept},
      // A stall of two seconds while the scanner turned 45 degrees a second: the fit's small
      // turn may be a look-alike part of the surface as well as a hand that stopped.
      {"stall", {0.8, 0.35, 3, 10, 2.0}, FitGate::kGap, kAccept},
      {"stall with the turn", {0.8, 0.35, 90, 400, 2.0}, FitGate::kGap, kAccept},
      // The same turn as the swing, over 0.3 s of stream time: the recent pace.
      {"slow turn", {0.8, 0.35, 12, 40, 0.3}, kAccept, kAccept},
      // A fit 30 degrees off the predicted pose within 0.2 s, though its own turn is small:
      // the frame jumped and ICP settled elsewhere.
      {"off prediction", {0.8, 0.35, 2, 6, 0.2, 30}, FitGate::kPrediction, kAccept},
      // A hand that stopped after a short stall: 8 degrees off the prediction is within the
      // floor, and 25 degrees off over a second is a gentle change.
      {"stop", {0.8, 0.35, 0, 0, 0.2, 8}, kAccept, kAccept},
      {"stop after stall", {0.8, 0.35, 0, 0, 1.0, 25}, kAccept, kAccept},
  };
  for (const Case& c : cases) {
    for (bool timed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (timed ? ", timed" : ", untimed"));
      std::mt19937 random(3);
      FitGate gate;
      for (int i = 0; i < 30; ++i) gate.Accept(timed ? Steady(random) : Untimed(Steady(random)));
      const int steps = std::max(1, static_cast<int>(std::lround(c.sample.seconds / frame)));
      const FitSample sample = timed ? c.sample : Untimed(c.sample, steps);
      EXPECT_EQ(gate.Judge(sample), timed ? c.timed : c.untimed);
      EXPECT_STRNE(FitGate::Reason(gate.Judge(sample)), "unknown");
    }
  }
}

// The fit statistics need a history; motion is judged from the first frame on, by time.
TEST(FitGate, FitStatisticsWaitForAHistoryAndMotionIsJudgedByStreamTime) {
  FitGate gate;
  const FitSample poorFit{0.2, 3.0, 1, 2, 0.1};
  EXPECT_EQ(gate.Judge(poorFit), FitGate::kAccept);
  // 30 degrees: refused between frames 1/30 s apart, accepted 0.5 s apart.
  EXPECT_EQ(gate.Judge({0.8, 0.3, 30, 2, 0.5}), FitGate::kAccept);
  EXPECT_EQ(gate.Judge({0.8, 0.3, 30, 2, 1.0 / 30}), FitGate::kRotation);
  EXPECT_EQ(gate.Judge({0.8, 0.3, 30, 2, 0.5}), FitGate::kAccept);
  // Stamps that bunch (arrival times) are taken as one frame period apart, not as a jump.
  EXPECT_EQ(gate.Judge({0.8, 0.3, 1, 2, 0.0}), FitGate::kAccept);
  // A stall of a slow scan (or one paced by the engine) loses nothing: the recent motion
  // turned the scanner little in that time.
  FitGate slow;
  for (int i = 0; i < 20; ++i) slow.Accept({0.8, 0.3, 3, 10, 1.0});
  EXPECT_EQ(slow.Judge({0.8, 0.3, 3, 10, 3.0}), FitGate::kAccept);
  EXPECT_EQ(slow.Judge({0.8, 0.3, 3, 10, 6.0}), FitGate::kGap);
  // Frames of unknown time: the fit is judged, and their motion once a few steps without
  // times are known, per frame step.
  EXPECT_EQ(gate.Judge({0.8, 0.3, 30, 500, -1}), FitGate::kAccept);
  FitGate untimed;
  for (int i = 0; i < 4; ++i) untimed.Accept({0.8, 0.3, 3, 12, -1});
  EXPECT_EQ(untimed.Judge({0.8, 0.3, 30, 12, -1}), FitGate::kAccept);
  untimed.Accept({0.8, 0.3, 3, 12, -1});
  EXPECT_EQ(untimed.Judge({0.8, 0.3, 30, 12, -1}), FitGate::kRotation);
  EXPECT_EQ(untimed.Judge({0.8, 0.3, 3, 120, -1}), FitGate::kTranslation);
  // The same turn three steps after the reference (frames dropped between) is judged per step.
  FitSample threeSteps{0.8, 0.3, 30, 120, -1};
  threeSteps.steps = 3;
  EXPECT_EQ(untimed.Judge(threeSteps), FitGate::kAccept);
  threeSteps.rotationDeg = 45;
  EXPECT_EQ(untimed.Judge(threeSteps), FitGate::kRotation);
  // A step of the floor's size after steps far smaller: a hand that starts to move.
  FitGate resting;
  for (int i = 0; i < 10; ++i) resting.Accept({0.8, 0.3, 0.05, 0.2, -1});
  EXPECT_EQ(resting.Judge({0.8, 0.3, 8.5, 38, -1}), FitGate::kAccept);
  EXPECT_EQ(resting.Judge({0.8, 0.3, 10, 10, -1}), FitGate::kRotation);
  EXPECT_EQ(resting.Judge({0.8, 0.3, 5, 45, -1}), FitGate::kTranslation);
  // Residuals far above a window of near-perfect fits, yet a small share of the point
  // spacing, are noise.
  FitGate tight;
  for (int i = 0; i < 20; ++i) tight.Accept({0.9, 0.02 + 0.001 * (i % 3), 1, 2, 0.1});
  EXPECT_EQ(tight.Judge({0.9, 0.05, 1, 2, 0.1}), FitGate::kAccept);
  EXPECT_EQ(tight.Judge({0.9, 0.8, 1, 2, 0.1}), FitGate::kResidual);
  // After a break nothing of the old sequence counts.
  std::mt19937 random(5);
  for (int i = 0; i < 20; ++i) gate.Accept(Steady(random));
  EXPECT_EQ(gate.Judge(poorFit), FitGate::kOverlap);
  gate.Reset();
  EXPECT_EQ(gate.Judge(poorFit), FitGate::kAccept);
}

TEST(FitGate, RigidMotionAndScaledRotationOfATransform) {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  const double a = 30 * 0.017453292519943295;
  m.SetValue(0, 0, std::cos(a));
  m.SetValue(0, 1, -std::sin(a));
  m.SetValue(1, 0, std::sin(a));
  m.SetValue(1, 1, std::cos(a));
  m.SetValue(0, 3, 3);
  m.SetValue(2, 3, 4);
  double degrees = 0, translation = 0;
  RIR::RigidMotion(m, &degrees, &translation);
  EXPECT_NEAR(degrees, 30, 1e-9);
  EXPECT_NEAR(translation, 5, 1e-12);
  // Turned on about the same axis: 2.5 times 30 degrees about z, and no translation.
  const RIR::Matrix4x4 scaled = RIR::ScaledRotation(m, 2.5);
  RIR::RigidMotion(scaled, &degrees, &translation);
  EXPECT_NEAR(degrees, 75, 1e-9);
  EXPECT_NEAR(translation, 0, 1e-12);
  EXPECT_NEAR(scaled.GetValue(1, 0), std::sin(75 * 0.017453292519943295), 1e-12);
  EXPECT_NEAR(scaled.GetValue(2, 2), 1, 1e-12);
}

}  // namespace
