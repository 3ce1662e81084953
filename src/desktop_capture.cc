#include "desktop_capture.h"

#include "screenshot.h"

namespace vexlo {

Result<RgbaBitmap> capture_monitor_picture(ScreenGrabber& grabber, const MonitorInfo& monitor, bool cursor,
                                           const CursorPainter& paint) {
  // The index is looked up again: the monitors may have changed since the
  // caller listed them.
  auto monitors = grabber.all_monitors();
  if (!monitors) return fail(std::move(monitors).error());
  if (monitor.index >= monitors->size()) return fail(no_such_monitor_error(monitor.index));
  auto shot = grab_monitor(*(*monitors)[monitor.index]);
  if (!shot) return fail(std::move(shot).error());
  if (cursor) {
    auto painted = paint(shot->bitmap, shot->x, shot->y);
    if (!painted) return fail(std::move(painted).error());
  }
  return std::move(shot->bitmap);
}

Result<RgbaBitmap> capture_region_picture(ScreenGrabber& grabber, const Rect& rect, bool cursor,
                                          const CursorPainter& paint) {
  auto shot = grab_desktop_area(grabber, rect);
  if (!shot) return fail(std::move(shot).error());
  if (cursor) {
    // The origin is where the cut-out begins after clipping.
    auto painted = paint(shot->bitmap, shot->x, shot->y);
    if (!painted) return fail(std::move(painted).error());
  }
  return std::move(shot->bitmap);
}

}  // namespace vexlo
