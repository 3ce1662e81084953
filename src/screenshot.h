// Desktop screenshots through the screen grabber: one monitor, the monitor
// under a point, or every monitor stitched into one picture.
#pragma once

#include <cstdint>
#include <optional>

#include "image.h"
#include "platform/screen_grabber.h"
#include "rect.h"
#include "result.h"

namespace vexlo {

// One monitor's picture; the bitmap is always exactly width x height.
struct MonitorShot {
  RgbaBitmap bitmap;
  int32_t x = 0;  // the monitor's top-left, desktop physical pixels
  int32_t y = 0;
  uint32_t width = 0;  // the monitor's size as the grabber reports it
  uint32_t height = 0;
};

// A picture placed on the desktop.
struct DesktopShot {
  RgbaBitmap bitmap;
  int32_t x = 0;  // desktop position of the bitmap's top-left pixel
  int32_t y = 0;
};

// The monitor's picture at its reported size; an image of another size is
// resampled to fit (with a warning). Fails with the grabber's error.
Result<MonitorShot> grab_monitor(const GrabberMonitor& monitor);
// grab_monitor, or nothing (with a warning naming the error) on failure.
std::optional<MonitorShot> grab_monitor_or_skip(const GrabberMonitor& monitor);
// Every monitor that captures, stitched on an opaque black canvas spanning
// them; a single monitor's picture is passed through as it is. When every
// monitor writes its picture straight into place, the canvas is filled
// without a picture per monitor. Fails with
// the grabber's error, "no monitors reported" or "every monitor refused to
// capture".
Result<DesktopShot> grab_all_monitors(ScreenGrabber& grabber);
// The rectangle `area` (desktop pixels) of grab_all_monitors' picture,
// clipped to it, at the desktop position of its top-left pixel. Grabbed
// straight into place from only the monitors the area touches whenever that
// gives the same picture. Fails like grab_all_monitors, or with "selection
// had no area" when nothing of the area is left.
Result<DesktopShot> grab_desktop_area(ScreenGrabber& grabber, const Rect& area);
// The monitor containing the desktop point; the first listed monitor when
// no monitor does.
Result<DesktopShot> grab_monitor_at(ScreenGrabber& grabber, int32_t x, int32_t y);
// "there is no monitor N".
Error no_such_monitor_error(uint64_t n);

}  // namespace vexlo
