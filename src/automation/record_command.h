// The record command's body, shared by the command line and the automation
// server's recording threads, and the record commands' output.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "automation/cli_error.h"
#include "automation/grammar.h"
#include "platform/platform.h"
#include "record/pacer.h"
#include "record/recorder.h"
#include "record/stop_events.h"
#include "writer.h"

namespace vexlo {

// Resolves the target, picks the recording source (a region: the first
// monitor that wholly holds it, else "a recorded region has to lie on one
// monitor", code 2) and runs the recorder on the calling thread with the
// caller's callbacks.
[[nodiscard]] CliResult<RecordSummary> cmd_record(Platform& platform, const RecordArgs& args, const std::string& id,
                                                  const StopCheck& stop, const StartedNotifier& started,
                                                  Pacer& pacer);

// The capture report object of the summary's report plus "frames", "id" and
// "seconds" (rounded to 3 decimals, half away from zero).
nlohmann::json recording_report_json(const RecordSummary& summary);

// The command line's stop check: Ctrl+C, Ctrl+Break or console close
// (stop_requested_flag), else a zero-wait look at the stop event.
bool stop_requested(const StopEvents& events);

// The command line's started notice: with `json` the started object on
// `out` (flushed, so that a script learns the id while the recording runs);
// always the "recording started" line on `err`. Write failures are ignored.
void notify_recording_started(const std::string& id, bool json, Writer& out, Writer& err);

// The record command: a new id and its stop events, the console control
// handler, then the recording on the calling thread. Prints the report (or
// the failure) and only then sets the done event and recording_finished_flag.
// Returns the exit code.
int32_t run_record(Platform& platform, const RecordArgs& args, Writer& out, Writer& err);

// `record --stop`: asks recording `id` to stop and waits up to 60 s for its
// file; with `json` prints {"id":..,"stopped":true}, else nothing. Returns
// the exit code.
int32_t run_record_stop(const std::string& id, bool json, Writer& out, Writer& err);

}  // namespace vexlo
