// The one recorder behind every front end: a frame source painted onto a
// canvas of fixed even size, written at a constant frame rate into a
// temporary twin of the output file, which is renamed into place at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "automation/cli_error.h"
#include "platform/platform.h"
#include "record/capture_report.h"
#include "record/pacer.h"
#include "record/record_frames.h"
#include "record/stop_events.h"
#include "twin_claim.h"

namespace vexlo {

struct RecordRequest {
  std::optional<double> max_seconds;  // absent: no time limit
  std::filesystem::path out;          // the final MP4 file, as given
  std::shared_ptr<TwinClaim> out_claim;  // its twin, when already claimed
  uint32_t fps = 30;                  // 1 to 60 from callers; 0 counts as 1 in divisions
  bool cursor = false;                // capture the mouse pointer
};

struct RecordSummary {
  CaptureReport report;  // path absolute, width x height the canvas
  std::string id;        // the RecordingId the recording was started with
  double seconds = 0;    // frames / max(fps, 1): the video's length
  uint64_t frames = 0;

  bool operator==(const RecordSummary&) const = default;
};

// Called exactly once with the recording's id, when the first frame is in
// and the video file is open, before the first frame is written; never when
// the recording fails earlier.
using StartedNotifier = std::function<void(const std::string& id)>;

// Records `source` into request.out and blocks until the recording ends (the
// frame limit, `stop`, or the source's end). A minimized window is restored
// first (and minimized again afterwards, whatever the outcome). The output
// file is replaced only when everything succeeded; on failure the temporary
// twin is removed. The twin is claimed (or its claim taken over from the
// request) before anything else happens, so a second recording to the same
// file fails at once. A trailing separator of the output path is no part of
// the file's name. Failures of the platform pass through unchanged; the
// recorder's own have code 1. `target` only describes the file in the
// summary. The callbacks and pacer are borrowed for the call; the platform
// is used from the calling thread only.
[[nodiscard]] CliResult<RecordSummary> record_to_file(Platform& platform, const RecordSource& source,
                                                      const CaptureTarget& target, const RecordRequest& request,
                                                      const std::string& id, const StopCheck& stop,
                                                      const StartedNotifier& started, Pacer& pacer);

// The frame count for a time limit: fps x max_seconds rounded half away from
// zero, saturated to unsigned 64 bits (negative and not-a-number give 0),
// then at least 1. Absent without a limit.
std::optional<uint64_t> record_frame_limit(std::optional<double> max_seconds, uint32_t fps);

// An engine error as the user sees it: the chain joined by ": ", code 1.
CliError recording_error_text(const Error& error);
// "could not write <path>: <error>", code 1.
CliError write_error_text(const std::filesystem::path& path, const std::error_code& error);

// The stop check of the desktop recording and the automation server: the
// recording's stop flag, else a zero-wait look at its stop event.
bool recording_should_stop(const std::atomic<bool>& stop_flag, const StopEvents& events);

}  // namespace vexlo
