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

}  // namespace vexlo
