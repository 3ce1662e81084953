// The parts of record_start and record_stop: the channel over which a
// recording thread tells record_start that it has started (or failed), the
// thread's body, and record_start with its record step and start wait
// given, so that both can be exercised in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "automation/cli_error.h"
#include "automation/grammar.h"
#include "automation/mcp_server.h"
#include "config.h"
#include "json_text.h"
#include "log_warnings.h"
#include "platform/platform.h"
#include "record/pacer.h"
#include "record/recorder.h"
#include "result.h"

namespace vexlo {

// How long record_start waits for a recording's first frame.
inline constexpr std::chrono::seconds kRecordStartWait{15};

// The first frame is in and the video file is open; with the warnings the
// recording logged on its way there (a covered window that never painted).
struct RecordingStarted {
  std::vector<std::string> warnings;
};
// What a recording thread tells record_start: started, or the record step's
// failure.
using StartOutcome = std::variant<RecordingStarted, CliError>;

// An unbounded channel with one receiver (record_start while it waits) and
// any number of senders (the recording thread and its started notice). It
// closes when the last sender is gone; sending after the receiver has gone
// is not an error (the message is never read).
class StartChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<StartOutcome> messages;
    size_t senders = 0;
  };

 public:
  // Copyable: every copy is one more sender, and the channel closes when the
  // last one is destroyed. Any thread.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state);
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept;
    Sender& operator=(const Sender& other) = delete;
    Sender& operator=(Sender&& other) = delete;
    ~Sender();
    void send(StartOutcome message) const;

   private:
    std::shared_ptr<State> state_;
  };

  Sender sender();
  // The next message, waiting up to `timeout`; none when the time is up or
  // when every sender has gone without a message left.
  std::optional<StartOutcome> receive(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The record step a recording thread runs: cmd_record in the server.
using RecordStep = std::function<CliResult<RecordSummary>(Platform&, const RecordArgs&, const std::string& id,
                                                         const StopCheck&, const StartedNotifier&, Pacer&)>;

// The started notice of an automation recording: sends RecordingStarted on
// its own copy of `sender`, with the messages `warnings` has collected so
// far when given (the notice then runs on the collector's thread, as the
// recorder calls it); the id is not used.
StartedNotifier recording_started_notifier(StartChannel::Sender sender, const WarningCollector* warnings = nullptr);

// The body of one recording thread: creates the recording's stop events
// (their failure is the result, and nothing is sent), runs `step` with the
// stop check over `stop` and the stop event, the started notice (carrying
// the warnings logged on this thread until then) and a pacer from now;
// then sets the done event, sends a failure on `sender`, and closes the
// events. Owns everything of its recording but `stop`.
CliResult<RecordSummary> automation_recording_thread(std::shared_ptr<Platform> platform, const RecordArgs& args,
                                                     const std::string& id, std::shared_ptr<std::atomic<bool>> stop,
                                                     StartChannel::Sender sender, const RecordStep& step);

// The RecordArgs of record_start, checked in the tool's order: the target
// and output file (as for capture, with "mp4"), "fps" (an integer from 1 to
// 60; 30 when absent), "max_seconds" (a finite number above 0; none when
// absent), "cursor" and "restore", and the user's desktop permission.
[[nodiscard]] Result<RecordArgs, std::string> read_record_args(const ConfigSource& config, const Json& arguments);

// record_start with its record step and start wait given: its result is
// the started object, then a "Warning: " text item for each warning the
// recording logged before its first frame, as capture's result has; tool_record_start
// is this with cmd_record and kRecordStartWait.
Json record_start_with(McpServer& server, const Json& arguments, RecordStep step,
                       std::chrono::milliseconds start_wait);

}  // namespace vexlo
