// The local wall clock, broken down. Each backend defines local_time_now.
#pragma once

#include <cstdint>

namespace vexlo {

struct LocalDateTime {
  int32_t year = 1970;  // full year, 2025
  int32_t month = 1;    // 1-12
  int32_t day = 1;      // 1-31
  int32_t hour = 0;     // 0-23
  int32_t minute = 0;   // 0-59
  int32_t second = 0;   // 0-59 (60 only for a leap second the system reports)
};

// One instant of the local clock; UTC when the local offset cannot be
// determined. Any thread.
LocalDateTime local_time_now();

}  // namespace vexlo
