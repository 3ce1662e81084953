// The screen grabber of the Windows desktop: GDI monitors, grabbed from the
// screen device context.
#include <windows.h>

#include "platform/screen_grabber.h"

#include <utility>

#include "platform/win/win_error.h"
#include "text.h"

namespace vexlo {
namespace {

// Declared here so that capture_image in the class below can call it before its definition.
Result<RgbaBitmap> grab_screen_rect(int x, int y, int width, int height);

// Holds only the monitor handle. Every accessor asks the system again, so each value follows the
// display mode in use at the time of the call, and each one costs its own GetMonitorInfoW call
// (plus EnumDisplaySettingsW for the geometry).
class GdiMonitor final : public GrabberMonitor {
 public:
  explicit GdiMonitor(HMONITOR monitor) : monitor_(monitor) {}

  Result<std::string> name() const override {
    auto info = monitor_info();
    if (!info) return fail(std::move(info).error());
    // szDevice is the monitor's device name, which is the same name display_mode uses to look up
    // the mode.
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(info->szDevice));
  }
  Result<int32_t> x() const override {
    // The position is the top-left corner of the mode in virtual-desktop coordinates, so a monitor
    // to the left of or above the primary one has a negative x or y.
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
    // Only the primary monitor has MONITORINFOF_PRIMARY set in dwFlags.
    return (info->dwFlags & MONITORINFOF_PRIMARY) != 0;
  }
  // The monitor's current display mode rectangle, copied off the screen
  // into 32-bit top-down pixels.
  Result<RgbaBitmap> capture_image() const override {
    auto mode = display_mode();
    if (!mode) return fail(std::move(mode).error());
    const int x = mode->dmPosition.x, y = mode->dmPosition.y;
    const int width = static_cast<int>(mode->dmPelsWidth), height = static_cast<int>(mode->dmPelsHeight);
    // A mode with no pixels gives an empty bitmap instead of a failure, so GDI is never asked for
    // a zero-sized bitmap.
    if (width <= 0 || height <= 0) return RgbaBitmap{};
    return grab_screen_rect(x, y, width, height);
  }

 private:
  Result<MONITORINFOEXW> monitor_info() const {
    MONITORINFOEXW info{};
    // cbSize must be the size of the extended struct, or GetMonitorInfoW does not fill szDevice.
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
    // ENUM_CURRENT_SETTINGS asks for the mode in use now, not the one saved in the registry.
    if (!EnumDisplaySettingsW(info->szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
      return fail(Error("EnumDisplaySettingsW failed for " +
                        utf16_to_utf8(reinterpret_cast<const char16_t*>(info->szDevice))));
    }
    return mode;
  }

  HMONITOR monitor_;
};

// Screen pixels of a desktop rectangle as opaque RGBA.
Result<RgbaBitmap> grab_screen_rect(int x, int y, int width, int height) {
  // The DC of the whole screen, so x and y are desktop coordinates, which may be negative.
  HDC screen = GetDC(nullptr);
  if (!screen) return fail(last_error("GetDC"));
  HDC memory = CreateCompatibleDC(screen);
  // The bitmap is made compatible with the screen, not with the new memory DC, which starts with a
  // 1x1 monochrome bitmap.
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  // Placeholder; every branch below overwrites it.
  Result<RgbaBitmap> result = fail(Error());
  if (!memory) {
    result = fail(last_error("CreateCompatibleDC"));
  } else if (!bitmap) {
    result = fail(last_error("CreateCompatibleBitmap"));
  } else {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // CAPTUREBLT makes the copy include layered windows.
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY | CAPTUREBLT);
    // Marks success for now; the real pixels replace this only if GetDIBits also succeeds.
    result = copied ? Result<RgbaBitmap>(RgbaBitmap{}) : fail(last_error("BitBlt"));
    SelectObject(memory, previous);  // GetDIBits wants the bitmap deselected
    if (copied) {
      // The size is computed in size_t. For example, 7680x4320 gives 132,710,400 bytes, with 4
      // bytes per pixel and no row padding.
      RgbaBitmap out{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     std::vector<uint8_t>(size_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4)};
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = width;
      // A negative height asks for rows from top to bottom.
      info.bmiHeader.biHeight = -height;  // top-down
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      if (GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), out.pixels.data(), &info, DIB_RGB_COLORS) !=
          height) {
        result = fail(last_error("GetDIBits"));
      } else {
        // Blue, green, red, unused → red, green, blue, opaque.
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
          std::swap(out.pixels[i], out.pixels[i + 2]);
          // GDI leaves the fourth byte undefined, so it is forced to opaque.
          out.pixels[i + 3] = 255;
        }
        result = std::move(out);
      }
    }
  }
  // Cleanup runs on every path, including a failed GetDC of the memory DC. The bitmap was
  // deselected above, so DeleteObject can free it.
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  // LPARAM carries a pointer to the caller's vector. Returning TRUE keeps the enumeration going.
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  return TRUE;
}

class GdiGrabber final : public ScreenGrabber {
 public:
  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    std::vector<HMONITOR> handles;
    // The vector stays valid because EnumDisplayMonitors calls back synchronously before it
    // returns.
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles))) {
      return fail(last_error("EnumDisplayMonitors"));
    }
    std::vector<std::unique_ptr<GrabberMonitor>> monitors;
    for (HMONITOR handle : handles) monitors.push_back(std::make_unique<GdiMonitor>(handle));
    return monitors;
  }

  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t x, int32_t y) override {
    // MONITOR_DEFAULTTONULL makes a point outside every monitor give null instead of the nearest
    // monitor, and that case is reported as an error.
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL);
    if (!monitor) return fail(Error("no monitor contains the point " + std::to_string(x) + "," + std::to_string(y)));
    return std::unique_ptr<GrabberMonitor>(std::make_unique<GdiMonitor>(monitor));
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<GdiGrabber>(); }

}  // namespace vexlo
