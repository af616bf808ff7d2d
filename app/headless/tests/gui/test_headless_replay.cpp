#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/headless/tests/gui/ScanProcess.h"

namespace {

// The command on a recorded sequence: scanner_sim_tool writes a noisy orbit of the bumps scene,
// the simulated SDK replays it through a replay profile, and orvane_scan scans it until the
// sequence ends and exports it (no accuracy figures: a replay has no scene). In a child
// process, since the scan processor starts once per process.
TEST(HeadlessScan, ReplayedSequenceScansToExports) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized scan runs too slowly for the processor to pair its frames";
#endif
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString sequence = work.path() + "/sequence";
  QProcess tool;
  tool.start(ORVANE_SCANNER_SIM_TOOL, {sequence, "--frames", "120", "--step", "3", "--noise", "7",
                                       "--fps", "5"});
  ASSERT_TRUE(tool.waitForFinished(300000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

  const QString profile = work.path() + "/replay.json";
  {
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("{\"devices\": [{\"name\": \"replay\", \"serial\": \"SIMSCANNER0060R11\","
             " \"address\": \"usb:6\", \"replay\": \"" + sequence.toUtf8() +
             "\", \"path\": {\"loop\": false}}]}").constData());
  }
  const ScanRun scan = RunScan(work.path(),
                               {"--profile", profile, "--name", "replay", "--frames", "120"}, 480000);
  ASSERT_TRUE(scan.finished);
  const QString& summary = scan.output;
  EXPECT_EQ(scan.exitCode, 0) << scan.errors.right(4000).toStdString();
  EXPECT_TRUE(summary.contains("Orvane headless scan: OK"));
  EXPECT_TRUE(summary.trimmed().split('\n').back().startsWith("peak memory: "));  // printed last
  const QDir out(work.path() + "/scan-output");
  EXPECT_TRUE(out.exists("summary.txt"));
  EXPECT_TRUE(out.exists("scan.ply"));
  EXPECT_FALSE(out.entryList({"scan_mesh*.obj"}).isEmpty()) << out.entryList().join(" ").toStdString();
  EXPECT_FALSE(out.entryList({"scan_mesh*.stl"}).isEmpty());
  EXPECT_FALSE(summary.contains("accuracy"));
}

}  // namespace
