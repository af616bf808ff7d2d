/*
 * Reads the wall clock as fractional seconds, reads the monotonic clock, and formats the local
 * time as a stamp; GetTimeInfo takes the current time and hands it to FormatLocalStamp.
 */
#include "scan/utils/Timer.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "scan/utils/detail/TimeStamp.h"

namespace QN {

double Timer::GetTime() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  // Example: 10 s and 250000 us give 10.25.
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

std::chrono::steady_clock::time_point Timer::GetTimePoint() {
  return std::chrono::steady_clock::now();
}

namespace detail {

std::string FormatLocalStamp(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(text, sizeof(text), "%d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace detail

std::string Timer::GetTimeInfo() { return detail::FormatLocalStamp(std::time(nullptr)); }

}  // namespace QN
