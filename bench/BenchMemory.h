#pragma once

// The process's memory as the benchmarks report it.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace benchmemory {

// The resident set now, in MiB.
inline double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The largest resident set the process has had so far, in MiB.
inline double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// What the program holds on the heap now, in MiB (all arenas, mapped blocks included): unlike
// the resident set, it drops when memory is freed but the allocator keeps its pages.
inline double HeapInUseMiB() {
  const struct mallinfo2 info = mallinfo2();
  return (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

}  // namespace benchmemory
