// Monitor and region screenshots of the desktop, with the pointer painted in
// on request: the steps that both desktops take through their screen
// grabber.
#pragma once

#include <cstdint>
#include <functional>

#include "desktop.h"
#include "image.h"
#include "platform/screen_grabber.h"
#include "rect.h"
#include "result.h"

namespace vexlo {

// Paints the pointer into a picture whose top-left pixel sits at the given
// desktop position (draw_cursor of platform/cursor.h, or a stand-in).
using CursorPainter = std::function<Result<void>(RgbaBitmap&, int32_t, int32_t)>;

// The grabber's monitor at the position `monitor.index` names, in a fresh
// list, grabbed at its reported size; with `cursor`, the pointer painted
// with the grabbed monitor's position as origin. Fails with the grabber's
// error, "there is no monitor N" when the index is past the last monitor,
// or the painter's error.
Result<RgbaBitmap> capture_monitor_picture(ScreenGrabber& grabber, const MonitorInfo& monitor, bool cursor,
                                           const CursorPainter& paint);

// The rectangle (desktop pixels) cut out of the stitched desktop picture
// and clipped to it; with `cursor`, the pointer painted with the desktop
// position of the cut-out's top-left as origin (also when the rectangle was
// clipped on its left or top). Fails with the error of grab_all_monitors,
// "selection had no area" when nothing is left, or the painter's error.
Result<RgbaBitmap> capture_region_picture(ScreenGrabber& grabber, const Rect& rect, bool cursor,
                                          const CursorPainter& paint);

}  // namespace vexlo
