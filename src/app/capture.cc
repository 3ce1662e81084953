/*
 * Runs screenshot requests and the frozen-desktop overlay. start_capture takes capture_busy and
 * hands off to capture_thread, which calls run_capture: full and screen shots are grabbed and
 * delivered at once, while a region capture goes through prepare_overlay, which grabs the desktop,
 * lays the overlay window over it, stores the frame and its PNG in state.frame and tells the page.
 * The page fetches the PNG through serve_frame and reports ready, which reaches reveal_overlay, or
 * a fallback thread reveals it after a wait; hide_overlay ends the overlay and gives capture_busy
 * back. frames_begun keeps an earlier frame's fallback from showing a newer frame.
 */
#include "app/capture.h"

#include <cmath>
#include <limits>
#include <utility>

#include "app/deliver.h"
#include "image_encode.h"
#include "log.h"
#include "screenshot.h"

namespace vexlo {

std::string_view capture_mode_text(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Region: return "region";
    case CaptureMode::Full: return "full";
    case CaptureMode::Screen: return "screen";
  }
  // Reached only for a value outside the three enumerators, which reads as region.
  return "region";
}

std::string_view capture_mode_log_form(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Region: return "Region";
    case CaptureMode::Full: return "Full";
    case CaptureMode::Screen: return "Screen";
  }
  return "Region";
}

// The comparison is exact: "Full" or an unknown text gives Region.
CaptureMode capture_mode_from_text(std::string_view text) {
  if (text == "full") return CaptureMode::Full;
  if (text == "screen") return CaptureMode::Screen;
  return CaptureMode::Region;
}

nlohmann::ordered_json FrameMeta::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["width"] = width;
  out["height"] = height;
  out["dim"] = dim;
  out["record"] = record;
  // The monitor key is left out, not set to null, when the pointer's monitor is unknown;
  // ordered_json keeps the keys in the order written.
  if (monitor) {
    nlohmann::ordered_json area = nlohmann::ordered_json::object();
    area["x"] = monitor->x;
    area["y"] = monitor->y;
    area["width"] = monitor->width;
    area["height"] = monitor->height;
    out["monitor"] = std::move(area);
  }
  return out;
}

namespace {

void report_capture_failure(App& app, const std::string& error) {
  VEXLO_ERROR(kAppTarget, "capture failed: " + error);
  report_failure(app, "Screenshot failed", "Capture failed: " + error);
}

}  // namespace

void start_capture(const AppHandle& app, CaptureMode mode) {
  VEXLO_INFO(kAppTarget, "capture requested: " + std::string(capture_mode_log_form(mode)));
  bool expected = false;
  // Only the caller that turns the flag from false to true goes on; a second request while it is
  // set is only logged.
  if (!app->state.capture_busy.compare_exchange_strong(expected, true)) {
    VEXLO_INFO(kAppTarget, "a capture is already in flight; ignoring");
    return;
  }
  // A capture started here is never a record pick, so prepare_overlay tells the page record is
  // false.
  app->state.overlay_for_recording.store(false);
  if (mode == CaptureMode::Region) hold_input_for_overlay(*app);
  auto started = spawn_worker(app, [mode](const AppHandle& handle) { capture_thread(handle, mode); });
  if (!started) {
    // Without a thread nothing will give the flag back: do it here.
    report_capture_failure(*app, started.error().message());
    app->state.capture_busy.store(false);
  }
}

void hold_input_for_overlay(App& app) {
  // Where the shell cannot, a drag begun before the overlay shows is lost,
  // as it always was there.
  if (auto window = app.shell.window(kOverlayWindow)) (void)window->hold_input();
}

void let_go_of_input(App& app) {
  if (auto window = app.shell.window(kOverlayWindow)) (void)window->hide();
}

void capture_thread(const AppHandle& app, CaptureMode mode) {
  auto captured = run_capture(app, mode);
  // On success capture_busy stays taken by the capture: run_capture gives it back for full and
  // screen, hide_overlay for region.
  if (captured) return;
  // Only a region capture held the input, so only it lets go here.
  if (mode == CaptureMode::Region) let_go_of_input(*app);
  report_capture_failure(*app, captured.error());
  app->state.capture_busy.store(false);
}

