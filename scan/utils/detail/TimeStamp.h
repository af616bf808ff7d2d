#pragma once

// Internal to scan/utils.

#include <ctime>
#include <string>

namespace QN::detail {

// The local time t as year_month_day_hour_minute_second (five last fields two digits).
std::string FormatLocalStamp(std::time_t t);

}  // namespace QN::detail
