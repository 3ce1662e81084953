// Stop events on Windows: two named manual-reset events in the session's
// namespace, which live while any process holds a handle.
#include "record/stop_events.h"

#include <windows.h>

#include <algorithm>

#include "platform/win/win_error.h"
#include "text.h"

namespace vexlo {

// Owns the two event handles. close() nulls them, so a second close, or the destructor after an
// explicit close, does nothing.
struct StopEvents::State {
  HANDLE stop = nullptr;
  HANDLE done = nullptr;
  ~State() { close(); }
  void close() {
    if (stop) CloseHandle(stop);
    if (done) CloseHandle(done);
    stop = done = nullptr;
  }
};

namespace {

// Converts the UTF-8 name to the UTF-16 that the wide Windows calls take.
std::wstring event_name(std::string_view id, std::string_view suffix) {
  const std::u16string name = utf8_to_utf16(stop_event_name(id, suffix));
  return std::wstring(name.begin(), name.end());
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

CliError creation_error() {
  return CliError("could not create the stop event: " + system_error_text(GetLastError()), kExitFailed);
}

}  // namespace

uint32_t current_process_id() { return GetCurrentProcessId(); }

CliResult<StopEvents> create_stop_events(const std::string& id) {
  auto state = std::make_shared<StopEvents::State>();
  // The event is manual-reset and starts unset. If an event with this name already exists,
  // CreateEventW opens it instead.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, event_name(id, "stop").c_str());
  if (!usable(stop)) return fail(creation_error());
  state->stop = stop;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, event_name(id, "done").c_str());
  if (!usable(done)) {
    // The error is built before close(), so CloseHandle cannot overwrite GetLastError.
    CliError error = creation_error();
    state->close();
    return fail(std::move(error));
  }
  state->done = done;
  return StopEvents{std::move(state)};
}

bool stop_event_is_set(const StopEvents& events) {
  // A zero timeout only polls, and a manual-reset event stays set, so every later check also sees
  // the stop.
  return events.state && events.state->stop && WaitForSingleObject(events.state->stop, 0) == WAIT_OBJECT_0;
}

void set_done_event(const StopEvents& events) {
  if (events.state && events.state->done) SetEvent(events.state->done);
}

void close_stop_events(StopEvents& events) {
  if (events.state) events.state->close();
}

CliStatus request_stop(const std::string& id, std::chrono::nanoseconds timeout) {
  // Only the right to set the event is requested. If the event is missing, no recording with this
  // id is running.
  HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(id, "stop").c_str());
  if (!usable(stop)) return fail(no_recording_error(id));
  HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, event_name(id, "done").c_str());
  if (!usable(done)) {
    CloseHandle(stop);
    return fail(no_recording_error(id));
  }
  SetEvent(stop);
  // A negative timeout is clamped to 0, which makes the wait a single poll. For example, 2.5 s
  // gives 2 s plus 500,000,000 ns, which is 2500 ms.
  const auto wanted = std::max(timeout, std::chrono::nanoseconds(0));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wanted);
  const auto rest = wanted - seconds;
  // 32-bit milliseconds, as the wait takes them; INFINITE is kept clear of.
  const uint64_t ms = static_cast<uint64_t>(seconds.count()) * 1000 + static_cast<uint64_t>(rest.count()) / 1'000'000;
  const DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  const DWORD result = WaitForSingleObject(done, wait);
  CloseHandle(stop);
  CloseHandle(done);
  // A timeout or a failed wait is reported as a recording that did not finish.
  if (result == WAIT_OBJECT_0) return {};
  return fail(not_finished_error(id, timeout));
}

}  // namespace vexlo
