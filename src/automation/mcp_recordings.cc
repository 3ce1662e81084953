// The server's recordings: record_start, record_stop and the collection of
// what is still running when the input ends.
#include "automation/mcp_recordings.h"

#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "automation/mcp_capture.h"
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "automation/record_command.h"
#include "paths.h"
#include "platform/process.h"
#include "record/recordings_to_finish.h"
#include "record/stop_events.h"

namespace vexlo {
namespace {

const std::string kBadFps = "fps is 1 to 60";
const std::string kBadMaxSeconds = "max_seconds is a positive number";
const std::string kNotStarted = "the recording did not start";
const std::string kNoId = "record_stop needs the id record_start returned";
const std::string kCrashed = "the recording thread crashed";

// Sets the done event and closes the events when the record step is left
// by an exception, so that a `record --stop` waiting on them is released.
class EventsGuard {
 public:
  explicit EventsGuard(StopEvents& events) : events_(events) {}
  EventsGuard(const EventsGuard&) = delete;
  EventsGuard& operator=(const EventsGuard&) = delete;
  ~EventsGuard() {
    if (armed_) {
      set_done_event(events_);
      close_stop_events(events_);
    }
  }
  void disarm() { armed_ = false; }

 private:
  StopEvents& events_;
  bool armed_ = true;
};

}  // namespace

// --- StartChannel ---------------------------------------------------------

StartChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

StartChannel::Sender::Sender(const Sender& other) : Sender(other.state_) {}

StartChannel::Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}

StartChannel::Sender::~Sender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->changed.notify_all();
}

void StartChannel::Sender::send(StartOutcome message) const {
  {
    std::lock_guard lock(state_->mutex);
    state_->messages.push_back(std::move(message));
  }
  state_->changed.notify_all();
}

StartChannel::Sender StartChannel::sender() { return Sender(state_); }

std::optional<StartOutcome> StartChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return !state_->messages.empty() || state_->senders == 0; });
  if (state_->messages.empty()) return std::nullopt;
  StartOutcome message = std::move(state_->messages.front());
  state_->messages.pop_front();
  return message;
}

// --- RecordingThread ------------------------------------------------------

