// The local clock of the Linux build.
#include "platform/local_time.h"

#include <ctime>

namespace vexlo {

LocalDateTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  if (localtime_r(&now, &fields) == nullptr && gmtime_r(&now, &fields) == nullptr) return {};
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

}  // namespace vexlo
