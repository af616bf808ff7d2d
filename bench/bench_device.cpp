// The settings store (a safe save per setValue; reads while the user-interface thread reloads
// and writes) and the device driver's start and stop with the simulated usb-A5 scanner.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <numeric>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "app/core/Configure.h"
#include "device/KrDevice.h"
#include "device/pool/MemoryPool.h"
#include "platform/tz_sim/Controller.h"
#include "processor/KrProcessor.h"

namespace {

using Clock = std::chrono::steady_clock;

// HOME in a temporary folder with a config.xml of 60 settings.
struct Environment {
  // HOME is set before the config folder is created under it. Then 57 numbered settings plus zmin,
  // zmax and timestampFlag (60 in all) are written, and init runs last so it reads the finished
  // file. configure is already constructed when this body runs.
  Environment() {
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(home.path() + "/tessarydata/config");
    QByteArray xml = "<?xml version=\"1.0\"?>\n<config>\n";
    for (int i = 0; i < 57; ++i) xml += QString("    <setting%1>%1</setting%1>\n").arg(i).toUtf8();
    xml += "    <zmin>150</zmin>\n    <zmax>400</zmax>\n    <timestampFlag>-1</timestampFlag>\n</config>\n";
    QFile f(Configure::filePath());
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    configure.init();
  }
  // Declared before configure, so the temporary folder outlives the store during destruction.
  QTemporaryDir home;
  Configure configure;
};

// A function-local static, so the folder and file are made once per process. Every benchmark calls
// it before timing.
Environment& Env() {
  static Environment env;
  return env;
}

// Takes a copy so sorting leaves the caller's samples alone. Index is floor(p * n) clamped to the
// last element: p = 0.99 with 300 samples picks index 297, and p = 1.0 gives the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void BM_SetValueSafeSave(benchmark::State& state) {
  Configure& store = Env().configure;
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Alternating 400 and 401 makes every call change the stored value, so each one is a real
    // write.
    benchmark::DoNotOptimize(store.setValue("zmax", QString::number(400 + (i++ & 1))));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["mean_ms"] = ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
}
BENCHMARK(BM_SetValueSafeSave)->Unit(benchmark::kMillisecond)->Iterations(300);

// The same file work without the save: load, parse, change, print. The difference to the
// safe save is the write, the flush to disk and the rename.
void BM_SetValueWithoutSave(benchmark::State& state) {
  Env();
  for (auto _ : state) {
    QFile f(Configure::filePath());
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    TiXmlDocument document;
    document.Parse(bytes.constData(), nullptr, TIXML_ENCODING_UTF8);
    // Relies on the zmax element with a text child that the Environment file always contains.
    TiXmlElement* e = document.RootElement()->FirstChildElement("zmax");
    e->FirstChild()->ToText()->SetValue("401");
    TiXmlPrinter printer;
    document.Accept(&printer);
    benchmark::DoNotOptimize(printer.Size());
  }
}
BENCHMARK(BM_SetValueWithoutSave)->Unit(benchmark::kMicrosecond);

void BM_GetValueUncontended(benchmark::State& state) {
  Configure& store = Env().configure;
  for (auto _ : state) benchmark::DoNotOptimize(store.getValue("zmin", ""));
}
BENCHMARK(BM_GetValueUncontended);

// Three readers while the user-interface thread alternates init and setValue.
void BM_GetValueDuringReloads(benchmark::State& state) {
  Configure& store = Env().configure;
  static std::atomic<bool> run{false};
  static std::thread writer;
  // Only thread 0 starts and later joins the single writer; the statics let the other threads
  // share it. The writer loops init and setValue until run is cleared.
  if (state.thread_index() == 0) {
    run = true;
    writer = std::thread([&store] {
      int i = 0;
      while (run.load()) {
        store.init();
        store.setValue("zmax", QString::number(400 + (i++ & 1)));
      }
    });
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.getValue("zmin", ""));
  if (state.thread_index() == 0) {
    run = false;
    writer.join();
  }
}
BENCHMARK(BM_GetValueDuringReloads)->Threads(3)->UseRealTime();

// start to streaming (usb-A5: 0x483, 0x702, 0x481, seven downloads, both streams) without the
// fixed 2 s and 1.12 s waits, and stop while streaming.
void BM_StartAndStop(benchmark::State& state) {
  Env();
  MemoryPool pool;
  KrProcessor processor(&pool);
  tzsim::Configuration config = tzsim::DefaultConfiguration();
  config.devices[0].markers = false;
  tzsim::Controller::Configure(config);
  const tzsim::DeviceProfile& profile = config.devices[0];
  tzsim::Controller::SetAllowedLocalRoot(Env().home.path().toStdString());
  // The sleep hook skips exactly the 2000 ms and 1120 ms waits and sleeps for any other length, so
  // only those fixed delays leave the timing.
  KrDevice device(&processor, nullptr, &Env().configure, [](std::chrono::milliseconds ms) {
    if (ms.count() != 2000 && ms.count() != 1120) std::this_thread::sleep_for(ms);
  });
  tz::CameraInfo info{};
  // info is zero-initialised and strncpy copies at most size - 1 bytes, so both strings stay
  // terminated.
  std::strncpy(info.serial, profile.serial.c_str(), sizeof(info.serial) - 1);
  std::strncpy(info.address, profile.address.c_str(), sizeof(info.address) - 1);

  std::vector<double> startMs, stopMs;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!device.start(info, nullptr, nullptr)) state.SkipWithError("start failed");
    auto t1 = Clock::now();
    device.stop();
    auto t2 = Clock::now();
    startMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    stopMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    // Cleared each iteration so the simulator's command log does not grow over the 20 runs.
    tzsim::Controller::ClearCommandLog();
  }
  state.counters["start_mean_ms"] = std::accumulate(startMs.begin(), startMs.end(), 0.0) / startMs.size();
  state.counters["start_p99_ms"] = percentile(startMs, 0.99);
  state.counters["stop_mean_ms"] = std::accumulate(stopMs.begin(), stopMs.end(), 0.0) / stopMs.size();
  state.counters["stop_max_ms"] = percentile(stopMs, 1.0);
  // Resets the allowed root set before the device was created.
  tzsim::Controller::SetAllowedLocalRoot("");
}
BENCHMARK(BM_StartAndStop)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
