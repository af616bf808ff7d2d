/*
 * Runs the built launcher with PATH holding only a temporary folder, so its search for pkexec can
 * find only a stub script or nothing. The stub records each argument it gets, then ends as the
 * case's script line says. Every case checks that the launcher exits 0 and that the stub got
 * exactly the fixed installed path as its only argument, whatever the launcher was given and
 * however the stub ended.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// The launcher run with PATH holding only a folder with (or without) a stub pkexec, which
// writes its arguments one per line to `record` and ends as its script says.
struct LauncherRun {
  QTemporaryDir dir;
  QString record() const { return dir.path() + "/arguments"; }

  void writeStub(const QByteArray& ending) {
    QFile stub(dir.path() + "/pkexec");
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // The script prints each argument on its own line into the record file, then runs the case's
    // ending line.
    stub.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
               record().toUtf8() + "\"\n" + ending + "\n");
    stub.close();
    // Without the owner execute bit, the search on PATH could not run the stub.
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // The launcher's exit status (-1: did not end normally).
  int run(const QStringList& arguments) {
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", dir.path());
    launcher.setProcessEnvironment(env);
    launcher.start(ORVANE_LAUNCHER_BINARY, arguments);
    // Waits up to 10 seconds. A timeout or crash gives -1, which no exit code can match.
    if (!launcher.waitForFinished(10000) || launcher.exitStatus() != QProcess::NormalExit)
      return -1;
    return launcher.exitCode();
  }

  QByteArray recorded() const {
    QFile f(record());
    // The marker stands in for a record file that no stub ever wrote.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<not started>");
  }
};

TEST(Launcher, StartsExactlyTheFixedPathThroughPkexecAndAlwaysEndsWithZero) {
  struct Case {
    const char* label;
    const char* stubEnding;  // nullptr: no pkexec on PATH
    QStringList arguments;
  };
  // These arguments would run a shell as root if they were passed on. The record must show none of
  // them.
  const QStringList hostile{"--user", "root", "/bin/sh", "-c", "touch /tmp/owned"};
  const Case cases[] = {
      {"elevation succeeds", "exit 0", {}},
      {"elevation refused (pkexec's 126)", "exit 126", {}},
      {"application missing (pkexec's 127)", "exit 127", {}},
      {"elevation tool killed", "kill -9 $$", {}},
      {"arguments are neither read nor passed on", "exit 0", hostile},
      {"arguments with a failing elevation", "exit 1", {"-platform", "offscreen"}},
  };
  const QByteArray expected = QByteArray(ORVANE_APP_INSTALLED_PATH) + "\n";
  ASSERT_TRUE(expected.startsWith('/')) << "the fixed path must be absolute";
  // The case "kill -9 $$" kills the stub's own shell, and the launcher must still end with 0.
  ASSERT_TRUE(expected.endsWith("/bin/OrvaneApp\n"));
  for (const Case& c : cases) {
    LauncherRun run;
    run.writeStub(c.stubEnding);
    EXPECT_EQ(run.run(c.arguments), 0) << c.label;
    EXPECT_EQ(run.recorded(), expected) << c.label;
  }
}

TEST(Launcher, EndsWithZeroWhenThereIsNoElevationTool) {
  LauncherRun run;
  EXPECT_EQ(run.run({}), 0);
  EXPECT_EQ(run.run({"anything"}), 0);
  // No stub ran, so no record file exists.
  EXPECT_EQ(run.recorded(), QByteArray("<not started>"));
}

}  // namespace
