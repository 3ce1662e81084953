// Signal handling shared by the Linux build's programs and its GTK shell.
#pragma once

namespace vexlo::x11 {

// Makes `handler` (async-signal-safe) the handler of `number` for the
// process; system calls it interrupts are restarted.
void install_signal_handler(int number, void (*handler)(int));

}  // namespace vexlo::x11
