/*
 * Polls a window's minimized state on the caller's thread until it clears or the deadline passes.
 */
#include "platform/restore_wait.h"

#include <string>
#include <thread>

namespace vexlo {

CliStatus wait_until_restored(const std::function<bool()>& is_minimized, std::string_view title,
                              std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (is_minimized()) {
    // The deadline is checked only after a look, so the last look may come up to one interval past
    // the timeout.
    if (std::chrono::steady_clock::now() > deadline) {
      return cli_fail("\"" + std::string(title) + "\" would not restore", kExitFailed);
    }
    std::this_thread::sleep_for(interval);
  }
  return {};
}

}  // namespace vexlo
