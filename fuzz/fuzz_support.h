#pragma once

// What the libFuzzer targets share: their start, a scratch path and the check that stops a run.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  // So do the console lines of the scan layer (standard output): a reader's complaint about a
  // damaged file, printed for every run, held the project-file target to a fraction of its
  // speed. Findings are reported on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return;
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

// Writes bytes to a file (created or truncated); false when it cannot be written whole.
inline bool FuzzWriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
  return std::fclose(f) == 0 && ok;
}

// One seed: DIR/name holding the byte that selects a reader (when kind >= 0), then bytes.
inline void FuzzWriteSeed(const std::string& dir, const std::string& name, int kind,
                          const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  if (kind >= 0) out.put(static_cast<char>(kind));
  out << bytes;
}

// The whole content of a file; empty when it cannot be read.
inline std::string FuzzReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
