/*
 * Turns a scored scan's figures into the readable lines that name each gate it misses. Each test
 * is written as the negation of the passing comparison, so a figure that is NaN fails its gate and
 * is reported rather than slipping through.
 */
#include "app/headless/ScanGates.h"

namespace {

// Fixed-point text with the given number of decimals, e.g. GateFigure(0.4567, 3) gives "0.457".
QString GateFigure(double value, int decimals) { return QString::number(value, 'f', decimals); }
// A share in 0..1 shown as a percentage with one decimal, e.g. 0.9123 gives "91.2 %".
QString GatePercent(double share) { return GateFigure(100 * share, 1) + " %"; }

}  // namespace

QStringList GateShortfalls(const SurfaceAccuracy& a, const TextureAccuracy& x, const ScanGates& g) {
  QStringList out;
  if (a.valid) {
    if (!(a.byAreaSeen.mean < g.areaMeanMm))
      out << "mean distance by area over the surface the scan saw " + GateFigure(a.byAreaSeen.mean, 3) +
                 " mm, gate below " + GateFigure(g.areaMeanMm, 3) + " mm";
    if (!(a.byAreaSeen.p95 < g.areaP95Mm))
      out << "p95 distance by area over the surface the scan saw " + GateFigure(a.byAreaSeen.p95, 3) +
                 " mm, gate below " + GateFigure(g.areaP95Mm, 3) + " mm";
    if (!(a.coverage >= g.minCoverage))
      out << "coverage within 1 mm " + GatePercent(a.coverage) +
                 " of the true surface the path saw, gate at least " + GatePercent(g.minCoverage);
    // The object's coverage is -1 when it was not measured, so only a measured value is judged,
    // against the same bound as the overall coverage.
    if (a.objectCoverage >= 0 && !(a.objectCoverage >= g.minCoverage))
      out << "object coverage within 1 mm " + GatePercent(a.objectCoverage) +
                 " of the part the path sees, gate at least " + GatePercent(g.minCoverage);
    if (!(a.correctionDeg < g.maxCorrectionDeg))
      out << "ICP correction " + GateFigure(a.correctionDeg, 3) + " deg, gate below " +
                 GateFigure(g.maxCorrectionDeg, 3) + " deg";
  }
  if (x.valid) {
    if (!(x.objectAgreement >= g.minTextureAgreement))
      out << "texture agreement " + GatePercent(x.objectAgreement) +
                 " of the object's samples in the true cell's colour, gate at least " +
                 GatePercent(g.minTextureAgreement);
    if (!(x.groundObjectColourMm2 < g.maxGroundObjectColourMm2))
      out << "ground painted with the object's colours " + GateFigure(x.groundObjectColourMm2, 0) +
                 " mm^2, gate below " + GateFigure(g.maxGroundObjectColourMm2, 0) + " mm^2";
  }
  return out;
}
