#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>

#include "app/headless/HeadlessScan.h"

namespace {

// The unpaced profile: the scanner moves on every depth frame whatever the scan takes, and its
// colour stream runs at six times the depth rate, so each depth frame must be textured with
// the colour frame taken beside it. The exported texture is scored against the scene's true
// checker over the surface the scan saw. (Each depth frame took a colour frame several path
// frames ahead: 38 % agreement, below chance.)
TEST(HeadlessScan, UnpacedScannerTexturesTheTrueChecker) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("TZSIM_CONFIG", "");
  HeadlessOptions options;
  options.profile = ORVANE_TEST_DATA_DIR "/tz_sim/profiles.json";
  options.frames = 20;
  options.name = "unpaced";
  options.out = home.path() + "/scan-output";
  const HeadlessReport report = RunHeadlessScan(options);
  std::fputs(report.summary.toUtf8().constData(), stdout);
  ASSERT_TRUE(report.ok) << report.failure.toStdString();

  const TextureAccuracy& t = report.texture;
  ASSERT_TRUE(t.valid);
  EXPECT_GT(t.objectSamples, 5000);
  EXPECT_GE(t.objectAgreement, ScanGates().minTextureAgreement) << t.objectAgreement;
  EXPECT_LT(t.objectUnpainted, 0.01);
}

}  // namespace
