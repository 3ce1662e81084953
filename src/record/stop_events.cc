/*
 * Makes recording ids from this process's id and a process-wide counter, builds the system name of
 * a recording's stop or done event, and formats the three errors that request_stop reports.
 */
#include "record/stop_events.h"

#include "application_id.h"

namespace vexlo {

std::atomic<uint64_t> recording_counter{0};

std::string make_recording_id(uint32_t process_id, uint64_t n) {
  return std::to_string(process_id) + "-" + std::to_string(n);
}

std::string new_recording_id() {
  // fetch_add returns the value before the increment, so the first call gets 1 and threads calling
  // at once each get their own n; a counter at 0 in process 1234 gives "1234-1".
  const uint64_t n = recording_counter.fetch_add(1) + 1;
  return make_recording_id(current_process_id(), n);
}

std::string stop_event_name(std::string_view id, std::string_view suffix) {
  std::string name = "Local\\";
  name += kApplicationId;
  name += ".record.";
  name += id;
  name += '.';
  name += suffix;
  return name;
}

CliError no_recording_error(std::string_view id) {
  return CliError("no recording " + std::string(id) + " is running", kExitRefused);
}

CliError not_finished_error(std::string_view id, std::chrono::nanoseconds timeout) {
  // duration_cast truncates, so a 2.9 s timeout is reported as "2 s".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return CliError("recording " + std::string(id) + " was asked to stop but has not finished its file after " +
                      std::to_string(seconds) + " s",
                  kExitFailed);
}

CliError ended_unfinished_error(std::string_view id) {
  return CliError("recording " + std::string(id) + " ended without finishing its file", kExitFailed);
}

}  // namespace vexlo
