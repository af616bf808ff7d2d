#pragma once

// What the libFuzzer targets share: their start, a scratch path and the check that stops a run.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "geometry/foundation/LogSystem.h"

// The geometry log goes nowhere (the targets provoke every log line millions of times). With
// FUZZ_WRITE_SEEDS=DIR in the environment, writeSeeds(DIR) fills a seed corpus and the
// process ends.
template <typename WriteSeeds>
void FuzzStart(WriteSeeds writeSeeds) {
  if (const char* seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    writeSeeds(std::string(seeds));
    std::exit(0);
  }
  RIR::LogSystem::SetLogFileName("/dev/null");
}

// A path of this process in memory-backed /dev/shm when it is writable, else in /tmp.
inline std::string FuzzScratchPath(const std::string& tag) {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(shm) + "/rir_fuzz_" + tag + "_" + std::to_string(getpid());
}

// A broken promise of the code under test: reported as a crash, so libFuzzer keeps the input.
inline void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken result: %s\n", what);
    std::abort();
  }
}