RecordingOutcome RecordingThread::join() {
  if (handle.joinable()) handle.join();
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

// --- The recording thread -------------------------------------------------

StartedNotifier recording_started_notifier(StartChannel::Sender sender, const WarningCollector* warnings) {
  return [sender = std::move(sender), warnings](const std::string&) {
    sender.send(RecordingStarted{warnings ? warnings->messages() : std::vector<std::string>{}});
  };
}

CliResult<RecordSummary> automation_recording_thread(std::shared_ptr<Platform> platform, const RecordArgs& args,
                                                     const std::string& id, std::shared_ptr<std::atomic<bool>> stop,
                                                     StartChannel::Sender sender, const RecordStep& step) {
  // The capture API wants the thread in the multithreaded apartment; the
  // process-wide settings it also makes are already in place.
  prepare_automation_process();
  // Until its file is finished, the end of the session stops it and waits.
  const RecordingsToFinish::Entry finishing = recordings_to_finish().enter([stop] { stop->store(true); });

  auto events = create_stop_events(id);
  if (!events) return fail(std::move(events).error());
  EventsGuard guard(*events);

  // What the start logs as a warning (a covered window that never painted,
  // so the first frames may show other windows) goes into record_start's
  // result: the client reads that, not the server's standard error.
  WarningCollector warnings;
  SleepUntilOffset pacer(std::chrono::steady_clock::now());
  StartedNotifier started = recording_started_notifier(sender, &warnings);
  const StopCheck should_stop = [&stop_flag = *stop, &events = *events] {
    return recording_should_stop(stop_flag, events);
  };
  CliResult<RecordSummary> result = step(*platform, args, id, should_stop, started, pacer);

  set_done_event(*events);
  if (!result) sender.send(result.error());
  started = nullptr;  // the notice's sender goes before the events
  guard.disarm();
  close_stop_events(*events);
  return result;
}

// --- The tools ------------------------------------------------------------

Result<RecordArgs, std::string> read_record_args(const ConfigSource& config, const Json& arguments) {
  auto target = parse_target(config, arguments);
  if (!target) return fail(std::move(target).error());
  auto out = output_path(config, arguments, "mp4");
  if (!out) return fail(std::move(out).error());

  RecordArgs args;
  args.out = path_text(out->path);
  args.out_claim = std::move(out->claim);
  args.target = std::move(*target);

  if (find_arg(arguments, "fps")) {
    const std::optional<uint64_t> fps = unsigned_arg(arguments, "fps");
    if (!fps || *fps < 1 || *fps > 60) return fail(kBadFps);
    args.fps = static_cast<uint32_t>(*fps);
  }
  if (const Json* max_seconds = find_arg(arguments, "max_seconds")) {
    const double seconds = max_seconds->is_number() ? max_seconds->get<double>() : 0.0;
    if (!std::isfinite(seconds) || !(seconds > 0)) return fail(kBadMaxSeconds);
    args.max_seconds = seconds;
  }
  args.cursor = flag_arg(arguments, "cursor");
  args.restore = flag_arg(arguments, "restore");
  args.allow_desktop = config().automation_allow_desktop;
  return args;
}

Json record_start_with(McpServer& server, const Json& arguments, RecordStep step,
                       std::chrono::milliseconds start_wait) {
  auto args = read_record_args(server.config, arguments);
  if (!args) return tool_error_result(args.error());

  const std::string id = new_recording_id();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  StartChannel channel;
  RecordingThread thread;
  try {
    thread.handle = std::thread(
        [platform = server.platform, args = *args, id, stop, sender = channel.sender(), outcome = thread.outcome,
         step = std::move(step)]() mutable {
          try {
            *outcome = automation_recording_thread(std::move(platform), args, id, std::move(stop),
                                                   std::move(sender), step);
          } catch (...) {
            // Left empty: record_stop reports that the thread crashed.
          }
        });
  } catch (const std::system_error& error) {
    return tool_error_result(std::string("could not start the recording thread: ") + error.what());
  }

  const std::optional<StartOutcome> first = channel.receive(start_wait);
  if (first && std::holds_alternative<RecordingStarted>(*first)) {
    const std::filesystem::path given = path_from_utf8(args->out);
    auto absolute = absolute_path_by_text(given);
    const std::filesystem::path path = absolute ? without_trailing_separators(*absolute) : given;
    Json started = Json::object();
    started["event"] = "started";
    started["id"] = id;
    started["path"] = path_text(path);
    server.recordings.emplace(id, McpRecording{path, stop, std::move(thread)});
    Json result = tool_text_result(compact_json(started));
    add_warning_items(result, std::get<RecordingStarted>(*first).warnings);
    return result;
  }
  if (first) {
    thread.join();
    return tool_error_result(std::get<CliError>(*first).message);
  }
  // Too slow, or gone without a word: it is told to stop and waited for; a
  // recording that got going after all still finishes and keeps its file.
  stop->store(true);
  const RecordingOutcome outcome = thread.join();
  if (outcome && !*outcome) return tool_error_result(outcome->error().message);
  return tool_error_result(kNotStarted);
}

Json tool_record_start(McpServer& server, const Json& arguments) {
  return record_start_with(server, arguments, cmd_record, kRecordStartWait);
}

Json tool_record_stop(McpServer& server, const Json& arguments) {
  const Json* id = find_arg(arguments, "id");
  if (!id || !id->is_string()) return tool_error_result(kNoId);
  const std::string& text = id->get_ref<const std::string&>();

  auto node = server.recordings.extract(text);
  if (!node) return tool_error_result("no recording " + text + " is running here");
  McpRecording& recording = node.mapped();
  recording.stop->store(true);
  const RecordingOutcome outcome = recording.thread.join();
  if (!outcome) return tool_error_result(kCrashed);
  if (!*outcome) {
    return tool_error_result("the recording to " + path_text(recording.path) + " failed: " + outcome->error().message);
  }
  return tool_text_result(compact_json(recording_report_json(**outcome)));
}

void stop_all_recordings(McpServer& server) {
  // One at a time: each recording finishes its file before the next is told.
  while (!server.recordings.empty()) {
    auto node = server.recordings.extract(server.recordings.begin());
    McpRecording& recording = node.mapped();
    if (recording.stop) recording.stop->store(true);
    (void)recording.thread.join();
  }
}

}  // namespace vexlo
