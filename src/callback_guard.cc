#include "callback_guard.h"

#include <string>

#include "log.h"

namespace vexlo {

void warn_exception_once(std::atomic<bool>& warned, std::string_view target, std::string_view what,
                         std::exception_ptr error) noexcept {
  if (warned.exchange(true)) return;
  try {
    std::string text = "an exception of unknown type";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    VEXLO_WARN(target, std::string(what) + ": " + text);
  } catch (...) {
    // Out of memory even for the warning: the dropped frame says enough.
  }
}

}  // namespace vexlo
