#include "record/pacer.h"

#include <algorithm>
#include <thread>

namespace vexlo {

void sleep_until_offset(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds offset) {
  // A clock reading earlier than the start counts as nothing elapsed yet.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = std::min(now, start) + offset;
  // sleep_for may wake early on some systems; look at the clock again.
  for (auto t = now; t < deadline; t = std::chrono::steady_clock::now()) std::this_thread::sleep_for(deadline - t);
}

}  // namespace vexlo
