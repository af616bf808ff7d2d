#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdio>

// The main job's command run as a child process (the scan processor starts once per process),
// with home as its home and working folder and the shipped default device.
struct ScanRun {
  bool finished = false;
  int exitCode = -1;
  QString output, errors;
  double seconds = 0;
};

inline ScanRun RunScan(const QString& home, const QStringList& args, int timeoutMs = 600000) {
  QProcess scan;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("TZSIM_CONFIG", "");
  scan.setProcessEnvironment(env);
  scan.setWorkingDirectory(home);
  QElapsedTimer timer;
  timer.start();
  scan.start(ORVANE_SCAN_BINARY, args);
  ScanRun run;
  if (!scan.waitForFinished(timeoutMs)) return run;
  run.finished = true;
  run.seconds = timer.elapsed() / 1000.0;
  run.exitCode = scan.exitCode();
  run.output = QString::fromUtf8(scan.readAllStandardOutput());
  run.errors = QString::fromUtf8(scan.readAllStandardError());
  std::fputs(run.output.toUtf8().constData(), stdout);
  return run;
}
