// Process set-up of the Linux build: arguments are argv's bytes, there is no
// console to attach, and console control arrives as signals.
#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "automation/run.h"
#include "platform/x11/signals_x11.h"

namespace vexlo {
namespace {

int hangup_pipe[2] = {-1, -1};

// Async-signal-safe: an atomic store and a write(2).
extern "C" void on_stop_signal(int) { stop_requested_flag.store(true); }

// A handler that does nothing: the failed write returns EPIPE. Unlike
// SIG_IGN it is not inherited by programs started from this process.
extern "C" void on_broken_pipe_signal(int) {}

extern "C" void on_hangup_signal(int) {
  stop_requested_flag.store(true);
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(hangup_pipe[1], &byte, 1);
}

// The terminal went away: like a console close, give the recording its time
// to finish the file, then end the process by the signal's default action.
void watch_hangup() {
  char byte;
  while (read(hangup_pipe[0], &byte, 1) < 0) {
  }
  console_ctrl_handler(kCtrlCloseEvent);
  std::signal(SIGHUP, SIG_DFL);
  std::raise(SIGHUP);
}

}  // namespace

OsArgs process_arguments(int argc, char** argv) {
  OsArgs args;
  for (int i = 0; i < argc; ++i) args.push_back(OsString::from_bytes(argv[i]));
  return args;
}

void ignore_broken_pipe_signal() { x11::install_signal_handler(SIGPIPE, on_broken_pipe_signal); }

bool attach_parent_console() { return false; }

void prepare_automation_process() {}

void install_console_ctrl_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (pipe2(hangup_pipe, O_CLOEXEC) == 0) {
    std::thread(watch_hangup).detach();
    x11::install_signal_handler(SIGHUP, on_hangup_signal);
  }
  x11::install_signal_handler(SIGINT, on_stop_signal);
  x11::install_signal_handler(SIGTERM, on_stop_signal);
}

// The session's end reaches this process as SIGHUP or SIGTERM.
std::unique_ptr<SessionEndWatch> watch_session_end(std::string, std::function<void()>) { return nullptr; }

}  // namespace vexlo
