/*
 * Checks the timer's clock readings against gettimeofday, the shape of its time stamp, the zero
 * padding of each stamp field, and that the pacing values are writable process-wide statics.
 */
#include "scan/utils/Timer.h"
#include "scan/utils/detail/TimeStamp.h"

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

namespace {

TEST(Timer, ClocksAdvanceAndAgreeWithTheSystem) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  const double t = QN::Timer::GetTime();
  EXPECT_NEAR(t, tv.tv_sec + tv.tv_usec / 1e6, 1.0);
  EXPECT_GT(t - static_cast<double>(static_cast<long long>(t)), -1e-9);  // fraction present
  const auto a = QN::Timer::GetTimePoint();
  const auto b = QN::Timer::GetTimePoint();
  // Steady-clock points never go back, but two reads in a row may be equal, hence less-or-equal.
  EXPECT_LE(a, b);
}

TEST(Timer, TimeInfoStampFormat) {
  const std::string stamp = QN::Timer::GetTimeInfo();
  // For example, 2026_03_05_07_08_09: a year of four or more digits, then five two-digit fields,
  // all joined by underscores.
  EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{4,}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}")))
      << stamp;
}

// Fields are padded under the local time zone (set to UTC here).
TEST(Timer, StampFieldsArePadded) {
  const char* old = std::getenv("TZ");
  // Copied because setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    int month, day, hour, minute, second;
    const char* stamp;
  };
  const Case cases[] = {{1, 1, 0, 0, 1, "2026_01_01_00_00_01"},
                        {3, 5, 7, 8, 9, "2026_03_05_07_08_09"},
                        {12, 31, 23, 59, 59, "2026_12_31_23_59_59"}};
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    // timegm reads the fields as UTC, so with TZ set to UTC the local stamp gives the same fields
    // back, and single digits such as 3, 5 and 7 must come out as 03, 05 and 07.
    EXPECT_EQ(QN::detail::FormatLocalStamp(::timegm(&t)), c.stamp);
  }
  // Puts the previous zone back, or none, so that later tests read local time as before.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Timer, PacingValuesArePlainProcessWideStatics) {
  QN::Timer::sTimeStamp = QN::Timer::GetTimePoint();
  QN::Timer::sTimeCost = 0.25;
  EXPECT_EQ(QN::Timer::sTimeCost, 0.25);
  EXPECT_LE(QN::Timer::sTimeStamp, std::chrono::steady_clock::now());
}

}  // namespace
