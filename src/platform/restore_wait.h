// The wait of Platform::restore, shared by the backends: look at the
// window's minimized state until it shows or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "automation/cli_error.h"

namespace vexlo {

inline constexpr std::chrono::milliseconds kRestoreTimeout{2000};
inline constexpr std::chrono::milliseconds kRestoreLookInterval{25};

// Asks `is_minimized` at once and then every `interval` on the caller's
// thread; succeeds as soon as it answers false. Once `timeout` has passed
// (monotonic clock, counted from the call) fails with code 1 and the
// message "\"<title>\" would not restore".
CliStatus wait_until_restored(const std::function<bool()>& is_minimized, std::string_view title,
                              std::chrono::milliseconds timeout = kRestoreTimeout,
                              std::chrono::milliseconds interval = kRestoreLookInterval);

}  // namespace vexlo
