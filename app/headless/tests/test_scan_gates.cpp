// The verdict on a scored scan: each figure is judged against its own gate, a missed one is
// named with its value and bound, and figures that were not measured judge nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/headless/ScanGates.h"

namespace {

// Figures of a sound scan, each well inside its default gate.
SurfaceAccuracy GoodSurface() {
  SurfaceAccuracy a;
  a.valid = true;
  a.byAreaSeen.mean = 0.1;
  a.byAreaSeen.p95 = 0.4;
  a.coverage = 0.97;
  a.objectCoverage = 0.96;
  a.correctionDeg = 0.05;
  // The by-vertex and whole-area figures are not gated: a closed mesh lies far from the truth
  // where no view saw the object.
  a.mean = a.p95 = 9;
  a.byArea.mean = a.byArea.p95 = 9;
  return a;
}

TextureAccuracy GoodTexture() {
  TextureAccuracy x;
  x.valid = true;
  x.objectSamples = 20000;
  x.objectAgreement = 0.99;
  x.groundObjectColourMm2 = 12;
  return x;
}

TEST(ScanGates, EachMissedFigureIsNamedAloneWithItsValueAndBound) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(SurfaceAccuracy&, TextureAccuracy&)> set;
    QStringList said;  // empty: every gate holds
  };
  const Case cases[] = {
      {"all within", [](SurfaceAccuracy&, TextureAccuracy&) {}, {}},
      {"area mean at its bound", [](SurfaceAccuracy& a, TextureAccuracy&) { a.byAreaSeen.mean = 0.5; },
       {"mean distance by area over the surface the scan saw 0.500 mm", "below 0.500 mm"}},
      {"area p95", [](SurfaceAccuracy& a, TextureAccuracy&) { a.byAreaSeen.p95 = 2.25; },
       {"p95 distance by area", "2.250 mm", "below 1.500 mm"}},
      {"coverage at its bound holds", [](SurfaceAccuracy& a, TextureAccuracy&) { a.coverage = 0.9; }, {}},
      {"coverage", [](SurfaceAccuracy& a, TextureAccuracy&) { a.coverage = 0.334; },
       {"coverage within 1 mm 33.4 %", "at least 90.0 %"}},
      {"object coverage", [](SurfaceAccuracy& a, TextureAccuracy&) { a.objectCoverage = 0.5; },
       {"object coverage within 1 mm 50.0 %"}},
      {"object coverage not measured", [](SurfaceAccuracy& a, TextureAccuracy&) { a.objectCoverage = -1; },
       {}},
      {"ICP correction", [](SurfaceAccuracy& a, TextureAccuracy&) { a.correctionDeg = 2.5; },
       {"ICP correction 2.500 deg", "below 0.500 deg"}},
      {"texture at chance", [](SurfaceAccuracy&, TextureAccuracy& x) { x.objectAgreement = 0.48; },
       {"texture agreement 48.0 %", "at least 95.0 %"}},
      {"turntable streak", [](SurfaceAccuracy&, TextureAccuracy& x) { x.groundObjectColourMm2 = 1348; },
       {"ground painted with the object's colours 1348 mm^2", "below 100 mm^2"}},
      {"a figure that is no number", [](SurfaceAccuracy& a, TextureAccuracy&) { a.correctionDeg = nan; },
       {"ICP correction"}},
      // Nothing scored is nothing judged: a replay has no truth, an untextured run no texture.
      {"texture not scored", [](SurfaceAccuracy&, TextureAccuracy& x) {
         x.valid = false;
         x.objectAgreement = 0;
         x.groundObjectColourMm2 = 1e6;
       },
       {}},
      {"mesh not scored", [](SurfaceAccuracy& a, TextureAccuracy&) {
         a = SurfaceAccuracy();
         a.coverage = 0;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SurfaceAccuracy a = GoodSurface();
    TextureAccuracy x = GoodTexture();
    c.set(a, x);
    const QStringList shortfalls = GateShortfalls(a, x);
    if (c.said.isEmpty()) {
      EXPECT_TRUE(shortfalls.isEmpty()) << shortfalls.join(" | ").toStdString();
      continue;
    }
    ASSERT_EQ(shortfalls.size(), 1) << shortfalls.join(" | ").toStdString();
    for (const QString& word : c.said)
      EXPECT_TRUE(shortfalls.front().contains(word)) << shortfalls.front().toStdString();
  }
}

// The bounds given are the ones applied, and every figure past its bound is listed.
TEST(ScanGates, GivenBoundsAreAppliedAndEveryMissIsListed) {
  ScanGates strict;
  strict.minCoverage = 0.98;
  strict.minTextureAgreement = 0.995;
  const QStringList shortfalls = GateShortfalls(GoodSurface(), GoodTexture(), strict);
  ASSERT_EQ(shortfalls.size(), 3) << shortfalls.join(" | ").toStdString();
  EXPECT_TRUE(shortfalls[0].startsWith("coverage within 1 mm 97.0 %"));
  EXPECT_TRUE(shortfalls[1].startsWith("object coverage within 1 mm 96.0 %"));
  EXPECT_TRUE(shortfalls[2].contains("at least 99.5 %"));

  SurfaceAccuracy poor = GoodSurface();
  poor.byAreaSeen.mean = 3;
  poor.byAreaSeen.p95 = 12;
  poor.coverage = poor.objectCoverage = 0.3;
  poor.correctionDeg = 4;
  TextureAccuracy chance = GoodTexture();
  chance.objectAgreement = 0.5;
  chance.groundObjectColourMm2 = 700;
  EXPECT_EQ(GateShortfalls(poor, chance).size(), 7);
}

}  // namespace