Result<void, std::string> run_capture(const AppHandle& app, CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Full: {
      auto grabber = app->services.make_grabber();
      auto shot = grab_all_monitors(*grabber);
      if (!shot) return fail(shot.error().message());
      // The flag is given back before delivery, so a new capture may begin while this shot is
      // still being delivered.
      app->state.capture_busy.store(false);
      deliver_shot(app, std::move(shot->bitmap));
      return {};
    }
    case CaptureMode::Screen: {
      // An unknown pointer gives (0, 0), so the monitor at the desktop origin is grabbed.
      const auto [x, y] = pointer_position(*app);
      auto grabber = app->services.make_grabber();
      auto shot = grab_monitor_at(*grabber, x, y);
      if (!shot) return fail(shot.error().message());
      app->state.capture_busy.store(false);
      deliver_shot(app, std::move(shot->bitmap));
      return {};
    }
    case CaptureMode::Region:
      return prepare_overlay(app);
  }
  return {};
}

namespace {

// Quietly none when the pointer or its monitor is not known: the hint then
// goes where it always went.
std::optional<Rect> monitor_under_pointer(App& app, ScreenGrabber& grabber, const DesktopShot& shot) {
  // Monitor positions are in desktop pixels and become frame pixels by taking off the shot's
  // top-left: with the shot at (-1920, 0) and a monitor at (0, 0), the hint goes to (1920, 0) in
  // the frame.
  auto position = app.shell.cursor_position();
  if (!position) return std::nullopt;
  auto monitor = grabber.monitor_at(cursor_coordinate(position->x), cursor_coordinate(position->y));
  if (!monitor) return std::nullopt;
  auto x = (*monitor)->x(), y = (*monitor)->y();
  auto width = (*monitor)->width(), height = (*monitor)->height();
  // Any of the four values unknown gives none rather than a partial rectangle.
  if (!x || !y || !width || !height) return std::nullopt;
  return Rect{*x - shot.x, *y - shot.y, *width, *height};
}

}  // namespace

void prepare_first_capture_thread(const AppHandle& app) {
  auto grabber = app->services.make_grabber();
  const auto shot = grab_all_monitors(*grabber);
  // A failed grab is dropped quietly; the first real capture meets and reports it.
  if (!shot) return;
  if (auto window = app->shell.window(kOverlayWindow)) {
    (void)window->prepare_still(shot->bitmap.width, shot->bitmap.height);
  }
}

Result<void, std::string> prepare_overlay(const AppHandle& app) {
  App& a = *app;
  // From here on, the fallback of an earlier frame leaves this one alone.
  const uint64_t frame = ++a.state.frames_begun;
  auto grabber = a.services.make_grabber();
  auto shot = grab_all_monitors(*grabber);
  if (!shot) return fail(shot.error().message());

  // Cleared for this frame so that reveal_overlay, reached by the page or by the fallback, shows
  // it once.
  a.state.overlay_shown.store(false);
  const double dim = a.state.config().dim;
  const bool record = a.state.overlay_for_recording.load();
  const std::optional<Rect> monitor = monitor_under_pointer(a, *grabber, *shot);
  const FrameMeta meta{shot->bitmap.width, shot->bitmap.height, dim, record, monitor};
  const int32_t x = shot->x;
  const int32_t y = shot->y;

  // The window is laid over the desktop before the picture is encoded, so
  // that the frozen desktop can show as a still at once (where the shell
  // has one) while the page loads it.
  auto window = a.shell.window(kOverlayWindow);
  if (!window) return fail(std::string("the overlay window is missing"));
  if (auto r = window->set_size(meta.width, meta.height); !r) return fail(r.error().message());
  if (auto r = window->set_position(x, y); !r) return fail(r.error().message());
  if (auto r = window->set_always_on_top(true); !r) return fail(r.error().message());
  // A still the shell cannot show is no failure; `still` only records whether there is one to
  // hide.
  const bool still = window->show_still(shot->bitmap, dim).ok();
  // A failure from here on must not leave the still over the desktop.
  auto give_up = [&](std::string error) -> Result<void, std::string> {
    if (still) (void)window->hide();
    return fail(std::move(error));
  };

  auto png = encode_png(shot->bitmap);
  if (!png) return give_up(png.error().message());
  {
    // The frame is stored before the page is told, so its scheme request and frame_meta find it.
    std::lock_guard lock(a.state.frame.mutex);
    a.state.frame.value = FrozenFrame{std::move(*shot), std::move(*png), monitor};
  }
  if (auto r = emit_frame_to_overlay(a, meta); !r) return give_up(r.error().message());

  // The fallback carries this frame's number and acts only while it is still the latest begun.
  auto fallback =
      spawn_worker(app, [frame](const AppHandle& handle) { overlay_ready_fallback_thread(handle, frame); });
  if (!fallback) {
    // The page's own report still shows the overlay.
    VEXLO_WARN(kAppTarget, "no time-out for the overlay's ready report: " + fallback.error().message());
  }
  return {};
}

