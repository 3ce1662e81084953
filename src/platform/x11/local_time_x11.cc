// The local clock of the Linux build.
#include "platform/x11/local_time_x11.h"

#include <atomic>
#include <ctime>

namespace vexlo {
namespace {

long offset_now() {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  return localtime_r(&now, &fields) ? fields.tm_gmtoff : 0;
}

// Seconds east of UTC, as local_time_now last found them. localtime_r takes
// a lock and may read the time zone's file: a signal's handler cannot.
std::atomic<long> last_utc_offset{offset_now()};

}  // namespace

LocalDateTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  if (localtime_r(&now, &fields) == nullptr && gmtime_r(&now, &fields) == nullptr) return {};
  last_utc_offset.store(fields.tm_gmtoff, std::memory_order_relaxed);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

namespace x11 {

LocalDateTime local_time_in_signal() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long seconds = static_cast<long long>(now.tv_sec) + last_utc_offset.load(std::memory_order_relaxed);
  long long days = seconds / 86400;
  long long of_day = seconds % 86400;
  if (of_day < 0) of_day += 86400, --days;
  // The proleptic Gregorian calendar from a day count (days from civil,
  // reversed), in eras of 400 years.
  const long long shifted = days + 719468;
  const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const long long day_of_era = shifted - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long month_index = (5 * day_of_year + 2) / 153;  // March = 0
  const long long day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const long long month = month_index < 10 ? month_index + 3 : month_index - 9;
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int32_t>(year),         static_cast<int32_t>(month),
          static_cast<int32_t>(day),          static_cast<int32_t>(of_day / 3600),
          static_cast<int32_t>(of_day / 60 % 60), static_cast<int32_t>(of_day % 60)};
}

}  // namespace x11
}  // namespace vexlo
