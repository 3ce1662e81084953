// Screenshot requests of the tray application and the frozen-desktop
// overlay: the capture thread, the frame that the overlay page loads through
// the "vexlo" scheme, showing the overlay once the page is ready (or after a
// time-out) and hiding it again. capture_busy admits one capture (or record
// pick) at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "rect.h"
#include "result.h"
#include "shell/shell.h"

namespace vexlo {

enum class CaptureMode { Region, Full, Screen };

// "region", "full", "screen": tray ids, binding modes, capture_now's mode.
std::string_view capture_mode_text(CaptureMode mode);
// "Region", "Full", "Screen": what "capture requested: " prints.
std::string_view capture_mode_log_form(CaptureMode mode);
// capture_now's mode text by exact comparison: "full", "screen", anything
// else region.
CaptureMode capture_mode_from_text(std::string_view text);

// What the overlay page is told about the frozen frame.
struct FrameMeta {
  uint32_t width = 0;  // physical pixels of the held frame
  uint32_t height = 0;
  double dim = 0;      // the dim setting when the record was made
  bool record = false; // the overlay picks a recording target
  // The monitor under the pointer, frame pixels: the page puts its hint
  // there rather than across the seam of two monitors.
  std::optional<Rect> monitor;

  // {"width", "height", "dim", "record"} in that order, then "monitor"
  // ({"x", "y", "width", "height"}) when known.
  nlohmann::ordered_json to_json() const;
};

// Takes capture_busy and starts the capture on a thread of its own; a
// request while a capture is in flight is only logged. Main thread or the
// delayed-capture thread.
void start_capture(const AppHandle& app, CaptureMode mode);
// The capture thread's body: run_capture, and on failure the log line, the
// note and capture_busy given back.
// Keeps the pointer's gestures and the keys for the overlay that is coming:
// called where a region capture or a record pick is accepted, before the
// desktop is frozen; the overlay's end (hide) lets go of them.
void hold_input_for_overlay(App& app);
// Gives the held pointer and keyboard back when no overlay came (the
// attempt failed).
void let_go_of_input(App& app);
void capture_thread(const AppHandle& app, CaptureMode mode);
// Full and screen: grab, give capture_busy back, deliver. Region: freeze the
// desktop and open the overlay (capture_busy stays taken). Fails with the
// error text.
[[nodiscard]] Result<void, std::string> run_capture(const AppHandle& app, CaptureMode mode);
// Readies, at start, what the first region capture needs: a grab of the
// whole desktop (thrown away) opens the grabber's connection and memory,
// and the overlay's still is prepared for the desktop's size. Nothing is
// shown or kept; a failure is left for the capture itself to report. A
// worker thread's body.
void prepare_first_capture_thread(const AppHandle& app);
// Freezes the whole desktop into the held frame, lays the overlay window
// over it and tells its page; the window is shown later by reveal_overlay.
// Fails with "the overlay window is missing", the grab's or encoder's error
// text, or the shell's.
[[nodiscard]] Result<void, std::string> prepare_overlay(const AppHandle& app);
// "vexlo://frame" with the meta to the overlay window.
[[nodiscard]] Result<void> emit_frame_to_overlay(App& app, const FrameMeta& meta);
// The "vexlo" scheme: the held frame's PNG (200, image/png, no-store) or 404
// with an empty body. Any request, any thread.
SchemeResponse serve_frame(App& app, const SchemeRequest& request);
// Shows and focuses the overlay, at most once per frame, and only while a
// frame is held.
void reveal_overlay(App& app);
// Waits 700 ms; shows the overlay if a capture is in flight, it is not
// shown yet, and its frame is still the `frame`-th one begun.
void overlay_ready_fallback_thread(const AppHandle& app, uint64_t frame);
// Hides the overlay window, drops the held frame, clears overlay_shown and
// then capture_busy.
void hide_overlay(App& app);
// capture_now's thread: waits 220 ms, then start_capture with the mode text.
void delayed_capture_thread(const AppHandle& app, const std::string& mode);
// The pointer in desktop physical pixels; (0, 0) with a warning when the
// shell cannot tell.
std::pair<int32_t, int32_t> pointer_position(App& app);
// The held frame's top-left in desktop physical pixels; none without a frame.
std::optional<std::pair<int32_t, int32_t>> overlay_origin(App& app);

// A cursor coordinate as a pixel: truncated toward zero, saturated to 32
// bits, NaN 0.
int32_t cursor_coordinate(double value);

}  // namespace vexlo
