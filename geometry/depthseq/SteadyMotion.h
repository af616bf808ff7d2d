#pragma once

#include <vector>

#include "geometry/foundation/Matrix4x4.h"

namespace RIR {

// The motion of a rigid transform carried factor times as far along its screw: the turn about
// the same axis and the slide along it, so that factor 2 is the transform applied twice and
// factor 0.5 its half. A turn of (nearly) none, or of a half turn, whose axis cannot be read,
// scales its translation alone.
Matrix4x4 ScaledMotion(const Matrix4x4& transform, double factor);

// Angle (degrees) between the orientations of two poses; their positions play no part.
double TurnBetween(const Matrix4x4& a, const Matrix4x4& b);

// A hand's steady motion, read off the poses of the frames it took last: a turn at a rate
// about an axis fixed to the scanner, carried on from any pose.
struct SteadyMotion {
  Matrix4x4 span;                // the motion over the frames read, in the scanner's axes
  double spanDeg = 0;            // its turn
  double spanSeconds = 0;        // its stream time
  double rateDegPerSecond = 0;   // spanDeg / spanSeconds

  // The pose from carried on by the motion for the given seconds (world from scanner).
  Matrix4x4 Carry(const Matrix4x4& from, double seconds) const;
  // How far (degrees) the orientation of `to` lies from the one the motion reaches from `from`
  // in the given seconds.
  double OffDeg(const Matrix4x4& from, const Matrix4x4& to, double seconds) const;
};

// The steady motion of posed frames given newest first (world from scanner, stream seconds
// rising towards the newest). The newest step is left out of it when older ones exist, since
// it may hold the start of the jump that lost the track; the rest count as one span, turn over
// time: the rate of each short step alone is mostly the noise of its stamps, which bunch when
// frames queue (a median of six steps' rates read 20 deg/s off a 13 deg/s hand). False, motion
// unchanged, with fewer than two poses or no time between the first and last read.
bool FitSteadyMotion(const std::vector<Matrix4x4>& poses, const std::vector<double>& seconds,
                     SteadyMotion* motion);

// Of posed frames given newest first, the index of the newest one that lies where the steady
// motion of the frames before it carries the one before it: within toleranceDeg, or half the
// turn the motion makes in that time, whichever is more. A loss noticed late follows frames
// that were already part of the jump (an engine that takes frames far apart accepts each step
// of a swing's start): the motion before the loss runs on from the frame before them. At most
// maxPassed newest frames are passed over; 0 when none of those lies so.
size_t NewestSteadyPose(const std::vector<Matrix4x4>& poses, const std::vector<double>& seconds,
                        size_t maxPassed, double toleranceDeg);

}  // namespace RIR
