// Runs whose files cannot be written: each ends at once, says which file and why, and exits
// as a failed run. In child processes (the scan processor starts once per process), each a
// short untextured scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/headless/HeadlessScan.h"
#include "app/headless/tests/gui/ScanProcess.h"

namespace {

// A run is given this long; one that waited for a pipe's reader would never end.
constexpr int kRunLimitMs = 480000;

mode_t EntryKind(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool MakePipeAt(const QString& path) {
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The seconds the summary's steps list gives the step `name` that failed; -1 when none did.
double FailedStepSeconds(const QString& summary, const QString& name) {
  const QRegularExpression line("^  " + name + "\\s+FAILED\\s+([0-9.]+) s",
                                QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = line.match(summary);
  return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

void ExpectFailedAtTheEnd(const ScanRun& run) {
  EXPECT_EQ(run.exitCode, kExitFailed) << run.errors.right(4000).toStdString();
  EXPECT_TRUE(run.output.contains("Orvane headless scan: FAILED\n"));
  const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.back().startsWith("peak memory: ")) << lines.back().toStdString();
}

}  // namespace

// A pipe that no program reads at the untextured mesh's STL: the export failed at once and
// said so by that file's name (the run once waited for a reader for ever, and the line named
// "scan.stl", which no export writes). A failed run writes no summary.
TEST(HeadlessScan, APipeAtAnExportFailsTheRunAtOnceNamingTheFile) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString out = work.path() + "/exports";
  ASSERT_TRUE(QDir().mkpath(out));
  const QString pipe = out + "/scan_mesh_rgb.stl";
  ASSERT_TRUE(MakePipeAt(pipe));
  const ScanRun run =
      RunScan(work.path(), {"--frames", "6", "--no-texture", "--out", out}, kRunLimitMs);
  ASSERT_TRUE(run.finished) << "the run waited for the pipe's reader";
  ExpectFailedAtTheEnd(run);
  EXPECT_TRUE(run.output.contains("  failure: export: " + pipe + " not saved\n"))
      << run.output.toStdString();
  EXPECT_FALSE(run.output.contains("scan.stl not saved"));
  const double seconds = FailedStepSeconds(run.output, "export");
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 30);
  EXPECT_EQ(EntryKind(pipe), mode_t(S_IFIFO));
  EXPECT_FALSE(QFileInfo::exists(out + "/summary.txt"));
}
