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
#include <functional>

#include "app/core/tests/AppTestSupport.h"
#include "app/headless/HeadlessScan.h"
#include "app/headless/tests/gui/ScanProcess.h"

namespace {

using app_testing::WriteText;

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

// A summary that cannot be saved fails a run that went through to its exports: the summary
// printed names the file and the reason, and no older summary stays to pass for this run's
// (the run once said nothing, exited 0 or 3 and left the older one, or waited for ever on a
// pipe there).
TEST(HeadlessScan, ASummaryThatCannotBeSavedFailsTheRunAndLeavesNoOlderOne) {
  struct Case {
    const char* what;
    std::function<bool(const QString& out)> place;
    const char* reason;  // after "<out>/summary.txt"
    mode_t left;         // what stays at the name
  };
  const Case cases[] = {
      {"a pipe that no program reads",
       [](const QString& out) { return MakePipeAt(out + "/summary.txt"); },
       ": No such device or address (a pipe that no program reads)", S_IFIFO},
      {"every temporary name taken",
       [](const QString& out) {
         bool placed = WriteText(out + "/summary.txt", "Orvane headless scan: OK\nan older run's\n") &&
                       WriteText(out + "/elsewhere", "kept");
         for (int n = 0; n < 16; ++n)
           placed = placed && QFile::link(out + "/elsewhere",
                                          out + "/summary.txt.tmp-" + QString::number(n));
         return placed;
       },
       ".tmp-15: File exists (every temporary name is taken); the older summary.txt was removed",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString out = work.path() + "/exports";
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(c.place(out));
    const QString summary = out + "/summary.txt";
    const ScanRun run =
        RunScan(work.path(), {"--frames", "6", "--no-texture", "--out", out}, kRunLimitMs);
    ASSERT_TRUE(run.finished) << "the run waited for the pipe's reader";
    ExpectFailedAtTheEnd(run);
    EXPECT_TRUE(run.output.contains("  failure: summary: " + summary + " not saved: " + summary +
                                    c.reason + "\n"))
        << run.output.toStdString();
    const double seconds = FailedStepSeconds(run.output, "summary");
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 30);
    EXPECT_EQ(EntryKind(summary), c.left);
    EXPECT_GT(QFileInfo(out + "/scan.ply").size(), 0);  // the exports are this run's
  }
}
