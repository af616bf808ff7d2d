#pragma once

#include <chrono>
#include <string>

namespace QN {

// Clocks of the scan layer.
class Timer {
 public:
  // Wall-clock seconds since the Unix epoch, microseconds as the fraction.
  static double GetTime();
  // Current reading of the monotonic clock.
  static std::chrono::steady_clock::time_point GetTimePoint();
  // Local date and time as year_month_day_hour_minute_second, the five last fields two
  // digits each (2026_03_05_07_08_09). Safe on several threads at once.
  static std::string GetTimeInfo();

  // Pacing clock of the scan processor's thread: when the last paced step started and what
  // it cost (seconds). Written by that thread alone.
  static inline std::chrono::steady_clock::time_point sTimeStamp{};
  static inline double sTimeCost = 0.0;
};

}  // namespace QN
