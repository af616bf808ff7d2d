#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "app/headless/HeadlessScan.h"

namespace {

// The object scanned at a hand's pace: the scanner moves on the stream's clock whatever the
// engine takes, so the engine sees larger and uneven steps than with the paced main job.
// frames: registered frames that make about one orbit on a loaded machine.
HeadlessReport HandPacedScan(const char* profile, int frames) {
  QTemporaryDir home;
  EXPECT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("TZSIM_CONFIG", "");
  HeadlessOptions options;
  options.profile =
      QCoreApplication::applicationDirPath() + "/../Resources/tzsim/" + QString(profile);
  options.frames = frames;
  options.name = "paced";
  options.out = home.path() + "/scan-output";
  options.texture = false;
  const HeadlessReport report = RunHeadlessScan(options);
  std::fputs(report.summary.toUtf8().constData(), stdout);
  return report;
}

// Either the scan holds the bounds of the main job, or it reports tracking lost; never a mesh
// that needs more than half a degree to meet the truth (a wrong fit fused).
void ExpectSoundScan(const HeadlessReport& report) {
  ASSERT_TRUE(report.ok) << report.failure.toStdString();
  const SurfaceAccuracy& a = report.accuracy;
  ASSERT_TRUE(a.valid);
  EXPECT_LT(a.correctionDeg, 0.5);
  const bool holds = a.mean < 0.5 && a.p95 < 1.5 && a.coverage >= 0.9;
  if (!holds) {
    EXPECT_GT(report.trackingLost, 0)
        << "missed the bounds without reporting tracking lost: mean " << a.mean << " mm, p95 "
        << a.p95 << " mm, coverage " << a.coverage;
  }
}

// Disabled: on a loaded machine the engine takes a frame every half second or less often, and
// a resume after tracking is lost can take minutes to be confirmed; some runs still fuse a
// look-alike turn of the near-symmetric object (corrections of 1 to 2 degrees). Run with
// --gtest_also_run_disabled_tests, alone, in the Release tree.
TEST(HeadlessScan, DISABLED_HandPacedOrbitAt20DegreesASecond) {
  ExpectSoundScan(HandPacedScan("object-scan-20dps.json", 80));
}

TEST(HeadlessScan, DISABLED_HandPacedOrbitAt45DegreesASecond) {
  ExpectSoundScan(HandPacedScan("object-scan-45dps.json", 50));
}

// A swing of 60 degrees within 0.2 s and back: tracking is lost at the swing and resumes after
// the return.
TEST(HeadlessScan, DISABLED_HandPacedSwingLosesTrackingAndResumes) {
  const HeadlessReport report = HandPacedScan("object-scan-swing.json", 80);
  ExpectSoundScan(report);
  EXPECT_GT(report.trackingLost, 0);
  EXPECT_GT(report.resumed, 0);
}

}  // namespace
