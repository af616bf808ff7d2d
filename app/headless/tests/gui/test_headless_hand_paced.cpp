#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/headless/HeadlessScan.h"
#include "app/headless/ScanGates.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/Profile.h"

namespace {

// The object scanned at a hand's pace: the scanner moves on the stream's clock whatever the
// engine takes, so the engine sees larger and uneven steps than with the paced main job.
// The scan ends after pathFrames of the scanner's path (one orbit), however many frames the
// engine took meanwhile: a slow machine registers fewer of them, never a different path.
QString ProfilePath(const char* profile) {
  return QCoreApplication::applicationDirPath() + "/../Resources/tzsim/" + QString(profile);
}

HeadlessReport HandPacedScan(const char* profile, int pathFrames, bool texture = false) {
  QTemporaryDir home;
  EXPECT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("TZSIM_CONFIG", "");
  HeadlessOptions options;
  options.profile = ProfilePath(profile);
  options.frames = 100000;
  options.pathFrames = pathFrames;
  options.name = "paced";
  options.out = home.path() + "/scan-output";
  options.texture = texture;
  const HeadlessReport report = RunHeadlessScan(options);
  std::fputs(report.summary.toUtf8().constData(), stdout);
  return report;
}

// Either the scan holds the bounds of the main job, or it reports tracking lost; never a mesh
// that needs more than half a degree to meet the truth (a wrong fit fused).
void ExpectSoundScan(const HeadlessReport& report) {
  ASSERT_TRUE(report.ok) << report.failure.toStdString();
  const SurfaceAccuracy& a = report.accuracy;
  const ScanGates gates;
  ASSERT_TRUE(a.valid);
  EXPECT_LT(a.correctionDeg, gates.maxCorrectionDeg);
  const bool holds = a.mean < gates.areaMeanMm && a.p95 < gates.areaP95Mm && a.coverage >= gates.minCoverage;
  if (!holds) {
    EXPECT_GT(report.trackingLost, 0)
        << "missed the bounds without reporting tracking lost: mean " << a.mean << " mm, p95 "
        << a.p95 << " mm, coverage " << a.coverage;
  }
}

// Textured too: each colour image is projected with the pose of the depth frame it was paired
// with, so the checker shows where the two were taken at different times (a colour stream
// 1.2 s ahead of the depth frames left chance agreement).
void ExpectTrueChecker(const HeadlessReport& report) {
  const TextureAccuracy& t = report.texture;
  const ScanGates gates;
  ASSERT_TRUE(t.valid);
  EXPECT_GT(t.objectSamples, 5000);
  EXPECT_GE(t.objectAgreement, gates.minTextureAgreement) << t.objectAgreement;
  EXPECT_LT(t.groundObjectColourMm2, gates.maxGroundObjectColourMm2) << t.groundObjectColourMm2;
}

// Three quarters of an orbit (path frames come 30 a second): the scan's first and last frames
// do not meet, so the mesh's placement is that of the tracked frames, not of a closed loop's
// spread drift.
TEST(HeadlessScan, HandPacedOrbitAt20DegreesASecond) {
  const HeadlessReport report = HandPacedScan("object-scan-20dps.json", 405, true);
  ExpectSoundScan(report);
  ExpectTrueChecker(report);
}

TEST(HeadlessScan, HandPacedOrbitAt45DegreesASecond) {
  const HeadlessReport report = HandPacedScan("object-scan-45dps.json", 180, true);
  ExpectSoundScan(report);
  ExpectTrueChecker(report);
}

// A swing of 60 degrees within 0.2 s, 6 s into the orbit, held 1 s and back as fast: tracking
// is lost at the swing and resumes within 2 s of the scanner's return to the part it scanned,
// and the mesh holds the main job's bounds (a resume found only half an orbit later left 36 %
// of the object, half of it more than 1 mm off).
TEST(HeadlessScan, HandPacedSwingLosesTrackingAndResumes) {
  tzsim::Configuration profile;
  std::string error;
  ASSERT_TRUE(tzsim::LoadConfiguration(ProfilePath("object-scan-swing.json").toStdString(),
                                       profile, error))
      << error;
  ASSERT_EQ(profile.devices.size(), 1u);
  const tzsim::PathProfile& path = profile.devices[0].path;
  const int orbit = path.frames;
  const HeadlessReport report = HandPacedScan("object-scan-swing.json", orbit);
  ASSERT_TRUE(report.ok) << report.failure.toStdString();
  ASSERT_TRUE(report.accuracy.valid);
  const QStringList shortfalls = GateShortfalls(report.accuracy, report.texture);
  EXPECT_TRUE(shortfalls.isEmpty()) << shortfalls.join("; ").toStdString();

  // Path positions count on past the orbit's end: the swing of the orbit the scan ran over.
  const auto frames = [](double seconds) {
    return static_cast<long long>(std::lround(seconds * tzsim::kPathFramesPerSecond));
  };
  long long swing = frames(path.swingAtSeconds);
  while (swing < report.startPathPosition) swing += orbit;
  const long long back = swing + frames(2 * path.swingSeconds + path.swingHoldSeconds);
  ASSERT_EQ(report.lostAtPathFrame.size(), 1u) << "tracking lost " << report.trackingLost;
  ASSERT_EQ(report.resumedAtPathFrame.size(), 1u) << "tracking resumed " << report.resumed;
  EXPECT_GE(report.lostAtPathFrame[0], swing);
  EXPECT_GT(report.resumedAtPathFrame[0], back);
  EXPECT_LE(report.resumedAtPathFrame[0], back + frames(2.0))
      << "resumed " << (report.resumedAtPathFrame[0] - back) / tzsim::kPathFramesPerSecond
      << " s after the return";
}

}  // namespace
