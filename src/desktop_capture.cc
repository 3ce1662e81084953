#include "desktop_capture.h"

#include <algorithm>

#include "image_ops.h"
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
  auto desktop = grab_all_monitors(grabber);
  if (!desktop) return fail(std::move(desktop).error());
  const int64_t x = int64_t{rect.x} - desktop->x;
  const int64_t y = int64_t{rect.y} - desktop->y;
  auto cut = crop_image(desktop->bitmap, x, y, rect.width, rect.height);
  if (!cut) return fail(std::move(cut).error());
  if (cursor) {
    // Where the cut-out begins in the picture, after clipping.
    const int64_t left = std::clamp<int64_t>(x, 0, desktop->bitmap.width);
    const int64_t top = std::clamp<int64_t>(y, 0, desktop->bitmap.height);
    auto painted = paint(*cut, static_cast<int32_t>(desktop->x + left), static_cast<int32_t>(desktop->y + top));
    if (!painted) return fail(std::move(painted).error());
  }
  return std::move(cut).value();
}

}  // namespace vexlo
