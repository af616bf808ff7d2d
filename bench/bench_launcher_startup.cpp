// Start-up of the application started directly and through the launcher, each run a fresh
// process in a fresh home folder on the simulator's default scanner: from the start to the
// window shown. Through the launcher a stub pkexec first on PATH stands in for the elevation
// (no prompt): it notes its process id and becomes the application, so the difference is the
// launcher's and the elevation tool's own cost. Needs an X display.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/testsupport/AppProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using app_testsupport::AppProcess;

// The stub elevator: records its process id, then runs the build's application in its place.
bool WriteStub(const QString& folder) {
  QFile stub(folder + "/pkexec");
  if (!stub.open(QIODevice::WriteOnly)) return false;
  // pkexec gives the program a standard PATH of its own.
  stub.write("#!/bin/sh\necho $$ > \"" + folder.toUtf8() +
             "/pid\"\nexport PATH=/usr/sbin:/usr/bin:/sbin:/bin\nexec '" ORVANE_APP_BINARY "'\n");
  stub.close();
  return stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The process id the stub recorded, 0 when none came within the time.
pid_t WaitForStub(const QString& folder, Clock::time_point start) {
  while (Clock::now() - start < std::chrono::seconds(10)) {
    QFile f(folder + "/pid");
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray text = f.readAll().trimmed();
      if (!text.isEmpty()) return static_cast<pid_t>(text.toLong());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

// A settings file in the fresh home: the bundle's default one with "language" set, as after
// the user chose it (0 leaves the default, the system locale's language).
bool WriteSettings(const QString& home, int language) {
  if (language == 0) return true;
  QFile defaults(ORVANE_BUILD_RESOURCES "config.xml");
  if (!defaults.open(QIODevice::ReadOnly)) return false;
  QByteArray text = defaults.readAll();
  text.replace("<language>0</language>", "<language>" + QByteArray::number(language) + "</language>");
  if (!QDir().mkpath(home + "/tessarydata/config")) return false;
  QFile settings(home + "/tessarydata/config/config.xml");
  return settings.open(QIODevice::WriteOnly) && settings.write(text) == text.size();
}

void Run(benchmark::State& state, bool throughLauncher, int language = 0) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    QTemporaryDir home;
    QTemporaryDir tools;
    QStringList env{"HOME=" + home.path(), "TZSIM_CONFIG=", "QT_SCALE_FACTOR="};
    if (!WriteSettings(home.path(), language)) {
      state.SkipWithError("no settings");
      break;
    }
    if (throughLauncher) {
      if (!WriteStub(tools.path())) {
        state.SkipWithError("no stub");
        break;
      }
      env << "PATH=" + tools.path();
    }
    AppProcess app{throughLauncher ? ORVANE_LAUNCHER_BINARY : ORVANE_APP_BINARY, env};
    const auto start = Clock::now();
    if (!app.start()) {
      state.SkipWithError("did not start");
      break;
    }
    const pid_t owner = throughLauncher ? WaitForStub(tools.path(), start) : 0;
    const unsigned long window = app.waitForWindow("Orvane", 30000, owner);
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    app.requestClose(window);
    // Closing the application ends the stub and with it the launcher, with status 0.
    if (app.waitForExit(30000) != 0) {
      state.SkipWithError("did not end cleanly");
      break;
    }
  }
}

void BM_StartDirectly(benchmark::State& state) { Run(state, false); }
void BM_StartThroughLauncher(benchmark::State& state) { Run(state, true); }
// Started directly with each of the eight languages (1 simplified Chinese ... 8 Italian).
void BM_StartInLanguage(benchmark::State& state) { Run(state, false, int(state.range(0))); }

BENCHMARK(BM_StartDirectly)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartThroughLauncher)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartInLanguage)->DenseRange(1, 8)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
