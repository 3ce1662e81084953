// The boundary where the system calls back into us (a capture frame
// handler, say): no exception may cross it, or the process ends.
#pragma once

#include <atomic>
#include <exception>
#include <string_view>

namespace vexlo {

// Logs at level Warn, under `target`, `what` + ": " + the exception's own
// text, the first time only: `warned` remembers. Never throws.
void warn_exception_once(std::atomic<bool>& warned, std::string_view target, std::string_view what,
                         std::exception_ptr error) noexcept;

// Runs `body`; whatever it throws is caught and reported by
// warn_exception_once. True when the body returned normally.
template <class Body>
bool run_guarded(std::atomic<bool>& warned, std::string_view target, std::string_view what, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    warn_exception_once(warned, target, what, std::current_exception());
    return false;
  }
}

}  // namespace vexlo
