// The Linux build's local clock, also where nothing may lock or allocate.
#pragma once

#include "platform/local_time.h"

namespace vexlo::x11 {

// The wall clock now, in the local time that local_time_now last found
// (its offset from UTC, read once at start and again at every call).
// Async-signal-safe: for a line written from a signal's handler.
LocalDateTime local_time_in_signal();

}  // namespace vexlo::x11
