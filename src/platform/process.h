// Process set-up that differs per desktop: the program's arguments, console
// attachment, DPI awareness and the console control hook. Each backend
// defines these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os_string.h"

namespace vexlo {

// The process's arguments, program name first, split the way the operating
// system splits a command line. argc/argv are what main received; the
// Windows backend reads the process command line instead.
OsArgs process_arguments(int argc, char** argv);

// From here on, a write to a pipe whose reader has gone fails with an error
// (which each writer handles as it does any failed write) instead of ending
// the process (SIGPIPE on Linux; Windows has no such signal). The program
// entries call it first.
void ignore_broken_pipe_signal();

// From now on, a signal that ends the process without its asking (a fault,
// an abort, SIGQUIT...) first leaves a line naming it, at level Error under
// `target`, on standard output and at the end of `log_file`, written as the
// log writes its own (begun anew rather than grown past `limit` bytes);
// then it takes its course. Call once, on the main thread, before any
// library installs handlers of its own for these signals (theirs then pass
// on to this one what they do not handle). Nothing on Windows.
void log_fatal_signals(const std::filesystem::path& log_file, uint64_t limit, std::string_view target);

// Attaches the process to its parent's console when standard output or
// standard error is not usable; true when it attached. (No-op elsewhere.)
bool attach_parent_console();

// Per-monitor DPI awareness and the Windows Runtime's multithreaded
// apartment for the calling thread; failures are ignored.
void prepare_automation_process();

// Routes Ctrl+C, Ctrl+Break and console close (SIGINT, SIGTERM, SIGHUP on
// Linux) to console_ctrl_handler for the rest of the process's life.
void install_console_ctrl_handler();

// Keeps the process listening for the end of the user's session (see
// watch_session_end) for as long as it lives.
class SessionEndWatch {
 public:
  virtual ~SessionEndWatch() = default;
};

// From now until the returned watch is dropped, the end of the user's
// session (log-off, shutdown) calls `finish` on a thread of the watch's own,
// while the system shows the user `reason` as what it waits for; the system
// may end the process as soon as `finish` returns. Windows tells a hidden
// top-level window (a console program that loads user32 gets no console
// event for either). Nothing where the backend hears of no such end (on
// Linux it comes as SIGHUP or SIGTERM: install_console_ctrl_handler), or
// when the watch cannot be set up. Never drop the watch from inside `finish`.
[[nodiscard]] std::unique_ptr<SessionEndWatch> watch_session_end(std::string reason, std::function<void()> finish);

}  // namespace vexlo
