/*
 * Starts, runs and stops screen recordings. toggle_recording either flags the running recording to
 * stop or takes the shared capture_busy flag and opens an overlay to pick a target;
 * recording_start_thread, given the pick, resolves it to a window, a monitor or a region on one
 * monitor and records into a newly claimed mp4 name. The recording mutex guards the active
 * recording, the ending flag and the count of outcomes not yet reported, which ReportPending
 * lowers and finish_recordings_for_exit waits on when quitting.
 */
#include "app/recording.h"

#include "app/deliver.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/capture.h"
#include "app/deliver.h"
#include "app/tray.h"
#include "file_names.h"
#include "log.h"
#include "paths.h"
#include "record/recorder.h"
#include "record/stop_events.h"
#include "twin_claim.h"

namespace vexlo {
namespace {

// Half-open test: the right and bottom edges are outside. Example: left 0, width 1920 contains x
// 1919 but not x 1920, which belongs to a neighbour to the right.
bool contains(int64_t left, int64_t top, uint32_t width, uint32_t height, int64_t x, int64_t y) {
  return x >= left && x < left + width && y >= top && y < top + height;
}

// Counts one more recording whose outcome the application's end waits for,
// unless the application is ending (false then). The shell hears when the
// first begins: the system is told from then on why the session's end waits.
bool count_unreported(App& app) {
  bool first = false;
  {
    std::lock_guard lock(app.state.recording.mutex);
    // Checked under the same lock quit_app sets ending under, so a start racing a quit is either
    // counted and waited for, or not started.
    if (app.state.ending) return false;
    // Post-increment compares the old count, so first is true only for the 0 to 1 step; the shell
    // is told outside the lock.
    first = app.state.recordings_unreported++ == 0;
  }
  if (first) app.shell.work_to_finish_changed();
  return true;
}

// Holds the application's end until the recording's outcome is reported;
// taken with recordings_unreported already counted. The shell hears when
// the last is reported.
struct ReportPending {
  App& app;
  // Runs on every way out of its scope, early returns included, so each counted recording is
  // uncounted once; notify_all wakes the exit's wait_for.
  ~ReportPending() {
    bool last = false;
    {
      std::lock_guard lock(app.state.recording.mutex);
      last = --app.state.recordings_unreported == 0;
      app.state.recording_reported.notify_all();
    }
    if (last) app.shell.work_to_finish_changed();
  }
};

}  // namespace

// A window pick takes the first listed window that is not minimized, has a rect and contains the
// point, so list order decides among overlapping windows. The monitor list is fetched only for
// screen and region picks.
Result<ResolvedPick, std::string> resolve_record_pick(Platform& platform, const RecordPick& pick) {
  if (const auto* at = std::get_if<RecordPick::WindowAt>(&pick.value)) {
    auto windows = platform.windows();
    if (!windows) return fail(windows.error().message);
    for (const WindowInfo& window : *windows) {
      if (window.minimized || !window.rect) continue;
      if (!contains(window.rect->x, window.rect->y, window.rect->width, window.rect->height, at->x, at->y)) continue;
      return ResolvedPick{CaptureTarget{CaptureTarget::Window{window}}, RecordSource{RecordSource::Window{window}}};
    }
    return fail(std::string("There is no window there to record."));
  }
  auto monitors = platform.monitors();
  if (!monitors) return fail(monitors.error().message);
  if (const auto* at = std::get_if<RecordPick::ScreenAt>(&pick.value)) {
    for (const MonitorInfo& monitor : *monitors) {
      if (!contains(monitor.x, monitor.y, monitor.width, monitor.height, at->x, at->y)) continue;
      return ResolvedPick{CaptureTarget{CaptureTarget::Monitor{monitor}}, RecordSource{RecordSource::Monitor{monitor}}};
    }
    return fail(std::string("There is no screen under the pointer."));
  }
  const auto& region = std::get<RecordPick::Region>(pick.value);
  // The region must lie wholly inside one monitor, touching its right or bottom edge allowed.
  // Example: a monitor at x 0, width 1920 accepts x 1000, width 920 but not width 921.
  for (const MonitorInfo& monitor : *monitors) {
    const int64_t x = region.x, y = region.y;
    if (x < monitor.x || y < monitor.y) continue;
    if (x + region.width > int64_t{monitor.x} + monitor.width) continue;
    if (y + region.height > int64_t{monitor.y} + monitor.height) continue;
    const Rect rect{region.x, region.y, region.width, region.height};
    return ResolvedPick{CaptureTarget{CaptureTarget::Region{monitor.index, rect}},
                        RecordSource{RecordSource::Region{monitor, rect}}};
  }
  return fail(std::string("A recording has to stay on one screen. Select a region on a single screen."));
}

std::string saved_recording_line(const std::filesystem::path& path, uint64_t frames, double seconds) {
  char text[64];
  // One decimal in fixed notation, so 12.345 becomes "12.3"; if to_chars reports an error,
  // to_string's text is used instead.
  const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
  const std::string shown = written.ec == std::errc() ? std::string(text, written.ptr) : std::to_string(seconds);
  return "saved recording " + path_text(path) + " (" + std::to_string(frames) + " frames, " + shown + " s)";
}

void toggle_recording(const AppHandle& app) {
  {
    std::lock_guard lock(app->state.recording.mutex);
    // A running recording is only flagged here; the recording thread sees it through its stop
    // check and clears the state itself.
    if (auto& running = app->state.recording.value) {
      VEXLO_INFO(kAppTarget, "stopping recording " + running->id);
      running->stop->store(true);
      return;
    }
  }
  VEXLO_INFO(kAppTarget, "record requested");
  bool expected = false;
  // capture_busy is shared with other captures, so no picker starts while one is in flight; the
  // failure paths here and in pick_record_target_thread clear it again.
  if (!app->state.capture_busy.compare_exchange_strong(expected, true)) {
    VEXLO_INFO(kAppTarget, "a capture is already in flight; ignoring");
    return;
  }
  // Set before the picker thread starts, so the overlay it prepares is already marked as a
  // recording pick.
  app->state.overlay_for_recording.store(true);
  hold_input_for_overlay(*app);
  auto started = spawn_worker(app, [](const AppHandle& handle) { pick_record_target_thread(handle); });
  if (!started) {
    const std::string error = started.error().message();
    VEXLO_ERROR(kAppTarget, "could not start picking what to record: " + error);
    report_failure(*app, "Recording failed", "Recording failed: " + error);
    app->state.capture_busy.store(false);
    return;
  }
  // What the first recording would do once it had its first frame is done
  // while the user picks: the video then follows the screen from its start
  // rather than holding that frame. Without a thread for it, the recording
  // does it.
  (void)spawn_worker(app, [](const AppHandle& handle) { handle->services.warm_up_recording(); });
}

void pick_record_target_thread(const AppHandle& app) {
  auto prepared = prepare_overlay(app);
  // On success the overlay now holds the pick; only a failure here lets go of input and
  // capture_busy.
  if (prepared) return;
  let_go_of_input(*app);
  VEXLO_ERROR(kAppTarget, "could not start picking what to record: " + prepared.error());
  report_failure(*app, "Recording failed", "Recording failed: " + prepared.error());
  app->state.capture_busy.store(false);
}

void recording_start_thread(const AppHandle& app, const RecordPick& pick) {
  // The delay comes before counting, so a quit during it finds ending set and nothing is recorded.
  app->services.sleep(kRecordingStartDelay);
  if (!count_unreported(*app)) return;  // the user quit meanwhile: nothing to record
  // Declared right after counting so that every later return reports the outcome to a waiting
  // exit.
  const ReportPending reported{*app};
  app->services.prepare_recording_thread();
  auto recorded = start_recording(app, pick);
  if (recorded) return;
  VEXLO_ERROR(kAppTarget, "recording failed: " + recorded.error());
  report_failure(*app, "Recording failed", "Recording failed: " + recorded.error());
}

void log_recording_started(const std::string& id) { VEXLO_INFO(kAppTarget, "recording " + id + " started"); }

bool finish_recordings_for_exit(App& app, std::chrono::milliseconds patience) {
  std::string stopped;
  {
    std::lock_guard lock(app.state.recording.mutex);
    app.state.ending = true;
    // exchange returns the previous flag, so the id is logged only when this call is the one that
    // asked for the stop.
    if (auto& running = app.state.recording.value; running && !running->stop->exchange(true)) stopped = running->id;
  }
  if (!stopped.empty()) VEXLO_INFO(kAppTarget, "stopping recording " + stopped);
  std::string late;
  {
    std::unique_lock lock(app.state.recording.mutex);
    // The predicate is checked again after each wake-up; false means patience ran out with
    // outcomes still unreported.
    if (app.state.recording_reported.wait_for(lock, patience,
                                              [&] { return app.state.recordings_unreported == 0; })) {
      return true;
    }
    late = app.state.recording.value ? "recording " + app.state.recording.value->id : std::string("a recording");
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(patience).count());
  VEXLO_WARN(kAppTarget, late + " did not finish its file within " + seconds + " s; ending without it");
  return false;
}

void quit_app(const AppHandle& app) {
  // A shot whose dialog is still open is not lost with it.
  save_shots_of_open_dialogs(*app);
  bool recording = false;
  {
    std::lock_guard lock(app->state.recording.mutex);
    app->state.ending = true;
    recording = app->state.recordings_unreported > 0;
  }
  if (recording) {
    // The wait happens off the main thread, which returns at once; the worker requests exit after
    // the recordings report or patience runs out.
    auto waiting = spawn_worker(app, [](const AppHandle& handle) {
      finish_recordings_for_exit(*handle, kEndingRecordingPatience);
      handle->shell.request_exit(0);
    });
    if (waiting) return;
    // No thread to wait on: the recording is at least asked to stop.
    finish_recordings_for_exit(*app, std::chrono::milliseconds(0));
  }
  app->shell.request_exit(0);
}

Result<void, std::string> start_recording(const AppHandle& app, const RecordPick& pick) {
  App& a = *app;
  std::shared_ptr<Platform> platform = a.services.make_platform();
  auto resolved = resolve_record_pick(*platform, pick);
  if (!resolved) return fail(std::move(resolved).error());

  const Config settings = a.state.config();
  const std::filesystem::path folder = save_folder(settings);
  if (auto failure = create_folder(folder)) return fail(std::move(*failure));
  // A name that is there or being written (a shot's, or the automation
  // server's recording of the same second) gets " (2)", " (3)"...; the
  // claim keeps it this recording's until the file is in place.
  auto named = claim_free_name(folder, render_filename_pattern(settings), "mp4");
  if (!named) return fail(could_not_write(named.error().path, named.error().cause).message);

  const std::string id = new_recording_id();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  bool first = false;
  {
    std::lock_guard lock(a.state.recording.mutex);
    // The application is ending: the user no longer waits for this one.
    if (a.state.ending) return {};
    if (a.state.recording.value) return fail(std::string("A recording is already running."));
    a.state.recording.value = ActiveRecording{id, stop};
    // Counted again although recording_start_thread already counted it; each of the two
    // ReportPending objects undoes one.
    first = a.state.recordings_unreported++ == 0;
  }
  const ReportPending reported{a};
  if (first) a.shell.work_to_finish_changed();
  refresh_tray(a, true);

  std::optional<StopEvents> events;
  std::optional<CliResult<RecordSummary>> result;
  auto created = create_stop_events(id);
  if (!created) {
    result.emplace(fail(std::move(created).error()));
  } else {
    events = std::move(*created);
    const RecordRequest request{
        .max_seconds = std::nullopt, .out = named->path, .out_claim = named->claim, .fps = 30, .cursor = true};
    // stop and events are captured by reference; both live in this scope until after
    // record_to_file returns.
    const StopCheck should_stop = [&stop, &events] { return recording_should_stop(*stop, *events); };
    const StartedNotifier started = [](const std::string& started_id) { log_recording_started(started_id); };
    std::unique_ptr<Pacer> pacer = a.services.make_pacer(std::chrono::steady_clock::now());
    result.emplace(record_to_file(*platform, resolved->source, resolved->target, request, id, should_stop, started,
                                  *pacer));
  }

  // The done event is set and the active recording cleared before the stop events are closed; when
  // creating the events failed, both event calls are skipped.
  if (events) set_done_event(*events);
  {
    std::lock_guard lock(a.state.recording.mutex);
    // Cleared before the outcome is reported, so a new toggle starts a fresh pick instead of
    // stopping a finished recording.
    a.state.recording.value.reset();
  }
  refresh_tray(a, false);
  if (events) close_stop_events(*events);

  // The summary's path, not the name claimed above, is logged and sent to the windows.
  if (!*result) return fail(result->error().message);
  const RecordSummary& summary = result->value();
  VEXLO_INFO(kAppTarget, saved_recording_line(summary.report.path, summary.frames, summary.seconds));
  (void)a.shell.emit_all(kSavedEvent, path_text(summary.report.path));
  return {};
}

}  // namespace vexlo
