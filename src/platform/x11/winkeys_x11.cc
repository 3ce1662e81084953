// The Linux desktop has no system switch that takes the PrintScreen key
// from applications: the holder cannot be told and nothing can be turned off.
#include "app/winkeys.h"

namespace vexlo {

PrintScreenHolder windows_holds_printscreen() { return PrintScreenHolder::Undetermined; }

Result<void> turn_off_windows_printscreen() {
  return fail(Error(
      "this desktop has no system setting that holds the PrintScreen key, so there is nothing to turn off"));
}

}  // namespace vexlo