Result<void> emit_frame_to_overlay(App& app, const FrameMeta& meta) {
  return app.shell.emit_to(kOverlayWindow, kFrameEvent, nlohmann::json(meta.to_json()));
}

SchemeResponse serve_frame(App& app, const SchemeRequest& /*request*/) {
  std::optional<std::vector<uint8_t>> png;
  {
    std::lock_guard lock(app.state.frame.mutex);
    // Only a copy of the PNG is taken under the lock, so the response is built without holding it.
    if (app.state.frame.value) png = app.state.frame.value->png;
  }
  SchemeResponse response;
  if (!png) {
    response.status = 404;
    return response;
  }
  response.status = 200;
  response.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
  response.body = std::move(*png);
  return response;
}

void reveal_overlay(App& app) {
  auto window = app.shell.window(kOverlayWindow);
  if (!window) return;
  {
    // A ready report that comes after the overlay ended (the user was
    // quicker than the page) would show an overlay with no frame behind it.
    std::lock_guard lock(app.state.frame.mutex);
    if (!app.state.frame.value) return;
  }
  // exchange lets only the first of the page's report and the fallback show the window.
  if (app.state.overlay_shown.exchange(true)) return;
  (void)window->show();
  (void)window->set_focus();
}

void overlay_ready_fallback_thread(const AppHandle& app, uint64_t frame) {
  app->services.sleep(kOverlayReadyTimeout);
  // A later frame has a fallback of its own: shown now, it would show a
  // page that has not taken the new frame yet, and drop the keys.
  if (app->state.frames_begun.load() != frame) return;
  // capture_busy false means the overlay has already ended; overlay_shown true means the page's
  // report came first.
  if (app->state.capture_busy.load() && !app->state.overlay_shown.load()) {
    VEXLO_WARN(kAppTarget, "overlay did not report ready; showing it anyway");
    reveal_overlay(*app);
  }
}

void hide_overlay(App& app) {
  if (auto window = app.shell.window(kOverlayWindow)) (void)window->hide();
  {
    std::lock_guard lock(app.state.frame.mutex);
    app.state.frame.value.reset();
  }
  app.state.overlay_shown.store(false);
  // capture_busy is given back last: a capture admitted earlier could store its new frame and then
  // see it dropped by the reset above.
  app.state.capture_busy.store(false);
}

void delayed_capture_thread(const AppHandle& app, const std::string& mode) {
  app->services.sleep(kCaptureNowDelay);
  // The mode text is mapped only here, so any text but "full" or "screen" starts a region capture.
  start_capture(app, capture_mode_from_text(mode));
}

int32_t cursor_coordinate(double value) {
  // Worked: -3.7 gives -3, 5e9 gives 2147483647, -1e12 gives -2147483648.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(value));
}

std::pair<int32_t, int32_t> pointer_position(App& app) {
  auto position = app.shell.cursor_position();
  if (!position) {
    VEXLO_WARN(kAppTarget, "no cursor position (" + position.error().message() +
                               "); falling back to the virtual origin");
    return {0, 0};
  }
  return {cursor_coordinate(position->x), cursor_coordinate(position->y)};
}

std::optional<std::pair<int32_t, int32_t>> overlay_origin(App& app) {
  std::lock_guard lock(app.state.frame.mutex);
  // Callers read this before hide_overlay drops the frame, and add it to the page's frame
  // coordinates.
  if (!app.state.frame.value) return std::nullopt;
  return std::pair{app.state.frame.value->shot.x, app.state.frame.value->shot.y};
}

}  // namespace vexlo
