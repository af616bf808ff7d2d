// scripts/run-main.sh around a stand-in scan command: relative --out and --profile name the
// caller's folder (the script itself runs from the repository), and the Summary and Exports
// lines come only after a scan that ran to its exports: one that holds its gates (status 0)
// or one whose figures miss them (status 3, which the script passes on). The install and
// build steps are stand-ins too.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "app/headless/HeadlessScan.h"

namespace {

const QString kScript = QStringLiteral(ORVANE_TEST_DATA_DIR "/../scripts/run-main.sh");

bool WriteScript(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
    return false;
  f.close();
  return f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

TEST(RunMainScript, RelativePathsAreTheCallersAndTheSummaryFollowsOnlyAScanThatRanToItsEnd) {
  QTemporaryDir repo, caller;
  ASSERT_TRUE(repo.isValid() && caller.isValid());
  QFile script(kScript);
  ASSERT_TRUE(script.open(QIODevice::ReadOnly)) << kScript.toStdString();
  ASSERT_TRUE(WriteScript(repo.path() + "/scripts/run-main.sh", script.readAll()));
  ASSERT_TRUE(WriteScript(repo.path() + "/scripts/install-deps.sh", "exit 0\n"));
  ASSERT_TRUE(WriteScript(repo.path() + "/scripts/build.sh", "exit 0\n"));
  // The stand-in records where it ran and what it was given, one argument a line.
  ASSERT_TRUE(WriteScript(repo.path() + "/build/bin/orvane_scan",
                          "#!/usr/bin/env bash\n"
                          "{ pwd; printf '%s\\n' \"$@\"; } > \"$SCAN_RECORD\"\n"
                          "exit \"$SCAN_STATUS\"\n"));
  const QString record = repo.path() + "/record.txt";

  struct Case {
    int status;
    QStringList args, expected;  // expected: the stand-in's arguments
  };
  const QString c = QDir(caller.path()).canonicalPath();
  const Case cases[] = {
      {kExitPassed, {"--out", "exports", "--profile", "p/x.json", "--frames", "8"},
       {"--out", c + "/exports", "--profile", c + "/p/x.json", "--frames", "8"}},
      {kExitPassed, {"--name", "cup", "--out", "/abs/out"}, {"--name", "cup", "--out", "/abs/out"}},
      {kExitFailed, {"--name", "cup", "--out", "exports"}, {"--name", "cup", "--out", c + "/exports"}},
      {kExitBelowGates, {"--out", "exports", "--frames", "8"}, {"--out", c + "/exports", "--frames", "8"}},
      {kExitUsage, {"--frames", "x"}, {"--frames", "x"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.join(" ").toStdString());
    QDir().mkpath(caller.path() + "/exports");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":99");  // no virtual display for a stand-in
    env.insert("SCAN_RECORD", record);
    env.insert("SCAN_STATUS", QString::number(k.status));
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(c);
    run.start("bash", QStringList{repo.path() + "/scripts/run-main.sh"} + k.args);
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString output = QString::fromUtf8(run.readAllStandardOutput());
    EXPECT_EQ(run.exitCode(), k.status) << run.readAllStandardError().toStdString();

    QFile r(record);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(r.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(QDir(lines.takeFirst()).canonicalPath(), QDir(repo.path()).canonicalPath());
    EXPECT_EQ(lines, k.expected);

    const bool ranToItsEnd = k.status == kExitPassed || k.status == kExitBelowGates;
    EXPECT_EQ(output.contains("Summary:"), ranToItsEnd) << output.toStdString();
    EXPECT_EQ(output.contains("Exports:"), ranToItsEnd) << output.toStdString();
    if (ranToItsEnd && k.args.contains("exports")) {
      EXPECT_TRUE(output.contains("Summary: " + c + "/exports/summary.txt")) << output.toStdString();
    }
  }
}

}  // namespace
