// Desktop recordings of the tray application: the record shortcut or tray
// item opens the overlay in record mode (or stops the running recording);
// the overlay's pick starts a recording thread that resolves the target,
// names the file and runs the recorder until the tray, the shortcut, the
// named stop event or the window's end stops it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/app.h"
#include "platform/platform.h"
#include "result.h"

namespace vexlo {

// What the user picked, in desktop physical pixels.
struct RecordPick {
  struct Region {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
  };
  struct WindowAt {
    int32_t x = 0, y = 0;
  };
  struct ScreenAt {
    int32_t x = 0, y = 0;  // the pointer when the pick was made
  };
  std::variant<Region, WindowAt, ScreenAt> value;
};

// A pick resolved against the desktop's lists.
struct ResolvedPick {
  CaptureTarget target;  // for the report
  RecordSource source;   // for the capture
};

// The pick against the platform's windows or monitors. Fails with "There is
// no window there to record.", "There is no screen under the pointer.", "A
// recording has to stay on one screen. Select a region on a single
// screen." or the listing's own message.
[[nodiscard]] Result<ResolvedPick, std::string> resolve_record_pick(Platform& platform, const RecordPick& pick);

// "saved recording <path> (<frames> frames, <seconds> s)", seconds with one
// decimal.
std::string saved_recording_line(const std::filesystem::path& path, uint64_t frames, double seconds);

// Stops the running desktop recording, or opens the overlay to pick what to
// record. Main thread.
void toggle_recording(const AppHandle& app);
// Freezes the desktop and opens the overlay in record mode; on failure
// reports it and gives capture_busy back.
void pick_record_target_thread(const AppHandle& app);
// Waits 250 ms for the overlay to go, then records the pick; a failure is
// logged and sent as a note.
void recording_start_thread(const AppHandle& app, const RecordPick& pick);
// The whole recording, on the calling thread. Fails with the message for
// the user.
[[nodiscard]] Result<void, std::string> start_recording(const AppHandle& app, const RecordPick& pick);
// The started notice of a desktop recording: "recording <id> started".
void log_recording_started(const std::string& id);

// How long the end of the application waits for a running recording to
// finish its file: about what a session gives a program that is asked to
// end, and what the command line gives its recording when its console closes.
inline constexpr std::chrono::milliseconds kEndingRecordingPatience{4500};

// From now on no desktop recording starts; a running one is asked to stop
// ("stopping recording <id>") and waited for, at most `patience`, until it
// has finished and reported its file. True when none is left; otherwise
// logs a warning. Blocks: on the shell's main thread only once the shell no
// longer runs calls there (the recording hands its tray changes and events
// to that thread).
bool finish_recordings_for_exit(App& app, std::chrono::milliseconds patience);

// Ends the application with exit code 0: the tray's "Quit Vexlo" and the
// system's requests to end. A running recording is finished first (on a
// worker thread, so the main thread keeps serving it), see
// finish_recordings_for_exit. Main thread.
void quit_app(const AppHandle& app);

}  // namespace vexlo
