// The screen grabber of the Windows desktop: GDI monitors.
#include <windows.h>

#include "platform/screen_grabber.h"
#include "platform/win/win_error.h"
#include "text.h"

namespace vexlo {
namespace {

class GdiMonitor final : public GrabberMonitor {
 public:
  explicit GdiMonitor(HMONITOR monitor) : monitor_(monitor) {}

  Result<std::string> name() const override {
    auto info = monitor_info();
    if (!info) return fail(std::move(info).error());
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(info->szDevice));
  }
  Result<int32_t> x() const override {
    auto mode = display_mode();
    if (!mode) return fail(std::move(mode).error());
    return static_cast<int32_t>(mode->dmPosition.x);
  }
  Result<int32_t> y() const override {
    auto mode = display_mode();
    if (!mode) return fail(std::move(mode).error());
    return static_cast<int32_t>(mode->dmPosition.y);
  }
  Result<uint32_t> width() const override {
    auto mode = display_mode();
    if (!mode) return fail(std::move(mode).error());
    return static_cast<uint32_t>(mode->dmPelsWidth);
  }
  Result<uint32_t> height() const override {
    auto mode = display_mode();
    if (!mode) return fail(std::move(mode).error());
    return static_cast<uint32_t>(mode->dmPelsHeight);
  }
  Result<bool> is_primary() const override {
    auto info = monitor_info();
    if (!info) return fail(std::move(info).error());
    return (info->dwFlags & MONITORINFOF_PRIMARY) != 0;
  }
  Result<RgbaBitmap> capture_image() const override {
    return fail(Error("capturing a monitor is not available in this build"));
  }

 private:
  Result<MONITORINFOEXW> monitor_info() const {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor_, &info)) return fail(last_error("GetMonitorInfoW"));
    return info;
  }
  // The position and pixel size of the monitor's current display mode.
  Result<DEVMODEW> display_mode() const {
    auto info = monitor_info();
    if (!info) return fail(std::move(info).error());
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(info->szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
      return fail(Error("EnumDisplaySettingsW failed for " +
                        utf16_to_utf8(reinterpret_cast<const char16_t*>(info->szDevice))));
    }
    return mode;
  }

  HMONITOR monitor_;
};

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  return TRUE;
}

class GdiGrabber final : public ScreenGrabber {
 public:
  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    std::vector<HMONITOR> handles;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles))) {
      return fail(last_error("EnumDisplayMonitors"));
    }
    std::vector<std::unique_ptr<GrabberMonitor>> monitors;
    for (HMONITOR handle : handles) monitors.push_back(std::make_unique<GdiMonitor>(handle));
    return monitors;
  }

  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t x, int32_t y) override {
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL);
    if (!monitor) return fail(Error("no monitor contains the point " + std::to_string(x) + "," + std::to_string(y)));
    return std::unique_ptr<GrabberMonitor>(std::make_unique<GdiMonitor>(monitor));
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<GdiGrabber>(); }

}  // namespace vexlo
