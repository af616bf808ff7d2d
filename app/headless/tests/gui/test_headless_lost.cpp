#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/headless/tests/gui/ScanProcess.h"

namespace {

// The object profile's scanner and object on the scanner's clock, with a short bound on how
// long a scan may stay lost, and a path that loses tracking for good.
QByteArray LosingProfile(const char* path) {
  return QByteArray(
             "{\"devices\": [{\"name\": \"usb-A5\", \"serial\": \"SIMSCANNER0010A51\","
             " \"address\": \"usb:1\", \"firmware\": \"v3.0.2.4\", \"algorithm\": \"alg-5.1.0\","
             " \"depthStreams\": [[3, 640, 400, 30], [3, 320, 200, 30]],"
             " \"scene\": \"sphere\", \"markers\": true, \"noise\": true, \"seed\": 52,"
             " \"trackingLostLimitSeconds\": 3, \"path\": ") +
         path + "}]}";
}

// A scan that loses tracking and never gets it back ends once it has stayed lost for the
// profile's bound on the scanner's clock, says so on the console and in the summary, and goes
// on to its post-scan with what it registered: the gates judge what that made (exit 3 below
// them), and a scan that registered too little to mesh fails (exit 1) saying why. Lost frames
// are taken frames: the stall limit, which watches those, never ended such a scan (a copy of
// the 45 degrees a second profile at 240 stayed lost for minutes). Either path
// loses tracking whatever the machine's speed: one drifts off the turntable and sees nothing
// from then on for the rest of its hour, the other looks at empty air a metre up from the start.
TEST(HeadlessScan, ATrackingLostForGoodEndsTheScanAfterItsBound) {
  const struct {
    const char* name;
    const char* path;
    int exitCode;
    bool someRegistered;
  } cases[] = {
      {"drifts off the turntable",
       "{\"kind\": \"ground\", \"distance\": 250, \"frames\": 108000, \"loop\": true,"
       " \"pace\": \"time\"}",
       kExitBelowGates, true},
      {"looks at empty air",
       "{\"kind\": \"orbit\", \"distance\": 250, \"elevationDeg\": 35, \"targetHeight\": 1000,"
       " \"frames\": 540, \"loop\": true, \"pace\": \"time\", \"degreesPerSecond\": 20}",
       kExitFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString profile = work.path() + "/losing.json";
    {
      QFile f(profile);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_GT(f.write(LosingProfile(c.path)), 0);
    }
    // Before its bound the scan ran until the frames asked for had registered: never.
    const ScanRun scan = RunScan(
        work.path(), {"--profile", profile, "--name", "lost", "--frames", "1000", "--no-texture"},
        360000);
    ASSERT_TRUE(scan.finished) << "the scan did not end";
    EXPECT_EQ(scan.exitCode, c.exitCode) << scan.errors.right(4000).toStdString();

    // The console, the log (standard error) and the summary say why the scan ended.
    const QRegularExpression ended(
        "tracking lost for 3 s: the scan ends with (\\d+) frames registered");
    const QRegularExpressionMatch said = ended.match(scan.output);
    ASSERT_TRUE(said.hasMatch()) << scan.output.toStdString();
    EXPECT_EQ(said.captured(1).toInt() > 0, c.someRegistered) << said.captured(0).toStdString();
    EXPECT_TRUE(ended.match(scan.errors).hasMatch());
    const QString summary = scan.output.mid(scan.output.indexOf("Orvane headless scan: "));
    const QRegularExpression scanStep("\\n  scan     ok +([0-9.]+) s  tracking lost for 3 s: ");
    const QRegularExpressionMatch step = scanStep.match(summary);
    ASSERT_TRUE(step.hasMatch()) << summary.toStdString();
    // Within its bound of the moment the path lost its view (a few seconds of the scanner's
    // clock in) and the engine's last frames: far from the minutes it never ended in.
    EXPECT_LT(step.captured(1).toDouble(), 60.0);

    const QDir out(work.path() + "/scan-output");
    if (c.exitCode == kExitBelowGates) {
      // The post-scan went on with what the scan had; its figures miss the gates, named.
      EXPECT_TRUE(summary.startsWith("Orvane headless scan: BELOW THE GATES\n  below: "))
          << summary.toStdString();
      for (const char* step : {"fuse", "mesh", "export", "accuracy"})
        EXPECT_TRUE(summary.contains(QString("\n  %1 ").arg(step, -8) + "ok ")) << step;
      QFile written(out.filePath("summary.txt"));
      ASSERT_TRUE(written.open(QIODevice::ReadOnly));
      EXPECT_TRUE(ended.match(QString::fromUtf8(written.readAll())).hasMatch());
      EXPECT_TRUE(out.exists("scan.ply"));
      for (const char* mesh : {"scan_mesh*.ply", "scan_mesh*.obj", "scan_mesh*.stl"})
        EXPECT_FALSE(out.entryList({mesh}).isEmpty()) << mesh << ": " << out.entryList().join(" ").toStdString();
    } else {
      // Nothing to fuse: the run fails saying why, and leaves no exports and no summary.
      EXPECT_TRUE(summary.contains("failure: fuse: Fusing failed: no frame was kept to fuse "
                                   "(0 registered), too few to mesh"))
          << summary.toStdString();
      EXPECT_FALSE(out.exists());
    }
  }
}

}  // namespace
