// orvane_scan: scans the synthetic object of a simulated scanner from start to exported files
// without a user, and prints what it did and how close the mesh lies to the true surface.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/headless/HeadlessScan.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: orvane_scan [options]\n"
               "  --profile FILE   simulated-scanner profile (default: the shipped object profile)\n"
               "  --frames N       frames to register (default 120)\n"
               "  --name NAME      project name (default scan-<yyyyMMdd-HHmmss>); a name that\n"
               "                   already holds a project is refused\n"
               "  --replace        discard the project of that name and scan anew\n"
               "  --out FOLDER     export folder (default scan-output)\n"
               "  --no-texture     skip texturing\n"
               "exit status: 0 the scan holds every gate, 1 a step failed, 2 bad usage,\n"
               "  3 the scan ran to its exports but a scored figure misses its gate\n");
}

}  // namespace

int main(int argc, char** argv) {
  HeadlessOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value but comes last fails this test, falls to the final branch and
    // is refused with the usage text.
    const bool hasValue = i + 1 < argc;
    if (a == "--profile" && hasValue) {
      options.profile = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--frames" && hasValue) {
      char* end = nullptr;
      // Base 10, and the whole argument must be digits: "12x" leaves end on 'x' and is refused. An
      // empty argument gives 0 and fails the lower bound.
      const long n = std::strtol(argv[++i], &end, 10);
      // The range 1 to 100000 keeps the later cast to int exact.
      if (*end != '\0' || n < 1 || n > 100000) {
        std::fprintf(stderr, "bad frame count: %s\n", argv[i]);
        return kExitUsage;
      }
      options.frames = static_cast<int>(n);
    } else if (a == "--name" && hasValue) {
      options.name = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--out" && hasValue) {
      options.out = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--replace") {
      options.replace = true;
    } else if (a == "--no-texture") {
      options.texture = false;
    } else {
      Usage();
      return kExitUsage;
    }
  }
  // Progress goes the summary's way, as each line comes.
  options.console = [](const QString& line) {
    // Flushed at once, so each progress line is seen while the scan runs, even when stdout is a
    // pipe.
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
  };
  // Built only after parsing, so a usage error returns before any application object exists.
  QApplication app(argc, argv);
  const HeadlessReport report = RunHeadlessScan(options);
  // The summary follows the progress lines on stdout once the scan returns.
  std::fputs(report.summary.toUtf8().constData(), stdout);
  return HeadlessExitStatus(report);
}
