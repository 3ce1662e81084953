// The Platform of the X11 desktop. The instance holds no state and any
// thread may call it: short requests, window pictures and screen grabs each
// go through a process-wide connection kept for them, which callers use by
// turns; restoring and minimizing open connections of their own.
#include "platform/platform.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <mutex>

#include "desktop_capture.h"
#include "log.h"
#include "monitors.h"
#include "platform/cursor.h"
#include "platform/restore_wait.h"
#include "platform/screen_grabber.h"
#include "platform/x11/ffmpeg_encoder.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_frame_source.h"
#include "platform/x11/x11_window_capture.h"
#include "platform/x11/x11_windows.h"

namespace vexlo {
namespace {

constexpr const char* kCaptureTarget = "vexlo_lib::platform::x11::capture";

// Asks the window manager to de-iconify the window. The client message
// that asks for a state change (rather than activation) leaves the focus
// where it is on managers that honour it; mapping the window is the ICCCM
// request for the normal state, for managers that do not.
void request_normal_state(const x11::Connection& x, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.atom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // _NET_WM_STATE_REMOVE
  event.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_HIDDEN"));
  event.xclient.data.l[3] = 2;  // source: a pager, on the user's behalf
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XMapWindow(x.display(), window);
  XFlush(x.display());
}

class X11Platform final : public Platform {
 public:
  CliResult<std::vector<MonitorInfo>> monitors() override {
    // Before the grabber's connection: X errors must never end the process.
    x11::install_x_error_handler();
    auto monitors = current_monitors();
    if (!monitors) return fail(std::move(monitors).error());
    return std::move(*monitors);
  }

  CliResult<std::vector<WindowInfo>> windows() override {
    auto monitors = this->monitors();
    if (!monitors) return fail(std::move(monitors).error());
    auto x = x11::SharedConnection::acquire();
    if (!x) return fail(std::move(x).error());
    auto windows = x11::enumerate_windows(**x, *monitors);
    if (!windows) return fail(std::move(windows).error());
    // Requests on a broken connection answer nothing: the list would be short.
    if ((*x)->lost()) return fail(CliError("lost the connection to the X display", kExitFailed));
    return std::move(*windows);
  }

  // The window's own picture kept by the Composite extension; the pointer
  // painted from the picture's desktop position.
  CliResult<RgbaBitmap> capture_window(const WindowInfo& window, bool cursor) override {
    // One reader for all the process's window pictures, opened once: a
    // reader costs a connection and a shared-memory segment.
    static std::mutex mutex;
    static std::unique_ptr<x11::WindowReader>* kept = new std::unique_ptr<x11::WindowReader>;  // used until exit
    std::lock_guard lock(mutex);
    if (!*kept) {
      auto reader = x11::WindowReader::open(x11::WindowRedirect::WhenCovered);
      if (!reader) return fail(std::move(reader).error());
      *kept = std::move(*reader);
    }
    auto picture = (*kept)->read(static_cast<Window>(window.hwnd), cursor);
    if (!picture) return fail(std::move(picture).error().error);
    if (picture->unpainted) VEXLO_WARN(kCaptureTarget, x11::unpainted_warning(window.title));
    return std::move(picture->bitmap);
  }

  CliResult<RgbaBitmap> capture_monitor(const MonitorInfo& monitor, bool cursor) override {
    x11::install_x_error_handler();
    auto grabber = make_screen_grabber();
    auto picture = capture_monitor_picture(*grabber, monitor, cursor, draw_cursor);
    if (!picture) return fail(std::move(picture).error());
    return std::move(*picture);
  }

  CliResult<RgbaBitmap> capture_region(const Rect& rect, bool cursor) override {
    x11::install_x_error_handler();
    auto grabber = make_screen_grabber();
    auto picture = capture_region_picture(*grabber, rect, cursor, draw_cursor);
    if (!picture) return fail(std::move(picture).error());
    return std::move(*picture);
  }

  CliStatus restore(const WindowInfo& window) override {
    auto x = x11::Connection::open();
    if (!x) return fail(std::move(x).error());
    const x11::Connection& connection = **x;
    const Window id = static_cast<Window>(window.hwnd);
    {
      x11::ErrorTrap trap(connection.display());
      request_normal_state(connection, id);
    }
    // Restored once shown: the manager clears the hidden state before it
    // maps the frame again.
    return wait_until_restored([&] { return !x11::is_shown(connection, id); }, window.title);
  }

  void minimize(const WindowInfo& window) override {
    auto x = x11::Connection::open();
    if (!x) return;
    x11::ErrorTrap trap((*x)->display());
    XIconifyWindow((*x)->display(), static_cast<Window>(window.hwnd), DefaultScreen((*x)->display()));
  }

  bool is_window(const WindowInfo& window) override {
    auto x = x11::SharedConnection::acquire();
    if (!x) return false;
    x11::ErrorTrap trap((*x)->display());
    XWindowAttributes attributes;
    return XGetWindowAttributes((*x)->display(), static_cast<Window>(window.hwnd), &attributes) && !trap.failed();
  }

  CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource& source, bool cursor) override {
    auto started = x11::start_frame_source(source, cursor);
    if (!started) return fail(std::move(started).error());
    return std::move(*started);
  }
  CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path& path, uint32_t width,
                                                     uint32_t height, uint32_t fps) override {
    return create_ffmpeg_encoder(path, width, height, fps);
  }
};

}  // namespace

std::shared_ptr<Platform> make_platform() { return std::make_shared<X11Platform>(); }

}  // namespace vexlo
