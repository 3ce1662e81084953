// The one entry through which both programs run an automation command.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "log.h"
#include "os_string.h"
#include "writer.h"

namespace vexlo {

// Parses and runs one command line (the words after the program name) and
// returns the exit code. `console` is on for vexlo-cli, off for vexlo.
int32_t run_command_line(const OsArgs& arguments, bool console);

// The command line's log sink: Error and Warn records as
// "vexlo: LEVEL: message" lines on standard error.
class CliLogger final : public LogSink {
 public:
  explicit CliLogger(std::shared_ptr<Writer> err) : err_(std::move(err)) {}
  bool enabled(LogLevel level, std::string_view target) const override;
  void log(const LogRecord& record) override;
  void flush() override {}

 private:
  std::shared_ptr<Writer> err_;
};

// Console control types, as the Windows console reports them.
inline constexpr uint32_t kCtrlCEvent = 0;
inline constexpr uint32_t kCtrlBreakEvent = 1;
inline constexpr uint32_t kCtrlCloseEvent = 2;
inline constexpr uint32_t kCtrlLogoffEvent = 5;
inline constexpr uint32_t kCtrlShutdownEvent = 6;

// Set once Ctrl+C, Ctrl+Break, console close, shutdown or the end of the
// session was seen; never cleared.
extern std::atomic<bool> stop_requested_flag;
// Set by the record command once its recording has ended; never cleared.
extern std::atomic<bool> recording_finished_flag;

// Runs on a thread of its own (the system's, or the backend's signal
// watcher), concurrently with the command; touches only the two flags.
// On console close and shutdown it waits up to 45 x 100 ms for the
// recording to finish. Log-off is taken and ignored: it does not say whose
// session ends (this process's own end comes through the session-end
// watch), and passed on it would end the process at once.
bool console_ctrl_handler(uint32_t control_type);

}  // namespace vexlo
