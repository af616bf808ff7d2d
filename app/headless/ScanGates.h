#pragma once

#include <QStringList>

#include "app/headless/SurfaceAccuracy.h"
#include "app/headless/TextureAccuracy.h"

// The bounds a scored scan of a synthetic profile must hold: the main job's verdict and the
// end-to-end tests read them here, so the two never judge a scan differently.
struct ScanGates {
  double areaMeanMm = 0.5;           // mean distance by area over the surface the scan saw, below
  double areaP95Mm = 1.5;            // its 95th percentile, mm, below
  double minCoverage = 0.9;          // share of the true surface the path saw within 1 mm of the
                                     // mesh, and of the object's part it saw, at least
  double maxCorrectionDeg = 0.5;     // rotation the ICP onto the truth needed, degrees, below
  double minTextureAgreement = 0.95; // share of the object's samples in the true cell's colour,
                                     // at least
  double maxGroundObjectColourMm2 = 100.0;  // turntable painted in the object's colours, mm²,
                                            // below
};

// The figures of a scored scan that miss their gate, one line each naming the figure, its
// value and its bound; empty when every gate holds. An unscored mesh (accuracy not valid) or
// an unscored texture is judged on nothing; the object's coverage only where it was measured.
QStringList GateShortfalls(const SurfaceAccuracy& accuracy, const TextureAccuracy& texture,
                           const ScanGates& gates = ScanGates());
