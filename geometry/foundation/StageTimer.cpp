/*
 * Measures stages for StageTimer: each lap reads wall time, the process's CPU time and the memory
 * lines of /proc/self/status, logs the differences and appends a record to a mutex-guarded list
 * that TakeStageRecords empties. The timer's fields hold the previous lap's readings, so each
 * record covers only its own stage.
 */
#include "geometry/foundation/StageTimer.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"

namespace RIR {

namespace {

constexpr size_t kKeptStages = 4096;

std::mutex gStageMutex;
std::deque<StageRecord> gStages;

double ProcessCpuSeconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// VmHWM and VmRSS of /proc/self/status in MiB; zeros where the file cannot be read.
void ResidentMb(double* peak, double* current) {
  *peak = 0;
  *current = 0;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long kb = 0;
    // Every line is tried against both patterns; kB divided by 1024 gives MiB, e.g. 524288 kB is
    // 512.
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) *peak = kb / 1024.0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) *current = kb / 1024.0;
  }
  std::fclose(f);
}

}  // namespace

StageTimer::StageTimer() : mWall(Profiler::GetTime()), mCpu(ProcessCpuSeconds()) {
  double current = 0;
  // Only the starting peak is kept, so the first lap can tell whether its stage raised it.
  ResidentMb(&mPeakMb, &current);
}

StageRecord StageTimer::Lap(const std::string& name) {
  StageRecord r;
  r.name = name;
  const double wall = Profiler::GetTime();
  const double cpu = ProcessCpuSeconds();
  r.wallSeconds = wall - mWall;
  r.cpuSeconds = cpu - mCpu;
  ResidentMb(&r.peakMb, &r.residentMb);
  r.raisedPeak = r.peakMb > mPeakMb;
  mWall = wall;
  mCpu = cpu;
  // The new readings become the next stage's start.
  mPeakMb = r.peakMb;
  RIR_LOG(0) << "stage " << name << ": wall " << r.wallSeconds << " s, cpu " << r.cpuSeconds
             << " s, resident " << r.residentMb << " MiB, peak " << r.peakMb << " MiB";
  // The lock covers only the shared list; the timer's own fields are not guarded.
  std::lock_guard<std::mutex> lock(gStageMutex);
  gStages.push_back(r);
  // Dropping the oldest record keeps the list at kKeptStages.
  if (gStages.size() > kKeptStages) gStages.pop_front();
  return r;
}

std::vector<StageRecord> TakeStageRecords() {
  std::lock_guard<std::mutex> lock(gStageMutex);
  std::vector<StageRecord> out(gStages.begin(), gStages.end());
  gStages.clear();
  return out;
}

}  // namespace RIR
