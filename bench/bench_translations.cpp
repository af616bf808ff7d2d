// The user-interface languages: a language change until the scan view has re-translated, and
// the resident memory the two installed translators (start-up and run-time) hold. Widgets: run
// under xvfb-run when there is no display.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "app/scanview/TavView.h"
#include "app/core/Linguist.h"
#include "platform/resources/ResourcesFolder.h"

namespace {

long ResidentKb() {
  long size = 0, resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One change as the About dialog makes it: the run-time translator loads the other language's
// file, then the view re-applies every text of its form. German and English alternate, with
// a German start-up translator installed below, as after a German start.
void BM_LanguageChangeUntilScanViewRetranslated(benchmark::State& state) {
  Linguist startup, runtime;
  startup.changeLanguage(Linguist::German);
  runtime.changeLanguage(Linguist::German);
  TavView view;
  view.resize(1260, 902);
  view.show();
  QApplication::processEvents();
  bool english = false;
  for (auto _ : state) {
    english = !english;
    QElapsedTimer timer;
    timer.start();
    runtime.changeLanguage(english ? Linguist::English : Linguist::German);
    view.retranslateUi();
    QApplication::processEvents();  // the repaint with the new texts
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_LanguageChangeUntilScanViewRetranslated)->UseManualTime()->Unit(benchmark::kMillisecond);

// The part of start-up that depends on the language: main's translator loading and installing
// the file of language 1 (simplified Chinese) ... 8 (Italian), from the Resources folder.
void BM_StartUpTranslationLoad(benchmark::State& state) {
  const auto language = static_cast<Linguist::Language>(state.range(0));
  for (auto _ : state) {
    Linguist startup;
    startup.changeLanguage(language);
    if (startup.currentLanguage() != language) state.SkipWithError("translation not loaded");
  }
  state.SetLabel(Linguist::fileOf(language).toStdString());
}
BENCHMARK(BM_StartUpTranslationLoad)->DenseRange(1, 8)->Unit(benchmark::kMicrosecond);

// Resident memory before and after two translators load the largest file (simplified Chinese,
// the most bytes per text) and the start-up's German one.
void BM_TwoInstalledTranslatorsResidentKb(benchmark::State& state) {
  long cost = 0;
  for (auto _ : state) {
    const long before = ResidentKb();
    auto startup = std::make_unique<Linguist>();
    auto runtime = std::make_unique<Linguist>();
    startup->changeLanguage(Linguist::German);
    runtime->changeLanguage(Linguist::ChineseSimplified);
    cost = ResidentKb() - before;
    benchmark::DoNotOptimize(QCoreApplication::translate("TavViewUIClass", "Gain"));
  }
  state.counters["resident_kb"] = double(cost);
}
BENCHMARK(BM_TwoInstalledTranslatorsResidentKb)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  Platform::SetResourcesFolderOverride(ORVANE_BUILD_RESOURCES);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
