#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "geometry/foundation/Vector.h"

namespace RIR {

class BglAbortImpl {
 public:
  void AbortCommand();
  bool isCommandAbort();
  void Reset();

 private:
  std::mutex mMutex;
  bool mAbort = false;
};

// Abort flag owned by one run object; set by the caller, polled by the workers.
class BglAbort {
 public:
  BglAbort();
  ~BglAbort();
  BglAbort(const BglAbort&) = delete;
  BglAbort& operator=(const BglAbort&) = delete;

  void AbortCommand();
  bool isCommandAbort();
  // Clears the flag. No run clears its own flag; this is for reusing an object in tests.
  void Reset();

 private:
  BglAbortImpl* mpImpl;
};

// Number of workers of the multi-threaded operations; any value <= 0 means the hardware's.
void SetThreadCount(int n);
int GetThreadCount();

class Profiler {
 public:
  // Wall-clock seconds with microsecond resolution.
  static double GetTime();
};

// Time stamp for file names, e.g. "Dec11_071600_2026" or "Dec_1_071600_2026".
std::string GetTimeString();
// Sleeps the given seconds, truncated to whole microseconds.
void SleepThread(double seconds);

// Repeatable linear congruential generator; results 0..32767.
class RirRand {
 public:
  RirRand() : mSeed(0) {}
  explicit RirRand(int seed) : mSeed(static_cast<uint32_t>(seed)) {}
  void SetSeed(int seed) { mSeed = static_cast<uint32_t>(seed); }
  int GetRand() {
    mSeed = mSeed * 1103515245u + 12345u;
    return static_cast<int>((mSeed >> 16) & 0x7FFF);
  }

 private:
  uint32_t mSeed;
};

double RirRound(double x);
double RirSnapPrecision(double x, double p);
double RirCos(double a);
double RirSin(double a);
double RirACos(double a);
double RirASin(double a);
// Colour ramp black, red, yellow, green, cyan, blue, magenta over [0, 1.2].
Vector3 ColorCoding(double x);

}  // namespace RIR
