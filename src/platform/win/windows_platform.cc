// The Platform of the Windows desktop. It holds no state, so any thread may
// call it.
#include "platform/platform.h"

#include <windows.h>

#include "desktop_capture.h"
#include "image_ops.h"
#include "monitors.h"
#include "platform/cursor.h"
#include "platform/restore_wait.h"
#include "platform/screen_grabber.h"
#include "platform/win/mf_writer.h"
#include "platform/win/wgc_source.h"
#include "platform/win/win_enumerate.h"

namespace vexlo {
namespace {

class WindowsPlatform final : public Platform {
 public:
  CliResult<std::vector<MonitorInfo>> monitors() override {
    auto monitors = current_monitors();
    if (!monitors) return fail(std::move(monitors).error());
    return std::move(*monitors);
  }

  CliResult<std::vector<WindowInfo>> windows() override {
    // The monitors are read fresh on each call, so each window's monitor matches the current
    // layout.
    auto monitors = this->monitors();
    if (!monitors) return fail(std::move(monitors).error());
    auto windows = enumerate_windows(*monitors);
    if (!windows) return fail(std::move(windows).error());
    return std::move(*windows);
  }

  // Through Windows.Graphics.Capture, which draws the pointer itself.
  CliResult<RgbaBitmap> capture_window(const WindowInfo& window, bool cursor) override {
    // Windows go through Windows.Graphics.Capture; monitors and regions use the screen grabber
    // below.
    auto frame = wgc_grab_window(window, cursor);
    if (!frame) return fail(std::move(frame).error());
    return frame_to_rgba_bitmap(*frame);
  }

  CliResult<RgbaBitmap> capture_monitor(const MonitorInfo& monitor, bool cursor) override {
    // A new grabber on each call keeps the platform free of state.
    auto grabber = make_screen_grabber();
    // draw_cursor is handed over for drawing the pointer when cursor is set.
    auto picture = capture_monitor_picture(*grabber, monitor, cursor, draw_cursor);
    if (!picture) return fail(std::move(picture).error());
    return std::move(*picture);
  }

  CliResult<RgbaBitmap> capture_region(const Rect& rect, bool cursor) override {
    auto grabber = make_screen_grabber();
    auto picture = capture_region_picture(*grabber, rect, cursor, draw_cursor);
    if (!picture) return fail(std::move(picture).error());
    return std::move(*picture);
  }

  CliStatus restore(const WindowInfo& window) override {
    const HWND hwnd = to_hwnd(window.hwnd);
    // Restores without taking focus; the predicate reports true while the window is still
    // minimized, and wait_until_restored waits on it.
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return wait_until_restored([hwnd] { return IsIconic(hwnd) != FALSE; }, window.title);
  }

  // Minimizes without activating another window.
  void minimize(const WindowInfo& window) override { ShowWindow(to_hwnd(window.hwnd), SW_SHOWMINNOACTIVE); }

  bool is_window(const WindowInfo& window) override { return IsWindow(to_hwnd(window.hwnd)) != FALSE; }

  CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource& source, bool cursor) override {
    // Ownership of the running source passes to the caller.
    auto started = wgc_start_record_source(source, cursor);
    if (!started) return fail(std::move(started).error());
    return std::move(*started);
  }

  CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path& path, uint32_t width,
                                                     uint32_t height, uint32_t fps) override {
    auto writer = create_sink_writer(path, width, height, fps);
    if (!writer) return fail(std::move(writer).error());
    // The sink writer is returned through the Encoder interface.
    return std::unique_ptr<Encoder>(std::move(*writer));
  }
};

}  // namespace

// A new platform object on each call; it holds no state, so sharing it costs nothing.
std::shared_ptr<Platform> make_platform() { return std::make_shared<WindowsPlatform>(); }

}  // namespace vexlo
