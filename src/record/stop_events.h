// Recording identifiers, and the pair of events through which any process
// of the session stops a recording and learns that its file is finished.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "automation/cli_error.h"

namespace vexlo {

// Counts the recordings this process has started; 0 at start. Only
// new_recording_id touches it.
extern std::atomic<uint64_t> recording_counter;

// "<pid>-<n>", for example "1234-1".
std::string make_recording_id(uint32_t process_id, uint64_t n);
// A new RecordingId: this process's id and the counter's next value (the
// first id of a process ends in "-1"). Any thread.
std::string new_recording_id();

// This process's id; defined by the backend.
uint32_t current_process_id();

// The system's name for one event of a recording: "Local\", the application
// identifier, ".record.", the id, "." and the suffix ("stop" or "done").
std::string stop_event_name(std::string_view id, std::string_view suffix);

// The failures of request_stop: "no recording <id> is running" (code 2), and
// "recording <id> was asked to stop but has not finished its file after <s>
// s" (code 1) with the timeout's whole seconds.
CliError no_recording_error(std::string_view id);
CliError not_finished_error(std::string_view id, std::chrono::nanoseconds timeout);
// Where the system can tell that the recording process ended without
// setting done: "recording <id> ended without finishing its file" (code 1).
CliError ended_unfinished_error(std::string_view id);

// The stop and done events of one recording, as the recording process holds
// them. Copies share the same events. Held by the recording process from
// create_stop_events to close_stop_events.
struct StopEvents {
  struct State;  // the backend's handles
  std::shared_ptr<State> state;
};

// Creates (or opens, when they exist) both events of `id`, not set. Fails
// with "could not create the stop event: " and the system's text, code 1,
// leaving nothing open.
[[nodiscard]] CliResult<StopEvents> create_stop_events(const std::string& id);

// Whether the stop event is set: a zero-wait poll, safe on any thread.
bool stop_event_is_set(const StopEvents& events);
// Sets the done event: the recorder has returned. Requesters waiting for it
// are released; later requesters succeed at once. Failures are ignored.
void set_done_event(const StopEvents& events);

// Releases both events; after it, request_stop for the id reports that no
// such recording is running. Idempotent; failures are ignored.
void close_stop_events(StopEvents& events);

// Sets the stop event of recording `id` and waits up to `timeout` for its
// done event. Fails with no_recording_error when the events cannot be
// opened, not_finished_error when done is not set in time (the stop event
// stays set), or ended_unfinished_error when the recording process is seen
// to end without setting done. Any thread, any process of the session.
[[nodiscard]] CliStatus request_stop(const std::string& id, std::chrono::nanoseconds timeout);

}  // namespace vexlo
