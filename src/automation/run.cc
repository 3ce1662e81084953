/*
 * Parses and runs one automation command line. It may attach to the parent console, installs a log
 * sink for warnings and errors on standard error, turns the words into a command and passes it to
 * run_command with a new platform. The command and console_ctrl_handler share the two flags. The
 * handler only sets stop_requested_flag and, on close or shutdown, polls recording_finished_flag.
 */
#include "automation/run.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "automation/commands.h"
#include "automation/grammar.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace vexlo {

std::atomic<bool> stop_requested_flag{false};
std::atomic<bool> recording_finished_flag{false};

bool CliLogger::enabled(LogLevel level, std::string_view) const {
  return level == LogLevel::Error || level == LogLevel::Warn;
}

void CliLogger::log(const LogRecord& record) {
  if (!enabled(record.level, record.target)) return;
  std::string line = "vexlo: ";
  line += log_level_name(record.level);
  line += ": ";
  line += record.message;
  line += '\n';
  err_->write(line);  // a failed write is ignored
}

bool console_ctrl_handler(uint32_t control_type) {
  switch (control_type) {
    case kCtrlCEvent:
    case kCtrlBreakEvent:
      stop_requested_flag.store(true);
      return true;
    case kCtrlLogoffEvent:
      return true;
    case kCtrlCloseEvent:
    case kCtrlShutdownEvent:
      stop_requested_flag.store(true);
      // The handler polls 45 times at 100 ms, about 4.5 s in all. It returns early once the
      // recording has finished, and returns true whether or not it finished.
      for (int i = 0; i < 45; ++i) {
        if (recording_finished_flag.load()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return true;
    default:
      return false;
  }
}

int32_t run_command_line(const OsArgs& arguments, bool console) {
  // Only the windowed program tries to attach, because vexlo-cli (console on) already has its
  // terminal.
  const bool attached = !console && attach_parent_console();
  prepare_automation_process();

  auto out = std::make_shared<StdioWriter>(stdout);
  auto err = std::make_shared<StdioWriter>(stderr);
  // The log level is lowered to Warn only when set_log_sink reports that the sink was installed.
  if (set_log_sink(std::make_shared<CliLogger>(err))) set_max_log_level(LogLevel::Warn);

  if (attached) {
    err->write(
        "vexlo: vexlo.exe is a windowed program, so this terminal did not wait for it; "
        "use vexlo-cli.exe in a terminal\n");
  }

  std::vector<std::string> words;
  words.reserve(arguments.size());
  for (const OsString& argument : arguments) words.push_back(argument.to_text());

  auto command = parse_args(words);
  if (!command) {
    err->write("vexlo: " + command.error().message + "\n\n" + std::string(USAGE) + "\n");
    return command.error().exit_code;
  }

  std::shared_ptr<Platform> platform = make_platform();
  const int32_t code = run_command(*command, platform, *out, *err);
  out->flush();
  return code;
}

}  // namespace vexlo
