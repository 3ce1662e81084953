/*
 * Gives ShellWindow's still-picture methods their defaults: each returns a failure and does
 * nothing, so only a shell that overrides them shows stills.
 */
#include "shell/shell.h"

namespace vexlo {

Result<void> ShellWindow::show_still(const RgbaBitmap& /*picture*/, double /*dim*/) {
  return fail(Error("this window has no still picture to show before its page"));
}

// Fails before holding anything, so no pointer or key is taken from the desktop.
Result<void> ShellWindow::hold_input() {
  return fail(Error("this window has no still picture to hold the pointer and the keys for"));
}

Result<void> ShellWindow::prepare_still(uint32_t /*width*/, uint32_t /*height*/) {
  return fail(Error("this window has no still picture to prepare"));
}

}  // namespace vexlo
