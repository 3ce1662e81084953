// The local clock of the Windows build.
#include "platform/local_time.h"

#include <windows.h>

namespace vexlo {

LocalDateTime local_time_now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace vexlo
