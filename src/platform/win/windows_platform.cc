// The Platform of the Windows desktop. It holds no state, so any thread may
// call it.
#include "platform/platform.h"

#include <windows.h>

#include "monitors.h"
#include "platform/restore_wait.h"
#include "platform/screen_grabber.h"
#include "platform/win/win_enumerate.h"

namespace vexlo {
namespace {

// Desktop operations that this build does not have yet fail with code 1.
CliError unavailable(const char* what) {
  return CliError(std::string(what) + " is not available in this build", kExitFailed);
}

class WindowsPlatform final : public Platform {
 public:
  CliResult<std::vector<MonitorInfo>> monitors() override {
    auto grabber = make_screen_grabber();
    auto monitors = list_monitors(*grabber);
    if (!monitors) return fail(std::move(monitors).error());
    return std::move(*monitors);
  }

  CliResult<std::vector<WindowInfo>> windows() override {
    auto monitors = this->monitors();
    if (!monitors) return fail(std::move(monitors).error());
    auto windows = enumerate_windows(*monitors);
    if (!windows) return fail(std::move(windows).error());
    return std::move(*windows);
  }

  CliResult<RgbaBitmap> capture_window(const WindowInfo&, bool) override {
    return fail(unavailable("capturing a window"));
  }
  CliResult<RgbaBitmap> capture_monitor(const MonitorInfo&, bool) override {
    return fail(unavailable("capturing a monitor"));
  }
  CliResult<RgbaBitmap> capture_region(const Rect&, bool) override { return fail(unavailable("capturing a region")); }

  CliStatus restore(const WindowInfo& window) override {
    const HWND hwnd = to_hwnd(window.hwnd);
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return wait_until_restored([hwnd] { return IsIconic(hwnd) != FALSE; }, window.title);
  }

  void minimize(const WindowInfo& window) override { ShowWindow(to_hwnd(window.hwnd), SW_SHOWMINNOACTIVE); }

  bool is_window(const WindowInfo& window) override { return IsWindow(to_hwnd(window.hwnd)) != FALSE; }

  CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource&, bool) override {
    return fail(unavailable("recording"));
  }
  CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path&, uint32_t, uint32_t,
                                                     uint32_t) override {
    return fail(unavailable("video encoding"));
  }
};

}  // namespace

std::shared_ptr<Platform> make_platform() { return std::make_shared<WindowsPlatform>(); }

}  // namespace vexlo
